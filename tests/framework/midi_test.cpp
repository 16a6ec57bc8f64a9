/*
 * Checks the MIDI queues of zel::Plugin in both directions and its MPE settings extension.
 * Incoming lists are built with fakehost::EventList, given to internalAddMidi and then read
 * straight from midiIn and midiInCount, without running a block. For output, a hook fills midiOut
 * during process, and the block driver passes the queue to the attached fake host, which keeps a
 * copy. The MPE tests go in through raw records or setMpe and come out at the bound parameters,
 * the parameterChanged reports and the host's automation calls.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "zel/zel.h"

namespace {

zel::Param boolParam(const char* id) {
    zel::Param p;
    p.kind = zel::Param::Bool;
    p.id = id;
    return p;
}

zel::Param intParam(const char* id, float lo, float hi, float def) {
    zel::Param p;
    p.kind = zel::Param::Int;
    p.id = id;
    p.min = lo;
    p.max = hi;
    p.defaultValue = def;
    return p;
}

// These are parameter indices, so their order must match the addParam calls in the constructor.
enum : int { kLock, kEnable, kZone, kMembers, kBend, kOther };

// MPE roles bound to parameters 0 to 4. The member and bend parameters reach
// past the MPE ranges, so clamps in the extension are visible.
class MpePlugin : public zel::Plugin {
  public:
    // Passing false leaves the enable role at -1, which means unbound, while the other four roles
    // stay bound.
    explicit MpePlugin(bool bindEnable = true) {
        numOutputs = 2;
        sendsMidi = true;
        addParam(boolParam("lock"));
        addParam(boolParam("mpe"));
        addParam(intParam("zone", 0, 1, 0));
        addParam(intParam("members", 0, 16, 15));
        addParam(intParam("bend", 0, 127, 48));
        addParam(intParam("other", 0, 10, 0));
        // The position in mpeParams is the role and the stored value is the index of the parameter
        // that plays it.
        mpeParams[0] = kLock;
        mpeParams[1] = bindEnable ? kEnable : -1;
        mpeParams[2] = kZone;
        mpeParams[3] = kMembers;
        mpeParams[4] = kBend;
    }

    void process(zel::ProcessContext&) override {
        // Taken before the hook queues anything, so it shows whether events left by an earlier
        // block were dropped in time. It stays -1 if process never ran.
        outCountAtStart = midiOutCount;
        if (onProcess) onProcess();
    }
    void parameterChanged(int index, float plain) override { changes.emplace_back(index, plain); }

    std::vector<std::pair<int, float>> changes;
    std::function<void()> onProcess;
    int outCountAtStart = -1;
};

// The plugin declares no inputs, so a null input array is passed.
void runBlock(zel::Plugin& p, int n = 64) {
    std::vector<float> l(n), r(n);
    float* out[2] = {l.data(), r.data()};
    p.internalProcess(nullptr, out, n);
}

// Event number i carried in the two data bytes.
int numberOf(const zel::MidiEvent& e) { return e.data2 * 128 + e.data1; }

fakehost::EventList numbered(int count, int first = 0) {
    fakehost::EventList list;
    // The number is split over two 7-bit values: 1023 becomes data1 127 and data2 7, and 7 * 128 +
    // 127 gives 1023 again. Offsets just cycle from 0 to 99.
    for (int i = first; i < first + count; ++i) list.midi(i % 100, 0x90, i % 128, i / 128);
    return list;
}

// ---- incoming ----

TEST(MidiInput, QueueKeepsTheFirst1024Events) {
    MpePlugin p;
    // 76 events more than the queue holds. The last ones are lost, so slot 1023 must carry number
    // 1023 and not 1099.
    const fakehost::EventList big = numbered(1100);
    p.internalAddMidi(big.get());
    ASSERT_EQ(p.midiInCount, 1024);
    EXPECT_EQ(numberOf(p.midiIn[0]), 0);
    EXPECT_EQ(numberOf(p.midiIn[1023]), 1023);

    // Numbers from 2000 up cannot be confused with the first list, so an overwritten last slot
    // would show.
    const fakehost::EventList more = numbered(5, 2000);
    p.internalAddMidi(more.get());
    EXPECT_EQ(p.midiInCount, 1024);
    EXPECT_EQ(numberOf(p.midiIn[1023]), 1023);
}

TEST(MidiInput, ListsAccumulateUpToTheLimit) {
    MpePlugin p;
    // The second list fits only in part: 24 slots are left after 1000 events, so numbers 1000 to
    // 1023 are stored and the last six are dropped.
    const fakehost::EventList a = numbered(1000), b = numbered(30, 1000);
    p.internalAddMidi(a.get());
    p.internalAddMidi(b.get());
    ASSERT_EQ(p.midiInCount, 1024);
    EXPECT_EQ(numberOf(p.midiIn[999]), 999);
    EXPECT_EQ(numberOf(p.midiIn[1000]), 1000);
    EXPECT_EQ(numberOf(p.midiIn[1023]), 1023);
}

TEST(MidiInput, OtherEntriesAreSkippedAndTakeNoRoom) {
    MpePlugin p;
    fakehost::EventList list;
    list.midi(1, 0x90, 60, 100).sysex(2).null().midi(3, 0x80, 60, 0);
    p.internalAddMidi(list.get());
    ASSERT_EQ(p.midiInCount, 2);
    EXPECT_EQ(p.midiIn[0].status, 0x90);
    EXPECT_EQ(p.midiIn[1].status, 0x80);
    EXPECT_EQ(p.midiIn[1].offset, 3);

    // One slot left: skipped entries ahead of a note do not use it up.
    MpePlugin q;
    // With 1023 events stored, counting the sysex or the null entry against the limit would leave
    // no slot for the controller event.
    const fakehost::EventList fill = numbered(1023);
    q.internalAddMidi(fill.get());
    fakehost::EventList tail;
    tail.sysex(0).null().midi(9, 0xB0, 7, 99);
    q.internalAddMidi(tail.get());
    ASSERT_EQ(q.midiInCount, 1024);
    EXPECT_EQ(q.midiIn[1023].status, 0xB0);
    EXPECT_EQ(q.midiIn[1023].data2, 99);
}

TEST(MidiInput, CopiesOffsetsAndBytes) {
    MpePlugin p;
    fakehost::EventList list;
    // The negative offset is raised to 0 on arrival, while the upper limit is applied later, when
    // the block length is known. Bytes such as 0xFF and 0x80 may be negative in the host's char
    // array and must come back as unsigned values.
    list.midi(-5, 0x91, 0x7F, 0x40).midi(0, 0xE3, 0x00, 0x7F).midi(17, 0xFF, 0xF7, 0x80);
    p.internalAddMidi(list.get());
    ASSERT_EQ(p.midiInCount, 3);
    // The size comes from the status byte alone: 0xFF counts as one byte long, yet both of its
    // data bytes are still copied.
    const zel::MidiEvent want[] = {{0, 0x91, 0x7F, 0x40, 3}, {0, 0xE3, 0x00, 0x7F, 3}, {17, 0xFF, 0xF7, 0x80, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.midiIn[i].offset, want[i].offset) << i;
        EXPECT_EQ(p.midiIn[i].status, want[i].status) << i;
        EXPECT_EQ(p.midiIn[i].data1, want[i].data1) << i;
        EXPECT_EQ(p.midiIn[i].data2, want[i].data2) << i;
        EXPECT_EQ(p.midiIn[i].size, want[i].size) << i;
    }
}

TEST(MidiInput, SizeFollowsTheStatusByte) {
    // Channel messages have three bytes except 0xC0 to 0xDF, which have two. System messages from
    // 0xF0 are listed one by one, and values below 0x80, which are no status bytes, get three.
    const std::pair<int, int> table[] = {
        {0x80, 3}, {0x90, 3}, {0xA0, 3}, {0xB3, 3}, {0xBF, 3}, {0xC0, 2}, {0xC5, 2}, {0xD0, 2}, {0xDF, 2},
        {0xE0, 3}, {0xEF, 3}, {0xF0, 1}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF7, 1}, {0xF8, 1},
        {0xFE, 1}, {0xFF, 1}, {0x45, 3}, {0x00, 3},
    };
    MpePlugin p;
    fakehost::EventList list;
    for (const auto& [status, size] : table) list.midi(0, status);
    p.internalAddMidi(list.get());
    ASSERT_EQ(p.midiInCount, static_cast<int>(std::size(table)));
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(p.midiIn[i].size, table[i].second) << std::hex << "status 0x" << table[i].first;
}

TEST(MidiInput, EmptyOrMissingListsLeaveTheQueue) {
    MpePlugin p;
    const fakehost::EventList two = numbered(2);
    p.internalAddMidi(two.get());
    p.internalAddMidi(nullptr);
    const fakehost::EventList empty;
    p.internalAddMidi(empty.get());
    VstEvents negative{};
    // A negative count has to behave like an empty list; nothing may be read or taken off the
    // queue.
    negative.numEvents = -1;
    p.internalAddMidi(&negative);
    EXPECT_EQ(p.midiInCount, 2);
}

// ---- outgoing ----

TEST(MidiOutput, EventsReachTheHostAsVstMidiEvents) {
    MpePlugin p;
    fakehost::Host host;
    host.attach(p);
    std::memset(&p.hostMidiOut, 0xAB, sizeof p.hostMidiOut);  // every field must be written
    const zel::MidiEvent sent[] = {{0, 0x90, 60, 100, 3}, {5, 0x80, 60, 0, 3}, {63, 0xB0, 7, 127, 3}};
    p.onProcess = [&] {
        for (const zel::MidiEvent& e : sent) p.midiOut[p.midiOutCount++] = e;
    };
    runBlock(p);
    // The queue is emptied once it has been handed over, so the next block does not send the same
    // events again.
    EXPECT_EQ(p.midiOutCount, 0);
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.reservedFields[0], 0);
    const std::vector<VstMidiEvent>& got = host.received[0];
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, kVstMidiType);
        // A literal on purpose: six 4-byte fields, four MIDI bytes and four single-byte fields
        // make 32, so a changed struct layout fails here too.
        EXPECT_EQ(got[i].byteSize, 32);
        EXPECT_EQ(got[i].deltaFrames, sent[i].offset);
        EXPECT_EQ(got[i].flags, 0);
        EXPECT_EQ(got[i].noteLength, 0);
        EXPECT_EQ(got[i].noteOffset, 0);
        // midiData is char, where 0x90 may be negative, so it is converted before the comparison.
        EXPECT_EQ(static_cast<uint8_t>(got[i].midiData[0]), sent[i].status);
        EXPECT_EQ(static_cast<uint8_t>(got[i].midiData[1]), sent[i].data1);
        EXPECT_EQ(static_cast<uint8_t>(got[i].midiData[2]), sent[i].data2);
        EXPECT_EQ(got[i].midiData[3], 0);
        EXPECT_EQ(got[i].detune, 0);
        EXPECT_EQ(got[i].noteOffVelocity, 0);
        EXPECT_EQ(got[i].reserved1, 0);
        EXPECT_EQ(got[i].reserved2, 0);
    }
    EXPECT_EQ(host.count(audioMasterProcessEvents), 1);

    p.onProcess = nullptr;
    runBlock(p);
    EXPECT_EQ(host.count(audioMasterProcessEvents), 1);  // nothing queued, nothing sent
}

TEST(MidiOutput, HeldBackWithoutAHostOrWithoutMidiOutput) {
    // Two reasons to hold events back: no host while sendsMidi is still on, and a host while
    // sendsMidi is off.
    for (const bool hasHost : {false, true}) {
        MpePlugin p;
        fakehost::Host host;
        if (hasHost) {
            host.attach(p);
            p.sendsMidi = false;
        }
        p.onProcess = [&] { p.midiOut[p.midiOutCount++] = {1, 0x90, 60, 100, 3}; };
        runBlock(p);
        // The unsent event is still queued after its own block. It is dropped at the start of the
        // next one, before process runs, so such events cannot pile up.
        EXPECT_EQ(p.midiOutCount, 1) << hasHost;
        EXPECT_EQ(host.count(audioMasterProcessEvents), 0) << hasHost;
        p.onProcess = nullptr;
        runBlock(p);
        EXPECT_EQ(p.outCountAtStart, 0) << hasHost;  // dropped before the next process
    }
}

// ---- MPE ----

zel::MpeSettingsRecord garbageRecord(int32_t size = 64) {
    zel::MpeSettingsRecord r;
    // The filler makes any unexpected write visible. Only the size has to be right for the record
    // to be accepted.
    std::memset(&r, 0x5A, sizeof r);
    r.size = size;
    return r;
}

bool sameBytes(const zel::MpeSettingsRecord& a, const zel::MpeSettingsRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Mpe, WithoutAnEnableParameterNothingAnswers) {
    MpePlugin p(false);  // roles 0, 2, 3, 4 bound, the enable role not
    fakehost::Host host;
    host.attach(p);
    for (const int command : {zel::kMpeGetSettings, zel::kMpeSetSettings}) {
        zel::MpeSettingsRecord r = garbageRecord();
        const zel::MpeSettingsRecord before = r;
        // Size and command are both valid here, so the unbound enable role is the only ground for
        // refusing.
        EXPECT_EQ(p.internalMpeExtension(command, &r), 0);
        EXPECT_TRUE(sameBytes(r, before)) << command;
    }
    p.setMpe({true, 1, 3, 12});
    EXPECT_TRUE(p.changes.empty());
    EXPECT_TRUE(host.calls.empty());

    p.set(kMembers, 4);  // the bound parameters are not read either
    // With the enable role unbound, mpe() returns fixed defaults: 15 members are reported although
    // the members parameter was just set to 4.
    const zel::MpeSettings s = p.mpe();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.zone, 0);
    EXPECT_EQ(s.memberChannels, 15);
    EXPECT_EQ(s.pitchBendRange, 48);
}

TEST(Mpe, RejectsShortRecordsNullAndUnknownCommands) {
    MpePlugin p;
    fakehost::Host host;
    host.attach(p);
    for (const int command : {zel::kMpeGetSettings, zel::kMpeSetSettings}) {
        // One byte short of the 64 required. Such a record must be neither filled in nor applied.
        zel::MpeSettingsRecord r = garbageRecord(63);
        r.enabled = 1;
        const zel::MpeSettingsRecord before = r;
        EXPECT_EQ(p.internalMpeExtension(command, &r), 0);
        EXPECT_TRUE(sameBytes(r, before)) << command;
        EXPECT_EQ(p.internalMpeExtension(command, nullptr), 0);
    }
    for (const int command : {0, 3, -1}) {
        zel::MpeSettingsRecord r = garbageRecord();
        const zel::MpeSettingsRecord before = r;
        EXPECT_EQ(p.internalMpeExtension(command, &r), 0);
        EXPECT_TRUE(sameBytes(r, before)) << command;
    }
    EXPECT_TRUE(p.changes.empty());
    EXPECT_TRUE(host.calls.empty());
}

TEST(Mpe, GetDescribesTheZone) {
    struct Case {
        float enabled, zone, members, bend;
        int32_t first, last;
    };
    // In the upper zone the members end at channel 14 and start at 15 minus their count: 15 - 10 =
    // 5. In the lower zone they start at 1 and end at the count. A count of 16 becomes 15, giving
    // 0 to 14, and a count of 0 becomes 1, giving 1 to 1.
    const Case cases[] = {
        {1, 1, 10, 48, 5, 14},  // upper zone: channels 5..14
        {1, 0, 10, 48, 1, 10},  // lower zone: channels 1..10
        {0, 1, 15, 0, 0, 14},
        {1, 0, 15, 96, 1, 15},
        {1, 0, 0, 2, 1, 1},     // counts outside 1..15 are clamped in the record
        {1, 1, 16, 127, 0, 14},
    };
    for (const Case& c : cases) {
        MpePlugin p;
        p.set(kEnable, c.enabled);
        p.set(kZone, c.zone);
        p.set(kMembers, c.members);
        p.set(kBend, c.bend);

        // mpe() returns what the parameters hold, even 0 or 16 members, while the record below
        // carries channels worked out from the clamped count.
        const zel::MpeSettings s = p.mpe();
        EXPECT_EQ(s.enabled, c.enabled != 0);
        EXPECT_EQ(s.zone, static_cast<int>(c.zone));
        EXPECT_EQ(s.memberChannels, static_cast<int>(c.members));  // as the parameter holds it
        EXPECT_EQ(s.pitchBendRange, static_cast<int>(c.bend));

        // The buffer is longer than the record and pre-filled, so the last 16 bytes reveal a write
        // that follows the caller's size instead of the fixed 64 bytes.
        unsigned char bytes[80];
        std::memset(bytes, 0x5A, sizeof bytes);
        const int32_t size = 80;  // longer records are fine; only 64 bytes are written
        std::memcpy(bytes, &size, 4);
        ASSERT_EQ(p.internalMpeExtension(zel::kMpeGetSettings, bytes), 1);
        int32_t word[16];
        std::memcpy(word, bytes, sizeof word);
        // The size field belongs to the caller and comes back unchanged.
        EXPECT_EQ(word[0], 80);
        EXPECT_EQ(word[1], 1);
        EXPECT_EQ(word[2], c.enabled != 0 ? 1 : 0);
        EXPECT_EQ(word[3], static_cast<int32_t>(c.zone));
        EXPECT_EQ(word[4], c.first) << c.zone << " " << c.members;
        EXPECT_EQ(word[5], c.last) << c.zone << " " << c.members;
        EXPECT_EQ(word[6], static_cast<int32_t>(c.bend));
        // The reserved words must be overwritten with zero and not left holding the filler.
        for (int i = 7; i < 16; ++i) EXPECT_EQ(word[i], 0) << "reserved word " << i;
        for (size_t i = 64; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0x5A) << i;
    }
}

TEST(Mpe, SetStoresClampedSettings) {
    struct Case {
        int32_t enabled, zone, first, last, bend;
        float wantEnabled, wantZone, wantMembers, wantBend;
    };
    // The upper zone uses only the first channel, 15 - 5 = 10 members, and ignores a last channel
    // of 99. The lower zone uses only the last one, limited to 1 to 15. Bend is limited to 0 to
    // 96.
    const Case cases[] = {
        {1, 1, 5, 99, 24, 1, 1, 10, 24},         // upper: 15 - first
        {1, 0, 99, 20, 200, 1, 0, 15, 96},       // lower: last, clamped; bend clamped
        {0, 0, 5, 0, -3, 0, 0, 1, 0},
        {7, 2, 5, 12, 48, 1, 0, 12, 48},         // any non-zero enables; only 1 is upper
        {1, 1, 15, 3, 48, 1, 1, 1, 48},
        {1, 1, INT32_MIN, 3, INT32_MAX, 1, 1, 15, 96},
        {1, 0, 1, INT32_MIN, INT32_MIN, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        MpePlugin p;
        // The reserved words stay filled with garbage, which must not keep the request from being
        // accepted.
        zel::MpeSettingsRecord r = garbageRecord();
        r.enabled = c.enabled;
        r.zone = c.zone;
        r.firstMemberChannel = c.first;
        // With INT32_MIN as first channel, 15 - first does not fit in 32 bits, yet the expected
        // result is the upper limit of 15. The limits must therefore hold without relying on a
        // wrapped difference.
        r.lastMemberChannel = c.last;
        r.pitchBendRange = c.bend;
        const zel::MpeSettingsRecord before = r;
        ASSERT_EQ(p.internalMpeExtension(zel::kMpeSetSettings, &r), 1);
        EXPECT_TRUE(sameBytes(r, before));
        EXPECT_EQ(p.plainValue(kEnable), c.wantEnabled) << c.zone << " " << c.first << " " << c.last;
        // The lock parameter takes the same value as the enable parameter, both when switching on
        // and when switching off.
        EXPECT_EQ(p.plainValue(kLock), c.wantEnabled);
        EXPECT_EQ(p.plainValue(kZone), c.wantZone);
        EXPECT_EQ(p.plainValue(kMembers), c.wantMembers) << c.zone << " " << c.first << " " << c.last;
        EXPECT_EQ(p.plainValue(kBend), c.wantBend) << c.bend;
        EXPECT_EQ(p.plainValue(kOther), 0.0f);
    }
}

TEST(Mpe, SetMpeClampsBeforeStoring) {
    MpePlugin p;
    // The members and bend parameters would accept values up to 16 and 127, so results of 15 and
    // 96 show that the MPE limits were applied first.
    p.setMpe({true, 1, 40, 500});
    EXPECT_EQ(p.plainValue(kMembers), 15.0f);
    EXPECT_EQ(p.plainValue(kBend), 96.0f);
    EXPECT_EQ(p.plainValue(kZone), 1.0f);
    // A zone other than 1 is stored as the lower zone, so 5 becomes 0.
    p.setMpe({false, 5, -4, -1});
    EXPECT_EQ(p.plainValue(kMembers), 1.0f);
    EXPECT_EQ(p.plainValue(kBend), 0.0f);
    EXPECT_EQ(p.plainValue(kZone), 0.0f);
    EXPECT_EQ(p.plainValue(kEnable), 0.0f);
}

TEST(Mpe, OnlyChangedParametersAreSetAndReported) {
    MpePlugin p;
    fakehost::Host host;
    host.attach(p);
    // The first channel keeps its garbage value, since a lower-zone request does not read it.
    zel::MpeSettingsRecord r = garbageRecord();
    r.enabled = 1;
    r.zone = 0;
    r.lastMemberChannel = 15;  // the defaults but for enabled
    r.pitchBendRange = 48;
    ASSERT_EQ(p.internalMpeExtension(zel::kMpeSetSettings, &r), 1);
    using Change = std::pair<int, float>;
    // Enable is set before lock. Zone, members and bend already hold the requested values, so they
    // cause neither a report nor a host call.
    EXPECT_EQ(p.changes, (std::vector<Change>{{kEnable, 1.0f}, {kLock, 1.0f}}));
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(host.calls[0].index, kEnable);
    EXPECT_EQ(host.calls[0].value, 0);
    EXPECT_EQ(host.calls[0].opt, 1.0f);
    EXPECT_EQ(host.calls[1].index, kLock);

    // The same request again: nothing to do.
    ASSERT_EQ(p.internalMpeExtension(zel::kMpeSetSettings, &r), 1);
    EXPECT_EQ(p.changes.size(), 2u);
    EXPECT_EQ(host.calls.size(), 2u);

    // One member changed: one notification, carrying the cell's normalised value.
    r.pitchBendRange = 60;
    ASSERT_EQ(p.internalMpeExtension(zel::kMpeSetSettings, &r), 1);
    ASSERT_EQ(p.changes.size(), 3u);
    // parameterChanged gets the plain value, 60, while the host is sent the normalised one, 60 /
    // 127 or about 0.472.
    EXPECT_EQ(p.changes[2], (Change{kBend, 60.0f}));
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[2].opcode, audioMasterAutomate);
    EXPECT_EQ(host.calls[2].index, kBend);
    EXPECT_EQ(host.calls[2].opt, p.normalisedValue(kBend));
    EXPECT_NEAR(host.calls[2].opt, 60.0 / 127.0, 1e-6);
}

TEST(Mpe, SetAndNotifyWithoutAHostStillChangesTheParameter) {
    MpePlugin p;
    p.setAndNotify(kOther, 7);
    EXPECT_EQ(p.plainValue(kOther), 7.0f);
    // Repeating the value changes nothing and is not reported. The two calls after it use indices
    // just outside the valid range and are ignored, which leaves a single change in the list.
    p.setAndNotify(kOther, 7);
    p.setAndNotify(-1, 3);
    p.setAndNotify(p.paramCount(), 3);
    using Change = std::pair<int, float>;
    EXPECT_EQ(p.changes, (std::vector<Change>{{kOther, 7.0f}}));
}

}  // namespace

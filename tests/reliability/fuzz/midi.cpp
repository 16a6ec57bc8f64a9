// Fuzz target: MIDI event lists (effProcessEvents) of any shape before blocks
// of any length: null entries, system-exclusive and unknown event types, any
// delta frames, more events than the queue holds, several lists per block.
// A checking plug-in compares what its process() receives with what the host
// sent, filtered, stably sorted and clamped; the equaliser gets the same lists.
#include <algorithm>
#include <memory>

#include "fuzz.h"
#include "zel/zel.h"

namespace {

struct Expected {
    int32_t offset;
    uint8_t status, data1, data2;
    size_t arrival;
};

std::vector<Expected> expected;  // this block's events as process() must see them
int blocksChecked = 0;

class MidiCheck : public zel::Plugin {
  public:
    MidiCheck() {
        name = "MIDI check";
        numInputs = 2;
        numOutputs = 2;
        wantsMidi = true;
    }
    void process(zel::ProcessContext& c) override {
        FUZZ_CHECK(c.numMidiEvents >= 0 && c.numMidiEvents <= zel::kMidiQueueSize);
        FUZZ_CHECK(static_cast<size_t>(c.numMidiEvents) == expected.size());
        for (int i = 0; i < c.numMidiEvents; ++i) {
            const zel::MidiEvent& e = c.midiEvents[i];
            const Expected& x = expected[static_cast<size_t>(i)];
            FUZZ_CHECK(e.offset >= 0 && e.offset < c.numSamples);
            FUZZ_CHECK(e.offset == x.offset && e.status == x.status && e.data1 == x.data1 && e.data2 == x.data2);
            FUZZ_CHECK(e.size == zel::midiMessageSize(e.status));
        }
        ++blocksChecked;
    }
};

// Host-side event records, each in a heap block of exactly its size.
struct Lists {
    std::vector<std::unique_ptr<uint8_t[]>> records;
    std::vector<std::unique_ptr<uint8_t[]>> heads;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Bytes in(data, size);
    fz::Effect check(zel::detail::createEffect<MidiCheck>(fz::host));
    fz::Effect eq;
    check.start(44100.0f, 256);
    eq.start(44100.0f, 256);

    bool largeSent = false;
    for (int block = 0; block < 4 && !in.empty(); ++block) {
        Lists mem;
        std::vector<VstEvents*> lists;
        expected.clear();
        const int nLists = in.u8() % 4;
        for (int l = 0; l < nLists; ++l) {
            const uint16_t raw = in.u16();
            // Now and then (once an input at most) a list past the queue's end.
            const bool large = (raw & 0xE000) == 0xE000 && !largeSent;
            largeSent = largeSent || large;
            const size_t count = large ? 1000 + raw % 200 : raw % 24;
            auto& head = mem.heads.emplace_back(new uint8_t[offsetof(VstEvents, events) + sizeof(VstEvent*) * std::max<size_t>(count, 2)]());
            auto* list = reinterpret_cast<VstEvents*>(head.get());
            list->numEvents = static_cast<VstInt32>(count);
            const uint8_t pattern = in.u8();
            for (size_t i = 0; i < count; ++i) {
                // Large lists repeat a pattern from one byte so that they stay cheap.
                const uint8_t kind = count > 24 ? static_cast<uint8_t>(pattern + i) : in.u8();
                VstEvent* event = nullptr;
                if (kind % 16 == 1) {
                    // leave the entry null
                } else if (kind % 16 == 2) {
                    uint8_t* dump = mem.records.emplace_back(new uint8_t[(kind >> 4) + 1]()).get();
                    auto* sx = reinterpret_cast<VstMidiSysexEvent*>(
                        mem.records.emplace_back(new uint8_t[sizeof(VstMidiSysexEvent)]()).get());
                    sx->type = kVstSysExType;
                    sx->byteSize = sizeof *sx;
                    sx->deltaFrames = static_cast<VstInt32>(count > 24 ? i : in.u32());
                    sx->dumpBytes = (kind >> 4) + 1;
                    sx->sysexDump = reinterpret_cast<char*>(dump);
                    event = reinterpret_cast<VstEvent*>(sx);
                } else {
                    auto& rec = mem.records.emplace_back(new uint8_t[sizeof(VstMidiEvent)]());
                    auto* m = reinterpret_cast<VstMidiEvent*>(rec.get());
                    m->type = kind % 16 == 3 ? static_cast<VstInt32>(kind) * 977 : kVstMidiType;
                    m->byteSize = sizeof *m;
                    if (count > 24) {
                        // In time order with ties (as hosts send them), every 64th event
                        // anywhere: the block's sort stays linear enough to keep fuzzing fast.
                        m->deltaFrames = i % 64 == 63 ? static_cast<VstInt32>((i * 37 + pattern) % 300) - 20
                                                      : static_cast<VstInt32>(i / 4 + pattern % 8) - 4;
                        m->midiData[0] = static_cast<char>(0x80 + (i + pattern) % 0x80);
                        m->midiData[1] = static_cast<char>(i);
                        m->midiData[2] = static_cast<char>(pattern);
                    } else {
                        const uint8_t d = in.u8();
                        m->deltaFrames = d & 0x80 ? static_cast<VstInt32>(in.u32()) : d;
                        for (int b = 0; b < 3; ++b) m->midiData[b] = static_cast<char>(in.u8());
                    }
                    event = reinterpret_cast<VstEvent*>(m);
                    if (m->type == kVstMidiType && expected.size() < static_cast<size_t>(zel::kMidiQueueSize))
                        expected.push_back({m->deltaFrames < 0 ? 0 : m->deltaFrames, static_cast<uint8_t>(m->midiData[0]),
                                            static_cast<uint8_t>(m->midiData[1]), static_cast<uint8_t>(m->midiData[2]),
                                            expected.size()});
                }
                list->events[i] = event;
            }
            lists.push_back(list);
        }
        const int frames = 1 + in.u16() % 300;
        // By offset; equal offsets keep the host's order.
        std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.arrival < b.arrival;
        });
        for (Expected& e : expected)
            if (e.offset >= frames) e.offset = frames - 1;

        for (VstEvents* list : lists) {
            FUZZ_CHECK(check.dispatch(effProcessEvents, 0, 0, list) == 1);
            FUZZ_CHECK(eq.dispatch(effProcessEvents, 0, 0, list) == 1);
        }
        const int before = blocksChecked;
        FUZZ_CHECK(check.processNoise(frames));
        FUZZ_CHECK(blocksChecked == before + 1);
        FUZZ_CHECK(eq.processNoise(frames));
    }
    // Nothing survives a block.
    expected.clear();
    FUZZ_CHECK(check.processNoise(16));
    return 0;
}

// The "ZELP" state chunk through effGetChunk/effSetChunk. Expected bytes are
// built here from the chunk layout and the parameter table, not from a save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "report.h"

namespace {

using hosttest::open;
using hosttest::report;
using Bytes = std::vector<uint8_t>;

// Little-endian chunk writer.
struct Chunk {
    // The header comes first, then whatever a test appends, in call order; nothing is checked or
    // reordered.
    Bytes bytes;
    // Writes the 12-byte header: four magic bytes, version, record count. The count is taken as
    // given and never compared with the records appended later, so a test can announce three
    // records and supply two.
    explicit Chunk(uint32_t version, uint32_t records, const char* magic = "ZELP") {
        bytes.assign(magic, magic + 4);
        u32(version);
        u32(records);
    }
    // Shifting out the low byte first gives the same order on any host: 24 becomes 18 00 00 00 in
    // hex. Returns the chunk so that calls can be chained.
    Chunk& u32(uint32_t v) {
        for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    // Copies the bits instead of converting the number, so a NaN reaches the chunk as a NaN. 0.5f
    // has the bits 0x3F000000 and is written 00 00 00 3F.
    Chunk& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // Version 1 record: one length byte, the id without a terminator, the plain value. "out" takes
    // 1 + 3 + 4 = 8 bytes. The length has to fit one byte, so an id may have at most 255
    // characters.
    Chunk& record(const std::string& id, float plain) {
        bytes.push_back(static_cast<uint8_t>(id.size()));
        bytes.insert(bytes.end(), id.begin(), id.end());
        return f32(plain);
    }
    // Version 2 record: the same bytes followed by the normalised value, so "out" takes 12.
    Chunk& record(const std::string& id, float plain, float normalised) { return record(id, plain).f32(normalised); }
    // Adds no length of its own; for an extra block the caller writes the length with u32 first.
    Chunk& raw(const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// The equaliser's parameters: id, default plain value, default normalised value.
struct Default {
    const char* id;
    float plain, normalised;
};
// The order matters: records are compared byte for byte in this order, and the tests below address
// the same parameters by position, such as 8 for "lmin" and 22 for "mode".
const Default kEq[24] = {
    {"out", 0, 0.5f},    {"lm50", 0, 0.5f},   {"lm130", 0, 0.5f},  {"lm320", 0, 0.5f},  {"lm800", 0, 0.5f},
    {"lm2k", 0, 0.5f},   {"lm5k", 0, 0.5f},   {"lm12k", 0, 0.5f},  {"lmin", 1, 1.0f},   {"lmhalf", 0, 0.0f},
    {"lmgain", 0, 0.5f}, {"rs50", 0, 0.5f},   {"rs130", 0, 0.5f},  {"rs320", 0, 0.5f},  {"rs800", 0, 0.5f},
    {"rs2k", 0, 0.5f},   {"rs5k", 0, 0.5f},   {"rs12k", 0, 0.5f},  {"rsin", 1, 1.0f},   {"rshalf", 0, 0.0f},
    {"rsgain", 0, 0.5f}, {"link", 1, 1.0f},   {"mode", 0, 0.0f},   {"filter", 0, 0.0f},
};

// Host-side values in index order, so two snapshots can be compared element by element.
std::vector<float> values(vsthost::Instance& fx) {
    std::vector<float> v;
    for (int i = 0; i < fx.numParams(); ++i) v.push_back(fx.getParameter(i));
    return v;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal and would reject a NaN that came back
// unchanged.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(StateChunk, EqualiserDefaultChunkByteForByte) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    Chunk expected(2, 24);
    for (const Default& d : kEq) expected.record(d.id, d.plain, d.normalised);
    expected.u32(0);  // no extra block
    const Bytes saved = fx->getChunk();
    // 12 header bytes, 113 id characters, 24 times 9 bytes for length and two floats, and 4 for
    // the empty extra block: 12 + 113 + 216 + 4 = 345.
    EXPECT_EQ(saved.size(), 345u);
    EXPECT_EQ(saved, expected.bytes);
    // The first record spelled out by hand, so that an error in the Chunk writer cannot hide here:
    // length 3, "out", plain 0, normalised 0.5.
    const Bytes out = {0x03, 0x6F, 0x75, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F};
    ASSERT_GE(saved.size(), 24u);
    EXPECT_EQ(Bytes(saved.begin() + 12, saved.begin() + 24), out);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 12),
              (Bytes{0x5A, 0x45, 0x4C, 0x50, 0x02, 0, 0, 0, 24, 0, 0, 0}));
}

TEST(StateChunk, SaveChangeRestoreIsBitExact) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    // Uneven values that stay below 1: index 7 gets about 0.988, and index 8 would get 1.111 and
    // wraps to 0.111.
    for (int i = 0; i < 24; ++i) fx->setParameter(i, std::fmod(0.1234567f * static_cast<float>(i + 1), 1.0f));
    fx->setParameter(8, 0.7f);  // a switch whose host value is not 0 or 1
    const std::vector<float> set = values(*fx);
    const Bytes saved = fx->getChunk();
    // Moves everything away first, so that a load that did nothing could not pass.
    for (int i = 0; i < 24; ++i) fx->setParameter(i, 0.0f);
    ASSERT_TRUE(fx->setChunk(saved));
    const std::vector<float> back = values(*fx);
    for (size_t i = 0; i < set.size(); ++i) EXPECT_TRUE(sameBits(back[i], set[i])) << i;
    EXPECT_EQ(fx->getParameter(8), 0.7f);
    EXPECT_EQ(fx->getChunk(), saved);
}

TEST(StateChunk, VersionOneRestoresFromPlainValues) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    Chunk v1(1, 4);
    v1.record("out", 6).record("lm50", -4).record("lmin", 0).record("mode", 1).u32(0);
    ASSERT_TRUE(fx->setChunk(v1.bytes));
    // Without a normalised value the position follows from the plain one: 6 in -12..12 is 18/24 =
    // 0.75, and -4 in -8..8 is 4/16 = 0.25.
    EXPECT_EQ(fx->getParameter(0), 0.75f);
    EXPECT_EQ(fx->getParameter(1), 0.25f);
    EXPECT_EQ(fx->getParameter(8), 0.0f);
    EXPECT_EQ(fx->getParameter(22), 1.0f);
    EXPECT_EQ(fx->getParameter(2), 0.5f);  // named by no record
}

TEST(StateChunk, PlainValueWinsWhenTheNormalisedOneDisagrees) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    Chunk c(2, 5);
    c.record("lm50", 4, 1.0f)                 // saved when the range was -4..4; now 1.0 means 8
        .record("lm130", 3, 11.0f / 16.0f)     // agrees: taken as it is
        .record("lm320", 2, 1.5f)              // out of range
        .record("lm800", -2, std::nanf(""))    // not a number
        .record("lmhalf", 1, 0.7f)             // a switch at 0.7 is plain 1: agrees
        .u32(0);
    ASSERT_TRUE(fx->setChunk(c.bytes));
    // Where the two disagree the result is (plain + 8) / 16: 4 gives 12/16, 2 gives 10/16, -2
    // gives 6/16.
    EXPECT_EQ(fx->getParameter(1), 12.0f / 16.0f);
    EXPECT_EQ(fx->getParameter(2), 11.0f / 16.0f);
    EXPECT_EQ(fx->getParameter(3), 10.0f / 16.0f);
    EXPECT_EQ(fx->getParameter(4), 6.0f / 16.0f);
    // Recomputing from plain 1 would give 1.0; keeping 0.7 preserves what the host had set.
    EXPECT_EQ(fx->getParameter(9), 0.7f);
}

TEST(StateChunk, UnknownAndRepeatedIds) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    Chunk c(2, 5);
    // The unknown and the empty id stand between known ones, so the reader has to step over their
    // full length to find the next record.
    c.record("out", 6, 0.75f).record("nope", 1, 1.0f).record("lm50", 2, 0.625f).record("", 0, 0.0f)
        .record("out", -6, 0.25f).u32(0);
    ASSERT_TRUE(fx->setChunk(c.bytes));
    EXPECT_EQ(fx->getParameter(0), 0.25f);  // the later record wins
    EXPECT_EQ(fx->getParameter(1), 0.625f);
}

TEST(StateChunk, RefusedChunksChangeNothing) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    // Neither the default 0.5 nor the chunk's 0.75, so both a reset to defaults and a partial load
    // would show.
    fx->setParameter(0, 0.3f);
    const std::vector<float> before = values(*fx);
    Chunk good(2, 1);
    good.record("out", 6, 0.75f).u32(0);

    std::vector<Bytes> refused;
    for (size_t i = 0; i < 4; ++i) {
        Bytes b = good.bytes;
        b[i] ^= 0x20;  // "zELP", "ZeLP", ...
        refused.push_back(b);
    }
    // One byte short of the 12-byte header.
    refused.push_back(Bytes(good.bytes.begin(), good.bytes.begin() + 11));
    for (const Bytes& b : refused) {
        EXPECT_FALSE(fx->setChunk(b));
        EXPECT_EQ(values(*fx), before);
    }
    EXPECT_EQ(fx->dispatch(effSetChunk, 0, 8, nullptr), 0);
    // A negative size is refused outright, even with good data behind it.
    EXPECT_EQ(fx->dispatch(effSetChunk, 0, -1, good.bytes.data()), 0);
    // The chunk is 28 bytes long, so this passes -28: code that dropped the sign would find a
    // complete, valid chunk.
    EXPECT_EQ(fx->dispatch(effSetChunk, 0, -static_cast<VstIntPtr>(good.bytes.size()), good.bytes.data()), 0);
    EXPECT_EQ(values(*fx), before);

    EXPECT_TRUE(fx->setChunk(Chunk(2, 0).bytes));  // 12 bytes: accepted, nothing named
    EXPECT_EQ(values(*fx), before);
}

TEST(StateChunk, ChunkCutInTheThirdRecord) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    Chunk c(2, 3);
    c.record("out", 6, 0.75f).record("lm50", 2, 0.625f).record("lm130", 3, 11.0f / 16.0f).u32(0);
    // Offset of the third record: 12 + 12 + 13 = 37. That record is 14 bytes long and ends at 51.
    const size_t third = 12 + (1 + 3 + 8) + (1 + 4 + 8);
    // Cuts after the length byte (38), after the id (43), after the plain value (47) and one byte
    // before the end of the record (50).
    for (size_t cutAt : {third + 1, third + 1 + 5, third + 1 + 5 + 4, third + 1 + 5 + 7}) {
        // Back to the defaults each round, or the values from the previous cut would satisfy the
        // checks.
        fx->setParameter(0, 0.5f);
        fx->setParameter(1, 0.5f);
        fx->setParameter(2, 0.5f);
        // A false result here does not mean that nothing changed: records before the cut stay
        // applied, unlike with a bad header.
        EXPECT_FALSE(fx->setChunk(c.bytes.data(), cutAt)) << cutAt;
        EXPECT_EQ(fx->getParameter(0), 0.75f) << cutAt;
        EXPECT_EQ(fx->getParameter(1), 0.625f) << cutAt;
        EXPECT_EQ(fx->getParameter(2), 0.5f) << cutAt;
    }
    // This cut falls exactly between records, so only the announced count of three reveals it.
    EXPECT_FALSE(fx->setChunk(c.bytes.data(), third));  // the third record missing altogether
}

TEST(StateChunk, ExtraBlockDeliveredOnlyWhenWhole) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    Chunk c(2, 1);
    c.record("gain", 6, 0.75f).u32(4).raw({'a', 'b', 'c', 'd'}).raw({'j', 'u', 'n', 'k'});  // bytes after it are ignored
    ASSERT_TRUE(fx->setChunk(c.bytes));
    EXPECT_EQ(report(*fx)[probe::kExtraLoads], 1.0f);
    const Bytes saved = fx->getChunk();
    ASSERT_GE(saved.size(), 8u);
    // The saved chunk ends with length 4 and "abcd", so the junk behind the block was not taken
    // into it.
    EXPECT_EQ(Bytes(saved.end() - 8, saved.end()), (Bytes{4, 0, 0, 0, 'a', 'b', 'c', 'd'}));

    Chunk past(2, 1);
    // Announces 1000 bytes but holds 10. The chunk is still accepted and its gain applied; only
    // the extra block is dropped.
    past.record("gain", -6, 0.25f).u32(1000).raw(Bytes(10, 'z'));
    EXPECT_TRUE(fx->setChunk(past.bytes));
    EXPECT_EQ(fx->getParameter(probe::kGain), 0.25f);
    Chunk none(2, 0);
    none.u32(0);
    EXPECT_TRUE(fx->setChunk(none.bytes));
    Chunk shortLength(2, 0);
    shortLength.bytes.push_back(7);  // fewer than four bytes of extra length
    EXPECT_TRUE(fx->setChunk(shortLength.bytes));
    // Still one load after the overlong, the empty and the cut-off block, and the "abcd" from the
    // first chunk is what gets saved again.
    EXPECT_EQ(report(*fx)[probe::kExtraLoads], 1.0f);
    const Bytes again = fx->getChunk();
    EXPECT_EQ(Bytes(again.end() - 8, again.end()), (Bytes{4, 0, 0, 0, 'a', 'b', 'c', 'd'}));
}

TEST(StateChunk, OnlyAcceptedChunksRequestAReset) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    // A baseline, since the plugin may already have counted resets before the first load.
    float resets = report(*fx)[probe::kResets];
    Chunk good(2, 1);
    good.record("gain", 6, 0.75f).u32(0);
    ASSERT_TRUE(fx->setChunk(good.bytes));
    EXPECT_EQ(report(*fx)[probe::kResets], ++resets);
    EXPECT_EQ(report(*fx)[probe::kResets], resets);  // once, not on every block

    Bytes magic = good.bytes;
    magic[3] = 'X';
    Chunk cut(2, 2);
    cut.record("gain", 6, 0.75f).record("steps", 1, 9.0f / 16.0f);
    const VstIntPtr negative = -static_cast<VstIntPtr>(good.bytes.size());
    EXPECT_FALSE(fx->setChunk(magic));
    // Two bytes are missing from the last float, so the whole first record comes before the cut,
    // and still no reset may follow.
    EXPECT_FALSE(fx->setChunk(cut.bytes.data(), cut.bytes.size() - 2));
    EXPECT_EQ(fx->dispatch(effSetChunk, 0, negative, good.bytes.data()), 0);
    EXPECT_FALSE(fx->setChunk(good.bytes.data(), 11));
    EXPECT_EQ(report(*fx)[probe::kResets], resets);

    auto empty = open(EMPTY_PATH);
    ASSERT_TRUE(empty);
    const float emptyResets = report(*empty)[1];
    EXPECT_TRUE(empty->setChunk(Chunk(2, 0).bytes));
    // Even a chunk that names no parameter counts as accepted and asks for a reset.
    EXPECT_EQ(report(*empty)[1], emptyResets + 1);
}

TEST(StateChunk, LockedParametersKeepTheirValues) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    Chunk c(2, 3);
    c.record("lock", 1, 1.0f).record("steps", 4, 0.75f).record("gain", 6, 0.75f).u32(0);
    // Lock bits are taken before the first record: switching lock A on in the
    // same chunk does not protect the steps parameter yet.
    ASSERT_TRUE(fx->setChunk(c.bytes));
    EXPECT_EQ(fx->getParameter(probe::kSteps), 0.75f);

    // Set to something other than the chunk's 0.75, so that a kept value and a loaded one can be
    // told apart.
    fx->setParameter(probe::kSteps, 0.5f);  // lock A is on from the last load
    fx->setParameter(probe::kGain, 0.5f);
    ASSERT_TRUE(fx->setChunk(c.bytes));
    EXPECT_EQ(fx->getParameter(probe::kSteps), 0.5f);  // bit 0: locked
    EXPECT_EQ(fx->getParameter(probe::kGain), 0.75f);  // bit 1 only: free

    // With both locks on, gain is protected as well.
    fx->setParameter(probe::kLockB, 1.0f);
    fx->setParameter(probe::kGain, 0.5f);
    ASSERT_TRUE(fx->setChunk(c.bytes));
    EXPECT_EQ(fx->getParameter(probe::kGain), 0.5f);

    // The chunk still switches lock A on in its first record, but the locks that count are those
    // in force before the load.
    fx->setParameter(probe::kLockA, 0.0f);  // both locks off: nothing is protected
    fx->setParameter(probe::kLockB, 0.0f);
    ASSERT_TRUE(fx->setChunk(c.bytes));
    EXPECT_EQ(fx->getParameter(probe::kSteps), 0.75f);
    EXPECT_EQ(fx->getParameter(probe::kGain), 0.75f);
}

TEST(StateChunk, LongIdsAndEmptyPlugins) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    const Bytes saved = fx->getChunk();
    // The longest id that the one-byte length can describe.
    const std::string id255(255, 'x');
    // Drops the header to leave the bare record bytes as a search pattern.
    const Bytes tail = [&] {
        Chunk r(0, 0);
        r.bytes.clear();
        r.record(id255, 0, 0);
        return r.bytes;
    }();
    // Searches for 256 bytes, the length byte and the 255 characters; the two values behind them
    // are left out of the match.
    const auto at = std::search(saved.begin(), saved.end(), tail.begin(), tail.begin() + 256);
    EXPECT_NE(at, saved.end());  // saved as its first 255 bytes

    Chunk c(2, 1);
    c.record(id255, 1, 1.0f).u32(0);
    ASSERT_TRUE(fx->setChunk(c.bytes));
    // The record carries 1.0, so a match on the shortened id would show here.
    EXPECT_EQ(fx->getParameter(probe::kLongId), 0.0f);  // matches no parameter

    auto empty = open(EMPTY_PATH);
    ASSERT_TRUE(empty);
    // Sixteen bytes: magic, version 2, no records, and an extra block of length zero.
    EXPECT_EQ(empty->getChunk(), (Bytes{0x5A, 0x45, 0x4C, 0x50, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace

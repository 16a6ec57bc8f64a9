// The entry point, the effect record and its trampolines, as a host meets them:
// dlopen the built object, dlsym VSTPluginMain, call it, read the record.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "report.h"

namespace {

using hosttest::block;
using hosttest::open;
using hosttest::report;

// A bare host callback that logs every call and answers the version question.
struct RawHost {
    // Static because the host callback is a bare function pointer with no place for an instance.
    // The value outlives a test, so one that changes it puts kVstVersion back.
    static inline VstIntPtr versionAnswer = kVstVersion;
    struct Call {
        AEffect* effect;
        VstInt32 opcode, index;
        VstIntPtr value;
        void* ptr;
        float opt;
    };
    // Shared by the tests in this program, so those that count entries clear it before they call
    // the entry point.
    static inline std::vector<Call> calls;
    // Logs before it answers, so even a refused version question is counted. Opcodes other than
    // audioMasterVersion get 0.
    static VstIntPtr callback(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        calls.push_back({e, opcode, index, value, ptr, opt});
        return opcode == audioMasterVersion ? versionAnswer : 0;
    }
};

// dlopen/dlsym by hand, without vsthost.
struct RawLibrary {
    void* handle = nullptr;
    // Stays null when the object cannot be opened, and becomes null when it lacks the symbol, so
    // tests assert on it before calling.
    vsthost::EntryProc entry = nullptr;
    explicit RawLibrary(const char* path) {
        // RTLD_NOW resolves undefined symbols here, so a missing one fails the load and not a
        // later call. RTLD_LOCAL keeps this object's symbols from serving libraries loaded
        // afterwards.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        void* symbol = dlsym(handle, "VSTPluginMain");
        // Copies the pointer's bytes because a cast from void* to a function pointer is only
        // conditionally supported in C++.
        std::memcpy(&entry, &symbol, sizeof entry);
    }
    ~RawLibrary() {
        // Runs when the test's scope ends and may unmap the plug-in's code, so effClose has to be
        // sent before that.
        if (handle) dlclose(handle);
    }
};

TEST(Entry, EqualiserRecordFields) {
    RawLibrary lib(EQ_PATH);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_NE(lib.entry, nullptr);
    RawHost::calls.clear();
    RawHost::versionAnswer = kVstVersion;
    AEffect* e = lib.entry(&RawHost::callback);
    ASSERT_NE(e, nullptr);

    ASSERT_EQ(RawHost::calls.size(), 1u);  // the version question, before the record exists
    EXPECT_EQ(RawHost::calls[0].effect, nullptr);
    EXPECT_EQ(RawHost::calls[0].opcode, audioMasterVersion);
    EXPECT_EQ(RawHost::calls[0].index, 0);
    EXPECT_EQ(RawHost::calls[0].value, 0);
    EXPECT_EQ(RawHost::calls[0].ptr, nullptr);
    EXPECT_EQ(RawHost::calls[0].opt, 0.0f);

    EXPECT_EQ(e->magic, 0x56737450);  // "VstP"
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_EQ(e->process, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numParams, 24);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    // Compared for equality, not bit by bit, so an extra flag fails as surely as a missing one.
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsProgramChunks);
    EXPECT_EQ(e->resvd1, 0);
    EXPECT_EQ(e->resvd2, 0);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->realQualities, 0);
    EXPECT_EQ(e->offQualities, 0);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_NE(e->object, nullptr);
    EXPECT_EQ(e->user, nullptr);
    EXPECT_EQ(e->uniqueID, 0x56744571);  // "VtEq"
    EXPECT_EQ(e->version, 1000);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    for (char c : e->future) EXPECT_EQ(c, 0);

    // Must come before lib goes out of scope, since the dispatcher lives in the loaded object. The
    // record is not to be used after this call.
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 0);
}

TEST(Entry, RecordFollowsThePlugin) {
    auto probe = open(PROBE_PATH);
    auto synth = open(SYNTH_PATH);
    auto empty = open(EMPTY_PATH);
    ASSERT_TRUE(probe && synth && empty);
    EXPECT_EQ(probe->effect()->numPrograms, 2);
    EXPECT_EQ(probe->effect()->numParams, probe::kParams);
    EXPECT_EQ(probe->effect()->initialDelay, 64);
    // uniqueID is a signed field and this value is above the signed 32-bit maximum, so it reads as
    // negative. The cast compares the bits instead.
    EXPECT_EQ(static_cast<uint32_t>(probe->effect()->uniqueID), 0xFEDCBA98u);
    EXPECT_EQ(probe->effect()->version, 7);
    EXPECT_EQ(probe->effect()->flags, effFlagsCanReplacing | effFlagsProgramChunks);
    EXPECT_EQ(synth->effect()->flags, effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    EXPECT_EQ(synth->effect()->numInputs, 0);
    EXPECT_EQ(synth->effect()->numOutputs, 3);
    // Empty declares no programs, yet the record still reports one.
    EXPECT_EQ(empty->effect()->numPrograms, 1);
    EXPECT_EQ(empty->effect()->numParams, 0);
}

TEST(Entry, VersionAnswerZeroCreatesNothing) {
    RawLibrary lib(EQ_PATH);
    ASSERT_NE(lib.entry, nullptr);
    RawHost::calls.clear();
    // Set before the entry call, because the plug-in asks its question from inside that call.
    RawHost::versionAnswer = 0;
    EXPECT_EQ(lib.entry(&RawHost::callback), nullptr);
    // Restored ahead of the ASSERT below, which would leave the test at once on failure and pass
    // the 0 on to later tests.
    RawHost::versionAnswer = kVstVersion;
    ASSERT_EQ(RawHost::calls.size(), 1u);  // asked once, nothing further
    EXPECT_EQ(RawHost::calls[0].opcode, audioMasterVersion);

    std::string error;
    // The same refusal through the loader, which has to turn the null record into an error text.
    EXPECT_EQ(vsthost::load(EQ_PATH, error, {.version = 0}), nullptr);
    EXPECT_NE(error.find("no effect record"), std::string::npos) << error;
}

TEST(Entry, NullCallbackStillWorks) {
    RawLibrary lib(PROBE_PATH);
    ASSERT_NE(lib.entry, nullptr);
    AEffect* e = lib.entry(nullptr);
    ASSERT_NE(e, nullptr);
    e->setParameter(e, probe::kGain, 0.75f);
    EXPECT_EQ(e->getParameter(e, probe::kGain), 0.75f);
    // Probe declares three outputs, so three channels are supplied. 64 samples also exceed
    // probe::kReportSize, below which Probe writes no report.
    std::vector<float> a(64), b(64), c(64);
    float* outs[] = {a.data(), b.data(), c.data()};
    e->processReplacing(e, nullptr, outs, 64);  // no transport to ask, no host to tell
    // No resume was sent, so the block itself must have triggered the one prepare.
    EXPECT_EQ(a[probe::kPrepares], 1.0f);
    EXPECT_EQ(a[probe::kChangeIndex], probe::kGain);
    // Gain runs from -12 to 12, so the normalised 0.75 becomes -12 + 0.75 * 24 = 6.
    EXPECT_EQ(a[probe::kChangePlain], 6.0f);
    void* chunk = nullptr;
    EXPECT_GT(e->dispatcher(e, effGetChunk, 0, 0, &chunk, 0.0f), 0);
    EXPECT_NE(chunk, nullptr);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

TEST(Entry, LoaderErrorsSayWhatIsWrong) {
    struct Case {
        const char* path;
        const char* says;
    } cases[] = {
        {"/nonexistent/velt-mastering-eq.so", "no such plug-in file"},
        {"/", "a folder, not a plug-in file"},
        {NOT_AN_OBJECT_PATH, "not a loadable shared object"},
        {NO_ENTRY_PATH, "no VSTPluginMain"},
        {BROKEN_MAGIC_PATH, "wrong magic"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(vsthost::load(c.path, error), nullptr) << c.path;
        // Looks for a fragment, so the loader may add a path or detail around it without breaking
        // the test.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
}

TEST(Trampolines, SetParameterClampsAndGetParameterChecksTheIndex) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    struct Case {
        // The values are compared exactly. NaN is in the list because it fails every ordered
        // comparison and can slip through a plain min/max clamp; it must be stored as 0.
        float in, stored;
    } cases[] = {{-0.5f, 0.0f}, {1.7f, 1.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {NAN, 0.0f}};
    for (const Case& c : cases) {
        fx->setParameter(0, c.in);
        EXPECT_EQ(fx->getParameter(0), c.stored) << c.in;
    }

    std::vector<float> before;
    // Valid indices are 0 to 23, so -1 and 24 below are the nearest misses on either side. The
    // snapshot shows that neither write lands on a neighbouring parameter.
    for (int i = 0; i < 24; ++i) before.push_back(fx->getParameter(i));
    fx->setParameter(-1, 0.3f);
    fx->setParameter(24, 0.3f);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(fx->getParameter(i), before[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(fx->getParameter(-1), 0.0f);
    EXPECT_EQ(fx->getParameter(24), 0.0f);
}

TEST(Trampolines, SetParameterNotifiesWithoutRequestingAReset) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    // Reading the report runs a block, which also performs the lazy prepare. Any reset that comes
    // with it is therefore in the baseline and not blamed on the parameter change.
    const float resets = report(*fx)[probe::kResets];
    fx->setParameter(probe::kSteps, 0.75f);  // -8..8: plain 4
    const std::vector<float> r = report(*fx);
    EXPECT_EQ(r[probe::kChangeIndex], probe::kSteps);
    EXPECT_EQ(r[probe::kChangePlain], 4.0f);
    EXPECT_EQ(r[probe::kResets], resets);
    EXPECT_TRUE(fx->automations().empty());  // the host's own change is not echoed back
}

TEST(Trampolines, EmptyBlocksAndNullOutputsDoNothing) {
    auto fx = open(PROBE_PATH);
    ASSERT_TRUE(fx);
    // Filled with 9 so that any write, even of zeros, shows up.
    std::vector<float> a(64, 9.0f), b(64, 9.0f), c(64, 9.0f);
    float* outs[] = {a.data(), b.data(), c.data()};
    fx->processRaw(nullptr, outs, 0);
    fx->processRaw(nullptr, outs, -5);
    // The frame count is valid here, so only the null output array can stop the call.
    fx->processRaw(nullptr, nullptr, 64);
    for (float v : a) ASSERT_EQ(v, 9.0f);
    for (float v : c) ASSERT_EQ(v, 9.0f);
    EXPECT_EQ(fx->timeRequests(), 0);
    const std::vector<float> r = report(*fx);  // the first real block prepares, lazily
    // A count of 1 shows that none of the three calls above prepared the plug-in.
    EXPECT_EQ(r[probe::kPrepares], 1.0f);
    EXPECT_EQ(r[probe::kPrepareRate], 44100.0f);
    // The reporting block had 64 samples, so prepare receives the configured block size and not
    // the length of the current block.
    EXPECT_EQ(r[probe::kPrepareBlock], 128.0f);
}

TEST(Trampolines, RecordWithoutObjectAnswersNothing) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    // The copy keeps the real trampoline pointers and loses only the object, so each call below
    // reaches the null check in the plug-in's code.
    AEffect copy = *fx->effect();
    copy.object = nullptr;
    EXPECT_EQ(copy.dispatcher(&copy, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    // Must not release anything: fx still owns the real instance and reads from it below.
    EXPECT_EQ(copy.dispatcher(&copy, effClose, 0, 0, nullptr, 0.0f), 0);
    copy.setParameter(&copy, 0, 1.0f);
    EXPECT_EQ(copy.getParameter(&copy, 0), 0.0f);
    std::vector<float> l(16, 3.0f), r(16, 3.0f);
    float* outs[] = {l.data(), r.data()};
    copy.processReplacing(&copy, nullptr, outs, 16);
    EXPECT_EQ(l[0], 3.0f);
    EXPECT_EQ(fx->getParameter(0), 0.5f);  // the real instance is untouched
}

// RMS level of a channel in dB.
double levelDb(const std::vector<float>& x) {
    // Ten times the log of the mean square equals twenty times the log of the RMS. A sine of
    // amplitude 0.5 has mean square 0.125, about -9 dB; silence gives minus infinity.
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return 10.0 * std::log10(sum / static_cast<double>(x.size()));
}

// A host session: open, configure, switch on, process while another thread
// automates, save, close; the saved state opens the same in a new instance.
TEST(Session, EqualiserRunsLikeInAHost) {
    auto fx = open(EQ_PATH);
    ASSERT_TRUE(fx);
    const double rate = 48000.0;
    // 480 frames at 48 kHz last 10 ms, exactly ten periods of 1 kHz, so repeating the same block
    // gives a sine without jumps.
    const int frames = 480;
    // Rate and block size are set before resume, while processing is still off.
    fx->setSampleRate(static_cast<float>(rate));
    fx->setBlockSize(frames);
    fx->dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32);
    fx->resume();
    fx->dispatch(effStartProcess);

    // A 1 kHz sine, whole periods per block.
    std::vector<std::vector<float>> in(2, std::vector<float>(frames)), out;
    for (int i = 0; i < frames; ++i)
        in[0][static_cast<size_t>(i)] = in[1][static_cast<size_t>(i)] =
            0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));

    std::atomic<bool> stop{false};
    std::thread automation([&] {
        // Cycles through the 24 parameters with values from 0 to 1 in steps of 0.01. Since 24 and
        // 101 share no factor, each parameter eventually gets every value.
        for (int n = 0; !stop.load(); ++n) {
            fx->setParameter(n % 24, static_cast<float>(n % 101) / 100.0f);
            (void)fx->getParameter((n + 7) % 24);
        }
    });
    // Only this thread touches the flag, so it needs no atomic. Gathering into one flag reports a
    // bad run once, not once per sample.
    bool finite = true;
    for (int b = 0; b < 200; ++b) {
        fx->process(in, out);
        for (const auto& ch : out)
            for (float v : ch) finite = finite && std::isfinite(v);
    }
    stop = true;
    // Joined before the defaults are written, or the automation could overwrite them and spoil the
    // level measurements.
    automation.join();
    EXPECT_TRUE(finite);

    // Back to the defaults, then the output level at its minimum: -12 dB at
    // 1 kHz, give or take the fixed tilt (+0.056 to +0.226 dB).
    for (int i = 0; i < 24; ++i) fx->setParameter(i, 0.0f);
    const float defaults[24] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0, 0.5f, 0.5f,
                                0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1,    0,    0.5f, 1,    0, 0};
    for (int i = 0; i < 24; ++i) fx->setParameter(i, defaults[i]);
    // Half a second of audio, after which only the last block is measured. The tolerance accepts
    // 0.02 to 0.26 dB, which encloses the tilt range given above.
    for (int b = 0; b < 50; ++b) fx->process(in, out);
    EXPECT_NEAR(levelDb(out[0]) - levelDb(in[0]), 0.14, 0.12);
    EXPECT_NEAR(levelDb(out[1]) - levelDb(in[1]), 0.14, 0.12);
    fx->setParameter(0, 0.0f);
    for (int b = 0; b < 50; ++b) fx->process(in, out);
    EXPECT_NEAR(levelDb(out[0]) - levelDb(in[0]), -12.0 + 0.14, 0.12);

    // Mirrors the start: processing stops before the effect is suspended.
    fx->dispatch(effStopProcess);
    fx->suspend();
    const std::vector<uint8_t> saved = fx->getChunk();
    std::vector<float> values;
    // Read while the instance still exists. Parameter 0 is now 0 and not its default 0.5, so a
    // restore that did nothing would be caught below.
    for (int i = 0; i < 24; ++i) values.push_back(fx->getParameter(i));
    fx.reset();  // effClose

    auto again = open(EQ_PATH);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->setChunk(saved));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(again->getParameter(i), values[static_cast<size_t>(i)]) << i;
}

}  // namespace

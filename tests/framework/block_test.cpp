/*
 * Runs blocks through zel::Plugin::internalProcess and checks what the driver does around the
 * plugin's own process call: preparation, reset, host calls, MIDI delivery, output clearing,
 * transport and floating-point mode. Recorder overrides the plugin's hooks, logs their order and
 * copies the context, so a test runs one or more blocks first and then reads what was seen. Where
 * a host matters, fakehost::Host is attached, and it can write to the same log, which puts hooks
 * and host opcodes into one sequence. State such as prepared, maxBlockSize and resetPending stays
 * in the plugin between blocks, so the order of calls inside a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_host.h"
#include "zel/zel.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace {

using Log = std::vector<std::string>;

// Records what the driver calls and what the context holds during process.
class Recorder : public zel::Plugin {
  public:
    // The channel counts match the two-channel buffers in Stereo. One parameter and one program
    // with one value give setProgram(0) something to load.
    Recorder() {
        numInputs = 2;
        numOutputs = 2;
        zel::Param gain;
        gain.id = "gain";
        addParam(gain);
        programs.push_back({"one", {0.25f}});
    }

    void prepare(double rate, int block) override {
        char text[64];
        std::snprintf(text, sizeof text, "prepare %g %d", rate, block);
        log.push_back(text);
    }
    void reset() override { log.push_back("reset"); }
    void process(zel::ProcessContext& context) override {
        log.push_back("process");
        // This copies the context's pointers and not what they point to. The events get a copy of
        // their own because the driver empties its queue once the block is done.
        seen = context;
        events.assign(context.midiEvents, context.midiEvents + context.numMidiEvents);
        // Runs last, so the log and both copies are already complete when a hook throws.
        if (onProcess) onProcess(context);
    }

    Log log;
    zel::ProcessContext seen;
    std::vector<zel::MidiEvent> events;
    std::function<void(zel::ProcessContext&)> onProcess;
};

// A copy would still point into the vectors of the object it was copied from, so pass this by
// reference or build it in place. The outputs start at 9 so that they differ from silence.
struct Stereo {
    explicit Stereo(int n) : inL(n, 0.5f), inR(n, -0.5f), outL(n, 9.0f), outR(n, 9.0f) {}
    std::vector<float> inL, inR, outL, outR;
    // The vectors must stay declared above these arrays: members are initialised in declaration
    // order, and data() needs a finished vector.
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
};

// The buffers are gone when this returns, so seen.inputs and seen.outputs must not be followed
// afterwards. Tests that look at the buffers make their own.
void runBlock(zel::Plugin& p, int n) {
    Stereo io(n);
    p.internalProcess(io.in, io.out, n);
}

TEST(BlockDriver, FirstBlockPreparesLazilyWithTheStoredSize) {
    Recorder p;
    Stereo io(512);
    p.internalProcess(io.in, io.out, 512);
    // prepare gets the size stored before the block, 128, although 512 samples arrive.
    // maxBlockSize then takes the 512 without a second prepare.
    EXPECT_EQ(p.log, (Log{"prepare 44100 128", "process"}));
    EXPECT_TRUE(p.prepared);
    EXPECT_EQ(p.maxBlockSize, 512);

    // Compares the array addresses themselves: the context passes on the caller's channel arrays
    // and not copies of them.
    EXPECT_EQ(p.seen.inputs, io.in);
    EXPECT_EQ(p.seen.outputs, io.out);
    EXPECT_EQ(p.seen.numInputs, 2);
    EXPECT_EQ(p.seen.numOutputs, 2);
    EXPECT_EQ(p.seen.numSamples, 512);
    EXPECT_EQ(p.seen.sampleRate, 44100.0);

    p.internalProcess(io.in, io.out, 64);
    EXPECT_EQ(p.log, (Log{"prepare 44100 128", "process", "process"}));
    EXPECT_EQ(p.maxBlockSize, 512);  // only grows
}

TEST(BlockDriver, LazyPreparationFollowsTheConfiguration) {
    // A stored size of zero or below is replaced by the block's length before prepare is called,
    // while a positive one is used as it is, even if the block is shorter.
    struct Case {
        double rate;
        int maxBlock, block;
        const char* prepare;
        int maxAfter;
    };
    const Case cases[] = {
        {44100, 0, 300, "prepare 44100 300", 300},   // no block size from the host: the block's length
        {44100, -8, 64, "prepare 44100 64", 64},
        {48000, 1024, 256, "prepare 48000 1024", 1024},
    };
    for (const Case& c : cases) {
        Recorder p;
        p.sampleRate = c.rate;
        p.maxBlockSize = c.maxBlock;
        runBlock(p, c.block);
        EXPECT_EQ(p.log, (Log{c.prepare, "process"})) << c.prepare;
        EXPECT_EQ(p.maxBlockSize, c.maxAfter) << c.prepare;
        EXPECT_EQ(p.seen.sampleRate, c.rate);
    }
}

TEST(BlockDriver, PreparesAgainOnlyAfterTheConfigurationChanged) {
    Recorder p;
    p.internalResume();
    runBlock(p, 128);
    // internalResume has already prepared and reset, so the block adds only its process entry.
    EXPECT_EQ(p.log, (Log{"prepare 44100 128", "reset", "process"}));

    p.log.clear();
    p.sampleRate = 96000;  // as the dispatcher does on effSetSampleRate
    // The cleared flag is what makes the next block prepare again. The second block shows that
    // preparing sets it back, and no "reset" appears because preparing alone does not ask for one.
    p.prepared = false;
    runBlock(p, 128);
    runBlock(p, 128);
    EXPECT_EQ(p.log, (Log{"prepare 96000 128", "process", "process"}));
    EXPECT_EQ(p.seen.sampleRate, 96000.0);
}

TEST(BlockDriver, ResetRequestIsTakenOnceAfterPreparation) {
    Recorder p;
    p.setProgram(0);  // a writer that asks for a reset
    runBlock(p, 32);
    runBlock(p, 32);
    EXPECT_EQ(p.log, (Log{"prepare 44100 128", "reset", "process", "process"}));
    EXPECT_FALSE(p.resetPending.load());
}

TEST(BlockDriver, HostCallsAroundProcessInOrder) {
    Recorder p;
    fakehost::Host host;
    // Sharing the log interleaves host calls with the plugin's hooks, so a single comparison
    // checks the order across both.
    host.log = &p.log;
    host.attach(p);
    p.sendsMidi = true;
    // Queued while process runs, so the list can only go to the host afterwards. Without an event,
    // or with sendsMidi off, audioMasterProcessEvents would not be called.
    p.onProcess = [&](zel::ProcessContext&) { p.midiOut[p.midiOutCount++] = {0, 0x90, 60, 100, 3}; };
    p.resetPending = true;
    runBlock(p, 64);
    const std::string time = "host " + std::to_string(audioMasterGetTime);
    const std::string events = "host " + std::to_string(audioMasterProcessEvents);
    EXPECT_EQ(p.log, (Log{"prepare 44100 128", "reset", time, "process", events}));
    ASSERT_EQ(host.count(audioMasterGetTime), 1);
    EXPECT_EQ(host.calls[0].index, 0);
    // The value argument of audioMasterGetTime tells the host which fields are wanted.
    EXPECT_EQ(host.calls[0].value, kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid);
}

TEST(BlockDriver, MidiArrivesSortedStableAndInsideTheBlock) {
    Recorder p;
    // data1 numbers the events in arrival order; two host lists before one block.
    fakehost::EventList first, second;
    first.midi(7, 0x90, 1).midi(3, 0x90, 2).midi(3, 0x80, 3);
    second.midi(600, 0x90, 4).midi(520, 0x90, 5).midi(511, 0x90, 6).midi(512, 0x90, 7);
    p.internalAddMidi(first.get());
    p.internalAddMidi(second.get());
    runBlock(p, 512);

    struct Expected {
        int offset, data1;
    };
    // Sorting uses the offsets as they arrived, and clamping to 511 comes after it. Events 4 to 7
    // arrive at 600, 520, 511 and 512, so they sort as 6, 7, 5, 4 before all become 511. Clamping
    // first would leave them as 4, 5, 6, 7. Events 2 and 3 share offset 3 and keep their arrival
    // order.
    const Expected expected[] = {{3, 2}, {3, 3}, {7, 1}, {511, 6}, {511, 7}, {511, 5}, {511, 4}};
    ASSERT_EQ(p.seen.numMidiEvents, 7);
    ASSERT_EQ(p.events.size(), 7u);
    // The context points straight into the plugin's queue, so this checks the address; the
    // contents were copied while process ran.
    EXPECT_EQ(p.seen.midiEvents, p.midiIn);
    for (size_t i = 0; i < p.events.size(); ++i) {
        EXPECT_EQ(p.events[i].offset, expected[i].offset) << i;
        EXPECT_EQ(p.events[i].data1, expected[i].data1) << i;
    }
    EXPECT_EQ(p.midiInCount, 0);

    runBlock(p, 512);
    EXPECT_EQ(p.seen.numMidiEvents, 0);  // consumed by the block before
}

TEST(BlockDriver, ClearsOnlyOutputsThatAreNotInputs) {
    constexpr int kLen = 16, kBlock = 10;
    struct Case {
        const char* name;
        int numInputs;
        bool hasInputs;
        int in[2], out[2];     // buffer numbers, -1 for a null entry
        bool cleared[2];
    };
    // An output is left alone if its buffer is also any of the declared inputs, not just the one
    // of the same channel, as the crossed case shows. With numInputs at 1, buffer 1 in the last
    // case no longer counts as an input and is cleared. Without an input array nothing can be
    // shared, so both outputs are cleared.
    const Case cases[] = {
        {"channel 0 in place", 2, true, {0, 1}, {0, 2}, {false, true}},
        {"crossed in place", 2, true, {0, 1}, {1, 0}, {false, false}},
        {"separate", 2, true, {0, 1}, {2, 3}, {true, true}},
        {"no input array", 2, false, {0, 1}, {0, 1}, {true, true}},
        {"null output entry", 2, true, {0, 1}, {-1, 2}, {false, true}},
        {"beyond the declared inputs", 1, true, {0, 1}, {2, 1}, {true, true}},
    };
    for (const Case& c : cases) {
        // Sample i of buffer b holds 100 * (b + 1) + i, so buffer 2 starts at 300. No value is
        // zero, which makes a cleared sample unmistakable.
        std::vector<float> buf[4];
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < kLen; ++i) buf[b].push_back(static_cast<float>(100 * (b + 1) + i));
        auto ptr = [&](int b) { return b < 0 ? nullptr : buf[b].data(); };
        float* inputs[2] = {ptr(c.in[0]), ptr(c.in[1])};
        float* outputs[2] = {ptr(c.out[0]), ptr(c.out[1])};

        Recorder p;
        p.numInputs = c.numInputs;
        std::vector<std::vector<float>> atStart;
        // The outputs must be captured inside process, since clearing has to be finished by then.
        // All kLen samples are taken, including the six beyond the block.
        p.onProcess = [&](zel::ProcessContext& ctx) {
            for (int o = 0; o < 2; ++o)
                atStart.push_back(ctx.outputs[o] ? std::vector<float>(ctx.outputs[o], ctx.outputs[o] + kLen)
                                                 : std::vector<float>{});
        };
        p.internalProcess(c.hasInputs ? inputs : nullptr, outputs, kBlock);

        ASSERT_EQ(atStart.size(), 2u);
        for (int o = 0; o < 2; ++o) {
            if (c.out[o] < 0) {
                EXPECT_TRUE(atStart[o].empty()) << c.name;
                continue;
            }
            for (int i = 0; i < kLen; ++i) {
                const float original = static_cast<float>(100 * (c.out[o] + 1) + i);
                // For a cleared buffer 2, samples 0 to 9 must be zero while sample 10 must still
                // be 310, so clearing past the block length fails here.
                const float want = c.cleared[o] && i < kBlock ? 0.0f : original;
                EXPECT_EQ(atStart[o][i], want) << c.name << ", output " << o << ", sample " << i;
            }
        }
    }
}

// ---- transport ----

void expectTransport(const zel::Transport& got, const zel::Transport& want, const std::string& what) {
    // Exact comparison suits the doubles too, because the driver hands the host's values on
    // without arithmetic.
    EXPECT_EQ(got.valid, want.valid) << what;
    EXPECT_EQ(got.playing, want.playing) << what;
    EXPECT_EQ(got.recording, want.recording) << what;
    EXPECT_EQ(got.looping, want.looping) << what;
    EXPECT_EQ(got.tempoValid, want.tempoValid) << what;
    EXPECT_EQ(got.ppqValid, want.ppqValid) << what;
    EXPECT_EQ(got.tempo, want.tempo) << what;
    EXPECT_EQ(got.ppqPosition, want.ppqPosition) << what;
    EXPECT_EQ(got.barStartPpq, want.barStartPpq) << what;
    EXPECT_EQ(got.loopStartPpq, want.loopStartPpq) << what;
    EXPECT_EQ(got.loopEndPpq, want.loopEndPpq) << what;
    EXPECT_EQ(got.samplePosition, want.samplePosition) << what;
    EXPECT_EQ(got.timeSigNumerator, want.timeSigNumerator) << what;
    EXPECT_EQ(got.timeSigDenominator, want.timeSigDenominator) << what;
}

TEST(BlockDriver, TransportDefaultsWhenTheHostTellsNothing) {
    const zel::Transport defaults;
    EXPECT_FALSE(defaults.valid);
    EXPECT_EQ(defaults.tempo, 120.0);
    EXPECT_EQ(defaults.timeSigNumerator, 4);
    EXPECT_EQ(defaults.timeSigDenominator, 4);
    {
        Recorder p;
        runBlock(p, 16);
        expectTransport(p.seen.transport, defaults, "no host");
    }
    {
        Recorder p;
        fakehost::Host host;
        host.attach(p);
        // The callback is still set, but the fake host finds itself through the effect record, so
        // the driver must not call it without one.
        p.effect = nullptr;
        runBlock(p, 16);
        expectTransport(p.seen.transport, defaults, "no effect record");
        EXPECT_TRUE(host.calls.empty());
    }
    {
        Recorder p;
        fakehost::Host host;
        host.attach(p);
        host.answerTime = false;
        // All flags are set although the answer is null, so a driver that read the record anyway
        // would report something other than the defaults.
        host.time.flags = -1;
        runBlock(p, 16);
        expectTransport(p.seen.transport, defaults, "null answer");
        EXPECT_EQ(host.count(audioMasterGetTime), 1);
    }
}

TEST(BlockDriver, TransportMapsTheTimeInfoFlags) {
    using T = zel::Transport;
    struct Case {
        const char* name;
        VstInt32 flags;
        void (*edit)(T&);
    };
    // Each edit lists the only fields its flag may change. Tempo and ppq position also raise a
    // validity flag of their own, while bars, cycle positions and time signature change just their
    // values.
    const Case cases[] = {
        {"none", 0, [](T&) {}},
        {"playing", kVstTransportPlaying, [](T& t) { t.playing = true; }},
        {"recording", kVstTransportRecording, [](T& t) { t.recording = true; }},
        {"cycle", kVstTransportCycleActive, [](T& t) { t.looping = true; }},
        {"tempo", kVstTempoValid, [](T& t) { t.tempoValid = true; t.tempo = 97.5; }},
        {"ppq", kVstPpqPosValid, [](T& t) { t.ppqValid = true; t.ppqPosition = 16.5; }},
        {"bars", kVstBarsValid, [](T& t) { t.barStartPpq = 16; }},
        {"cycle positions", kVstCyclePosValid, [](T& t) { t.loopStartPpq = 8; t.loopEndPpq = 24; }},
        {"time signature", kVstTimeSigValid, [](T& t) { t.timeSigNumerator = 7; t.timeSigDenominator = 8; }},
        {"unread bits", kVstTransportChanged | kVstNanosValid | kVstSmpteValid | kVstClockValid, [](T&) {}},
        {"all", -1,
         [](T& t) {
             t.playing = t.recording = t.looping = t.tempoValid = t.ppqValid = true;
             t.tempo = 97.5;
             t.ppqPosition = 16.5;
             t.barStartPpq = 16;
             t.loopStartPpq = 8;
             t.loopEndPpq = 24;
             t.timeSigNumerator = 7;
             t.timeSigDenominator = 8;
         }},
    };
    for (const Case& c : cases) {
        Recorder p;
        fakehost::Host host;
        host.attach(p);
        // The record is filled in completely for every case, so a field without its flag must stay
        // at its default: with flags 0 the host offers a tempo of 97.5 and 120 is still expected.
        host.time.samplePos = 88200;
        host.time.ppqPos = 16.5;
        host.time.tempo = 97.5;
        host.time.barStartPos = 16;
        host.time.cycleStartPos = 8;
        host.time.cycleEndPos = 24;
        host.time.timeSigNumerator = 7;
        host.time.timeSigDenominator = 8;
        host.time.flags = c.flags;
        runBlock(p, 16);

        T want;
        want.valid = true;
        want.samplePosition = 88200;  // always taken
        c.edit(want);
        expectTransport(p.seen.transport, want, c.name);
    }
}

// ---- floating-point mode ----

// The thread's floating-point control register where the driver changes it.
unsigned long controlState() {
#if defined(__x86_64__) || defined(_M_X64)
    // MXCSR holds the sticky exception flags next to the control bits, so arithmetic done before
    // this read can alter the result.
    return _mm_getcsr();
#elif defined(__arm__) && defined(__ARM_FP)
    unsigned int fpscr;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr));
    return fpscr;
#else
    // With no register read here, the before and after values are equal by definition, and the
    // arithmetic checks alone tell whether the mode was restored.
    return 0;
#endif
}

void setControlState(unsigned long state) {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(static_cast<unsigned int>(state));
#elif defined(__arm__) && defined(__ARM_FP)
    const unsigned int fpscr = static_cast<unsigned int>(state);
    __asm__ __volatile__("vmsr fpscr, %0" : : "r"(fpscr));
#else
    (void)state;
#endif
}

// A subnormal result from normal operands (flushed by FTZ/FZ).
float makeDenormal() {
    // volatile keeps the multiplication at run time, where the current mode applies; a folded
    // constant would ignore it. The product is 2^-126 * 2^-2 = 2^-128, below the smallest normal
    // float.
    volatile float smallest = FLT_MIN;
    volatile float quarter = 0.25f;
    return smallest * quarter;
}

// A subnormal operand with a normal product (zero only when the operand is
// treated as zero: DAZ, or FZ on ARM).
float readDenormal() {
    // 2^-129 * 2^24 gives 2^-105, a normal number, so a zero here can only come from the operand
    // being treated as zero.
    volatile float sub = FLT_MIN / 8.0f;
    volatile float scale = 16777216.0f;  // 2^24
    return sub * scale;
}

TEST(BlockDriver, FlushesDenormalsForTheBlockAndRestoresTheMode) {
    std::fenv_t environment;
    std::fegetenv(&environment);
    // The C environment makes no promise about flush modes, so the raw register is saved as well.
    const unsigned long original = controlState();
    ASSERT_NE(makeDenormal(), 0.0f) << "the test thread must start without flush-to-zero";

    struct Mode {
        const char* name;
        void (*enter)();
    };
    const Mode modes[] = {
        {"default", [] {}},
        {"round toward zero", [] { std::fesetround(FE_TOWARDZERO); }},
#if defined(__x86_64__) || defined(_M_X64)
        {"host already flushes", [] { _mm_setcsr(_mm_getcsr() | 0x8040u); }},
#endif
    };
    for (const Mode& m : modes) {
        for (const bool throws : {false, true}) {
            const std::string what = std::string(m.name) + (throws ? ", process throws" : "");
            m.enter();
            // Comes before the register is read, because this multiplication may raise status
            // flags that would otherwise be missing from the saved value.
            const float subnormalBefore = makeDenormal();
            const unsigned long before = controlState();  // status flags included

            Recorder p;
            // Neither value starts at zero, so a process call that never ran cannot pass for
            // flushing.
            float made = -1, read = -1;
            p.onProcess = [&](zel::ProcessContext&) {
                made = makeDenormal();
                read = readDenormal();
                if (throws) throw std::runtime_error("from process");
            };
            if (throws)
                EXPECT_THROW(runBlock(p, 8), std::runtime_error) << what;
            else
                runBlock(p, 8);

            // Read before the next makeDenormal, whose flags would disturb the comparison.
            const unsigned long after = controlState();
            const float subnormalAfter = makeDenormal();
            // The thread's own mode is put back before any expectation runs, so the test library
            // and the next case do not work under a changed mode.
            std::fesetenv(&environment);
            setControlState(original);

            EXPECT_EQ(made, 0.0f) << what;
            EXPECT_EQ(read, 0.0f) << what;
            EXPECT_EQ(after, before) << what;
            // Compared with the earlier result and not with zero: a host that already flushed must
            // get flushing back, the others must get subnormals back.
            EXPECT_EQ(subnormalAfter, subnormalBefore) << what;
        }
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

}  // namespace

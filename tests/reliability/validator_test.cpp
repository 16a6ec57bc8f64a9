// Validator: the built plug-in, loaded as a host loads it, driven through every
// sample rate and block length a host may use, hostile signals, automation,
// state round trips, every opcode with random arguments, and many instances.
// Every buffer the host hands over is guarded by canary bytes.
//
// The plug-in is $ZEL_VALIDATE_PLUGIN, else the equaliser. Built with
// ZEL_RTSAN, every processReplacing and effProcessEvents call runs in a
// RealtimeSanitizer realtime scope.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contract.h"
#include "harness.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

using rel::Audio;
using rel::Plugin;
using rel::Signal;

constexpr double kRates[] = {8000, 22050, 24000, 32000, 44100, 44100.5, 48000, 64000, 88200, 96000, 176400, 192000, 384000};
constexpr int kBlocks[] = {1, 2, 7, 16, 32, 64, 512, 4096};

// Largest magnitude a full-scale input may come out with: every boost of the
// equaliser at once stays far below it; an unstable filter does not.
constexpr float kBound = 1000.0f;

bool underValgrind() {
#if defined(RUNNING_ON_VALGRIND)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Valgrind does not emulate flush-to-zero, so subnormals cannot be ruled out there.
bool checkSubnormals() { return !underValgrind(); }

struct Trace {
    std::string where;
    int badSamples = 0;
    int subnormals = 0;
    int unbounded = 0;
    float firstBad = 0.0f;
};

// Checks one block's outputs: finite (unless `mayBeBad`), bounded, no subnormal.
void inspect(Audio& audio, int channels, int frames, bool mayBeBad, Trace& t) {
    for (int c = 0; c < channels; ++c) {
        const float* y = audio.out(c);
        for (int k = 0; k < frames; ++k) {
            const float v = y[k];
            if (!std::isfinite(v)) {
                if (!mayBeBad && t.badSamples++ == 0) t.firstBad = v;
                continue;
            }
            if (rel::subnormal(v)) ++t.subnormals;
            if (std::fabs(v) > kBound) ++t.unbounded;
        }
    }
}

void expectClean(const Trace& t) {
    EXPECT_EQ(t.badSamples, 0) << t.where << ": non-finite output after the bad block, first " << t.firstBad;
    if (checkSubnormals()) {
        EXPECT_EQ(t.subnormals, 0) << t.where << ": subnormal output samples";
    }
    EXPECT_EQ(t.unbounded, 0) << t.where << ": output beyond " << kBound;
}

void randomiseParameters(Plugin& fx, std::mt19937& rng) {
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int i = 0; i < fx.numParams(); ++i) fx.fx().setParameter(i, uni(rng));
}

// Runs the signal sequence through two instances at once, one with separate
// buffers and one in place, and requires bit-identical results.
void runSequence(Plugin& separate, Plugin& inPlace, int block, int samplesPerSignal, uint32_t seed, Trace& t) {
    const int channels = separate.effect()->numInputs;
    ASSERT_EQ(channels, separate.effect()->numOutputs);
    Audio a(channels, block, false), b(channels, block, true);
    std::mt19937 rng(seed);
    int64_t position = 0;
    const int blocksPerSignal = std::max(1, (samplesPerSignal + block - 1) / block);

    auto oneBlock = [&](Signal s, bool bad, bool mayBeBad) {
        for (int c = 0; c < channels; ++c) {
            rel::fillSignal(a.in(c), block, s, position, c, rng);
            if (bad) a.in(c)[0] = c % 2 == 0 ? NAN : INFINITY;
            std::memcpy(b.in(c), a.in(c), sizeof(float) * static_cast<size_t>(block));
        }
        separate.process(a, block);
        inPlace.process(b, block);
        position += block;
        ASSERT_TRUE(a.intact()) << t.where << ": canary changed around separate buffers (" << rel::signalName(s) << ")";
        ASSERT_TRUE(b.intact()) << t.where << ": canary changed around in-place buffers (" << rel::signalName(s) << ")";
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < block; ++k) {
                const float x = a.out(c)[k], y = b.out(c)[k];
                if (!(rel::bits(x) == rel::bits(y) || (std::isnan(x) && std::isnan(y)))) {
                    ADD_FAILURE() << t.where << ": in-place result differs from separate buffers, channel " << c
                                  << " sample " << position - block + k << " (" << rel::signalName(s) << "): " << y
                                  << " vs " << x;
                    return;
                }
            }
        inspect(a, channels, block, mayBeBad, t);
    };

    for (int s = 0; s < static_cast<int>(Signal::Count); ++s)
        for (int i = 0; i < blocksPerSignal; ++i) {
            oneBlock(static_cast<Signal>(s), false, false);
            if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure()) return;
        }
    oneBlock(Signal::Noise, true, true);  // NaN and infinity at sample 0
    const int after = std::max(2, (std::max(samplesPerSignal, 1024) + block - 1) / block);
    for (int i = 0; i < after; ++i) {
        oneBlock(i % 3 == 1 ? Signal::Silence : Signal::Noise, false, false);
        if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure()) return;
    }
}

class Validator : public testing::Test {
  protected:
    void SetUp() override {
        library = rel::openLibrary();
        ASSERT_NE(library, nullptr);
    }
    std::shared_ptr<vsthost::Library> library;
};

// Every rate of the list with every block length, at the defaults and at a
// random setting per cell, each through the whole signal sequence.
TEST_F(Validator, RateAndBlockGrid) {
    uint32_t seed = 1;
    for (const double rate : kRates)
        for (const int block : kBlocks)
            for (const bool defaults : {true, false}) {
                Plugin a(library), b(library);
                ASSERT_TRUE(a && b);
                std::mt19937 rng(seed);
                if (!defaults) {
                    randomiseParameters(a, rng);
                    for (int i = 0; i < a.numParams(); ++i) b.fx().setParameter(i, a.fx().getParameter(i));
                }
                a.configure(rate, block);
                b.configure(rate, block);
                Trace t;
                std::ostringstream where;
                where << rate << " Hz, blocks of " << block << (defaults ? ", defaults" : ", random setting")
                      << ", seed " << seed;
                t.where = where.str();
                runSequence(a, b, block, 256, seed, t);
                expectClean(t);
                if (HasFailure()) return;
                ++seed;
            }
}

// Blocks of random length, many longer than announced (512), with a fixed
// setting: the output is bit for bit that of fixed 64-sample blocks, since
// nothing glides. Then the same with the setting changing between blocks.
TEST_F(Validator, VariableBlockLengths) {
    for (const double rate : {48000.0, 44100.5, 96000.0}) {
        std::mt19937 rng(static_cast<uint32_t>(rate));
        const int total = 30000;
        std::vector<float> in[2];
        for (auto& ch : in) {
            ch.resize(total);
            rel::fillSignal(ch.data(), total, Signal::Noise, 0, 0, rng);
        }

        Plugin fixed(library), variable(library);
        ASSERT_TRUE(fixed && variable);
        randomiseParameters(fixed, rng);
        const int link = 21;  // a linked side glides towards the other side's setting
        if (fixed.numParams() > link) fixed.fx().setParameter(link, 0.0f);
        for (int i = 0; i < fixed.numParams(); ++i) variable.fx().setParameter(i, fixed.fx().getParameter(i));
        fixed.configure(rate, 512);
        variable.configure(rate, 512);

        auto render = [&](Plugin& fx, auto nextLength, std::vector<float> (&out)[2], bool automate) {
            Audio audio(2, 4100, false);
            for (auto& ch : out) ch.assign(total, 0.0f);
            std::mt19937 arng(7);
            for (int pos = 0; pos < total;) {
                const int n = std::min(nextLength(), total - pos);
                audio.resize(n);
                for (int c = 0; c < 2; ++c) std::memcpy(audio.in(c), in[c].data() + pos, sizeof(float) * static_cast<size_t>(n));
                if (automate) fx.fx().setParameter(static_cast<int>(arng() % static_cast<unsigned>(fx.numParams())),
                                                   std::uniform_real_distribution<float>(0, 1)(arng));
                fx.process(audio, n);
                ASSERT_TRUE(audio.intact()) << rate << " Hz: canary changed, block of " << n;
                for (int c = 0; c < 2; ++c) std::memcpy(out[c].data() + pos, audio.out(c), sizeof(float) * static_cast<size_t>(n));
                pos += n;
            }
        };
        std::vector<float> ref[2], got[2];
        render(fixed, [] { return 64; }, ref, false);
        std::uniform_int_distribution<int> small(1, 17), medium(18, 600), large(513, 4100), pick(0, 2);
        auto randomLength = [&] {
            const int p = pick(rng);
            return p == 0 ? small(rng) : p == 1 ? medium(rng) : large(rng);
        };
        render(variable, randomLength, got, false);
        if (HasFatalFailure()) return;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < total; ++k)
                if (rel::bits(ref[c][k]) != rel::bits(got[c][k])) {
                    FAIL() << rate << " Hz: random block lengths change the output at channel " << c << " sample " << k
                           << ": " << got[c][k] << " instead of " << ref[c][k];
                }

        Trace t;
        t.where = std::to_string(rate) + " Hz, random lengths with automation";
        render(variable, randomLength, got, true);
        for (int c = 0; c < 2; ++c)
            for (float v : got[c]) {
                if (!std::isfinite(v)) ++t.badSamples;
                else if (rel::subnormal(v)) ++t.subnormals;
                else if (std::fabs(v) > kBound) ++t.unbounded;
            }
        expectClean(t);
    }
}

// The host sets every parameter every 16 samples, with values outside the
// range, NaN and infinities among them, and now and then replaces them all at
// once with a chunk or the bulk set. A host announcing 16-sample blocks calls
// once per 16 samples; one announcing 512 splits its buffers into 16-sample
// pieces, as hosts do around automation points. Each cell holds its value
// clamped.
TEST_F(Validator, AutomationOfEveryParameterEvery16Samples) {
    for (const double rate : {44100.0, 48000.0, 44100.5, 192000.0}) {
        for (const int block : {16, 512}) {
            Plugin fx(library);
            ASSERT_TRUE(fx);
            fx.configure(rate, block);
            const int n = fx.numParams();
            const int channels = fx.effect()->numOutputs;
            std::mt19937 rng(static_cast<uint32_t>(rate) + static_cast<uint32_t>(block));
            const std::vector<uint8_t> initial = fx.fx().getChunk();
            const bool inPlace = block == 512;
            Audio audio(channels, block, inPlace);
            Trace t;
            t.where = std::to_string(rate) + " Hz, automation, host blocks of " + std::to_string(block);
            int64_t position = 0;
            for (int b = 0; b < 9600 / block + 40; ++b) {
                for (int c = 0; c < channels; ++c)
                    rel::fillSignal(audio.in(c), block, b % 5 == 4 ? Signal::FullScale : Signal::Noise, position, c, rng);
                if (b % 23 == 22) {
                    ASSERT_TRUE(fx.fx().setChunk(initial));
                }
                if (b % 31 == 30) {
                    std::vector<float> plain = fx.fx().plainValues();
                    for (float& v : plain) v = rng() % 7 == 0 ? NAN : std::uniform_real_distribution<float>(-30, 30)(rng);
                    EXPECT_EQ(fx.fx().setPlainValues(plain), n);
                }
                for (int o = 0; o < block; o += 16) {
                    for (int i = 0; i < n; ++i) {
                        const float v = rel::hostileNormalised(rng);
                        fx.fx().setParameter(i, v);
                        const float back = fx.fx().getParameter(i);
                        if (rel::bits(back) != rel::bits(rel::clampedNormalised(v)))
                            ADD_FAILURE() << t.where << ": parameter " << i << " set to " << v << " reads back " << back;
                    }
                    float* ins[8];
                    float* outs[8];
                    for (int c = 0; c < channels && c < 8; ++c) {
                        ins[c] = audio.in(c) + o;
                        outs[c] = audio.out(c) + o;
                    }
                    fx.processRaw(ins, outs, 16);
                }
                position += block;
                ASSERT_TRUE(audio.intact()) << t.where;
                inspect(audio, channels, block, false, t);
                if (HasFailure()) return;
            }
            expectClean(t);
        }
    }
}

// Save, change at random, restore: every normalised value comes back bit for
// bit and the saved chunk again byte for byte, in the same instance and in a
// new one.
TEST_F(Validator, StateSaveChangeRestore) {
    Plugin fx(library);
    ASSERT_TRUE(fx);
    fx.configure(48000, 256);
    const int n = fx.numParams();
    std::mt19937 rng(99);
    Audio audio(2, 256, false);
    for (int trial = 0; trial < 200; ++trial) {
        for (int i = 0; i < n; ++i) fx.fx().setParameter(i, rel::hostileNormalised(rng));
        const std::vector<float> saved = fx.normalised();
        const std::vector<uint8_t> chunk = fx.fx().getChunk();
        ASSERT_FALSE(chunk.empty());

        // Random changes by every route a host has.
        for (int i = 0; i < n; ++i)
            switch (rng() % 4) {
                case 0: fx.fx().setParameter(i, rel::hostileNormalised(rng)); break;
                case 1: fx.fx().setParameterText(i, rel::interestingTexts()[rng() % rel::interestingTexts().size()]); break;
                default: break;
            }
        if (trial % 3 == 0) {
            std::vector<float> plain = fx.fx().plainValues();
            for (float& v : plain) v = std::uniform_real_distribution<float>(-20, 20)(rng);
            EXPECT_EQ(fx.fx().setPlainValues(plain), n);
        }
        rel::fillSignal(audio.in(0), 256, Signal::Noise, 0, 0, rng);
        rel::fillSignal(audio.in(1), 256, Signal::Noise, 0, 1, rng);
        fx.process(audio, 256);

        ASSERT_TRUE(fx.fx().setChunk(chunk)) << "trial " << trial;
        const std::vector<float> restored = fx.normalised();
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(rel::bits(restored[static_cast<size_t>(i)]), rel::bits(saved[static_cast<size_t>(i)]))
                << "trial " << trial << ", parameter " << i << ": " << restored[static_cast<size_t>(i)] << " restored as "
                << saved[static_cast<size_t>(i)];
        ASSERT_EQ(fx.fx().getChunk(), chunk) << "trial " << trial << ": the re-saved chunk differs";

        Plugin fresh(library);
        ASSERT_TRUE(fresh.fx().setChunk(chunk));
        const std::vector<float> other = fresh.normalised();
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(rel::bits(other[static_cast<size_t>(i)]), rel::bits(saved[static_cast<size_t>(i)]))
                << "trial " << trial << ", new instance, parameter " << i;
        ASSERT_EQ(fresh.fx().getChunk(), chunk) << "trial " << trial << ": a new instance re-saves another chunk";
    }
}

struct SweepRand {
    std::mt19937_64 engine;
    uint64_t u64() { return engine(); }
};

// Every opcode from -100 to 2000 but effClose, many times each, with random
// index, value and opt and a ptr that is null or guarded host memory of the
// size the opcode's contract asks. Opcodes the plug-in does not answer return
// 0 and change nothing; the others keep to their memory. Between the calls the
// plug-in processes audio; it must still work sensibly afterwards.
TEST_F(Validator, EveryOpcodeWithRandomArguments) {
    Plugin fx(library);
    ASSERT_TRUE(fx);
    fx.configure(44100, 512);
    const int n = fx.numParams();
    SweepRand r{std::mt19937_64(2024)};
    Audio audio(fx.effect()->numInputs, 64, false);
    std::mt19937 noise(5);
    float rate = 44100.0f;
    const int trials = underValgrind() ? 4 : 40;

    for (VstInt32 op = -100; op <= 2000; ++op) {
        if (op == effClose) continue;
        for (int trial = 0; trial < trials; ++trial) {
            const std::vector<uint8_t> before = fx.fx().getChunk();
            rel::Call c;
            rel::randomCall(c, r, op, n, before);
            if (op == effSetSampleRate && rel::below(r, 2) == 0) c.opt = std::uniform_real_distribution<float>(8000, 400000)(noise);
            void* ptr = c.ptr();
            if (c.outputSlot && ptr != nullptr) std::memset(ptr, 0, c.buffer.size());
            const VstIntPtr result = op == effProcessEvents ? fx.processEvents(static_cast<VstEvents*>(ptr))
                                                            : fx.dispatch(op, c.index, c.value, ptr, c.opt);
            std::ostringstream call;
            call << "opcode " << op << " index " << c.index << " value " << c.value << " opt " << c.opt
                 << (c.nullPtr ? " ptr null" : " ptr " + std::to_string(c.buffer.size()) + " bytes");
            ASSERT_TRUE(c.hostMemoryIntact()) << call.str() << ": host memory written where it must not be";
            if (!rel::answeredOpcode(op)) {
                ASSERT_EQ(result, 0) << call.str() << ": an unknown opcode answered";
            }
            if (!rel::changesState(op)) {
                ASSERT_EQ(fx.fx().getChunk(), before) << call.str() << ": the state changed";
            }
            if (op == effSetSampleRate) rate = c.opt;

            // Returned memory must be readable in full.
            if (op == effGetChunk && ptr != nullptr && result > 0) {
                const uint8_t* data;
                std::memcpy(&data, ptr, sizeof data);
                ASSERT_NE(data, nullptr) << call.str();
                std::vector<uint8_t> copy(data, data + result);
                ASSERT_EQ(copy, fx.fx().getChunk()) << call.str();
            }
            if (op == effVendorSpecific && c.index == rel::kSelectorDescriptor && static_cast<int32_t>(c.value) == 1 && ptr != nullptr) {
                const char* text;
                std::memcpy(&text, ptr, sizeof text);
                ASSERT_NE(text, nullptr) << call.str();
                ASSERT_EQ(static_cast<VstIntPtr>(std::strlen(text)), result) << call.str();
            }
            // Texts written into the host's buffer are terminated inside it.
            const bool textAnswer = op == effGetProgramName || op == effGetParamLabel || op == effGetParamDisplay ||
                                    op == effGetParamName || op == effGetProgramNameIndexed || op == effGetEffectName ||
                                    op == effGetVendorString || op == effGetProductString;
            if (textAnswer && !c.nullPtr && !c.buffer.untouched()) {
                ASSERT_NE(std::memchr(c.buffer.data(), 0, c.buffer.size()), nullptr) << call.str() << ": unterminated text";
            }
            for (int i = 0; i < n; ++i) {
                const float v = fx.fx().getParameter(i);
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << call.str() << ": parameter " << i << " holds " << v;
            }
        }
        // A block with whatever configuration the calls left behind.
        const int frames = 1 + static_cast<int>(rel::below(r, 64));
        for (int ch = 0; ch < fx.effect()->numInputs; ++ch) rel::fillSignal(audio.in(ch), frames, Signal::Noise, 0, ch, noise);
        fx.process(audio, frames);
        ASSERT_TRUE(audio.intact()) << "block after opcode " << op;
        if (rate >= 8000.0f && rate <= 400000.0f) {
            Trace t;
            t.where = "block after opcode " + std::to_string(op) + " at " + std::to_string(rate) + " Hz";
            inspect(audio, fx.effect()->numOutputs, frames, false, t);
            // A NaN or infinity in the block before clears by the end of the next.
            if (t.badSamples != 0) {
                fx.process(audio, frames);
                t = Trace{t.where};
                inspect(audio, fx.effect()->numOutputs, frames, false, t);
            }
            expectClean(t);
        }
        if (HasFailure()) return;
    }

    // Still a working plug-in: a sane configuration processes cleanly and the
    // state round-trips.
    fx.configure(48000, 512);
    Audio big(fx.effect()->numInputs, 512, true);
    Trace t;
    t.where = "after the sweep";
    for (int b = 0; b < 20; ++b) {
        for (int ch = 0; ch < fx.effect()->numInputs; ++ch) rel::fillSignal(big.in(ch), 512, Signal::Noise, 0, ch, noise);
        fx.process(big, 512);
        inspect(big, fx.effect()->numOutputs, 512, b == 0, t);
    }
    expectClean(t);
    const std::vector<uint8_t> chunk = fx.fx().getChunk();
    ASSERT_TRUE(fx.fx().setChunk(chunk));
    EXPECT_EQ(fx.fx().getChunk(), chunk);
}

// Odd but legal buffer arrangements: no input array, a null output channel,
// empty and negative block lengths (which must leave the buffers alone), and a
// first block before any configuration.
TEST_F(Validator, UnusualBufferArrangements) {
    Plugin fx(library);
    ASSERT_TRUE(fx);
    const int channels = fx.effect()->numOutputs;
    Audio audio(channels, 256, false);
    std::mt19937 rng(3);
    for (int c = 0; c < channels; ++c) rel::fillSignal(audio.in(c), 256, Signal::Noise, 0, c, rng);

    fx.process(audio, 256);  // never configured, never resumed
    ASSERT_TRUE(audio.intact());
    Trace t;
    t.where = "first block without configuration";
    inspect(audio, channels, 256, false, t);
    expectClean(t);

    fx.configure(96000, 256);
    for (const int frames : {0, -1, -4096}) {
        rel::Guarded marker(sizeof(float) * 256);
        float* outs[8] = {};
        for (int c = 0; c < channels && c < 8; ++c) outs[c] = reinterpret_cast<float*>(marker.data());
        fx.processRaw(audio.inputs(), outs, frames);
        EXPECT_TRUE(marker.untouched()) << "a block of " << frames << " samples wrote output";
    }

    rel::Guarded out0(sizeof(float) * 256), out1(sizeof(float) * 256);
    float* outs[2] = {reinterpret_cast<float*>(out0.data()), reinterpret_cast<float*>(out1.data())};
    if (channels == 2) {
        fx.processRaw(nullptr, outs, 256);  // no inputs: silence in
        EXPECT_TRUE(out0.intact() && out1.intact());
        for (int k = 0; k < 256; ++k) EXPECT_TRUE(rel::finiteNormal(outs[0][k]) && rel::finiteNormal(outs[1][k]));
        float* oneNull[2] = {nullptr, reinterpret_cast<float*>(out1.data())};
        fx.processRaw(audio.inputs(), oneNull, 256);
        EXPECT_TRUE(out1.intact());
        float* bothNull[2] = {nullptr, nullptr};
        fx.processRaw(audio.inputs(), bothNull, 256);
        fx.processRaw(audio.inputs(), nullptr, 256);
    }
    fx.process(audio, 256);
    EXPECT_TRUE(audio.intact());
}

// Bytes the C allocator hands out at the moment (main arena and mmapped).
size_t allocatedBytes() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// 1000 instances opened, used and closed: the allocator ends where it began.
// (Under a sanitizer or valgrind their own leak checks take over.)
TEST_F(Validator, ThousandInstancesOpenAndCloseWithoutLeak) {
    auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Plugin fx(library);
            ASSERT_TRUE(fx);
            fx.configure(i % 2 ? 44100 : 96000, 64);
            Audio audio(fx.effect()->numInputs, 64, i % 3 == 0);
            fx.process(audio, 64);
            const std::vector<uint8_t> chunk = fx.fx().getChunk();
            ASSERT_TRUE(fx.fx().setChunk(chunk));
            EXPECT_FALSE(fx.fx().descriptor().empty());
            char text[32];
            fx.dispatch(effGetParamDisplay, 0, 0, text);
        }
    };
    cycle(20);  // the allocator's and the host's first-use allocations
    const size_t before = allocatedBytes();
    cycle(underValgrind() ? 200 : 1000);
    const size_t after = allocatedBytes();
    if (underSanitizer() || underValgrind()) GTEST_SKIP() << "the sanitizer's or valgrind's leak check decides";
    EXPECT_EQ(after, before) << "bytes still allocated after closing every instance";
}

// The host loads and unloads the library again and again (as scanners do):
// nothing the library allocated at load may stay behind after its unload.
TEST_F(Validator, LibraryLoadAndUnloadWithoutLeak) {
    library.reset();  // the fixture's reference would keep the library loaded
    auto cycle = [](int count) {
        for (int i = 0; i < count; ++i) {
            auto lib = rel::openLibrary();
            ASSERT_NE(lib, nullptr);
            Plugin fx(lib);
            ASSERT_TRUE(fx);
        }
    };
    cycle(20);  // the loader's and the host's first-use allocations
    const size_t before = allocatedBytes();
    cycle(underValgrind() ? 10 : 100);
    const size_t after = allocatedBytes();
    if (underSanitizer() || underValgrind()) GTEST_SKIP() << "the sanitizer's or valgrind's leak check decides";
    EXPECT_EQ(after, before) << "bytes still allocated after unloading the library";
}

}  // namespace

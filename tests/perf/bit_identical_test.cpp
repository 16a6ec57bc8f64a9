// Every kernel family of the audio path (and the one chosen at run time) gives
// the bits of the plain per-sample reference: outputs and all filter states,
// over random settings, glides, modes, Link, In and Half switches, filter
// choices, block lengths, channel layouts, rates and hostile input samples.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "../../src/VeltMasteringEQ.cpp"
#include "../../bench/full_setting.h"
#include "reference.h"

namespace {

constexpr int kParams = 24;

const char* kernelName(Kernel k) {
    switch (k) {
        case Kernel::Auto: return "Auto";
        case Kernel::Exact: return "Exact";
        case Kernel::Base4: return "Base4";
        case Kernel::Base8: return "Base8";
        case Kernel::Avx2: return "Avx2";
        case Kernel::Avx512: return "Avx512";
    }
    return "?";
}

// Sets the kernel for the lifetime of the object.
struct ForceKernel {
    explicit ForceKernel(Kernel k) { forcedKernel = k; }
    ~ForceKernel() { forcedKernel = Kernel::Auto; }
};

// Two instances with the same settings; `fast` runs process(), `plain` the
// reference. Every block is compared bit for bit.
struct Pair {
    VeltMasteringEQ fast, plain;
    double rate;
    std::mt19937 rng;

    Pair(double r, unsigned seed) : rate(r), rng(seed) {
        fast.prepare(r, 512);
        plain.prepare(r, 512);
    }

    void set(int index, float plain_) {
        fast.set(index, plain_);
        plain.set(index, plain_);
    }
    void reset() {
        fast.reset();
        plain.reset();
    }

    // Random changes to some parameters: band steps, switches, gains, choices.
    void shake(int changes) {
        std::uniform_int_distribution<int> index(0, kParams - 1);
        std::uniform_int_distribution<int> stepDist(-8, 8);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int c = 0; c < changes; ++c) {
            const int i = index(rng);
            if (i == 0) {
                set(i, unit(rng) * 24.0f - 12.0f);
            } else if ((i >= 1 && i <= 7) || (i >= 11 && i <= 17) || i == 10 || i == 20) {
                // Zero often, so that bands fall idle and drain.
                set(i, unit(rng) < 0.3f ? 0.0f : static_cast<float>(stepDist(rng)));
            } else if (i == 23) {
                set(i, static_cast<float>(std::uniform_int_distribution<int>(0, 3)(rng)));
            } else {
                set(i, unit(rng) < 0.5f ? 0.0f : 1.0f);
            }
        }
    }

    void fill(std::vector<float>& v, int kind) {
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (float& x : v) x = dist(rng);
        switch (kind) {
            case 1:  // silence, with negative zeros
                for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 3) ? 0.0f : -0.0f;
                break;
            case 2:  // one non-finite sample
                if (!v.empty()) v[rng() % v.size()] = (rng() & 1) ? std::numeric_limits<float>::infinity()
                                                                   : std::numeric_limits<float>::quiet_NaN();
                break;
            case 3:  // tiny values near the denormal range
                for (float& x : v) x *= 1e-30f;
                break;
            default:
                break;
        }
    }

    // One block of n samples with a random channel layout; returns false on a
    // difference (and records it).
    void block(int n, int layout, int signal) {
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        fill(l, signal);
        fill(r, signal == 2 ? 0 : signal);
        std::vector<float> fl = l, fr = r, pl = l, pr = r;  // in-place buffers
        std::vector<float> fol(static_cast<size_t>(n), 0.0f), for_(static_cast<size_t>(n), 0.0f);
        std::vector<float> pol(static_cast<size_t>(n), 0.0f), por(static_cast<size_t>(n), 0.0f);

        auto context = [&](float* inL, float* inR, float* outL, float* outR, float** ins, float** outs) {
            zel::ProcessContext c;
            ins[0] = inL;
            ins[1] = inR;
            outs[0] = outL;
            outs[1] = outR;
            c.inputs = ins;
            c.outputs = outs;
            c.numInputs = 2;
            c.numOutputs = 2;
            c.numSamples = n;
            c.sampleRate = rate;
            switch (layout) {
                case 1: c.numInputs = 1; break;        // one input feeds both sides
                case 2: c.inputs = nullptr; break;     // no input: silence
                case 3: c.numOutputs = 1; break;       // one output
                case 4: outs[1] = nullptr; break;      // a null output channel
                default: break;
            }
            return c;
        };
        float *fi[2], *fo[2], *pi[2], *po[2];
        const bool inPlace = layout == 5;
        zel::ProcessContext cf = inPlace ? context(fl.data(), fr.data(), fl.data(), fr.data(), fi, fo)
                                         : context(l.data(), r.data(), fol.data(), for_.data(), fi, fo);
        zel::ProcessContext cp = inPlace ? context(pl.data(), pr.data(), pl.data(), pr.data(), pi, po)
                                         : context(l.data(), r.data(), pol.data(), por.data(), pi, po);
        fast.process(cf);
        reference::process(plain, cp);

        const std::vector<float>& a0 = inPlace ? fl : fol;
        const std::vector<float>& a1 = inPlace ? fr : for_;
        const std::vector<float>& b0 = inPlace ? pl : pol;
        const std::vector<float>& b1 = inPlace ? pr : por;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(0, std::memcmp(&a0[i], &b0[i], sizeof(float)))
                << "left sample " << i << " of " << n << ": " << a0[i] << " vs " << b0[i];
            ASSERT_EQ(0, std::memcmp(&a1[i], &b1[i], sizeof(float)))
                << "right sample " << i << " of " << n << ": " << a1[i] << " vs " << b1[i];
        }
        expectSameState();
    }

    void expectSameState() {
        ASSERT_EQ(0, std::memcmp(fast.bandSections, plain.bandSections, sizeof fast.bandSections));
        ASSERT_EQ(0, std::memcmp(fast.cutSections, plain.cutSections, sizeof fast.cutSections));
        ASSERT_EQ(0, std::memcmp(fast.tiltSections, plain.tiltSections, sizeof fast.tiltSections));
        ASSERT_EQ(0, std::memcmp(fast.bandValue, plain.bandValue, sizeof fast.bandValue));
        ASSERT_EQ(0, std::memcmp(fast.bandActive, plain.bandActive, sizeof fast.bandActive));
        ASSERT_EQ(0, std::memcmp(fast.sideGainDb, plain.sideGainDb, sizeof fast.sideGainDb));
        ASSERT_EQ(fast.outputGain, plain.outputGain);
        ASSERT_EQ(fast.cutSectionCount, plain.cutSectionCount);
    }
};

std::vector<Kernel> kernels() {
    std::vector<Kernel> k = {Kernel::Auto};
    for (Kernel c : {Kernel::Exact, Kernel::Base4, Kernel::Base8, Kernel::Avx2, Kernel::Avx512})
        if (kernelAvailable(c)) k.push_back(c);
    return k;
}

class BitIdentical : public ::testing::TestWithParam<Kernel> {};

// Long random runs: settings shaken between blocks (so values glide most of
// the time), random block lengths and channel layouts, at table, run-time and
// odd rates, with a rate change part way.
TEST_P(BitIdentical, RandomSettingsGlidesAndBlocks) {
    const ForceKernel force(GetParam());
    const double rates[] = {44100.0, 48000.0, 96000.0, 44101.0, 22050.0, 8000.0};
    const int lengths[] = {1, 2, 15, 16, 17, 20, 31, 32, 33, 64, 100, 255, 512, 1000};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const double rate = rates[seed % std::size(rates)];
        Pair p(rate, seed);
        SCOPED_TRACE(testing::Message() << "kernel " << kernelName(GetParam()) << " seed " << seed << " rate " << rate);
        p.shake(40);
        p.reset();
        for (int blk = 0; blk < 120; ++blk) {
            const unsigned roll = p.rng() % 16;
            if (roll < 6) p.shake(1 + static_cast<int>(p.rng() % 6));
            if (blk == 60) p.rate = rates[(seed + 1) % std::size(rates)];
            if (roll == 15) p.reset();
            const int n = (p.rng() & 1) ? lengths[p.rng() % std::size(lengths)] : 1 + static_cast<int>(p.rng() % 700);
            const int layout = p.rng() % 8 < 5 ? 0 : static_cast<int>(p.rng() % 6);
            const int signal = p.rng() % 10 < 7 ? 0 : static_cast<int>(p.rng() % 4);
            p.block(n, layout, signal);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// The settings the benchmarks time: all 14 bands at non-zero steps, Mid/Side,
// Link off, both cut filters; held still, then every band and gain moving
// every block; then everything back to 0 so that all bands drain to rest.
TEST_P(BitIdentical, FullSteadyGlidingAndDraining) {
    const ForceKernel force(GetParam());
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << "kernel " << kernelName(GetParam()) << " rate " << rate);
        Pair p(rate, 99);
        applyFullSetting([&](int index, float plain) { p.set(index, plain); });
        p.reset();
        for (int blk = 0; blk < 20; ++blk) p.block(512, 0, 0);
        for (int blk = 0; blk < 40; ++blk) {
            for (int j = 0; j < 7; ++j) {
                p.set(1 + j, static_cast<float>(((blk + j) % 17) - 8));
                p.set(11 + j, static_cast<float>(((blk * 3 + j) % 17) - 8));
            }
            p.set(10, static_cast<float>(blk % 17 - 8));
            p.set(20, static_cast<float>(8 - blk % 17));
            p.block(blk % 2 ? 64 : 32, 0, 0);
            if (testing::Test::HasFatalFailure()) return;
        }
        for (int j = 0; j < 7; ++j) {
            p.set(1 + j, 0.0f);
            p.set(11 + j, 0.0f);
        }
        for (int blk = 0; blk < 60; ++blk) p.block(blk % 3 == 0 ? 4096 : 100, 0, blk % 5 == 4 ? 1 : 0);
        if (testing::Test::HasFatalFailure()) return;
        // All bands at 0 and at rest: the defaults path.
        for (int blk = 0; blk < 4; ++blk) p.block(512, 0, 0);
    }
}

// Every pipeline shape: 0 to 7 bands on the longer side, with half as many on
// the other (pass-through lanes), under each Filter choice; held, then gliding
// in short blocks, with the longer side and the mode alternating.
TEST_P(BitIdentical, EveryBandCountAndFilter) {
    const ForceKernel force(GetParam());
    for (int bands = 0; bands <= 7; ++bands)
        for (int filter = 0; filter <= 3; ++filter) {
            SCOPED_TRACE(testing::Message() << "kernel " << kernelName(GetParam()) << " bands " << bands << " filter "
                                            << filter);
            Pair p(48000.0, static_cast<unsigned>(8 * bands + filter));
            const int longer = bands % 2 ? 11 : 1, shorter = bands % 2 ? 1 : 11;
            for (int j = 0; j < 7; ++j) {
                p.set(longer + j, j < bands ? static_cast<float>(j % 2 ? 3 : -2) : 0.0f);
                p.set(shorter + j, j < bands / 2 ? static_cast<float>(j % 2 ? -4 : 5) : 0.0f);
            }
            p.set(kLink, 0.0f);
            p.set(kMode, static_cast<float>(filter % 2));
            p.set(kFilter, static_cast<float>(filter));
            p.reset();
            for (int blk = 0; blk < 3; ++blk) p.block(512, 0, 0);
            for (int blk = 0; blk < 6; ++blk) {
                for (int j = 0; j < bands; ++j) p.set(longer + j, static_cast<float>((blk + j) % 2 ? 6 : -7));
                p.block(blk % 2 ? 45 : 32, 0, 0);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
}

// No band and no cut filter: the tilt-only path, in long steady blocks and in
// short ones with side and output gains moving, over signals that reach its
// exact fallback: signed-zero silence, decay into the denormal range, a
// non-finite sample, and the states returning to finite after the clear; with
// every channel layout, missing and shared buffers included. Between 782 and
// 792 Hz the tilt's b1 and a1 have opposite signs, so an infinite sample keeps
// the recursion infinite instead of turning it into NaN at once.
TEST_P(BitIdentical, TiltOnlyPathOverHostileSignals) {
    const ForceKernel force(GetParam());
    const zel::FlushToZeroScope hostMode;  // as the block driver runs process()
    for (const double rate : {44100.0, 48000.0, 44101.0, 787.0}) {
        for (const float mode : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "kernel " << kernelName(GetParam()) << " rate " << rate << " mode " << mode);
            Pair p(rate, 5);
            p.set(22, mode);
            p.reset();
            const int signals[] = {0, 1, 1, 0, 3, 1, 2, 0, 1, 2, 2, 0};
            for (int blk = 0; blk < 48; ++blk) {
                if (blk % 4 == 3) {
                    p.set(10, static_cast<float>(blk % 7) - 3.0f);
                    p.set(20, 2.0f - static_cast<float>(blk % 5));
                    p.set(0, static_cast<float>(blk % 9) - 4.0f);
                }
                const int n = blk % 3 == 0 ? 4096 : blk % 3 == 1 ? 37 : 700;
                p.block(n, blk % 6, signals[blk % std::size(signals)]);  // every channel layout
                if (testing::Test::HasFatalFailure()) return;
            }
            // A tail long enough to decay below the smallest normal double,
            // where results flush to zeros of either sign.
            for (int blk = 0; blk < 12; ++blk) {
                p.block(4096, 0, 1);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Short steady blocks between single changes, so that a pipeline reuses the
// lane-packed coefficients of the previous block wherever nothing moved: each
// change must reach the next block, whether it is taken inside a pipeline,
// by the stage-by-stage path (a band draining) or outside both (rate, filter,
// reset, switches).
TEST_P(BitIdentical, ChangesBetweenSteadyShortBlocks) {
    const ForceKernel force(GetParam());
    Pair p(48000.0, 7);
    for (int j = 0; j < 7; ++j) {
        p.set(1 + j, static_cast<float>(j % 2 ? 3 : -2));
        p.set(11 + j, static_cast<float>(j % 2 ? -4 : 5));
    }
    p.set(21, 0.0f);
    p.set(23, 3.0f);
    p.reset();
    struct Change {
        const char* what;
        int index;  // -1: reset, -2: rate
        float value;
    };
    const Change changes[] = {
        {"band moves", 4, 6.0f},         {"other side's band", 13, -1.0f}, {"band to 0, drains", 3, 0.0f},
        {"band back", 3, 2.0f},          {"rate", -2, 44100.0f},           {"Half on", 9, 1.0f},
        {"filter low-pass", 23, 2.0f},   {"filter both", 23, 3.0f},        {"R/S In off", 18, 0.0f},
        {"band while off", 12, 7.0f},    {"R/S In on", 18, 1.0f},          {"Mode", 22, 1.0f},
        {"Link", 21, 1.0f},              {"output gain", 0, -3.5f},        {"side gain", 10, 4.0f},
        {"reset", -1, 0.0f},             {"rate back", -2, 48000.0f},      {"Half off", 9, 0.0f},
        {"run-time rate", -2, 96000.0f}, {"band to 0 again", 6, 0.0f},
    };
    const int lengths[] = {32, 32, 7, 33, 64, 5, 32};
    for (const Change& c : changes) {
        SCOPED_TRACE(testing::Message() << "kernel " << kernelName(GetParam()) << ", after: " << c.what);
        if (c.index == -1)
            p.reset();
        else if (c.index == -2)
            p.rate = c.value;
        else
            p.set(c.index, c.value);
        for (int round = 0; round < 12; ++round)
            for (const int n : lengths) {
                p.block(n, 0, 0);
                if (testing::Test::HasFatalFailure()) return;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BitIdentical, ::testing::ValuesIn(kernels()),
                         [](const testing::TestParamInfo<Kernel>& info) { return std::string(kernelName(info.param)); });

}  // namespace

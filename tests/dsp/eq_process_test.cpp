// The equaliser's audio path, driven through process() with a ProcessContext.
// Responses are measured on processed signals and compared with the documented
// behaviour (band prototype, tilt shelf, gains), not with earlier output.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "../../src/VeltMasteringEQ.cpp"
#include "../support/response.h"

namespace {

using testsupport::bandGainDb;

// Parameter indices.
constexpr int kOutP = 0, kLmBand = 1, kLmIn = 8, kLmHalf = 9, kLmGain = 10;
// Each side takes ten consecutive indices: seven bands, then In, Half and gain. A band's index is
// its base plus 0 to 6; base plus 7 is already the In switch, so loops over bands must stop at 6.
constexpr int kRsBand = 11, kRsIn = 18, kRsHalf = 19, kRsGain = 20;
constexpr int kLinkP = 21, kModeP = 22, kFilterP = 23;

// Indexed by Half (0 or 1), then band. The second row is close to half of the first but not always
// equal (48.9 goes to 25.6, not 24.45), so it is listed rather than computed.
constexpr double kCentreHz[2][7] = {{48.9, 130.39, 327.5, 852.8, 2095.7, 5260.6, 13225.0},
                                    {25.6, 65.2, 163.75, 426.4, 1047.85, 2630.3, 6612.5}};

// The tilt as documented: g (1 + c s/w) / (1 + s/w), g = +0.056 dB, c = +0.17 dB,
// bilinear with prewarping at 198 Hz.
double tiltDb(double f, double rate) {
    // Squared magnitude of the shelf, so c enters as a power ratio: 10^(0.17/10) is already c
    // squared. x2 is the squared distance from the corner on the prewarped axis. At 198 Hz x2 is 1
    // and the result is about 0.142 dB; far below it tends to 0.056 and far above to 0.226.
    const double c2 = std::pow(10.0, 0.17 / 10.0);
    const double x2 = std::pow(std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * 198.0 / rate), 2);
    return 0.056 + 10.0 * std::log10((1.0 + c2 * x2) / (1.0 + x2));
}

std::vector<float> sine(double f, double rate, int n, double amplitude = 0.5) {
    std::vector<float> v(static_cast<size_t>(n));
    // The phase is computed from the index in double precision for each sample, not accumulated,
    // so long signals do not drift away from the frequency being measured.
    for (int k = 0; k < n; ++k) v[static_cast<size_t>(k)] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * f * k / rate));
    return v;
}

// Repeatable for a given seed within one standard library. uniform_real_distribution may give
// other values elsewhere, so the tests compare two runs on the same vector and hold no stored
// numbers.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = dist(rng);
    return v;
}

// One equaliser instance prepared at a rate, and a driver for blocks.
struct Rig {
    // Prepares for 512 samples, yet tests below also pass 600 or 4096 in one call, so process has
    // to accept blocks longer than the prepared size.
    explicit Rig(double r = 44100.0) : rate(r) { eq.prepare(r, 512); }

    // Processes one block; separate output buffers unless `inPlace`.
    void block(const float* inL, const float* inR, float* outL, float* outR, int n, int numOutputs = 2,
               int numInputs = 2) {
        // The context takes non-const pointers. Many callers hand over const vectors, so this
        // relies on process only reading its inputs, except where a test passes the same buffer as
        // output on purpose.
        float* ins[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
        float* outs[2] = {outL, outR};
        zel::ProcessContext c;
        c.inputs = ins;
        c.outputs = outs;
        c.numInputs = numInputs;
        c.numOutputs = numOutputs;
        c.numSamples = n;
        // Sent from the rig's own field with every block. A test can therefore change rate between
        // blocks and let the equaliser notice, without calling prepare.
        c.sampleRate = rate;
        eq.process(c);
    }

    // Whole signals in blocks of `blockSize`.
    void run(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& outL,
             std::vector<float>& outR, int blockSize = 512) {
        const int n = static_cast<int>(l.size());
        outL.assign(l.size(), 0.0f);
        outR.assign(l.size(), 0.0f);
        for (int o = 0; o < n; o += blockSize) {
            // The last block is whatever remains: 2000 samples in blocks of 300 give six full
            // blocks and one of 200.
            const int len = std::min(blockSize, n - o);
            block(&l[o], &r[o], &outL[o], &outR[o], len);
        }
    }

    // Gain in dB of each output channel for sines at fl (left) and fr (right),
    // measured after the filters and glides have settled. `sign` < 0 feeds the
    // right channel the inverted left sine (fr ignored).
    std::array<double, 2> gainDb(double fl, double fr, double sign = 1.0) {
        // Three quarters of a second is far more than the glides need. An 8 dB move shrinks by
        // 0.94 per 16 samples and comes within 0.02 after 97 steps, about 1550 samples, against
        // 33075 skipped at 44100.
        const int settle = static_cast<int>(rate * 0.75), measure = 16384;
        const std::vector<float> l = sine(fl, rate, settle + measure);
        std::vector<float> r = sign < 0 ? l : sine(fr, rate, settle + measure);
        if (sign < 0) {
            for (float& x : r) x = -x;
            // The right channel now carries the left frequency, so it must be measured there as
            // well.
            fr = fl;
        }
        std::vector<float> oL, oR;
        run(l, r, oL, oR);
        auto db = [&](const std::vector<float>& y, double f) {
            // Measures only the part after settling. 0.5 is the default amplitude of sine(), so an
            // unchanged signal reads as 0 dB; changing that default means changing this divisor
            // too.
            const std::span<const float> tail(y.data() + settle, measure);
            return 20.0 * std::log10(testsupport::sineAmplitude(tail, f, rate) / 0.5);
        };
        return {db(oL, fl), db(oR, fr)};
    }

    // The host's rate as the context reports it, kept apart from eq.rate, which is the rate the
    // equaliser has adopted.
    double rate;
    VeltMasteringEQ eq;
};

// ---------------------------------------------------------------------------
// Responses on processed sines.

TEST(EqResponse, DefaultsPassTheTiltOnly) {
    for (const double rate : {44100.0, 96000.0}) {
        Rig rig(rate);
        for (const double f : {20.0, 100.0, 198.0, 1000.0, 5000.0, 15000.0, 20000.0}) {
            // The two channels carry different frequencies, so each is compared with the curve at
            // its own point and a mix-up of channels would show in the result.
            const auto g = rig.gainDb(f, f * 0.7);
            EXPECT_NEAR(g[0], tiltDb(f, rate), 1e-4) << rate << " Hz, " << f;
            EXPECT_NEAR(g[1], tiltDb(f * 0.7, rate), 1e-4) << rate << " Hz, " << f * 0.7;
        }
        // Checks the model itself at both ends: 0.056 dB at the bottom, and 0.056 + 0.17 = 0.226
        // dB at the top.
        EXPECT_NEAR(tiltDb(20.0, rate), 0.056, 0.002);
        EXPECT_NEAR(tiltDb(20000.0, rate), 0.226, 0.002);
    }
}

TEST(EqResponse, BandAtEndStepsGivesItsGainAtItsCentre) {
    // Table records are within 0.06 dB of G(v); the run-time design is exact.
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        // The 44100 and 48000 designs come from table records, hence the 0.06 dB allowance. 96000
        // has no records and is designed at run time, leaving only measurement error.
        const double tol = rate == 96000.0 ? 1e-4 : 0.06 + 1e-4;
        for (int half = 0; half < 2; ++half)
            for (int band = 0; band < 7; ++band)
                for (const float v : {-8.0f, 8.0f})
                    for (int side = 0; side < 2; ++side) {
                        SCOPED_TRACE(testing::Message() << rate << " Hz, half " << half << ", band " << band
                                                        << ", value " << v << ", side " << side);
                        Rig rig(rate);
                        // With Link on, the right side would follow the left settings, and the
                        // check that the other side stays flat could not hold.
                        rig.eq.set(kLinkP, 0);
                        rig.eq.set((side ? kRsHalf : kLmHalf), static_cast<float>(half));
                        rig.eq.set((side ? kRsBand : kLmBand) + band, v);
                        const double fc = kCentreHz[half][band];
                        const auto g = rig.gainDb(fc, fc);
                        EXPECT_NEAR(g[side], bandGainDb(v) + tiltDb(fc, rate), tol);
                        EXPECT_NEAR(g[1 - side], tiltDb(fc, rate), 1e-4);  // the other side stays flat
                    }
    }
}

TEST(EqResponse, MidSideWithFlatBandsReturnsTheInput) {
    // (l + r)/2 + (l - r)/2 = l: the same as Left/Right up to rounding.
    const std::vector<float> l = noise(4096, 1), r = noise(4096, 2);
    // Both rigs have flat bands, equal gains and the same filters, so the only difference between
    // them is the conversion to mid and side and back. The comparison allows 1e-6 because that sum
    // and difference round.
    Rig lr, ms;
    ms.eq.set(kModeP, 1);
    lr.eq.set(kFilterP, 3);
    ms.eq.set(kFilterP, 3);
    std::vector<float> aL, aR, bL, bR;
    lr.run(l, r, aL, aR);
    ms.run(l, r, bL, bR);
    for (size_t k = 0; k < l.size(); ++k) {
        ASSERT_NEAR(bL[k], aL[k], 1e-6) << k;
        ASSERT_NEAR(bR[k], aR[k], 1e-6) << k;
    }
}

TEST(EqResponse, MidSideBandsActOnMidAndSideSignals) {
    // A mid band changes what the channels share, a side band what they do not.
    const double f = kCentreHz[0][3];
    // The three possible outcomes: boosted, cut or untouched, each with the tilt that is always in
    // the path.
    const double flat = tiltDb(f, 44100.0), peak = bandGainDb(8) + flat, dip = bandGainDb(-8) + flat;
    struct Case {
        int param;
        float v;
        double sign, expected;
    };
    // Identical channels have no side signal and inverted ones have no mid signal. Each band is
    // therefore tried once with the input it should change and once with the input that must pass
    // it by.
    for (const Case k : {Case{kLmBand + 3, 8, 1, peak}, Case{kLmBand + 3, 8, -1, flat}, Case{kRsBand + 3, -8, 1, flat},
                         Case{kRsBand + 3, -8, -1, dip}}) {
        SCOPED_TRACE(testing::Message() << "param " << k.param << ", " << (k.sign > 0 ? "mono" : "anti-phase"));
        Rig rig;
        rig.eq.set(kModeP, 1);
        rig.eq.set(kLinkP, 0);
        rig.eq.set(k.param, k.v);
        const auto g = rig.gainDb(f, f, k.sign);
        // The tolerance is the 0.06 dB of the 44100 table plus 1e-4 for the measurement, as in the
        // band test above.
        EXPECT_NEAR(g[0], k.expected, 0.0601);
        EXPECT_NEAR(g[1], k.expected, 0.0601);
    }
}

TEST(EqResponse, SideGainsAndOutputLevel) {
    struct Case {
        int mode;
        float lmGain, rsGain, out;
        double sign, left, right;
    };
    // Gains in dB add up along the path. In the second row the left channel gets 5 - 12 = -7 and
    // the right -8 - 12 = -20.
    const Case cases[] = {
        {0, 5, -8, 0, 1, 5, -8},      // Left/Right: each side its own channel
        {0, 5, -8, -12, 1, -7, -20},  // the output level on top
        {0, 0, 0, 12, 1, 12, 12},
        {1, 6, 0, 0, 1, 6, 6},        // Mid/Side, mono input: only the mid gain counts
        {1, 0, -8, 0, -1, -8, -8},    // anti-phase input: only the side gain counts
    };
    const double f = 1000.0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << ", gains " << k.lmGain << "/" << k.rsGain << ", out " << k.out);
        Rig rig;
        rig.eq.set(kLinkP, 0);
        rig.eq.set(kModeP, static_cast<float>(k.mode));
        rig.eq.set(kLmGain, k.lmGain);
        rig.eq.set(kRsGain, k.rsGain);
        rig.eq.set(kOutP, k.out);
        // Must follow the set calls: it makes the current values jump to the parameters as they
        // are at that moment.
        rig.eq.reset();  // start at the settings
        const auto g = rig.gainDb(f, f, k.sign);
        EXPECT_NEAR(g[0], k.left + tiltDb(f, 44100.0), 1e-4);
        EXPECT_NEAR(g[1], k.right + tiltDb(f, 44100.0), 1e-4);
    }
}

TEST(EqResponse, BothCutFiltersInThePath) {
    Rig rig;
    rig.eq.set(kFilterP, 3);
    // One run covers both regions: the left sine lies below the low cut, the right one in the pass
    // band. The run after it does the same around the high cut.
    const auto low = rig.gainDb(30.0, 1000.0);
    // Limits are used instead of exact values because the response ripples: a pass-band frequency
    // may lie anywhere from -0.116 to +0.5 dB around the tilt, and the stop band only has to stay
    // below its ceiling.
    EXPECT_LE(low[0], -39.5 + tiltDb(30.0, 44100.0));
    EXPECT_GE(low[1], -0.116 + tiltDb(1000.0, 44100.0) - 1e-4);
    EXPECT_LE(low[1], 0.5 + tiltDb(1000.0, 44100.0) + 1e-4);
    const auto high = rig.gainDb(19500.0, 12000.0);
    // 0.23 is the tilt's largest gain, 0.226 dB, rounded up.
    EXPECT_LE(high[0], -80.0 + 0.23);
    EXPECT_GE(high[1], -0.116 + tiltDb(12000.0, 44100.0) - 1e-4);
}

// ---------------------------------------------------------------------------
// Channels and buffers.

TEST(EqChannels, OneOutputWritesOnlyLeftAndTheRightPathKeepsRunning) {
    const std::vector<float> l = noise(1024, 3), r = noise(1024, 4);
    Rig ref, one;
    // A moving band and both cut filters give the right path state that changes with every sample,
    // so a path that stood still during the one-output block would differ afterwards.
    for (Rig* rig : {&ref, &one}) {
        rig->eq.set(kLinkP, 0);
        rig->eq.set(kRsBand + 2, 5);
        rig->eq.set(kFilterP, 3);
    }
    // The sentinel buffer is passed as the right output while only one output is declared; a
    // single write to it would replace a 7.
    std::vector<float> refL(1024), refR(1024), oneL(1024), sentinel(1024, 7.0f), oneR(1024);
    ref.block(&l[0], &r[0], &refL[0], &refR[0], 512);
    one.block(&l[0], &r[0], &oneL[0], &sentinel[0], 512, 1);
    for (int k = 0; k < 512; ++k) {
        ASSERT_EQ(oneL[k], refL[k]) << k;
        ASSERT_EQ(sentinel[k], 7.0f) << k;
    }
    // With two outputs again, the right channel continues where it would have.
    ref.block(&l[512], &r[512], &refL[512], &refR[512], 512);
    one.block(&l[512], &r[512], &oneL[512], &oneR[512], 512);
    // Exact equality holds only if the right side was fully processed, its band glide included,
    // during the block in which its result was not delivered.
    for (int k = 512; k < 1024; ++k) ASSERT_EQ(oneR[k], refR[k]) << k;
}

TEST(EqChannels, MissingInputsReadAsSilence) {
    const std::vector<float> l = noise(600, 5), zero(600, 0.0f);
    // bR starts at 9, so the zeros found below must have been written by process.
    std::vector<float> aL(600), aR(600), bL(600), bR(600, 9.0f);
    {  // a null right channel is silence
        Rig ref, rig;
        ref.block(&l[0], &zero[0], &aL[0], &aR[0], 600);
        rig.block(&l[0], nullptr, &bL[0], &bR[0], 600);
        for (int k = 0; k < 600; ++k) {
            ASSERT_EQ(bL[k], aL[k]) << k;
            ASSERT_EQ(bR[k], 0.0f) << k;
        }
    }
    {  // one declared input feeds both sides
        Rig rig;
        // Differs from the case above by the declared count: with two inputs a null right channel
        // means silence, with one input the left channel serves both sides.
        rig.block(&l[0], nullptr, &bL[0], &bR[0], 600, 2, 1);
        for (int k = 0; k < 600; ++k) ASSERT_EQ(bR[k], bL[k]) << k;
    }
    {  // no input array at all
        Rig rig;
        float* outs[2] = {&bL[0], &bR[0]};
        zel::ProcessContext c;
        c.outputs = outs;
        c.numInputs = 2;
        c.numOutputs = 2;
        c.numSamples = 600;
        c.sampleRate = 44100.0;
        rig.eq.process(c);
        // Both buffers still hold the previous block's signal, so zeros here show that silence was
        // written and the outputs were not merely skipped.
        for (int k = 0; k < 600; ++k) ASSERT_TRUE(bL[k] == 0.0f && bR[k] == 0.0f) << k;
    }
    {  // a null output channel is not written, the other one is
        Rig ref, rig;
        ref.block(&l[0], &l[0], &aL[0], &aR[0], 600);
        rig.block(&l[0], &l[0], nullptr, &bR[0], 600);
        for (int k = 0; k < 600; ++k) ASSERT_EQ(bR[k], aR[k]) << k;
    }
}

TEST(EqChannels, InPlaceBuffersGiveTheSameResult) {
    const std::vector<float> l = noise(2000, 6), r = noise(2000, 7);
    Rig ref, rig;
    for (Rig* x : {&ref, &rig}) {
        // In Mid/Side each output depends on both inputs, so writing one channel before the other
        // has been read would show up when the buffers are shared.
        x->eq.set(kModeP, 1);
        x->eq.set(kFilterP, 3);
        x->eq.set(kLmBand + 4, 4);
        x->eq.set(kOutP, -3);
    }
    std::vector<float> oL, oR;
    // Uses the same 300-sample blocks as the in-place loop. The output level ramps over each
    // block, so another split would change the samples and the exact comparison would fail for
    // that reason alone.
    ref.run(l, r, oL, oR, 300);
    std::vector<float> bl = l, br = r;
    for (int o = 0; o < 2000; o += 300) {
        const int len = std::min(300, 2000 - o);
        rig.block(&bl[o], &br[o], &bl[o], &br[o], len);
    }
    for (size_t k = 0; k < l.size(); ++k) {
        ASSERT_EQ(bl[k], oL[k]) << k;
        ASSERT_EQ(br[k], oR[k]) << k;
    }
}

// ---------------------------------------------------------------------------
// Glides and ramps.

TEST(EqGlide, BandMovesSixPercentOfTheDistancePerSubBlock) {
    Rig rig;
    rig.eq.set(kLmBand + 1, 1);  // Link on: both sides follow
    const std::vector<float> in(16, 0.25f);
    std::vector<float> oL(16), oR(16);
    double expected = 0.0;
    // The remaining distance after n sub-blocks is 0.94^n. After 63 it is 0.0203, after 64 it is
    // 0.0191 and so under 0.02, which is why the value lands exactly on 1 in the 65th and not
    // sooner.
    for (int sub = 1; sub <= 65; ++sub) {
        rig.block(in.data(), in.data(), oL.data(), oR.data(), 16);
        expected += (1.0 - expected) * 0.06;
        for (int side = 0; side < 2; ++side) {
            const float v = rig.eq.bandValue[side][1];
            if (sub < 65) {
                EXPECT_NEAR(v, expected, 1e-5) << "sub-block " << sub;
                EXPECT_LT(v, 1.0f) << "sub-block " << sub;
            } else {
                EXPECT_EQ(v, 1.0f);  // closer than 0.02: snapped
            }
        }
        // Worked by hand as a check on the loop's own formula: 0.06, then 0.06 + 0.94 * 0.06 =
        // 0.1164, then 0.1164 + 0.8836 * 0.06 = 0.169416.
        const double firstThree[3] = {0.06, 0.1164, 0.169416};
        if (sub <= 3) {
            EXPECT_NEAR(rig.eq.bandValue[0][1], firstThree[sub - 1], 1e-6);
        }
        // The section runs the glided value.
        const Coef c = designBand(44100.0, tableRateIndex(44100.0), 0, 1, rig.eq.bandValue[0][1]);
        EXPECT_EQ(rig.eq.bandSections[0][1].coef.b0, c.b0);
        EXPECT_EQ(rig.eq.bandSections[1][1].coef.a1, c.a1);
    }
}

TEST(EqGlide, ShortPieceMovesInProportion) {
    // 20 samples: a full piece of 16, then a piece of 4 moving a quarter as far.
    Rig rig;
    rig.eq.set(kLmBand + 5, 1);
    rig.eq.set(kLmGain, 1);
    const std::vector<float> in(20, 0.25f);
    std::vector<float> oL(20), oR(20);
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 20);
    const double expected = 0.06 + (1.0 - 0.06) * 0.06 * 4.0 / 16.0;  // 0.0741
    EXPECT_NEAR(rig.eq.bandValue[0][5], expected, 1e-6);
    EXPECT_NEAR(rig.eq.sideGainDb[0], expected, 1e-6);
    // Only the left gain was set; the right one moves equally because Link is on by default.
    EXPECT_NEAR(rig.eq.sideGainDb[1], expected, 1e-6);

    // Exactly, in single precision: value + d * 0.06 * len * 0.0625 from the
    // left, for pieces of 3 samples (where 0.06 * 3 / 16 taken first rounds
    // differently), a band gliding 0 -> 5 and a gain 0 -> 8.
    Rig short3;
    short3.eq.set(kLmBand + 2, 5);
    short3.eq.set(kLmGain, 8);
    float band = 0.0f, gain = 0.0f;
    for (int piece = 0; piece < 40; ++piece) {
        short3.block(in.data(), in.data(), oL.data(), oR.data(), 3);
        // Factor order and float literals are part of the test, since regrouping could change the
        // last bit and ASSERT_EQ allows none. The first piece moves the band by 5 * 0.06 * 3 / 16
        // = 0.05625. The band tests for the snap before it moves, the gain below after it has
        // moved. Neither snap is reached here: 40 pieces still leave about 64 % of the distance.
        band = std::fabs(5.0f - band) < 0.02f ? 5.0f : band + (5.0f - band) * 0.06f * 3.0f * 0.0625f;
        gain = gain + (8.0f - gain) * 0.06f * 3.0f * 0.0625f;
        if (std::fabs(8.0f - gain) < 0.001f) gain = 8.0f;
        ASSERT_EQ(short3.eq.bandValue[0][2], band) << piece;
        ASSERT_EQ(short3.eq.sideGainDb[0], gain) << piece;
    }
}

TEST(EqGlide, SideGainRampsLinearlyAcrossEachPiece) {
    // Pieces of 16, 4 and 16 samples gliding 0 -> +1 dB; within each piece the
    // linear gain goes from its start to its end value at t = (k + 1) / len.
    // Model: constant input, the ramp, then the documented tilt shelf.
    const double K = std::tan(std::numbers::pi * 198.0 / 44100.0);
    const double g = std::pow(10.0, 0.056 / 20.0), c = std::pow(10.0, 0.17 / 20.0);
    // These coefficients give g at zero frequency, (b0 + b1) / (1 + a1), and g times c at Nyquist,
    // (b0 - b1) / (1 - a1).
    const double b0 = g * (K + c) / (K + 1.0), b1 = g * (K - c) / (K + 1.0), a1 = (K - 1.0) / (K + 1.0);
    // Filter memory and current gain carry over from piece to piece, as they must in the
    // equaliser; resetting them in the loop would break the model at the second piece.
    double x1 = 0.0, y1 = 0.0, db = 0.0;
    Rig rig;
    rig.eq.set(kLmGain, 1);
    const std::vector<float> in(16, 0.5f);
    std::vector<float> oL(16), oR(16);
    for (const int len : {16, 4, 16}) {
        rig.block(in.data(), in.data(), oL.data(), oR.data(), len);
        const double start = std::pow(10.0, db / 20.0);
        // Moves the dB value first, then ramps between the two linear gains. The pieces end at
        // 0.06, 0.0741 and about 0.1297 dB.
        db += (1.0 - db) * 0.06 * len / 16.0;
        const double end = std::pow(10.0, db / 20.0);
        for (int k = 0; k < len; ++k) {
            const double x = 0.5 * (start + (end - start) * (k + 1) / len);
            const double y = b0 * x + b1 * x1 - a1 * y1;
            x1 = x;
            y1 = y;
            ASSERT_NEAR(oL[k], y, 1e-6) << "piece of " << len << ", sample " << k;
            ASSERT_NEAR(oR[k], y, 1e-6) << "piece of " << len << ", sample " << k;
        }
    }
}

TEST(EqGlide, SpeedDoesNotDependOnTheBlockSize) {
    // A side gain gliding 0 -> +8 dB, observed on the output 1024 samples in.
    auto distanceLeft = [](int blockSize) {
        // At least 1024 samples, so that index 1023 exists; a block size of 4096 is run as one
        // whole block.
        const int n = std::max(1024, blockSize);
        const std::vector<float> dc(static_cast<size_t>(n), 0.5f);
        Rig ref, rig;
        rig.eq.set(kLmGain, 8);
        std::vector<float> aL(static_cast<size_t>(n)), aR(aL), bL(aL), bR(aL);
        for (int o = 0; o < n; o += blockSize) {
            const int len = std::min(blockSize, n - o);
            ref.block(&dc[o], &dc[o], &aL[o], &aR[o], len);
            rig.block(&dc[o], &dc[o], &bL[o], &bR[o], len);
        }
        // Dividing by the untouched reference removes the tilt and the input level, leaving the
        // side gain reached so far. The right channel is read, so the glide is also followed
        // through Link.
        return 8.0 - 20.0 * std::log10(bR[1023] / aR[1023]);
    };
    const double d16 = distanceLeft(16);
    // 1024 samples are 64 sub-blocks of 16, which leaves 8 * 0.94^64, about 0.15 dB.
    EXPECT_NEAR(d16, 8.0 * std::pow(0.94, 64), 0.01 * d16);
    // Short pieces take proportional steps, which do not compound quite alike. Single samples move
    // by 0.06 / 16 each and leave 0.99625^1024 = 0.0213 of the distance against 0.0191, about 12 %
    // more, hence the 15 % tolerance.
    for (const int b : {1, 7, 64, 4096}) EXPECT_NEAR(distanceLeft(b) / d16, 1.0, 0.15) << "block size " << b;
}

TEST(EqGlide, OutputLevelRampsLinearlyAcrossTheBlock) {
    const std::vector<float> dc(100, 0.5f);
    Rig ref, rig;
    std::vector<float> aL(100), aR(100), bL(100), bR(100);
    // A first block at the old level brings both rigs to the same state, and the level is changed
    // only then, so the ramp starts from a gain of 1.
    ref.block(dc.data(), dc.data(), aL.data(), aR.data(), 100);
    rig.block(dc.data(), dc.data(), bL.data(), bR.data(), 100);
    rig.eq.set(kOutP, 6);
    ref.block(dc.data(), dc.data(), aL.data(), aR.data(), 100);
    rig.block(dc.data(), dc.data(), bL.data(), bR.data(), 100);
    const double target = std::pow(10.0, 6.0 / 20.0);
    for (int k = 0; k < 100; ++k) {
        // The ramp spans the whole 100-sample block, not pieces of 16. The first sample is already
        // a hundredth of the way, about 1.00995, and the last one reaches the target. The plain
        // ratio to the reference fits because the level acts after the filters; ahead of them,
        // their memory would smear it.
        const double g = 1.0 + (k + 1) * (target - 1.0) / 100.0;
        ASSERT_NEAR(bL[k] / aL[k], g, 3e-7 * g) << k;
        ASSERT_NEAR(bR[k] / aR[k], g, 3e-7 * g) << k;
    }
    EXPECT_NEAR(bL[99] / aL[99], target, 3e-7 * target);
    // The next block holds the new level.
    ref.block(dc.data(), dc.data(), aL.data(), aR.data(), 100);
    rig.block(dc.data(), dc.data(), bL.data(), bR.data(), 100);
    for (int k = 0; k < 100; ++k) ASSERT_NEAR(bL[k] / aL[k], target, 3e-7 * target) << k;
}

// ---------------------------------------------------------------------------
// Link, In, Half, rate.

TEST(EqSwitches, LinkGlidesTheRsSideToTheLmSettings) {
    Rig rig;
    rig.eq.set(kLmBand + 2, 3);
    rig.eq.set(kRsBand + 2, -4);
    rig.eq.set(kRsGain, 2);
    rig.eq.reset();  // Link is on: both sides start from their own parameters
    EXPECT_EQ(rig.eq.bandValue[0][2], 3.0f);
    EXPECT_EQ(rig.eq.bandValue[1][2], -4.0f);
    EXPECT_EQ(rig.eq.sideGainDb[1], 2.0f);
    const std::vector<float> in(16, 0.1f);
    std::vector<float> oL(16), oR(16);
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 16);
    // The target is now the left side's 3, a distance of 7, so one sub-block leads from -4 to
    // -3.58. The gain heads for the left side's 0 in the same way, from 2 to 1.88.
    EXPECT_NEAR(rig.eq.bandValue[1][2], -4.0 + 7.0 * 0.06, 1e-5);
    EXPECT_NEAR(rig.eq.sideGainDb[1], 2.0 - 2.0 * 0.06, 1e-5);
    // Enough for both to snap: 7 falls under 0.02 after about 95 sub-blocks, and 2 dB under 0.001
    // after about 123.
    for (int i = 0; i < 200; ++i) rig.block(in.data(), in.data(), oL.data(), oR.data(), 16);
    EXPECT_EQ(rig.eq.bandValue[1][2], 3.0f);
    EXPECT_EQ(rig.eq.sideGainDb[1], 0.0f);

    // Switches follow at once; Link off hands the side its own settings back.
    rig.eq.set(kLmHalf, 1);
    rig.eq.set(kLmIn, 0);
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 16);
    EXPECT_TRUE(rig.eq.halfState[1]);
    EXPECT_FALSE(rig.eq.inState[1]);
    rig.eq.set(kLinkP, 0);
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 16);
    EXPECT_FALSE(rig.eq.halfState[1]);
    EXPECT_TRUE(rig.eq.inState[1]);
    // The band heads back to its own -4 with the same 6 % step, from 3 to 2.58, while the switches
    // above changed within one block.
    EXPECT_NEAR(rig.eq.bandValue[1][2], 3.0 - 7.0 * 0.06, 1e-5);
}

// A block's settings keep up with every cell written since the last block,
// one at a time or several, Link on or off: they equal what a new instance with
// the same cells reads at its first block.
TEST(EqSwitches, BlockSettingsFollowEveryChangedCell) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> cell(0, kParamCount - 1), count(1, 3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // This one instance lives through all 600 steps, so a cell it failed to pick up would leave a
    // stale setting for a later comparison to find.
    VeltMasteringEQ eq;
    eq.prepare(48000.0, 64);
    for (int step = 0; step < 600; ++step) {
        // Link and its neighbours more often than the rest.
        for (int k = count(rng); k > 0; --k) {
            // Every fifth step picks from indices 20, 21 and 22 in turn: the right gain, Link and
            // Mode. Step 0 takes 20, step 5 takes 21, step 10 takes 22, and step 15 starts again
            // at 20.
            const int i = step % 5 == 0 ? kLinkP - 1 + step / 5 % 3 : cell(rng);
            // About one value in five is rounded to exactly 0 or 1, so the ends of the range and
            // clear switch positions come up often.
            eq.setNormalised(i, unit(rng) < 0.2f ? std::round(unit(rng)) : unit(rng));
        }
        VeltMasteringEQ fresh;
        // Writes every cell, so the new instance has nothing cached from earlier and serves as the
        // expected result.
        for (int i = 0; i < kParamCount; ++i) fresh.setNormalised(i, eq.normalisedValue(i));
        const auto& a = eq.blockSettings();
        const auto& b = fresh.blockSettings();
        ASSERT_EQ(a.midSide, b.midSide) << step;
        ASSERT_EQ(a.filter, b.filter) << step;
        ASSERT_EQ(a.target, b.target) << step;
        for (int side = 0; side < 2; ++side) {
            for (int j = 0; j < kBands; ++j) ASSERT_EQ(a.side[side].bands[j], b.side[side].bands[j]) << step;
            ASSERT_EQ(a.side[side].in, b.side[side].in) << step;
            ASSERT_EQ(a.side[side].half, b.side[side].half) << step;
            ASSERT_EQ(a.side[side].gain, b.side[side].gain) << step;
        }
    }
}

TEST(EqSwitches, InOffBypassesTheBandsButKeepsTheSideGain) {
    Rig rig;
    rig.eq.set(kLinkP, 0);
    rig.eq.set(kLmBand + 3, 8);
    rig.eq.set(kLmGain, 4);
    rig.eq.set(kLmIn, 0);
    rig.eq.reset();
    const double f = kCentreHz[0][3];
    const auto g = rig.gainDb(f, f);
    // The band is set to +8 dB at exactly this frequency, yet only the 4 dB of side gain and the
    // tilt remain.
    EXPECT_NEAR(g[0], 4.0 + tiltDb(f, 44100.0), 1e-4);
    EXPECT_NEAR(g[1], tiltDb(f, 44100.0), 1e-4);
}

TEST(EqSwitches, InFreezesTheBandStatesAndOnStartsThemFromRest) {
    Rig rig;
    rig.eq.set(kLinkP, 0);
    rig.eq.set(kLmBand + 3, 8);
    const std::vector<float> in = noise(512, 8), zero(512, 0.0f);
    std::vector<float> oL(512), oR(512);
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 512);
    // A copy, because the section itself goes on changing. The assertion below makes sure there is
    // a state to preserve; with zeros the test would prove nothing.
    const Biquad held = rig.eq.bandSections[0][3];
    ASSERT_FALSE(held.atRest());
    rig.eq.set(kLmIn, 0);
    // Noise goes in while the bands are off, so unchanged states mean that the sections were not
    // run at all.
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 512);
    EXPECT_EQ(rig.eq.bandSections[0][3].s1, held.s1);
    EXPECT_EQ(rig.eq.bandSections[0][3].s2, held.s2);
    rig.eq.set(kLmIn, 1);
    // Silence goes in after switching on again. Had the frozen states been resumed they would ring
    // on, so being at rest shows that they were cleared first.
    rig.block(zero.data(), zero.data(), oL.data(), oR.data(), 512);
    for (const Biquad& s : rig.eq.bandSections[0]) EXPECT_TRUE(s.atRest());
}

TEST(EqSwitches, HalfRefreshesTheCoefficientsInTheNextBlock) {
    Rig rig;
    rig.eq.set(kLmBand + 6, -5);
    // Puts the left band at -5 at once, so that its first coefficients can be compared with a
    // fixed value.
    rig.eq.reset();
    const std::vector<float> in = noise(64, 9);
    std::vector<float> oL(64), oR(64);
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 64);
    const double b0Normal = rig.eq.bandSections[0][6].coef.b0;
    EXPECT_EQ(b0Normal, designBand(44100.0, tableRateIndex(44100.0), 0, 6, -5.0f).b0);
    const Biquad before = rig.eq.bandSections[0][6];
    rig.eq.set(kLmHalf, 1);
    rig.block(in.data(), in.data(), oL.data(), oR.data(), 64);
    for (int side = 0; side < 2; ++side)
        for (int band = 0; band < 7; ++band) {
            // Uses the value reached so far, since the right side is still gliding from its own 0
            // towards -5. Only the Half argument differs from the earlier design, and both sides
            // switch because Link is on.
            const Coef c = designBand(44100.0, tableRateIndex(44100.0), 1, band, rig.eq.bandValue[side][band]);
            EXPECT_EQ(rig.eq.bandSections[side][band].coef.b0, c.b0);
            EXPECT_EQ(rig.eq.bandSections[side][band].coef.a2, c.a2);
        }
    // Shows that the normal and Half designs really differ, so the equalities above cannot be met
    // by coefficients left as they were.
    EXPECT_NE(rig.eq.bandSections[0][6].coef.b0, before.coef.b0);
}

TEST(EqRate, ExactTableRatesOnlyAndPrepareFallsBackTo44100) {
    for (const double rate : {44100.0, 44100.5, 48000.0, 44101.0}) {
        Rig rig(rate);
        rig.eq.set(kLmBand + 4, 6);
        const std::vector<float> in(16, 0.1f);
        std::vector<float> oL(16), oR(16);
        rig.block(in.data(), in.data(), oL.data(), oR.data(), 16);
        // -1 asks for the computed design. A rate as close as 44100.5 must not borrow the 44100
        // records.
        const int32_t index = rate == 44100.0 ? 0 : rate == 48000.0 ? 1 : -1;
        const Coef c = designBand(rig.eq.rate, index, 0, 4, rig.eq.bandValue[0][4]);
        EXPECT_EQ(rig.eq.bandSections[0][4].coef.b0, c.b0) << rate;
        EXPECT_EQ(rig.eq.bandSections[0][4].coef.a1, c.a1) << rate;
    }
    VeltMasteringEQ eq;
    for (const double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        // A valid rate is set before each bad one, so that 44100 afterwards is the result of the
        // fallback and not left from the previous round.
        eq.prepare(96000.0, 64);
        EXPECT_EQ(eq.rate, 96000.0);
        eq.prepare(bad, 64);
        EXPECT_EQ(eq.rate, 44100.0) << bad;
        EXPECT_EQ(eq.designRate, 44100.0);
    }
}

TEST(EqRate, TiltStaysStableAtRatesBelow440Hz) {
    // A prewarp at 198 Hz puts the tilt's pole outside the unit circle once
    // 198 Hz reaches Nyquist; held at 0.45 of the rate, it keeps its end gains.
    const double g = std::pow(10.0, 0.056 / 20.0), gc = std::pow(10.0, 0.226 / 20.0);
    // The range goes from 439, where 0.45 of the rate is 197.55 and just under 198, through 396,
    // where 198 Hz is Nyquist itself, down to 1. At 440 the limit equals 198, so the hold no
    // longer matters.
    for (const double rate : {100.0, 264.0, 300.0, 396.0, 439.0, 1.0}) {
        Rig rig(rate);
        rig.eq.set(kFilterP, 3);
        rig.eq.reset();
        const Coef t = rig.eq.tiltSections[0].coef;
        EXPECT_LT(std::fabs(t.a1), 1.0) << rate;
        // The gain at zero frequency and, on the next line, at Nyquist, both read directly from
        // the coefficients. Holding the corner may move the transition but must leave these two
        // alone.
        EXPECT_NEAR((t.b0 + t.b1) / (1.0 + t.a1), g, 1e-12) << rate;
        EXPECT_NEAR((t.b0 - t.b1) / (1.0 - t.a1), gc, 1e-12) << rate;
        const std::vector<float> in = noise(4096, 3);
        std::vector<float> oL, oR;
        // Also runs the cut filters at these rates, where an unstable section would grow until the
        // output is no longer finite.
        rig.run(in, in, oL, oR);
        for (size_t k = 0; k < oL.size(); ++k) ASSERT_TRUE(std::isfinite(oL[k]) && std::isfinite(oR[k])) << rate;
    }
    // From 440 Hz up the design is the plain prewarped one.
    Rig rig(44100.0);
    volatile double runTime = 44100.0;  // not a rate the compiler folds
    // The constant is pi times 198, so this is the tangent used for prewarping. The result is
    // compared for exact equality in double precision.
    const double K = std::tan(622.0353454107791 / runTime);
    EXPECT_EQ(rig.eq.tiltSections[1].coef.a1, (K - 1.0) / (K + 1.0));
}

TEST(EqRate, RateChangeRebuildsCutAndTiltButKeepsBandStates) {
    // After 44100 -> 44101 a silent block still rings out of the band states;
    // with those cleared by hand the same block is exactly silent, so the tilt
    // and cut states were cleared and the band states were not.
    const std::vector<float> in = noise(512, 10), zero(512, 0.0f);
    std::vector<float> outs[2][2];
    for (int clearBands = 0; clearBands < 2; ++clearBands) {
        Rig rig;
        rig.eq.set(kLmBand + 3, 7);
        rig.eq.set(kFilterP, 3);
        rig.eq.reset();
        std::vector<float> oL(512), oR(512);
        rig.block(in.data(), in.data(), oL.data(), oR.data(), 512);
        // Done between the two blocks, after the noise has filled the states and before the new
        // rate arrives, so this is the single difference between the two passes.
        if (clearBands)
            for (auto& side : rig.eq.bandSections)
                for (Biquad& s : side) s.clear();
        // Only the context's rate changes and prepare is not called, so process itself must notice
        // the new rate and redesign.
        rig.rate = 44101.0;
        rig.block(zero.data(), zero.data(), oL.data(), oR.data(), 512);
        outs[clearBands][0] = oL;
        outs[clearBands][1] = oR;
        EXPECT_EQ(rig.eq.rate, 44101.0);
        EXPECT_EQ(rig.eq.designRate, 44101.0);
        Coef hp[3];
        elliptic(rig.eq.rate, true, hp);  // a run-time rate, not one the compiler folds
        EXPECT_EQ(rig.eq.cutSections[0][0].coef.b1, hp[0].b1);
        EXPECT_EQ(rig.eq.cutSectionCount, 5);
        for (int side = 0; side < 2; ++side) {
            // 44101 has no table records, hence -1. The band coefficients must follow the new rate
            // even though the states behind them are kept.
            const Coef band = designBand(rig.eq.rate, -1, 0, 3, rig.eq.bandValue[side][3]);
            EXPECT_EQ(rig.eq.bandSections[side][3].coef.b0, band.b0);
            EXPECT_EQ(rig.eq.bandSections[side][3].coef.a2, band.a2);
        }
    }
    // The input is silent, so a non-zero first sample can only come from memory kept across the
    // rate change.
    EXPECT_NE(outs[0][0][0], 0.0f);
    EXPECT_NE(outs[0][1][0], 0.0f);
    for (int k = 0; k < 512; ++k) ASSERT_TRUE(outs[1][0][k] == 0.0f && outs[1][1][k] == 0.0f) << k;
}

// ---------------------------------------------------------------------------
// Non-finite input.

TEST(EqRobustness, NonFiniteInputDisturbsOnlyTheRestOfItsBlock) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(testing::Message() << bad);
        Rig ref, rig;
        for (Rig* x : {&ref, &rig}) {
            // In Mid/Side the bad left sample enters both the mid and the side path, so the states
            // of both sides are put to the test.
            x->eq.set(kModeP, 1);
            x->eq.set(kLinkP, 0);
            x->eq.set(kFilterP, 3);
            x->eq.set(kLmBand + 3, 3);
            x->eq.set(kRsBand + 0, -2);
        }
        const std::vector<float> in = noise(768, 11);
        std::vector<float> hit = in;
        // Sample 356 lies in the second block of 256, which leaves one undisturbed block before it
        // and one after it.
        hit[256 + 100] = bad;
        std::vector<float> aL(768), aR(768), bL(768), bR(768);
        for (int o = 0; o < 768; o += 256) {
            ref.block(&in[o], &in[o], &aL[o], &aR[o], 256);
            rig.block(&hit[o], &in[o], &bL[o], &bR[o], 256);
        }
        // Everything before the bad sample must match the reference exactly, including the first
        // 100 samples of its own block.
        for (int k = 0; k < 356; ++k) ASSERT_TRUE(bL[k] == aL[k] && bR[k] == aR[k]) << k;
        EXPECT_FALSE(std::isfinite(bL[356]));
        // The third block is only required to be finite, not equal to the reference, because the
        // filter states no longer share its history.
        for (int k = 512; k < 768; ++k) ASSERT_TRUE(std::isfinite(bL[k]) && std::isfinite(bR[k])) << k;
        for (int ch = 0; ch < 2; ++ch) {
            // These filters feed back on themselves, so one NaN left in a state would spoil every
            // later sample. The states are therefore checked directly, as well as the output.
            for (const Biquad& s : rig.eq.bandSections[ch]) EXPECT_TRUE(std::isfinite(s.s1) && std::isfinite(s.s2));
            for (const Biquad& s : rig.eq.cutSections[ch]) EXPECT_TRUE(std::isfinite(s.s1) && std::isfinite(s.s2));
            EXPECT_TRUE(std::isfinite(rig.eq.tiltSections[ch].s1));
        }
    }
}

}  // namespace

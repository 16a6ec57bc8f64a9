// Filter design: the section step, the band design on both paths, the elliptic
// cut filters, the tilt and makeFilter. Every response is measured from the
// coefficients with tests/support/response.h.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "../../src/VeltMasteringEQ.cpp"
#include "../support/response.h"

namespace {

using testsupport::analogBandDb;
using testsupport::bandGainDb;
using testsupport::chainDb;
using testsupport::magnitudeDb;
using testsupport::Section;
using testsupport::section;
using testsupport::stable;

// Band centres as documented, [range][band].
constexpr double kCentreHz[2][7] = {{48.9, 130.39, 327.5, 852.8, 2095.7, 5260.6, 13225.0},
                                    {25.6, 65.2, 163.75, 426.4, 1047.85, 2630.3, 6612.5}};

std::vector<Section> chainOf(const Coef* c, int n) {
    std::vector<Section> out;
    for (int i = 0; i < n; ++i) out.push_back(section(c[i]));
    return out;
}

std::vector<Section> ellipticChain(double rate, bool highPass) {
    Coef c[3];
    const int n = elliptic(rate, highPass, c);
    EXPECT_EQ(n, highPass ? 2 : 3);
    return chainOf(c, n);
}

bool finite(const Coef& c) {
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) &&
           std::isfinite(c.a2);
}

void expectSameCoef(const Coef& a, const Coef& b) {
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

// Coefficients are of order 1: 1e-15 is a few units of rounding.
void expectNearCoef(const Coef& a, const Coef& b) {
    EXPECT_NEAR(a.b0, b.b0, 1e-15);
    EXPECT_NEAR(a.b1, b.b1, 1e-15);
    EXPECT_NEAR(a.b2, b.b2, 1e-15);
    EXPECT_NEAR(a.a1, b.a1, 1e-15);
    EXPECT_NEAR(a.a2, b.a2, 1e-15);
}

// Frequency where a response sweeping through `level` dB crosses it, by bisection.
template <class F>
double crossing(F db, double lo, double hi, double level) {
    const bool riseLo = db(lo) < level;
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        ((db(mid) < level) == riseLo ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// ---------------------------------------------------------------------------

TEST(SectionStep, MatchesTheDifferenceEquation) {
    // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], evaluated
    // directly in long double.
    const Coef c{0.8, -1.3, 0.55, -1.6, 0.7};
    Biquad s;
    s.coef = c;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 2000; ++n) {
        const double x = n == 0 ? 1.0 : dist(rng);
        const long double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        ASSERT_NEAR(s.step(x), static_cast<double>(y), 1e-12) << "sample " << n;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    s.clear();
    EXPECT_TRUE(s.atRest());
    const Biquad fresh;
    expectSameCoef(fresh.coef, Coef{1, 0, 0, 0, 0});
    EXPECT_TRUE(fresh.atRest());
}

// ---------------------------------------------------------------------------
// Run-time design: exact at DC, at the centre and at Nyquist.

TEST(RunTimeDesign, MatchesPrototypeAtDcCentreAndNyquistOverRatesAndValues) {
    const double rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 44100.5, 48000, 88200, 96000, 176400, 192000, 384000};
    for (const double rate : rates)
        for (int range = 0; range < 2; ++range)
            for (int band = 0; band < 7; ++band)
                for (int q = -32; q <= 32; ++q) {
                    const float v = 0.25f * static_cast<float>(q);
                    const Coef c = designBand(rate, -1, range, band, v);
                    const Section s = section(c);
                    const double fc = std::min(0.49 * rate, kCentreHz[range][band]);
                    SCOPED_TRACE(testing::Message() << rate << " Hz, range " << range << ", band " << band << ", value " << v);
                    ASSERT_TRUE(finite(c));
                    if (q == 0) {
                        expectSameCoef(c, Coef{1, 0, 0, 0, 0});
                        continue;
                    }
                    ASSERT_TRUE(stable(s));
                    // The bottom bands at high rates are ill-conditioned (poles close to
                    // z = 1); 1e-7 dB is still rounding.
                    EXPECT_NEAR(magnitudeDb(s, fc, rate), bandGainDb(v), 1e-7);
                    EXPECT_NEAR(magnitudeDb(s, 0.0, rate), 0.0, 1e-7);
                    EXPECT_NEAR(magnitudeDb(s, rate / 2, rate), analogBandDb(v, fc, rate / 2), 1e-7);
                }
}

TEST(RunTimeDesign, TinyValuesInBandsNearNyquistStayFinite) {
    // Band 6 at low rates is centred at 0.49 of the rate: for values near 0 the
    // poles are real, e^(-zeta w0) underflows and the cosh overflows.
    for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0})
        for (int range = 0; range < 2; ++range)
            for (const float v : {1e-3f, -1e-3f, 1e-6f, -1e-6f, 1e-9f, -1e-9f}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, range " << range << ", value " << v);
                const Coef c = designBand(rate, -1, range, 6, v);
                ASSERT_TRUE(finite(c));
                const Section s = section(c);
                EXPECT_TRUE(stable(s));
                const double fc = std::min(0.49 * rate, kCentreHz[range][6]);
                EXPECT_NEAR(magnitudeDb(s, fc, rate), bandGainDb(v), 1e-9);
                // A pole and a zero both within ~w0 A Q of z = 1: DC is ill-conditioned.
                EXPECT_NEAR(magnitudeDb(s, 0.0, rate), 0.0, 1e-5);
            }
    // Far below anything a glide reaches the section is still finite and flat.
    for (const float v : {1e-20f, -1e-30f, std::numeric_limits<float>::denorm_min()}) {
        const Coef c = designBand(8000.0, -1, 0, 6, v);
        ASSERT_TRUE(finite(c)) << v;
        for (const double f : {10.0, 1000.0, 3920.0})
            EXPECT_NEAR(magnitudeDb(section(c), f, 8000.0), 0.0, 1e-9) << v << " at " << f;
    }
}

TEST(RunTimeDesign, TopBandAt22050IsCentredAt10804_5) {
    for (const float v : {-8.0f, -3.0f, 2.0f, 8.0f}) {
        const Section s = section(designBand(22050.0, -1, 0, 6, v));
        EXPECT_NEAR(magnitudeDb(s, 10804.5, 22050.0), bandGainDb(v), 1e-9) << v;
        EXPECT_NEAR(magnitudeDb(s, 11025.0, 22050.0), analogBandDb(v, 10804.5, 11025.0), 1e-9) << v;
    }
}

// ---------------------------------------------------------------------------
// Table path.

TEST(TablePath, OnlyExactTableRatesUseIt) {
    EXPECT_EQ(tableRateIndex(44100.0), 0);
    EXPECT_EQ(tableRateIndex(48000.0), 1);
    for (const double rate : {44100.5, 44099.99999, 48000.001, 22050.0, 88200.0, 96000.0, 0.0})
        EXPECT_EQ(tableRateIndex(rate), -1) << rate;
}

TEST(TablePath, ReadsTheDocumentedRecords) {
    struct Case {
        int rateIndex, range, band;
        float value;
        Coef c;
    };
    const Case cases[] = {
        {0, 0, 0, -8, {0.996246992, -1.98737132, 0.99117256, -1.98739184, 0.987440074}},
        {0, 0, 0, -1, {0.996469999, -1.9370515, 0.940628334, -1.93718594, 0.937232731}},
        {0, 0, 0, 1, {1.00331087, -1.94763108, 0.944367324, -1.94751302, 0.947560161}},
        {0, 0, 0, 8, {1.00351887, -1.99521219, 0.99174174, -1.99519341, 0.995241835}},
        {0, 0, 6, -8, {0.590235364, 0.138328329, 0.159615632, -0.0956455912, -0.0165995154}},
        {0, 0, 6, 8, {1.66795533, -0.115563701, -0.0015109212, 0.256759155, 0.294904301}},
        {1, 1, 6, 8, {1.41730376, -1.18968466, 0.307732562, -1.01491947, 0.550423236}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rateIndex << "/" << k.range << "/" << k.band << "/" << k.value);
        const Coef c = designBand(k.rateIndex ? 48000.0 : 44100.0, k.rateIndex, k.range, k.band, k.value);
        expectNearCoef(c, k.c);
    }
}

TEST(TablePath, WholeValuesGiveRecordsAndHalfStepsTheMean) {
    for (int r = 0; r < 2; ++r)
        for (int range = 0; range < 2; ++range)
            for (int band = 0; band < 7; ++band) {
                const double rate = r ? 48000.0 : 44100.0;
                SCOPED_TRACE(testing::Message() << rate << " Hz, range " << range << ", band " << band);
                const auto& rec = kTab[r][range][band];
                auto record = [&](int step) {
                    const double* x = rec[step];
                    return Coef{x[0], x[1], x[2], x[3], x[4]};
                };
                // Whole values up to +7 are t = 0 of their own record, exactly; +8 is
                // t = 1 on the last pair, up to the rounding of the difference.
                for (int step = 0; step < 16; ++step)
                    expectSameCoef(designBand(rate, r, range, band, static_cast<float>(step - 8)), record(step));
                expectNearCoef(designBand(rate, r, range, band, 8.0f), record(16));
                expectSameCoef(designBand(rate, r, range, band, 0.0f), Coef{1, 0, 0, 0, 0});
                // Beyond the ends the end records stand.
                expectSameCoef(designBand(rate, r, range, band, -9.5f), record(0));
                expectNearCoef(designBand(rate, r, range, band, 12.0f), record(16));
                // 0.5 lies half way between the records of 0 and +1.
                const Coef a = record(8), b = record(9);
                expectNearCoef(designBand(rate, r, range, band, 0.5f),
                               Coef{(a.b0 + b.b0) / 2, (a.b1 + b.b1) / 2, (a.b2 + b.b2) / 2, (a.a1 + b.a1) / 2,
                                    (a.a2 + b.a2) / 2});
            }
}

// ---------------------------------------------------------------------------
// Elliptic cut filters.

TEST(Elliptic, HighPassResponse) {
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const std::vector<Section> hp = ellipticChain(rate, true);
        for (const Section& s : hp) EXPECT_TRUE(stable(s));
        EXPECT_NEAR(chainDb(hp, rate / 2, rate), 0.0, 1e-10);  // unit gain at Nyquist
        double lo = 1e9, hi = -1e9;
        for (double f = 70.0; f < rate / 2; f *= 1.001) {
            lo = std::min(lo, chainDb(hp, f, rate));
            hi = std::max(hi, chainDb(hp, f, rate));
        }
        EXPECT_GE(lo, -1e-6);
        EXPECT_LE(hi, 0.5 + 1e-6);
        EXPECT_GT(hi, 0.49);  // the ripple peaks reach +0.5 dB
        auto db = [&](double f) { return chainDb(hp, f, rate); };
        EXPECT_NEAR(crossing(db, 50.0, 70.0, -3.0), 64.8, 0.05);
        double stop = -1e9;
        for (double f = 1.0; f <= 42.9; f += 0.01) stop = std::max(stop, db(f));
        EXPECT_LE(stop, -39.5);
        EXPECT_GT(stop, -39.6);  // the stopband ripple peaks sit at the floor
    }
}

TEST(Elliptic, LowPassResponse) {
    struct Case {
        double rate, minus3, floorFrom;
    };
    // Where the rate leaves room, the -3 dB point and the start of the -80 dB floor.
    for (const Case k : {Case{44100.0, 14730.0, 19150.0}, Case{48000.0, 14840.0, 20270.0}, Case{96000.0, 0, 0}}) {
        const double rate = k.rate;
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const std::vector<Section> lp = ellipticChain(rate, false);
        for (const Section& s : lp) EXPECT_TRUE(stable(s));
        auto db = [&](double f) { return chainDb(lp, f, rate); };
        EXPECT_NEAR(db(0.0), 0.0, 1e-10);  // unit gain at DC
        double lo = 1e9, hi = -1e9;
        for (double f = 1.0; f <= 14033.5; f *= 1.0005) {
            lo = std::min(lo, db(f));
            hi = std::max(hi, db(f));
        }
        EXPECT_GE(lo, -0.116);
        EXPECT_LT(lo, -0.115);
        EXPECT_LE(hi, 1e-6);
        EXPECT_NEAR(db(14033.5), -0.116, 1e-3);  // the passband edge
        // The floor: once reached, the response stays at or below -80 dB.
        double from = 0.0;
        for (double f = 14033.5; f < rate / 2; f += 0.5)
            if (db(f) <= -80.0) {
                from = f;
                break;
            }
        ASSERT_GT(from, 0.0);
        double stop = -1e9;
        for (double f = from; f < rate / 2; f += 0.5) stop = std::max(stop, db(f));
        EXPECT_LE(stop, -80.0 + 1e-3);
        if (k.minus3 > 0) {
            EXPECT_NEAR(crossing(db, 14033.5, 16000.0, -3.0), k.minus3, 10.0);
            EXPECT_NEAR(from, k.floorFrom, 10.0);
        }
    }
}

TEST(Elliptic, CornersFollowLowRates) {
    // At 22050 Hz the low-pass edge moves to 0.45 * 22050 = 9922.5 Hz.
    const std::vector<Section> lp = ellipticChain(22050.0, false);
    auto db = [&](double f) { return chainDb(lp, f, 22050.0); };
    EXPECT_NEAR(db(9922.5), -0.116, 1e-3);
    for (double f = 10.0; f <= 9922.5; f *= 1.001) EXPECT_GE(db(f), -0.116) << f;
    EXPECT_LT(db(9922.5 * 1.01), -0.2);
    EXPECT_NEAR(db(0.0), 0.0, 1e-10);
    // The high-pass edge is 70 Hz at any usual rate; at 100 Hz it is 45 Hz.
    const std::vector<Section> hp = ellipticChain(100.0, true);
    EXPECT_NEAR(chainDb(hp, 45.0, 100.0), 0.0, 1e-6);  // ripple edge at 0 dB
    EXPECT_NEAR(chainDb(hp, 50.0, 100.0), 0.0, 1e-10);
}

// ---------------------------------------------------------------------------
// makeFilter: cut chain layout, tilt, states.

class MakeFilter : public testing::Test {
  protected:
    void fillStates() {
        for (auto& chain : eq.cutSections)
            for (Biquad& s : chain) s.s1 = s.s2 = 0.25;
        for (Biquad& s : eq.tiltSections) s.s1 = s.s2 = 0.5;
    }
    VeltMasteringEQ eq;
};

TEST_F(MakeFilter, LaysOutNoneOneOrBothFiltersHighPassFirst) {
    Coef hp[3], lp[3];
    elliptic(eq.rate, true, hp);
    elliptic(eq.rate, false, lp);
    struct Case {
        int mode, count;
        std::vector<const Coef*> sections;
    };
    const Case cases[] = {{0, 0, {}},
                          {1, 2, {&hp[0], &hp[1]}},
                          {2, 3, {&lp[0], &lp[1], &lp[2]}},
                          {3, 5, {&hp[0], &hp[1], &lp[0], &lp[1], &lp[2]}},
                          {4, 0, {}},
                          {-1, 0, {}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode);
        eq.makeFilter(k.mode);
        EXPECT_EQ(eq.filterMode, k.mode);
        ASSERT_EQ(eq.cutSectionCount, k.count);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < k.count; ++i) expectSameCoef(eq.cutSections[ch][i].coef, *k.sections[i]);
    }
    // Sections beyond the count keep what they held: mode 3, then 1.
    eq.makeFilter(3);
    eq.makeFilter(1);
    expectSameCoef(eq.cutSections[1][2].coef, lp[0]);
    expectSameCoef(eq.cutSections[1][4].coef, lp[2]);
}

TEST_F(MakeFilter, BothFiltersShapeTheChain) {
    eq.makeFilter(3);
    std::vector<Section> chain;
    for (int i = 0; i < eq.cutSectionCount; ++i) chain.push_back(section(eq.cutSections[1][i].coef));
    EXPECT_LE(chainDb(chain, 30.0, 44100.0), -39.5);
    EXPECT_GE(chainDb(chain, 1000.0, 44100.0), -0.116);
    EXPECT_LE(chainDb(chain, 1000.0, 44100.0), 0.5);
    EXPECT_LE(chainDb(chain, 20000.0, 44100.0), -80.0);
}

TEST_F(MakeFilter, TiltShelfFromDcToNyquist) {
    // g (1 + c s/w) / (1 + s/w), prewarped at 198 Hz: +0.056 dB at DC, +0.226 dB
    // at Nyquist, and at 198 Hz the analog response at s = j w.
    const double c2 = std::pow(10.0, 0.17 / 10.0);
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        eq.rate = rate;
        eq.makeFilter(0);
        EXPECT_EQ(eq.designRate, rate);
        for (int ch = 0; ch < 2; ++ch) {
            const Section t = section(eq.tiltSections[ch].coef);
            EXPECT_TRUE(stable(t));
            EXPECT_EQ(t.b2, 0.0);
            EXPECT_EQ(t.a2, 0.0);
            for (const double f : {0.0, 20.0, 100.0, 198.0, 1000.0, 5000.0, rate / 2}) {
                const double x2 = std::pow(std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * 198.0 / rate), 2);
                const double expected = f == rate / 2 ? 0.226 : 0.056 + 10.0 * std::log10((1.0 + c2 * x2) / (1.0 + x2));
                EXPECT_NEAR(magnitudeDb(t, f, rate), expected, 1e-9) << f;
            }
            EXPECT_NEAR(magnitudeDb(t, 198.0, rate), 0.056 + 10.0 * std::log10((1.0 + c2) / 2.0), 1e-9);
        }
    }
}

TEST_F(MakeFilter, ClearsCutStatesEveryTimeAndTiltStatesOnlyOnARateChange) {
    eq.makeFilter(3);
    fillStates();
    eq.makeFilter(3);  // same rate
    for (const auto& chain : eq.cutSections)
        for (const Biquad& s : chain) EXPECT_TRUE(s.atRest());
    for (const Biquad& s : eq.tiltSections) {
        EXPECT_EQ(s.s1, 0.5);
        EXPECT_EQ(s.s2, 0.5);
    }
    const Coef before = eq.tiltSections[0].coef;
    fillStates();
    eq.rate = 96000.0;
    eq.makeFilter(1);
    for (const auto& chain : eq.cutSections)
        for (const Biquad& s : chain) EXPECT_TRUE(s.atRest());  // also those beyond the count
    for (const Biquad& s : eq.tiltSections) EXPECT_TRUE(s.atRest());
    EXPECT_NE(eq.tiltSections[0].coef.b0, before.b0);
    EXPECT_EQ(eq.designRate, 96000.0);
}

}  // namespace

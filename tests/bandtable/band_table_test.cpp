// Properties of the precomputed peaking-band table, measured from its
// coefficients with tests/support/response.h against the analog prototype.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/response.h"
#include "BandDesign.h"

namespace {

// Indexed as [rate][range][band][value + 8][coefficient]. The included text is the body of this
// initializer, so its brace nesting has to follow the same order; swapping the two outer
// dimensions, both of size 2, would still compile and only the tests below would notice.
constexpr double kTab[2][2][7][17][5] = {
#include "BandTable.inc"
};

using testsupport::Section;

constexpr double kRates[2] = {44100.0, 48000.0};
// Rows go by range and columns by band. There is no rate index, so the tests expect the same
// centre in Hz at 44100 and at 48000.
constexpr double kCentres[2][7] = {
    {48.9, 130.39, 327.5, 852.8, 2095.7, 5260.6, 13225.0},
    {25.6, 65.2, 163.75, 426.4, 1047.85, 2630.3, 6612.5},
};

Section record(int r, int h, int b, int s) {
    // Coefficients are stored as b0, b1, b2, a1, a2, the order the aggregate return relies on.
    const double* c = kTab[r][h][b][s];
    return {c[0], c[1], c[2], c[3], c[4]};
}

// At t = 0 this gives x and at t = 1 it gives y, up to rounding. The stable region of (a1, a2) is
// a convex triangle, so blending two stable sections should stay inside it; the centre gain has no
// such guarantee.
Section lerp(const Section& x, const Section& y, double t) {
    auto l = [t](double p, double q) { return p + t * (q - p); };
    return {l(x.b0, y.b0), l(x.b1, y.b1), l(x.b2, y.b2), l(x.a1, y.a1), l(x.a2, y.a2)};
}

std::string where(int r, int h, int b, int s) {
    std::ostringstream o;
    // Index s runs 0 to 16 for values -8 to +8, so s = 3 is reported as value -5.
    o << kRates[r] << " Hz, range " << h << ", band " << b << ", value " << s - 8;
    return o.str();
}

// Walks every nonzero record.
template <class F>
void forEachBand(F&& f) {
    // Index 8, value 0, is skipped because ValueZeroIsExactlyIdentity covers it. That leaves 2 * 2
    // * 7 * 16 = 448 calls.
    for (int r = 0; r < 2; ++r)
        for (int h = 0; h < 2; ++h)
            for (int b = 0; b < 7; ++b)
                for (int s = 0; s < 17; ++s)
                    if (s != 8) f(r, h, b, s);
}

TEST(BandTable, CommittedFileIsTheGeneratorOutput) {
    // Binary mode keeps line endings untranslated, so the comparison is byte for byte.
    std::ifstream in(BAND_TABLE_INC_PATH, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << BAND_TABLE_INC_PATH;
    std::ostringstream committed;
    committed << in.rdbuf();
    const std::string generated = bandtable::tableText();
    if (committed.str() == generated) return;
    std::istringstream a(committed.str()), g(generated);
    std::string la, lg;
    // Counts from 1 and advances once per matching pair, so a first difference on the third line
    // stops the count at 3. If one text is a prefix of the other, the loop ends when the shorter
    // one runs out.
    int line = 1;
    while (std::getline(a, la) && std::getline(g, lg) && la == lg) ++line;
    FAIL() << "src/BandTable.inc differs from the generator output at line " << line
           << " (rebuild the band-table target)\n  committed: " << la << "\n  generated: " << lg;
}

TEST(BandTable, ValueZeroIsExactlyIdentity) {
    for (int r = 0; r < 2; ++r)
        for (int h = 0; h < 2; ++h)
            for (int b = 0; b < 7; ++b) {
                const double* c = kTab[r][h][b][8];
                // Comparing bit patterns also rejects -0.0, which an ordinary == would accept as
                // 0.0.
                for (int k = 0; k < 5; ++k)
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(c[k]), std::bit_cast<std::uint64_t>(k == 0 ? 1.0 : 0.0))
                        << where(r, h, b, 8) << ", coefficient " << k;
            }
}

TEST(BandTable, FixedRecordsAreExact) {
    struct Fixed {
        // Here v is the signed value, not the table index; 8 is added at each lookup.
        int r, h, b, v;
        double c[5];
    };
    const Fixed fixed[] = {
        {0, 0, 0, -8, {0.996246992, -1.98737132, 0.99117256, -1.98739184, 0.987440074}},
        {0, 0, 0, -1, {0.996469999, -1.9370515, 0.940628334, -1.93718594, 0.937232731}},
        {0, 0, 0, +1, {1.00331087, -1.94763108, 0.944367324, -1.94751302, 0.947560161}},
        {0, 0, 0, +8, {1.00351887, -1.99521219, 0.99174174, -1.99519341, 0.995241835}},
        {0, 0, 6, -8, {0.590235364, 0.138328329, 0.159615632, -0.0956455912, -0.0165995154}},
        {0, 0, 6, +8, {1.66795533, -0.115563701, -0.0015109212, 0.256759155, 0.294904301}},
        {1, 1, 6, +8, {1.41730376, -1.18968466, 0.307732562, -1.01491947, 0.550423236}},
    };
    for (const Fixed& f : fixed) {
        const double* c = kTab[f.r][f.h][f.b][f.v + 8];
        // No tolerance is allowed: a change in the last bit of any pinned coefficient fails.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(c[k]), std::bit_cast<std::uint64_t>(f.c[k]))
                << where(f.r, f.h, f.b, f.v + 8) << ", coefficient " << k;
    }
}

TEST(BandTable, EveryRecordStableWithCentreGainAndUnityDc) {
    forEachBand([](int r, int h, int b, int s) {
        const Section sec = record(r, h, b, s);
        const double rate = kRates[r];
        const double fc = kCentres[h][b];
        EXPECT_TRUE(testsupport::stable(sec)) << where(r, h, b, s);
        EXPECT_NEAR(testsupport::magnitudeDb(sec, fc, rate), testsupport::bandGainDb(s - 8), 0.06) << where(r, h, b, s);
        // At 0 Hz the gain is (b0 + b1 + b2) / (1 + a1 + a2). For the pinned record {0, 0, 6, +8}
        // that is 1.550881 / 1.551663, about -0.004 dB.
        EXPECT_NEAR(testsupport::magnitudeDb(sec, 0.0, rate), 0.0, 0.05) << where(r, h, b, s);
    });
}

// Gliding between neighbouring steps interpolates all five coefficients: the
// section must stay stable and its centre gain must move monotonically.
TEST(BandTable, GlideBetweenStepsStableAndMonotone) {
    constexpr double kT[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    for (int r = 0; r < 2; ++r)
        for (int h = 0; h < 2; ++h)
            for (int b = 0; b < 7; ++b)
                for (int s = 0; s < 16; ++s) {
                    // s stops at 15 so that s + 1 stays in the table. Value 0 is included here,
                    // unlike in forEachBand, so the glides into and out of the identity record are
                    // tested too.
                    const Section lo = record(r, h, b, s), hi = record(r, h, b, s + 1);
                    // Starts below any real gain so the t = 0 point passes; after that each step
                    // must rise strictly.
                    double prev = -1e9;
                    for (double t : kT) {
                        const Section sec = lerp(lo, hi, t);
                        const double g = testsupport::magnitudeDb(sec, kCentres[h][b], kRates[r]);
                        EXPECT_TRUE(testsupport::stable(sec)) << where(r, h, b, s) << " to +1, t = " << t;
                        EXPECT_GT(g, prev) << where(r, h, b, s) << " to +1, t = " << t;
                        prev = g;
                    }
                }
}

// Worst |error| against the analog prototype from 20 Hz to 0.9 Nyquist, per
// band: the design's measured worst (see BandDesign.cpp) with a small margin.
TEST(BandTable, FollowsAnalogPrototypeUpTo09Nyquist) {
    // One bound per band, shared by both rates, both ranges and all nonzero values, so it has to
    // cover the worst of those 64 records.
    constexpr double kBoundDb[7] = {0.001, 0.0012, 0.0055, 0.02, 0.05, 0.135, 0.165};
    constexpr int kPoints = 1500;
    forEachBand([&](int r, int h, int b, int s) {
        const Section sec = record(r, h, b, s);
        const double rate = kRates[r];
        // 0.9 of Nyquist is 0.45 of the rate: 19845 Hz at 44100 and 21600 Hz at 48000.
        const double top = 0.45 * rate;
        double worst = 0, at = 0;
        for (int i = 0; i < kPoints; ++i) {
            // Points are spaced evenly in log frequency from 20 Hz. The last is set to top
            // directly, so rounding in pow cannot move the endpoint.
            const double f = i == kPoints - 1 ? top : 20.0 * std::pow(top / 20.0, i / (kPoints - 1.0));
            const double e = std::abs(testsupport::magnitudeDb(sec, f, rate) -
                                      testsupport::analogBandDb(s - 8, kCentres[h][b], f));
            if (e > worst) worst = e, at = f;
        }
        // Checked once per record after the sweep, so a failure gives one message with the peak
        // error and its frequency.
        EXPECT_LT(worst, kBoundDb[b]) << where(r, h, b, s) << ": " << worst << " dB at " << at << " Hz";
    });
}

}  // namespace

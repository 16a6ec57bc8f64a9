// Filter design of the equaliser: the band sections (a table for 44100 and
// 48000 Hz, a run-time design for any other rate), the elliptic cut filters
// and the tilt. Coefficients and states are double precision; nothing here
// allocates. Only Biquad::step runs per sample. Part of VeltMasteringEQ.cpp's
// translation unit and file-local like the rest of it (included there, and by
// whatever includes that source).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace {

constexpr int kBands = 7;  // per side, band 0 lowest

constexpr double kPi = 3.14159265358979323846;

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). Default: identity.
struct Coef {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// One running second-order section, transposed direct form II.
struct Biquad {
    Coef coef;
    double s1 = 0.0, s2 = 0.0;

    // The arithmetic order is part of the contract: results are bit for bit.
    double step(double x) {
        const double y = coef.b0 * x + s1;
        s1 = coef.b1 * x - coef.a1 * y + s2;
        s2 = coef.b2 * x - coef.a2 * y;
        return y;
    }
    void clear() { s1 = s2 = 0.0; }
    bool atRest() const { return s1 == 0.0 && s2 == 0.0; }
};

// Band centres in Hz, [range][band]; range 1 is used while Half is on.
constexpr double kCentre[2][kBands] = {
    {48.9, 130.39, 327.5, 852.8, 2095.7, 5260.6, 13225.0},
    {25.6, 65.2, 163.75, 426.4, 1047.85, 2630.3, 6612.5},
};

constexpr int kSteps = 17;  // band values -8 .. +8
constexpr double kTableRate[2] = {44100.0, 48000.0};

// Band sections designed off line for exactly 44100 and 48000 Hz:
// [rate][range][band][value + 8] -> b0, b1, b2, a1, a2. Value 0 is the identity.
constexpr double kTab[2][2][kBands][kSteps][5] = {
#include "BandTable.inc"
};

// The table by intervals, for gliding values: [rate][kRangeDoubles range +
// 10 (16 band + record) + k] -> the record's coefficient k, then at k + 5 the
// difference to the next record's (hi - lo, rounded as at run time). Both
// ranges of a rate in one row, so one base serves bands of either range.
constexpr int kIntervals = kSteps - 1;
constexpr int kRangeDoubles = kBands * kIntervals * 10;
struct IntervalTable {
    double v[2][2 * kRangeDoubles] = {};
    constexpr IntervalTable() {
        for (int r = 0; r < 2; ++r)
            for (int h = 0; h < 2; ++h)
                for (int b = 0; b < kBands; ++b)
                    for (int i = 0; i < kIntervals; ++i)
                        for (int k = 0; k < 5; ++k) {
                            double* e = v[r] + kRangeDoubles * h + 10 * (kIntervals * b + i);
                            e[k] = kTab[r][h][b][i][k];
                            e[k + 5] = kTab[r][h][b][i + 1][k] - kTab[r][h][b][i][k];
                        }
    }
};
constexpr IntervalTable kInterval;

// 0 or 1 for a rate that has table records, -1 for any other rate.
int32_t tableRateIndex(double rate) {
    if (rate == kTableRate[0]) return 0;
    if (rate == kTableRate[1]) return 1;
    return -1;
}

// The band prototype: gain in dB and quality of a band value.
double bandGain(double v) { return (1.02 - 0.0045 * std::fabs(v)) * v; }
double bandQuality(double v) {
    const double q = 0.122 * std::pow(std::fabs(v), 0.976);
    return v < 0.0 ? q * 0.934 : q;
}

// Upper limit of a band centre as a fraction of the rate.
constexpr double kMaxCentre = 0.49;

// Table path of designBand (rateIndex 0 or 1): linear interpolation between
// neighbouring records, no transcendental function.
[[gnu::always_inline]] inline Coef tableBand(int32_t rateIndex, int range, int band, float value) {
    double x = static_cast<double>(value) + 8.0;
    if (!(x > 0.0)) x = 0.0;  // also a NaN value
    if (x > 16.0) x = 16.0;
    int i = static_cast<int>(x);
    if (i > 15) i = 15;
    const double t = x - i;
    const double* lo = kTab[rateIndex][range][band][i];
    const double* hi = kTab[rateIndex][range][band][i + 1];
    return {lo[0] + t * (hi[0] - lo[0]), lo[1] + t * (hi[1] - lo[1]), lo[2] + t * (hi[2] - lo[2]),
            lo[3] + t * (hi[3] - lo[3]), lo[4] + t * (hi[4] - lo[4])};
}

// The part of a run-time band design fixed by the rate and the band centre.
struct CentreTerms {
    double w0 = 0.0;
    double phi0 = 0.0, phi1 = 0.0, phi2 = 0.0;  // sin^2(w0 / 2) and its companions
    double W = 0.0, W2 = 0.0;                   // Nyquist over the centre; (1 - W^2)^2
};

CentreTerms centreTerms(double rate, int range, int band) {
    CentreTerms t;
    const double fc = std::min(kMaxCentre * rate, kCentre[range][band]);
    t.w0 = 2.0 * kPi * fc / rate;
    const double s = std::sin(t.w0 / 2.0);
    t.phi1 = s * s;
    t.phi0 = 1.0 - t.phi1;
    t.phi2 = 4.0 * t.phi0 * t.phi1;
    t.W = (rate / 2.0) / fc;
    t.W2 = (1.0 - t.W * t.W) * (1.0 - t.W * t.W);
    return t;
}

// Run-time path of designBand (any rate): poles by impulse invariance,
// numerator matched in magnitude to the analog prototype at DC, at the centre
// and at Nyquist. Designs n <= kBands sections, out[i] from t[i] and value[i],
// step by step across them, so that the library calls of different sections
// overlap; each section's arithmetic is that of designing it alone.
[[gnu::noinline]] void runTimeBands(int n, const CentreTerms* const t[], const float value[], Coef* const out[]) {
    double A[kBands], Q[kBands], a1[kBands], a2[kBands];
    bool on[kBands];
    for (int i = 0; i < n; ++i) {
        const double v = value[i];
        const double g = bandGain(v);
        on[i] = g != 0.0;
        if (!on[i]) continue;
        A[i] = std::pow(10.0, g / 40.0);
        Q[i] = bandQuality(v);
    }
    for (int i = 0; i < n; ++i) {
        if (!on[i]) continue;
        const double w0 = t[i]->w0;
        const double zeta = 1.0 / (2.0 * A[i] * Q[i]);
        a2[i] = std::exp(-2.0 * zeta * w0);
        if (zeta <= 1.0) {
            a1[i] = -2.0 * std::exp(-zeta * w0) * std::cos(w0 * std::sqrt(1.0 - zeta * zeta));
        } else {
            // -2 e^(-zeta w0) cosh(w0 r) as the sum of the two real poles, which
            // stays finite where e^(-zeta w0) underflows and the cosh overflows.
            const double r = std::sqrt((zeta - 1.0) * (zeta + 1.0));
            const double big = zeta + r;
            a1[i] = -(std::exp(-w0 / big) + std::exp(-w0 * big));  // zeta - r == 1 / (zeta + r)
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!on[i]) {
            *out[i] = {};
            continue;
        }
        const double phi0 = t[i]->phi0, phi1 = t[i]->phi1, phi2 = t[i]->phi2;
        const double A0 = (1.0 + a1[i] + a2[i]) * (1.0 + a1[i] + a2[i]);
        const double A1 = (1.0 - a1[i] + a2[i]) * (1.0 - a1[i] + a2[i]);
        const double A2 = -4.0 * a2[i];

        // Squared magnitude of the prototype at Nyquist.
        const double Ai = A[i], Qi = Q[i], W = t[i]->W, W2 = t[i]->W2;
        const double R = (W2 + (Ai * W / Qi) * (Ai * W / Qi)) / (W2 + (W / (Ai * Qi)) * (W / (Ai * Qi)));

        const double A4 = (Ai * Ai) * (Ai * Ai);  // squared linear centre gain
        const double B0 = A0;
        const double B1 = R * A1;
        const double B2 = ((A0 * phi0 + A1 * phi1 + A2 * phi2) * A4 - B0 * phi0 - B1 * phi1) / phi2;
        const double sqB0 = std::sqrt(B0);
        const double sqB1 = std::sqrt(B1);
        const double Wsum = (sqB0 + sqB1) / 2.0;
        const double D2 = Wsum * Wsum + B2;
        const double D = D2 > 0.0 ? std::sqrt(D2) : 0.0;
        *out[i] = {(Wsum + D) / 2.0, (sqB0 - sqB1) / 2.0, (Wsum - D) / 2.0, a1[i], a2[i]};
    }
}

Coef runTimeBand(const CentreTerms& t, float value) {
    const CentreTerms* const tp[1] = {&t};
    Coef c;
    Coef* const cp[1] = {&c};
    runTimeBands(1, tp, &value, cp);
    return c;
}

// Peaking section for a band value (-8 .. +8, fractional while gliding): the
// table path for rateIndex 0 or 1, the run-time path for -1.
[[maybe_unused]] Coef designBand(double rate, int32_t rateIndex, int range, int band, float value) {
    if (rateIndex == 0 || rateIndex == 1) return tableBand(rateIndex, range, band, value);
    return runTimeBand(centreTerms(rate, range, band), value);
}

// Elliptic cut prototypes, passband edge 1 rad/s: zeros at +-j z, poles p, p*.
constexpr double kHighPassCorner = 70.0;
constexpr double kLowPassCorner = 14033.5;
constexpr double kMaxCorner = 0.45;  // corner limit as a fraction of the rate
constexpr double kHighPassZero[2] = {3.86138023, 1.73466342};
constexpr double kHighPassPole[2][2] = {{-0.45352856, 0.49200988}, {-0.13595872, 1.02121951}};
constexpr double kLowPassZero[2] = {5.12941066, 3.21969694};
constexpr double kLowPassPole[2][2] = {{-0.42043206, 0.68341327}, {-0.15065655, 1.07064966}};
constexpr double kLowPassRealPole = -0.54104395;

// Bilinear, prewarped design of the 4th-order high-pass (2 sections, unit gain
// at Nyquist) or the 5th-order low-pass (3 sections, unit gain at DC). Writes
// the sections to out[0..n) and returns n.
int32_t elliptic(double rate, bool highPass, Coef* out) {
    using C = std::complex<double>;
    const double fc = std::min(kMaxCorner * rate, highPass ? kHighPassCorner : kLowPassCorner);
    const double wc = 2.0 * rate * std::tan(kPi * fc / rate);
    const double k = 2.0 * rate;
    const double* zero = highPass ? kHighPassZero : kLowPassZero;
    const double(*pole)[2] = highPass ? kHighPassPole : kLowPassPole;

    int32_t n = 0;
    for (int i = 0; i < 2; ++i) {
        const C p(pole[i][0], pole[i][1]);
        double wz;
        C P;
        if (highPass) {
            wz = wc / zero[i];
            P = C(wc, 0.0) / p;
        } else {
            wz = zero[i] * wc;
            P = p * wc;
        }
        const C zq = C(k, wz) / C(k, -wz);
        const C pq = (k + P) / (k - P);
        out[n++] = {1.0, -2.0 * zq.real(), std::norm(zq), -2.0 * pq.real(), std::norm(pq)};
    }
    if (!highPass) {
        const double P = kLowPassRealPole * wc;
        const double pq = (k + P) / (k - P);
        out[n++] = {1.0, 1.0, 0.0, -pq, 0.0};
    }

    const double B = highPass ? -1.0 : 1.0;
    double gain = 1.0;
    for (int32_t i = 0; i < n; ++i)
        gain *= (out[i].b0 + out[i].b1 * B + out[i].b2) / (1.0 + out[i].a1 * B + out[i].a2);
    const double scale = 1.0 / std::fabs(gain);
    out[0].b0 *= scale;
    out[0].b1 *= scale;
    out[0].b2 *= scale;
    return n;
}

constexpr int kMaxCutSections = 5;

// Tilt: bilinear image, prewarped at 198 Hz, of g (1 + c s/w) / (1 + s/w).
constexpr double kTiltWarp = 622.0353454107791;    // 198 pi
constexpr double kTiltStep = 1.019764760044717;    // c = 10^(0.17/20)
constexpr double kTiltGain = 1.0064680664383256;   // g = 10^(0.056/20)

}  // namespace

// Peaking-band table for 44100 and 48000 Hz.
//
// Method. Every record other than value 0 (the identity) is a least-squares
// fit in dB of all five coefficients to the analog prototype, on 200
// log-spaced points from 20 Hz to 20 kHz (Levenberg-Marquardt on the
// squared-magnitude form, started from the run-time design). The product's
// fixed records are this same fit: at their positions the design lands within
// 2.3e-5 of them in every coefficient (44.1k band 6, 7e-5 dB apart in
// response), 1e-6 (band 0 at -8, +8: 9-digit rounding of a near-flat
// optimum) and 5e-9 (band 0 at -1, +1 and 48k range 1 band 6 +8), so fixed
// records and neighbours form one smooth family. Two additions:
//  - Cap: where the fit is more than kCapDb off the prototype somewhere in
//    20 Hz .. 0.9 Nyquist (48k band 6: |v| >= 6 in range 0, v <= -6 in range
//    1, where the band's top lies beyond 20 kHz), the excess is added as a
//    quadratic penalty of rising weight, holding the worst error at kCapDb.
//    kCapDb is the worst error among the fixed records (0.15985 dB, 48k range
//    1 band 6 +8), rounded up.
//  - Glide to the identity: at v = +-1, Re(B - A) at the centre must have the
//    sign of v, or a glide to value 0 overshoots 0 dB. Where the fit misses
//    that (44.1k range 1 band 0 -1, by 5e-4 of |B - A|), b0 is tied to hold
//    it at kGlideMargin and the other four are refitted.
//
// Measured worst |error| against the prototype, 20 Hz .. 0.9 Nyquist, in dB,
// over the 16 nonzero values with the fixed records in place; the run-time
// design after the slash:
//   band   44.1k range 0    44.1k range 1    48k range 0      48k range 1
//   0      0.00068/0.0002   0.00004/0.0001   0.00013/0.0002   0.00004/0.0001
//   1      0.00096/0.0016   0.00026/0.0004   0.00086/0.0014   0.00023/0.0004
//   2      0.0048/0.0091    0.0015/0.0025    0.0045/0.0078    0.0013/0.0021
//   3      0.0164/0.042     0.0071/0.014     0.0182/0.037     0.0070/0.012
//   4      0.042/0.115      0.0194/0.054     0.046/0.104      0.0226/0.049
//   5      0.116/0.41       0.053/0.147      0.128/0.35       0.059/0.134
//   6      0.142/1.61       0.146/0.59       0.160/1.34       0.160/0.52
// Band 0 at 44.1k range 0 is the rounding of the fixed records at -8, +8 (the
// design itself stays within 0.00015 there). Worst centre error 0.056 dB
// (fixed, 44.1k range 0 band 6 +8; designed records 0.055), worst DC error
// 0.032 dB (44.1k range 1 band 0 -1).
//
// Determinism: only + - * / and sqrt (correctly rounded), exact scaling
// (frexp, ldexp, floor) and the series below, no libm transcendental; fixed
// iteration limits; built with -ffp-contract=off (fused multiply-adds change
// the last digits).
#include "BandDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace bandtable {
namespace {

// ---------------------------------------------------------------------------
// Elementary functions from basic operations only, identical on every libm.

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // low bits zero
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kPio2Hi = 1.57079632673412561417e+00;  // low bits zero
constexpr double kPio2Lo = 6.07710050650619224932e-11;
constexpr double k2OverPi = 6.36619772367581382433e-01;
constexpr double kPi = std::numbers::pi;
constexpr double kLn10 = std::numbers::ln10;

double dexp(double x) {
    const double k = std::floor(x * kInvLn2 + 0.5);
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= ln2 / 2
    double p = 1.0;
    for (int n = 18; n >= 1; --n) p = 1.0 + p * r / n;
    return std::ldexp(p, static_cast<int>(k));
}

double dlog(double x) {  // x > 0, finite
    int e = 0;
    double m = std::frexp(x, &e);  // [0.5, 1)
    if (m < std::numbers::sqrt2 / 2) {
        m *= 2.0;
        --e;
    }
    const double s = (m - 1.0) / (m + 1.0);  // |s| <= 0.1716
    const double s2 = s * s;
    double p = 0.0;
    for (int n = 14; n >= 0; --n) p = 1.0 / (2 * n + 1) + s2 * p;
    return e * kLn2Hi + (e * kLn2Lo + 2.0 * s * p);
}

double dpow(double x, double y) { return x == 1.0 ? 1.0 : dexp(y * dlog(x)); }

void dsincos(double x, double& s, double& c) {
    const double k = std::floor(x * k2OverPi + 0.5);
    const double r = (x - k * kPio2Hi) - k * kPio2Lo;  // |r| <= pi / 4
    const double r2 = r * r;
    double ps = 1.0;
    double pc = 1.0;
    for (int n = 12; n >= 1; --n) {
        ps = 1.0 - ps * r2 / ((2.0 * n) * (2.0 * n + 1.0));
        pc = 1.0 - pc * r2 / ((2.0 * n - 1.0) * (2.0 * n));
    }
    const double sr = r * ps;
    switch (((static_cast<int>(k) % 4) + 4) % 4) {
        case 0: s = sr; c = pc; break;
        case 1: s = pc; c = -sr; break;
        case 2: s = -sr; c = -pc; break;
        default: s = -pc; c = sr; break;
    }
}

double dsin(double x) {
    double s = 0, c = 0;
    dsincos(x, s, c);
    return s;
}

double dcos(double x) {
    double s = 0, c = 0;
    dsincos(x, s, c);
    return c;
}

constexpr double kDbPerLnPower = 10.0 / kLn10;  // 10 log10(x) = kDbPerLnPower ln(x)

// ---------------------------------------------------------------------------
// Prototype

double gainDb(int v) { return (1.02 - 0.0045 * std::abs(v)) * v; }

double quality(int v) {
    const double q = 0.122 * dpow(std::abs(v), 0.976);
    return v < 0 ? q * 0.934 : q;
}

struct Prototype {
    double a = 1, q = 1, centre = 1;

    double db(double freq) const {
        const double w = freq / centre;
        const double u = (1.0 - w * w) * (1.0 - w * w);
        const double num = u + (a * w / q) * (a * w / q);
        const double den = u + (w / (a * q)) * (w / (a * q));
        return kDbPerLnPower * dlog(num / den);
    }
};

Prototype prototype(double centre, int v) {
    return {dexp(gainDb(v) / 40.0 * kLn10), quality(v), centre};
}

// ---------------------------------------------------------------------------
// Squared magnitude of a section at phi1 = sin^2(w/2):
// |B|^2 = (b0+b1+b2)^2 phi0 + (b0-b1+b2)^2 phi1 - 4 b0 b2 phi2, phi0 = 1 - phi1,
// phi2 = 4 phi0 phi1; the same for the denominator with a0 = 1.

using Vec = std::array<double, 5>;  // b0, b1, b2, a1, a2

struct Point {
    double phi1 = 0;
    double target = 0;  // dB
};

bool stablePoles(const Vec& p) { return std::abs(p[4]) < 1.0 && std::abs(p[3]) < 1.0 + p[4]; }

// Error in dB against the target; grad gets d(error)/d(coefficient).
// Returns NaN where the response has a zero or a pole on the unit circle.
double errorDb(const Vec& p, const Point& pt, Vec* grad) {
    const double p1 = pt.phi1, p0 = 1.0 - p1, p2 = 4.0 * p0 * p1;
    const double s0 = p[0] + p[1] + p[2], s1 = p[0] - p[1] + p[2];
    const double t0 = 1.0 + p[3] + p[4], t1 = 1.0 - p[3] + p[4];
    const double num = s0 * s0 * p0 + s1 * s1 * p1 - 4.0 * p[0] * p[2] * p2;
    const double den = t0 * t0 * p0 + t1 * t1 * p1 - 4.0 * p[4] * p2;
    if (!(num > 0.0) || !(den > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (grad) {
        const double kn = kDbPerLnPower / num, kd = kDbPerLnPower / den;
        (*grad)[0] = kn * (2.0 * s0 * p0 + 2.0 * s1 * p1 - 4.0 * p[2] * p2);
        (*grad)[1] = kn * (2.0 * s0 * p0 - 2.0 * s1 * p1);
        (*grad)[2] = kn * (2.0 * s0 * p0 + 2.0 * s1 * p1 - 4.0 * p[0] * p2);
        (*grad)[3] = -kd * (2.0 * t0 * p0 - 2.0 * t1 * p1);
        (*grad)[4] = -kd * (2.0 * t0 * p0 + 2.0 * t1 * p1 - 4.0 * p2);
    }
    return kDbPerLnPower * dlog(num / den) - pt.target;
}

// ---------------------------------------------------------------------------
// Fit

constexpr double kFitLowHz = 20.0;
constexpr double kFitHighHz = 20000.0;
constexpr int kFitPoints = 200;
constexpr double kCapDb = 0.16;
constexpr double kCapTopOfNyquist = 0.9;
constexpr int kCapPoints = 400;
constexpr int kFitIterations = 200;
constexpr int kCapIterations = 60;
constexpr int kMaxTries = 40;
constexpr double kGlideMargin = 1e-4;  // of |B - A| at the centre

struct Problem {
    std::vector<Point> fit;  // least squares
    std::vector<Point> cap;  // |error| <= kCapDb, penalised with weight mu
    double mu = 0;
    // When tied, b0 follows from the others so that
    // Re(B - A)(e^jw0) = (b0 - 1) + (b1 - a1) cos w0 + (b2 - a2) cos 2w0 = level - 1.
    bool tied = false;
    double cos1 = 0, cos2 = 0, level = 0;

    Vec tie(Vec p) const {
        if (tied) p[0] = level - (p[1] - p[3]) * cos1 - (p[2] - p[4]) * cos2;
        return p;
    }

    double cost(const Vec& p) const {
        double c = 0;
        for (const Point& pt : fit) {
            const double e = errorDb(p, pt, nullptr);
            c += e * e;
        }
        if (mu > 0) {
            for (const Point& pt : cap) {
                const double x = std::abs(errorDb(p, pt, nullptr)) - kCapDb;
                if (!(x <= 0)) c += mu * x * x;  // NaN stays NaN
            }
        }
        return c;  // NaN if any point is degenerate
    }
};

// Solves m x = rhs for the leading n x n block (partial pivoting); false if
// singular.
bool solve(std::array<Vec, 5> m, Vec& x, int n) {
    for (int i = 0; i < n; ++i) {
        int piv = i;
        for (int r = i + 1; r < n; ++r)
            if (std::abs(m[r][i]) > std::abs(m[piv][i])) piv = r;
        std::swap(m[i], m[piv]);
        std::swap(x[i], x[piv]);
        if (!(std::abs(m[i][i]) > 0.0)) return false;
        for (int r = i + 1; r < n; ++r) {
            const double f = m[r][i] / m[i][i];
            for (int c = i; c < n; ++c) m[r][c] -= f * m[i][c];
            x[r] -= f * x[i];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        for (int c = i + 1; c < n; ++c) x[i] -= m[i][c] * x[c];
        x[i] /= m[i][i];
    }
    return true;
}

// Levenberg-Marquardt with Marquardt scaling over the free coefficients (all
// five, or b1..a2 when tied); keeps the poles stable. Stops after
// `iterations` or when no step lowers the cost.
Vec minimise(const Problem& prob, Vec p, int iterations) {
    const int n = prob.tied ? 4 : 5;
    const int first = 5 - n;
    // d(b0)/d(free coefficient) when tied
    const Vec db0 = {0.0, -prob.cos1, -prob.cos2, prob.cos1, prob.cos2};
    p = prob.tie(p);
    double lambda = 1e-3;
    double c = prob.cost(p);
    for (int it = 0; it < iterations; ++it) {
        std::array<Vec, 5> jtj{};
        Vec jte{};
        auto add = [&](double r, const Vec& g, double w) {
            Vec h{};
            for (int i = 0; i < n; ++i) h[i] = g[first + i] + (prob.tied ? g[0] * db0[first + i] : 0.0);
            for (int i = 0; i < n; ++i) {
                jte[i] -= w * r * h[i];
                for (int j = 0; j < n; ++j) jtj[i][j] += w * h[i] * h[j];
            }
        };
        for (const Point& pt : prob.fit) {
            Vec g{};
            add(errorDb(p, pt, &g), g, 1.0);
        }
        if (prob.mu > 0) {
            for (const Point& pt : prob.cap) {
                Vec g{};
                const double e = errorDb(p, pt, &g);
                const double over = std::abs(e) - kCapDb;
                if (over > 0) add(e > 0 ? over : -over, g, prob.mu);
            }
        }
        bool moved = false;
        for (int tries = 0; tries < kMaxTries && !moved; ++tries) {
            std::array<Vec, 5> m = jtj;
            for (int i = 0; i < n; ++i) m[i][i] *= 1.0 + lambda;
            Vec step = jte;
            if (solve(m, step, n)) {
                Vec q = p;
                for (int i = 0; i < n; ++i) q[first + i] += step[i];
                q = prob.tie(q);
                const double cq = stablePoles(q) ? prob.cost(q) : std::numeric_limits<double>::quiet_NaN();
                if (cq < c) {
                    p = q;
                    c = cq;
                    lambda = std::max(lambda / 3.0, 1e-15);
                    moved = true;
                    continue;
                }
            }
            lambda *= 4.0;
        }
        if (!moved) break;
    }
    return p;
}

double worstOnCap(const Problem& prob, const Vec& p) {
    double w = 0;
    for (const Point& pt : prob.cap) w = std::max(w, std::abs(errorDb(p, pt, nullptr)));
    return w;
}

Point point(double freq, double rate, const Prototype& proto) {
    const double s = dsin(kPi * freq / rate);
    return {s * s, proto.db(freq)};
}

Vec toVec(const Coeffs& c) { return {c.b0, c.b1, c.b2, c.a1, c.a2}; }

// ---------------------------------------------------------------------------
// Fixed records: part of the product, written exactly as these texts.

struct Fixed {
    int rate, range, band, value;
    const char* text[5];
};

constexpr Fixed kFixed[] = {
    {0, 0, 0, -8, {"0.996246992", "-1.98737132", "0.99117256", "-1.98739184", "0.987440074"}},
    {0, 0, 0, -1, {"0.996469999", "-1.9370515", "0.940628334", "-1.93718594", "0.937232731"}},
    {0, 0, 0, 1, {"1.00331087", "-1.94763108", "0.944367324", "-1.94751302", "0.947560161"}},
    {0, 0, 0, 8, {"1.00351887", "-1.99521219", "0.99174174", "-1.99519341", "0.995241835"}},
    {0, 0, 6, -8, {"0.590235364", "0.138328329", "0.159615632", "-0.0956455912", "-0.0165995154"}},
    {0, 0, 6, 8, {"1.66795533", "-0.115563701", "-0.0015109212", "0.256759155", "0.294904301"}},
    {1, 1, 6, 8, {"1.41730376", "-1.18968466", "0.307732562", "-1.01491947", "0.550423236"}},
};

const Fixed* fixedRecord(int r, int h, int b, int v) {
    for (const Fixed& f : kFixed)
        if (f.rate == r && f.range == h && f.band == b && f.value == v) return &f;
    return nullptr;
}

std::string number(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

}  // namespace

Coeffs runtimeBand(double rate, double centre, int v) {
    const double g = gainDb(v);
    if (g == 0.0) return {};
    const double fc = std::min(0.49 * rate, centre);
    const double a = dexp(g / 40.0 * kLn10);
    const double q = quality(v);
    const double w0 = 2.0 * kPi * fc / rate;
    const double zeta = 1.0 / (2.0 * a * q);
    const double a2 = dexp(-2.0 * zeta * w0);
    double a1 = 0;
    if (zeta <= 1.0) {
        a1 = -2.0 * dexp(-zeta * w0) * dcos(w0 * std::sqrt(1.0 - zeta * zeta));
    } else {
        const double d = std::sqrt(zeta * zeta - 1.0);
        a1 = -(dexp(-w0 * (zeta - d)) + dexp(-w0 * (zeta + d)));
    }
    const double sh = dsin(w0 / 2.0);
    const double phi1 = sh * sh, phi0 = 1.0 - phi1, phi2 = 4.0 * phi0 * phi1;
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double om = (rate / 2.0) / fc;
    const double u = (1.0 - om * om) * (1.0 - om * om);
    const double R = (u + (a * om / q) * (a * om / q)) / (u + (om / (a * q)) * (om / (a * q)));
    const double B0 = A0;
    const double B1 = R * A1;
    const double a4 = (a * a) * (a * a);
    const double B2 = ((A0 * phi0 + A1 * phi1 + A2 * phi2) * a4 - B0 * phi0 - B1 * phi1) / phi2;
    const double W = (std::sqrt(B0) + std::sqrt(B1)) / 2.0;
    const double D = std::sqrt(std::max(0.0, W * W + B2));
    return {(W + D) / 2.0, (std::sqrt(B0) - std::sqrt(B1)) / 2.0, (W - D) / 2.0, a1, a2};
}

Coeffs designBand(double rate, double centre, int v) {
    if (v == 0) return {};
    const Prototype proto = prototype(centre, v);
    Problem prob;
    prob.fit.reserve(kFitPoints);
    for (int i = 0; i < kFitPoints; ++i) {
        const double f = kFitLowHz * dexp(i / (kFitPoints - 1.0) * dlog(kFitHighHz / kFitLowHz));
        prob.fit.push_back(point(f, rate, proto));
    }
    const double capHigh = kCapTopOfNyquist * rate / 2.0;
    prob.cap.reserve(kCapPoints);
    for (int i = 0; i < kCapPoints; ++i) {
        const double f = i == kCapPoints - 1
                             ? capHigh
                             : kFitLowHz * dexp(i / (kCapPoints - 1.0) * dlog(capHigh / kFitLowHz));
        prob.cap.push_back(point(f, rate, proto));
    }

    Vec p = minimise(prob, toVec(runtimeBand(rate, centre, v)), kFitIterations);

    // Next to the identity: a glide to value 0 moves the centre gain
    // monotonically only if Re(B - A) at the centre has the sign of v (else
    // the gain overshoots 0 on the way). Where the fit has it the other way
    // round (see the top of this file), hold it at a small margin instead.
    if (std::abs(v) == 1) {
        const double w0 = 2.0 * kPi * centre / rate;
        double s1 = 0, c1 = 0, s2 = 0, c2 = 0;
        dsincos(w0, s1, c1);
        dsincos(2.0 * w0, s2, c2);
        prob.cos1 = c1;
        prob.cos2 = c2;
        const double re = (p[0] - 1.0) + (p[1] - p[3]) * c1 + (p[2] - p[4]) * c2;
        const double im = -(p[1] - p[3]) * s1 - (p[2] - p[4]) * s2;
        const double margin = kGlideMargin * std::sqrt(re * re + im * im);
        if (v * re < margin) {
            prob.tied = true;
            prob.level = 1.0 + v * margin;
            p = minimise(prob, p, kFitIterations);
        }
    }
    if (worstOnCap(prob, p) > kCapDb) {
        for (double mu = 1e2; mu <= 1e10; mu *= 100.0) {
            prob.mu = mu;
            p = minimise(prob, p, kCapIterations);
        }
    }

    // Guard: the fit must stay a stable, minimum-phase section.
    const bool minPhase = p[0] > 0 && std::abs(p[2]) < p[0] && std::abs(p[1]) < p[0] + p[2];
    if (!stablePoles(p) || !minPhase) throw std::runtime_error("band design left the stable, minimum-phase region");
    return {p[0], p[1], p[2], p[3], p[4]};
}

std::string tableText() {
    std::string out;
    out += "// Generated by the band-table target (tools/bandtable/gen_band_table).\n";
    out += "// Do not edit by hand: change tools/bandtable/BandDesign.cpp and rebuild band-table.\n";
    out += "//\n";
    out += "// Initializer of double kTab[rate][range][band][step][5]: rate 0 = 44100 Hz,\n";
    out += "// 1 = 48000 Hz; range 1 = Half; step = band value + 8. Each record is\n";
    out += "// {b0, b1, b2, a1, a2} of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).\n";
    for (int r = 0; r < kRates; ++r) {
        const std::string rate = std::to_string(static_cast<int>(kRate[r])) + " Hz";
        out += "{  // " + rate + "\n";
        for (int h = 0; h < kRanges; ++h) {
            out += "    {  // " + rate + ", range " + std::to_string(h) + "\n";
            for (int b = 0; b < kBands; ++b) {
                out += "        {  // " + rate + ", range " + std::to_string(h) + ", band " + std::to_string(b) + "\n";
                for (int s = 0; s < kSteps; ++s) {
                    const int v = s - 8;
                    std::string fields[5];
                    if (const Fixed* f = fixedRecord(r, h, b, v)) {
                        for (int k = 0; k < 5; ++k) fields[k] = f->text[k];
                    } else {
                        const Coeffs c = designBand(kRate[r], kCentre[h][b], v);
                        const double x[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
                        for (int k = 0; k < 5; ++k) fields[k] = number(x[k]);
                    }
                    out += "            {";
                    for (int k = 0; k < 5; ++k) out += (k ? ", " : "") + fields[k];
                    out += "},  // " + rate + ", range " + std::to_string(h) + ", band " + std::to_string(b) +
                           ", value " + (v > 0 ? "+" : "") + std::to_string(v) + "\n";
                }
                out += "        },\n";
            }
            out += "    },\n";
        }
        out += "},\n";
    }
    return out;
}

}  // namespace bandtable

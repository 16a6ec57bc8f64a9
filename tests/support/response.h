// Frequency response of second-order sections, evaluated from the coefficients
// with plain complex arithmetic. Independent of the plug-in's own code: filter
// tests measure what a set of coefficients does, not what the design meant.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>

namespace testsupport {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

template <class C>
Section section(const C& c) {
    return {c.b0, c.b1, c.b2, c.a1, c.a2};
}

inline std::complex<double> response(const Section& s, double freq, double rate) {
    const double w = 2.0 * std::numbers::pi * freq / rate;
    const std::complex<double> z1 = std::polar(1.0, -w);  // z^-1
    const std::complex<double> z2 = z1 * z1;
    return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
}

inline double magnitudeDb(const Section& s, double freq, double rate) {
    return 20.0 * std::log10(std::abs(response(s, freq, rate)));
}

inline double chainDb(std::span<const Section> chain, double freq, double rate) {
    std::complex<double> h = 1.0;
    for (const Section& s : chain) h *= response(s, freq, rate);
    return 20.0 * std::log10(std::abs(h));
}

// Both poles strictly inside the unit circle (the stability triangle of a1, a2).
inline bool stable(const Section& s) {
    return std::abs(s.a2) < 1.0 && std::abs(s.a1) < 1.0 + s.a2;
}

// The band prototype: gain and quality of a band value, and the analog
// response H(s) = (s^2 + (A/Q)s + 1) / (s^2 + s/(A Q) + 1) in dB at freq.
inline double bandGainDb(double v) { return (1.02 - 0.0045 * std::abs(v)) * v; }

inline double bandQ(double v) {
    const double q = 0.122 * std::pow(std::abs(v), 0.976);
    return v < 0 ? q * 0.934 : q;
}

inline double analogBandDb(double v, double centre, double freq) {
    if (v == 0) return 0.0;
    const double a = std::pow(10.0, bandGainDb(v) / 40.0);
    const double q = bandQ(v);
    const std::complex<double> s(0.0, freq / centre);
    const std::complex<double> h = (s * s + (a / q) * s + 1.0) / (s * s + s / (a * q) + 1.0);
    return 20.0 * std::log10(std::abs(h));
}

// Amplitude of the sinusoid at `freq` in a measured signal, by a least-squares
// fit of cos, sin and a constant (any window length; use several periods).
inline double sineAmplitude(std::span<const float> y, double freq, double rate) {
    const double w = 2.0 * std::numbers::pi * freq / rate;
    // Normal equations of y ~ a cos + b sin + c.
    double m[3][4] = {};
    for (size_t k = 0; k < y.size(); ++k) {
        const double basis[3] = {std::cos(w * static_cast<double>(k)), std::sin(w * static_cast<double>(k)), 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
            m[i][3] += basis[i] * static_cast<double>(y[k]);
        }
    }
    for (int i = 0; i < 3; ++i)  // Gauss-Jordan; the matrix is positive definite
        for (int r = 0; r < 3; ++r) {
            if (r == i) continue;
            const double f = m[r][i] / m[i][i];
            for (int j = i; j < 4; ++j) m[r][j] -= f * m[i][j];
        }
    const double a = m[0][3] / m[0][0];
    const double b = m[1][3] / m[1][1];
    return std::hypot(a, b);
}

}  // namespace testsupport

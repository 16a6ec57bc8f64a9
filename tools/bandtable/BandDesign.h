// Design of the precomputed peaking-band table (src/BandTable.inc) for the two
// native rates. Deterministic: the same text, bit for bit, on every run.
#pragma once

#include <string>

namespace bandtable {

inline constexpr int kRates = 2;   // 0 = 44100 Hz, 1 = 48000 Hz
inline constexpr int kRanges = 2;  // 1 = "Half" switch on
inline constexpr int kBands = 7;
inline constexpr int kSteps = 17;  // step = band value + 8

inline constexpr double kRate[kRates] = {44100.0, 48000.0};

inline constexpr double kCentre[kRanges][kBands] = {
    {48.9, 130.39, 327.5, 852.8, 2095.7, 5260.6, 13225.0},
    {25.6, 65.2, 163.75, 426.4, 1047.85, 2630.3, 6612.5},
};

struct Coeffs {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The table's own design for band value v (-8..8) at rate and centre [Hz];
// identity for v = 0. Ignores the fixed records (see tableText).
Coeffs designBand(double rate, double centre, int v);

// The plug-in's run-time design (impulse-invariant poles, numerator matched
// at DC, centre and Nyquist), used as the fit's starting point.
Coeffs runtimeBand(double rate, double centre, int v);

// Complete content of src/BandTable.inc: the fixed records as their texts,
// every other record from designBand printed with "%.17g".
std::string tableText();

}  // namespace bandtable

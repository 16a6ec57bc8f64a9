// Velt Mastering EQ: a stereo mastering equaliser. Two sides (left/right or
// mid/side) with seven stepped peaking bands, an In and a Half switch and a
// stepped gain each; Link, Mode, elliptic cut filters, a fixed tilt and an
// output level. 24 parameters, no editor.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "zel/zel.h"

namespace {

constexpr int kBands = 7;
constexpr const char* kBandId[kBands] = {"50", "130", "320", "800", "2k", "5k", "12k"};
constexpr const char* kBandName[kBands] = {"50", "130", "320", "800", "2k", "5k", "12.5k"};

// Parameter indices.
enum : int {
    kOut = 0,
    kSideBase = 1,  // side s: bands at 1 + 10s .. 7 + 10s, then In, Half, Gain
    kLink = 21,
    kMode = 22,
    kFilter = 23,
    kParamCount = 24,
};
constexpr int kSideStride = 10;
constexpr int kInOffset = 7;
constexpr int kHalfOffset = 8;
constexpr int kGainOffset = 9;

// ---------------------------------------------------------------------------
// Filter design. Coefficients and states are double precision; nothing here
// allocates. Only Biquad::step runs per sample.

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

// Peaking section for a band value (-8 .. +8, fractional while gliding).
// Table path (rateIndex 0 or 1): linear interpolation between neighbouring
// records, no transcendental function. Run-time path (rateIndex -1): poles by
// impulse invariance, numerator matched in magnitude to the analog prototype at
// DC, at the centre and at Nyquist.
Coef designBand(double rate, int32_t rateIndex, int range, int band, float value) {
    if (rateIndex == 0 || rateIndex == 1) {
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

    const double v = value;
    const double g = bandGain(v);
    if (g == 0.0) return {};
    const double fc = std::min(kMaxCentre * rate, kCentre[range][band]);
    const double A = std::pow(10.0, g / 40.0);
    const double Q = bandQuality(v);
    const double w0 = 2.0 * kPi * fc / rate;
    const double zeta = 1.0 / (2.0 * A * Q);

    const double a2 = std::exp(-2.0 * zeta * w0);
    double a1;
    if (zeta <= 1.0) {
        a1 = -2.0 * std::exp(-zeta * w0) * std::cos(w0 * std::sqrt(1.0 - zeta * zeta));
    } else {
        // -2 e^(-zeta w0) cosh(w0 r) as the sum of the two real poles, which stays
        // finite where e^(-zeta w0) underflows and the cosh overflows.
        const double r = std::sqrt((zeta - 1.0) * (zeta + 1.0));
        const double big = zeta + r;
        a1 = -(std::exp(-w0 / big) + std::exp(-w0 * big));  // zeta - r == 1 / (zeta + r)
    }

    const double phi1 = std::sin(w0 / 2.0) * std::sin(w0 / 2.0);
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;

    // Squared magnitude of the prototype at Nyquist, scaled by Q^2 top and bottom
    // so that it stays finite for values close to 0.
    const double W = (rate / 2.0) / fc;
    const double u = (1.0 - W * W) * (1.0 - W * W) * Q * Q;
    const double R = (u + (A * W) * (A * W)) / (u + (W / A) * (W / A));

    const double A4 = (A * A) * (A * A);  // squared linear centre gain
    const double B0 = A0;
    const double B1 = R * A1;
    const double B2 = ((A0 * phi0 + A1 * phi1 + A2 * phi2) * A4 - B0 * phi0 - B1 * phi1) / phi2;
    const double sqB0 = std::sqrt(B0);
    const double sqB1 = std::sqrt(B1);
    const double Wsum = (sqB0 + sqB1) / 2.0;
    const double D2 = Wsum * Wsum + B2;
    const double D = D2 > 0.0 ? std::sqrt(D2) : 0.0;
    return {(Wsum + D) / 2.0, (sqB0 - sqB1) / 2.0, (Wsum - D) / 2.0, a1, a2};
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

// Glides: every 16-sample piece moves a band value or side gain by 6 % of the
// distance left (in proportion for a shorter piece), snapping when close.
constexpr int kSubBlock = 16;
constexpr float kSubBlockScale = 0.0625f;  // 1 / kSubBlock
constexpr float kGlide = 0.06f;
constexpr float kBandSnap = 0.02f;
constexpr float kGainSnap = 0.001f;

// The class is file-local too: only the entry point leaves this source.

class VeltMasteringEQ : public zel::Plugin {
  public:
    VeltMasteringEQ() {
        name = "Velt Mastering EQ";
        vendor = "Brevanto";
        uniqueId = vstFourCC("VtEq");
        version = 1000;
        isInstrument = false;
        numInputs = 2;
        numOutputs = 2;
        wantsMidi = false;
        sendsMidi = false;
        latency = 0;
        tailSize = 1;

        addParam(floatParam("out", "Output", "dB", -12, 12, 0, 1));
        const char* idPrefix[2] = {"lm", "rs"};
        const char* namePrefix[2] = {"L/M ", "R/S "};
        for (int side = 0; side < 2; ++side) {
            const std::string id = idPrefix[side];
            const std::string nm = namePrefix[side];
            for (int band = 0; band < kBands; ++band)
                addParam(intParam(id + kBandId[band], nm + kBandName[band], "dB", -8, 8, 0));
            addParam(boolParam(id + "in", nm + "In", true));
            addParam(boolParam(id + "half", nm + "Half", false));
            addParam(intParam(id + "gain", nm + "Gain", "dB", -8, 8, 0));
        }
        addParam(boolParam("link", "Link", true));
        addParam(zel::choiceParam("mode", "Mode", {"Left/Right", "Mid/Side"}, 0));
        addParam(zel::choiceParam("filter", "Filter", {"Off", "70 Hz", "15 kHz", "70 + 15k"}, 0));

        if (paramCount() != kParamCount) zel::log("Velt Mastering EQ: parameter count mismatch");
    }

    bool formatValue(int index, float plainValue, std::string& text) override {
        char buf[24];
        if (index == kOut) {
            zel::text::formatFixed(buf, sizeof buf, plainValue, 1, true);
        } else if (isBand(index)) {
            // "Peak 3", "Dip 2" or "0".
            const long v = std::lroundf(plainValue);
            const char* word = v > 0 ? "Peak " : v < 0 ? "Dip " : "";
            const size_t n = std::strlen(word);
            std::memcpy(buf, word, n);
            zel::text::formatInt(buf + n, sizeof buf - n, v < 0 ? -v : v);
        } else if (index == kSideBase + kGainOffset || index == kSideBase + kSideStride + kGainOffset) {
            zel::text::formatInt(buf, sizeof buf, std::lroundf(plainValue), true);
        } else {
            return false;
        }
        text = buf;
        return true;
    }

    // One side's settings as read at the start of a block.
    struct SideSettings {
        float bands[kBands];
        bool in;
        bool half;
        float gain;
    };

    // Audio thread (or internalResume while processing is off).
    void prepare(double newRate, int /*maxBlockSize*/) override {
        rate = newRate > 0.0 ? newRate : 44100.0;
        reset();
    }

    // Back to rest at the current settings: states cleared, glides at their
    // targets, cut chain (and on a rate change the tilt) rebuilt.
    void reset() override {
        for (auto& side : bandSections)
            for (Biquad& s : side) s.clear();
        for (auto& chain : cutSections)
            for (Biquad& s : chain) s.clear();
        for (Biquad& s : tiltSections) s.clear();
        for (int side = 0; side < 2; ++side) {
            const SideSettings s = read(side);
            std::copy(std::begin(s.bands), std::end(s.bands), bandValue[side]);
            sideGainDb[side] = s.gain;
        }
        coefficientsValid = false;
        filterMode = -1;
        outputGain = std::pow(10.0f, plainValue(kOut) / 20.0f);
        makeFilter(static_cast<int>(std::lroundf(plainValue(kFilter))));
    }

    // Audio thread. Parameters are read once per block; band values and side
    // gains glide per 16-sample piece, the output gain ramps across the block.
    // Inputs and outputs may share memory. A null channel reads as silence and
    // a null output channel is not written.
    void process(zel::ProcessContext& context) override {
        const float* inL = context.inputs != nullptr && context.numInputs >= 1 ? context.inputs[0] : nullptr;
        const float* inR = context.inputs != nullptr && context.numInputs >= 2 ? context.inputs[1] : inL;
        float* outL = context.outputs != nullptr && context.numOutputs >= 1 ? context.outputs[0] : nullptr;
        float* outR = context.outputs != nullptr && context.numOutputs >= 2 ? context.outputs[1] : outL;
        if (outR == outL) outR = nullptr;  // one output: only the left result is written
        const int n = context.numSamples;

        if (context.sampleRate > 0.0 && context.sampleRate != rate) {
            rate = context.sampleRate;
            coefficientsValid = false;
            filterMode = -1;
        }
        const bool midSide = std::lroundf(plainValue(kMode)) == 1;
        const int f = static_cast<int>(std::lroundf(plainValue(kFilter)));
        if (f != filterMode) makeFilter(f);

        const SideSettings set[2] = {read(0), plainValue(kLink) >= 0.5f ? read(0) : read(1)};
        for (int side = 0; side < 2; ++side) {
            if (set[side].half != halfState[side]) {
                halfState[side] = set[side].half;
                coefficientsValid = false;
            }
            if (set[side].in != inState[side]) {
                inState[side] = set[side].in;
                if (inState[side])
                    for (Biquad& s : bandSections[side]) s.clear();
            }
        }
        const float target = std::pow(10.0f, plainValue(kOut) / 20.0f);

        if (n > 0) {
            const float step = (target - outputGain) / static_cast<float>(n);
            for (int o = 0; o < n; o += kSubBlock) {
                const int len = std::min(kSubBlock, n - o);
                float gainStart[2], gainEnd[2];
                glide(set, len, gainStart, gainEnd);
                runPiece(inL != nullptr ? inL + o : nullptr, inR != nullptr ? inR + o : nullptr,
                         outL != nullptr ? outL + o : nullptr, outR != nullptr ? outR + o : nullptr, o, len, midSide,
                         gainStart, gainEnd, step);
            }
        }

        outputGain = target;
        for (int ch = 0; ch < 2; ++ch) {
            for (Biquad& s : bandSections[ch])
                if (!std::isfinite(s.s1) || !std::isfinite(s.s2)) s.clear();
            for (Biquad& s : cutSections[ch])
                if (!std::isfinite(s.s1) || !std::isfinite(s.s2)) s.clear();
            if (!std::isfinite(tiltSections[ch].s1)) tiltSections[ch].clear();
        }
    }

    // Side 0 reads parameters 1..10, side 1 parameters 11..20.
    SideSettings read(int side) const {
        const int b = kSideBase + kSideStride * side;
        SideSettings s;
        for (int j = 0; j < kBands; ++j) s.bands[j] = static_cast<float>(std::lroundf(plainValue(b + j)));
        s.in = plainValue(b + kInOffset) >= 0.5f;
        s.half = plainValue(b + kHalfOffset) >= 0.5f;
        s.gain = static_cast<float>(std::lroundf(plainValue(b + kGainOffset)));
        return s;
    }

    // Rebuilds both cut chains for a Filter choice (0 off, 1 high-pass, 2
    // low-pass, 3 both, high-pass first) at `rate` and clears their states; the
    // tilt is redesigned, and its states cleared, only when the rate changed.
    void makeFilter(int mode) {
        filterMode = mode;
        cutSectionCount = 0;
        Coef c[3];
        for (const bool highPass : {true, false}) {
            if (highPass ? (mode != 1 && mode != 3) : (mode != 2 && mode != 3)) continue;
            const int32_t m = elliptic(rate, highPass, c);
            for (auto& chain : cutSections)
                for (int32_t i = 0; i < m; ++i) chain[cutSectionCount + i].coef = c[i];
            cutSectionCount += m;
        }
        for (auto& chain : cutSections)
            for (Biquad& s : chain) s.clear();

        if (!(rate == tiltRate)) {
            const double K = std::tan(kTiltWarp / rate);
            const Coef tilt{kTiltGain * (K + kTiltStep) / (K + 1.0), kTiltGain * (K - kTiltStep) / (K + 1.0), 0.0,
                            (K - 1.0) / (K + 1.0), 0.0};
            for (Biquad& s : tiltSections) {
                s.coef = tilt;
                s.clear();
            }
            tiltRate = rate;
        }
    }

    // Processing state; audio thread only.
    double rate = 44100.0;
    Biquad bandSections[2][kBands];             // [side][band]
    Biquad cutSections[2][kMaxCutSections];     // [output channel][section]
    Biquad tiltSections[2];                     // [output channel]
    double tiltRate = 0.0;                      // 0 before the first design
    int32_t cutSectionCount = 0;
    int32_t filterMode = -1;                    // -1: rebuild
    float bandValue[2][kBands] = {};            // gliding band values
    bool bandActive[2][kBands] = {};            // band value is not 0
    bool halfState[2] = {false, false};
    bool inState[2] = {true, true};
    bool coefficientsValid = false;             // band coefficients match rate and halfState
    float sideGainDb[2] = {0.0f, 0.0f};         // gliding side gains
    float outputGain = 1.0f;                    // linear, reached at the end of the last block

  private:
    // Moves the glides by one piece of `len` samples and refreshes the band
    // coefficients of a side whose values moved (or all, when invalid). Returns
    // each side's linear gain at the start and the end of the piece.
    void glide(const SideSettings (&set)[2], int len, float (&gainStart)[2], float (&gainEnd)[2]) {
        const int32_t rateIndex = tableRateIndex(rate);
        const float amount = kGlide * static_cast<float>(len) * kSubBlockScale;
        for (int side = 0; side < 2; ++side) {
            const SideSettings& s = set[side];
            bool changed = false;
            for (int j = 0; j < kBands; ++j) {
                const float d = s.bands[j] - bandValue[side][j];
                if (d != 0.0f) {
                    bandValue[side][j] = std::fabs(d) < kBandSnap ? s.bands[j] : bandValue[side][j] + d * amount;
                    changed = true;
                }
            }
            if (changed || !coefficientsValid) {
                for (int j = 0; j < kBands; ++j) {
                    bandSections[side][j].coef = designBand(rate, rateIndex, halfState[side] ? 1 : 0, j, bandValue[side][j]);
                    bandActive[side][j] = bandValue[side][j] != 0.0f;
                }
            }
            const float start = sideGainDb[side];
            float v = start + (s.gain - start) * amount;
            if (std::fabs(s.gain - v) < kGainSnap) v = s.gain;
            sideGainDb[side] = v;
            gainStart[side] = std::pow(10.0f, start / 20.0f);
            gainEnd[side] = v == start ? gainStart[side] : std::pow(10.0f, v / 20.0f);
        }
        coefficientsValid = true;
    }

    // One piece of at most 16 samples, stage by stage; `o` is the piece's offset
    // in the block. All inputs of the piece are read before any output is written.
    void runPiece(const float* inL, const float* inR, float* outL, float* outR, int o, int len, bool midSide,
                  const float (&gainStart)[2], const float (&gainEnd)[2], float step) {
        float l[kSubBlock], r[kSubBlock];
        for (int k = 0; k < len; ++k) l[k] = inL != nullptr ? inL[k] : 0.0f;
        for (int k = 0; k < len; ++k) r[k] = inR != nullptr ? inR[k] : 0.0f;

        double x[2][kSubBlock];
        for (int k = 0; k < len; ++k) {
            float a = l[k], b = r[k];
            if (midSide) {
                a = (l[k] + r[k]) * 0.5f;
                b = (l[k] - r[k]) * 0.5f;
            }
            x[0][k] = a;
            x[1][k] = b;
        }

        for (int j = 0; j < kBands; ++j) {
            Biquad& s0 = bandSections[0][j];
            Biquad& s1 = bandSections[1][j];
            const bool run0 = inState[0], run1 = inState[1];
            if (run0 && run1 && bandActive[0][j] && bandActive[1][j]) {
                runPair(s0, s1, x[0], x[1], len);
                continue;
            }
            if (run0) runBand(s0, bandActive[0][j], x[0], len);
            if (run1) runBand(s1, bandActive[1][j], x[1], len);
        }

        float y[2][kSubBlock];
        const float flen = static_cast<float>(len);
        for (int side = 0; side < 2; ++side) {
            const float g0 = gainStart[side], dg = gainEnd[side] - gainStart[side];
            for (int k = 0; k < len; ++k) {
                const float t = static_cast<float>(k + 1) / flen;
                y[side][k] = static_cast<float>(x[side][k] * static_cast<double>(g0 + dg * t));
            }
        }

        double c[2][kSubBlock];
        for (int k = 0; k < len; ++k) {
            float L = y[0][k], R = y[1][k];
            if (midSide) {
                L = y[0][k] + y[1][k];
                R = y[0][k] - y[1][k];
            }
            c[0][k] = L;
            c[1][k] = R;
        }
        // The two channels side by side: independent recursions overlap.
        runPair(tiltSections[0], tiltSections[1], c[0], c[1], len);
        for (int32_t i = 0; i < cutSectionCount; ++i) runPair(cutSections[0][i], cutSections[1][i], c[0], c[1], len);

        float* out[2] = {outL, outR};
        for (int ch = 0; ch < 2; ++ch) {
            if (out[ch] == nullptr) continue;
            for (int k = 0; k < len; ++k) {
                const float g = outputGain + static_cast<float>(o + k + 1) * step;
                out[ch][k] = static_cast<float>(c[ch][k]) * g;
            }
        }
    }

    // Two independent sections over their own signals, interleaved so that the
    // two recursions overlap; each keeps its own arithmetic.
    static void runPair(Biquad& s0, Biquad& s1, double* x0, double* x1, int len) {
        Biquad a = s0, b = s1;
        for (int k = 0; k < len; ++k) {
            x0[k] = a.step(x0[k]);
            x1[k] = b.step(x1[k]);
        }
        s0 = a;
        s1 = b;
    }

    // A band section whose value is 0 is an identity once its states are at
    // rest; from then on it is skipped.
    static void runBand(Biquad& s, bool active, double* x, int len) {
        if (active) {
            for (int k = 0; k < len; ++k) x[k] = s.step(x[k]);
            return;
        }
        for (int k = 0; k < len && !s.atRest(); ++k) x[k] = s.step(x[k]);
    }

    static bool isBand(int index) {
        for (int side = 0; side < 2; ++side) {
            const int first = kSideBase + side * kSideStride;
            if (index >= first && index < first + kBands) return true;
        }
        return false;
    }

    static zel::Param floatParam(const char* id, const char* nm, const char* unit, float lo, float hi, float def,
                                 int decimals) {
        zel::Param p;
        p.id = id;
        p.name = nm;
        p.unit = unit;
        p.min = lo;
        p.max = hi;
        p.defaultValue = def;
        p.decimals = decimals;
        return p;
    }

    static zel::Param intParam(const std::string& id, const std::string& nm, const char* unit, float lo, float hi,
                               float def) {
        zel::Param p;
        p.kind = zel::Param::Int;
        p.id = id;
        p.name = nm;
        p.unit = unit;
        p.min = lo;
        p.max = hi;
        p.defaultValue = def;
        p.decimals = 0;
        return p;
    }

    static zel::Param boolParam(const std::string& id, const std::string& nm, bool on) {
        zel::Param p;
        p.kind = zel::Param::Bool;
        p.id = id;
        p.name = nm;
        p.defaultValue = on ? 1.0f : 0.0f;
        return p;
    }
};

}  // namespace

// The exported entry point: one VeltMasteringEQ per VSTPluginMain call.
ZEL_VST_ENTRY(VeltMasteringEQ)

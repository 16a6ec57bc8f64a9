// The audio path written plainly, one sample at a time, as the equaliser's
// documented per-sample order: matrix, bands, side gains, inverse matrix, tilt,
// cut chain, output ramp. It works on a VeltMasteringEQ's own state (and its
// design helpers), so an instance driven by referenceProcess and one driven by
// process() must agree bit for bit in their outputs and in every filter state.
// Include after src/VeltMasteringEQ.cpp.
#pragma once

#include <algorithm>
#include <cmath>

namespace reference {

// The output comes first because both states depend on it, and s1 has to take the old s2 before s2
// is overwritten. The order of the operations decides the rounding, so regrouping a sum can change
// the bits.
inline double stepSection(Biquad& s, double x) {
    const double y = s.coef.b0 * x + s.s1;
    s.s1 = s.coef.b1 * x - s.coef.a1 * y + s.s2;
    s.s2 = s.coef.b2 * x - s.coef.a2 * y;
    return y;
}

// process() of the equaliser, plainly.
inline void process(VeltMasteringEQ& eq, const zel::ProcessContext& c) {
    const float* inL = c.inputs != nullptr && c.numInputs >= 1 ? c.inputs[0] : nullptr;
    // A single input feeds both sides, and a missing one reads as silence further down. With a
    // single output, outR equals outL, which the write at the end checks for.
    const float* inR = c.inputs != nullptr && c.numInputs >= 2 ? c.inputs[1] : inL;
    float* outL = c.outputs != nullptr && c.numOutputs >= 1 ? c.outputs[0] : nullptr;
    float* outR = c.outputs != nullptr && c.numOutputs >= 2 ? c.outputs[1] : outL;
    const int n = c.numSamples;

    // A zero, negative, NaN or infinite rate leaves the old one in use. For a real change, the
    // invalid flag forces new band coefficients and -1 a new filter, as no valid choice equals it.
    if (c.sampleRate > 0.0 && std::isfinite(c.sampleRate) && c.sampleRate != eq.rate) {
        eq.rate = c.sampleRate;
        eq.coefficientsValid = false;
        eq.filterMode = -1;
    }
    float plain[kParamCount];
    for (int i = 0; i < kParamCount; ++i) plain[i] = eq.plainValue(i);
    const long mode = std::lroundf(plain[22]);
    const int f = static_cast<int>(std::lroundf(plain[23]));
    if (f != eq.filterMode) eq.makeFilter(f);
    // With Link on, side 1 takes side 0's settings, but each side keeps its own glide and filter
    // states.
    const VeltMasteringEQ::SideSettings set[2] = {eq.read(0, plain),
                                                  plain[21] >= 0.5f ? eq.read(0, plain) : eq.read(1, plain)};
    for (int side = 0; side < 2; ++side) {
        if (set[side].half != eq.halfState[side]) {
            eq.halfState[side] = set[side].half;
            eq.coefficientsValid = false;
        }
        if (set[side].in != eq.inState[side]) {
            eq.inState[side] = set[side].in;
            // Sections do not run while In is off, so their states are left over from older audio
            // and are cleared when it comes back on.
            if (eq.inState[side])
                for (Biquad& s : eq.bandSections[side]) s.s1 = s.s2 = 0.0;
        }
    }
    const float target = std::pow(10.0f, plain[0] / 20.0f);

    if (n > 0) {
        // One straight ramp over the whole block, not per chunk. The check on n above keeps this
        // from dividing by zero.
        const float step = (target - eq.outputGain) / static_cast<float>(n);
        // Settings glide once per chunk of up to 16 samples: a block of 45 splits into 16, 16 and
        // 13.
        for (int o = 0; o < n; o += 16) {
            const int len = std::min(16, n - o);
            const int32_t rateIndex = eq.rate == 44100.0 ? 0 : eq.rate == 48000.0 ? 1 : -1;
            const float lenF = static_cast<float>(len);
            float gs[2], ge[2];
            for (int side = 0; side < 2; ++side) {
                bool changed = false;
                for (int j = 0; j < 7; ++j) {
                    float& v = eq.bandValue[side][j];
                    const float d = set[side].bands[j] - v;
                    if (d != 0.0f) {
                        // Closes 6% of the gap per full chunk and proportionally less for a
                        // shorter one: from 0 towards 6, 16 samples give 0.36 and 8 give 0.18. The
                        // jump within 0.02 ends the glide on the exact value, which the test
                        // against 0 below relies on.
                        v = std::fabs(d) < 0.02f ? set[side].bands[j] : v + d * 0.06f * lenF * 0.0625f;
                        changed = true;
                    }
                }
                // The flag is set to true only after both sides are done; setting it inside the
                // loop would leave side 1 with old coefficients.
                if (changed || !eq.coefficientsValid) {
                    for (int j = 0; j < 7; ++j) {
                        eq.bandSections[side][j].coef =
                            designBand(eq.rate, rateIndex, eq.halfState[side] ? 1 : 0, j, eq.bandValue[side][j]);
                        eq.bandActive[side][j] = eq.bandValue[side][j] != 0.0f;
                    }
                }
                const float start = eq.sideGainDb[side];
                // The same 6% step, in decibels; the start and end gains then bound a linear ramp
                // across the chunk.
                float v = start + (set[side].gain - start) * 0.06f * lenF * 0.0625f;
                if (std::fabs(set[side].gain - v) < 0.001f) v = set[side].gain;
                eq.sideGainDb[side] = v;
                gs[side] = std::pow(10.0f, start / 20.0f);
                ge[side] = std::pow(10.0f, v / 20.0f);
            }
            eq.coefficientsValid = true;

            for (int k = 0; k < len; ++k) {
                const int i = o + k;
                // Both inputs are read before either output is written, so the buffers may be
                // shared.
                const float l = inL != nullptr ? inL[i] : 0.0f;
                const float r = inR != nullptr ? inR[i] : 0.0f;
                float a = l, b = r;
                // The halves belong here and not in the inverse: l = 1, r = 0 gives 0.5 and 0.5,
                // and a + b, a - b give back 1 and 0.
                if (mode == 1) {
                    a = (l + r) * 0.5f;
                    b = (l - r) * 0.5f;
                }
                double x[2] = {a, b};
                for (int side = 0; side < 2; ++side) {
                    if (!eq.inState[side]) continue;
                    for (int j = 0; j < 7; ++j) {
                        Biquad& s = eq.bandSections[side][j];
                        // A band at 0 keeps running until both states are exactly zero, so its
                        // tail fades out instead of being cut off.
                        if (!eq.bandActive[side][j] && s.s1 == 0.0 && s.s2 == 0.0) continue;
                        x[side] = stepSection(s, x[side]);
                    }
                }
                // Runs from 1/len to 1, so the last sample of a chunk reaches the end gain.
                const float t = static_cast<float>(k + 1) / static_cast<float>(len);
                // The gain is worked out in float, multiplied in double and rounded to float
                // again; each rounding is part of the result.
                a = static_cast<float>(x[0] * static_cast<double>(gs[0] + (ge[0] - gs[0]) * t));
                b = static_cast<float>(x[1] * static_cast<double>(gs[1] + (ge[1] - gs[1]) * t));
                float L = a, R = b;
                if (mode == 1) {
                    L = a + b;
                    R = a - b;
                }
                double y[2] = {L, R};
                for (int ch = 0; ch < 2; ++ch) {
                    y[ch] = stepSection(eq.tiltSections[ch], y[ch]);
                    for (int32_t s = 0; s < eq.cutSectionCount; ++s) y[ch] = stepSection(eq.cutSections[ch][s], y[ch]);
                }
                // Counts from the start of the block, so the ramp continues across chunks.
                const float g = eq.outputGain + static_cast<float>(i + 1) * step;
                if (outL != nullptr) outL[i] = static_cast<float>(y[0]) * g;
                // With one output only the left result is written; otherwise the right would
                // replace it.
                if (outR != nullptr && outR != outL) outR[i] = static_cast<float>(y[1]) * g;
            }
        }
    }

    // Stores the exact target, free of the ramp's rounding. An empty block takes it at once.
    eq.outputGain = target;
    // Non-finite states are cleared once per block, so a bad sample can affect the rest of its own
    // block but not the next.
    for (int ch = 0; ch < 2; ++ch) {
        for (Biquad& s : eq.bandSections[ch])
            if (!std::isfinite(s.s1) || !std::isfinite(s.s2)) s.s1 = s.s2 = 0.0;
        for (Biquad& s : eq.cutSections[ch])
            if (!std::isfinite(s.s1) || !std::isfinite(s.s2)) s.s1 = s.s2 = 0.0;
        if (!std::isfinite(eq.tiltSections[ch].s1)) eq.tiltSections[ch].s1 = eq.tiltSections[ch].s2 = 0.0;
    }
}

}  // namespace reference

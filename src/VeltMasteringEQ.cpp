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
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "zel/zel.h"

#include "FilterDesign.h"
#include "Pipeline.h"

namespace {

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

// Glides: every 16-sample piece moves a band value or side gain by 6 % of the
// distance left (in proportion for a shorter piece), snapping when close.
constexpr int kSubBlock = 16;
constexpr float kSubBlockScale = 0.0625f;  // 1 / kSubBlock
constexpr float kGlide = 0.06f;
constexpr float kBandSnap = 0.02f;
constexpr float kGainSnap = 0.001f;
// A glide's move over a piece of `len` samples, multiplied in this order (a
// factor 0.06 len / 16 taken once rounds differently for a short piece).
template <typename T>
[[gnu::always_inline]] inline T glideMove(T d, float len) {
    return d * kGlide * len * kSubBlockScale;
}

// (k + 1) / len for a piece of len samples, k < len: the side gain ramp; for
// a whole piece also each value twice in a row, once per side.
struct Ramp {
    float t[kSubBlock + 1][kSubBlock] = {};
    float pairs[2 * kSubBlock] = {};
    constexpr Ramp() {
        for (int len = 1; len <= kSubBlock; ++len)
            for (int k = 0; k < len; ++k) t[len][k] = static_cast<float>(k + 1) / static_cast<float>(len);
        for (int k = 0; k < 2 * kSubBlock; ++k) pairs[k] = t[kSubBlock][k / 2];
    }
};
constexpr Ramp kRamp;

constexpr int kTiltChunk = 64;  // samples per pass of the tilt-only path

// The input matrix in single precision: left and right as they are, or mid
// (l + r) / 2 and side (l - r) / 2. For floats and float vectors alike.
template <class F>
[[gnu::always_inline]] inline void toSides(bool midSide, F l, F r, F& a, F& c) {
    a = l;
    c = r;
    if (midSide) {
        a = (l + r) * 0.5f;
        c = (l - r) * 0.5f;
    }
}

// The class is file-local too: only the entry point leaves this source.

class VeltMasteringEQ : public zel::Plugin {
  public:
    VeltMasteringEQ() {
        ::new (packedPlace()) PackedStore();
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
        rate = newRate > 0.0 && std::isfinite(newRate) ? newRate : 44100.0;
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
        const BlockSettings& bs = blockSettings();
        for (int side = 0; side < 2; ++side) {
            const SideSettings s = read(side, settingsPlain);  // each side its own, whatever Link says
            std::copy(std::begin(s.bands), std::end(s.bands), bandValue[side]);
            sideGainDb[side] = s.gain;
        }
        coefficientsValid = false;
        filterMode = -1;
        outputGain = bs.target;
        makeFilter(bs.filter);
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

        if (context.sampleRate > 0.0 && std::isfinite(context.sampleRate) && context.sampleRate != rate) {
            rate = context.sampleRate;
            coefficientsValid = false;
            filterMode = -1;
        }
        const BlockSettings& bs = blockSettings();
        const bool midSide = bs.midSide;
        const int f = bs.filter;
        if (f != filterMode) makeFilter(f);

        const SideSettings (&set)[2] = bs.side;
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
        const float target = bs.target;

        if (n > 0) {
            Block b;
            b.inL = inL;
            b.inR = inR;
            b.outL = outL;
            b.outR = outR;
            b.n = n;
            b.midSide = midSide;
            b.step = (target - outputGain) / static_cast<float>(n);
            b.gain0 = outputGain;
            b.set[0] = set[0];
            b.set[1] = set[1];
            const Kernel kernel = forcedKernel == Kernel::Auto ? autoKernel : forcedKernel;
            statesUnchecked = false;
            for (int o = 0; o < n;) {
                if (!b.hasPending) glidePiece(b, o);
                if (b.pending.refreshed) packedShape = 0;  // band coefficients moved
                const Layout lay = layout();
                if (!lay.draining && lay.count[0] == 0 && lay.count[1] == 0 && cutSectionCount == 0 &&
                    kernel != Kernel::Exact) {
                    // No band and no cut section runs: the tilt alone. Once
                    // the glides have settled, the rest of the block at once.
                    const Piece& p = b.pending;
                    const bool steady = p.gainStart[0] == p.gainEnd[0] && p.gainStart[1] == p.gainEnd[1] &&
                                        settled(b.set);
                    const int len = steady ? n - o : p.len;
                    runTilt(b, o, len, p, steady);
                    // Only the tilt's states moved; its s1 is all the block's end checks.
                    if (!std::isfinite(tiltSections[0].s1) || !std::isfinite(tiltSections[1].s1))
                        statesUnchecked = true;
                    b.hasPending = false;
                    o += len;
                    continue;
                }
                const SegmentFn kernelFn = kernel == Kernel::Exact ? nullptr : segmentKernel(kernel, lay);
                if (lay.draining || kernelFn == nullptr) {
                    // A band just set to 0 runs until its states are at rest:
                    // this piece goes stage by stage.
                    const Piece& p = b.pending;
                    runPiece(inL != nullptr ? inL + o : nullptr, inR != nullptr ? inR + o : nullptr,
                             outL != nullptr ? outL + o : nullptr, outR != nullptr ? outR + o : nullptr, o, p.len,
                             midSide, p.gainStart, p.gainEnd, b.step);
                    statesUnchecked = true;
                    b.hasPending = false;
                    o += p.len;
                    continue;
                }
                o = kernelFn(*this, b, o, lay);
            }
        }

        outputGain = target;
        // A non-finite input can leave states infinite or NaN: such sections
        // start again from rest. The pipelines and the tilt-only path check
        // the states they moved themselves; every other state is as the last
        // block's end left it, finite.
        if (statesUnchecked)
            for (int ch = 0; ch < 2; ++ch) {
                for (Biquad& s : bandSections[ch])
                    if (!std::isfinite(s.s1) || !std::isfinite(s.s2)) s.clear();
                for (Biquad& s : cutSections[ch])
                    if (!std::isfinite(s.s1) || !std::isfinite(s.s2)) s.clear();
                if (!std::isfinite(tiltSections[ch].s1)) tiltSections[ch].clear();
            }
    }

    // The settings a block reads. Plain values are pure functions of the
    // normalised ones, so they are derived again only when one of those moved.
    struct BlockSettings {
        bool midSide = false;
        int filter = 0;
        SideSettings side[2] = {};
        float target = 1.0f;  // linear output gain
    };
    const BlockSettings& blockSettings() {
        float norm[kParamCount];
        snapshot(norm);
        if (settingsValid && std::memcmp(norm, settingsNorm, sizeof norm) == 0) return settings;
        // Plain values from the snapshot, not the cells again: a write landing
        // in between would otherwise be kept under the older values' key. Only
        // the cells that changed are converted again, and only the settings
        // they make up are worked out again.
        static_assert(kParamCount <= 32, "one bit per cell");
        uint32_t moved = 0;  // bit i: cell i changed
        for (int i = 0; i < kParamCount; ++i) {
            if (settingsValid && std::memcmp(&norm[i], &settingsNorm[i], sizeof(float)) == 0) continue;
            settingsNorm[i] = norm[i];
            settingsPlain[i] = params[static_cast<size_t>(i)].toPlain(norm[i]);
            moved |= 1u << i;
        }
        settingsValid = true;
        const float (&plain)[kParamCount] = settingsPlain;
        constexpr uint32_t kSide0 = ((1u << kSideStride) - 1) << kSideBase, kSide1 = kSide0 << kSideStride;
        if (moved & (1u << kMode)) settings.midSide = roundHalfAway(plain[kMode]) == 1.0f;
        if (moved & (1u << kFilter)) settings.filter = static_cast<int>(std::lroundf(plain[kFilter]));
        if (moved & kSide0) settings.side[0] = read(0, plain);
        if (moved & (kSide0 | kSide1 | 1u << kLink))
            settings.side[1] = plain[kLink] >= 0.5f ? settings.side[0] : read(1, plain);
        if (moved & (1u << kOut)) settings.target = std::pow(10.0f, plain[kOut] / 20.0f);
        return settings;
    }
    // Audio thread (and reset): the cache blockSettings keeps, keyed by the
    // cells' bits.
    BlockSettings settings;
    float settingsNorm[kParamCount] = {};
    float settingsPlain[kParamCount] = {};  // plain value of each settingsNorm
    bool settingsValid = false;

    // Every parameter's normalised value, each cell loaded once.
    void snapshot(float (&norm)[kParamCount]) const {
        for (int i = 0; i < kParamCount; ++i) norm[i] = normalisedValue(i);
    }

    // Side 0 reads parameters 1..10, side 1 parameters 11..20; plain values.
    static SideSettings read(int side, const float (&plain)[kParamCount]) {
        const int b = kSideBase + kSideStride * side;
        SideSettings s;
        for (int j = 0; j < kBands; ++j) s.bands[j] = roundHalfAway(plain[b + j]);
        s.in = plain[b + kInOffset] >= 0.5f;
        s.half = plain[b + kHalfOffset] >= 0.5f;
        s.gain = roundHalfAway(plain[b + kGainOffset]);
        return s;
    }

    // static_cast<float>(std::lroundf(x)), without the library call for the
    // values parameters take.
    static float roundHalfAway(float x) {
        if (!(std::fabs(x) < 8388608.0f)) return static_cast<float>(std::lroundf(x));
        int i = static_cast<int>(x);  // toward zero, exact below 2^23
        if (std::fabs(x - static_cast<float>(i)) >= 0.5f) i += x < 0.0f ? -1 : 1;
        return static_cast<float>(i);
    }

    // Rebuilds both cut chains for a Filter choice (0 off, 1 high-pass, 2
    // low-pass, 3 both, high-pass first) at `rate` and clears their states; the
    // tilt (its states cleared) and the band centre terms are redone only when
    // the rate changed.
    void makeFilter(int mode) {
        filterMode = mode;
        packedShape = 0;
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

        if (!(rate == designRate)) {
            // Below 440 Hz the prewarp frequency is held at the corner limit:
            // at 198 Hz and above Nyquist the section would be unstable.
            const double K = std::tan(std::min(kTiltWarp / rate, kPi * kMaxCorner));
            const Coef tilt{kTiltGain * (K + kTiltStep) / (K + 1.0), kTiltGain * (K - kTiltStep) / (K + 1.0), 0.0,
                            (K - 1.0) / (K + 1.0), 0.0};
            for (Biquad& s : tiltSections) {
                s.coef = tilt;
                s.clear();
            }
            for (int range = 0; range < 2; ++range)
                for (int j = 0; j < kBands; ++j) bandTerms[range][j] = centreTerms(rate, range, j);
            designRate = rate;
        }
    }

    // Processing state; audio thread only.
    double rate = 44100.0;
    Biquad bandSections[2][kBands];             // [side][band]
    Biquad cutSections[2][kMaxCutSections];     // [output channel][section]
    Biquad tiltSections[2];                     // [output channel]
    double designRate = 0.0;                    // of the tilt and bandTerms; 0 before the first design
    CentreTerms bandTerms[2][kBands];           // [range][band], for the run-time band design
    int32_t cutSectionCount = 0;
    int32_t filterMode = -1;                    // -1: rebuild
    float bandValue[2][kBands] = {};            // gliding band values
    bool bandActive[2][kBands] = {};            // band value is not 0
    bool halfState[2] = {false, false};
    bool inState[2] = {true, true};
    bool coefficientsValid = false;             // band coefficients match rate and halfState
    bool statesUnchecked = false;               // a section's states may have left the finite range this block
    float sideGainDb[2] = {0.0f, 0.0f};         // gliding side gains
    float outputGain = 1.0f;                    // linear, reached at the end of the last block

  private:
    // A piece whose glides have been taken, waiting to be processed.
    struct Piece {
        int len = 0;
        bool refreshed = false;  // band coefficients were set for this piece
        bool flipped = false;    // some band's active flag changed
        float gainStart[2] = {1.0f, 1.0f}, gainEnd[2] = {1.0f, 1.0f};
    };

    // One block's channels and settings, as read at its start.
    struct Block {
        const float* inL = nullptr;
        const float* inR = nullptr;
        float* outL = nullptr;
        float* outR = nullptr;
        int n = 0;
        bool midSide = false;
        float step = 0.0f;   // output gain change per sample
        float gain0 = 1.0f;  // output gain before the block's first sample
        SideSettings set[2];
        Piece pending;
        bool hasPending = false;
        // Every glide reached `set`: the rest of the block's pieces take
        // `heldGain` and no new coefficients.
        bool settled = false;
        float heldGain[2] = {1.0f, 1.0f};
    };

    // The band sections that run, per side in band order; the rest are skipped.
    // `draining`: a band at 0 whose states are not yet at rest.
    struct Layout {
        int8_t band[2][kBands] = {};
        int count[2] = {0, 0};
        bool draining = false;
        bool operator==(const Layout& o) const {
            return count[0] == o.count[0] && count[1] == o.count[1] && std::memcmp(band, o.band, sizeof band) == 0;
        }
    };

    Layout layout() const {
        Layout l;
        for (int side = 0; side < 2; ++side) {
            if (!inState[side]) continue;
            for (int j = 0; j < kBands; ++j) {
                if (bandActive[side][j])
                    l.band[side][l.count[side]++] = static_cast<int8_t>(j);
                else if (!bandSections[side][j].atRest())
                    l.draining = true;
            }
        }
        return l;
    }

    // Takes the glides of the piece starting at block index `o`. Once they
    // have settled, the block's targets hold them there, so the rest of the
    // block's pieces take the inline path.
    [[gnu::always_inline]] inline void glidePiece(Block& b, int o) {
        if (!b.settled) return glideMoving(b, o);
        Piece& p = b.pending;
        p.len = std::min(kSubBlock, b.n - o);
        p.refreshed = p.flipped = false;
        for (int side = 0; side < 2; ++side) p.gainStart[side] = p.gainEnd[side] = b.heldGain[side];
        b.hasPending = true;
    }

    void glideMoving(Block& b, int o) {
        Piece& p = b.pending;
        p.len = std::min(kSubBlock, b.n - o);
        if (settled(b.set)) {
            // Nothing glides: what glide() would find, without its vector work.
            b.settled = true;
            for (int side = 0; side < 2; ++side) b.heldGain[side] = sideGain(side, sideGainDb[side]);
            return glidePiece(b, o);
        }
#if defined(VELT_X86_DISPATCH)
        if (hasAvx2) {
            p.refreshed = glideAvx2(*this, b.set, p.len, p.gainStart, p.gainEnd, p.flipped);
            b.hasPending = true;
            return;
        }
#endif
        p.refreshed = glideBase(*this, b.set, p.len, p.gainStart, p.gainEnd, p.flipped);
        b.hasPending = true;
    }

    // 10^(dB/20) in single precision; the last result is kept, as most pieces
    // start where the previous one ended.
    float sideGain(int side, float db) {
        if (!(gainCacheValid[side] && db == gainCacheDb[side])) {
            gainCacheLin[side] = std::pow(10.0f, db / 20.0f);
            gainCacheDb[side] = db;
            gainCacheValid[side] = true;
        }
        return gainCacheLin[side];
    }

    // One side's gain glide over a piece; its linear gain at the start and the end.
    [[gnu::always_inline]] inline void glideGain(const SideSettings& s, int side, float len, float (&gainStart)[2],
                                                 float (&gainEnd)[2]) {
        const float start = sideGainDb[side];
        float v = start + glideMove(s.gain - start, len);
        if (std::fabs(s.gain - v) < kGainSnap) v = s.gain;
        sideGainDb[side] = v;
        gainStart[side] = sideGain(side, start);
        gainEnd[side] = v == start ? gainStart[side] : sideGain(side, v);
    }

    // glide for the base instruction set, out of line: glideMoving's settled
    // path then needs no frame for glide's vectors.
    [[gnu::noinline]] static bool glideBase(VeltMasteringEQ& eq, const SideSettings (&set)[2], int len,
                                            float (&gainStart)[2], float (&gainEnd)[2], bool& flipped) {
        return eq.glide(set, len, gainStart, gainEnd, flipped);
    }

#if defined(VELT_X86_DISPATCH)
    // glide, assembled for AVX2 (no FMA): the same operations, the same bits.
    __attribute__((target("avx2"))) static bool glideAvx2(VeltMasteringEQ& eq, const SideSettings (&set)[2], int len,
                                                          float (&gainStart)[2], float (&gainEnd)[2], bool& flipped) {
        return eq.glide(set, len, gainStart, gainEnd, flipped);
    }
#endif

    // Moves the glides by one piece of `len` samples and refreshes the band
    // coefficients of a side whose values moved (or all, when invalid). Returns
    // each side's linear gain at the start and the end of the piece, and
    // whether any coefficients were set. designBand is a pure function, so a
    // band whose value did not move keeps the coefficients it has.
    [[gnu::always_inline]] inline bool glide(const SideSettings (&set)[2], int len, float (&gainStart)[2],
                                             float (&gainEnd)[2], bool& flipped) {
        typedef float F4 __attribute__((vector_size(16)));
        typedef int32_t I4 __attribute__((vector_size(16)));
        typedef double G4 __attribute__((vector_size(32)));
        constexpr int kLanes = 16;  // side 0's bands, side 1's, two unused
        const int32_t rateIndex = tableRateIndex(rate);
        const float lenF = static_cast<float>(len);
        const bool valid = coefficientsValid;

        // Both sides' values at once, element by element as the scalar steps:
        // lanes 0-6 side 0, 7-13 side 1, 14-15 unused. The vectors are built
        // and stored in registers and whole stores, so no load waits on a
        // partly forwarded store.
        const float* const t0 = set[0].bands;
        const float* const t1 = set[1].bands;
        const float* const v0 = bandValue[0];
        const float* const v1 = bandValue[1];
        const F4 target[4] = {{t0[0], t0[1], t0[2], t0[3]},
                              {t0[4], t0[5], t0[6], t1[0]},
                              {t1[1], t1[2], t1[3], t1[4]},
                              {t1[5], t1[6], 0.0f, 0.0f}};
        F4 value[4] = {{v0[0], v0[1], v0[2], v0[3]},
                       {v0[4], v0[5], v0[6], v1[0]},
                       {v1[1], v1[2], v1[3], v1[4]},
                       {v1[5], v1[6], 0.0f, 0.0f}};
        const F4 snap = F4{} + kBandSnap;
        const I4 magnitude = I4{} + 0x7fffffff;
        I4 moved[4], wasOn[4];  // lanes -1 where the value moved, where it was not 0
        I4 anyMoved = I4{};
        for (int g = 0; g < 4; ++g) {
            const F4 t = target[g];
            F4 v = value[g];
            wasOn[g] = v != 0.0f;
            const F4 d = t - v;
            const I4 m = d != 0.0f;
            I4 bits;
            std::memcpy(&bits, &d, sizeof bits);
            bits &= magnitude;
            F4 ad;
            std::memcpy(&ad, &bits, sizeof ad);
            const F4 next = ad < snap ? t : v + glideMove(d, lenF);
            v = m ? next : v;
            value[g] = v;
            moved[g] = m;
            anyMoved |= m;
        }
        // The side gains, after the bands; then the coefficients are valid.
        auto finish = [&](bool refreshed, bool flip) __attribute__((always_inline)) {
            for (int side = 0; side < 2; ++side) glideGain(set[side], side, lenF, gainStart, gainEnd);
            coefficientsValid = true;
            flipped = flip;
            return refreshed;
        };
        // Nothing to design: only the side gains move.
        if (anyMoved[0] == 0 && anyMoved[1] == 0 && anyMoved[2] == 0 && anyMoved[3] == 0 && valid)
            return finish(false, false);
        static_assert(sizeof bandValue == (kLanes - 2) * sizeof(float), "lanes 0-13 are bandValue");
        for (int g = 0; g < 4; ++g)
            std::memcpy(reinterpret_cast<char*>(bandValue) + sizeof(F4) * g, &value[g],
                        g < 3 ? sizeof(F4) : sizeof(F4) / 2);
        bool refreshed = true, flip = false;
        if (rateIndex < 0) {
            alignas(16) int32_t movedLane[kLanes];
            for (int g = 0; g < 4; ++g) std::memcpy(movedLane + 4 * g, &moved[g], sizeof(I4));
            refreshed = redesignRunTime(movedLane, valid, flip);
        } else {
            // Table path. A band is set when its value moved or nothing is valid;
            // then it is done as tableBand does, its active flag following its value.
            // Lane l is band l % 7 of side l / 7. While the coefficients are valid
            // every band's active flag is its value != 0, so a flag flips only
            // where a value crossed 0.
            const int32_t r0 = halfState[0] ? kRangeDoubles : 0;
            const int32_t r1 = halfState[1] ? kRangeDoubles : 0;
            // Start of each lane's band in the interval table of its side's range.
            constexpr int32_t kB = 10 * kIntervals;  // doubles per band
            const I4 bandStart[4] = {I4{0, 1, 2, 3} * kB + r0, I4{4 * kB + r0, 5 * kB + r0, 6 * kB + r0, r1},
                                     I4{1, 2, 3, 4} * kB + r1, I4{5 * kB + r1, 6 * kB + r1, 0, 0}};
            const I4 redo = valid ? I4{} : I4{} - 1;
            alignas(32) double frac[kLanes];
            alignas(16) int32_t record[kLanes];
            I4 update[4];
            I4 all = I4{} - 1, cross = I4{};
            // Table position of every value as in tableBand: interval and fraction.
            // The widenings go element by element, which GCC assembles as one
            // conversion each (__builtin_convertvector as two halves).
            for (int g = 0; g < 4; ++g) {
                const F4 v = value[g];
                G4 x = G4{v[0], v[1], v[2], v[3]} + 8.0;
                x = x > 0.0 ? x : G4{};  // also a NaN value
                x = x > 16.0 ? G4{} + 16.0 : x;
                I4 i = __builtin_convertvector(x, I4);
                i = i > 15 ? I4{} + 15 : i;
                const G4 f = x - G4{static_cast<double>(i[0]), static_cast<double>(i[1]), static_cast<double>(i[2]),
                                    static_cast<double>(i[3])};
                std::memcpy(frac + 4 * g, &f, sizeof f);
                const I4 e = bandStart[g] + i * 10;
                std::memcpy(record + 4 * g, &e, sizeof e);
                const I4 u = moved[g] | redo;
                update[g] = u;
                all &= g < 3 ? u : u | I4{0, 0, -1, -1};
                cross |= (v != 0.0f) ^ wasOn[g];
            }

            const double* const tab = kInterval.v[rateIndex];
            auto interpolate = [&](const int l) __attribute__((always_inline)) {
                const double* lo = tab + record[l];
                const double* d = lo + 5;
                const double t = frac[l];
                bandSections[l / kBands][l % kBands].coef = {lo[0] + t * d[0], lo[1] + t * d[1], lo[2] + t * d[2],
                                                             lo[3] + t * d[3], lo[4] + t * d[4]};
            };
            if ((all[0] & all[1] & all[2] & all[3]) != 0) {
#pragma GCC unroll 14
                for (int l = 0; l < 2 * kBands; ++l) interpolate(l);
            } else {
#pragma GCC unroll 14
                for (int l = 0; l < 2 * kBands; ++l)
                    if (update[l / 4][l % 4] != 0) interpolate(l);
            }
            if (!valid || (cross[0] | cross[1] | cross[2] | cross[3]) != 0) {
#pragma GCC unroll 14
                for (int l = 0; l < 2 * kBands; ++l)
                    if (update[l / 4][l % 4] != 0) setActive(l / kBands, l % kBands, flip);
            }
        }
        return finish(refreshed, flip);
    }

    // A band's active flag from its value; `flip` records a change.
    [[gnu::always_inline]] inline void setActive(int side, int j, bool& flip) {
        const bool on = bandValue[side][j] != 0.0f;
        flip |= bandActive[side][j] != on;
        bandActive[side][j] = on;
    }

    // The run-time design of every band whose value moved (of all, when the
    // coefficients are not valid), a side at a time so that the sections' library
    // calls overlap; sets their active flags. Whether any side was designed.
    [[gnu::always_inline]] inline bool redesignRunTime(const int32_t (&moved)[16], bool valid, bool& flip) {
        bool refreshed = false;
        for (int side = 0; side < 2; ++side) {
            const int32_t* const mv = moved + kBands * side;
            int32_t any = 0;
            for (int j = 0; j < kBands; ++j) any |= mv[j];
            if (any == 0 && valid) continue;
            refreshed = true;
            const int range = halfState[side] ? 1 : 0;
            Biquad* const sec = bandSections[side];
            const CentreTerms* jt[kBands];
            float jv[kBands];
            Coef* jc[kBands];
            int m = 0;
            for (int j = 0; j < kBands; ++j) {
                if (valid && mv[j] == 0) continue;
                const float v = bandValue[side][j];
                if (side == 1 && halfState[0] == halfState[1] && v == bandValue[0][j]) {
                    sec[j].coef = bandSections[0][j].coef;  // same design as side 0's
                } else {
                    jt[m] = &bandTerms[range][j];
                    jv[m] = v;
                    jc[m++] = &sec[j].coef;
                }
                setActive(side, j, flip);
            }
            runTimeBands(m, jt, jv, jc);
        }
        return refreshed;
    }

    using SegmentFn = int (*)(VeltMasteringEQ&, Block&, int, const Layout&);

    // Runs the pieces of the block from index `oseg` (the pending piece first)
    // through one software pipeline, for as long as the layout holds; returns
    // the index where it stopped. A piece whose glides changed the layout stays
    // pending. Sb band stages (the longer side's count), So output stages (the
    // tilt and the cut sections), W lanes per vector.
    //
    // At step tau band stage st works on sample tau - bandDelay(st) and output
    // stage st on sample tau - outDelay(st), each with the coefficients of its
    // own sample's piece; the pipeline is filled at the start of the segment
    // and drained at its end, so nothing is delayed. Lanes hold stages as
    // PipelineShape lays them out (shared or split). The shorter side's
    // missing stages pass their input unchanged (as a skipped section does).
    //
    // Vex: the AVX2 or AVX-512 family, which (where the compiler allows) does
    // in assembly what GCC's generic form does with extra instructions: the
    // conversion of the inputs to double, and with AVX-512 the step's first
    // input vector.
    template <int W, int Sb, int So, bool Vex = false>
    [[gnu::always_inline]] inline int segment(Block& b, const int oseg, const Layout& lay) {
        using D = typename Lanes<W>::D;
        using M = typename Lanes<W>::M;
        using Shape = PipelineShape<W, Sb, So>;
        constexpr int q = Shape::q, NV = Shape::NV, G = Shape::G, Dl = Shape::Dl;
        [[maybe_unused]] constexpr int vb = Shape::vb;  // last band stage
        constexpr int vo = Shape::vo;                   // last output stage
        constexpr const EdgeMasks<W, Sb, So>& edge = kEdgeMasks<W, Sb, So>;

        // Coefficients by piece parity; then, for the steps between a vector's
        // switch-overs, vectors whose earlier stages have the newer piece's and
        // the others the older's: [2] column 0 newer (shared layout, W = 8);
        // [1 + k] the first k stages newer, k = 1 to 3 (split layout, band
        // vectors). They and the pass-through lanes live in `packed`, kept for
        // the next segment.
        constexpr int kShape = W * 100 + Sb * 10 + So;
        constexpr int kSets = Shape::split ? 5 : 3;
        Packed<W>& pk = packedFor<W>();
        static_assert(kSets * NV <= Packed<W>::kSets * Packed<W>::kVectors, "the packed buffers hold every vector");
        D (&coef)[kSets][NV][5] = *reinterpret_cast<D (*)[kSets][NV][5]>(&pk.coef);
        M* const dead = pk.dead;
        D s1[NV], s2[NV], y[NV];
        // Matrix outputs by sample, two pieces; each piece fills its half.
        alignas(16) double xr[2 * kSubBlock][2];
        // Output ramp gains by sample, two pieces; fillPiece fills a piece's half.
        // An output lags its input by less than a piece, so its gain is still
        // there when flushOut reads it.
        alignas(16) float og[2 * kSubBlock];
        // The last output stage's results by sample, ring of two pieces; the
        // steps store them, flushOut turns them into output samples.
        alignas(64) double yr[2 * kSubBlock][2];
        double (&gr)[2 * kSubBlock][2] = gainRamp;
        const bool hit = packedShape == kShape && packedLayout == lay;
        bool hasDead = hit && packedHasDead;

        auto outSection = [&](int st, int ch) -> Biquad* {
            if (st < 0 || st >= So) return nullptr;
            return st == 0 ? &tiltSections[ch] : &cutSections[ch][st - 1];
        };
        // The section whose states lane `lane` of vector v holds, or null.
        auto laneSection = [&](int v, int lane) -> Biquad* {
            const int bs = Shape::bandStageAt(v, lane), side = lane % 2;
            if (bs < 0) return outSection(Shape::outStageAt(v, lane), side);
            return bs < Sb && bs < lay.count[side] ? &bandSections[side][lay.band[side][bs]] : nullptr;
        };
        auto put = [](D (&c)[5], int lane, const Coef* k) {
            c[0][lane] = k != nullptr ? k->b0 : 0.0;
            c[1][lane] = k != nullptr ? k->b1 : 0.0;
            c[2][lane] = k != nullptr ? k->b2 : 0.0;
            c[3][lane] = k != nullptr ? k->a1 : 0.0;
            c[4][lane] = k != nullptr ? k->a2 : 0.0;
        };
        // The band lanes of every vector, each vector read and stored whole so
        // that the stage loads that follow are forwarded from one store; also
        // the blended sets: [2] in the shared layout with two columns (column 0
        // from `c`, column 1 from `older`), [2] to [4] in the split layout.
        // Each band lane's section, fixed for the segment (kNoSection: none);
        // found at the first new coefficients.
        constexpr int kBandCols = Shape::split ? 4 : q;  // band columns per vector
        const Coef* bandLane[NV][kBandCols][2];
        bool bandLaneFound = false;
        auto writeBands = [&](D (&c)[NV][5], const D (&older)[NV][5]) {
            if (!bandLaneFound) {
                for (int v = 0; v < NV; ++v)
                    for (int col = 0; col < kBandCols; ++col)
                        for (int side = 0; side < 2; ++side) {
                            const int lane = (Shape::split ? 2 * col : Shape::lane0(col)) + side;
                            const Biquad* s = Shape::bandStageAt(v, lane) >= 0 ? laneSection(v, lane) : nullptr;
                            bandLane[v][col][side] = s != nullptr ? &s->coef : &kNoSection.coef;
                        }
                bandLaneFound = true;
            }
            if constexpr (Shape::split) {
                // Band vectors only, each whole: a column's b0 b1 b2 a1 of both
                // sides by two loads and two unpacks, the columns then merged.
                typedef double D4 __attribute__((vector_size(32)));
#pragma GCC unroll 4
                for (int v = 0; v < Shape::NVb; ++v) {
                    const Coef* const (&k)[4][2] = bandLane[v];
                    D4 lo[4], hi[4];
                    for (int col = 0; col < 4; ++col) {
                        D4 e0, e1;
                        std::memcpy(&e0, k[col][0], sizeof e0);
                        std::memcpy(&e1, k[col][1], sizeof e1);
                        lo[col] = __builtin_shufflevector(e0, e1, 0, 4, 2, 6);  // b0, b0, b2, b2
                        hi[col] = __builtin_shufflevector(e0, e1, 1, 5, 3, 7);  // b1, b1, a1, a1
                    }
                    const D l01 = __builtin_shufflevector(lo[0], lo[1], 0, 1, 4, 5, 2, 3, 6, 7);
                    const D l23 = __builtin_shufflevector(lo[2], lo[3], 0, 1, 4, 5, 2, 3, 6, 7);
                    const D h01 = __builtin_shufflevector(hi[0], hi[1], 0, 1, 4, 5, 2, 3, 6, 7);
                    const D h23 = __builtin_shufflevector(hi[2], hi[3], 0, 1, 4, 5, 2, 3, 6, 7);
                    c[v][0] = __builtin_shufflevector(l01, l23, 0, 1, 2, 3, 8, 9, 10, 11);
                    c[v][1] = __builtin_shufflevector(h01, h23, 0, 1, 2, 3, 8, 9, 10, 11);
                    c[v][2] = __builtin_shufflevector(l01, l23, 4, 5, 6, 7, 12, 13, 14, 15);
                    c[v][3] = __builtin_shufflevector(h01, h23, 4, 5, 6, 7, 12, 13, 14, 15);
                    c[v][4] = D{k[0][0]->a2, k[0][1]->a2, k[1][0]->a2, k[1][1]->a2,
                                k[2][0]->a2, k[2][1]->a2, k[3][0]->a2, k[3][1]->a2};
                    for (int i = 0; i < 5; ++i) {
                        // The first k stages (the top k columns) newer, the rest older.
                        coef[2][v][i] = __builtin_shufflevector(c[v][i], older[v][i], 8, 9, 10, 11, 12, 13, 6, 7);
                        coef[3][v][i] = __builtin_shufflevector(c[v][i], older[v][i], 8, 9, 10, 11, 4, 5, 6, 7);
                        coef[4][v][i] = __builtin_shufflevector(c[v][i], older[v][i], 8, 9, 2, 3, 4, 5, 6, 7);
                    }
                }
                return;
            }
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) {
                const Coef* const (&k)[kBandCols][2] = bandLane[v];
                if constexpr (q == 1) {
                    // b0 b1 b2 a1 of both sides by two loads and two unpacks.
                    D e0, e1;
                    std::memcpy(&e0, k[0][0], sizeof e0);
                    std::memcpy(&e1, k[0][1], sizeof e1);
                    const D lo = __builtin_shufflevector(e0, e1, 0, 4, 2, 6);
                    const D hi = __builtin_shufflevector(e0, e1, 1, 5, 3, 7);
                    const D2 a2 = {k[0][0]->a2, k[0][1]->a2};
                    const D a2w = __builtin_shufflevector(a2, a2, 0, 1, 0, 1);
                    c[v][0] = __builtin_shufflevector(lo, c[v][0], 0, 1, 6, 7);
                    c[v][1] = __builtin_shufflevector(hi, c[v][1], 0, 1, 6, 7);
                    c[v][2] = __builtin_shufflevector(lo, c[v][2], 2, 3, 6, 7);
                    c[v][3] = __builtin_shufflevector(hi, c[v][3], 2, 3, 6, 7);
                    c[v][4] = __builtin_shufflevector(a2w, c[v][4], 0, 1, 6, 7);
                } else {
                    // The same per column, the two columns then merged.
                    static_assert(q == 2, "four or eight lanes");
                    typedef double D4 __attribute__((vector_size(32)));
                    D4 lo[2], hi[2];
                    D2 a2[2];
                    for (int col = 0; col < 2; ++col) {
                        D4 e0, e1;
                        std::memcpy(&e0, k[col][0], sizeof e0);
                        std::memcpy(&e1, k[col][1], sizeof e1);
                        lo[col] = __builtin_shufflevector(e0, e1, 0, 4, 2, 6);
                        hi[col] = __builtin_shufflevector(e0, e1, 1, 5, 3, 7);
                        a2[col] = D2{k[col][0]->a2, k[col][1]->a2};
                    }
                    constexpr int c0 = Shape::swap, c1 = 1 - Shape::swap;  // low lanes, high lanes
                    const D l = __builtin_shufflevector(lo[c0], lo[c1], 0, 1, 2, 3, 4, 5, 6, 7);
                    const D h = __builtin_shufflevector(hi[c0], hi[c1], 0, 1, 2, 3, 4, 5, 6, 7);
                    const D4 a2x = __builtin_shufflevector(a2[c0], a2[c1], 0, 1, 2, 3);
                    const D a2w = __builtin_shufflevector(a2x, a2x, 0, 1, 0, 1, 2, 3, 2, 3);
                    c[v][0] = __builtin_shufflevector(l, c[v][0], 0, 1, 10, 11, 4, 5, 14, 15);
                    c[v][1] = __builtin_shufflevector(h, c[v][1], 0, 1, 10, 11, 4, 5, 14, 15);
                    c[v][2] = __builtin_shufflevector(l, c[v][2], 2, 3, 10, 11, 6, 7, 14, 15);
                    c[v][3] = __builtin_shufflevector(h, c[v][3], 2, 3, 10, 11, 6, 7, 14, 15);
                    c[v][4] = __builtin_shufflevector(a2w, c[v][4], 0, 1, 10, 11, 4, 5, 14, 15);
                    for (int i = 0; i < 5; ++i) {
                        // Column 0 from the newer piece, column 1 from the older.
                        const D& low = Shape::swap ? older[v][i] : c[v][i];
                        const D& high = Shape::swap ? c[v][i] : older[v][i];
                        coef[2][v][i] = __builtin_shufflevector(low, high, 0, 1, 2, 3, 12, 13, 14, 15);
                    }
                }
            }
        };

        // Gather: coefficients of the running sections into lanes, unless the
        // packed copies still hold them.
        if (!hit)
            for (int v = 0; v < NV; ++v) {
                for (int k = 0; k < 5; ++k) coef[0][v][k] = D{};
                dead[v] = M{};
                for (int lane = 0; lane < W; ++lane) {
                    const int bs = Shape::bandStageAt(v, lane);
                    if (const Biquad* s = laneSection(v, lane)) {
                        put(coef[0][v], lane, &s->coef);
                    } else if (bs >= 0 && bs < Sb) {
                        dead[v][lane] = -1;  // a stage the shorter side lacks
                        hasDead = true;
                    }
                }
                for (int set = 1; set < kSets; ++set)
                    for (int k = 0; k < 5; ++k) coef[set][v][k] = coef[0][v][k];
            }
        packedShape = 0;  // until the copies are consistent again, below
        // Vectors with a pass-through lane; only they pick between input and output.
        bool passes[NV] = {};
        if (hasDead)
            for (int v = 0; v < NV; ++v)
                for (int lane = 0; lane < W; ++lane) passes[v] |= dead[v][lane] != 0;

        // States of the running sections into lanes, built in registers.
        {
            const Biquad* sec[NV][W];
            for (int v = 0; v < NV; ++v)
                for (int lane = 0; lane < W; ++lane) {
                    const Biquad* s = laneSection(v, lane);
                    sec[v][lane] = s != nullptr ? s : &kNoSection;
                }
            [&]<int... L>(std::integer_sequence<int, L...>) __attribute__((always_inline)) {
                const D zero = D{} + opaqueZero();
                for (int v = 0; v < NV; ++v) {
                    s1[v] = D{sec[v][L]->s1...};
                    s2[v] = D{sec[v][L]->s2...};
                    y[v] = zero;
                }
            }(std::make_integer_sequence<int, W>{});
        }

        const bool midSide = b.midSide;
        const float step = b.step, gain0 = b.gain0;
        // A held output gain (step 0) is gain0 at every sample: `og` is then
        // filled once per segment instead of per piece.
        const bool flatGain = step == 0.0f;
        if (flatGain) std::fill(og, og + 2 * kSubBlock, gain0);
        float* const outL = b.outL != nullptr ? b.outL + oseg : nullptr;
        float* const outR = b.outR != nullptr ? b.outR + oseg : nullptr;
        D2 mixQ[G + 1] = {};  // matrix outputs, newest first; [G] feeds output stage 0 at the next step

        // Matrix outputs and side gains of piece w (segment-relative) into its half.
        typedef float F4 __attribute__((vector_size(16)));
        typedef double D4 __attribute__((vector_size(32)));
        constexpr int kPrefetch = 4 * kSubBlock;  // samples ahead
        auto fillPiece = [&](int w, const Piece& p) __attribute__((always_inline)) {
            const int h = (w & 1) * kSubBlock;
            const int o = oseg + kSubBlock * w;
            const bool whole = p.len == kSubBlock;
            if (whole && b.inL != nullptr && b.inR != nullptr) {
                // Inputs stream from far caches in a host: ask early for the lines
                // of a later piece (a hint; past the block's end it is ignored).
                __builtin_prefetch(b.inL + o + kPrefetch);
                __builtin_prefetch(b.inR + o + kPrefetch);
                // Four samples at a time; the conversions to double are exact.
                for (int k = 0; k < kSubBlock; k += 4) {
                    F4 l, r;
                    std::memcpy(&l, b.inL + o + k, sizeof l);
                    std::memcpy(&r, b.inR + o + k, sizeof r);
                    F4 a, c;
                    toSides(midSide, l, r, a, c);
                    const F4 a0c0a1c1 = __builtin_shufflevector(a, c, 0, 4, 1, 5);
                    const F4 a2c2a3c3 = __builtin_shufflevector(a, c, 2, 6, 3, 7);
                    D4 lo, hi;
#if defined(VELT_VEX_ASM)
                    if constexpr (Vex) {
                        // GCC 12 converts each half and joins them: three more instructions.
                        __asm__("vcvtps2pd %x1, %t0" : "=v"(lo) : "v"(a0c0a1c1));
                        __asm__("vcvtps2pd %x1, %t0" : "=v"(hi) : "v"(a2c2a3c3));
                    } else
#endif
                    {
                        lo = __builtin_convertvector(a0c0a1c1, D4);
                        hi = __builtin_convertvector(a2c2a3c3, D4);
                    }
                    std::memcpy(xr[h + k], &lo, sizeof lo);
                    std::memcpy(xr[h + k + 2], &hi, sizeof hi);
                }
            } else {
                for (int k = 0; k < kSubBlock; ++k) {
                    float l = 0.0f, r = 0.0f;
                    if (k < p.len) {
                        l = b.inL != nullptr ? b.inL[o + k] : 0.0f;
                        r = b.inR != nullptr ? b.inR[o + k] : 0.0f;
                    }
                    float a, c;
                    toSides(midSide, l, r, a, c);
                    xr[h + k][0] = a;
                    xr[h + k][1] = c;
                }
            }
            if (!flatGain) {
                typedef int32_t I4 __attribute__((vector_size(16)));
                const I4 first = I4{1, 2, 3, 4} + o;
                for (int k = 0; k < kSubBlock; k += 4) {
                    const F4 g = gain0 + __builtin_convertvector(first + k, F4) * step;
                    std::memcpy(og + h + k, &g, sizeof g);
                }
            }
            const int hw = w & 1;
            if (grLen[hw] != p.len || grTag[hw][0] != p.gainStart[0] || grTag[hw][1] != p.gainStart[1] ||
                grTag[hw][2] != p.gainEnd[0] || grTag[hw][3] != p.gainEnd[1]) {
                grLen[hw] = p.len;
                grTag[hw][0] = p.gainStart[0];
                grTag[hw][1] = p.gainStart[1];
                grTag[hw][2] = p.gainEnd[0];
                grTag[hw][3] = p.gainEnd[1];
                if (whole) {
                    // Four samples of both sides at a time.
                    typedef float F8 __attribute__((vector_size(32)));
                    typedef double D8 __attribute__((vector_size(64)));
                    const F4 g4 = {p.gainStart[0], p.gainStart[1], p.gainStart[0], p.gainStart[1]};
                    const F8 g0 = __builtin_shufflevector(g4, g4, 0, 1, 2, 3, 0, 1, 2, 3);
                    const F4 e4 = {p.gainEnd[0], p.gainEnd[1], p.gainEnd[0], p.gainEnd[1]};
                    const F8 dg = __builtin_shufflevector(e4, e4, 0, 1, 2, 3, 0, 1, 2, 3) - g0;
                    for (int k = 0; k < kSubBlock; k += 4) {
                        F8 tk;
                        std::memcpy(&tk, kRamp.pairs + 2 * k, sizeof tk);
                        const D8 g = __builtin_convertvector(g0 + dg * tk, D8);
                        std::memcpy(gr[h + k], &g, sizeof g);
                    }
                } else {
                    const float* t = kRamp.t[p.len];
                    for (int side = 0; side < 2; ++side) {
                        const float g0 = p.gainStart[side], dg = p.gainEnd[side] - p.gainStart[side];
                        for (int k = 0; k < kSubBlock; ++k)
                            gr[h + k][side] = k < p.len ? static_cast<double>(g0 + dg * t[k]) : 0.0;
                    }
                }
            }
        };

        // One pipeline step. Masked: lanes whose sample lies outside
        // [0, limit) keep their states (pipeline filling or draining).
        // Settled: every stage uses the older piece's coefficients.
        // Row: the step's row of kEdgeMasks, or -1 to compute the masks.
        // Passing: some lane passes its input through (else no vector checks).
        // Piece: the step's piece, given by the loops over a piece's steps so that
        // the coefficient buffers they read are fixed through the loop (-1: from tau).
        auto stepAt = [&](const int tau, const bool masked, const bool settled, const int limit, const int row,
                          const bool passing = true, const int piece = -1) __attribute__((always_inline)) {
            const int j = tau & (kSubBlock - 1);
            const int newer = piece >= 0 ? piece & 1 : (tau >> 4) & 1;
            D2 x;
            __builtin_memcpy(&x, xr[tau & (2 * kSubBlock - 1)], sizeof x);
            if constexpr (Sb == 0) {
                D2 g;
                __builtin_memcpy(&g, gr[tau & (2 * kSubBlock - 1)], sizeof g);
                mixQ[0] = mixSides(midSide, x, g);
            }
            const D2 mix = mixQ[G];
            D in[NV];
            if constexpr (Shape::split) {
                // Each chain's first vector: its input in column 3, the chain's
                // last vector's columns 1 to 3 in columns 0 to 2.
                constexpr int nb = Shape::NVb;
#if defined(VELT_VEX_ASM)
                if constexpr (Vex) {
                    // One lane shift each, the input read from its register's
                    // low lanes (GCC widens a two-lane vector through memory).
                    __asm__("valignq $2, %g1, %g2, %g0" : "=v"(in[0]) : "v"(y[nb - 1]), "v"(x));
                    __asm__("valignq $2, %g1, %g2, %g0" : "=v"(in[nb]) : "v"(y[NV - 1]), "v"(mix));
                } else
#endif
                {
                    const D xw = __builtin_shufflevector(x, x, 0, 1, 0, 1, 0, 1, 0, 1);
                    const D mw = __builtin_shufflevector(mix, mix, 0, 1, 0, 1, 0, 1, 0, 1);
                    in[0] = __builtin_shufflevector(y[nb - 1], xw, 2, 3, 4, 5, 6, 7, 8, 9);
                    in[nb] = __builtin_shufflevector(y[NV - 1], mw, 2, 3, 4, 5, 6, 7, 8, 9);
                }
            } else if constexpr (q == 1) {
                in[0] = __builtin_shufflevector(x, mix, 0, 1, 2, 3);
#if defined(VELT_VEX_ASM)
            } else if constexpr (Vex) {
                // x and mix in stage 0's lanes, the last vector's column 0 in the
                // others. GCC's own form of the same two shuffles adds a register
                // copy after each.
                D4 head;
                __asm__("vinsertf128 $1, %x2, %t1, %t0" : "=v"(head) : "v"(x), "v"(mix));
                if constexpr (Shape::swap)
                    __asm__("vshuff64x2 $0x4e, %g1, %g2, %g0" : "=v"(in[0]) : "v"(head), "v"(y[NV - 1]));
                else
                    __asm__("vshuff64x2 $0x44, %g2, %g1, %g0" : "=v"(in[0]) : "v"(head), "v"(y[NV - 1]));
#endif
            } else {
                const D4 head = __builtin_shufflevector(x, mix, 0, 1, 2, 3);
                // Lanes 4 to 7 are left undefined (not read): one shuffle less.
                const D head8 = __builtin_shufflevector(head, head, 0, 1, 2, 3, -1, -1, -1, -1);
                if constexpr (Shape::swap)
                    in[0] = __builtin_shufflevector(y[NV - 1], head8, 4, 5, 6, 7, 8, 9, 10, 11);
                else
                    in[0] = __builtin_shufflevector(head8, y[NV - 1], 0, 1, 2, 3, 8, 9, 10, 11);
            }
#pragma GCC unroll 8
            for (int v = 1; v < NV; ++v)
                if (!Shape::split || v != Shape::NVb) in[v] = y[v - 1];  // a run's second stage: below
            // Lanes whose sample lies in [0, limit), from their delays: for
            // steps without a row of masks (segments shorter than the pipeline).
            auto liveByDelay = [&](int v, M& live) __attribute__((always_inline)) {
                D dv;
                __builtin_memcpy(&dv, edge.delay[v], sizeof dv);
                const D r = (D{} + static_cast<double>(tau)) - dv;
                live = (r >= 0.0) & (r < D{} + static_cast<double>(limit));
            };
            // Without runs the vectors of a step are independent and go last to
            // first: each output then replaces a value whose last reader has
            // run, and the compiler keeps both in one register, without copies.
            // Split, each chain so, the band chain first: the matrix waits on it.
#pragma GCC unroll 8
            for (int i = 0; i < NV; ++i) {
                constexpr int nb = Shape::NVb;
                const int v = Shape::split ? (i < nb ? nb - 1 - i : NV - 1 - (i - nb))  // band chain first
                              : Shape::R == 1 ? NV - 1 - i
                                              : i;
                // A vector none of whose lanes holds a sample in [0, limit) is
                // skipped; its consumers (in this step or the next) are then
                // idle too.
                if (masked && (tau < edge.low[v] || tau - edge.high[v] >= limit)) continue;
                if (v > 0 && Shape::sameStep(v - 1)) in[v] = y[v - 1];
                const D* c = coef[newer ^ 1][v];  // the older piece's
                if (!settled) {
                    if constexpr (Shape::split) {
                        // Band vector: its first k stages have reached the newer
                        // piece. Output vectors have the same coefficients in every set.
                        if (v < Shape::NVb) {
                            const int k = j < v ? 0 : std::min(4, (j - v) / Shape::NVb + 1);
                            c = k == 0 ? coef[newer ^ 1][v] : k == 4 ? coef[newer][v] : coef[1 + k][v];
                        }
                    } else {
                        int set = 0;  // 0: older piece, 1: mixed, 2: newer
                        if constexpr (q == 1)
                            set = j >= Shape::bandDelay(v) ? 2 : 0;
                        else
                            set = (j >= Shape::bandDelay(v)) + (j >= Shape::bandDelay(v + NV));
                        c = set == 0 ? coef[newer ^ 1][v] : set == 2 ? coef[newer][v] : coef[2][v];
                    }
                }
                const D yn = c[0] * in[v] + s1[v];
#if defined(VELT_VEX_ASM)
                if constexpr (Vex && W == 8) {
                    if (masked) {
                        // The last add and subtract write only the live lanes
                        // (merge masking): the states of the others stay. The
                        // loop's tail is repeated here: sharing it with the
                        // blended form through a flag cost 32-frame blocks 2 to 4 %.
                        uint16_t k;
                        if (row >= 0) {
                            k = edge.liveBits[row][v];
                        } else {
                            M live;
                            liveByDelay(v, live);
                            __asm__("vptestmq %1, %1, %0" : "=Yk"(k) : "v"(live));
                        }
                        const D u = c[1] * in[v] - c[3] * yn, p = c[2] * in[v], q = c[4] * yn;
                        D t1 = s1[v], t2 = s2[v];
                        __asm__("vaddpd %2, %1, %0%{%3%}" : "+v"(t1) : "v"(u), "v"(t2), "Yk"(k));
                        __asm__("vsubpd %2, %1, %0%{%3%}" : "+v"(t2) : "v"(p), "v"(q), "Yk"(k));
                        s1[v] = t1;
                        s2[v] = t2;
                        y[v] = passing && passes[v] ? (dead[v] ? in[v] : yn) : yn;
                        continue;
                    }
                }
#endif
                D t1 = c[1] * in[v] - c[3] * yn + s2[v];
                D t2 = c[2] * in[v] - c[4] * yn;
                if (masked) {
                    M live;
                    if (row >= 0)
                        __builtin_memcpy(&live, edge.live[row][v], sizeof live);
                    else
                        liveByDelay(v, live);
                    t1 = live ? t1 : s1[v];
                    t2 = live ? t2 : s2[v];
                }
                s1[v] = t1;
                s2[v] = t2;
                y[v] = passing && passes[v] ? (dead[v] ? in[v] : yn) : yn;
            }
            if constexpr (Sb > 0) {
                const D2 bo = {y[vb][Shape::bandOut], y[vb][Shape::bandOut + 1]};
                D2 g;
                __builtin_memcpy(&g, gr[(tau - Shape::bandLast) & (2 * kSubBlock - 1)], sizeof g);
#pragma GCC unroll 4
                for (int k = G; k > 0; --k) mixQ[k] = mixQ[k - 1];
                mixQ[0] = mixSides(midSide, bo, g);
            }
            // Outside [0, limit) this lands in a slot that no flush reads.
            const D2 yo = {y[vo][Shape::outOut], y[vo][Shape::outOut + 1]};
            __builtin_memcpy(yr[(tau - Dl) & (2 * kSubBlock - 1)], &yo, sizeof yo);
        };

        // Outputs [outDone, upto) from `yr`, rounded to single precision and
        // times their ramp gains, eight samples at a time where the ring does
        // not wrap (the steps flush in multiples of eight, so only a segment's
        // last few go one by one). Every output is flushed within a piece of
        // being stored.
        int outDone = 0;
        auto flushOut = [&](const int upto) {
            typedef double D8 __attribute__((vector_size(64)));
            typedef float F8 __attribute__((vector_size(32)));
            for (int k = outDone; k < upto;) {
                const int i = k & (2 * kSubBlock - 1);
                if (k + 8 <= upto && i + 8 <= 2 * kSubBlock) {
                    D8 d0, d1;
                    F8 g;
                    std::memcpy(&d0, yr[i], sizeof d0);
                    std::memcpy(&d1, yr[i + 4], sizeof d1);
                    std::memcpy(&g, og + i, sizeof g);
                    const F8 f0 = __builtin_convertvector(d0, F8), f1 = __builtin_convertvector(d1, F8);
                    const F8 l = __builtin_shufflevector(f0, f1, 0, 2, 4, 6, 8, 10, 12, 14) * g;
                    const F8 r = __builtin_shufflevector(f0, f1, 1, 3, 5, 7, 9, 11, 13, 15) * g;
                    if (outL != nullptr) std::memcpy(outL + k, &l, sizeof l);
                    if (outR != nullptr) std::memcpy(outR + k, &r, sizeof r);
                    k += 8;
                } else {
                    const F2 out = __builtin_convertvector(D2{yr[i][0], yr[i][1]}, F2) * og[i];
                    if (outL != nullptr) outL[k] = out[0];
                    if (outR != nullptr) outR[k] = out[1];
                    ++k;
                }
            }
            outDone = std::max(outDone, upto);
        };

        // Masked steps run at one call site, first filling (the start of the
        // first piece, limit still open) and then draining. Between them, a
        // piece whose coefficients did not change has all three buffers
        // equal, so its stages need no per-stage choice. So has the first
        // piece (the buffers are made equal before a segment starts), and so
        // have the drain's steps past the last piece: only the drain's steps
        // inside a short last piece choose per stage (from mSettled on, none).
        static_assert(Dl < kSubBlock, "the pipeline fills within the first piece");
        constexpr int kOpen = 1 << 30;  // segment end not known yet
        int limit = kOpen;
        bool prevRefreshed = false;
        b.hasPending = false;
        fillPiece(0, b.pending);
        int mFrom = 0, mTo = std::min(Dl, b.pending.len), mLimit = kOpen, mSettled = 0;
        for (bool drain = false;; drain = true) {
            const int row0 = !drain ? 0 : limit >= Dl ? Dl - limit : -(1 << 30);
            // Fast: every step settled and no pass-through lane, as in a fill
            // or a drain after whole pieces of a layout without pass-through.
            auto maskedSteps = [&](const bool fast) __attribute__((always_inline)) {
                for (int tau = mFrom; tau < mTo; ++tau)
                    stepAt(tau, true, fast || tau >= mSettled, mLimit, std::max(row0 + tau, -1), !fast);
            };
            if (!hasDead && mSettled <= mFrom)
                maskedSteps(true);
            else
                maskedSteps(false);
            if (drain) {
                flushOut(limit);
                break;
            }
            for (int w = 0;; ++w) {
                int jj = 0;
                if (w == 0) {
                    jj = mTo;
                } else {
                    const int o = oseg + kSubBlock * w;
                    if (o >= b.n) {
                        limit = kSubBlock * w;
                        break;
                    }
                    glidePiece(b, o);
                    // Only a band turning on or off changes the layout.
                    if (b.pending.refreshed && b.pending.flipped && !(layout() == lay)) {
                        limit = kSubBlock * w;
                        break;
                    }
                    if (b.pending.refreshed || prevRefreshed) {
                        writeBands(coef[w & 1], coef[(w & 1) ^ 1]);
                    }
                    prevRefreshed = b.pending.refreshed;
                    b.hasPending = false;
                    fillPiece(w, b.pending);
                }
                const Piece& p = b.pending;
                const int t0 = kSubBlock * w;
                const bool held = w == 0 || !p.refreshed;
                if (held && !hasDead)
                    for (; jj < p.len; ++jj) stepAt(t0 + jj, false, true, kOpen, -1, false, w);
                else if (held)
                    for (; jj < p.len; ++jj) stepAt(t0 + jj, false, true, kOpen, -1, true, w);
                else
                    for (; jj < p.len; ++jj) stepAt(t0 + jj, false, false, kOpen, -1, true, w);
                flushOut((t0 + p.len - Dl) & ~7);
                if (p.len < kSubBlock) {
                    limit = t0 + p.len;
                    break;
                }
            }
            if (limit <= kSubBlock) {
                // The drain reads on into the half that no piece filled, in
                // lanes that keep their states.
                const D2 zero = D2{} + opaqueZero();
                for (int k = kSubBlock; k < 2 * kSubBlock; ++k) __builtin_memcpy(xr[k], &zero, sizeof zero);
            }
            mFrom = limit;
            mTo = limit + Dl;
            mLimit = limit;
            mSettled = std::min(mTo, ((limit - 1) / kSubBlock + 1) * kSubBlock);  // the first step past the last piece
        }

        // Scatter the states back.
        for (int v = 0; v < NV; ++v)
            for (int lane = 0; lane < W; ++lane)
                if (Biquad* s = laneSection(v, lane)) {
                    s->s1 = s1[v][lane];
                    s->s2 = s2[v][lane];
                }
        // Whether some lane's state is not finite (x - x is 0 for every finite
        // x): the block's end then looks at the sections one by one. Lanes that
        // run no section may hold NaN too, after an infinite input.
        D nonFinite = D{};
        for (int v = 0; v < NV; ++v) nonFinite += (s1[v] - s1[v]) + (s2[v] - s2[v]);
        double anyNonFinite = 0.0;
        for (int lane = 0; lane < W; ++lane) anyNonFinite += nonFinite[lane];
        if (anyNonFinite != 0.0) statesUnchecked = true;
        // All three coefficient buffers hold the current sections unless the
        // last piece run set new ones.
        if (!prevRefreshed) {
            packedShape = kShape;
            packedLayout = lay;
            packedHasDead = hasDead;
        }
        return oseg + limit;
    }

#if defined(VELT_PORTABLE_KERNELS)
    template <int Sb, int So>
    static int segmentBase4(VeltMasteringEQ& eq, Block& b, int o, const Layout& l) {
        return eq.segment<4, Sb, So>(b, o, l);
    }
    template <int Sb, int So>
    static int segmentBase8(VeltMasteringEQ& eq, Block& b, int o, const Layout& l) {
        return eq.segment<8, Sb, So>(b, o, l);
    }
#endif
#if defined(VELT_X86_DISPATCH)
    template <int Sb, int So>
    __attribute__((target("avx2"))) static int segmentAvx2(VeltMasteringEQ& eq, Block& b, int o, const Layout& l) {
        return eq.segment<4, Sb, So, true>(b, o, l);
    }
#endif
#if defined(VELT_AVX512)
    template <int Sb, int So>
    __attribute__((target("avx512f"))) static int segmentAvx512(VeltMasteringEQ& eq, Block& b, int o,
                                                                const Layout& l) {
        return eq.segment<8, Sb, So, true>(b, o, l);
    }
#endif

    // A kernel for every band stage count (the longer side's) and output
    // stage count; the shorter side's missing stages pass their input unchanged.
#define VELT_SEGMENT_ROW(F, sb) {&F<sb, 1>, &F<sb, 3>, &F<sb, 4>, &F<sb, 6>}
#define VELT_SEGMENT_TABLE(F)                                                                                  \
    {VELT_SEGMENT_ROW(F, 0), VELT_SEGMENT_ROW(F, 1), VELT_SEGMENT_ROW(F, 2), VELT_SEGMENT_ROW(F, 3),            \
     VELT_SEGMENT_ROW(F, 4), VELT_SEGMENT_ROW(F, 5), VELT_SEGMENT_ROW(F, 6), VELT_SEGMENT_ROW(F, 7)}

    // The kernel for a layout (band stages 0 to 7, output stages 1, 3, 4 or
    // 6); null when the family has no pipelined kernels in this build.
    SegmentFn segmentKernel(Kernel k, const Layout& lay) const {
        [[maybe_unused]] const int sb = std::max(lay.count[0], lay.count[1]);
        [[maybe_unused]] const int so =
            cutSectionCount == 0 ? 0 : cutSectionCount == 2 ? 1 : cutSectionCount == 3 ? 2 : 3;
        switch (k) {
#if defined(VELT_X86_DISPATCH)
            case Kernel::Avx2: {
                static constexpr SegmentFn avx2[kBands + 1][4] = VELT_SEGMENT_TABLE(segmentAvx2);
                return avx2[sb][so];
            }
#endif
#if defined(VELT_AVX512)
            case Kernel::Avx512: {
                // One band stage and the tilt fill a single four-lane vector:
                // the AVX2 layout runs it without the idle half.
                if (sb == 1 && so == 0 && hasAvx2) return segmentKernel(Kernel::Avx2, lay);
                static constexpr SegmentFn avx512[kBands + 1][4] = VELT_SEGMENT_TABLE(segmentAvx512);
                return avx512[sb][so];
            }
#endif
#if defined(VELT_PORTABLE_KERNELS)
            case Kernel::Base4: {
                static constexpr SegmentFn base4[kBands + 1][4] = VELT_SEGMENT_TABLE(segmentBase4);
                return base4[sb][so];
            }
            case Kernel::Base8: {
                static constexpr SegmentFn base8[kBands + 1][4] = VELT_SEGMENT_TABLE(segmentBase8);
                return base8[sb][so];
            }
#endif
            default:
                return nullptr;
        }
    }
#undef VELT_SEGMENT_ROW
#undef VELT_SEGMENT_TABLE

    // Samples [o, o + len) with no band and no cut section in the path: matrix,
    // side gains, inverse matrix, tilt and output ramp, both channels in one
    // vector. The side gains are those of piece `p` (len <= 16), or, when
    // `steady`, its end gains held for any length. Each sample is read before
    // it is written, so the buffers may be shared.
    //
    // The tilt recursion's critical path is y -> a1 y -> s1 -> y; the "+ s2" of
    // the s1 update is taken off it. The tilt has b2 = a2 = 0, so s2 = 0 u - 0 y
    // is a signed zero while u and y are finite, and v + s2 == v bit for bit
    // whenever v = b1 u - a1 y is finite and not -0. A non-finite u or y makes
    // v non-finite in the same sample (0 times infinity included). So the loop
    // runs with s1 = v, keeps a running sum of v (non-finite once any v is) and
    // flags any v == -0; a chunk where either shows, or one entered with s2 not
    // a signed zero, is run again with the exact update; so is every chunk
    // with other coefficients.
    void runTilt(const Block& b, int o, int len, const Piece& p, bool steady) {
        // A held output gain (step 0) is gain0 at every sample.
        const bool flat = b.step == 0.0f;
        if (b.midSide) {
            if (!steady) return runTiltChunks<false, true, false>(b, o, len, p);
            if (flat) return runTiltChunks<true, true, true>(b, o, len, p);
            return runTiltChunks<true, true, false>(b, o, len, p);
        }
        if (!steady) return runTiltChunks<false, false, false>(b, o, len, p);
        if (flat) return runTiltChunks<true, false, true>(b, o, len, p);
        return runTiltChunks<true, false, false>(b, o, len, p);
    }
    template <bool kSteady, bool kMidSide, bool kFlat>
    void runTiltChunks(const Block& b, int o, int len, const Piece& p) {
        typedef int64_t M2 __attribute__((vector_size(16)));
        alignas(16) D2 u[kTiltChunk];
        F2 g[kTiltChunk];
        static constexpr float kSilence[kTiltChunk] = {};
        float sink[kTiltChunk];  // a missing output channel
        Biquad& t0 = tiltSections[0];
        Biquad& t1 = tiltSections[1];
        const D2 c0 = {t0.coef.b0, t1.coef.b0}, c1 = {t0.coef.b1, t1.coef.b1}, c2 = {t0.coef.b2, t1.coef.b2};
        const D2 c3 = {t0.coef.a1, t1.coef.a1}, c4 = {t0.coef.a2, t1.coef.a2};
        D2 s1 = {t0.s1, t1.s1}, s2 = {t0.s2, t1.s2};
        const bool lean = t0.coef.b2 == 0.0 && t1.coef.b2 == 0.0 && t0.coef.a2 == 0.0 && t1.coef.a2 == 0.0;
        const F2 held = {p.gainEnd[0], p.gainEnd[1]};
        for (int c = 0; c < len; c += kTiltChunk) {
            const int m = std::min(kTiltChunk, len - c);
            const int i0 = o + c;
            const float* const inL = b.inL != nullptr ? b.inL + i0 : kSilence;
            const float* const inR = b.inR != nullptr ? b.inR + i0 : kSilence;
            float* const outL = b.outL != nullptr ? b.outL + i0 : sink;
            float* const outR = b.outR != nullptr ? b.outR + i0 : sink;
            // Output ramp and store of sample k, off the recursion's critical path.
            auto put = [&](int k, const D2& y) __attribute__((always_inline)) {
                const F2 yf = __builtin_convertvector(y, F2);
                const float out = kFlat ? b.gain0 : b.gain0 + static_cast<float>(i0 + k + 1) * b.step;
                const F2 z = yf * out;
                outL[k] = z[0];
                outR[k] = z[1];
            };
            if constexpr (!kSteady) {
                const float* t = kRamp.t[p.len];
                const float g0a = p.gainStart[0], dga = p.gainEnd[0] - p.gainStart[0];
                const float g0b = p.gainStart[1], dgb = p.gainEnd[1] - p.gainStart[1];
                for (int k = 0; k < m; ++k) g[k] = F2{g0a + dga * t[k], g0b + dgb * t[k]};
            }
            const D2 s1In = s1, s2In = s2;
            D2 sum = {0.0, 0.0}, y = {0.0, 0.0};
            M2 negZero = {0, 0};
            for (int k = 0; k < m; ++k) {
                float x0, x1;
                toSides(kMidSide, inL[k], inR[k], x0, x1);
                const D2 uk = mixSides(kMidSide, F2{x0, x1}, kSteady ? held : g[k]);
                y = c0 * uk + s1;
                // Checks of the previous v, placed after y, which needs it
                // first: the processor issues the older operation first.
                scheduleAfter(s1, y);
                sum += s1;
                negZero |= (s1 == 0.0) & (M2)s1;  // the sign bit of a -0
                s1 = c1 * uk - c3 * y;
                u[k] = uk;
                put(k, y);
            }
            sum += s1;
            negZero |= (s1 == 0.0) & (M2)s1;
            s2 = c2 * u[m - 1] - c4 * y;
            if (!lean || !(s2In[0] == 0.0 && s2In[1] == 0.0) || (negZero[0] | negZero[1]) != 0 ||
                !std::isfinite(sum[0]) || !std::isfinite(sum[1])) {
                // The chunk again with the exact update, from the saved inputs;
                // it overwrites the chunk's outputs.
                s1 = s1In;
                s2 = s2In;
                for (int k = 0; k < m; ++k) {
                    const D2 y = c0 * u[k] + s1;
                    s1 = c1 * u[k] - c3 * y + s2;
                    s2 = c2 * u[k] - c4 * y;
                    put(k, y);
                }
            }
        }
        t0.s1 = s1[0];
        t1.s1 = s1[1];
        t0.s2 = s2[0];
        t1.s2 = s2[1];
    }

    // Whether every glide has reached its setting: the glides of the block's
    // remaining pieces would then change nothing.
    bool settled(const SideSettings (&set)[2]) const {
        if (!coefficientsValid) return false;
        for (int side = 0; side < 2; ++side) {
            if (sideGainDb[side] != set[side].gain) return false;
            for (int j = 0; j < kBands; ++j)
                if (bandValue[side][j] != set[side].bands[j]) return false;
        }
        return true;
    }

    const Kernel autoKernel = bestKernel();
#if defined(VELT_X86_DISPATCH)
    const bool hasAvx2 = kernelAvailable(Kernel::Avx2);  // glide's AVX2 build; the AVX2 layout for one band stage
#endif

    // The lane-packed coefficient buffers and pass-through lanes of the last pipeline
    // run; they stay valid for the next segment of the same shape and layout
    // while no section's coefficients change (packedShape 0: invalid).
    template <int W>
    struct Packed {
        static constexpr int kVectors = W == 4 ? kBands : (kBands + 1) / 2;
        static constexpr int kSets = W == 4 ? 3 : 5;
        typename Lanes<W>::D coef[kSets][kVectors][5];
        typename Lanes<W>::M dead[kVectors];
    };
    union PackedStore {
        Packed<4> w4;
        Packed<8> w8;
        PackedStore() : w4{} {}
    };
    // The store lives in a byte buffer aligned by hand to the widest vector
    // (placed by the constructor). A member would make the whole instance an
    // over-aligned allocation, and code built without AVX sees the wide vector
    // types aligned to 16 bytes only.
    static constexpr uintptr_t kPackedAlign = 64;
    unsigned char packedBytes[sizeof(PackedStore) + kPackedAlign];
    void* packedPlace() {
        const uintptr_t at = reinterpret_cast<uintptr_t>(packedBytes);
        return packedBytes + (((at + kPackedAlign - 1) & ~(kPackedAlign - 1)) - at);
    }
    PackedStore* packedStore() { return std::launder(static_cast<PackedStore*>(packedPlace())); }
    template <int W>
    Packed<W>& packedFor() {
        if constexpr (W == 4)
            return packedStore()->w4;
        else
            return packedStore()->w8;
    }
    Layout packedLayout;
    int packedShape = 0;  // W * 100 + Sb * 10 + So
    bool packedHasDead = false;
    // Side gains by sample of the last two pieces a pipeline ran, each half
    // tagged with the piece length and gains it was filled with.
    alignas(16) double gainRamp[2 * kSubBlock][2] = {};
    float grTag[2][4] = {};
    int grLen[2] = {-1, -1};
    float gainCacheDb[2] = {0.0f, 0.0f};
    float gainCacheLin[2] = {1.0f, 1.0f};
    bool gainCacheValid[2] = {false, false};

    // One piece of at most 16 samples, stage by stage; `o` is the piece's offset
    // in the block. All inputs of the piece are read before any output is written.
    void runPiece(const float* inL, const float* inR, float* outL, float* outR, int o, int len, bool midSide,
                  const float (&gainStart)[2], const float (&gainEnd)[2], float step) {
        float l[kSubBlock], r[kSubBlock];
        for (int k = 0; k < len; ++k) l[k] = inL != nullptr ? inL[k] : 0.0f;
        for (int k = 0; k < len; ++k) r[k] = inR != nullptr ? inR[k] : 0.0f;

        double x[2][kSubBlock];
        for (int k = 0; k < len; ++k) {
            float a, b;
            toSides(midSide, l[k], r[k], a, b);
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

// Instances need no wide alignment: on 64-bit targets plain operator new
// does. No copies either: the packed store sits at an offset that depends on
// the address.
static_assert(alignof(VeltMasteringEQ) <= 16);
static_assert(!std::is_copy_constructible_v<VeltMasteringEQ> && !std::is_copy_assignable_v<VeltMasteringEQ>);

}  // namespace

// The exported entry point: one VeltMasteringEQ per VSTPluginMain call.
ZEL_VST_ENTRY(VeltMasteringEQ)

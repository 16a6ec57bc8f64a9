// Shared by the fuzz targets: an equaliser instance made through VSTPluginMain
// with a minimal host callback, a byte source, and checks that abort (so that
// libFuzzer reports the input) when an invariant breaks.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zel/vst2.h"

// Wraps the plug-in's C-style function table so that a fuzz target can turn raw input into host
// calls. Bytes decodes the input into numbers, and Effect passes them through the AEffect
// pointers. An Effect is opened by its constructor, made ready by start(), driven with dispatch(),
// set() and processNoise(), and closed by its destructor. Broken rules abort at once, except in
// load() and processNoise(), which return a bool for the caller to check.
extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

// Stays active with NDEBUG, unlike assert, so conditions may contain calls with side effects. The
// do/while makes it one statement, usable in an unbraced if.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fz {

// Static because host() gives out its address, which must outlive the call; all instances share
// it.
inline VstTimeInfo& timeInfo() {
    static VstTimeInfo t = [] {
        VstTimeInfo v{};
        v.sampleRate = 48000.0;
        v.tempo = 120.0;
        v.timeSigNumerator = 4;
        v.timeSigDenominator = 4;
        v.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
        return v;
    }();
    return t;
}

inline VstIntPtr ZEL_VSTCALL host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion: return kVstVersion;
        case audioMasterGetTime: return reinterpret_cast<VstIntPtr>(&timeInfo());
        default: return 0;
    }
}

// One instance, closed with effClose.
class Effect {
  public:
    // Takes over `e`, whose destructor call closes it. The null test comes first so that magic is
    // not read through a null pointer.
    explicit Effect(AEffect* e = VSTPluginMain(host)) : e_(e) { FUZZ_CHECK(e_ != nullptr && e_->magic == kEffectMagic); }
    ~Effect() { e_->dispatcher(e_, effClose, 0, 0, nullptr, 0.0f); }
    // A copy would close the same effect twice.
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    AEffect* operator->() const { return e_; }
    AEffect* get() const { return e_; }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return e_->dispatcher(e_, op, index, value, ptr, opt);
    }
    int numParams() const { return e_->numParams; }
    float get(int i) { return e_->getParameter(e_, i); }
    void set(int i, float v) { e_->setParameter(e_, i, v); }

    // Returns a copy, so later calls into the plug-in cannot alter a chunk kept for comparison.
    std::vector<uint8_t> chunk() {
        void* data = nullptr;
        const VstIntPtr n = dispatch(effGetChunk, 0, 0, &data);
        FUZZ_CHECK(n > 0 && data != nullptr);
        const auto* p = static_cast<const uint8_t*>(data);
        return {p, p + n};
    }
    bool load(const std::vector<uint8_t>& bytes) {
        return dispatch(effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), const_cast<uint8_t*>(bytes.data())) == 1;
    }
    // Rate and block size go in before processing is switched on.
    void start(float rate = 48000.0f, int block = 512) {
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, block);
        dispatch(effMainsChanged, 0, 1);
    }

    // Every cell holds a normalised value.
    void checkParameters() {
        for (int i = 0; i < numParams(); ++i) {
            const float v = get(i);
            // NaN fails both comparisons, so it is caught too.
            FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
        }
    }

    // A block of noise in separate heap buffers of exactly `frames` samples;
    // returns whether every output sample is finite, normal or zero, and bounded.
    bool processNoise(int frames, uint32_t seed = 1) {
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c) {
            in[c].resize(static_cast<size_t>(frames));
            out[c].resize(static_cast<size_t>(frames));
            for (float& x : in[c]) {
                // Unsigned wrap-around is intended. The seed runs on into the second channel, so
                // the two differ.
                seed = seed * 1664525u + 1013904223u;
                // Read as signed and divided by 2^31, giving -1 to 1: seed 1 steps to 1015568748,
                // about 0.473.
                x = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
            }
        }
        float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        e_->processReplacing(e_, ins, outs, frames);
        for (auto& ch : out)
            for (float v : ch)
                if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL || std::fabs(v) > 1000.0f) return false;
        return true;
    }

  private:
    AEffect* e_;
};

// The fuzzer's input as a stream; reads past its end give zeros.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    // Lowest byte first; input ending early leaves the high bytes zero, so 01 02 gives 513.
    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8 && n_ > 0; ++i) v |= static_cast<uint64_t>(u8()) << (8 * i);
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    uint16_t u16() {
        // Read in its own statement because the operands of | have no fixed evaluation order.
        const uint8_t lo = u8();
        return static_cast<uint16_t>(lo | u8() << 8);
    }
    // Any bit pattern can come out, NaN, infinities and subnormals included.
    float f32() {
        const uint32_t b = u32();
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    // Shortens `n` to what remains without telling the caller, who can learn the usable length
    // from left() beforehand. The pointer refers to the fuzzer's own buffer.
    const uint8_t* take(size_t n) {
        const uint8_t* at = p_;
        n = n < n_ ? n : n_;
        p_ += n;
        n_ -= n;
        return at;
    }

  private:
    const uint8_t* p_;
    size_t n_;
};

}  // namespace fz

// Reliability harness: host memory guarded by canary bytes, the realtime
// bracket of the RTSan builds, test signals, and an instance wrapper whose host
// callback answers the audio thread without locks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "guarded.h"
#include "vsthost.h"

#if defined(ZEL_RTSAN)
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace rel {

// Marks the plug-in calls that a host makes on its audio thread. In the RTSan
// build any allocation, lock or blocking system call inside the scope aborts
// the program with a report; elsewhere it does nothing.
struct RealtimeScope {
#if defined(ZEL_RTSAN)
    RealtimeScope() { __rtsan_realtime_enter(); }
    ~RealtimeScope() { __rtsan_realtime_exit(); }
#else
    RealtimeScope() {}
#endif
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;
};

// The plug-in under test: $ZEL_VALIDATE_PLUGIN, else the equaliser.
inline const char* pluginPath() {
    const char* env = std::getenv("ZEL_VALIDATE_PLUGIN");
    return env != nullptr && *env != '\0' ? env : ZEL_EQ_PATH;
}

// Planar stereo audio in guarded memory, with guarded channel-pointer arrays.
// In place: every output pointer is the input pointer of the same channel.
class Audio {
  public:
    Audio(int channels, int frames, bool inPlace) : channels_(channels), inPlace_(inPlace) {
        in_.resize(static_cast<size_t>(channels));
        out_.resize(static_cast<size_t>(channels));
        inPtrs_.resize(sizeof(float*) * static_cast<size_t>(channels));
        outPtrs_.resize(sizeof(float*) * static_cast<size_t>(channels));
        resize(frames);
    }
    void resize(int frames) {
        frames_ = frames;
        for (int c = 0; c < channels_; ++c) {
            in_[static_cast<size_t>(c)].resize(sizeof(float) * static_cast<size_t>(frames));
            if (!inPlace_) out_[static_cast<size_t>(c)].resize(sizeof(float) * static_cast<size_t>(frames));
            float* i = channel(in_, c);
            float* o = inPlace_ ? i : channel(out_, c);
            std::memcpy(inPtrs_.data() + sizeof(float*) * static_cast<size_t>(c), &i, sizeof i);
            std::memcpy(outPtrs_.data() + sizeof(float*) * static_cast<size_t>(c), &o, sizeof o);
        }
    }
    int frames() const { return frames_; }
    float* in(int c) { return channel(in_, c); }
    float* out(int c) { return inPlace_ ? channel(in_, c) : channel(out_, c); }
    float** inputs() { return reinterpret_cast<float**>(inPtrs_.data()); }
    float** outputs() { return reinterpret_cast<float**>(outPtrs_.data()); }

    // Every canary of the channels and of the pointer arrays, and the arrays themselves.
    bool intact() const {
        for (int c = 0; c < channels_; ++c) {
            if (!in_[static_cast<size_t>(c)].intact()) return false;
            if (!inPlace_ && !out_[static_cast<size_t>(c)].intact()) return false;
        }
        if (!inPtrs_.intact() || !outPtrs_.intact()) return false;
        for (int c = 0; c < channels_; ++c) {
            float *i, *o;
            std::memcpy(&i, inPtrs_.data() + sizeof(float*) * static_cast<size_t>(c), sizeof i);
            std::memcpy(&o, outPtrs_.data() + sizeof(float*) * static_cast<size_t>(c), sizeof o);
            if (i != in(c) || o != out(c)) return false;
        }
        return true;
    }

  private:
    float* channel(std::vector<Guarded>& v, int c) { return reinterpret_cast<float*>(v[static_cast<size_t>(c)].data()); }
    const float* channel(const std::vector<Guarded>& v, int c) const {
        return reinterpret_cast<const float*>(v[static_cast<size_t>(c)].data());
    }
    float* in(int c) const { return const_cast<float*>(channel(in_, c)); }
    float* out(int c) const { return const_cast<float*>(inPlace_ ? channel(in_, c) : channel(out_, c)); }

    int channels_;
    bool inPlace_;
    int frames_ = 0;
    std::vector<Guarded> in_, out_;
    Guarded inPtrs_, outPtrs_;
};

enum class Signal { Noise, Silence, FullScale, Dc, Impulses, Tiny, Count };

inline const char* signalName(Signal s) {
    switch (s) {
        case Signal::Noise: return "noise";
        case Signal::Silence: return "silence";
        case Signal::FullScale: return "full scale";
        case Signal::Dc: return "DC";
        case Signal::Impulses: return "impulses";
        case Signal::Tiny: return "subnormal noise";
        default: return "?";
    }
}

// Fills `n` samples of a channel; `position` is the running sample index so
// that periodic signals continue across blocks.
inline void fillSignal(float* x, int n, Signal s, int64_t position, int channel, std::mt19937& rng) {
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    for (int k = 0; k < n; ++k) {
        const int64_t t = position + k;
        switch (s) {
            case Signal::Noise: x[k] = uni(rng); break;
            case Signal::Silence: x[k] = 0.0f; break;
            case Signal::FullScale: x[k] = ((t / (37 + channel)) % 2 == 0) ? 1.0f : -1.0f; break;
            case Signal::Dc: x[k] = channel == 0 ? 1.0f : -1.0f; break;
            case Signal::Impulses: x[k] = t % 701 == 0 ? 1.0f : 0.0f; break;
            case Signal::Tiny: x[k] = uni(rng) * 1e-39f; break;
            default: x[k] = 0.0f;
        }
    }
}

// A sample that neither host nor listener wants: not finite, or subnormal.
inline bool finiteNormal(float v) { return std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL; }
inline bool subnormal(float v) { return std::fpclassify(v) == FP_SUBNORMAL; }

// An instance whose host callback answers the audio thread's requests itself,
// without the recording (and locking) of vsthost's default answers.
class Plugin {
  public:
    explicit Plugin(const std::shared_ptr<vsthost::Library>& library) {
        std::string error;
        fx_ = library->instantiate(error);
        if (!fx_) {
            ADD_FAILURE() << error;
            return;
        }
        time_.sampleRate = 44100.0;
        time_.tempo = 120.0;
        time_.timeSigNumerator = 4;
        time_.timeSigDenominator = 4;
        time_.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
        fx_->onCallback = [this](VstInt32 opcode, VstInt32, VstIntPtr, void*, float) -> std::optional<VstIntPtr> {
            switch (opcode) {
                case audioMasterGetTime: return reinterpret_cast<VstIntPtr>(&time_);
                case audioMasterAutomate:
                case audioMasterProcessEvents:
                case audioMasterIdle: return 0;
                default: return std::nullopt;
            }
        };
    }

    explicit operator bool() const { return fx_ != nullptr; }
    vsthost::Instance& fx() { return *fx_; }
    AEffect* effect() { return fx_->effect(); }
    int numParams() { return fx_->numParams(); }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return fx_->dispatch(opcode, index, value, ptr, opt);
    }

    void configure(double rate, int block) {
        fx_->suspend();
        fx_->setSampleRate(static_cast<float>(rate));
        fx_->setBlockSize(block);
        time_.sampleRate = rate;
        fx_->resume();
    }

    // processReplacing on the audio thread.
    void process(Audio& audio, int frames) {
        const RealtimeScope realtime;
        effect()->processReplacing(effect(), audio.inputs(), audio.outputs(), frames);
        time_.samplePos += frames;
    }
    void processRaw(float** in, float** out, int frames) {
        const RealtimeScope realtime;
        effect()->processReplacing(effect(), in, out, frames);
    }
    // effProcessEvents, which hosts send on the audio thread before the block.
    VstIntPtr processEvents(VstEvents* events) {
        const RealtimeScope realtime;
        return dispatch(effProcessEvents, 0, 0, events);
    }

    std::vector<float> normalised() {
        std::vector<float> v(static_cast<size_t>(numParams()));
        for (int i = 0; i < numParams(); ++i) v[static_cast<size_t>(i)] = fx_->getParameter(i);
        return v;
    }

  private:
    std::unique_ptr<vsthost::Instance> fx_;
    VstTimeInfo time_{};
};

inline std::shared_ptr<vsthost::Library> openLibrary() {
    std::string error;
    auto library = vsthost::Library::open(pluginPath(), error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

inline uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Normalised values a host may send: the whole range, its ends, signed zero,
// subnormals, neighbours of the ends, and values outside the range.
inline float hostileNormalised(std::mt19937& rng) {
    static const float kSpecial[] = {0.0f,   1.0f,  -0.0f, 0.5f,  1e-40f, std::nextafter(1.0f, 0.0f), 1e-7f,
                                     -0.25f, 1.75f, -1e30f, 1e30f, NAN,    INFINITY,                   -INFINITY};
    std::uniform_int_distribution<int> pick(0, 3);
    if (pick(rng) == 0) {
        std::uniform_int_distribution<size_t> i(0, std::size(kSpecial) - 1);
        return kSpecial[i(rng)];
    }
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

// What a setParameter call leaves in the cell: the value clamped to [0, 1], NaN as 0.
inline float clampedNormalised(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

}  // namespace rel

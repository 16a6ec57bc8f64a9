// Block driver: Plugin::internalProcess, called by the processReplacing
// trampoline for every block of at least one sample. Audio thread only; it
// allocates nothing, takes no lock and makes no system call.
#pragma once

#include <cstdint>
#include <cstring>

#include "plugin.h"
#include "vst2.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZEL_FP_MXCSR 1
#elif defined(__arm__) && defined(__ARM_FP) && !defined(__aarch64__)
#define ZEL_FP_FPSCR 1
#endif

namespace zel {

// Flush-to-zero for the lifetime of the object: saves the thread's
// floating-point control register and puts it back unchanged on destruction,
// so every exit path (exceptions included) restores the caller's mode.
// x86-64: MXCSR flush-to-zero and denormals-are-zero. 32-bit ARM: FPSCR FZ.
// Elsewhere it does nothing.
class FlushToZeroScope {
  public:
#if defined(ZEL_FP_MXCSR)
    static constexpr unsigned int kBits = 0x8040u;  // FTZ (bit 15) | DAZ (bit 6)
    FlushToZeroScope() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kBits); }
    ~FlushToZeroScope() { _mm_setcsr(saved_); }
#elif defined(ZEL_FP_FPSCR)
    static constexpr uint32_t kBits = 1u << 24;  // FZ
    FlushToZeroScope() noexcept {
        uint32_t fpscr;
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr) : : "memory");
        saved_ = fpscr;
        fpscr |= kBits;
        __asm__ __volatile__("vmsr fpscr, %0" : : "r"(fpscr) : "memory");
    }
    ~FlushToZeroScope() { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(saved_) : "memory"); }
#else
    FlushToZeroScope() noexcept {}
#endif
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

  private:
#if defined(ZEL_FP_MXCSR)
    unsigned int saved_;
#elif defined(ZEL_FP_FPSCR)
    uint32_t saved_;
#endif
};

// The time request's mask: the positions and signatures the driver reads.
constexpr VstIntPtr kTimeRequestMask = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;

// Audio thread. `outputs` has at least numOutputs entries (single entries may be
// null); `inputs` may be null; numSamples >= 1.
inline void Plugin::internalProcess(float** inputs, float** outputs, int numSamples) {
    const FlushToZeroScope flushToZero;

    if (!prepared) {
        prepare(sampleRate, maxBlockSize > 0 ? maxBlockSize : numSamples);
        prepared = true;
    }
    if (resetPending.exchange(false)) reset();
    if (numSamples > maxBlockSize) maxBlockSize = numSamples;

    ProcessContext context;
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = numInputs;
    context.numOutputs = numOutputs;
    context.numSamples = numSamples;

    // Stable insertion sort by offset: equal offsets keep their arrival order.
    for (int i = 1; i < midiInCount; ++i) {
        const MidiEvent event = midiIn[i];
        int j = i;
        for (; j > 0 && midiIn[j - 1].offset > event.offset; --j) midiIn[j] = midiIn[j - 1];
        midiIn[j] = event;
    }
    for (int i = 0; i < midiInCount; ++i)
        if (midiIn[i].offset >= numSamples) midiIn[i].offset = numSamples - 1;
    context.midiEvents = midiIn;
    context.numMidiEvents = midiInCount;
    context.sampleRate = sampleRate;

    if (audioMaster && effect) {
        const VstIntPtr answer = audioMaster(effect, audioMasterGetTime, 0, kTimeRequestMask, nullptr, 0.0f);
        if (answer != 0) {
            const VstTimeInfo& time = *reinterpret_cast<const VstTimeInfo*>(answer);
            const VstInt32 flags = time.flags;
            Transport& t = context.transport;
            t.valid = true;
            t.playing = (flags & kVstTransportPlaying) != 0;
            t.recording = (flags & kVstTransportRecording) != 0;
            t.looping = (flags & kVstTransportCycleActive) != 0;
            t.tempoValid = (flags & kVstTempoValid) != 0;
            t.ppqValid = (flags & kVstPpqPosValid) != 0;
            if (t.tempoValid) t.tempo = time.tempo;
            if (t.ppqValid) t.ppqPosition = time.ppqPos;
            if (flags & kVstBarsValid) t.barStartPpq = time.barStartPos;
            if (flags & kVstCyclePosValid) {
                t.loopStartPpq = time.cycleStartPos;
                t.loopEndPpq = time.cycleEndPos;
            }
            t.samplePosition = time.samplePos;
            if (flags & kVstTimeSigValid) {
                t.timeSigNumerator = time.timeSigNumerator;
                t.timeSigDenominator = time.timeSigDenominator;
            }
        }
    }

    // Outputs that are also inputs keep the input (in-place processing).
    for (int c = 0; outputs && c < numOutputs; ++c) {
        float* out = outputs[c];
        if (!out) continue;
        bool inPlace = false;
        if (inputs && numInputs > 0)
            for (int i = 0; i < numInputs && !inPlace; ++i) inPlace = inputs[i] == out;
        if (!inPlace) std::memset(out, 0, sizeof(float) * static_cast<size_t>(numSamples));
    }

    midiOutCount = 0;
    process(context);
    midiInCount = 0;
    if (midiOutCount != 0) sendMidiOut();
}

}  // namespace zel

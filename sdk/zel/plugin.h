// Plug-in base: identity, the parameter registry with one lock-free value cell
// per parameter, programs, processing configuration and the buffers handed to the
// host. A concrete plug-in fills the identity and registers its parameters in its
// constructor, then overrides only the virtual operations.
//
// Threads: value cells are std::atomic<float> with relaxed loads and stores and
// may be written from any thread; `resetPending` is the one handshake (writers
// store true with release order, the audio thread exchanges it before a block).
// The registry is built in the constructor and read-only afterwards. Sample rate,
// block size and `prepared` are plain fields, changed only while processing is off.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "context.h"
#include "param.h"
#include "vst2.h"

namespace zel {

// One diagnostic line on standard error: "[plugin] ", the message, a newline.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void log(const char* format, ...) {
    std::fwrite("[plugin] ", 1, 9, stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

struct Program {
    std::string name;
    std::vector<float> values;  // plain values in parameter index order; may be short
};

struct MpeSettings {
    bool enabled = false;
    int32_t zone = 0;  // 0 lower (manager channel 1), 1 upper (manager channel 16)
    int32_t memberChannels = 15;
    int32_t pitchBendRange = 48;
};

constexpr int kMidiQueueSize = 1024;
constexpr int kMpeRoles = 19;

class Plugin {
  public:
    Plugin() { mpeParams.fill(-1); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    virtual ~Plugin() {
        for (std::atomic<float>* cell : values) delete cell;
    }

    // Called on the audio thread, or by internalResume while processing is off.
    virtual void prepare(double /*sampleRate*/, int /*maxBlockSize*/) {}
    virtual void reset() {}
    virtual void process(ProcessContext& context) = 0;
    // Called synchronously on whichever thread changed the value.
    virtual void parameterChanged(int /*index*/, float /*plainValue*/) {}
    virtual void saveExtraState(std::vector<uint8_t>& /*out*/) {}
    virtual void loadExtraState(const uint8_t* /*data*/, size_t /*size*/) {}
    // The plug-in's own value text; return false to fall back to Param::display.
    virtual bool formatValue(int /*index*/, float /*plainValue*/, std::string& /*text*/) { return false; }

    // Registers a copy of `param` with a cell at its default; returns its index.
    int addParam(const Param& param) {
        params.push_back(param);
        values.push_back(new std::atomic<float>(param.toNormalised(param.defaultValue)));
        return static_cast<int>(params.size()) - 1;
    }

    // The one way a value is written: clamp, store, notify with the plain value.
    void setNormalised(int index, float value) {
        if (index < 0 || index >= paramCount()) return;
        const float v = clamp01(value);
        values[static_cast<size_t>(index)]->store(v, std::memory_order_relaxed);
        parameterChanged(index, params[static_cast<size_t>(index)].toPlain(v));
    }

    void set(int index, float plainValue) {
        if (index < 0 || index >= paramCount()) return;
        setNormalised(index, params[static_cast<size_t>(index)].toNormalised(plainValue));
    }

    void setProgram(int program) {
        if (program < 0 || program >= static_cast<int>(programs.size())) return;
        currentProgram = program;
        const unsigned bits = lockBits();
        const std::vector<float>& v = programs[static_cast<size_t>(program)].values;
        for (int i = 0; i < paramCount() && i < static_cast<int>(v.size()); ++i)
            if (!isLocked(i, bits)) set(i, v[static_cast<size_t>(i)]);
        resetPending.store(true, std::memory_order_release);
    }

    // The caller passes a valid index.
    std::string displayText(int index) {
        const float plain = plainValue(index);
        std::string text;
        if (formatValue(index, plain, text)) return text;
        return params[static_cast<size_t>(index)].display(plain);
    }

    // Host switched processing on.
    void internalResume() {
        if (!prepared) {
            prepare(sampleRate, maxBlockSize);
            prepared = true;
        }
        reset();
        midiInCount = 0;
    }

    int paramCount() const { return static_cast<int>(params.size()); }

    // Current normalised and plain value of a valid index (relaxed load).
    float normalisedValue(int index) const { return values[static_cast<size_t>(index)]->load(std::memory_order_relaxed); }
    float plainValue(int index) const { return params[static_cast<size_t>(index)].toPlain(normalisedValue(index)); }

    // Lock bits from the current values: bit 0 from the first lock parameter,
    // bit 1 from the second, nothing when no MPE enable parameter is bound.
    unsigned lockBits() const {
        if (mpeParams[1] < 0) return 0;
        unsigned bits = 0;
        if (mpeParams[0] >= 0 && plainValue(mpeParams[0]) >= 0.5f) bits |= 1u;
        if (mpeParams[5] >= 0 && plainValue(mpeParams[5]) >= 0.5f) bits |= 2u;
        return bits;
    }

    bool isLocked(int index, unsigned bits) const {
        return bits != 0 && index < static_cast<int>(lockFlags.size()) && (lockFlags[static_cast<size_t>(index)] & bits) != 0;
    }

    // Block driver, audio thread (block.h).
    inline void internalProcess(float** inputs, float** outputs, int numSamples);
    // State chunk, control thread (state.h). The returned buffer is `chunk`.
    inline const std::vector<uint8_t>& internalSaveState();
    inline bool internalLoadState(const uint8_t* data, size_t size);
    // MIDI and MPE (midi.h). internalAddMidi runs on the audio thread before a block.
    inline void internalAddMidi(const VstEvents* events);
    inline void sendMidiOut();
    inline MpeSettings mpe() const;
    inline void setMpe(const MpeSettings& settings);
    inline void setAndNotify(int index, float plainValue);
    inline int internalMpeExtension(int command, void* data);
    // Descriptor channel, control thread (descriptor.h).
    inline int internalSdkTool(int request, void* ptr);

    AEffect* effect = nullptr;
    audioMasterCallback audioMaster = nullptr;

    const char* name = "";
    const char* vendor = "";
    int32_t uniqueId = 0;
    int32_t version = 0;
    bool isInstrument = false;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    bool wantsMidi = false;
    bool sendsMidi = false;
    int32_t latency = 0;
    int32_t tailSize = 0;

    std::vector<Param> params;
    std::vector<std::atomic<float>*> values;  // owned; same index as params
    std::vector<Program> programs;
    std::array<int32_t, kMpeRoles> mpeParams{};  // parameter index per MPE role, -1 unbound
    std::vector<uint8_t> lockFlags;  // may be shorter than params

    int32_t currentProgram = 0;
    double sampleRate = 44100.0;
    int32_t maxBlockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetPending{false};

    std::vector<uint8_t> chunk;  // last chunk handed to the host; valid until the next save
    std::string descriptorText;  // last descriptor handed to the host; valid until the next request

    MidiEvent midiIn[kMidiQueueSize]{};
    int32_t midiInCount = 0;
    MidiEvent midiOut[kMidiQueueSize]{};
    struct HostMidiOut {
        VstMidiEvent events[kMidiQueueSize];
        VstEvent* pointers[kMidiQueueSize];
        struct List {  // a VstEvents list with room for the whole queue
            VstInt32 numEvents;
            VstIntPtr reserved;
            VstEvent* events[kMidiQueueSize];
        } list;
    } hostMidiOut{};
    int32_t midiOutCount = 0;
};

}  // namespace zel

// vsthost: a small VST 2.4 host for tests and tools. It loads a plug-in shared
// object, creates instances through VSTPluginMain, answers the host callback
// and wraps the effect record. Everything goes through the record, as in a DAW.
//
//   std::string error;
//   auto lib = vsthost::Library::open("velt-mastering-eq.so", error);
//   auto fx = lib ? lib->instantiate(error) : nullptr;   // null: see error
//   fx->setSampleRate(48000); fx->setBlockSize(512); fx->resume();
//   fx->process(in, out);                                 // planar float buffers
//
// Threads: an Instance may be driven from several threads the way hosts do
// (process on one, parameters on another); the recorded callback traffic is
// guarded by a mutex. Dispatcher calls themselves are not serialised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zel/vst2.h"

namespace vsthost {

using EntryProc = AEffect* (*)(audioMasterCallback);

class Instance;

// What the host callback answers; set before instantiate().
struct HostOptions {
    VstIntPtr version = kVstVersion;  // answer to audioMasterVersion (0 makes plug-ins refuse)
};

// One loaded shared object (dlopen RTLD_NOW | RTLD_LOCAL); unloaded when the
// last Library reference and every Instance made from it are gone.
class Library : public std::enable_shared_from_this<Library> {
  public:
    // Null with a message in `error`: missing file, not loadable, neither
    // VSTPluginMain nor the older `main` exported (then also *noEntryPoint =
    // true, when given: a library, not a plug-in).
    static std::shared_ptr<Library> open(const std::string& path, std::string& error, bool* noEntryPoint = nullptr);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& path() const { return path_; }
    // The exported entry point, for callers that bring their own callback.
    EntryProc entry() const { return entry_; }
    // A new instance with the vsthost callback; null with a message in `error`
    // when the plug-in returns no record or one with the wrong magic.
    std::unique_ptr<Instance> instantiate(std::string& error, HostOptions options = {});

  private:
    Library(std::string path, void* handle, EntryProc entry) : path_(std::move(path)), handle_(handle), entry_(entry) {}
    std::string path_;
    void* handle_;
    EntryProc entry_;
};

// Opens `path` and instantiates once; null with a message in `error`.
std::unique_ptr<Instance> load(const std::string& path, std::string& error, HostOptions options = {});

// One automation call the plug-in made (audioMasterAutomate).
struct Automation {
    int index;
    float value;
};

// One plug-in instance; its destructor sends effClose.
class Instance {
  public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* effect() const { return effect_; }
    int numParams() const { return effect_->numParams; }
    int numInputs() const { return effect_->numInputs; }
    int numOutputs() const { return effect_->numOutputs; }

    // Raw record calls.
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    void setParameter(int index, float normalised);
    float getParameter(int index);
    // processReplacing with the host's channel arrays as they are.
    void processRaw(float** inputs, float** outputs, int frames);
    // processReplacing on planar buffers: `inputs` holds numInputs() channels (or
    // none, for a null input array), all of one length; `outputs` is resized to
    // numOutputs() channels of that length.
    void process(const std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs);

    // Set-up in host order.
    void setSampleRate(float rate);
    void setBlockSize(int size);
    void resume();   // effMainsChanged 1
    void suspend();  // effMainsChanged 0

    // Texts, read into a zeroed 256-byte buffer as hosts do.
    std::string text(VstInt32 opcode, VstInt32 index = 0);
    std::string paramName(int index) { return text(effGetParamName, index); }
    std::string paramLabel(int index) { return text(effGetParamLabel, index); }
    std::string paramDisplay(int index) { return text(effGetParamDisplay, index); }
    std::string effectName() { return text(effGetEffectName); }
    std::string vendor() { return text(effGetVendorString); }
    std::string product() { return text(effGetProductString); }
    std::string programName() { return text(effGetProgramName); }
    // effString2Parameter; true when the plug-in took the text.
    bool setParameterText(int index, const std::string& text);

    // State: a copy of the plug-in's chunk, and effSetChunk's answer.
    std::vector<uint8_t> getChunk();
    bool setChunk(const void* data, size_t size);
    bool setChunk(const std::vector<uint8_t>& bytes) { return setChunk(bytes.data(), bytes.size()); }

    // Descriptor channel: the JSON text ("" when refused), the bulk set (its
    // answer) and the bulk get of plain values.
    std::string descriptor();
    int setPlainValues(const std::vector<float>& plain);
    std::vector<float> plainValues();

    // Callback side. The time info answered to audioMasterGetTime (null when unset).
    void setTimeInfo(std::optional<VstTimeInfo> info);
    // Recorded audioMasterAutomate calls and MIDI events sent by the plug-in.
    std::vector<Automation> automations() const;
    std::vector<VstMidiEvent> midiOut() const;
    int timeRequests() const;
    void clearRecords();
    // Called first for every callback; return a value to answer it yourself.
    std::function<std::optional<VstIntPtr>(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)>
        onCallback;

    struct Host;  // callback state; defined in vsthost.cpp

  private:
    friend class Library;
    Instance(std::shared_ptr<Library> library, std::unique_ptr<Host> host, AEffect* effect);
    static VstIntPtr ZEL_VSTCALL callback(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    std::shared_ptr<Library> library_;
    std::unique_ptr<Host> host_;
    AEffect* effect_;
    std::vector<float*> inPtrs_, outPtrs_;
};

}  // namespace vsthost

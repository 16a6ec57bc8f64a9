// Entry point and effect record: VSTPluginMain creates one plug-in object per
// call and hands the host an AEffect record whose `object` owns it. The record
// comes from calloc and is released with free by effClose (dispatcher.h).
//
// A plug-in source ends with ZEL_VST_ENTRY(ClassName), which defines the only
// exported symbol, VSTPluginMain (plus main_macho on macOS).
//
// Threads: setParameter/getParameter from any thread (relaxed atomic cells);
// processReplacing on the audio thread.
#pragma once

#include <cstdlib>

#include "dispatcher.h"
#include "plugin.h"
#include "vst2.h"

namespace zel::detail {

inline Plugin* pluginOf(AEffect* effect) { return effect != nullptr ? static_cast<Plugin*>(effect->object) : nullptr; }

inline void ZEL_VSTCALL setParameter(AEffect* effect, VstInt32 index, float value) {
    Plugin* p = pluginOf(effect);
    if (p != nullptr && validParam(*p, index)) p->setNormalised(index, value);
}

inline float ZEL_VSTCALL getParameter(AEffect* effect, VstInt32 index) {
    const Plugin* p = pluginOf(effect);
    return p != nullptr && validParam(*p, index) ? p->normalisedValue(index) : 0.0f;
}

// A null `outputs` array is ignored like an empty block.
inline void ZEL_VSTCALL processReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames) {
    Plugin* p = pluginOf(effect);
    if (p == nullptr || sampleFrames <= 0 || outputs == nullptr) return;
    p->internalProcess(inputs, outputs, sampleFrames);
}

// Asks the host's version (0 refuses the load), creates the plug-in and its
// record. Returns null when refused or out of memory.
template <class PluginClass>
AEffect* createEffect(audioMasterCallback audioMaster) {
    if (audioMaster != nullptr && audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    Plugin* plugin = new PluginClass();
    auto* effect = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
    if (effect == nullptr) {
        delete plugin;
        return nullptr;
    }
    effect->magic = kEffectMagic;
    effect->dispatcher = dispatcher;
    effect->process = nullptr;
    effect->setParameter = setParameter;
    effect->getParameter = getParameter;
    effect->numPrograms = plugin->programs.empty() ? 1 : static_cast<VstInt32>(plugin->programs.size());
    effect->numParams = plugin->paramCount();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    effect->flags = effFlagsCanReplacing | effFlagsProgramChunks | (plugin->isInstrument ? effFlagsIsSynth : 0);
    effect->initialDelay = plugin->latency;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->version;
    effect->processReplacing = processReplacing;
    effect->processDoubleReplacing = nullptr;
    plugin->effect = effect;
    plugin->audioMaster = audioMaster;
    return effect;
}

}  // namespace zel::detail

#if defined(_WIN32)
#define ZEL_EXPORT extern "C" __declspec(dllexport)
#else
#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A plug-in linked with its own static copy of the GNU C++ runtime also owns
// that runtime's emergency exception arena, allocated when the library loads
// and freed by nothing when the host unloads it: every load and unload would
// leak it. The plug-in frees it at unload, but only when the runtime really is
// its own copy; a shared runtime's arena belongs to the whole process.
#if defined(__GLIBCXX__) && defined(__ELF__) && !defined(__APPLE__)
#include <cstdint>
namespace __gnu_cxx {
__attribute__((weak)) void __freeres();
}
// The start of this object's image and the first byte past it, set by the linker.
extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));
extern "C" char _end[] __attribute__((visibility("hidden")));
namespace zel::detail {
inline void releaseStaticRuntime() {
    const auto at = reinterpret_cast<uintptr_t>(&__gnu_cxx::__freeres);
    if (at != 0 && at >= reinterpret_cast<uintptr_t>(__ehdr_start) && at < reinterpret_cast<uintptr_t>(_end))
        __gnu_cxx::__freeres();
}
}  // namespace zel::detail
#define ZEL_VST_ENTRY_UNLOAD \
    __attribute__((destructor)) static void zelReleaseRuntimeAtUnload() { ::zel::detail::releaseStaticRuntime(); }
#else
#define ZEL_VST_ENTRY_UNLOAD
#endif

#if defined(__APPLE__)
#define ZEL_VST_ENTRY_MACHO \
    ZEL_EXPORT AEffect* main_macho(audioMasterCallback audioMaster) { return VSTPluginMain(audioMaster); }
#else
#define ZEL_VST_ENTRY_MACHO
#endif

// Defines the exported entry point(s) creating one PluginClass per call.
#define ZEL_VST_ENTRY(PluginClass)                                                                    \
    ZEL_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {                              \
        return ::zel::detail::createEffect<PluginClass>(audioMaster);                                  \
    }                                                                                                 \
    ZEL_VST_ENTRY_MACHO                                                                               \
    ZEL_VST_ENTRY_UNLOAD

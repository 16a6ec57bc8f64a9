// Host dispatcher: every VST 2.4 opcode the framework answers, one case each,
// mapped onto the Plugin base. Unlisted opcodes, a record without a plug-in and
// refused arguments answer 0 (or the protocol's neutral answer) and do nothing.
// Text answers are bounded copies of N characters plus a terminating zero, so
// the host's buffer must hold N + 1 bytes.
//
// Threads: whichever thread the host calls from; no lock. effProcessEvents is
// expected on the audio thread just before processReplacing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin.h"
#include "text.h"
#include "vst2.h"

namespace zel::detail {

// Copies at most n characters of `text` to `out` and terminates it; a null or
// empty text gives "". Writes nothing when `out` is null.
inline void copyText(void* out, const char* text, size_t n) {
    if (out == nullptr) return;
    char* dst = static_cast<char*>(out);
    size_t i = 0;
    for (; text != nullptr && i < n && text[i] != '\0'; ++i) dst[i] = text[i];
    dst[i] = '\0';
}

inline void copyText(void* out, const std::string& text, size_t n) { copyText(out, text.c_str(), n); }

// Parameter names, labels and value texts: 31 characters, as hosts allocate far
// more than the protocol's nominal 8.
constexpr size_t kParamTextLength = 31;
constexpr VstIntPtr kMidiChannels = 16;

inline bool validParam(const Plugin& p, VstInt32 index) { return index >= 0 && index < p.paramCount(); }

inline const char* programName(const Plugin& p, VstInt32 index) {
    if (p.programs.empty()) return "Default";
    if (index < 0 || index >= static_cast<VstInt32>(p.programs.size())) return "";
    return p.programs[static_cast<size_t>(index)].name.c_str();
}

inline VstIntPtr canDo(const Plugin& p, const char* what) {
    const auto is = [what](const char* a) { return std::strcmp(what, a) == 0; };
    const bool midiIn = p.isInstrument || p.wantsMidi;
    if (is("receiveVstEvents") || is("receiveVstMidiEvent")) return midiIn ? 1 : -1;
    if (is("sendVstEvents") || is("sendVstMidiEvent")) return p.sendsMidi ? 1 : -1;
    if (is("receiveVstTimeInfo")) return 1;
    if (is("MPE") || is("zelMPESettings")) return p.mpeParams[1] >= 0 ? 1 : 0;
    if (is("bypass") || is("offline")) return -1;
    return 0;
}

// Text entry: "on"/"On"/"off"/"Off" for switches, exact entries for choices,
// otherwise a number ('.' always, the locale's ',' too), trailing text ignored.
inline VstIntPtr string2Parameter(Plugin& p, VstInt32 index, const char* s) {
    const Param& param = p.params[static_cast<size_t>(index)];
    if (param.kind == Param::Bool) {
        const bool on = std::strcmp(s, "on") == 0 || std::strcmp(s, "On") == 0;
        if (on || std::strcmp(s, "off") == 0 || std::strcmp(s, "Off") == 0) {
            p.set(index, on ? 1.0f : 0.0f);
            return 1;
        }
    } else if (param.kind == Param::Choice) {
        for (size_t i = 0; i < param.choices.size(); ++i)
            if (param.choices[i] == s) {
                p.set(index, static_cast<float>(i));
                return 1;
            }
        return 0;
    }
    double v = 0.0;
    if (text::parseNumber(s, v) == 0) return 0;
    p.set(index, static_cast<float>(v));
    return 1;
}

// Pins come in stereo pairs from the first; an unpaired last pin is mono.
inline VstIntPtr pinProperties(VstInt32 index, VstInt32 count, void* ptr, const char* word) {
    if (index < 0 || index >= count || ptr == nullptr) return 0;
    auto* pin = static_cast<VstPinProperties*>(ptr);
    std::memset(pin, 0, sizeof *pin);
    // "In 1" and "In1", cut to the field like snprintf would.
    const std::string number = text::intString(index + 1);
    copyText(pin->label, word + (" " + number), sizeof pin->label - 1);
    copyText(pin->shortLabel, word + number, sizeof pin->shortLabel - 1);
    pin->flags = kVstPinIsActive;
    if (index % 2 == 0 && index + 1 < count) pin->flags |= kVstPinIsStereo;
    return 1;
}

inline VstIntPtr parameterProperties(const Plugin& p, VstInt32 index, void* ptr) {
    if (!validParam(p, index) || ptr == nullptr) return 0;
    const Param& param = p.params[static_cast<size_t>(index)];
    auto* props = static_cast<VstParameterProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    copyText(props->label, param.name, sizeof props->label - 1);
    copyText(props->shortLabel, param.name, sizeof props->shortLabel - 1);
    if (param.kind == Param::Int || param.kind == Param::Choice) {
        props->flags |= kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
        props->minInteger = static_cast<VstInt32>(param.min);
        props->maxInteger = static_cast<VstInt32>(param.max);
        props->stepInteger = 1;
        props->largeStepInteger = 1;
    } else if (param.kind == Param::Bool) {
        props->flags |= kVstParameterIsSwitch;
    }
    return 1;
}

inline VstIntPtr vendorSpecific(Plugin& p, VstInt32 selector, VstIntPtr value, void* ptr) {
    if (selector == vstFourCC("MPEs")) return p.internalMpeExtension(static_cast<int32_t>(value), ptr);
    if (selector == vstFourCC("ZEls")) return p.internalSdkTool(static_cast<int32_t>(value), ptr);
    return 0;
}

inline VstIntPtr ZEL_VSTCALL dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                        float opt) {
    Plugin* plugin = effect != nullptr ? static_cast<Plugin*>(effect->object) : nullptr;
    if (plugin == nullptr) return 0;
    Plugin& p = *plugin;
    const char* text = static_cast<const char*>(ptr);

    switch (opcode) {
        case effClose:
            delete plugin;
            std::free(effect);
            return 0;
        case effSetProgram: p.setProgram(static_cast<int32_t>(value)); return 0;
        case effGetProgram: return p.currentProgram;
        case effGetProgramName: copyText(ptr, programName(p, p.currentProgram), kVstMaxProgNameLen); return 0;
        case effGetParamLabel:
            if (validParam(p, index)) copyText(ptr, p.params[static_cast<size_t>(index)].unit, kParamTextLength);
            return 0;
        case effGetParamDisplay:
            if (validParam(p, index) && ptr != nullptr) copyText(ptr, p.displayText(index), kParamTextLength);
            return 0;
        case effGetParamName:
            if (validParam(p, index)) copyText(ptr, p.params[static_cast<size_t>(index)].name, kParamTextLength);
            return 0;
        case effSetSampleRate: p.sampleRate = opt; p.prepared = false; return 0;
        case effSetBlockSize: p.maxBlockSize = static_cast<int32_t>(value); p.prepared = false; return 0;
        case effMainsChanged: if (value != 0) p.internalResume(); return 0;
        case effGetChunk: {
            if (ptr == nullptr) return 0;
            const std::vector<uint8_t>& bytes = p.internalSaveState();
            *static_cast<const void**>(ptr) = bytes.data();
            return static_cast<VstIntPtr>(bytes.size());
        }
        case effSetChunk:  // a negative size is refused rather than read as a huge one
            return value >= 0 && p.internalLoadState(static_cast<const uint8_t*>(ptr), static_cast<size_t>(value));
        case effProcessEvents: p.internalAddMidi(static_cast<const VstEvents*>(ptr)); return 1;
        case effCanBeAutomated: return validParam(p, index) && p.params[static_cast<size_t>(index)].automatable;
        case effString2Parameter: return validParam(p, index) && text != nullptr ? string2Parameter(p, index, text) : 0;
        case effGetProgramNameIndexed:
            if (index < 0 || index >= (p.programs.empty() ? 1 : static_cast<VstInt32>(p.programs.size()))) return 0;
            copyText(ptr, programName(p, index), kVstMaxProgNameLen);
            return 1;
        case effGetInputProperties: return pinProperties(index, p.numInputs, ptr, "In");
        case effGetOutputProperties: return pinProperties(index, p.numOutputs, ptr, "Out");
        case effGetPlugCategory: return p.isInstrument ? kPlugCategSynth : kPlugCategEffect;
        case effGetEffectName: copyText(ptr, p.name, kVstMaxEffectNameLen); return 1;
        case effGetVendorString: copyText(ptr, p.vendor, kVstMaxVendorStrLen); return 1;
        case effGetProductString: copyText(ptr, p.name, kVstMaxProductStrLen); return 1;
        case effGetVendorVersion: return p.version;
        case effVendorSpecific: return vendorSpecific(p, index, value, ptr);
        case effCanDo: return text != nullptr ? canDo(p, text) : 0;
        case effGetTailSize: return p.tailSize;
        case effGetParameterProperties: return parameterProperties(p, index, ptr);
        case effGetVstVersion: return kVstVersion;
        case effSetProcessPrecision: return value == kVstProcessPrecision32;
        case effGetNumMidiInputChannels: return p.isInstrument || p.wantsMidi ? kMidiChannels : 0;
        case effGetNumMidiOutputChannels: return p.sendsMidi ? kMidiChannels : 0;
        default: return 0;
    }
}

}  // namespace zel::detail

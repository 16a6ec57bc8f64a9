// Dispatcher calls with random arguments and a `ptr` that is null or host
// memory of exactly the size the opcode's contract asks for, guarded by canary
// bytes. Shared by the validator's opcode sweep and the dispatcher fuzz target.
//
// `Rand` is any source with `uint64_t u64()`; a fuzzer's byte stream works as
// well as a seeded engine.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "guarded.h"
#include "zel/vst2.h"

namespace rel {

// Opcodes the plug-in answers (1, effClose, aside). Every other opcode must
// answer 0 and touch neither the host's memory nor the plug-in's state.
inline bool answeredOpcode(VstInt32 op) {
    switch (op) {
        case effSetProgram: case effGetProgram: case effGetProgramName: case effGetParamLabel:
        case effGetParamDisplay: case effGetParamName: case effSetSampleRate: case effSetBlockSize:
        case effMainsChanged: case effGetChunk: case effSetChunk: case effProcessEvents:
        case effCanBeAutomated: case effString2Parameter: case effGetProgramNameIndexed:
        case effGetInputProperties: case effGetOutputProperties: case effGetPlugCategory:
        case effGetEffectName: case effGetVendorString: case effGetProductString: case effGetVendorVersion:
        case effVendorSpecific: case effCanDo: case effGetTailSize: case effGetParameterProperties:
        case effGetVstVersion: case effSetProcessPrecision: case effGetNumMidiInputChannels:
        case effGetNumMidiOutputChannels:
            return true;
        default:
            return false;
    }
}

// Opcodes that may change parameter values (and so the saved chunk).
inline bool changesState(VstInt32 op) {
    return op == effSetProgram || op == effSetChunk || op == effString2Parameter || op == effVendorSpecific;
}

constexpr VstInt32 kSelectorDescriptor = vstFourCC("ZEls");
constexpr VstInt32 kSelectorMpe = vstFourCC("MPEs");

template <class Rand>
uint64_t below(Rand& r, uint64_t n) {
    return n == 0 ? 0 : r.u64() % n;
}

// Texts for text entry and capability queries: numbers in every spelling
// strtod knows, the plug-in's own words, and junk.
inline const std::vector<std::string>& interestingTexts() {
    static const std::vector<std::string> k = {
        "", "0", "-0", "1", "-3.5 dB", "+12", "12.5", "1e999", "-1e999", "1e-999", "nan", "-nan", "NaN(123)", "inf",
        "-infinity", "0x1p-1074", "0x", "-0x", "0x1.8p3", "  7", "\t\n-8", "3,5", "1,", ",5", ".", "-", "+",
        "on", "On", "off", "Off", "ON", "Left/Right", "Mid/Side", "Off ", "70 Hz", "15 kHz", "70 + 15k",
        "Peak 3", "Dip 2", "999999999999999999999999999999", "4.9406564584124654e-324", "receiveVstEvents",
        "receiveVstMidiEvent", "sendVstEvents", "receiveVstTimeInfo", "MPE", "zelMPESettings", "bypass", "offline",
        std::string(300, '9'), std::string(70, 'x')};
    return k;
}

template <class Rand>
std::string randomText(Rand& r) {
    const auto& texts = interestingTexts();
    if (below(r, 3) != 0) return texts[below(r, texts.size())];
    std::string s(below(r, 40), ' ');
    for (char& c : s) c = static_cast<char>(1 + below(r, 255));  // any byte but the terminator
    return s;
}

template <class Rand>
float randomFloat(Rand& r) {
    static const float kSpecial[] = {0.0f,     -0.0f,   1.0f,     0.5f,   -1.0f,     44100.0f, 48000.0f, 96000.0f,
                                     192000.0f, 8000.0f, 1e-45f,   1e-38f, 3.4e38f,   -3.4e38f, NAN,      INFINITY,
                                     -INFINITY, 2.0f,    44100.5f, 1e9f,   -44100.0f, 1.0f / 3.0f};
    switch (below(r, 3)) {
        case 0: return kSpecial[below(r, std::size(kSpecial))];
        case 1: {
            const auto b = static_cast<uint32_t>(r.u64());
            float f;
            std::memcpy(&f, &b, sizeof f);
            return f;
        }
        default: return static_cast<float>(below(r, 1000001)) / 1000000.0f;
    }
}

template <class Rand>
int64_t randomInt(Rand& r, int64_t smallRange) {
    switch (below(r, 4)) {
        case 0: {
            static const int64_t kSpecial[] = {0, 1, -1, 2, 24, 25, std::numeric_limits<int32_t>::max(),
                                               std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::max(),
                                               std::numeric_limits<int64_t>::min(), int64_t{1} << 32, -(int64_t{1} << 31) - 1};
            return kSpecial[below(r, std::size(kSpecial))];
        }
        case 1: return static_cast<int64_t>(r.u64());
        default: return static_cast<int64_t>(below(r, static_cast<uint64_t>(smallRange) + 4)) - 2;
    }
}

// One dispatcher call and the host memory behind its `ptr`.
struct Call {
    VstInt32 opcode = 0;
    VstInt32 index = 0;
    VstIntPtr value = 0;
    float opt = 0.0f;
    bool nullPtr = false;
    Guarded buffer;             // what `ptr` points at
    std::vector<Guarded> parts;  // events and system-exclusive dumps behind an event list
    bool outputSlot = false;     // `ptr` is a place for the plug-in to store an address
    bool readOnly = false;       // `ptr` is the host's data: the plug-in reads it only

    void* ptr() { return nullPtr ? nullptr : buffer.data(); }

    // Every canary intact; nothing written into the host's data, nor anywhere
    // by an opcode the plug-in does not answer.
    bool hostMemoryIntact() const {
        for (const Guarded& g : parts)
            if (!g.untouched()) return false;
        return answeredOpcode(opcode) && !readOnly ? buffer.intact() : buffer.untouched();
    }
};

// The memory an opcode's contract asks the host for, filled with what a host
// would put there. `chunk` is a valid state chunk to mutate for effSetChunk.
template <class Rand>
void buildPtr(Call& c, Rand& r, int numParams, const std::vector<uint8_t>& chunk) {
    auto sized = [&c](size_t n) { c.buffer.resize(n); };
    auto text = [&](const std::string& s) {
        sized(s.size() + 1);
        std::memcpy(c.buffer.data(), s.c_str(), s.size() + 1);
    };
    switch (c.opcode) {
        case effGetProgramName: case effGetProgramNameIndexed: sized(kVstMaxProgNameLen + 1); break;
        case effGetParamLabel: case effGetParamDisplay: case effGetParamName: sized(32); break;
        case effGetChunk: sized(sizeof(void*)); c.outputSlot = true; break;
        case effEditGetRect: sized(sizeof(void*)); break;  // an ERect** the plug-in without editor leaves alone
        case effSetChunk: {
            std::vector<uint8_t> data;
            if (!chunk.empty() && below(r, 2) == 0) {
                data = chunk;
                const uint64_t edits = below(r, 6);
                for (uint64_t e = 0; e < edits && !data.empty(); ++e) {
                    const size_t at = below(r, data.size());
                    switch (below(r, 3)) {
                        case 0: data[at] = static_cast<uint8_t>(r.u64()); break;
                        case 1: data.resize(at); break;
                        default: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(r.u64()));
                    }
                }
            } else {
                data.resize(below(r, 400));
                for (uint8_t& b : data) b = static_cast<uint8_t>(r.u64());
                if (data.size() >= 4 && below(r, 2) == 0) std::memcpy(data.data(), "ZELP", 4);
            }
            sized(data.size());
            if (!data.empty()) std::memcpy(c.buffer.data(), data.data(), data.size());
            c.value = static_cast<VstIntPtr>(data.size());  // the host states the size truthfully
            break;
        }
        case effProcessEvents: {
            const size_t n = below(r, 12);
            sized(offsetof(VstEvents, events) + sizeof(VstEvent*) * (n < 2 ? 2 : n));
            c.parts.reserve(2 * n);
            std::vector<VstEvent*> pointers;
            for (size_t i = 0; i < n; ++i) {
                const uint64_t kind = below(r, 8);
                if (kind == 0) {
                    pointers.push_back(nullptr);
                    continue;
                }
                if (kind == 1) {  // system exclusive, with its dump
                    Guarded& dump = c.parts.emplace_back(below(r, 64));
                    Guarded& ev = c.parts.emplace_back(sizeof(VstMidiSysexEvent));
                    VstMidiSysexEvent sx{};
                    sx.type = kVstSysExType;
                    sx.byteSize = sizeof sx;
                    sx.deltaFrames = static_cast<VstInt32>(randomInt(r, 5000));
                    sx.dumpBytes = static_cast<VstInt32>(dump.size());
                    sx.sysexDump = reinterpret_cast<char*>(dump.data());
                    std::memcpy(ev.data(), &sx, sizeof sx);
                    pointers.push_back(reinterpret_cast<VstEvent*>(ev.data()));
                    continue;
                }
                Guarded& ev = c.parts.emplace_back(sizeof(VstMidiEvent));
                VstMidiEvent m{};
                m.type = kind == 2 ? static_cast<VstInt32>(r.u64()) : kVstMidiType;
                m.byteSize = sizeof m;
                m.deltaFrames = static_cast<VstInt32>(below(r, 3) == 0 ? randomInt(r, 5000) : static_cast<int64_t>(below(r, 600)));
                for (char& b : m.midiData) b = static_cast<char>(r.u64());
                std::memcpy(ev.data(), &m, sizeof m);
                pointers.push_back(reinterpret_cast<VstEvent*>(ev.data()));
            }
            VstEvents head{};
            head.numEvents = static_cast<VstInt32>(n);
            std::memcpy(c.buffer.data(), &head, offsetof(VstEvents, events));
            if (n != 0) std::memcpy(c.buffer.data() + offsetof(VstEvents, events), pointers.data(), sizeof(VstEvent*) * n);
            break;
        }
        case effString2Parameter: case effCanDo: text(randomText(r)); break;
        case effGetInputProperties: case effGetOutputProperties: sized(sizeof(VstPinProperties)); break;
        case effGetEffectName: sized(kVstMaxEffectNameLen + 1); break;
        case effGetVendorString: sized(kVstMaxVendorStrLen + 1); break;
        case effGetProductString: sized(kVstMaxProductStrLen + 1); break;
        case effGetParameterProperties: sized(sizeof(VstParameterProperties)); break;
        case effVendorSpecific: {
            const uint64_t which = below(r, 4);
            if (which == 0) {  // any other selector: answered 0, memory untouched
                c.index = static_cast<VstInt32>(r.u64());
                if (c.index == kSelectorMpe || c.index == kSelectorDescriptor) c.index ^= 1;
                sized(64);
                break;
            }
            if (which == 1) {  // MPE settings record: a size field of at least 64 and that many bytes
                c.index = kSelectorMpe;
                c.value = static_cast<VstIntPtr>(below(r, 4));
                const int32_t size = below(r, 4) == 0 ? static_cast<int32_t>(r.u64()) : 64;
                sized(size >= 64 && size <= 4096 ? static_cast<size_t>(size) : 64);
                for (size_t i = 0; i < c.buffer.size(); ++i) c.buffer.data()[i] = static_cast<uint8_t>(r.u64());
                std::memcpy(c.buffer.data(), &size, sizeof size);
                break;
            }
            c.index = kSelectorDescriptor;
            c.value = below(r, 8) == 0 ? static_cast<VstIntPtr>(randomInt(r, 10)) : static_cast<VstIntPtr>(1 + below(r, 3));
            const int32_t request = static_cast<int32_t>(c.value);  // the dispatcher cuts it to int32
            if (request == 1) {
                sized(sizeof(const char*));
                c.outputSlot = true;
            } else if (request == 2) {
                const int32_t count = below(r, 4) == 0 ? static_cast<int32_t>(randomInt(r, 30)) : numParams;
                const size_t floats = count >= 0 && count <= 4096 ? static_cast<size_t>(count) : 0;
                sized(sizeof count + sizeof(float) * floats);
                std::memcpy(c.buffer.data(), &count, sizeof count);
                for (size_t i = 0; i < floats; ++i) {
                    const float v = below(r, 2) == 0 ? randomFloat(r) : static_cast<float>(randomInt(r, 30)) - 12.0f;
                    std::memcpy(c.buffer.data() + sizeof count + sizeof v * i, &v, sizeof v);
                }
            } else if (request == 3) {
                sized(sizeof(float) * static_cast<size_t>(numParams));
            } else {
                sized(0);
            }
            break;
        }
        default: sized(64); break;  // not used by the plug-in: any write is a fault
    }
    const int32_t request = static_cast<int32_t>(c.value);
    c.readOnly = c.opcode == effSetChunk || c.opcode == effProcessEvents || c.opcode == effString2Parameter ||
                 c.opcode == effCanDo ||
                 (c.opcode == effVendorSpecific && c.index == kSelectorDescriptor && request == 2) ||
                 (c.opcode == effVendorSpecific && c.index == kSelectorMpe && request == 2);
    c.buffer.seal();
    for (Guarded& g : c.parts) g.seal();
}

// A whole random call to `opcode`.
template <class Rand>
void randomCall(Call& c, Rand& r, VstInt32 opcode, int numParams, const std::vector<uint8_t>& chunk) {
    c.opcode = opcode;
    c.index = static_cast<VstInt32>(randomInt(r, numParams));
    c.value = static_cast<VstIntPtr>(randomInt(r, 4));
    c.opt = randomFloat(r);
    buildPtr(c, r, numParams, chunk);
    c.nullPtr = below(r, 5) == 0;
}

}  // namespace rel

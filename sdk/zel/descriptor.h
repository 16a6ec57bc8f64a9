// Descriptor channel for the host's tooling (effVendorSpecific, selector 'ZEls'):
//   request 1: the plug-in described as compact JSON, through a const char**;
//   request 2: set every parameter from plain values { int32 count; float v[count] };
//   request 3: write every parameter's plain value into float[paramCount()].
// Numbers print as "%.9g" in the C locale whatever the process locale.
//
// Threads: dispatcher (control) thread. The text lives in `descriptorText`,
// zero-terminated, valid until the next request 1 or the close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin.h"
#include "text.h"

namespace zel {

namespace json {

// Appends n bytes as a quoted JSON string. Bytes from 0x80 up pass through unchanged, so UTF-8
// text keeps its encoding, and because the length is explicit, a zero byte inside the text is
// escaped instead of ending it.
inline void putString(std::string& out, const char* s, size_t n) {
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned cast, a platform with signed char would see bytes from 0x80 up as
        // negative and send them into the control-character branch below.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, sizeof esc);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

inline void putString(std::string& out, const std::string& s) { putString(out, s.data(), s.size()); }
// A null pointer is written as an empty string, so the key before it still gets a value.
inline void putCString(std::string& out, const char* s) { putString(out, s ? s : "", s ? std::strlen(s) : 0); }

// Nine significant digits are enough for a float to be read back exactly; integers of up to nine
// digits also print exactly.
inline void putNumber(std::string& out, double v) {
    char buf[40];
    text::formatGeneral(buf, sizeof buf, v, 9);
    out += buf;
}

inline void putBool(std::string& out, bool v) { out += v ? "true" : "false"; }

// `"key":`, preceded by a comma unless it opens the object.
inline void key(std::string& out, const char* k) {
    // The last character written decides the comma, so `out` must not be empty: callers append the
    // opening brace first. A string value that ends in a brace cannot mislead this test, because
    // its closing quote comes after it. The key itself is not escaped and must be plain text.
    if (out.back() != '{') out += ',';
    out += '"';
    out += k;
    out += "\":";
}

inline const char* kindName(Param::Kind kind) {
    switch (kind) {
        case Param::Int: return "int";
        case Param::Bool: return "bool";
        case Param::Choice: return "choice";
        default: return "float";
    }
}

}  // namespace json

// Reached through vendorSpecific in dispatcher.h. A zero answer means refused; otherwise request 1
// returns the text length and requests 2 and 3 return the parameter count.
inline int Plugin::internalSdkTool(int request, void* ptr) {
    if (ptr == nullptr) return 0;
    switch (request) {
        case 1: {
            std::string& out = descriptorText;
            // Rewriting the member string is what ends the validity of the pointer handed out by
            // the previous request 1.
            out.clear();
            out += '{';
            json::key(out, "sdkTools");
            out += '1';
            json::key(out, "name");
            json::putCString(out, name);
            json::key(out, "vendor");
            json::putCString(out, vendor);
            json::key(out, "uniqueId");
            // Not putNumber: an unsigned 32-bit value can have ten digits, and nine significant
            // digits would turn 4294967295 into 4.2949673e+09.
            out += text::intString(static_cast<uint32_t>(uniqueId));
            json::key(out, "version");
            json::putNumber(out, version);
            json::key(out, "isInstrument");
            json::putBool(out, isInstrument);
            json::key(out, "mpe");
            json::putBool(out, mpeParams[1] >= 0);
            json::key(out, "numInputs");
            json::putNumber(out, numInputs);
            json::key(out, "numOutputs");
            json::putNumber(out, numOutputs);
            json::key(out, "params");
            out += '[';
            for (size_t i = 0; i < params.size(); ++i) {
                const Param& p = params[i];
                // Array elements need their own comma, since json::key only separates the members
                // of an object.
                if (i > 0) out += ',';
                out += '{';
                json::key(out, "index");
                json::putNumber(out, static_cast<double>(i));
                json::key(out, "id");
                json::putString(out, p.id);
                json::key(out, "name");
                json::putString(out, p.name);
                json::key(out, "unit");
                json::putString(out, p.unit);
                json::key(out, "kind");
                json::putCString(out, json::kindName(p.kind));
                json::key(out, "min");
                json::putNumber(out, p.min);
                json::key(out, "max");
                json::putNumber(out, p.max);
                json::key(out, "default");
                json::putNumber(out, p.defaultValue);
                json::key(out, "skew");
                json::putNumber(out, p.skew);
                json::key(out, "log");
                json::putBool(out, p.log);
                json::key(out, "decimals");
                json::putNumber(out, p.decimals);
                json::key(out, "choices");
                out += '[';
                for (size_t c = 0; c < p.choices.size(); ++c) {
                    if (c > 0) out += ',';
                    json::putString(out, p.choices[c]);
                }
                out += "]}";
            }
            out += ']';
            json::key(out, "programs");
            out += '[';
            for (size_t i = 0; i < programs.size(); ++i) {
                if (i > 0) out += ',';
                out += '{';
                json::key(out, "name");
                json::putString(out, programs[i].name);
                json::key(out, "values");
                out += '[';
                for (size_t v = 0; v < programs[i].values.size(); ++v) {
                    if (v > 0) out += ',';
                    json::putNumber(out, programs[i].values[v]);
                }
                out += "]}";
            }
            out += "]}";
            *static_cast<const char**>(ptr) = out.c_str();
            // The length leaves out the terminating zero.
            return static_cast<int>(out.size());
        }
        case 2: {
            int32_t count;
            std::memcpy(&count, ptr, sizeof count);
            // The buffer's size is not passed in, so this count is the only check on its layout; a
            // mismatch returns before any parameter is touched.
            if (count != paramCount()) return 0;
            const auto* plain = static_cast<const uint8_t*>(ptr) + sizeof count;
            for (int i = 0; i < count; ++i) {
                float v;
                // Value i starts at byte 4 + 4 * i, so the third one is at byte 12. Copying bytes
                // spares the caller any alignment requirement.
                std::memcpy(&v, plain + static_cast<size_t>(i) * sizeof v, sizeof v);
                setNormalised(i, params[static_cast<size_t>(i)].toNormalised(v));
            }
            // Raised only after all values are stored: the release order lets the block whose
            // exchange in internalProcess sees the flag also see the new values. The reset thus
            // runs on the audio thread, before that block is processed, and not here.
            resetPending.store(true, std::memory_order_release);
            return count;
        }
        case 3: {
            // The caller must provide room for paramCount() floats, because no size comes with the
            // pointer. There is no leading count, unlike the layout of request 2.
            auto* out = static_cast<uint8_t*>(ptr);
            for (int i = 0; i < paramCount(); ++i) {
                const float v = plainValue(i);
                std::memcpy(out + static_cast<size_t>(i) * sizeof v, &v, sizeof v);
            }
            return paramCount();
        }
        default:
            return 0;
    }
}

}  // namespace zel

// Parameter model: the description of one parameter and the mappings between the
// host's normalised value (0..1) and the plain value in the parameter's unit.
// A registered Param is never modified, so every member function may run on any
// thread at once; toPlain/toNormalised allocate nothing (audio-thread safe).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "text.h"

namespace zel {

// Clamp to [0, 1]. A NaN becomes 0, so no mapping ever hands NaN on.
inline float clamp01(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

struct Param {
    enum Kind : int32_t { Float = 0, Int = 1, Bool = 2, Choice = 3 };

    Kind kind = Float;
    std::string id;    // stable key of state and descriptor; never shown
    std::string name;  // display name
    std::string unit;  // label, never part of the value text
    float min = 0.0f;  // plain value at normalised 0 (Float, Int)
    float max = 1.0f;  // plain value at normalised 1 (Float, Int)
    float defaultValue = 0.0f;  // plain
    float skew = 1.0f;
    bool log = false;
    int32_t decimals = 2;
    bool automatable = true;
    std::vector<std::string> choices;

    float toPlain(float t) const {
        t = clamp01(t);
        switch (kind) {
            case Int:
                return std::roundf(min + (max - min) * t);
            case Choice: {
                const int n = choiceCount();
                if (n < 2) return 0.0f;
                long i = std::lroundf(t * static_cast<float>(n - 1));
                if (i < 0) i = 0;
                if (i > n - 1) i = n - 1;
                return static_cast<float>(i);
            }
            case Bool:
                return t >= 0.5f ? 1.0f : 0.0f;
            default:
                if (usesLog()) return min * std::pow(max / min, t);
                if (skew != 1.0f) return min + (max - min) * std::pow(t, 1.0f / skew);
                return min + (max - min) * t;
        }
    }

    float toNormalised(float v) const {
        switch (kind) {
            case Choice: {
                const int n = choiceCount();
                if (n < 2) return 0.0f;
                return clamp01(v / static_cast<float>(n - 1));
            }
            case Bool:
                return v >= 0.5f ? 1.0f : 0.0f;
            default: {
                if (max == min) return 0.0f;
                const float lo = min < max ? min : max;
                const float hi = min < max ? max : min;
                const float c = v < lo ? lo : (v > hi ? hi : v);
                if (kind == Int) return clamp01((c - min) / (max - min));
                if (usesLog()) return clamp01(std::log(c / min) / std::log(max / min));
                float x = (c - min) / (max - min);
                if (skew != 1.0f) x = std::pow(x, skew);
                return clamp01(x);
            }
        }
    }

    // Value text of a plain value; the unit is never appended. Int and Float texts
    // are cut to 63 characters.
    std::string display(float v) const {
        char buf[64];
        switch (kind) {
            case Int:
                text::formatInt(buf, sizeof buf, std::isnan(v) ? 0L : std::lroundf(v));
                return buf;
            case Choice: {
                const int n = choiceCount();
                if (n == 0) return {};
                long i = std::isnan(v) ? 0 : std::lroundf(v);
                if (i < 0) i = 0;
                if (i > n - 1) i = n - 1;
                return choices[static_cast<size_t>(i)];
            }
            case Bool:
                return v >= 0.5f ? "On" : "Off";
            default: {
                text::formatFixed(buf, sizeof buf, v, decimals);
                // A value that shows as zero never shows as negative zero.
                if (buf[0] == '-' && buf[1] != '\0' && buf[1 + std::strspn(buf + 1, "0.")] == '\0')
                    return buf + 1;
                return buf;
            }
        }
    }

  private:
    int choiceCount() const { return static_cast<int>(choices.size()); }
    bool usesLog() const { return log && min > 0.0f && max > 0.0f; }
};

inline Param choiceParam(const char* id, const char* name, std::vector<std::string> choices, int defaultIndex) {
    Param p;
    p.kind = Param::Choice;
    p.id = id;
    p.name = name;
    p.min = 0.0f;
    p.max = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
    p.defaultValue = static_cast<float>(defaultIndex);
    p.choices = std::move(choices);
    return p;
}

}  // namespace zel

// Number texts that read the same in every process locale. Hosts often switch
// LC_NUMERIC to a decimal-comma locale; value texts, the JSON descriptor and text
// entry must not follow it. Each formatter prints exactly the digits that
// snprintf would print in the C locale for the named format.
#pragma once

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>

namespace zel::text {

namespace detail {

// Appends `n` characters to a bounded buffer the way snprintf does: the text is
// cut so that a terminating zero always fits.
struct Bounded {
    char* out;
    size_t size;
    size_t length = 0;

    void put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i, ++length)
            if (length + 1 < size) out[length] = s[i];
    }
    size_t finish() {
        if (size > 0) out[length < size ? length : size - 1] = '\0';
        return length;
    }
};

// printf's sign flag: '+' before a number whose sign bit is clear (NaN included).
inline void putSigned(Bounded& b, const char* s, size_t n, bool plus) {
    if (plus && s[0] != '-') b.put("+", 1);
    b.put(s, n);
}

}  // namespace detail

// "%.*f" (or "%+.*f" with `plus`) of v into out[size]; returns the length the
// full text would have, as snprintf does. A negative precision means 6.
inline size_t formatFixed(char* out, size_t size, double v, int precision, bool plus = false) {
    if (precision < 0) precision = 6;
    // A double's exact decimal expansion ends within 1075 fractional digits; past
    // that printf only adds zeros, which we append without asking to_chars.
    const int exact = precision < 1100 ? precision : 1100;
    char tmp[1500];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, exact);
    detail::Bounded b{out, size};
    detail::putSigned(b, tmp, static_cast<size_t>(r.ptr - tmp), plus);
    if (std::isfinite(v))
        for (int i = exact; i < precision; ++i) b.put("0", 1);
    return b.finish();
}

// "%.9g"-style: "%.*g" of v with `digits` significant digits.
inline size_t formatGeneral(char* out, size_t size, double v, int digits) {
    char tmp[64];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, digits);
    detail::Bounded b{out, size};
    b.put(tmp, static_cast<size_t>(r.ptr - tmp));
    return b.finish();
}

// "%d" / "%u" / "%+d" of a whole number.
template <class Int>
size_t formatInt(char* out, size_t size, Int v, bool plus = false) {
    char tmp[32];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    detail::Bounded b{out, size};
    detail::putSigned(b, tmp, static_cast<size_t>(r.ptr - tmp), plus);
    return b.finish();
}

template <class Int>
std::string intString(Int v, bool plus = false) {
    char buf[32];
    formatInt(buf, sizeof buf, v, plus);
    return buf;
}

inline std::string generalString(double v, int digits) {
    char buf[64];
    formatGeneral(buf, sizeof buf, v, digits);
    return buf;
}

// Reads the number at the start of `s` as strtod does in the C locale: leading
// white space, an optional sign, decimal or "0x" hexadecimal digits with an
// optional exponent, "inf"/"infinity"/"nan". A ',' is taken as the decimal point
// too when the process locale uses it, so texts typed under such a locale work.
// Returns the number of characters consumed; 0 when there is no number.
inline size_t parseNumber(const char* s, double& value) {
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* digits = p;
    auto fmt = std::chars_format::general;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        fmt = std::chars_format::hex;
        digits = p + 2;
    }
    const char* end = digits + std::strlen(digits);
    double v = 0;
    // from_chars takes a minus sign of its own; strtod only the one read above.
    auto r = *digits == '-' ? std::from_chars_result{digits, std::errc::invalid_argument}
                            : std::from_chars(digits, end, v, fmt);
    if (r.ec == std::errc::invalid_argument) {
        if (fmt == std::chars_format::hex) {  // "0x" without hex digits reads as 0
            value = negative ? -0.0 : 0.0;
            return static_cast<size_t>(p + 1 - s);
        }
        return 0;
    }
    const lconv* lc = std::localeconv();
    if (fmt == std::chars_format::general && *r.ptr == ',' && lc && lc->decimal_point &&
        std::strcmp(lc->decimal_point, ",") == 0) {
        // Re-read with the comma as the decimal point.
        std::string copy(digits, end);
        copy[static_cast<size_t>(r.ptr - digits)] = '.';
        double w = 0;
        const auto r2 = std::from_chars(copy.data(), copy.data() + copy.size(), w, fmt);
        if (r2.ec != std::errc::invalid_argument) {
            v = w;
            r.ptr = digits + (r2.ptr - copy.data());
            r.ec = r2.ec;
        }
    }
    if (r.ec == std::errc::result_out_of_range) {
        // strtod gives HUGE_VAL on overflow and a value of the right sign near 0 on
        // underflow; from_chars leaves v alone, so decide from the exponent.
        const char* e = digits;
        while (e < r.ptr && *e != 'e' && *e != 'E' && *e != 'p' && *e != 'P') ++e;
        const bool tiny = e < r.ptr && e[1] == '-';
        v = tiny ? 0.0 : HUGE_VAL;
    }
    value = negative ? -v : v;
    return static_cast<size_t>(r.ptr - s);
}

}  // namespace zel::text

// Number texts that read the same in every process locale. Hosts often switch
// LC_NUMERIC to a decimal-comma locale; value texts, the JSON descriptor and text
// entry must not follow it. Each formatter prints exactly the digits that
// snprintf would print in the C locale for the named format.
#pragma once

#include <cctype>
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

// A mantissa digit: decimal, or hexadecimal after "0x".
inline bool isDigit(char c, bool hex) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
}

// Length of the digits, point and exponent of a number at `s` as strtod reads
// them (the "0x" and sign already read); 0 when there is no digit.
inline size_t numberLength(const char* s, bool hex, bool comma) {
    const char* p = s;
    size_t count = 0;
    for (; isDigit(*p, hex); ++p) ++count;
    if (*p == '.' || (comma && *p == ',')) {
        ++p;
        for (; isDigit(*p, hex); ++p) ++count;
    }
    if (count == 0) return 0;
    const char* end = p;
    if (hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E')) {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            end = e;
        }
    }
    return static_cast<size_t>(end - s);
}

// Roughly the power of ten (of two for hex digits) of the number in [s, end):
// mantissa digits with a '.' or ',' point, then an optional exponent. Only its
// sign is used, for a number too large or too small for a double, so digit
// counts and the exponent are capped far beyond either limit.
inline long orderOfMagnitude(const char* s, const char* end, bool hex) {
    constexpr long kCap = 1L << 20;
    long order = 0;
    bool point = false, seen = false;  // seen: a non-zero digit
    for (; s < end; ++s) {
        if (*s == '.' || *s == ',') {
            point = true;
        } else if (isDigit(*s, hex)) {
            if (!seen && *s != '0') seen = true;
            if (seen && !point && order < kCap) ++order;  // whole digits from the first non-zero one
            if (!seen && point && order > -kCap) --order;  // zeros after the point
        } else {
            break;
        }
    }
    if (!seen) return 0;
    if (hex) order *= 4;
    long exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E' || *s == 'p' || *s == 'P')) {
        ++s;
        const bool negative = s < end && *s == '-';
        if (s < end && (*s == '-' || *s == '+')) ++s;
        for (; s < end && *s >= '0' && *s <= '9'; ++s)
            if (exponent < kCap) exponent = exponent * 10 + (*s - '0');
        if (negative) exponent = -exponent;
    }
    return order + exponent;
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
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    const char* const digits = hex ? p + 2 : p;
    const lconv* lc = std::localeconv();
    const bool comma = lc && lc->decimal_point && std::strcmp(lc->decimal_point, ",") == 0;
    // The span is measured here and from_chars reads only it: from_chars alone
    // would take a sign of its own, words after "0x" and more.
    const size_t n = detail::numberLength(digits, hex, comma);
    double v = 0;
    const char* stop = digits + n;
    if (n > 0) {
        const auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
        std::from_chars_result r;
        if (comma && std::memchr(digits, ',', n) != nullptr) {
            std::string copy(digits, n);
            copy[copy.find(',')] = '.';
            r = std::from_chars(copy.data(), copy.data() + n, v, fmt);
        } else {
            r = std::from_chars(digits, stop, v, fmt);
        }
        // strtod gives HUGE_VAL on overflow and a zero on underflow; from_chars
        // leaves v alone, so decide from the number's order of magnitude.
        if (r.ec == std::errc::result_out_of_range)
            v = detail::orderOfMagnitude(digits, stop, hex) > 0 ? HUGE_VAL : 0.0;
    } else if (hex) {
        stop = p + 1;  // "0x" without hex digits reads as 0
    } else {
        // "inf", "infinity", "nan" and "nan(...)", in any case.
        const char c = static_cast<char>(*digits | 0x20);
        if (c != 'i' && c != 'n') return 0;
        const auto r = std::from_chars(digits, digits + std::strlen(digits), v, std::chars_format::general);
        if (r.ec != std::errc{}) return 0;
        stop = r.ptr;
    }
    value = negative ? -v : v;
    return static_cast<size_t>(stop - s);
}

}  // namespace zel::text

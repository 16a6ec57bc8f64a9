/*
 * Measures, cuts and formats text for the terminal, and holds the locale and warning helpers.
 * decode and columnsOf turn UTF-8 bytes into columns one code point at a time; textColumns sums
 * them, padTo and columnPrefix build table cells from that, and fitColumns cuts status lines
 * through columnPrefix. The locale objects and the set of warnings already printed are
 * function-local statics, made on first use and kept for the life of the process.
 */
#include "common.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <set>

namespace velt {

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, which bytes from 0x80 up would
    // be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// out is written only on success, so a caller's earlier value survives a refused text. "12x" fails
// because strtod stops at the x, and "1e400" because it overflows to infinity.
bool parseNumber(const std::string& text, double& out) {
    const char* begin = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    if (*begin == '\0') return false;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

namespace {

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point of the UTF-8 sequence at s[i] and its length; a byte that
// starts no valid sequence stands for itself (as U+FFFD, one column).
char32_t decode(const std::string& s, size_t i, size_t& length) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xE2 is 1110 0010, so n is 3. A stray
    // continuation byte, or one from 0xF8 up, gives 0.
    const int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    length = 1;
    if (n == 0) return 0xFFFD;
    if (n == 1) return b;
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, which leaves 2, and
    // the two rounds below make 0x82 and then 0x20AC.
    char32_t c = b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        // length is still 1 here, so the caller steps over the lead byte alone and decodes the
        // following bytes afresh.
        if (i + static_cast<size_t>(k) >= s.size() || !continues(s[i + static_cast<size_t>(k)])) return 0xFFFD;
        c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    }
    length = static_cast<size_t>(n);
    return c;
}

// Columns of one code point on a terminal: 2 for wide (East Asian) ones, 0 for
// combining marks, 1 otherwise (and where the C library cannot tell).
int columnsOf(char32_t c) {
    if (c < 0x7F) return 1;
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) return 1;
    // wcwidth follows the calling thread's locale, so the UTF-8 one is put in place just for this
    // call.
    const locale_t previous = ::uselocale(utf8);
    const int w = ::wcwidth(static_cast<wchar_t>(c));
    ::uselocale(previous);
    return w < 0 ? 1 : w;
}

}  // namespace

void useClassicLocale() {
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", nullptr);
    if (classic != nullptr) ::uselocale(classic);
}

std::string utf8Prefix(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // s is longer than maxBytes here, so s[n] exists. It is the first byte left out; while it is a
    // continuation byte, the cut would fall inside a sequence.
    size_t n = maxBytes;
    while (n > 0 && continues(s[n])) --n;
    return s.substr(0, n);
}

size_t textColumns(const std::string& s) {
    size_t columns = 0;
    for (size_t i = 0, n = 0; i < s.size(); i += n) columns += static_cast<size_t>(columnsOf(decode(s, i, n)));
    return columns;
}

std::string padTo(const std::string& s, size_t columns) {
    const size_t used = textColumns(s);
    return used >= columns ? s : s + std::string(columns - used, ' ');
}

std::string columnPrefix(const std::string& s, size_t columns) {
    size_t i = 0, used = 0;
    for (size_t n = 0; i < s.size(); i += n) {
        const auto w = static_cast<size_t>(columnsOf(decode(s, i, n)));
        if (used + w > columns) break;
        used += w;
    }
    return s.substr(0, i);
}

size_t terminalColumns(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::string fitColumns(const std::string& line, size_t columns) {
    return columns < 2 ? line : columnPrefix(line, columns - 1);
}

std::string formatDb(double db) {
    if (std::isnan(db)) return "n/a";
    if (!std::isfinite(db)) return db < 0 ? "-inf" : "+inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", db);
    return buf;
}

std::string formatDuration(double seconds) {
    // Written as a negation so that NaN becomes 0 as well as negative values.
    if (!(seconds >= 0)) seconds = 0;
    // Rounded to milliseconds before splitting, so 59.9999 s reads 1:00.000.
    const auto ms = static_cast<long long>(std::llround(std::min(seconds, 1e15) * 1000.0));
    char buf[48];
    if (ms < 3'600'000)
        std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", ms / 3'600'000, ms / 60000 % 60, ms / 1000 % 60,
                      ms % 1000);
    return buf;
}

std::string fourCCText(int32_t id) {
    const auto u = static_cast<uint32_t>(id);
    std::string s;
    // Highest byte first: 0x56744571 reads "VtEq". One unprintable byte empties the whole result.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((u >> shift) & 0xFF);
        if (c < 32 || c > 126) return {};
        s += static_cast<char>(c);
    }
    return s;
}

void warnOnce(const std::string& message) {
    static std::mutex lock;
    static std::set<std::string> said;
    // Held through the print too, since batch workers can warn at the same moment.
    const std::lock_guard<std::mutex> hold(lock);
    if (said.insert(message).second) std::fprintf(stderr, "velt: warning: %s\n", message.c_str());
}

}  // namespace velt

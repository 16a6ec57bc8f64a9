// Shared helpers of the velt command-line host: the error type every command
// reports through, and small text helpers.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velt {

namespace fs = std::filesystem;

// A failure reported to the user as "velt: error: <message>" with exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

inline std::string quote(const std::string& s) { return "'" + s + "'"; }
inline std::string quote(const fs::path& p) { return quote(p.string()); }

std::string join(const std::vector<std::string>& items, const std::string& separator);
std::string lower(std::string s);
// The whole text is one finite number (leading/trailing blanks allowed).
bool parseNumber(const std::string& text, double& out);
// Makes the C locale the calling thread's own, so that a plug-in that sets the
// global locale (to a decimal comma, say) cannot change velt's numbers.
void useClassicLocale();
// The longest start of `s` of at most `maxBytes` bytes that does not split a
// UTF-8 sequence.
std::string utf8Prefix(const std::string& s, size_t maxBytes);
// Table columns of a UTF-8 text as a terminal shows it: wide characters take
// two, combining marks none. padTo appends spaces up to `columns`;
// columnPrefix is the longest start of whole characters within `columns`.
size_t textColumns(const std::string& s);
std::string padTo(const std::string& s, size_t columns);
std::string columnPrefix(const std::string& s, size_t columns);
// The width in columns of the terminal on `fd` now; 0 when unknown.
size_t terminalColumns(int fd);
// A status line (progress, "scanning ...") for a terminal `columns` wide: cut
// to one column less, so that it never wraps; unchanged for a width of 0.
std::string fitColumns(const std::string& line, size_t columns);
// "-6.0", "-inf" for silence, "n/a" for NaN (not measurable); one decimal.
std::string formatDb(double db);
// "1 value", "3 values".
inline std::string counted(size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
// "1:02.500" for 62.5 s, "1:02:05.000" from an hour on.
std::string formatDuration(double seconds);
// A four-character tag as text when printable ("VtEq"), else "".
std::string fourCCText(int32_t id);
// "velt: warning: <message>" on standard error, once per process for each
// message (batch workers meet the same preset on every instance).
void warnOnce(const std::string& message);

}  // namespace velt

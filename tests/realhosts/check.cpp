// realhosts_check: judges what third-party hosts made of the equaliser.
//
//   realhosts_check ardour-scan   SCANNER_STDOUT PLUGIN
//   realhosts_check qtractor-scan SCANNER_STDOUT PLUGIN
//   realhosts_check muse-scan     MUSE_XML PLUGIN
//   realhosts_check render        SESSION_INFO DEFAULTS_WAV SETTINGS_WAV PLUGIN
//
// The expected identity is written out here, not read from the plug-in. The
// render check processes the session's input through vsthost with the same
// settings and compares; the defaults render is compared with the tilt shelf
// computed from its formula. Exit status 0 when everything matches, 1 with one
// line per mismatch otherwise, 2 for unusable input files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vsthost.h"

namespace {

// These values are typed in rather than read from the plug-in, so a deliberate change of identity
// fails every check that compares it until the change is repeated here.
constexpr const char* kName = "Velt Mastering EQ";
constexpr const char* kVendor = "Brevanto";
// The scans compare this value in two spellings: as decimal text, 1450460529, in ardourScan and
// museScan, and as 0x56744571 in qtractorScan.
constexpr long kUniqueId = 0x56744571;  // "VtEq"
constexpr int kInputs = 2;
constexpr int kOutputs = 2;
// The order is the parameter index order, because checkNames compares position by position. The
// size, 24, is also the control count that two of the scans expect, so adding a name here changes
// those expectations too.
const std::vector<std::string> kParamNames = {
    "Output",   "L/M 50",  "L/M 130",  "L/M 320",  "L/M 800",  "L/M 2k",    "L/M 5k", "L/M 12.5k",
    "L/M In",   "L/M Half", "L/M Gain", "R/S 50",  "R/S 130",  "R/S 320",   "R/S 800", "R/S 2k",
    "R/S 5k",   "R/S 12.5k", "R/S In",  "R/S Half", "R/S Gain", "Link",     "Mode",   "Filter"};

// Render tolerances: 1e-5 of full scale between hosts and against the tilt;
// the host's own gain is measured and may be at most 1 dB from unity.
constexpr double kTolerance = 1e-5;
// One dB either way allows a linear gain from about 0.891 to 1.122.
constexpr double kMaxHostGainDb = 1.0;

// Collects mismatches instead of stopping at the first, so that one run reports everything that is
// wrong with a host.
struct Failures {
    std::vector<std::string> lines;
    void add(const std::string& s) { lines.push_back(s); }
    // The two types are independent: they need only an == between them and a stream output for the
    // message.
    template <class A, class B>
    void expect(const std::string& what, const A& got, const B& want) {
        if (!(got == want)) {
            std::ostringstream o;
            o << what << ": host shows \"" << got << "\", expected \"" << want << "\"";
            add(o.str());
        }
    }
    // The result becomes the exit status: 0 without failures, 1 with at least one. Status 2 does
    // not come from here; the checks return it themselves when an input cannot be used.
    int finish(const char* check) const {
        for (const auto& l : lines) std::fprintf(stderr, "FAIL %s: %s\n", check, l.c_str());
        if (lines.empty()) std::printf("%s: all checks passed\n", check);
        return lines.empty() ? 0 : 1;
    }
};

// Binary mode keeps the bytes unchanged, which the WAV reader relies on. An empty file still
// counts as read, so it is left to the caller's own checks to reject its content.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

std::string xmlDecode(std::string s) {
    // The ampersand entity must stay last. With it first, "&amp;lt;" would become "&lt;" and then
    // "<"; in this order it ends as the literal text "&lt;".
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        // The search resumes after the inserted character, so a replacement is not decoded again
        // in the same pass: "&amp;amp;" gives "&amp;".
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + std::strlen(to)))
            s.replace(p, std::strlen(from), to);
    }
    return s;
}

// Attribute `name` of the XML start tag `tag`; empty when absent.
std::string attribute(const std::string& tag, const std::string& name) {
    // The whitespace in front keeps a name from matching the tail of a longer one, as "id" would
    // in "uuid". The name goes into the pattern unescaped, so it must not contain regex
    // metacharacters.
    const std::regex re("\\s" + name + "=\"([^\"]*)\"");
    std::smatch m;
    // An absent attribute and an empty one both come back as an empty string, and the mismatch
    // line then shows "" for either.
    return std::regex_search(tag, m, re) ? xmlDecode(m[1]) : std::string();
}

// Text of the first <element>...</element> inside `xml`; `found` tells whether it was there.
std::string element(const std::string& xml, const std::string& name, bool& found) {
    // Matches only an element without attributes whose content is plain text, since the content
    // may not include another "<".
    const std::regex re("<" + name + ">([^<]*)</" + name + ">");
    std::smatch m;
    found = std::regex_search(xml, m, re);
    return found ? xmlDecode(m[1]) : std::string();
}

// Returns the tags in document order, which museScan relies on when it treats the position of a
// control port as its parameter index.
std::vector<std::string> startTags(const std::string& xml, const std::string& name) {
    std::vector<std::string> tags;
    // The whitespace after the name is required, so "port" does not match a tag whose name merely
    // starts that way. A tag without attributes is not found either.
    const std::regex re("<" + name + "\\s[^>]*>");
    // The iterator refers to both the text and the regex, so the regex has to be a named object
    // that outlives the loop.
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it)
        tags.push_back(it->str());
    return tags;
}

void checkNames(Failures& f, const std::vector<std::string>& got) {
    // A wrong count does not end the check. The names both lists have are still compared, which
    // shows where a missing or extra parameter shifted the rest.
    if (got.size() != kParamNames.size())
        f.add("host lists " + std::to_string(got.size()) + " parameters, expected " + std::to_string(kParamNames.size()));
    for (size_t i = 0; i < std::min(got.size(), kParamNames.size()); ++i)
        f.expect("parameter " + std::to_string(i) + " name", got[i], kParamNames[i]);
}

// Ardour's scanner answers 0 whatever happened, so only its printed cache record counts.
int ardourScan(const std::string& outputPath, const std::string& plugin) {
    Failures f;
    std::string text;
    // The comma operator prints the message first and then makes 2 the returned value. The same
    // form is used for the other unusable inputs.
    if (!readFile(outputPath, text)) return std::fprintf(stderr, "cannot read %s\n", outputPath.c_str()), 2;
    const auto caches = startTags(text, "VST2Cache");
    const auto infos = startTags(text, "VST2Info");
    // The comparisons below index the first element of each list, so anything but exactly one of
    // each ends the check here. The scanner's whole output is attached because it may say why
    // loading failed.
    if (caches.size() != 1 || infos.size() != 1) {
        f.add("expected one <VST2Cache> with one <VST2Info> in the scanner's output, found " +
              std::to_string(caches.size()) + " and " + std::to_string(infos.size()) +
              " (the scanner could not load the plug-in; its output follows)\n" + text);
        return f.finish("ardour-scan");
    }
    // The path is compared as text, without normalising, so PLUGIN must be given exactly as the
    // scanner was given it.
    f.expect("cache binary", attribute(caches[0], "binary"), plugin);
    const std::string& info = infos[0];
    f.expect("name", attribute(info, "name"), std::string(kName));
    f.expect("creator", attribute(info, "creator"), std::string(kVendor));
    f.expect("unique id", attribute(info, "id"), std::to_string(kUniqueId));
    f.expect("n_inputs", attribute(info, "n_inputs"), std::to_string(kInputs));
    f.expect("n_outputs", attribute(info, "n_outputs"), std::to_string(kOutputs));
    f.expect("category", attribute(info, "category"), std::string("Effect"));
    f.expect("is_instrument", attribute(info, "is_instrument"), std::string("0"));
    f.expect("can_process_replace", attribute(info, "can_process_replace"), std::string("1"));
    return f.finish("ardour-scan");
}

// One line per plug-in: VST|name|audio in:out|midi in:out|controls in:out|flags|path|index|0xID.
int qtractorScan(const std::string& outputPath, const std::string& plugin) {
    Failures f;
    std::string text;
    if (!readFile(outputPath, text)) return std::fprintf(stderr, "cannot read %s\n", outputPath.c_str()), 2;
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        // Splitting this way yields no last field when the line ends in a separator: "a|b|" gives
        // two fields, not three.
        for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
        // Other lines the scanner prints are skipped. The minimum of nine fields is what makes
        // r[8] below a valid index.
        if (fields.size() >= 9 && fields[0] == "VST") records.push_back(fields);
    }
    if (records.size() != 1) {
        f.add("expected one VST record from the scanner, found " + std::to_string(records.size()) +
              "; its output follows\n" + text);
        return f.finish("qtractor-scan");
    }
    const auto& r = records[0];
    char id[16];
    // The text is compared exactly, so the lower-case digits and the padding to eight matter. The
    // l in the format has to agree with kUniqueId being a long.
    std::snprintf(id, sizeof id, "0x%08lx", kUniqueId);
    f.expect("name", r[1], std::string(kName));
    f.expect("audio inputs:outputs", r[2], std::to_string(kInputs) + ":" + std::to_string(kOutputs));
    f.expect("MIDI inputs:outputs", r[3], std::string("0:0"));
    // With 24 names the expected text is "24:0", meaning no control outputs.
    f.expect("control inputs:outputs", r[4], std::to_string(kParamNames.size()) + ":0");
    f.expect("path", r[6], plugin);
    f.expect("unique id", r[8], std::string(id));
    return f.finish("qtractor-scan");
}

// MusE's cache: <plugin> with identity elements and one <port> per audio and control port.
int museScan(const std::string& xmlPath, const std::string& plugin) {
    Failures f;
    std::string xml;
    if (!readFile(xmlPath, xml)) return std::fprintf(stderr, "cannot read %s\n", xmlPath.c_str()), 2;
    const auto plugins = startTags(xml, "plugin");
    bool hasName = false;
    element(xml, "name", hasName);
    // The name is required as well as the tag, since an entry without one is taken as a plug-in
    // that was not loaded. Later comparisons use plugins[0], so they depend on this return.
    if (plugins.size() != 1 || !hasName) {
        f.add("expected one scanned <plugin> with a <name> in the scan file, found " + std::to_string(plugins.size()) +
              (hasName ? "" : " without a name") + " (MusE could not load it as a VST); the file follows\n" + xml);
        return f.finish("muse-scan");
    }
    f.expect("file", attribute(plugins[0], "file"), plugin);
    // Absent elements become "<missing>", so the report tells them apart from elements that are
    // present but empty.
    const auto value = [&](const char* name) {
        bool found = false;
        std::string v = element(xml, name, found);
        return found ? v : std::string("<missing>");
    };
    f.expect("name", value("name"), std::string(kName));
    f.expect("maker", value("maker"), std::string(kVendor));
    f.expect("uniqueID", value("uniqueID"), std::to_string(kUniqueId));
    f.expect("inports", value("inports"), std::to_string(kInputs));
    f.expect("outports", value("outports"), std::to_string(kOutputs));
    f.expect("ctlInports", value("ctlInports"), std::to_string(kParamNames.size()));
    // Port types: 1 audio, 2 control, 8 input, 16 output.
    std::vector<std::string> controls;
    int audioIn = 0, audioOut = 0;
    for (const auto& tag : startTags(xml, "port")) {
        // A missing or non-numeric type becomes 0, which matches none of the three combinations,
        // so such a port shows up as a wrong count.
        const int type = std::atoi(attribute(tag, "type").c_str());
        // The whole value is compared, not single bits: 10 is a control input, 9 an audio input
        // and 17 an audio output. A control output, 18, is not counted.
        if (type == (8 | 2)) controls.push_back(attribute(tag, "name"));
        if (type == (8 | 1)) ++audioIn;
        if (type == (16 | 1)) ++audioOut;
    }
    f.expect("audio input ports", audioIn, kInputs);
    f.expect("audio output ports", audioOut, kOutputs);
    checkNames(f, controls);
    return f.finish("muse-scan");
}

// --- render -------------------------------------------------------------------

struct Wav {
    int channels = 0;
    int rate = 0;
    std::vector<std::vector<float>> data;  // [channel][frame]
};

// Each byte goes through uint8_t because char may be signed: 0x80 would otherwise extend to
// 0xFFFFFF80 and spoil the higher bytes. The bytes 80 BB 00 00 give 0xBB80, which is 48000. The
// caller must make sure that four bytes exist at this offset.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// 32-bit float WAV (format 3, or extensible with the float sub-format).
bool readWav(const std::string& path, Wav& wav, std::string& error) {
    std::string b;
    // The assignment binds tighter than the comma, so the error text is stored first and false is
    // what gets returned.
    if (!readFile(path, b)) return error = "cannot read " + path, false;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return error = path + " is not a WAV file", false;
    bool haveFormat = false;
    // Walks the chunks after the 12-byte header, going on only while a complete 8-byte chunk
    // header is left. Chunks other than the two handled below are stepped over.
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const size_t size = le32(b, at + 4);
        const size_t body = at + 8;
        // This bound is what keeps the sample copy below inside the buffer.
        if (body + size > b.size()) return error = path + ": truncated chunk " + id, false;
        if (id == "fmt ") {
            uint16_t format = le16(b, body);
            // The extensible form keeps the real format code in the first two bytes of its
            // sub-format at offset 24, hence the minimum size of 26.
            if (format == 0xFFFE && size >= 26) format = le16(b, body + 24);
            wav.channels = le16(b, body + 2);
            wav.rate = int(le32(b, body + 4));
            // The bits per sample are at offset 14. Zero channels must be refused here because the
            // frame count is later divided by the channel count.
            if (format != 3 || le16(b, body + 14) != 32 || wav.channels < 1)
                return error = path + " is not 32-bit float", false;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return error = path + ": data before format", false;
            // Integer division drops an incomplete last frame: 20 bytes of stereo make 2 frames,
            // and 4 bytes are left over.
            const size_t frames = size / (4 * size_t(wav.channels));
            wav.data.assign(size_t(wav.channels), std::vector<float>(frames));
            // Samples are interleaved, so in stereo the right sample of frame 3 is at byte (3 * 2
            // + 1) * 4 = 28. They are copied bytewise because the data may start at any alignment,
            // and unswapped, which presumes a little-endian machine.
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < wav.channels; ++c)
                    std::memcpy(&wav.data[size_t(c)][i], b.data() + body + (i * size_t(wav.channels) + size_t(c)) * 4, 4);
            return true;
        }
        // Chunks are padded to an even length, and the padding is not part of the size: after a
        // chunk of 5 bytes the next one starts 6 bytes on.
        at = body + size + (size & 1);
    }
    return error = path + " has no data", false;
}

// The name travels with the index so that render can confirm that both hosts mean the same
// parameter by that number.
struct Setting {
    int index;
    float value;
    std::string name;
};

// The starting values of rate, block and length are invalid ones, so readInfo notices when their
// lines are absent. The frame count starts at -1 because 0 is accepted.
struct SessionInfo {
    int rate = 0, block = 0;
    long position = 0, length = 0;  // the region's place in the session and the session's length
    long start = 0, frames = -1;     // where the region starts in its sources, and its length
    std::vector<std::string> sources;
    std::vector<std::string> params;  // names as Ardour lists them
    std::vector<Setting> settings;
    bool ok = false;
};

// Lines written by the session script: "rate N", "block N", "position N",
// "length N", "start N", "frames N", "source PATH", "param I NAME", "set I VALUE NAME", "ok".
bool readInfo(const std::string& path, SessionInfo& info, std::string& error) {
    std::ifstream in(path);
    if (!in) return error = "cannot read " + path, false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        std::string rest;
        if (key == "rate") s >> info.rate;
        else if (key == "block") s >> info.block;
        else if (key == "position") s >> info.position;
        else if (key == "length") s >> info.length;
        else if (key == "start") s >> info.start;
        else if (key == "frames") s >> info.frames;
        else if (key == "source") { std::getline(s >> std::ws, rest); info.sources.push_back(rest); }
        else if (key == "param") {
            int i = 0;
            s >> i;
            std::getline(s >> std::ws, rest);
            // Names are accepted only in index order without gaps. With two names stored, "param 3
            // X" is dropped, and checkNames then reports the short list.
            if (i == int(info.params.size())) info.params.push_back(rest);
        } else if (key == "set") {
            Setting st{};
            s >> st.index >> st.value;
            // Reading the rest of the line, after skipping leading blanks, keeps names that
            // contain spaces, such as "L/M 2k", in one piece.
            std::getline(s >> std::ws, st.name);
            info.settings.push_back(st);
        } else if (key == "ok") info.ok = true;
    }
    // Tested before the individual values, so a script that stopped halfway is reported as that
    // and not as a missing field.
    if (!info.ok) return error = path + " is incomplete: the session script did not finish", false;
    if (info.rate <= 0 || info.block <= 0 || info.length <= 0 || info.start < 0 || info.frames < 0 ||
        info.sources.size() != 2)
        return error = path + ": missing rate, block, length, start, frames or the two sources", false;
    return true;
}

// The first-order tilt shelf, from its formula, in double precision.
std::vector<float> tilt(const std::vector<float>& x, double rate) {
    // The tangent corrects the corner of 198 Hz for the frequency warping of the bilinear
    // transform. At 48000 Hz it is about 0.01296.
    const double k = std::tan(198.0 * std::numbers::pi / rate);
    const double c = std::pow(10.0, 0.17 / 20.0), g = std::pow(10.0, 0.056 / 20.0);
    // At zero frequency the response (b0 + b1) / (1 + a1) reduces to g, 0.056 dB. At half the
    // sample rate it is g * c, 0.226 dB.
    const double b0 = g * (k + c) / (k + 1), b1 = g * (k - c) / (k + 1), a1 = (k - 1) / (k + 1);
    std::vector<float> y(x.size());
    double s = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // One state variable serves both the input and the feedback term. It is kept in double and
        // rounded only on output, so that errors do not build up, and it starts at zero, as after
        // silence.
        const double out = b0 * x[i] + s;
        s = b1 * x[i] - a1 * out;
        y[i] = float(out);
    }
    return y;
}

// Sample i of a is compared with gain * ref[i - lag], so a positive lag means that a comes later:
// with lag 3, a[3] meets ref[0]. Positions outside ref count as silence, so a has to be silent
// there too.
double maxError(const std::vector<float>& a, const std::vector<float>& ref, double gain, long lag = 0) {
    double e = 0;
    for (long i = 0; i < long(a.size()); ++i) {
        const long j = i - lag;
        const double r = (j >= 0 && j < long(ref.size())) ? ref[size_t(j)] : 0.0;
        e = std::max(e, std::abs(a[size_t(i)] - gain * r));
    }
    return e;
}

// The least-squares gain from ref, delayed by lag, to a.
double fitGain(const std::vector<float>& a, const std::vector<float>& ref, long lag) {
    // The gain that minimises the squared error is sum(a * ref) / sum(ref * ref). For ref {1, 2}
    // and a {0.5, 1} that is 2.5 / 5 = 0.5.
    double num = 0, den = 0;
    for (long i = 0; i < long(a.size()); ++i) {
        const long j = i - lag;
        if (j < 0 || j >= long(ref.size())) continue;
        num += double(a[size_t(i)]) * ref[size_t(j)];
        den += double(ref[size_t(j)]) * ref[size_t(j)];
    }
    // A silent reference yields 0 instead of a division by zero, and callers treat a gain that is
    // not positive as no match.
    return den > 0 ? num / den : 0;
}

// Says how far a is from gain * ref and, when a shifted copy of ref (at its own
// best gain) explains a, by how much it is shifted.
std::string describeMismatch(const char* what, const std::vector<float>& a, const std::vector<float>& ref, double gain) {
    std::ostringstream o;
    o << what << ": largest difference " << maxError(a, ref, gain) << " (limit " << kTolerance << ")";
    // Tries up to 4096 shifts, each costing a pass over the whole signal, which is acceptable
    // because it runs only after a comparison has failed. It stops at the first shift that fits,
    // starting from the most negative.
    for (long lag = -2048; lag <= 2048; ++lag) {
        if (lag == 0) continue;
        const double g = fitGain(a, ref, lag);
        // The gain test comes first: it skips the second pass for hopeless shifts and keeps the
        // logarithm below defined.
        if (g > 0 && maxError(a, ref, g, lag) <= kTolerance) {
            o << "; it matches when shifted by " << lag << " samples at " << 20 * std::log10(g) << " dB";
            break;
        }
    }
    return o.str();
}

int render(const std::string& infoPath, const std::string& defaultsPath, const std::string& settingsPath,
           const std::string& plugin) {
    Failures f;
    std::string error;
    SessionInfo info;
    Wav defaults, settings;
    // Evaluation stops at the first file that fails, so the error text belongs to that file.
    if (!readInfo(infoPath, info, error) || !readWav(defaultsPath, defaults, error) ||
        !readWav(settingsPath, settings, error))
        return std::fprintf(stderr, "FAIL render: %s\n", error.c_str()), 2;

    checkNames(f, info.params);

    // The input: silence, the region's part of its sources at its position, silence to the end.
    const size_t frames = size_t(info.length);
    // The buffers span the whole session, so one index means the same moment in the input, in both
    // renders and in our own output.
    std::vector<std::vector<float>> input(2, std::vector<float>(frames, 0.0f));
    for (size_t c = 0; c < 2; ++c) {
        Wav src;
        if (!readWav(info.sources[c], src, error)) return std::fprintf(stderr, "FAIL render: %s\n", error.c_str()), 2;
        // Copying ends with the region, the source or the session, whichever is shortest. With
        // position 1000 and start 50, input[1000] takes source sample 50. Each source supplies one
        // side, from its first channel.
        for (size_t i = 0; i < size_t(info.frames) && size_t(info.start) + i < src.data[0].size() &&
                           size_t(info.position) + i < frames;
             ++i)
            input[c][size_t(info.position) + i] = src.data[0][size_t(info.start) + i];
    }
    for (const Wav* w : {&defaults, &settings}) {
        // Everything below indexes two channels of exactly this many frames, so a render of
        // another shape has to end the check here.
        if (w->channels != 2 || w->rate != info.rate || w->data[0].size() != frames) {
            std::ostringstream o;
            o << "render has " << w->channels << " channels at " << w->rate << " Hz, " << w->data[0].size()
              << " frames; expected 2 at " << info.rate << " Hz, " << frames;
            f.add(o.str());
            return f.finish("render");
        }
    }

    // Our own host, same settings: set after switching on, as Ardour does; the
    // leading silence lets the band glide settle before the signal starts.
    auto fx = vsthost::load(plugin, error);
    if (!fx) return std::fprintf(stderr, "FAIL render: our host cannot load %s: %s\n", plugin.c_str(), error.c_str()), 2;
    fx->setSampleRate(float(info.rate));
    fx->setBlockSize(info.block);
    fx->resume();
    for (const auto& s : info.settings) {
        // Without this test a shifted index would set a different parameter and show up only as an
        // unexplained audio difference.
        if (fx->paramName(s.index) != s.name)
            f.add("setting " + s.name + ": Ardour's index " + std::to_string(s.index) + " is \"" +
                  fx->paramName(s.index) + "\" in our host");
        fx->setParameter(s.index, s.value);
    }
    std::vector<std::vector<float>> ours(2, std::vector<float>(frames));
    // The last block may be short: 1000 frames in blocks of 256 are processed as 256, 256, 256 and
    // 232.
    for (size_t at = 0; at < frames; at += size_t(info.block)) {
        const size_t n = std::min(size_t(info.block), frames - at);
        std::vector<std::vector<float>> in{{input[0].begin() + long(at), input[0].begin() + long(at + n)},
                                           {input[1].begin() + long(at), input[1].begin() + long(at + n)}};
        std::vector<std::vector<float>> out;
        fx->process(in, out);
        for (size_t c = 0; c < 2; ++c) std::copy(out[c].begin(), out[c].end(), ours[c].begin() + long(at));
    }
    fx.reset();

    // The host's own gain per channel, measured between the two hosts' renders
    // (both contain the plug-in, so this is the host's staging alone).
    double gain[2];
    for (size_t c = 0; c < 2; ++c) {
        // Our output is the reference, so a gain above 1 means that the other host is louder.
        gain[c] = fitGain(settings.data[c], ours[c], 0);
        // A silent or inverted render gives no positive gain. The value -999 keeps the logarithm
        // away from it and is certain to fail the limit below.
        const double db = gain[c] > 0 ? 20 * std::log10(gain[c]) : -999;
        std::printf("channel %zu: Ardour's gain relative to our host %+.6f dB\n", c, db);
        if (!(std::abs(db) <= kMaxHostGainDb))
            f.add("channel " + std::to_string(c) + ": Ardour's render is " + std::to_string(db) +
                  " dB from our host's, more than host gain staging explains");
    }

    const char* side[2] = {"left", "right"};
    for (size_t c = 0; c < 2; ++c) {
        const std::string ch = side[c];
        // The measured gain is applied to our output first, so what remains is a difference in the
        // processing, not in level.
        const double e = maxError(settings.data[c], ours[c], gain[c]);
        std::printf("%s, settings vs our host: largest difference %.3g\n", ch.c_str(), e);
        if (!(e <= kTolerance)) f.add(describeMismatch((ch + ", render with settings vs our host").c_str(), settings.data[c], ours[c], gain[c]));

        const auto shelf = tilt(input[c], info.rate);
        // At default settings only the tilt is expected. The gain comes from the settings render,
        // on the footing that the host's staging is the same in both.
        const double t = maxError(defaults.data[c], shelf, gain[c]);
        std::printf("%s, defaults vs tilt of the input: largest difference %.3g\n", ch.c_str(), t);
        if (!(t <= kTolerance)) {
            std::string msg = describeMismatch((ch + ", default render vs the tilt of the input").c_str(), defaults.data[c], shelf, gain[c]);
            // The tilt raises the level by at least 0.056 dB, about 0.6 percent, so a render this
            // close to the raw input at unity gain was not processed.
            if (maxError(defaults.data[c], input[c], 1.0) < 1e-6) msg += "; the render is the input itself: Ardour did not run the plug-in";
            f.add(msg);
        }
    }

    // Mid/Side with only the L/M side changed: the side signal passes with the
    // tilt alone, the mid signal does not.
    std::vector<float> midIn(frames), sideIn(frames), midOut(frames), sideOut(frames);
    for (size_t i = 0; i < frames; ++i) {
        // Mid is half the sum and side half the difference: left 1 and right 0.5 give 0.75 and
        // 0.25.
        midIn[i] = (input[0][i] + input[1][i]) * 0.5f;
        sideIn[i] = (input[0][i] - input[1][i]) * 0.5f;
        // Each channel is divided by its own gain first. Otherwise unequal host gains would leak
        // mid into side and look like a fault of the plug-in.
        const double l = settings.data[0][i] / gain[0], r = settings.data[1][i] / gain[1];
        midOut[i] = float((l + r) * 0.5);
        sideOut[i] = float((l - r) * 0.5);
    }
    // The filter is linear, so tilting the side signal equals taking the side of two tilted
    // channels.
    const double sideErr = maxError(sideOut, tilt(sideIn, info.rate), 1.0);
    const double midDiff = maxError(midOut, tilt(midIn, info.rate), 1.0);
    std::printf("settings render: side vs tilt %.3g, mid vs tilt %.3g\n", sideErr, midDiff);
    if (!(sideErr <= kTolerance))
        f.add("settings render: the side signal differs from the input's side through the tilt by " +
              std::to_string(sideErr) + " (in Mid/Side with Link off only the mid may change)");
    // This one is a lower limit, a hundred times the tolerance, so rounding cannot pass for an
    // effect. It catches settings that were never applied, which the side test alone would accept.
    if (!(midDiff > 1e-3))
        f.add("settings render: the mid signal is only tilted (difference " + std::to_string(midDiff) +
              "): the band setting did not take effect");
    return f.finish("render");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    // The sizes count the mode word as well as its arguments. A known mode with the wrong number
    // of arguments therefore falls through to the usage text and status 2.
    if (a.size() == 3 && a[0] == "ardour-scan") return ardourScan(a[1], a[2]);
    if (a.size() == 3 && a[0] == "qtractor-scan") return qtractorScan(a[1], a[2]);
    if (a.size() == 3 && a[0] == "muse-scan") return museScan(a[1], a[2]);
    if (a.size() == 5 && a[0] == "render") return render(a[1], a[2], a[3], a[4]);
    std::fprintf(stderr,
                 "usage: realhosts_check ardour-scan|qtractor-scan|muse-scan OUTPUT PLUGIN\n"
                 "       realhosts_check render SESSION_INFO DEFAULTS_WAV SETTINGS_WAV PLUGIN\n");
    return 2;
}

/*
 * Turns .fxp, .fxb and JSON preset files into plug-in state and back. readPreset loads the file
 * into memory, checks it against the given plug-in and returns a Preset without changing any
 * setting; applyPreset then sends that Preset to the plug-in. The checks on id, counts and
 * parameter indices are not repeated on applying, so a Preset belongs with the plug-in it was read
 * for. encodePreset goes the other way, from the live plug-in to the bytes of a file. Refusals
 * leave as a Failure naming the preset or the plug-in.
 */
#include "preset.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "output.h"

namespace velt {

namespace {

// Both headers open with seven 4-byte fields, 28 bytes in all. A program header adds the 28-byte
// name, giving 56; a bank header adds the current program (4) and 124 reserved bytes, giving 156.
constexpr size_t kFxpHeader = 56;   // up to and including prgName
constexpr size_t kFxbHeader = 156;  // up to and including future
constexpr size_t kNameField = 28;

// Does no bounds check: the caller must have established with need() that at + 4 bytes exist.
// Widening each byte to uint32_t first keeps a top byte of 0x80 or more from shifting into the
// sign of an int. Bytes 00 00 01 02 give 258.
uint32_t readBE(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

// Copies the bit pattern rather than converting the number: bytes 3F 80 00 00 become 0x3F800000,
// which is 1.0f. Any pattern is accepted, NaN included, so range checks are left to the caller.
float readFloatBE(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t u = readBE(b, at);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

void putBE(std::vector<uint8_t>& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

// The inverse of readFloatBE; the bits pass through unchanged, so a value read back is the same
// float.
void putFloatBE(std::vector<uint8_t>& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    putBE(b, u);
}

// The array reference admits only four-character literals (plus the zero), so a tag of the wrong
// length fails to compile.
void putTag(std::vector<uint8_t>& b, const char (&tag)[5]) { putBE(b, static_cast<uint32_t>(vstFourCC(tag))); }

// For error messages: the four characters in quotes when fourCCText yields some, otherwise
// hexadecimal, so that a magic of 1 reads 0x00000001.
std::string tagText(uint32_t v) {
    std::string s = fourCCText(static_cast<int32_t>(v));
    if (!s.empty()) return quote(s);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// The number is shown unsigned, the same form encodePreset writes to JSON: an id of -1 appears as
// 4294967295.
std::string idText(int32_t id) {
    const std::string s = fourCCText(id);
    return (s.empty() ? std::string() : quote(s) + " = ") + std::to_string(static_cast<uint32_t>(id));
}

// Tests run from the most specific message to the most general, and all before the file is opened,
// because opening a pipe could already block.
std::vector<uint8_t> readFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw Failure("preset " + quote(file) + " does not exist");
    if (fs::is_directory(file, ec)) throw Failure("preset " + quote(file) + " is a folder");
    // Not a device or a pipe, which may never end; nothing beyond any plug-in's state.
    if (!fs::is_regular_file(file, ec)) throw Failure("preset " + quote(file) + " is not a regular file");
    constexpr uintmax_t kMaxBytes = uintmax_t{1} << 30;
    // When the size cannot be determined, file_size returns the largest uintmax_t, so that case is
    // refused here too.
    if (fs::file_size(file, ec) > kMaxBytes) throw Failure("preset " + quote(file) + " is larger than 1 GiB");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot read preset " + quote(file) + ": " + std::strerror(errno));
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure("cannot read preset " + quote(file));
    return bytes;
}

// Stops at the first zero or after 28 bytes, so a field filled to the end without a terminator
// does not run into the data behind it. The caller has checked that the whole header is present.
std::string nameField(const std::vector<uint8_t>& b, size_t at) {
    std::string s;
    for (size_t i = 0; i < kNameField && b[at + i] != 0; ++i) s += static_cast<char>(b[at + i]);
    return s;
}

// Parses the binary formats. It holds references only, so the path, the bytes and the plug-in must
// outlive it; readPreset uses it as a temporary within one expression.
struct Reader {
    const fs::path& file;
    const std::vector<uint8_t>& b;
    Plugin& plugin;

    Failure cut(const std::string& what) const {
        return Failure("preset " + quote(file) + " is cut short (" + what + " runs past the end of the " +
                       std::to_string(b.size()) + "-byte file)");
    }

    // `end` is the offset one past the last byte wanted, so an end equal to the file size passes.
    // Call it before each read, since the read helpers index without checking.
    void need(size_t end, const std::string& what) const {
        if (end > b.size()) throw cut(what);
    }

    // Both sides are compared as signed 32-bit values, so ids with the top bit set match as well.
    // The id sits at offset 16 of program and bank headers alike.
    void checkId(size_t at) const {
        const auto id = static_cast<int32_t>(readBE(b, at));
        if (id != plugin.uniqueId())
            throw Failure("preset " + quote(file) + " is for another plug-in (id " + idText(id) + "), not for " +
                          plugin.name + " (id " + idText(plugin.uniqueId()) + ")");
    }

    // One program record at `at`: FxCk or FPCh; returns its length.
    size_t program(size_t at, Preset& preset, Preset::Program* into, uint32_t programIndex = 0) const {
        // `into` tells the two uses apart: null for a file holding a single program, which fills
        // `preset` itself, and non-null for a record in a bank, which fills that entry. The
        // byteSize field is not consulted; bounds come from the file's real length and the counts.
        need(at + kFxpHeader, "the program header");
        const uint32_t magic = readBE(b, at);
        if (magic != static_cast<uint32_t>(vstFourCC("CcnK")))
            throw Failure("preset " + quote(file) + " is not a VST preset (magic " + tagText(magic) +
                          ", expected 'CcnK')");
        const uint32_t fx = readBE(b, at + 8);
        checkId(at + 16);
        const std::string name = nameField(b, at + 28);
        if (fx == static_cast<uint32_t>(vstFourCC("FxCk"))) {
            const uint32_t count = readBE(b, at + 24);
            // The count must match exactly, since values are stored by position without ids. It
            // also bounds the loops below by the plug-in's own parameter count.
            if (count != static_cast<uint32_t>(plugin.fx().numParams()))
                throw Failure("preset " + quote(file) + " holds " + counted(count, "parameter") + "; " +
                              plugin.name + " has " + std::to_string(plugin.fx().numParams()));
            need(at + kFxpHeader + 4ull * count, "the parameter list");
            std::vector<float> values;
            for (uint32_t i = 0; i < count; ++i) values.push_back(readFloatBE(b, at + kFxpHeader + 4ull * i));
            // Normalised values, as JSON presets check plain ones.
            for (uint32_t i = 0; i < count; ++i) {
                const float v = values[i];
                // A NaN fails both comparisons and so falls through to the refusals below, where
                // it gets its own wording. Nothing is stored in `preset` or `into` until the whole
                // list has passed.
                if (v >= 0.0f && v <= 1.0f) continue;
                const std::string where = "preset " + quote(file) + ": " +
                                          (into ? "program " + std::to_string(programIndex + 1) + ": " : "") +
                                          "the value ";
                const std::string id = quote(plugin.params()[i].id);
                char text[32];
                std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
                if (std::isnan(v)) throw Failure(where + "of " + id + " is not a number");
                throw Failure(where + text + " of " + id + " lies outside 0 to 1 (normalised)");
            }
            if (into) {
                into->name = name;
                into->normalised = std::move(values);
            } else {
                preset.kind = Preset::ProgramParams;
                preset.programName = name;
                preset.normalised = std::move(values);
            }
            // The length lets the bank loop find the next record. With 10 parameters it is 56 + 40
            // = 96, so a first record at 156 puts the second at 252.
            return kFxpHeader + 4ull * count;
        }
        if (fx == static_cast<uint32_t>(vstFourCC("FPCh"))) {
            if (into) throw Failure("preset " + quote(file) + " mixes chunk programs into a program bank");
            need(at + kFxpHeader + 4, "the chunk size");
            const uint32_t size = readBE(b, at + kFxpHeader);
            // The chunk's bytes begin 60 bytes into the record, after the header and the 4-byte
            // size. A size of zero passes and gives an empty chunk.
            need(at + kFxpHeader + 4 + size, "the chunk");
            preset.kind = Preset::ProgramChunk;
            preset.programName = name;
            preset.chunk.assign(b.begin() + static_cast<long>(at + kFxpHeader + 4),
                                b.begin() + static_cast<long>(at + kFxpHeader + 4 + size));
            return kFxpHeader + 4 + size;
        }
        if (fx == static_cast<uint32_t>(vstFourCC("FxBk")) || fx == static_cast<uint32_t>(vstFourCC("FBCh")))
            throw Failure("preset " + quote(file) + " is a bank inside a bank");
        throw Failure("preset " + quote(file) + " has an unknown content magic " + tagText(fx) +
                      " (expected 'FxCk', 'FPCh', 'FxBk' or 'FBCh')");
    }

    // The content magic, not the file's extension, decides between program and bank, so a bank
    // saved under an .fxp name still reads as a bank. Bytes after the last record or chunk are
    // ignored.
    Preset read() const {
        Preset preset;
        preset.file = file;
        need(12, "the header");
        const uint32_t magic = readBE(b, 0);
        if (magic != static_cast<uint32_t>(vstFourCC("CcnK")))
            throw Failure("preset " + quote(file) + " is not a VST preset (magic " + tagText(magic) +
                          ", expected 'CcnK')");
        const uint32_t fx = readBE(b, 8);
        // Whatever is not a bank goes to program(), which starts again at offset 0 and reports an
        // unknown magic itself.
        if (fx != static_cast<uint32_t>(vstFourCC("FxBk")) && fx != static_cast<uint32_t>(vstFourCC("FBCh"))) {
            program(0, preset, nullptr);
            return preset;
        }
        need(kFxbHeader, "the bank header");
        const uint32_t version = readBE(b, 12);
        checkId(16);
        const uint32_t count = readBE(b, 24);
        // Only headers of version 2 and later carry the current program; for older ones the field
        // is reserved, so the first program is taken.
        preset.currentProgram = version >= 2 ? static_cast<int>(readBE(b, 28)) : 0;
        if (fx == static_cast<uint32_t>(vstFourCC("FBCh"))) {
            need(kFxbHeader + 4, "the chunk size");
            const uint32_t size = readBE(b, kFxbHeader);
            need(kFxbHeader + 4ull + size, "the chunk");
            preset.kind = Preset::BankChunk;
            preset.chunk.assign(b.begin() + static_cast<long>(kFxbHeader + 4),
                                b.begin() + static_cast<long>(kFxbHeader + 4 + size));
            return preset;
        }
        // A plug-in without programs still has its one current setting (and
        // banks written for it hold that one).
        const int programs = std::max(plugin.effect().numPrograms, 1);
        // A bank with fewer programs than the plug-in is accepted, and loading it leaves the
        // remaining programs as they are. One with more has nowhere to put the surplus.
        if (count > static_cast<uint32_t>(programs))
            throw Failure("preset " + quote(file) + " holds " + counted(count, "program") + "; " + plugin.name +
                          " has " + std::to_string(programs));
        preset.kind = Preset::BankPrograms;
        size_t at = kFxbHeader;
        for (uint32_t p = 0; p < count; ++p) {
            Preset::Program prog;
            at += program(at, preset, &prog, p);
            preset.programs.push_back(std::move(prog));
        }
        // An index of 0x80000000 or more turned negative in the cast above, hence the first test.
        // In an empty bank, max keeps 0 as the valid choice.
        if (preset.currentProgram < 0 || preset.currentProgram >= std::max<int>(1, static_cast<int>(count)))
            preset.currentProgram = 0;
        return preset;
    }
};

// Values here are plain ones keyed by parameter, so reading needs the descriptor for their ranges
// and loading needs its channel.
Preset readJson(const fs::path& file, const std::vector<uint8_t>& bytes, Plugin& plugin) {
    if (!plugin.hasDescriptor())
        throw Failure(plugin.name + " has no descriptor channel, so JSON presets do not apply; use .fxp or .fxb");
    // The last argument turns exceptions off: malformed text gives a discarded value, reported
    // below as a Failure like other refusals.
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw Failure("preset " + quote(file) + " is not valid JSON (cut short or damaged)");
    if (!j.contains("plugin") || !j.contains("values") || !j["values"].is_object())
        throw Failure("preset " + quote(file) + " is not a velt preset (needs \"plugin\" and \"values\")");
    const nlohmann::json& who = j["plugin"];
    bool match = false;
    std::string claimed;
    // An integer uniqueId decides alone, and the name then serves just for the message, so a
    // renamed plug-in still matches. The name is compared only where no integer id is given; with
    // neither, `match` stays false.
    if (who.is_object() && who.contains("uniqueId") && who["uniqueId"].is_number_integer()) {
        // Going through uint32_t lets both spellings of an id match: 4294967295 and -1 each become
        // -1.
        const auto id = static_cast<int32_t>(static_cast<uint32_t>(who["uniqueId"].get<int64_t>()));
        match = id == plugin.uniqueId();
        claimed = who.value("name", std::string()) + " (id " + idText(id) + ")";
    } else if (who.is_object() && who.contains("name") && who["name"].is_string()) {
        match = who["name"].get<std::string>() == plugin.name;
        claimed = who["name"].get<std::string>();
    } else if (who.is_string()) {
        match = who.get<std::string>() == plugin.name;
        claimed = who.get<std::string>();
    }
    if (!match)
        throw Failure("preset " + quote(file) + " is for another plug-in" +
                      (claimed.empty() ? std::string() : ", " + claimed) + ", not for " + plugin.name + " (id " +
                      idText(plugin.uniqueId()) + ")");
    Preset preset;
    preset.kind = Preset::JsonValues;
    preset.file = file;
    std::map<int, std::string> named;  // parameter index -> the key naming it
    for (const auto& [id, value] : j["values"].items()) {
        const int index = plugin.findParam(id);
        if (index < 0) {
            // An unknown key is a warning rather than a failure, so the other values of the preset
            // still load.
            warnOnce("preset " + quote(file) + " names no parameter " + quote(id) + "; skipped");
            continue;
        }
        const ParamInfo& p = plugin.params()[static_cast<size_t>(index)];
        // findParam accepts ids, names and indices, so two different keys can reach one parameter.
        // Without this test the one visited later would silently win.
        if (const auto [at, fresh] = named.emplace(index, id); !fresh)
            throw Failure("preset " + quote(file) + " names " + quote(p.id) + " twice, as " + quote(at->second) +
                          " and " + quote(id));
        if (!value.is_number())
            throw Failure("preset " + quote(file) + ": the value of " + quote(id) + " is not a number");
        const double v = value.get<double>();
        if (!(v >= p.min && v <= p.max))
            throw Failure("preset " + quote(file) + ": the value " + value.dump() + " of " + quote(id) +
                          " lies outside " + nlohmann::json(p.min).dump() + " to " + nlohmann::json(p.max).dump());
        // For int, bool and choice parameters a fraction has no meaning: 2.5 differs from its
        // floor of 2 and is refused, while 2.0 passes.
        if (p.kind != "float" && v != std::floor(v))
            throw Failure("preset " + quote(file) + ": the value " + value.dump() + " of " + quote(id) +
                          " is not a whole number");
        preset.plain.emplace_back(index, static_cast<float>(v));
    }
    // Reached with an empty "values" object or when each key was skipped. Loading such a preset
    // would change nothing yet look like a success, so it fails and lists the valid ids.
    if (preset.plain.empty()) {
        std::vector<std::string> ids;
        for (const ParamInfo& p : plugin.params()) ids.push_back(p.id);
        throw Failure("preset " + quote(file) + " names none of the parameters of " + plugin.name +
                      "; parameters: " + join(ids, ", "));
    }
    return preset;
}

// Acts on the program currently selected, so for a bank the caller must select the target first.
void applyProgram(Plugin& plugin, const std::string& name, const std::vector<float>& normalised) {
    for (size_t i = 0; i < normalised.size(); ++i) plugin.fx().setParameter(static_cast<int>(i), normalised[i]);
    char buf[kVstMaxProgNameLen + 1] = {};
    // Cutting at a character boundary to at most kVstMaxProgNameLen bytes leaves the last byte of
    // the zeroed buffer as terminator.
    const std::string cut = utf8Prefix(name, kVstMaxProgNameLen);
    std::memcpy(buf, cut.data(), cut.size());
    plugin.fx().dispatch(effSetProgramName, 0, 0, buf);
}

// The index is 1 for the current program and 0 for the whole bank. The memory behind `data`
// belongs to the plug-in, so the bytes are copied out at once.
std::vector<uint8_t> chunkOf(Plugin& plugin, bool program) {
    void* data = nullptr;
    const VstIntPtr size = plugin.fx().dispatch(effGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) throw Failure(plugin.name + " gave no state chunk");
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

// The name field holds 27 bytes and a terminating zero; a longer name is cut
// at a character boundary.
void putName(std::vector<uint8_t>& b, const std::string& name) {
    const std::string cut = utf8Prefix(name, kNameField - 1);
    for (size_t i = 0; i < kNameField; ++i) b.push_back(i < cut.size() ? static_cast<uint8_t>(cut[i]) : 0);
}

// One program as an .fxp image.
std::vector<uint8_t> programImage(Plugin& plugin, const std::string& name, bool chunk) {
    std::vector<uint8_t> b;
    putTag(b, "CcnK");
    putBE(b, 0);  // byteSize, filled below
    if (chunk)
        putTag(b, "FPCh");
    else
        putTag(b, "FxCk");
    putBE(b, 1);
    putBE(b, static_cast<uint32_t>(plugin.uniqueId()));
    putBE(b, static_cast<uint32_t>(plugin.version()));
    putBE(b, static_cast<uint32_t>(plugin.fx().numParams()));
    putName(b, name);
    if (chunk) {
        const std::vector<uint8_t> c = chunkOf(plugin, true);
        putBE(b, static_cast<uint32_t>(c.size()));
        b.insert(b.end(), c.begin(), c.end());
    } else {
        for (int i = 0; i < plugin.fx().numParams(); ++i) putFloatBE(b, plugin.fx().getParameter(i));
    }
    // byteSize leaves out the magic and itself, hence the 8. Ten parameters make a 96-byte image
    // with byteSize 88, which is written big-endian over bytes 4 to 7 now that the length is
    // known.
    const auto size = static_cast<uint32_t>(b.size() - 8);
    for (int k = 0; k < 4; ++k) b[4 + static_cast<size_t>(k)] = static_cast<uint8_t>(size >> (24 - 8 * k));
    return b;
}

}  // namespace

// The case of the extension does not matter, so SOUND.FXP counts as .fxp.
PresetFormat presetFormatOf(const fs::path& file) {
    const std::string ext = lower(file.extension().string());
    if (ext == ".fxp") return PresetFormat::Fxp;
    if (ext == ".fxb") return PresetFormat::Fxb;
    if (ext == ".json") return PresetFormat::Json;
    throw Failure("unsupported preset format " + quote(file) + ": use .fxp (program), .fxb (bank) or .json");
}

std::string Preset::summary() const {
    switch (kind) {
        case ProgramParams:
            return "program \"" + programName + "\", " + counted(normalised.size(), "parameter");
        case ProgramChunk:
            return "program \"" + programName + "\", chunk of " + std::to_string(chunk.size()) + " bytes";
        case BankPrograms:
            return "bank of " + counted(programs.size(), "program");
        case BankChunk:
            return "bank chunk of " + std::to_string(chunk.size()) + " bytes";
        case JsonValues:
            return counted(plain.size(), "value");
    }
    // Reached only by a kind that has no case above.
    return {};
}

Preset readPreset(const fs::path& file, Plugin& plugin) {
    const std::vector<uint8_t> bytes = readFile(file);
    // JSON is recognised by extension alone; any other name is read as a binary preset, whose
    // magic is then checked.
    if (lower(file.extension().string()) == ".json") return readJson(file, bytes, plugin);
    return Reader{file, bytes, plugin}.read();
}

namespace {

// Sends the state to the plug-in in the form the preset carries. Steps that went through before a
// failure are not undone.
void loadInto(Plugin& plugin, const Preset& preset) {
    auto refusedChunk = [&]() {
        return Failure(plugin.name + " refused the state in preset " + quote(preset.file) + " (damaged chunk)");
    };
    switch (preset.kind) {
        case Preset::ProgramChunk:
        case Preset::BankChunk: {
            // The plug-in receives a pointer it could write through, so it gets a copy and the
            // const preset can be applied again.
            std::vector<uint8_t> copy = preset.chunk;
            const VstInt32 index = preset.kind == Preset::ProgramChunk ? 1 : 0;
            // A return of 0 is taken as refusal, and the name is then not sent either.
            if (plugin.fx().dispatch(effSetChunk, index, static_cast<VstIntPtr>(copy.size()), copy.data()) == 0)
                throw refusedChunk();
            if (preset.kind == Preset::ProgramChunk) {
                // The program's name travels in the file's header, not in its chunk.
                char buf[kVstMaxProgNameLen + 1] = {};
                std::strncpy(buf, preset.programName.c_str(), kVstMaxProgNameLen);
                plugin.fx().dispatch(effSetProgramName, 0, 0, buf);
            }
            return;
        }
        case Preset::ProgramParams:
            applyProgram(plugin, preset.programName, preset.normalised);
            return;
        case Preset::BankPrograms:
            for (size_t p = 0; p < preset.programs.size(); ++p) {
                // Parameters and the name go to the selected program, so the selection must come
                // before applyProgram. The call after the loop moves from the last program to the
                // one the bank names as current.
                plugin.fx().dispatch(effSetProgram, 0, static_cast<VstIntPtr>(p));
                applyProgram(plugin, preset.programs[p].name, preset.programs[p].normalised);
            }
            plugin.fx().dispatch(effSetProgram, 0, preset.currentProgram);
            return;
        case Preset::JsonValues: {
            // Starting from the present values lets parameters the preset does not name keep their
            // setting, though the channel takes the full list at once.
            std::vector<float> values = plugin.plainValues();
            for (const auto& [index, v] : preset.plain) values[static_cast<size_t>(index)] = v;
            plugin.setPlainValues(values);
            return;
        }
    }
}

}  // namespace

void applyPreset(Plugin& plugin, const Preset& preset) {
    loadInto(plugin, preset);
    reclaimProcess();  // a plug-in may move the folder or take signals while it takes a state
}

// `programName` matters for .fxp only, where empty means the plug-in's own current name; a
// parameter bank takes each program's name from the plug-in. Saving a parameter bank switches
// programs along the way, so it should not overlap with processing.
std::vector<uint8_t> encodePreset(Plugin& plugin, PresetFormat format, const std::string& programName) {
    const std::string name = programName.empty() ? plugin.fx().programName() : programName;
    if (format == PresetFormat::Fxp) return programImage(plugin, name, plugin.programChunks());
    if (format == PresetFormat::Fxb) {
        std::vector<uint8_t> b;
        putTag(b, "CcnK");
        putBE(b, 0);
        if (plugin.programChunks())
            putTag(b, "FBCh");
        else
            putTag(b, "FxBk");
        putBE(b, 2);
        putBE(b, static_cast<uint32_t>(plugin.uniqueId()));
        putBE(b, static_cast<uint32_t>(plugin.version()));
        const int programs = std::max(plugin.effect().numPrograms, 1);
        // Read before the loop below changes the selection, both for the header and for restoring
        // it afterwards.
        const auto current = static_cast<int>(plugin.fx().dispatch(effGetProgram));
        putBE(b, static_cast<uint32_t>(programs));
        putBE(b, static_cast<uint32_t>(current));
        // Eight 4-byte fields have been written, 32 bytes; the resize adds the 124 reserved zeros
        // up to 156, where the reader expects the content.
        b.resize(kFxbHeader, 0);
        if (plugin.programChunks()) {
            const std::vector<uint8_t> c = chunkOf(plugin, false);
            putBE(b, static_cast<uint32_t>(c.size()));
            b.insert(b.end(), c.begin(), c.end());
        } else {
            for (int p = 0; p < programs; ++p) {
                plugin.fx().dispatch(effSetProgram, 0, p);
                // Each record is a complete .fxp image with its own header, always in parameter
                // form because program() refuses chunks inside a program bank.
                const std::vector<uint8_t> image = programImage(plugin, plugin.fx().programName(), false);
                b.insert(b.end(), image.begin(), image.end());
            }
            plugin.fx().dispatch(effSetProgram, 0, current);
        }
        const auto size = static_cast<uint32_t>(b.size() - 8);
        for (int k = 0; k < 4; ++k) b[4 + static_cast<size_t>(k)] = static_cast<uint8_t>(size >> (24 - 8 * k));
        return b;
    }
    if (!plugin.hasDescriptor())
        throw Failure(plugin.name + " has no descriptor channel, so it cannot be saved as JSON; use .fxp or .fxb");
    nlohmann::ordered_json j;
    // On reading, uniqueId decides the match; vendor and version are not compared.
    j["plugin"] = {{"name", plugin.name},
                   {"vendor", plugin.vendor},
                   {"uniqueId", static_cast<uint32_t>(plugin.uniqueId())},
                   {"version", plugin.version()}};
    // Made an object explicitly, so that a plug-in without parameters gives {} and not null, which
    // readJson would not accept as values.
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    const std::vector<float> plain = plugin.plainValues();
    for (const ParamInfo& p : plugin.params()) {
        // The shortest text that reads back as the same float: 0.1f is 0.1, not 0.100000001.
        char buf[32];
        // to_chars writes no terminating zero, so the text is cut at r.ptr before strtod. Parsing
        // it as a double matters: the float widened directly would print as 0.10000000149011612.
        const auto r = std::to_chars(buf, buf + sizeof buf, plain[static_cast<size_t>(p.index)]);
        values[p.id] = std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
    }
    j["values"] = std::move(values);
    const std::string text = jsonText(j, 2) + "\n";
    return {text.begin(), text.end()};
}

}  // namespace velt

// velt info and velt preset: identity, parameters, and moving presets.
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "output.h"
#include "preset.h"

namespace velt {

namespace {

const char* categoryName(VstIntPtr c) {
    static const char* names[] = {"unknown",     "effect",     "synth",     "analysis",
                                  "mastering",   "spatialiser", "room effect", "surround effect",
                                  "restoration", "offline",    "shell",     "generator"};
    // The bound 12 is the length of the table and must change with it; a category outside it reads
    // as "unknown".
    return c >= 0 && c < 12 ? names[c] : "unknown";
}

// %g keeps six significant digits and drops trailing zeros: 0.5 stays "0.5", 20000 stays "20000",
// and 1234567 becomes "1.23457e+06".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The kind is tested before plainRange, so a choice or a switch shows its texts even if it also
// has numeric limits.
std::string rangeOf(const ParamInfo& p) {
    if (p.kind == "choice") return join(p.choices, " | ");
    if (p.kind == "bool") return "Off | On";
    if (!p.plainRange) return "0 .. 1 (normalised)";
    return number(p.min) + " .. " + number(p.max);
}

// The unsigned cast keeps ids with the top bit set from printing as negative. 0x56744571 gives
// "VtEq (1450460529)"; an id without printable text, such as 1, gives just "(1)".
std::string idOf(int32_t id) {
    const std::string t = fourCCText(id);
    return (t.empty() ? std::string() : t + " ") + "(" + std::to_string(static_cast<uint32_t>(id)) + ")";
}

// Serves both output forms: runInfo prints the object as JSON, and printIdentity reads
// vendorVersion, vstVersion, category, flags and canDo back out of it by key, so renaming one of
// these means changing both. An ordered_json keeps insertion order, so the order of the statements
// is the order of the printed keys.
nlohmann::ordered_json identity(Plugin& plugin) {
    AEffect& e = plugin.effect();
    vsthost::Instance& fx = plugin.fx();
    nlohmann::ordered_json j;
    j["path"] = plugin.path().string();
    putIdentity(j, plugin);
    j["vendorVersion"] = fx.dispatch(effGetVendorVersion);
    j["vstVersion"] = fx.dispatch(effGetVstVersion);
    j["category"] = categoryName(fx.dispatch(effGetPlugCategory));
    j["inputs"] = e.numInputs;
    j["outputs"] = e.numOutputs;
    j["programs"] = e.numPrograms;
    j["parameters"] = e.numParams;
    j["latency"] = e.initialDelay;
    j["tailSize"] = fx.dispatch(effGetTailSize);
    j["flags"] = {{"editor", (e.flags & effFlagsHasEditor) != 0},
                  {"replacing", (e.flags & effFlagsCanReplacing) != 0},
                  {"doubleReplacing", (e.flags & effFlagsCanDoubleReplacing) != 0},
                  {"programChunks", (e.flags & effFlagsProgramChunks) != 0},
                  {"synth", (e.flags & effFlagsIsSynth) != 0}};
    nlohmann::ordered_json can = nlohmann::ordered_json::object();
    for (const char* what : {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent",
                             "receiveVstTimeInfo", "offline", "bypass", "MPE"}) {
        // The answer has three states, so zero is kept apart as "unknown" instead of being read as
        // a refusal. The const_cast is there because the dispatcher's pointer argument is not
        // const.
        const VstIntPtr r = fx.dispatch(effCanDo, 0, 0, const_cast<char*>(what));
        can[what] = r > 0 ? "yes" : r < 0 ? "no" : "unknown";
    }
    j["canDo"] = can;
    j["descriptor"] = plugin.hasDescriptor();
    return j;
}

// One object per parameter. The normalised value and the text are there for every plug-in; default
// and plain value appear only with a descriptor, and min and max only where a plain range is
// known, so readers of the JSON must expect missing keys.
nlohmann::ordered_json paramsJson(Plugin& plugin) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<float> plain;
    // Fetched once for the whole list and looked up by p.index below, so it must have an entry for
    // every parameter index.
    if (plugin.hasDescriptor()) plain = plugin.plainValues();
    for (const ParamInfo& p : plugin.params()) {
        nlohmann::ordered_json j;
        j["index"] = p.index;
        j["id"] = p.id;
        j["name"] = p.name;
        j["unit"] = p.unit;
        j["kind"] = p.kind;
        if (p.plainRange) {
            j["min"] = p.min;
            j["max"] = p.max;
        }
        if (plugin.hasDescriptor()) {
            j["default"] = p.defaultValue;
            j["value"] = plain[static_cast<size_t>(p.index)];
        }
        j["normalised"] = plugin.fx().getParameter(p.index);
        if (!p.choices.empty()) j["choices"] = p.choices;
        j["text"] = plugin.valueText(p.index);
        list.push_back(std::move(j));
    }
    return list;
}

// Goes over the parameters twice: first to find the widest cell of each column, then to print.
// Widths are in terminal columns, not bytes.
void printParams(Plugin& plugin) {
    const auto& ps = plugin.params();
    // The starting widths are the lengths of the headings "id", "name", "unit" and "range", so a
    // table of short cells still fits its header.
    size_t wid = 2, wname = 4, wunit = 4, wrange = 5;
    for (const ParamInfo& p : ps) {
        wid = std::max(wid, textColumns(p.id));
        wname = std::max(wname, textColumns(p.name));
        wunit = std::max(wunit, textColumns(p.unit));
        wrange = std::max(wrange, textColumns(rangeOf(p)));
    }
    // Cells are padded by padTo because a printf width counts bytes and would misalign names with
    // accents or wide characters. The kind column can use %-6s: "choice" is six ASCII characters.
    printResult("  %3s  %s  %s  %s  %-6s  %s  %s\n", "#", padTo("id", wid).c_str(), padTo("name", wname).c_str(),
                padTo("unit", wunit).c_str(), "kind", padTo("range", wrange).c_str(), "value");
    for (const ParamInfo& p : ps)
        printResult("  %3d  %s  %s  %s  %-6s  %s  %s\n", p.index, padTo(p.id, wid).c_str(), padTo(p.name, wname).c_str(),
                    padTo(p.unit, wunit).c_str(), p.kind.c_str(), padTo(rangeOf(p), wrange).c_str(),
                    plugin.valueText(p.index).c_str());
}

void printIdentity(Plugin& plugin) {
    const nlohmann::ordered_json j = identity(plugin);
    AEffect& e = plugin.effect();
    printResult("%s\n", plugin.name.c_str());
    printResult("  file        %s\n", plugin.path().c_str());
    printResult("  vendor      %s\n", plugin.vendor.c_str());
    printResult("  product     %s\n", plugin.product.c_str());
    printResult("  unique id   %s\n", idOf(e.uniqueID).c_str());
    // %lld needs exactly long long, while int64_t may be plain long, hence the casts.
    printResult("  version     %d (vendor version %lld, VST %lld)\n", e.version,
                static_cast<long long>(j["vendorVersion"].get<int64_t>()),
                static_cast<long long>(j["vstVersion"].get<int64_t>()));
    printResult("  category    %s\n", j["category"].get<std::string>().c_str());
    printResult("  audio       %d in, %d out; latency %d samples\n", e.numInputs, e.numOutputs, e.initialDelay);
    std::vector<std::string> flags;
    // Only the flags that are set are listed, under the same names as in the JSON form.
    for (const auto& [k, v] : j["flags"].items())
        if (v.get<bool>()) flags.push_back(k);
    printResult("  flags       %s\n", join(flags, ", ").c_str());
    std::vector<std::string> can;
    for (const auto& [k, v] : j["canDo"].items())
        if (v.get<std::string>() == "yes") can.push_back(k);
    printResult("  can do      %s\n", can.empty() ? "-" : join(can, ", ").c_str());
    printResult("  programs    %d (current: %s)\n", e.numPrograms, plugin.fx().programName().c_str());
    printResult("  parameters  %d, described %s\n\n", e.numParams,
                plugin.hasDescriptor() ? "by the plug-in's descriptor" : "by the standard opcodes");
}

// The caller owns the instance; each command below holds it in a local variable, so it is
// destroyed when the command returns or throws.
std::unique_ptr<Plugin> openPlugin(const Configuration& config) {
    return std::make_unique<Plugin>(Plugin::openLibrary(locatePlugin(config.pluginName)));
}

}  // namespace

int runInfo(const Configuration& config, bool json) {
    auto plugin = openPlugin(config);
    // Comes before any reading, so the values shown are those after --preset and --set, not the
    // plug-in's defaults.
    configure(*plugin, config);
    if (json) {
        nlohmann::ordered_json j = identity(*plugin);
        j["params"] = paramsJson(*plugin);
        printResult("%s\n", jsonText(j, 2).c_str());
    } else {
        printIdentity(*plugin);
        printParams(*plugin);
    }
    return kExitOk;
}

namespace {

// Encodes the plug-in's current state, so presets and settings must have been applied before.
// commit comes last: if encoding or writing throws, it is never reached.
void writePreset(Plugin& plugin, const fs::path& out, const std::string& programName, bool force) {
    const PresetFormat format = presetFormatOf(out);
    PendingFile pending(out, force);
    const std::vector<uint8_t> bytes = encodePreset(plugin, format, programName);
    pending.write(bytes.data(), bytes.size());
    pending.commit();
}

}  // namespace

int runPresetSave(const Configuration& config, const fs::path& out, const std::string& programName, bool force) {
    // The result is dropped. The call stands here, with checkWritable, so that an error about the
    // output name or file comes before the plug-in is loaded.
    presetFormatOf(out);
    checkWritable(out, force);
    auto plugin = openPlugin(config);
    // configure returns the name of the program it loaded, which is the fallback for a missing
    // --name below.
    const std::string loadedName = configure(*plugin, config);
    if (presetFormatOf(out) != PresetFormat::Fxp && !programName.empty())
        warnOnce("--name applies to .fxp files, which hold one program's name; ignored for " + quote(out));
    // size() counts bytes, and utf8Prefix backs up to a whole character: 26 ASCII letters followed
    // by a two-byte one are 28 bytes, and the quoted name keeps 26 of them.
    if (presetFormatOf(out) == PresetFormat::Fxp && programName.size() > 27)
        warnOnce("program name cut to " + quote(utf8Prefix(programName, 27)) + "; .fxp files hold 27 bytes");
    // Without --name, the name of a program loaded with --preset: the plug-in
    // may not keep program names.
    writePreset(*plugin, out, programName.empty() ? loadedName : programName, force);
    printResult("saved %s: %s, %s\n", out.c_str(), plugin->name.c_str(), plugin->describeSettings().c_str());
    return kExitOk;
}

// Presets and settings in config are applied first and the file after them, so the file has the
// last word. The values listed are read back from the plug-in, not taken from the file.
int runPresetLoad(const Configuration& config, const fs::path& in, bool json) {
    auto plugin = openPlugin(config);
    configure(*plugin, config);
    const Preset preset = readPreset(in, *plugin);
    applyPreset(*plugin, preset);
    if (json) {
        nlohmann::ordered_json j;
        j["preset"] = in.string();
        j["content"] = preset.summary();
        j["plugin"] = plugin->name;
        j["params"] = paramsJson(*plugin);
        printResult("%s\n", jsonText(j, 2).c_str());
    } else {
        printResult("loaded %s into %s: %s\n", in.c_str(), plugin->name.c_str(), preset.summary().c_str());
        printResult("settings: %s\n\n", plugin->describeSettings().c_str());
        printParams(*plugin);
    }
    return kExitOk;
}

// Converts by way of a live instance: the preset is applied, then the state the plug-in now holds
// is encoded in the format of out. The result is therefore what the plug-in made of the preset,
// not a translation of its bytes.
int runPresetConvert(const Configuration& config, const fs::path& in, const fs::path& out, bool force) {
    presetFormatOf(in);
    presetFormatOf(out);
    checkWritable(out, force);
    auto plugin = openPlugin(config);
    configure(*plugin, config);
    const Preset preset = readPreset(in, *plugin);
    applyPreset(*plugin, preset);
    // The program name is carried over from the preset that was read, not asked from the plug-in.
    writePreset(*plugin, out, preset.programName, force);
    printResult("converted %s (%s) -> %s\n", in.c_str(), preset.summary().c_str(), out.c_str());
    return kExitOk;
}

}  // namespace velt

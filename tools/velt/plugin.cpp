/*
 * Finds VST plug-in files, loads one and drives it without a screen: opens it, lists its
 * parameters, applies settings given as text and runs audio through it block by block. A name goes
 * through locatePlugin() to a path, openLibrary() to a library, and the constructor to an opened
 * effect whose parameters describe() has read. From then on a parameter table, taken from the
 * plug-in's JSON descriptor or else from the standard opcodes, decides how text is matched,
 * checked and shown. start() must come before process(), which relies on the rate, block size and
 * sample position set there. reclaimProcess() follows opening and starting, since plug-in code has
 * then run.
 */
#include "plugin.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "output.h"

namespace velt {

namespace {

// $HOME, or the account's home folder when HOME is unset (as under some
// supervisors and cron).
std::string homeFolder() {
    // An empty HOME counts as unset; taken literally it would turn ".vst" into a path relative to
    // the working folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    // pw_dir points into buf, so it is copied into the returned string before buf goes. A missing
    // account, or an entry too large for the buffer, ends in the empty string, and searchFolders()
    // then leaves the home folder out.
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

}  // namespace

// The order is the precedence locatePlugin() uses: VST_PATH entries first, then the home folder,
// then the system folders. VST_PATH adds to the standard folders and does not replace them.
// Folders are listed whether or not they exist.
std::vector<fs::path> searchFolders() {
    std::vector<fs::path> folders;
    auto add = [&](const fs::path& p) {
        if (p.empty()) return;
        // Keeps the first place of a repeated folder, so a folder named in VST_PATH keeps its
        // higher rank. Paths are compared as written; links are not resolved.
        if (std::find(folders.begin(), folders.end(), p) == folders.end()) folders.push_back(p);
    };
    if (const char* env = std::getenv("VST_PATH")) {
        std::string list = env;
        size_t start = 0;
        // "/a::/b" gives "/a", an empty piece that add() drops, and "/b". With a trailing colon
        // start equals list.size(), where substr() is still valid and gives an empty piece; hence
        // <= does no harm.
        while (start <= list.size()) {
            const size_t colon = list.find(':', start);
            add(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    if (const std::string home = homeFolder(); !home.empty()) add(fs::path(home) / ".vst");
    add("/usr/local/lib/vst");
    add("/usr/lib/vst");
    return folders;
}

namespace {

std::string folderList() {
    std::vector<std::string> names;
    for (const fs::path& f : searchFolders()) names.push_back(f.string());
    return join(names, ", ");
}

// Whether `a` is `b` or a folder that holds it (both canonical).
bool holds(const fs::path& a, const fs::path& b) {
    // Compares whole path elements, not characters: /a/b holds /a/b/c but not /a/bc.
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first == a.end();
}

}  // namespace

// Walks the folder and its subfolders for .so files. An unreadable folder gives an empty list or
// is passed over, with a message only when `warn` is set, so locatePlugin() can search quietly.
std::vector<fs::path> pluginFiles(const fs::path& folder, bool warn) {
    std::vector<fs::path> found;
    auto readable = [warn](const fs::path& f) {
        // A folder needs both rights: read to list its names, and execute to reach the entries
        // behind them.
        if (::access(f.c_str(), R_OK | X_OK) == 0) return true;
        if (warn)
            std::fprintf(stderr, "velt: warning: cannot read folder %s: %s\n", quote(f).c_str(), std::strerror(errno));
        return false;
    };
    if (!readable(folder)) return found;
    std::error_code ec;
    // The starting folder counts as entered, so a link inside it that leads back to it is not
    // followed.
    std::set<fs::path> entered = {fs::weakly_canonical(folder, ec)};
    const auto options = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
    // An error while advancing ends the walk but keeps what was found up to then; errors about a
    // single entry go to e2 and do not stop it.
    for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_directory(e2)) {
            if (!readable(it->path())) {
                it.disable_recursion_pending();
                continue;
            }
            // A real folder is always entered (it has one place); a link only
            // to a folder not yet entered that does not hold the link.
            const fs::path real = fs::canonical(it->path(), e2);
            const bool link = !e2 && it->is_symlink(e2);
            // Real folders are recorded too, so a link met later to the same place is skipped. If
            // the link comes first, the real folder is still entered and its files are listed
            // under both paths.
            const bool fresh = entered.insert(real).second;
            // The holds() test catches links to a folder above the starting one, which `entered`
            // does not know: searching /v/sub, a link /v/sub/up to /v is new, yet following it
            // would lead back into /v/sub. A link whose target cannot be resolved sets e2 and is
            // skipped as well.
            const bool skip = e2 || (link && (!fresh || holds(real, fs::canonical(it->path().parent_path(), e2))));
            // Entries directly in the starting folder have depth 0, so folders at depth 9 and
            // below are not entered, which bounds the walk.
            if (it.depth() > 8 || skip) it.disable_recursion_pending();
        } else if (it->is_regular_file(e2) && it->path().extension() == ".so") {
            found.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting makes the first match in locatePlugin() the same on
    // each run.
    std::sort(found.begin(), found.end());
    return found;
}

// Resolves what the user typed in stages: a path as given, then a file directly in a search
// folder, then one in their subfolders. A direct hit in a late folder therefore beats a nested one
// in an early folder. An empty `which` means the default plug-in.
fs::path locatePlugin(const std::string& which) {
    std::error_code ec;
    // A bare name that exists in the working folder is taken as a path and wins over an installed
    // plug-in of that name. Only text with a slash can reach the "does not exist" failure.
    if (!which.empty() && (which.find('/') != std::string::npos || fs::exists(which, ec))) {
        if (!fs::exists(which, ec)) throw Failure("plug-in " + quote(which) + " does not exist");
        return which;
    }
    const std::string file = which.empty() ? kDefaultPluginFile : which;
    std::vector<std::string> names = {file};
    // "foo" is looked up as "foo" and then "foo.so" within each folder; "foo.so" only as itself.
    if (fs::path(file).extension() != ".so") names.push_back(file + ".so");
    for (const fs::path& folder : searchFolders())
        for (const std::string& n : names)
            if (fs::is_regular_file(folder / n, ec)) return folder / n;
    // Then in their subfolders, as scan finds plug-ins: the first by folder and path.
    for (const fs::path& folder : searchFolders())
        for (const fs::path& f : pluginFiles(folder, false))
            if (std::find(names.begin(), names.end(), f.filename().string()) != names.end()) return f;
    // A folder velt may not search can hold the file: say so rather than only "not installed".
    std::vector<std::string> closed;
    // Reached only when nothing matched. The search folders themselves are tested here, not their
    // subfolders.
    for (const fs::path& folder : searchFolders())
        if (fs::is_directory(folder, ec) && ::access(folder.c_str(), R_OK | X_OK) != 0)
            closed.push_back(folder.string() + ": " + std::strerror(errno));
    const std::string unread = closed.empty() ? "" : "; cannot read " + join(closed, ", ");
    if (which.empty())
        throw Failure("Velt Mastering EQ is not installed: no " + file + " in " + folderList() + unread +
                      " (install it there, set VST_PATH, or name a file with --plugin PATH)");
    throw Failure("plug-in " + quote(which) + " not found in " + folderList() + unread +
                  " (name a file with --plugin PATH)");
}

// Splits at the first '=', so the value may hold more of them: "a=b=c" gives key "a" and value
// "b=c". An empty value passes here and is left to apply() to judge; an empty key does not.
Setting parseSetting(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Failure("setting " + quote(text) + " is not ID=VALUE (for example --set mode=Mid/Side)");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Returns null only to a caller that passed `noEntryPoint`, and only when the file has no plug-in
// entry point; such a caller can skip the file. Other failures throw, and without that pointer a
// missing entry point throws too.
std::shared_ptr<vsthost::Library> Plugin::openLibrary(const fs::path& path, bool* noEntryPoint) {
    std::string error;
    bool noEntry = false;
    auto library = vsthost::Library::open(path.string(), error, &noEntry);
    if (noEntryPoint != nullptr) *noEntryPoint = noEntry;
    if (!library && !(noEntry && noEntryPoint != nullptr))
        throw Failure(noEntry ? error + "; not a VST 2.4 plug-in" : error);
    return library;
}

Plugin::Plugin(std::shared_ptr<vsthost::Library> library) : library_(std::move(library)), path_(library_->path()) {
    std::string error;
    fx_ = library_->instantiate(error);
    if (!fx_) throw Failure(error);
    // Set before effOpen because a plug-in may question its host while it opens. The lambda holds
    // `this`, so the Plugin must stay at its address as long as fx_ can call back.
    fx_->onCallback = [this](VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) -> std::optional<VstIntPtr> {
        auto copy = [ptr](const char* text) {
            if (ptr) {
                // strncpy leaves no terminator when the text fills the limit, so the last byte is
                // set by hand.
                std::strncpy(static_cast<char*>(ptr), text, kVstMaxVendorStrLen - 1);
                static_cast<char*>(ptr)[kVstMaxVendorStrLen - 1] = '\0';
            }
            return VstIntPtr{1};
        };
        switch (opcode) {
            case audioMasterGetSampleRate:
                return static_cast<VstIntPtr>(rate_);
            case audioMasterGetBlockSize:
                return block_;
            case audioMasterGetCurrentProcessLevel:
                return 4;  // offline
            case audioMasterGetVendorString:
                return copy("Brevanto");
            case audioMasterGetProductString:
                return copy("velt");
            case audioMasterGetVendorVersion:
                return 1000;
            default:
                return std::nullopt;
        }
    };
    fx_->dispatch(effOpen);
    name = fx_->effectName();
    vendor = fx_->vendor();
    product = fx_->product();
    // Messages and reports use the name, so it falls back to the product and then to the file
    // name: /x/Foo.so becomes "Foo".
    if (name.empty()) name = !product.empty() ? product : path_.stem().string();
    describe();
    reclaimProcess();
}

Plugin::~Plugin() {
    stop();
    // The effect goes while library_ still holds the code it runs, whatever order the members are
    // destroyed in.
    fx_.reset();
}

// Fills params_ from the descriptor when it parses and lists exactly as many parameters as the
// effect reports; otherwise asks the plug-in about one parameter at a time.
void Plugin::describe() {
    const int count = fx_->numParams();
    const std::string text = fx_->descriptor();
    if (!text.empty()) {
        nlohmann::json d = nlohmann::json::parse(text, nullptr, false);
        if (!d.is_discarded() && d.is_object() && d.contains("params") && d["params"].is_array() &&
            static_cast<int>(d["params"].size()) == count) {
            // at() and get() throw on a missing or mistyped field, possibly after some entries
            // were added. The catch empties the list so that the fallback does not append to half
            // a table, and descriptor_ is set only once the whole table has been read.
            try {
                for (const auto& p : d["params"]) {
                    ParamInfo info;
                    info.index = p.at("index").get<int>();
                    info.id = p.at("id").get<std::string>();
                    info.name = p.at("name").get<std::string>();
                    info.unit = p.value("unit", "");
                    info.kind = p.value("kind", "float");
                    info.plainRange = true;
                    info.min = p.at("min").get<double>();
                    info.max = p.at("max").get<double>();
                    info.defaultValue = p.value("default", info.min);
                    if (p.contains("choices"))
                        for (const auto& c : p["choices"]) info.choices.push_back(c.get<std::string>());
                    params_.push_back(std::move(info));
                }
                descriptor_ = std::move(d);
                return;
            } catch (const nlohmann::json::exception&) {
                params_.clear();  // not a descriptor we understand: use the standard opcodes
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        ParamInfo info;
        info.index = i;
        info.name = fx_->paramName(i);
        // A nameless parameter gets its index as id, so it can still be addressed in a setting.
        info.id = info.name.empty() ? std::to_string(i) : info.name;
        info.unit = fx_->paramLabel(i);
        VstParameterProperties props{};
        if (fx_->dispatch(effGetParameterProperties, i, 0, &props) == 1) {
            if (props.flags & kVstParameterIsSwitch) {
                info.kind = "bool";
            } else if (props.flags & kVstParameterUsesIntegerMinMax) {
                info.kind = "int";
                info.plainRange = true;
                info.min = props.minInteger;
                info.max = props.maxInteger;
            }
        }
        params_.push_back(std::move(info));
        // Only this path records opening values; describeSettings() compares with them because the
        // standard opcodes report no defaults.
        opened_.push_back(fx_->getParameter(i));
    }
}

// Goes from strict to loose: exact id, exact name, either without regard to case, then a plain
// index. A parameter whose id is "2" thus wins over the one at index 2. Among equal names the
// first is taken; -1 means no match. Callers use the result as a position in params_, so index and
// position must agree.
int Plugin::findParam(const std::string& key) const {
    for (const ParamInfo& p : params_)
        if (p.id == key) return p.index;
    for (const ParamInfo& p : params_)
        if (p.name == key) return p.index;
    const std::string k = lower(key);
    for (const ParamInfo& p : params_)
        if (lower(p.id) == k || lower(p.name) == k) return p.index;
    // At most eight digits, so the largest value, 99999999, fits an int and std::stoi cannot
    // throw.
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos && key.size() < 9) {
        const int i = std::stoi(key);
        if (i < static_cast<int>(params_.size())) return i;
    }
    return -1;
}

std::string Plugin::valueText(int index) {
    std::string text = fx_->paramDisplay(index);
    const std::string label = fx_->paramLabel(index);
    if (!label.empty()) text += " " + label;
    return text;
}

std::vector<float> Plugin::plainValues() {
    std::vector<float> values = fx_->plainValues();
    // Callers index the result by parameter, so a list of another length must not get through.
    if (values.size() != params_.size()) throw Failure(name + " did not report its parameter values");
    return values;
}

// Returns a note on R/S parameters that the link makes idle, or an empty string when there is
// nothing to tell.
std::string Plugin::linkNote(const std::vector<Setting>& settings) {
    const int link = findParam("link");
    // findParam() also matches names and ignores case, so the id is checked to be exactly "link";
    // the twin below gets the same check.
    if (!hasDescriptor() || link < 0 || params_[static_cast<size_t>(link)].id != "link") return {};
    const std::vector<float> v = plainValues();
    // Written as a negated >= so that a NaN counts as off.
    if (!(v[static_cast<size_t>(link)] >= 0.5f)) return {};
    std::set<int> set;
    for (const Setting& s : settings) set.insert(findParam(s.key));
    std::vector<std::string> idle;
    for (const ParamInfo& p : params_) {
        if (p.id.rfind("rs", 0) != 0) continue;
        // The twin is the same id with "lm" for "rs": "rsGain" pairs with "lmGain". A parameter is
        // reported only if its value differs from its twin's and it was either set in this run or
        // is off its default.
        const int twin = findParam("lm" + p.id.substr(2));
        const float own = v[static_cast<size_t>(p.index)];
        if (twin >= 0 && params_[static_cast<size_t>(twin)].id == "lm" + p.id.substr(2) &&
            own != v[static_cast<size_t>(twin)] && (set.count(p.index) || own != static_cast<float>(p.defaultValue)))
            idle.push_back(p.id);
    }
    if (idle.empty()) return {};
    return "Link is On, so the R/S side follows L/M: " + join(idle, ", ") + (idle.size() == 1 ? " has" : " have") +
           " no effect (--set link=Off to use " + (idle.size() == 1 ? "it)" : "them)");
}

void Plugin::setPlainValues(const std::vector<float>& values) {
    if (fx_->setPlainValues(values) != static_cast<int>(values.size()))
        throw Failure(name + " refused the parameter values");
}

namespace {

std::string rangeText(double v) {
    char buf[32];
    // %g drops trailing zeros and keeps six significant digits: 0.5 gives "0.5", 20000 gives
    // "20000".
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string validValues(const ParamInfo& p, bool descriptor) {
    if (!descriptor) return "the plug-in did not take the text; a number from 0 to 1 sets its normalised value";
    const std::string unit = p.unit.empty() ? "" : " " + p.unit;
    if (p.kind == "choice") {
        std::vector<std::string> q;
        for (const std::string& c : p.choices) q.push_back(quote(c));
        return "valid values: " + join(q, ", ") + " (or a whole number from " + rangeText(p.min) + " to " +
               rangeText(p.max) + ")";
    }
    if (p.kind == "bool") return "valid values: On, Off, 1, 0";
    if (p.kind == "int")
        return "valid values: whole numbers from " + rangeText(p.min) + " to " + rangeText(p.max) + unit;
    return "valid values: numbers from " + rangeText(p.min) + " to " + rangeText(p.max) + unit;
}

// The text without blanks and tabs at either end.
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    // For " dB " the first kept position is 1 and the last is 2, so the length is 2. The check
    // above guarantees that a last one exists.
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// "3", "-1.5 dB" (with the parameter's own unit): the number.
bool numberWithUnit(const std::string& text, const std::string& unit, double& out) {
    if (parseNumber(text, out)) return true;
    if (unit.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin) return false;
    // For "-1.5 dB" strtod stops before " dB", which trimmed and lowered equals the unit. Any
    // other remainder fails, and `out` is then left alone.
    if (lower(trimmed(end)) != lower(unit) || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// "12.5x", "3,5", "nan": texts strtod reads a number from the start of (after
// white space). A plug-in's text entry would take that number and clamp it, so
// such a text must be one velt reads as a number or an exact value text.
bool startsWithNumber(const std::string& text, bool* finite = nullptr) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (finite) *finite = std::isfinite(v);
    return end != begin;
}

}  // namespace

// Applies one setting or throws with the values that would be valid. With a descriptor velt checks
// ranges itself and refuses what lies outside; without one the plug-in's own text entry decides
// first.
void Plugin::apply(const Setting& setting) {
    const int i = findParam(setting.key);
    if (i < 0) {
        std::vector<std::string> ids;
        for (const ParamInfo& p : params_) ids.push_back(p.id);
        throw Failure("unknown parameter " + quote(setting.key) + " for " + name + "; parameters: " + join(ids, ", "));
    }
    const ParamInfo& p = params_[static_cast<size_t>(i)];
    const std::string what = p.id == p.name ? quote(p.id) : quote(p.id) + " (" + p.name + ")";
    auto refused = [&]() {
        return Failure("refused value " + quote(setting.value) + " for " + what + "; " +
                       validValues(p, hasDescriptor()));
    };
    double number = 0;
    const bool numeric = numberWithUnit(setting.value, p.unit, number);
    auto setPlain = [&](double v) {
        // The plug-in takes plain values only as a full list, so the current ones are read, one is
        // replaced and all are written back.
        std::vector<float> values = plainValues();
        values[static_cast<size_t>(i)] = static_cast<float>(v);
        setPlainValues(values);
    };

    // Not a number velt reads, but it starts like one: only an exact value text.
    bool finite = true;
    const bool numberLike = !numeric && startsWithNumber(setting.value, &finite);

    if (!hasDescriptor()) {
        if (numberLike) {
            // Refused before the plug-in sees it, so no NaN or infinity can reach a parameter.
            if (!finite) throw refused();
            // The plug-in's own display of what it took must be the text itself.
            const float before = fx_->getParameter(i);
            const std::string text = trimmed(setting.value);
            if (fx_->setParameterText(i, setting.value) &&
                (text == trimmed(fx_->paramDisplay(i)) || text == trimmed(valueText(i))))
                return;
            // The plug-in may have read "12.5x" as 12.5 and shown "12.5"; that is not the text
            // given, so the old value is restored before refusing.
            fx_->setParameter(i, before);
            throw refused();
        }
        if (fx_->setParameterText(i, setting.value)) return;
        // Tried only after the plug-in declined the text, so a number it understands in its own
        // units is not taken as a normalised value.
        if (numeric && number >= 0 && number <= 1) {
            fx_->setParameter(i, static_cast<float>(number));
            return;
        }
        throw refused();
    }
    if (p.kind == "choice") {
        if (numberLike && std::find(p.choices.begin(), p.choices.end(), setting.value) == p.choices.end())
            throw refused();
        // The text goes first, so a choice labelled with a number is matched by its label before
        // the number is tried as a plain value.
        if (fx_->setParameterText(i, setting.value)) return;
        if (numeric && number == std::floor(number) && number >= p.min && number <= p.max) return setPlain(number);
        throw refused();
    }
    if (numeric) {
        if (number < p.min || number > p.max) throw refused();
        // Steps are not rounded: 2.5 for a whole-number parameter is refused.
        if ((p.kind == "int" || p.kind == "bool") && number != std::floor(number)) throw refused();
        return setPlain(number);
    }
    if (numberLike) throw refused();
    if (fx_->setParameterText(i, setting.value)) return;
    throw refused();
}

std::string Plugin::describeSettings() {
    std::vector<std::string> items;
    if (hasDescriptor()) {
        const std::vector<float> values = plainValues();
        // The default is a double and the value a float; without the cast a default such as 0.1
        // would look changed.
        for (const ParamInfo& p : params_)
            if (values[static_cast<size_t>(p.index)] != static_cast<float>(p.defaultValue))
                items.push_back(p.name + " " + valueText(p.index));
    } else {
        // No defaults to compare with: what differs from the values at opening.
        for (const ParamInfo& p : params_)
            if (fx_->getParameter(p.index) != opened_[static_cast<size_t>(p.index)])
                items.push_back(p.name + " " + valueText(p.index));
    }
    return items.empty() ? "default settings" : join(items, ", ");
}

// Can be called again with another rate or block size, since stop() ends the earlier run first.
// `block` must be positive, or runSilence() would never advance. The rate and size are stored
// before the plug-in is told of them, as it may ask for them through the callback.
void Plugin::start(double rate, int block) {
    stop();
    rate_ = rate;
    block_ = block;
    samplePos_ = 0;
    fx_->setSampleRate(static_cast<float>(rate));
    fx_->setBlockSize(block);
    fx_->dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32);
    fx_->resume();
    fx_->dispatch(effStartProcess);
    running_ = true;
    // The settling silence goes through process(), so the first real block starts at sample
    // kSettleFrames, not 0.
    runSilence(kSettleFrames);
    reclaimProcess();
}

void Plugin::stop() {
    if (!running_) return;
    // Undoes start() in reverse: processing ends before the effect is suspended.
    fx_->dispatch(effStopProcess);
    fx_->suspend();
    running_ = false;
}

void Plugin::runSilence(int frames) {
    const auto ins = static_cast<size_t>(std::max(fx_->numInputs(), 0));
    const auto outs = static_cast<size_t>(std::max(fx_->numOutputs(), 0));
    std::vector<std::vector<float>> in(ins, std::vector<float>(static_cast<size_t>(block_)));
    std::vector<std::vector<float>> out(outs, std::vector<float>(static_cast<size_t>(block_)));
    std::vector<float*> inPtr, outPtr;
    for (auto& c : in) inPtr.push_back(c.data());
    for (auto& c : out) outPtr.push_back(c.data());
    for (int done = 0; done < frames;) {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
        const int n = std::min(block_, frames - done);
        // Cleared for each block, since a plug-in can write into its input buffers.
        for (auto& c : in) std::fill(c.begin(), c.end(), 0.0f);
        process(inPtr.empty() ? nullptr : inPtr.data(), outPtr.data(), n);
        done += n;
    }
}

// Expects start() to have set the rate, which the position is divided by. The time info describes
// the first frame of the block, so samplePos_ moves on only after processing.
void Plugin::process(float** inputs, float** outputs, int frames) {
    VstTimeInfo time{};
    time.samplePos = samplePos_;
    time.sampleRate = rate_;
    time.tempo = 120.0;
    // 120 beats a minute is 2 a second: 48000 samples at 48000 Hz is 1 s, or position 2.0.
    time.ppqPos = samplePos_ / rate_ * 2.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
    fx_->setTimeInfo(time);
    fx_->processRaw(inputs, outputs, frames);
    samplePos_ += frames;
}

void putIdentity(nlohmann::ordered_json& j, Plugin& plugin) {
    const AEffect& e = plugin.effect();
    j["name"] = plugin.name;
    j["vendor"] = plugin.vendor;
    j["product"] = plugin.product;
    // The effect's id is signed; the cast writes one with the top bit set as a positive number, -1
    // as 4294967295.
    j["uniqueId"] = static_cast<uint32_t>(e.uniqueID);
    j["uniqueIdText"] = fourCCText(e.uniqueID);
    j["version"] = e.version;
}

}  // namespace velt

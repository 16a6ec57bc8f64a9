// A plug-in as velt drives it: found the way hosts find it, loaded through
// vsthost (VSTPluginMain and the effect record only), described from its
// descriptor channel when it has one and from the standard opcodes otherwise,
// and configured from --set and --preset before it is switched on.
//
// Threads: a Plugin is used by one thread at a time. Several Plugins made from
// one Library may run on different threads (one per batch worker).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.h"
#include "vsthost.h"

namespace velt {

// JSON text of what a plug-in reports, keys in the order the value keeps
// them (ordered_json: as built); bytes that are not UTF-8 (in a plug-in's
// name, say) come out as U+FFFD instead of failing the whole text.
template <class Json>
std::string jsonText(const Json& j, int indent = -1) {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

constexpr const char* kDefaultPluginFile = "velt-mastering-eq.so";

// VST_PATH entries, then ~/.vst, /usr/local/lib/vst, /usr/lib/vst; no duplicates.
std::vector<fs::path> searchFolders();
// The .so files under `folder`, sorted, at most 9 levels deep: folder links
// are followed to folders not yet entered, but never to a folder that holds
// the link (it would list everything again, deeper, or leave the folder).
// `warn`: unreadable folders are named on standard error.
std::vector<fs::path> pluginFiles(const fs::path& folder, bool warn);
// `which` empty: the equaliser we build. A value with a '/' or naming an existing
// file is a path; anything else is a file name looked up in the search folders,
// then in their subfolders.
fs::path locatePlugin(const std::string& which);

struct ParamInfo {
    int index = 0;
    std::string id;  // the descriptor's id; the name when there is no descriptor
    std::string name;
    std::string unit;
    std::string kind = "float";  // float, int, bool, choice
    bool plainRange = false;      // min/max are plain values (descriptor or integer properties)
    double min = 0, max = 1, defaultValue = 0;
    std::vector<std::string> choices;
};

struct Setting {
    std::string key;
    std::string value;
};
// "ID=VALUE"; throws on a missing '='.
Setting parseSetting(const std::string& text);

class Plugin {
  public:
    // Throws Failure with vsthost's reason (not a plug-in, no entry point...);
    // with `noEntryPoint` given, a library without VSTPluginMain instead gives
    // null and sets it.
    static std::shared_ptr<vsthost::Library> openLibrary(const fs::path& path, bool* noEntryPoint = nullptr);
    explicit Plugin(std::shared_ptr<vsthost::Library> library);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    vsthost::Instance& fx() { return *fx_; }
    AEffect& effect() { return *fx_->effect(); }
    const fs::path& path() const { return path_; }

    // Identity.
    std::string name, vendor, product;
    int32_t uniqueId() const { return fx_->effect()->uniqueID; }
    int32_t version() const { return fx_->effect()->version; }
    bool programChunks() const { return (fx_->effect()->flags & effFlagsProgramChunks) != 0; }

    bool hasDescriptor() const { return !descriptor_.is_null(); }
    const nlohmann::json& descriptor() const { return descriptor_; }
    const std::vector<ParamInfo>& params() const { return params_; }
    // By id, then name, then name ignoring case, then index; -1 when none.
    int findParam(const std::string& key) const;
    // The value text with its unit, as a host shows it ("Peak 3 dB", "Mid/Side").
    std::string valueText(int index);

    // One --set; throws with the valid ids or values when refused.
    void apply(const Setting& setting);
    // Bulk plain values through the descriptor channel.
    std::vector<float> plainValues();
    void setPlainValues(const std::vector<float>& values);
    // "Mode Mid/Side, L/M 130 Peak 3 dB": the parameters away from their defaults
    // (descriptor), else away from their values at opening; "default settings"
    // when none.
    std::string describeSettings();
    // For a plug-in with paired L/M and R/S parameters and a Link switch (the
    // equaliser): with Link On, the R/S values that differ from their L/M
    // twins and were set in `settings` or lie away from their defaults, which
    // then have no effect, named in a warning; empty otherwise.
    std::string linkNote(const std::vector<Setting>& settings);

    // Switches on at `rate` with blocks of at most `block` frames, after the
    // settings, then runs silence until parameter glides have settled.
    void start(double rate, int block);
    void stop();
    // Runs silence through the plug-in (inputs and outputs of `frames`).
    void runSilence(int frames);
    int block() const { return block_; }
    double rate() const { return rate_; }
    // processReplacing on the plug-in's own channel arrays (numInputs/numOutputs
    // pointers of `frames` each); keeps the host time up to date.
    void process(float** inputs, float** outputs, int frames);

    // Frames of silence run after switching on; at least 16 glide steps of the
    // equaliser's 6% law (about 2400 samples) fit many times over.
    static constexpr int kSettleFrames = 8192;

  private:
    void describe();

    std::shared_ptr<vsthost::Library> library_;
    std::unique_ptr<vsthost::Instance> fx_;
    fs::path path_;
    nlohmann::json descriptor_;
    std::vector<ParamInfo> params_;
    std::vector<float> opened_;  // normalised values at opening (plug-ins without descriptor)
    double rate_ = 44100;
    int block_ = 512;
    bool running_ = false;
    double samplePos_ = 0;
};

// The identity fields info and scan both report, in this order: name, vendor,
// product, uniqueId, uniqueIdText, version.
void putIdentity(nlohmann::ordered_json& j, Plugin& plugin);

}  // namespace velt

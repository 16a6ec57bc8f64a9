// velt render: files through the plug-in at their own rate, one plug-in
// instance per worker thread, outputs written only when complete.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "plugin.h"

namespace velt {

struct Preset;

struct Configuration {
    std::string pluginName;           // --plugin; empty: the equaliser
    std::optional<fs::path> preset;   // --preset
    std::shared_ptr<const Preset> loaded;  // that preset once read, for every instance and file of a run
    std::vector<Setting> settings;    // --set, in order
};

// Applies the preset, then the settings, in that order; throws on the first
// refusal. Returns the name of the program the preset held (empty for none).
std::string configure(Plugin& plugin, const Configuration& config);

struct RenderOptions {
    Configuration config;
    int block = 512;
    int subtype = 0;   // libsndfile subtype from --format; 0 keeps the input's
    int channels = 0;  // output channels; 0 = as the input
    bool force = false;
    std::string extension;  // batch: output extension (".flac"); empty keeps the input's
    bool quiet = false;
};

// IN OUT, or IN... with `outDir`; returns the exit status.
int runRender(const std::vector<fs::path>& inputs, const std::optional<fs::path>& output,
              const std::optional<fs::path>& outDir, int jobs, const RenderOptions& options);

}  // namespace velt

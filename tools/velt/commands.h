// The commands other than render and response.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render.h"

namespace velt {

int runInfo(const Configuration& config, bool json);

// preset save OUT / load IN / convert IN OUT.
int runPresetSave(const Configuration& config, const fs::path& out, const std::string& programName, bool force);
int runPresetLoad(const Configuration& config, const fs::path& in, bool json);
int runPresetConvert(const Configuration& config, const fs::path& in, const fs::path& out, bool force);

int runGenerate(const fs::path& target, const std::string& signal, double seconds, int rate, int channels,
                const std::string& format, double level, double freq, bool force);

int runScan(const std::vector<fs::path>& folders, double timeoutSeconds, bool json, bool verbose);
// The child side of scan: loads one candidate and writes its identity as JSON to fd 3.
int runProbe(const std::string& path);

}  // namespace velt

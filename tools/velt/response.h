// velt response: the magnitude response of the plug-in with a setting,
// measured from impulses processed through processReplacing (FFT through
// FFTW), written as CSV and drawn with gnuplot's pngcairo terminal.
#pragma once

#include <optional>

#include "common.h"
#include "render.h"

namespace velt {

struct ResponseOptions {
    Configuration config;
    double rate = 48000;
    std::optional<fs::path> png, csv;
    bool force = false;
    int width = 1200, height = 720;
};

int runResponse(const ResponseOptions& options);

}  // namespace velt

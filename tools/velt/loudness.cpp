/*
 * Feeds interleaved float audio to a libebur128 state and reads the loudness and peak back from
 * it. add first scans a block to count clipped and non-finite samples, and hands the library a
 * cleaned copy only when the block holds non-finite ones. Counts and measurements build up over
 * the whole life of a Meter, so each signal needs its own.
 */
#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common.h"

namespace velt {

Meter::Meter(int channels, int rate, bool dualMono)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                          EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK)),
      channels_(channels) {
    if (!state_) throw Failure("cannot measure loudness at " + std::to_string(rate) + " Hz");
    if (dualMono && channels == 1) ebur128_set_channel(state_.get(), 0, EBUR128_DUAL_MONO);
}

void Meter::add(const float* interleaved, size_t frames) {
    const size_t n = frames * static_cast<size_t>(channels_);
    const uint64_t nonFiniteBefore = nonFinite_;
    for (size_t i = 0; i < n; ++i) {
        const float a = std::fabs(interleaved[i]);
        // Negated because every comparison with NaN is false, so NaN lands here along with the
        // infinities, and clipped_ counts finite samples only.
        if (!(a <= std::numeric_limits<float>::max())) ++nonFinite_;
        else if (a > 1.0f) ++clipped_;
    }
    // nonFinite_ is a running total; comparing it with its value at the start means one bad block
    // does not force copies of later ones.
    if (nonFinite_ == nonFiniteBefore) {
        ebur128_add_frames_float(state_.get(), interleaved, frames);
        return;
    }
    // Peak and loudness describe the finite samples; the others count as silence.
    finite_.assign(interleaved, interleaved + n);
    for (float& v : finite_)
        if (!std::isfinite(v)) v = 0.0f;
    ebur128_add_frames_float(state_.get(), finite_.data(), frames);
}

double Meter::loudness() const {
    constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();
    double lufs = -std::numeric_limits<double>::infinity();
    if (ebur128_loudness_global(state_.get(), &lufs) != EBUR128_SUCCESS) return kNotMeasured;
    // +inf is the K-weighting failing at a low rate, not a loud signal.
    return std::isnan(lufs) || lufs == std::numeric_limits<double>::infinity() ? kNotMeasured : lufs;
}

double Meter::peakDb() const {
    double peak = 0;
    for (unsigned c = 0; c < static_cast<unsigned>(channels_); ++c) {
        double p = 0;
        if (ebur128_sample_peak(state_.get(), c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    // The logarithm of 0 is kept out. A peak of 0.5 gives about -6.02 dB.
    return peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

}  // namespace velt

// Integrated loudness (EBU R 128) and sample peak of interleaved audio, through
// libebur128; plus counts of samples beyond full scale and of samples that are
// not finite (NaN, infinity), which the loudness and peak cannot describe.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velt {

class Meter {
  public:
    // `dualMono`: one channel heard on two loudspeakers (counted twice, +3 LU).
    Meter(int channels, int rate, bool dualMono = false);
    void add(const float* interleaved, size_t frames);
    // LUFS of the finite samples; -inf for silence or under 400 ms, NaN where
    // it cannot be measured (below about 3.4 kHz the K-weighting's shelf lies
    // beyond Nyquist, and libebur128 gives +inf).
    double loudness() const;
    double peakDb() const;    // dBFS of the largest finite |sample|; -inf for silence
    uint64_t clipped() const { return clipped_; }      // finite samples with |x| > 1
    uint64_t nonFinite() const { return nonFinite_; }  // NaN and infinite samples

  private:
    struct Free {
        void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
    };
    std::unique_ptr<ebur128_state, Free> state_;
    int channels_;
    uint64_t clipped_ = 0;
    uint64_t nonFinite_ = 0;
    std::vector<float> finite_;  // a block with its non-finite samples as 0
};

}  // namespace velt

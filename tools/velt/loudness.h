// Integrated loudness (EBU R 128) and sample peak of interleaved audio, through
// libebur128; plus a count of samples beyond full scale.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <memory>

namespace velt {

class Meter {
  public:
    Meter(int channels, int rate);
    void add(const float* interleaved, size_t frames);
    double loudness() const;  // LUFS; -inf for silence or under 400 ms
    double peakDb() const;    // dBFS of the largest |sample|; -inf for silence
    uint64_t clipped() const { return clipped_; }  // samples with |x| > 1

  private:
    struct Free {
        void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
    };
    std::unique_ptr<ebur128_state, Free> state_;
    int channels_;
    uint64_t clipped_ = 0;
};

}  // namespace velt

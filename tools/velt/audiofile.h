// Audio files through libsndfile: WAV, AIFF, FLAC and Ogg (Vorbis, Opus), and
// RF64, W64 and CAF for outputs beyond the 4 GiB that WAV and AIFF can hold.
// Samples are exchanged as interleaved floats; integer outputs clip at full
// scale (no wrap-around) with libsndfile's 2^(bits-1) scaling, so PCM input
// that is passed through unchanged is written back bit for bit.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

#include "common.h"

namespace velt {

// A sample format named on the command line: pcm16, pcm24, pcm32, float, double;
// returns the libsndfile subtype, or throws with the valid names.
int sampleFormatByName(const std::string& name);
// "16-bit PCM", "32-bit float", "Vorbis", ...
std::string sampleFormatName(int subtype);
// Container from the output's extension (.wav, .aif/.aiff, .flac, .ogg/.oga, .opus,
// .rf64, .w64, .caf); throws "unsupported format" for anything else.
int containerOf(const fs::path& file);
// Whether `file` has one of the extensions above.
bool isAudioFile(const fs::path& file);
// libsndfile's Opus encoder at 48 kHz leaves its last 312 frames (the codec's
// look-ahead) unfinished, so the end of the audio comes out damaged; outputs
// at that rate end in that much silence (at the other rates it does not).
constexpr int kOpusPaddedRate = 48000;
constexpr sf_count_t kOpusTailFrames = 312;

// The output format: the container of `out`, with the requested subtype (0 =
// keep the input's, or the nearest the container can hold). `note` explains a
// substitution.
int chooseOutputFormat(const fs::path& out, int inputFormat, int requestedSubtype, int channels, int rate,
                       std::string& note);

// Bits of a linear PCM subtype (8 to 32); 0 for float, companded and other encodings.
int pcmBits(int subtype);

// Throws before anything is written when `frames` frames in `format` would
// outgrow the 32-bit sizes of a WAV or AIFF file; other containers always fit.
// An unknown length (SF_COUNT_MAX) passes: write() stops at the limit.
void checkFits(const fs::path& out, int format, int channels, sf_count_t frames);

class SoundFile {
  public:
    // Opens an input; throws with libsndfile's reason.
    static SoundFile openRead(const fs::path& file);
    // Opens an output on an open descriptor (not closed by the SoundFile).
    // Every byte goes through velt's own writes, so that a write libsndfile
    // does not check (an encoder's last block, written while closing) still
    // fails the file.
    static SoundFile openWrite(int fd, const fs::path& shownAs, int format, int channels, int rate);
    SoundFile(SoundFile&&) noexcept = default;
    SoundFile& operator=(SoundFile&&) = delete;  // the open output writes through out_
    ~SoundFile() = default;

    const SF_INFO& info() const { return info_; }
    int channels() const { return info_.channels; }
    int rate() const { return info_.samplerate; }
    sf_count_t frames() const { return info_.frames; }
    // Interleaved frames; returns the number read (0 at the end).
    sf_count_t read(float* interleaved, sf_count_t frames);
    void write(const float* interleaved, sf_count_t frames);
    // Finishes the file (headers, encoder flush); throws on failure, and for a
    // FLAC or Opus output without frames.
    void close();

  private:
    SoundFile() = default;
    // The output's descriptor as libsndfile's virtual file; `error` keeps the
    // first failed write's errno.
    struct Output {
        int fd = -1;
        int error = 0;
    };
    // The reason of a failed write: the system's where it has one.
    std::string writeError() const;
    struct Closer {
        void operator()(SNDFILE* f) const { sf_close(f); }
    };
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };
    std::unique_ptr<Output> out_;     // before file_: libsndfile writes through it until closed
    std::unique_ptr<Descriptor> in_;  // an input's descriptor (libsndfile reads a copy), for a stream's end
    std::unique_ptr<SNDFILE, Closer> file_;
    SF_INFO info_{};
    fs::path name_;
    int pcmBits_ = 0;            // bits of a PCM output, else 0
    sf_count_t maxFrames_ = -1;  // frames a WAV or AIFF output or stream can hold; -1: no limit
    sf_count_t written_ = 0;     // frames written so far
    sf_count_t read_ = 0;        // frames read so far
    bool output_ = false;        // opened by openWrite
    std::vector<int> pcm_;       // a PCM output's samples, converted by write()
};

}  // namespace velt

// velt generate: test and demo signals written through libsndfile.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "audiofile.h"
#include "commands.h"
#include "output.h"

namespace velt {

namespace {

constexpr double kPi = std::numbers::pi;

// Pink noise from white noise (Paul Kellet's economy filter), about -10 dB RMS below the input.
struct Pink {
    double b0 = 0, b1 = 0, b2 = 0;
    double next(double white) {
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        return (b0 + b1 + b2 + white * 0.1848) * 0.25;
    }
};

// A short stereo groove: bass notes and a chord in the middle, hats that
// alternate left and right, and a quiet wide noise bed, so that mid/side
// settings are easy to hear. Frames come in order, chunk by chunk.
class Demo {
  public:
    Demo(int rate, size_t frames) : rate_(rate), frames_(frames) {}

    // Frames [first, first + count) into out, interleaved; first is where the
    // previous call ended.
    void fill(float* out, int channels, size_t first, size_t count) {
        const double bass[] = {55.0, 73.42, 82.41, 65.41};
        const double chord[4][3] = {{220.0, 261.63, 329.63}, {293.66, 349.23, 440.0}, {329.63, 415.3, 493.88},
                                    {261.63, 329.63, 392.0}};
        const double beat = 0.375;  // seconds; 160 bpm eighths
        for (size_t i = first; i < first + count; ++i) {
            const double t = static_cast<double>(i) / rate_;
            const auto bar = static_cast<size_t>(t / (8 * beat)) % 4;
            const double inBeat = std::fmod(t, beat);
            const double inNote = std::fmod(t, 2 * beat);
            const double bassEnv = std::exp(-inNote * 3.0) * std::min(1.0, inNote * 200.0);
            const double b =
                0.35 * bassEnv * (std::sin(2 * kPi * bass[bar] * t) + 0.3 * std::sin(4 * kPi * bass[bar] * t));
            double padL = 0, padR = 0;
            for (int k = 0; k < 3; ++k) {
                padL += std::sin(2 * kPi * chord[bar][k] * t);
                padR += std::sin(2 * kPi * chord[bar][k] * 1.003 * t + 0.7);
            }
            const double padEnv = 0.05 * (0.6 + 0.4 * std::sin(2 * kPi * 0.25 * t));
            const double n = white_(random_);
            hatState_ = n - hatPrev_;  // first difference: a bright noise
            hatPrev_ = n;
            const double hat = 0.12 * hatState_ * std::exp(-inBeat * 40.0);
            const bool left = static_cast<long>(t / beat) % 2 == 0;
            const double bedL = 0.03 * pinkL_.next(white_(random_));
            const double bedR = 0.03 * pinkR_.next(white_(random_));
            const double fade = std::min({1.0, t * 20.0, (static_cast<double>(frames_) / rate_ - t) * 4.0});
            const double l = fade * (b + padL * padEnv + (left ? hat : 0.3 * hat) + bedL);
            const double r = fade * (b + padR * padEnv + (left ? 0.3 * hat : hat) + bedR);
            float* o = out + (i - first) * static_cast<size_t>(channels);
            if (channels == 1) {
                o[0] = static_cast<float>(0.5 * (l + r));
            } else {
                o[0] = static_cast<float>(l);
                o[1] = static_cast<float>(r);
            }
        }
    }

  private:
    int rate_;
    size_t frames_;
    std::mt19937 random_{7};
    std::uniform_real_distribution<double> white_{-1.0, 1.0};
    Pink pinkL_, pinkR_;
    double hatState_ = 0, hatPrev_ = 0;
};

// Pink noise on every channel from one white noise, channel after channel
// within a frame; the same sequence whenever it is made anew.
class PinkNoise {
  public:
    explicit PinkNoise(int channels) : pink_(static_cast<size_t>(channels)) {}
    double next(int channel) { return pink_[static_cast<size_t>(channel)].next(white_(random_)); }

  private:
    std::mt19937 random_{1};
    std::uniform_real_distribution<double> white_{-1.0, 1.0};
    std::vector<Pink> pink_;
};

constexpr size_t kChunkFrames = 16384;  // frames computed and written at a time

}  // namespace

int runGenerate(const fs::path& target, const std::string& signal, double seconds, int rate, int channels,
                const std::string& format, double level, double freq, bool force) {
    if (!(seconds > 0 && seconds <= 3600)) throw Failure("--seconds must be more than 0 and at most 3600");
    if (rate < 8000 || rate > 384000) throw Failure("--rate must lie between 8000 and 384000 Hz");
    if (signal != "demo" && signal != "pink" && signal != "sine" && signal != "sweep")
        throw Failure("unknown signal " + quote(signal) + "; use demo, pink, sine or sweep");
    if (signal == "sine" && !(freq > 0 && freq < rate / 2.0))
        throw Failure("--freq must lie above 0 and below half the rate (" + std::to_string(rate / 2) + " Hz)");
    // As render chooses: 24-bit PCM unless --format says otherwise, refused
    // where the container cannot hold it (Ogg takes no --format at all).
    std::string note;
    const int fileFormat = chooseOutputFormat(target, SF_FORMAT_PCM_24, format.empty() ? 0 : sampleFormatByName(format),
                                              channels, rate, note);
    const int subtype = fileFormat & SF_FORMAT_SUBMASK;
    if (signal != "demo" && level > 0 && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE)
        throw Failure("--level " + formatDb(level) + " dBFS lies above full scale, which " + sampleFormatName(subtype) +
                      " samples cannot hold; write float or double samples (--format float or double, in a .wav, "
                      ".aiff, .rf64, .w64 or .caf file)");
    const auto frames = static_cast<size_t>(std::llround(seconds * rate));
    if (frames == 0) throw Failure("--seconds is shorter than one sample at " + std::to_string(rate) + " Hz");
    checkFits(target, fileFormat, channels, static_cast<sf_count_t>(frames));
    checkWritable(target, force);
    const double gain = std::pow(10.0, level / 20.0);
    const auto ch = static_cast<size_t>(channels);
    // The signal, chunk by chunk in order: frames [first, first + count).
    std::function<void(float*, size_t, size_t)> fill;
    std::optional<Demo> demo;
    std::optional<PinkNoise> pink;
    double pinkScale = 0;
    if (signal == "demo") {
        demo.emplace(rate, frames);
        fill = [&](float* out, size_t first, size_t count) { demo->fill(out, channels, first, count); };
    } else if (signal == "pink") {
        // Two runs of the same noise: the first finds the peak of all channels,
        // the second is scaled so that this peak is the level.
        double peak = 0;
        pink.emplace(channels);
        for (size_t first = 0; first < frames; first += kChunkFrames) {
            throwIfStopped();
            const size_t end = std::min(frames, first + kChunkFrames);
            for (size_t i = first; i < end; ++i)
                for (int c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(pink->next(c)));
        }
        pink.emplace(channels);
        pinkScale = peak == 0 ? 0.0 : gain / peak;
        fill = [&](float* out, size_t, size_t count) {
            for (size_t i = 0; i < count * ch; ++i)
                out[i] = static_cast<float>(pink->next(static_cast<int>(i % ch)) * pinkScale);
        };
    } else {
        const double f0 = signal == "sine" ? freq : 20.0, f1 = signal == "sine" ? freq : 0.45 * rate;
        const double k = std::log(f1 / f0);
        fill = [&, f0, k](float* out, size_t first, size_t count) {
            for (size_t i = first; i < first + count; ++i) {
                const double t = static_cast<double>(i) / rate;
                const double phase = signal == "sine" ? 2 * kPi * f0 * t
                                                      : 2 * kPi * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0);
                const auto v = static_cast<float>(gain * std::sin(phase));
                std::fill_n(out + (i - first) * ch, ch, v);
            }
        };
    }
    PendingFile pending(target, force);
    SoundFile out = SoundFile::openWrite(pending.fd(), target, fileFormat, channels, rate);
    std::vector<float> chunk(std::min(frames, kChunkFrames) * ch);
    for (size_t first = 0; first < frames; first += kChunkFrames) {
        throwIfStopped();
        const size_t count = std::min(kChunkFrames, frames - first);
        fill(chunk.data(), first, count);
        out.write(chunk.data(), static_cast<sf_count_t>(count));
    }
    out.close();
    pending.commit();
    if (!note.empty()) std::fprintf(stderr, "velt: note: %s\n", note.c_str());
    printResult("wrote %s: %s, %s, %d Hz, %d ch, %s\n", target.c_str(), signal.c_str(), formatDuration(seconds).c_str(),
                rate, channels, sampleFormatName(subtype).c_str());
    return kExitOk;
}

}  // namespace velt

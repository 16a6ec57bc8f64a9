// velt render against the built equaliser: the output must be what the
// plug-in itself produces for the same input, block size and settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support.h"
#include "../support/response.h"

namespace {

using vt::TempDir;
namespace fs = std::filesystem;

const vt::Texts kSettings = {{"mode", "Mid/Side"}, {"lm130", "3"},     {"rs12k", "-2"},
                             {"link", "Off"},      {"filter", "70 + 15k"}, {"out", "-1.5"}};

std::vector<std::string> setArgs(const vt::Texts& texts) {
    std::vector<std::string> a;
    for (const auto& [id, v] : texts) {
        a.push_back("--set");
        a.push_back(id + "=" + v);
    }
    return a;
}

vt::Result render(const std::vector<std::string>& files, const vt::Texts& texts, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"render", "--plugin", vt::pluginPath()};
    a.insert(a.end(), files.begin(), files.end());
    for (const std::string& s : setArgs(texts)) a.push_back(s);
    a.insert(a.end(), extra.begin(), extra.end());
    return vt::velt(a);
}

TEST(VeltRender, FloatOutputIsBitIdenticalToDirectProcessingAtEveryRateAndBlockSize) {
    TempDir dir;
    for (int rate : {44100, 48000, 96000}) {
        const auto input = vt::testSignal(rate, 2, 0.6, 11);
        const auto in = dir / ("in" + std::to_string(rate) + ".wav");
        vt::writeAudio(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, input);
        std::vector<std::vector<float>> outputs;
        for (int block : {64, 4096}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", block " + std::to_string(block));
            const auto out = dir / ("out" + std::to_string(rate) + "-" + std::to_string(block) + ".wav");
            const vt::Result r = render({in, out}, kSettings, {"--block", std::to_string(block)});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const vt::Audio a = vt::readAudio(out);
            EXPECT_EQ(a.rate, rate);
            EXPECT_EQ(a.channels, 2);
            EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            const auto direct = vt::processDirect(vt::pluginPath(), input, 2, rate, block, kSettings, 2);
            ASSERT_EQ(a.samples.size(), direct.size());
            size_t differ = 0;
            for (size_t i = 0; i < direct.size(); ++i) differ += a.samples[i] != direct[i];
            EXPECT_EQ(differ, 0u);
            outputs.push_back(a.samples);
        }
        // Settled before the first sample, the result does not depend on the block size.
        EXPECT_TRUE(outputs[0] == outputs[1]) << "rate " << rate;
    }
}

struct FormatCase {
    const char* extension;
    int format;
    int bits;  // 0: lossy
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.extension << " " << c.bits; }
};

class VeltRenderFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(VeltRenderFormat, KeepsTheSampleFormatAndMatchesDirectProcessingWithinItsQuantisation) {
    const FormatCase fc = GetParam();
    TempDir dir;
    const int rate = 44100;
    const auto in = dir / (std::string("in") + fc.extension);
    const auto out = dir / (std::string("out") + fc.extension);
    vt::writeAudio(in, fc.format, rate, 2, vt::testSignal(rate, 2, 0.8, 5, fc.bits));
    const vt::Audio input = vt::readAudio(in);  // what the file holds (decoded, for the lossy case)
    const vt::Result r = render({in, out}, kSettings, {"--block", "256"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vt::Audio a = vt::readAudio(out);
    EXPECT_EQ(a.format, fc.format);
    EXPECT_EQ(a.rate, rate);
    const auto direct = vt::processDirect(vt::pluginPath(), input.samples, 2, rate, 256, kSettings, 2);
    ASSERT_EQ(a.frames(), direct.size() / 2);
    if (fc.bits > 0) {
        // Scaled by 2^(bits-1), rounded to the nearest step and clipped: within
        // half a step, and no offset on average (truncation would give -0.5).
        const std::vector<int32_t> q = vt::readPcm(out, fc.bits);
        const double scale = std::ldexp(1.0, fc.bits - 1);
        double worst = 0, sum = 0;
        for (size_t i = 0; i < direct.size(); ++i) {
            const double e = q[i] - std::clamp(direct[i] * scale, -scale, scale - 1);
            worst = std::max(worst, std::fabs(e));
            sum += e;
        }
        EXPECT_LE(worst, 0.5);
        EXPECT_LT(std::fabs(sum / static_cast<double>(direct.size())), 0.05);
    } else {
        // Lossy: the decoded output must lie far closer to the processed audio
        // than to the unprocessed input (the settings cut above 15 kHz).
        auto snr = [&](const std::vector<float>& reference) {
            double signal = 0, error = 0;
            for (size_t i = 0; i < reference.size(); ++i) {
                signal += double(reference[i]) * reference[i];
                error += (double(a.samples[i]) - reference[i]) * (double(a.samples[i]) - reference[i]);
            }
            return 10 * std::log10(signal / error);
        };
        const double toDirect = snr(direct), toInput = snr(input.samples);
        EXPECT_GT(toDirect, 12.0);
        EXPECT_GT(toDirect, toInput + 6.0) << "to the direct result " << toDirect << " dB, to the input " << toInput;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VeltRenderFormat,
                         testing::Values(FormatCase{".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
                                         FormatCase{".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
                                         FormatCase{".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
                                         FormatCase{".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
                                         FormatCase{".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0}),
                         [](const auto& info) {
                             return std::string(info.param.extension + 1) + std::to_string(info.param.bits);
                         });

TEST(VeltRender, FormatOptionAndOutputExtensionChooseTheOutput) {
    TempDir dir;
    const auto input = vt::testSignal(48000, 2, 0.3, 2, 16);
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, input);
    ASSERT_EQ(render({dir / "in.wav", dir / "a.flac"}, {}, {"--format", "pcm24"}).exitCode, 0);
    EXPECT_EQ(vt::readAudio(dir / "a.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    ASSERT_EQ(render({dir / "in.wav", dir / "b.aiff"}, {}, {"--format", "float"}).exitCode, 0);
    EXPECT_EQ(vt::readAudio(dir / "b.aiff").format, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
    // FLAC holds no float samples: the nearest it can hold, with a note.
    vt::writeAudio(dir / "f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, input);
    const vt::Result r = render({dir / "f.wav", dir / "c.flac"}, {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(vt::readAudio(dir / "c.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_NE(r.err.find("24-bit"), std::string::npos) << r.err;
    // Batch work names the output type by extension.
    fs::create_directory(dir / "flac");
    ASSERT_EQ(render({dir / "in.wav", "-o", dir / "flac", "--ext", "flac"}, {}).exitCode, 0);
    EXPECT_EQ(vt::readAudio(dir / "flac" / "in.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

// A 16-bit WAV of `frames` frames of silence, as a sparse file: the header
// written by hand, the data never stored.
void writeSparseWav(const fs::path& file, int channels, uint64_t frames) {
    const uint64_t data = frames * static_cast<uint64_t>(channels) * 2;
    std::vector<uint8_t> h;
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    auto le = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    tag("RIFF"), le(36 + data, 4), tag("WAVE"), tag("fmt "), le(16, 4), le(1, 2), le(static_cast<uint64_t>(channels), 2);
    le(48000, 4), le(48000u * 2u * static_cast<unsigned>(channels), 4), le(2u * static_cast<unsigned>(channels), 2);
    le(16, 2), tag("data"), le(data, 4);
    vt::writeBytes(file, h);
    fs::resize_file(file, h.size() + data);
}

TEST(VeltRender, OutputsBeyondTheWavAndAiffSizesAreRefusedBeforeRendering) {
    TempDir dir;
    // 24-bit stereo of these frames is one byte more than the 4 GiB - 4 KiB a
    // .wav or .aiff output takes (its 32-bit sizes also count the header).
    const uint64_t frames = (0xFFFFFFFFull - 4096) / 6 + 1;
    writeSparseWav(dir / "long.wav", 2, frames);
    for (const char* out : {"out.wav", "out.aiff"}) {
        SCOPED_TRACE(out);
        const vt::Result r = render({dir / "long.wav", dir / out}, {}, {"--format", "pcm24", "-q"});
        EXPECT_EQ(r.exitCode, 1);
        const std::string type = fs::path(out).extension().string();
        EXPECT_NE(r.err.find("would hold 4294963200 bytes of audio, more than the 4294963199 bytes of audio (4 GiB "
                             "less room for the header) a " +
                             type + " file can hold; write it as .rf64, .w64 or .caf"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"long.wav"});
    }
    // generate checks before it computes the signal.
    const vt::Result g = vt::velt({"generate", dir / "g.wav", "--seconds", "3600", "--rate", "384000", "--format",
                                   "double"});
    EXPECT_EQ(g.exitCode, 1);
    EXPECT_NE(g.err.find("would hold 20.60 GiB of audio"), std::string::npos) << g.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"long.wav"});
}

TEST(VeltRender, Rf64W64AndCafOutputsHoldTheSameSamples) {
    TempDir dir;
    const auto input = vt::testSignal(48000, 2, 0.3, 6);
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, input);
    ASSERT_EQ(render({dir / "in.wav", dir / "ref.wav"}, kSettings).exitCode, 0);
    const vt::Audio ref = vt::readAudio(dir / "ref.wav");
    for (const auto& [name, container] : {std::pair{"out.rf64", SF_FORMAT_RF64}, std::pair{"out.w64", SF_FORMAT_W64},
                                          std::pair{"out.caf", SF_FORMAT_CAF}}) {
        SCOPED_TRACE(name);
        const vt::Result r = render({dir / "in.wav", dir / name}, kSettings);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const vt::Audio a = vt::readAudio(dir / name);
        EXPECT_EQ(a.format, container | SF_FORMAT_FLOAT);
        EXPECT_TRUE(a.samples == ref.samples);
    }
}

TEST(VeltRender, UnknownLengthsEmptyInputsAndAlacInputs) {
    TempDir dir;
    const auto input = vt::testSignal(44100, 2, 0.5, 7, 16);
    vt::writeAudio(dir / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, input);
    ASSERT_EQ(render({dir / "in.flac", dir / "ref.wav"}, kSettings).exitCode, 0);
    // A streamed FLAC leaves its 36-bit sample count (from byte 21, low nibble) at 0: unknown.
    std::vector<uint8_t> bytes = vt::readBytes(dir / "in.flac");
    bytes[21] &= 0xF0;
    std::fill(bytes.begin() + 22, bytes.begin() + 26, uint8_t{0});
    vt::writeBytes(dir / "stream.flac", bytes);
    vt::Result r = render({dir / "stream.flac", dir / "stream.wav"}, kSettings);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(vt::readAudio(dir / "stream.wav").samples == vt::readAudio(dir / "ref.wav").samples);

    // A WAV streamed through a pipe by a writer that cannot go back to fill in
    // its sizes (0xFFFFFFFF in both): read to its end, not refused as 4 GiB.
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, input);
    bytes = vt::readBytes(dir / "in.wav");
    std::fill(bytes.begin() + 4, bytes.begin() + 8, uint8_t{0xFF});
    const auto data = std::search(bytes.begin(), bytes.end(), std::begin("data"), std::end("data") - 1);
    ASSERT_NE(data, bytes.end());
    std::fill(data + 4, data + 8, uint8_t{0xFF});
    vt::writeBytes(dir / "placeholder.wav", bytes);
    const vt::Result piped = vt::velt({"render", "--plugin", vt::pluginPath(), "/dev/stdin", dir / "piped.wav"}, {}, -1,
                                      {}, -1, [&dir] {
                                          const int fd = ::open((dir / "placeholder.wav").c_str(), O_RDONLY);
                                          int p[2];
                                          if (fd < 0 || ::pipe(p) != 0) ::_exit(126);
                                          if (::fork() == 0) {
                                              ::close(p[0]);
                                              char buf[65536];
                                              for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                                                  if (::write(p[1], buf, static_cast<size_t>(n)) != n) break;
                                              ::_exit(0);
                                          }
                                          ::dup2(p[0], 0);
                                          ::close(p[0]);
                                          ::close(p[1]);
                                      });
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    ASSERT_EQ(render({dir / "in.wav", dir / "plain.wav"}, {}).exitCode, 0);
    EXPECT_TRUE(vt::readAudio(dir / "piped.wav").samples == vt::readAudio(dir / "plain.wav").samples);

    // No frames: an empty WAV, but no FLAC file of no bytes.
    vt::writeAudio(dir / "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, {});
    ASSERT_EQ(render({dir / "empty.wav", dir / "empty-out.wav"}, {}).exitCode, 0);
    EXPECT_EQ(vt::readAudio(dir / "empty-out.wav").frames(), 0u);
    r = render({dir / "empty.wav", dir / "empty.flac"}, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("a FLAC file cannot be empty"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "empty.flac"));

    // ALAC is read, and written as PCM of its depth.
    vt::writeAudio(dir / "alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 44100, 2, input);
    const std::vector<float> decoded = vt::readAudio(dir / "alac.caf").samples;
    vt::writeAudio(dir / "pcm.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 44100, 2, decoded);
    r = render({dir / "alac.caf", dir / "alac-out.caf"}, kSettings);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("velt does not write ALAC; writing 24-bit PCM"), std::string::npos) << r.err;
    ASSERT_EQ(render({dir / "pcm.caf", dir / "pcm-out.caf"}, kSettings).exitCode, 0);
    const vt::Audio a = vt::readAudio(dir / "alac-out.caf");
    EXPECT_EQ(a.format, SF_FORMAT_CAF | SF_FORMAT_PCM_24);
    EXPECT_TRUE(a.samples == vt::readAudio(dir / "pcm-out.caf").samples);
}

TEST(VeltRender, OutputNamesUpToTheFileSystemLimitAreWritten) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 0.1, 2));
    // 243 and 255 bytes; the last with two-byte characters across the cut of the temporary name.
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += "\xc3\xbc";
    for (const std::string& name : {std::string(239, 'z') + ".wav", std::string(251, 'z') + ".wav",
                                    "a" + accents + ".wav"}) {
        SCOPED_TRACE(name.size());
        const vt::Result r = render({dir / "in.wav", dir / name}, {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(vt::readAudio(dir / name).frames(), 4800u);
        std::vector<std::string> expected = {name, "in.wav"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.names(), expected);
        fs::remove(dir / name);
    }
    // One byte more is the file system's refusal, not velt's.
    const vt::Result r = render({dir / "in.wav", dir / (std::string(252, 'z') + ".wav")}, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
}

TEST(VeltGenerate, LevelIsThePeakOfEverySignal) {
    TempDir dir;
    for (const char* signal : {"pink", "sine", "sweep"})
        for (const char* level : {"-18", "-3.5", "3"}) {
            SCOPED_TRACE(std::string(signal) + " " + level);
            const fs::path f = dir / (std::string(signal) + level + ".wav");
            const vt::Result r = vt::velt({"generate", f, "--signal", signal, "--level", level, "--format", "float",
                                           "--seconds", "2"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            float peak = 0;
            for (float v : vt::readAudio(f).samples) peak = std::max(peak, std::fabs(v));
            EXPECT_NEAR(20 * std::log10(peak), std::stod(level), 0.001);
        }
    // Durations are rounded before they are split into minutes and seconds.
    const vt::Result r = vt::velt({"generate", dir / "minute.wav", "--rate", "8000", "--seconds", "59.9999"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(", 1:00.000, 8000 Hz"), std::string::npos) << r.out;
}

TEST(VeltGenerate, SignalsAreComputedAndWrittenInPieces) {
    TempDir dir;
    // An hour at 8 kHz is 115 MB of float samples: held whole, they would not
    // fit in 100 MB of address space.
    const vt::Result hour = vt::velt({"generate", dir / "hour.flac", "--signal", "sweep", "--seconds", "3600", "--rate",
                                      "8000", "--channels", "1", "--format", "pcm16"},
                                     {}, -1, {}, 100ll << 20);
    ASSERT_EQ(hour.exitCode, 0) << hour.err;
    EXPECT_EQ(vt::readAudio(dir / "hour.flac").frames(), 3600u * 8000u);
    // Noise runs on across the pieces instead of starting again.
    ASSERT_EQ(vt::velt({"generate", dir / "pink.wav", "--signal", "pink", "--format", "float", "--seconds", "1",
                        "--channels", "1"})
                  .exitCode,
              0);
    const vt::Audio pink = vt::readAudio(dir / "pink.wav");
    ASSERT_EQ(pink.frames(), 48000u);
    EXPECT_FALSE(std::equal(pink.samples.begin(), pink.samples.begin() + 1000, pink.samples.begin() + 16384));
    // Across the pieces every sample follows the signal's formula: a sine, and
    // an exponential sweep from 20 Hz to 0.45 of the rate.
    const double kPi = std::numbers::pi, seconds = 3.0, rate = 48000.0;
    for (const char* signal : {"sine", "sweep"}) {
        SCOPED_TRACE(signal);
        const fs::path f = dir / (std::string(signal) + ".wav");
        ASSERT_EQ(vt::velt({"generate", f, "--signal", signal, "--freq", "1000", "--level", "-6", "--format", "float",
                            "--seconds", "3", "--rate", "48000"})
                      .exitCode,
                  0);
        const vt::Audio a = vt::readAudio(f);
        ASSERT_EQ(a.frames(), 144000u);
        const double gain = std::pow(10.0, -6.0 / 20.0), k = std::log(0.45 * rate / 20.0);
        for (size_t i = 0; i < a.frames(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double phase = std::string(signal) == "sine" ? 2 * kPi * 1000.0 * t
                                                               : 2 * kPi * 20.0 * seconds / k * std::expm1(t / seconds * k);
            ASSERT_NEAR(a.samples[2 * i], gain * std::sin(phase), 1e-5) << "frame " << i;
            ASSERT_EQ(a.samples[2 * i + 1], a.samples[2 * i]) << "frame " << i;
        }
    }
}

TEST(VeltRender, MonoInputFeedsBothInputs) {
    TempDir dir;
    const int rate = 48000;
    const auto input = vt::testSignal(rate, 1, 0.5, 3);
    vt::writeAudio(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, input);
    // L/R with different sides, so that left and right outputs differ.
    const vt::Texts texts = {{"link", "Off"}, {"lm50", "6"}, {"rs5k", "-6"}};
    ASSERT_EQ(render({dir / "mono.wav", dir / "m.wav"}, texts, {"--block", "128"}).exitCode, 0);
    ASSERT_EQ(render({dir / "mono.wav", dir / "s.wav"}, texts, {"--block", "128", "--channels", "2"}).exitCode, 0);
    const auto direct = vt::processDirect(vt::pluginPath(), input, 1, rate, 128, texts, 2);
    const vt::Audio m = vt::readAudio(dir / "m.wav"), s = vt::readAudio(dir / "s.wav");
    ASSERT_EQ(m.channels, 1);
    ASSERT_EQ(s.channels, 2);
    ASSERT_EQ(s.samples.size(), direct.size());
    EXPECT_TRUE(s.samples == direct);
    for (size_t i = 0; i < m.frames(); ++i) ASSERT_EQ(m.samples[i], direct[2 * i]) << "frame " << i;
    size_t differ = 0;
    for (size_t i = 0; i < s.frames(); ++i) differ += s.samples[2 * i] != s.samples[2 * i + 1];
    EXPECT_GT(differ, s.frames() / 2) << "left and right should differ with these settings";
}

TEST(VeltRender, SummaryReportsLoudnessPeakAndClipping) {
    TempDir dir;
    const int rate = 48000;
    // A 1 kHz sine at -20 dBFS in both channels measures -20 LUFS (within the
    // K-weighting at 1 kHz); the default setting adds only the tilt.
    std::vector<float> sine(static_cast<size_t>(rate) * 3 * 2);
    for (size_t i = 0; i < sine.size() / 2; ++i)
        sine[2 * i] = sine[2 * i + 1] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000.0 * i / rate));
    vt::writeAudio(dir / "sine.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, sine);
    vt::Result r = render({dir / "sine.wav", dir / "out.wav"}, {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    double peakIn, peakOut, lufsIn, lufsOut;
    unsigned long long clipped;
    const size_t at = r.out.find("peak ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "peak %lf -> %lf dBFS; loudness %lf -> %lf LUFS; %llu clipped", &peakIn,
                          &peakOut, &lufsIn, &lufsOut, &clipped),
              5)
        << r.out;
    // The tilt at 1 kHz, from its analog prototype g (1 + c s/w) / (1 + s/w), bilinear, prewarped at 198 Hz.
    const double K = std::tan(198 * M_PI / rate), c = std::pow(10, 0.17 / 20), g = std::pow(10, 0.056 / 20);
    const testsupport::Section tilt{g * (K + c) / (K + 1), g * (K - c) / (K + 1), 0, (K - 1) / (K + 1), 0};
    const double tilt1k = testsupport::magnitudeDb(tilt, 1000, rate);
    EXPECT_NEAR(peakIn, -20.0, 0.051);
    EXPECT_NEAR(peakOut, -20.0 + tilt1k, 0.051);
    EXPECT_NEAR(lufsIn, -20.0, 0.2);
    EXPECT_NEAR(lufsOut - lufsIn, tilt1k, 0.051);
    EXPECT_EQ(clipped, 0u);

    // Where the channel count changes, the mono side is measured as heard on
    // both loudspeakers, so that before and after differ by the tilt alone.
    std::vector<float> mono(sine.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = sine[2 * i];
    vt::writeAudio(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, mono);
    for (const auto& [in, channels] : {std::pair{"mono.wav", "2"}, std::pair{"sine.wav", "1"}}) {
        SCOPED_TRACE(in);
        r = render({dir / in, dir / "changed.wav"}, {}, {"--channels", channels, "--force"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("loudness "), "loudness %lf -> %lf LUFS", &lufsIn, &lufsOut),
                  2)
            << r.out;
        EXPECT_NEAR(lufsIn, -20.0, 0.2);
        EXPECT_NEAR(lufsOut - lufsIn, tilt1k, 0.051);
    }

    // +12 dB on a -6 dBFS sine clips about half of the samples.
    for (float& v : sine) v *= 5.0f;
    vt::writeAudio(dir / "loud.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, sine);
    r = render({dir / "loud.wav", dir / "loud-out.wav"}, {{"out", "12"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vt::Audio a = vt::readAudio(dir / "loud-out.wav");
    size_t over = 0;
    for (float v : a.samples) over += std::fabs(v) > 1.0f;
    EXPECT_GT(over, a.samples.size() / 3);
    EXPECT_NE(r.out.find("; " + std::to_string(over) + " clipped samples"), std::string::npos) << r.out;
}

// libsndfile's Opus encoder at 48 kHz leaves the end of the audio unfinished
// without silence after it: the last frames must be as good as the rest.
TEST(VeltRender, OpusAt48kHzEndsWhole) {
    TempDir dir;
    const std::vector<float> input = vt::testSignal(48000, 2, 2.0, 9);
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, input);
    ASSERT_EQ(render({dir / "in.wav", dir / "ref.wav"}, {}).exitCode, 0);
    const vt::Result r = render({dir / "in.wav", dir / "out.opus"}, {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ends in 312 frames (6.5 ms) of silence"), std::string::npos) << r.err;
    const vt::Audio ref = vt::readAudio(dir / "ref.wav"), opus = vt::readAudio(dir / "out.opus");
    ASSERT_EQ(opus.frames(), ref.frames() + 312);
    // Error energy against the signal's, in dB, over frames [from, to).
    auto errorDb = [&](size_t from, size_t to) {
        double e = 0, p = 0;
        for (size_t i = 2 * from; i < 2 * to; ++i) {
            e += std::pow(double(opus.samples[i]) - ref.samples[i], 2);
            p += std::pow(double(ref.samples[i]), 2);
        }
        return 10 * std::log10(e / p);
    };
    const size_t n = ref.frames();
    EXPECT_LT(errorDb(n - 512, n), errorDb(n / 2, n / 2 + 4096) + 6.0);
    for (size_t i = 2 * n; i < opus.samples.size(); ++i) ASSERT_LT(std::fabs(opus.samples[i]), 0.05f) << i;
}

// A batch reads its preset once: replacing the file while the batch runs
// changes none of the files rendered after that.
TEST(VeltRender, BatchKeepsThePresetItStartedWith) {
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    vt::writeAudio(dir / "in" / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                   vt::testSignal(48000, 2, 60.0, 10, 16));
    vt::writeAudio(dir / "in" / "b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 0.5, 11));
    for (const auto& [name, out] : {std::pair{"p.json", "out=-6"}, std::pair{"q.json", "out=6"}})
        ASSERT_EQ(vt::velt({"preset", "save", dir / name, "--plugin", vt::pluginPath(), "--set", out}).exitCode, 0);
    const pid_t pid = vt::spawnVelt({"render", "--plugin", vt::pluginPath(), dir / "in" / "a.wav", dir / "in" / "b.wav",
                                     "-o", dir / "out", "-j", "1", "--block", "16", "-q", "--preset", dir / "p.json"});
    ASSERT_TRUE(vt::eventually([&] { return !TempDir::names(dir / "out").empty(); }, std::chrono::seconds(10)));
    fs::rename(dir / "q.json", dir / "p.json");
    const vt::Result r = vt::waitFor(pid);
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(render({dir / "in" / "b.wav", dir / "b-ref.wav"}, {{"out", "-6"}}).exitCode, 0);
    EXPECT_TRUE(vt::readAudio(dir / "out" / "b.wav").samples == vt::readAudio(dir / "b-ref.wav").samples);
}

TEST(VeltRender, NonFiniteSamplesAreCountedAndWarnedAbout) {
    TempDir dir;
    // The plain gain at its default passes the input through (x 1).
    std::vector<float> input = vt::testSignal(48000, 2, 1.0, 8);
    input[100] = NAN;
    input[5001] = INFINITY;
    input[30000] = -INFINITY;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, input);
    float peak = 0;
    for (float v : input)
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    char peakText[16];
    std::snprintf(peakText, sizeof peakText, "%.1f", 20 * std::log10(peak));
    for (const char* format : {"float", "pcm16"}) {
        SCOPED_TRACE(format);
        const vt::Result r = vt::velt({"render", "--plugin", PLAIN_PLUGIN, dir / "in.wav", dir / "out.wav", "-f",
                                       "--format", format});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The peak and loudness are those of the finite samples.
        EXPECT_NE(r.out.find(std::string("peak ") + peakText + " -> " + peakText + " dBFS; loudness -"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("; 0 clipped samples; 3 non-finite samples\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("velt: warning: '" + (dir / "out.wav").string() +
                             "' has 3 samples that are NaN or infinite"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("(the input has 3)"), std::string::npos) << r.err;
    }
    // PCM holds NaN as 0 and infinities at full scale.
    const std::vector<int32_t> q = vt::readPcm(dir / "out.wav", 16);
    EXPECT_EQ(q[100], 0);
    EXPECT_EQ(q[5001], 32767);
    EXPECT_EQ(q[30000], -32768);
    // A clean file has no such note.
    const vt::Result clean = vt::velt({"render", "--plugin", PLAIN_PLUGIN, dir / "out.wav", dir / "again.wav"});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.out.find("non-finite"), std::string::npos) << clean.out;
    EXPECT_EQ(clean.err, "");
}

TEST(VeltRender, BatchRendersInParallelAndReportsTheFileThatFails) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const int rate = 44100;
    std::vector<std::vector<float>> inputs;
    std::vector<std::string> files;
    // Names not in ASCII, one with a wide (two-column) character and one with
    // a combining accent: the table counts their columns, not their bytes.
    auto name = [](int i) {
        const char* stem[] = {"take", "t\xc3\xa5ke", "t\xe5\x9d\x87ke", "tak\x65\xcc\x81"};
        return std::string(stem[i]) + std::to_string(i) + ".wav";
    };
    for (int i = 0; i < 4; ++i) {
        inputs.push_back(vt::testSignal(rate, 2, 0.4, 20 + i));
        const auto f = dir / name(i);
        vt::writeAudio(f, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, inputs.back());
        files.push_back(f);
    }
    vt::writeBytes(dir / "broken.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
    files.insert(files.begin() + 2, dir / "broken.wav");
    std::vector<std::string> extra = {"-o", dir / "out", "-j", "3", "--block", "1024"};
    const vt::Result r = render(files, kSettings, extra);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("broken.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("1 of 5 files failed"), std::string::npos) << r.err;
    for (int i = 0; i < 4; ++i) {
        const vt::Audio a = vt::readAudio(dir / "out" / name(i));
        EXPECT_TRUE(a.samples == vt::processDirect(vt::pluginPath(), inputs[static_cast<size_t>(i)], 2, rate, 1024,
                                                   kSettings, 2))
            << "take " << i;
    }
    std::vector<std::string> expected = {name(0), name(1), name(2), name(3)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TempDir::names(dir / "out"), expected);
    // The status column starts at the same column on every line of the table.
    std::istringstream table(r.out);
    std::set<size_t> statusColumn;
    for (std::string line; std::getline(table, line);) {
        const size_t at = line.find_first_not_of(' ', line.find("  "));
        size_t columns = 0;
        for (size_t k = 0; k < at; ++k) {
            const auto b = static_cast<unsigned char>(line[k]);
            if (b == 0xCC) ++k;  // U+0300..U+033F, combining: no column
            else if ((b & 0xC0) != 0x80) columns += b >= 0xE4 && b <= 0xE9 ? 2 : 1;  // CJK ideographs: two
        }
        if (line.find(".wav") != std::string::npos || line.rfind("file", 0) == 0) statusColumn.insert(columns);
    }
    EXPECT_EQ(statusColumn.size(), 1u) << r.out;
}

TEST(VeltRender, RendersThroughAPlugInWithoutDescriptor) {
    TempDir dir;
    const auto input = vt::testSignal(48000, 2, 0.2, 9);
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, input);
    // "Gain" takes no text, so 0.25 is its normalised value: a gain of 0.5.
    const vt::Result r = vt::velt({"render", "--plugin", PLAIN_PLUGIN, dir / "in.wav", dir / "out.wav", "--set",
                                   "Gain=0.25"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vt::Audio a = vt::readAudio(dir / "out.wav");
    ASSERT_EQ(a.samples.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(a.samples[i], input[i] * 0.5f);
}

// On a terminal 40 columns wide every progress line fits in 39: a line that
// wrapped would push the redrawn bars down the screen.
TEST(VeltRender, ProgressLinesFitTheTerminal) {
    TempDir dir;
    fs::create_directory(dir / "out");
    std::vector<std::string> args = {vt::veltPath(), "render", "--plugin", vt::pluginPath(), "-o", (dir / "out").string(),
                                      "-j", "2"};
    for (const char* name : {"a-rather-long-name-for-a-take.wav", "and-another-long-name-for-a-take.wav"}) {
        vt::writeAudio(dir / name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, vt::testSignal(48000, 2, 2.0, 12));
        args.push_back((dir / name).string());
    }
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = ::read(terminal, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // What each redraw writes between carriage returns and newlines, without
    // the cursor controls; the table that follows is a result.
    const std::string progress =
        std::regex_replace(shown.substr(0, shown.find("file ")), std::regex("\033\\[[0-9]*[AK]"), "");
    int lines = 0;
    for (size_t from = 0; from < progress.size();) {
        const size_t to = std::min(progress.find_first_of("\r\n", from), progress.size());
        const std::string line = progress.substr(from, to - from);
        if (line.rfind("velt: ", 0) != 0) {  // messages are not cut
            EXPECT_LE(line.size(), 39u) << line;
            lines += !line.empty();
        }
        from = to + 1;
    }
    EXPECT_GT(lines, 2);
}

// An hour-long take shows its hours; at 1 kHz, below what the loudness
// weighting can be designed for, its loudness reads n/a rather than -inf,
// the reading of silence.
TEST(VeltRender, SummaryOfAnHourLongTakeAtALowRate) {
    TempDir dir;
    vt::writeAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 1, vt::testSignal(1000, 1, 3601.5, 14, 16));
    const vt::Result r = vt::velt({"render", "--plugin", PLAIN_PLUGIN, dir / "in.wav", dir / "out.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(": 1:00:01.500, 1000 Hz, 1 ch,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; loudness n/a -> n/a LUFS;"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("loudness cannot be measured at 1000 Hz"), std::string::npos) << r.err;
}

}  // namespace

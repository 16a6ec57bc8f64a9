// Test support for the velt tests: runs the real velt binary, makes and reads
// audio files, processes audio through the plug-in directly with vsthost, and
// reads .fxp/.fxb files and PNG pictures with readers of their own.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vt {

namespace fs = std::filesystem;

using Texts = std::vector<std::pair<std::string, std::string>>;  // id, value text

struct Result {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

// velt with `args`; `env` entries are added to (or replace) the environment,
// and an entry whose value is kUnset removes that variable. `fileSizeLimit`
// >= 0 sets RLIMIT_FSIZE in bytes; `stdoutFile` non-empty takes standard output
// instead of the pipe (/dev/full, say); `addressSpaceLimit` >= 0 sets RLIMIT_AS
// in bytes; `beforeExec` runs in the child last (to close a descriptor, say).
inline const std::string kUnset = "\x01unset";
Result velt(const std::vector<std::string>& args, const Texts& env = {}, long long fileSizeLimit = -1,
            const std::string& stdoutFile = {}, long long addressSpaceLimit = -1,
            const std::function<void()>& beforeExec = {});
// Starts velt without waiting, with default signal actions; stdout and stderr
// go to /dev/null, or to the files named.
pid_t spawnVelt(const std::vector<std::string>& args, const std::string& outFile = {},
                const std::string& errFile = {});
Result waitFor(pid_t pid);
// Polls `done` until it holds or `limit` has passed; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A fresh folder for one test, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names in the folder, sorted (hidden files included).
    std::vector<std::string> names() const;
    static std::vector<std::string> names(const fs::path& folder);

  private:
    fs::path path_;
};

struct Audio {
    int rate = 0, channels = 0, format = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Noise and tones, peak below 0.5; quantised to `bits` when bits > 0 so that a
// PCM file holds it exactly.
std::vector<float> testSignal(int rate, int channels, double seconds, unsigned seed, int bits = 0);
void writeAudio(const fs::path& file, int format, int rate, int channels, const std::vector<float>& interleaved);
Audio readAudio(const fs::path& file);
// Integer samples as stored (for PCM files of `bits` bits).
std::vector<int32_t> readPcm(const fs::path& file, int bits);

// The plug-in driven the way velt documents it: texts through
// effString2Parameter, rate and block size, switch on, Plugin::kSettleFrames
// (8192) frames of silence, then the audio in blocks of `block`. Mono input
// feeds both inputs. Returns the first `outChannels` outputs, interleaved.
std::vector<float> processDirect(const std::string& plugin, const std::vector<float>& interleaved, int channels,
                                 int rate, int block, const Texts& texts, int outChannels);

// Header fields of an .fxp or .fxb file, parsed from the bytes.
struct FxFile {
    std::string chunkMagic, fxMagic, programName;
    uint32_t byteSize = 0, version = 0, numParamsOrPrograms = 0, currentProgram = 0;
    int32_t fxId = 0, fxVersion = 0;
    std::vector<uint8_t> chunk;   // FPCh / FBCh content
    std::vector<float> params;    // FxCk content
    size_t fileSize = 0;
};
FxFile readFx(const fs::path& file);
std::vector<uint8_t> readBytes(const fs::path& file);
void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes);

// A decoded PNG, RGBA.
struct Picture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgba;
    size_t countColour(uint8_t r, uint8_t g, uint8_t b, int tolerance) const;
    size_t distinctColours() const;
};
// Throws std::runtime_error when the file is not a decodable PNG.
Picture decodePng(const fs::path& file);

// A CSV written by velt response: header names and numeric rows.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    int column(const std::string& name) const;
    // Value of `col` at `freq` (first column), linear in log frequency.
    double at(const std::string& col, double freq) const;
};
Table readCsv(const fs::path& file);

std::string pluginPath();  // the built equaliser
std::string veltPath();

}  // namespace vt

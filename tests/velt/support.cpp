/*
 * Runs the velt program as a child process and gives the tests readers and writers for what it
 * consumes and produces: audio, fx preset files, PNG pictures and CSV tables. A test usually
 * prepares files in a TempDir, starts the program through velt or spawnVelt, then parses the
 * results with the readers below. processDirect takes another path: it loads a plug-in inside the
 * test process and gives its output without the program in between. Broken setup or input is
 * mostly reported as std::runtime_error, while the exit status of the child is returned as data
 * for the test to judge.
 */
#include "support.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "vsthost.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vt {

std::string pluginPath() { return VELT_TEST_PLUGIN; }
std::string veltPath() { return VELT_TEST_EXE; }

namespace {

// Builds the child's environment from the inherited one plus overrides. Inherited entries whose
// key occurs in env are dropped first, then the overrides are appended, so no key appears both
// with its old and its new value. An override equal to kUnset is dropped but not appended, which
// removes the variable from the child.
std::vector<std::string> environment(const Texts& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : env) replaced = replaced || k == key;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [k, v] : env)
        if (v != kUnset) out.push_back(k + "=" + v);
    return out;
}

// Makes the null-terminated pointer array that the exec calls need. The pointers borrow the
// strings' own buffers, so the vector passed in must stay alive and unchanged until exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

// Runs the program to its end and collects its output, exit code and signal. Argument and
// environment strings are built before the fork; redirections and limits are applied in the child
// only, so the test process keeps its own. An exec that fails shows up as exit code 127.
Result velt(const std::vector<std::string>& args, const Texts& env, long long fileSizeLimit,
            const std::string& stdoutFile, long long addressSpaceLimit, const std::function<void()>& beforeExec) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {veltPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environment(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // Standard input is at end of file from the start, so the child cannot wait for a
        // terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // Opened without O_CREAT, so the file or device must already exist. Output then goes there
        // and r.out stays empty.
        if (!stdoutFile.empty()) ::dup2(::open(stdoutFile.c_str(), O_WRONLY), 1);
        // A negative value means no limit, and 0 is a real limit. Resource limits survive exec, so
        // they apply to the program itself.
        if (fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (addressSpaceLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(addressSpaceLimit), static_cast<rlim_t>(addressSpaceLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        auto a = pointers(argv);
        auto e = pointers(envp);
        // Runs after the redirections and limits, as the last step before exec, and what it
        // changes in the process stays in the child.
        if (beforeExec) beforeExec();
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    // Both pipes are watched together. Reading one to its end first could deadlock, with the child
    // blocked on the other pipe once that is full. The parent's write ends are closed above, as
    // otherwise end of file would never arrive.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A writer that has closed with nothing left to read may give POLLHUP without POLLIN,
            // so both lead to a read, which then returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[8192];
            // Output beyond 8192 bytes stays in the pipe, and the next poll reports it again.
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Reaped only after the pipes are drained, since a child stuck on a full pipe would not exit.
    Result w = waitFor(pid);
    r.exitCode = w.exitCode;
    r.signal = w.signal;
    return r;
}

// Starts the program and returns at once, possibly before the child has reached exec. The caller
// owns the pid and has to reap it with waitFor.
pid_t spawnVelt(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    std::vector<std::string> argv = {veltPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // velt keeps a signal ignored that it inherits ignored (nohup, background
        // jobs); the tests send them, whatever runs the tests.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) ::signal(sig, SIG_DFL);
        // The signal mask is inherited through exec too, so a signal blocked in the test runner
        // would otherwise stay pending in the child.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Open for reading and writing because the same descriptor serves as input and as the sink
        // for output nobody asked for.
        const int null = ::open("/dev/null", O_RDWR);
        auto sink = [null](const std::string& file) {
            return file.empty() ? null : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        };
        ::dup2(null, 0);
        ::dup2(sink(outFile), 1);
        ::dup2(sink(errFile), 2);
        auto a = pointers(argv);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    return pid;
}

// Polls a condition about every half millisecond until it holds or the limit passes. The condition
// is tested before the clock, so it runs at least once even with a limit of zero.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Blocks until the child ends, retrying when a signal interrupts the wait. Only the field that
// applies is set: after a death by signal, exitCode keeps its default. Call it once per pid,
// because the first call reaps the child.
Result waitFor(pid_t pid) {
    Result r;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velt-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string and
    // holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken permissions away from the folder, and without them its entries could
    // not be removed. The error_code forms keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::names() const { return names(path_); }

std::vector<std::string> TempDir::names(const fs::path& folder) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(folder)) n.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(n.begin(), n.end());
    return n;
}

// Makes repeatable interleaved audio from seeded noise and two sines per channel: 90 and 6000 Hz
// in channel 0, 130 and 7500 Hz in channel 1. The amplitudes add up to at most 0.37, well below
// full scale. The noise is drawn sample by sample across the channels, so another channel count
// changes the noise in each channel.
std::vector<float> testSignal(int rate, int channels, double seconds, unsigned seed, int bits) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> s(frames * static_cast<size_t>(channels));
    const double scale = bits > 0 ? std::ldexp(1.0, bits - 1) : 0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            double v = 0.15 * white(random) + 0.12 * std::sin(2 * M_PI * (90.0 + 40 * c) * t) +
                       0.1 * std::sin(2 * M_PI * (6000.0 + 1500 * c) * t);
            // Rounds to the grid of an integer format: for 16 bits the scale is 32768, so each
            // value becomes a multiple of 1/32768. With bits at 0 or below nothing is rounded.
            if (bits > 0) v = std::round(v * scale) / scale;
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<float>(v);
        }
    }
    return s;
}

void writeAudio(const fs::path& file, int format, int rate, int channels, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.format = format;
    info.samplerate = rate;
    info.channels = channels;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(std::string("cannot write test file: ") + sf_strerror(nullptr));
    // Without clipping, samples beyond full scale can wrap around when converted to an integer
    // format.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
    sf_close(f);
}

Audio readAudio(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + file.string() + ": " + sf_strerror(nullptr));
    Audio a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // The buffer is first sized from the header, then cut to the frames really read: 1000
    // announced but 900 read in stereo leaves 1800 samples.
    a.samples.resize(static_cast<size_t>(sf_readf_float(f, a.samples.data(), info.frames)) *
                     static_cast<size_t>(info.channels));
    sf_close(f);
    return a;
}

std::vector<int32_t> readPcm(const fs::path& file, int bits) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + file.string());
    std::vector<int32_t> v(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_int(f, v.data(), info.frames);
    sf_close(f);
    // libsndfile returns integers scaled to 32 bits, so the shift restores the stored value: a
    // 16-bit -3 is read as -196608, and shifting by 16 gives -3.
    for (int32_t& x : v) x >>= (32 - bits);
    return v;
}

// Loads the plug-in, applies the settings, runs silence and then the audio through the same
// instance. The result has as many frames as the input, and any delay of the plug-in stays in it.
// The block size must be positive, or the loops would not advance.
std::vector<float> processDirect(const std::string& plugin, const std::vector<float>& interleaved, int channels,
                                 int rate, int block, const Texts& texts, int outChannels) {
    std::string error;
    auto fx = vsthost::load(plugin, error);
    if (!fx) throw std::runtime_error(error);
    const nlohmann::json d = nlohmann::json::parse(fx->descriptor());
    for (const auto& [id, text] : texts) {
        int index = -1;
        // Settings are given by id, but the host call needs an index, which the JSON descriptor
        // supplies. An unknown id and a refused text end in the same error.
        for (const auto& p : d["params"])
            if (p["id"] == id) index = p["index"].get<int>();
        if (index < 0 || !fx->setParameterText(index, text))
            throw std::runtime_error("the plug-in refused " + id + "=" + text);
    }
    fx->setSampleRate(static_cast<float>(rate));
    fx->setBlockSize(block);
    fx->resume();
    const auto b = static_cast<size_t>(block);
    std::vector<std::vector<float>> in(2, std::vector<float>(b)), out;
    // Feeds 8192 silent frames whose output is not kept. The last block is shortened to fit: a
    // block size of 3000 gives 3000, 3000 and 2192.
    for (int done = 0; done < 8192; done += block) {
        for (auto& c : in) c.assign(static_cast<size_t>(std::min(block, 8192 - done)), 0.0f);
        fx->process(in, out);
    }
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    std::vector<float> result;
    result.reserve(frames * static_cast<size_t>(outChannels));
    for (size_t start = 0; start < frames; start += b) {
        const size_t n = std::min(b, frames - start);
        // The plug-in gets two inputs: mono is copied to both, and channels after the second are
        // ignored.
        for (int c = 0; c < 2; ++c) {
            in[static_cast<size_t>(c)].resize(n);
            for (size_t i = 0; i < n; ++i)
                in[static_cast<size_t>(c)][i] =
                    interleaved[(start + i) * static_cast<size_t>(channels) + static_cast<size_t>(channels == 1 ? 0 : c)];
        }
        fx->process(in, out);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < outChannels; ++c) result.push_back(out[static_cast<size_t>(c)][i]);
    }
    return result;
}

// A file that cannot be opened gives an empty vector, not an exception, so a test comparing two
// files should also check that they are not empty.
std::vector<uint8_t> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Parses a preset or bank by fixed offsets. The magic at offset 8 decides how the bytes from 28 on
// are read: as the current program of a bank or as the name of a single program. byteSize is kept
// as stored, without comparing it to the real file size.
FxFile readFx(const fs::path& file) {
    const std::vector<uint8_t> b = readBytes(file);
    // Fields are big-endian: the bytes 00 00 01 02 give 258.
    auto be = [&](size_t at) {
        if (at + 4 > b.size()) throw std::runtime_error("fx file too short");
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    };
    auto tag = [&](size_t at) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 4)); };
    FxFile f;
    f.fileSize = b.size();
    f.chunkMagic = tag(0);
    f.byteSize = be(4);
    f.fxMagic = tag(8);
    f.version = be(12);
    f.fxId = static_cast<int32_t>(be(16));
    f.fxVersion = static_cast<int32_t>(be(20));
    f.numParamsOrPrograms = be(24);
    const bool bank = f.fxMagic == "FBCh" || f.fxMagic == "FxBk";
    if (bank) {
        f.currentProgram = be(28);
        if (f.fxMagic == "FBCh") {
            const uint32_t size = be(156);
            if (160 + size > b.size()) throw std::runtime_error("bank chunk past the end");
            f.chunk.assign(b.begin() + 160, b.begin() + 160 + size);
        }
    } else {
        // The name fills 28 bytes, from 28 to 55, and ends early at a zero byte.
        for (size_t i = 28; i < 56 && b.at(i) != 0; ++i) f.programName += static_cast<char>(b[i]);
        if (f.fxMagic == "FPCh") {
            const uint32_t size = be(56);
            if (60 + size > b.size()) throw std::runtime_error("program chunk past the end");
            f.chunk.assign(b.begin() + 60, b.begin() + 60 + size);
        } else {
            for (uint32_t i = 0; i < f.numParamsOrPrograms; ++i) {
                const uint32_t u = be(56 + 4 * i);
                float v;
                // Copies the bit pattern without converting the number: 0x3F800000 becomes 1.0.
                std::memcpy(&v, &u, 4);
                f.params.push_back(v);
            }
        }
    }
    return f;
}

Picture decodePng(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        throw std::runtime_error("not a PNG: " + std::string(image.message));
    // Whatever the file stores, libpng converts it to four bytes per pixel. This must be set
    // before PNG_IMAGE_SIZE, which depends on it: 900 by 600 pixels need 2160000 bytes.
    image.format = PNG_FORMAT_RGBA;
    Picture p;
    p.width = image.width;
    p.height = image.height;
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("PNG does not decode: " + std::string(image.message));
    }
    return p;
}

// Counts pixels whose red, green and blue each lie within the tolerance, bounds included; alpha is
// ignored. The bytes are promoted to int before subtracting, so differences cannot wrap. For 0x1f
// and tolerance 24, red may be 7 to 55.
size_t Picture::countColour(uint8_t r, uint8_t g, uint8_t b, int tolerance) const {
    size_t n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (std::abs(rgba[i] - r) <= tolerance && std::abs(rgba[i + 1] - g) <= tolerance &&
            std::abs(rgba[i + 2] - b) <= tolerance)
            ++n;
    return n;
}

size_t Picture::distinctColours() const {
    std::set<uint32_t> c;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        c.insert((uint32_t{rgba[i]} << 16) | (uint32_t{rgba[i + 1]} << 8) | rgba[i + 2]);
    return c.size();
}

// Reads a header line and then rows of numbers, splitting at each comma without support for
// quotes. A missing file fails like an empty one, and text that is not a number makes std::stod
// throw.
Table readCsv(const fs::path& file) {
    std::ifstream in(file);
    Table t;
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("empty csv");
    std::stringstream header(line);
    for (std::string c; std::getline(header, c, ',');) t.columns.push_back(c);
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::vector<double> v;
        for (std::string c; std::getline(row, c, ',');) v.push_back(std::stod(c));
        t.rows.push_back(std::move(v));
    }
    return t;
}

int Table::column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int>(i);
    throw std::runtime_error("no column " + name);
}

// Interpolates the column linearly over the logarithm of frequency. Column 0 must hold ascending
// positive frequencies. With 0 dB at 100 Hz and 6 dB at 400 Hz, 200 Hz gives t = 0.5 and so 3 dB.
// A frequency outside the rows throws; nothing is extrapolated.
double Table::at(const std::string& col, double freq) const {
    const auto c = static_cast<size_t>(column(col));
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const double f0 = rows[i][0], f1 = rows[i + 1][0];
        if (freq >= f0 && freq <= f1) {
            const double t = std::log(freq / f0) / std::log(f1 / f0);
            return rows[i][c] * (1 - t) + rows[i + 1][c] * t;
        }
    }
    throw std::runtime_error("frequency outside the table");
}

}  // namespace vt

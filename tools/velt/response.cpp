#include "response.h"

#include <fftw3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "output.h"

namespace velt {

namespace {

using Spectrum = std::vector<std::complex<double>>;

// The impulse response of every input/output pair, [in][out], `frames` long.
std::vector<std::vector<std::vector<float>>> impulses(Plugin& plugin, double rate, int block, int frames) {
    const int ins = std::max(plugin.fx().numInputs(), 0);
    const int outs = std::max(plugin.fx().numOutputs(), 0);
    if (outs < 1) throw Failure(plugin.name + " has no audio outputs");
    if (ins < 1) throw Failure(plugin.name + " has no audio inputs, so it has no response to measure");
    const int measured = std::max(std::min(ins, 2), 1);
    std::vector<std::vector<std::vector<float>>> result(static_cast<size_t>(measured));
    std::vector<std::vector<float>> in(static_cast<size_t>(ins), std::vector<float>(static_cast<size_t>(block)));
    std::vector<std::vector<float>> out(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> inPtr, outPtr;
    for (auto& c : in) inPtr.push_back(c.data());
    for (auto& c : out) outPtr.push_back(c.data());
    for (int src = 0; src < measured; ++src) {
        // Switching on again resets the plug-in; start() then lets the glides settle.
        plugin.start(rate, block);
        const int latency = std::max(plugin.effect().initialDelay, 0);
        auto& channels = result[static_cast<size_t>(src)];
        channels.assign(static_cast<size_t>(std::min(outs, 2)), std::vector<float>());
        for (int done = 0; done < frames + latency;) {
            throwIfStopped();
            const int n = std::min(block, frames + latency - done);
            for (int k = 0; k < ins; ++k) {
                std::fill(in[static_cast<size_t>(k)].begin(), in[static_cast<size_t>(k)].end(), 0.0f);
                if (done == 0 && (k == src || ins == 1)) in[static_cast<size_t>(k)][0] = 1.0f;
            }
            plugin.process(inPtr.empty() ? nullptr : inPtr.data(), outPtr.data(), n);
            for (size_t c = 0; c < channels.size(); ++c) channels[c].insert(channels[c].end(), out[c].begin(), out[c].begin() + n);
            done += n;
        }
        for (auto& c : channels) {
            c.erase(c.begin(), c.begin() + latency);
            if (!std::all_of(c.begin(), c.end(), [](float x) { return std::isfinite(x); }))
                throw Failure(plugin.name + " gave output samples that are not finite numbers; no response to draw");
        }
    }
    plugin.stop();
    return result;
}

Spectrum fft(const std::vector<float>& signal, int size) {
    static std::mutex planning;  // FFTW's planner is not thread-safe
    std::vector<double> in(static_cast<size_t>(size), 0.0);
    std::copy(signal.begin(), signal.begin() + std::min<long>(static_cast<long>(signal.size()), size), in.begin());
    const int bins = size / 2 + 1;
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<size_t>(bins)));
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> lock(planning);
        plan = fftw_plan_dft_r2c_1d(size, in.data(), out, FFTW_ESTIMATE);
    }
    fftw_execute(plan);
    Spectrum s(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i) s[static_cast<size_t>(i)] = {out[i][0], out[i][1]};
    {
        std::lock_guard<std::mutex> lock(planning);
        fftw_destroy_plan(plan);
    }
    fftw_free(out);
    return s;
}

double db(std::complex<double> h) {
    const double m = std::abs(h);
    return m > 1e-15 ? 20.0 * std::log10(m) : -300.0;
}

// Magnitude in dB at `freq`, linear between the two nearest bins.
double at(const Spectrum& s, double freq, double binHz) {
    const double x = freq / binHz;
    const auto i = static_cast<size_t>(std::floor(x));
    if (i + 1 >= s.size()) return db(s.back());
    const double t = x - static_cast<double>(i);
    return db(s[i]) * (1 - t) + db(s[i + 1]) * t;
}

struct Curves {
    std::vector<double> freq;
    std::vector<std::string> names;
    std::vector<std::vector<double>> db;  // [curve][point]
    bool midSide = false;

    // The least and the greatest value of all curves.
    void extent(double& lo, double& hi) const {
        lo = 1e9;
        hi = -1e9;
        for (const auto& curve : db)
            for (double v : curve) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    }
};

// A gnuplot string taken as it stands: single-quoted pieces (no escapes, no
// backquote command substitution), joined by "'" where the text has a quote
// and by "\n" where it breaks its line.
std::string gnuplotText(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'.\"'\".'";
        else if (c == '\n')
            out += "'.\"\\n\".'";
        else
            out += c;
    }
    return out + "'";
}

// Breaks a comma-separated list into lines of about `width` characters.
std::string wrap(const std::string& text, size_t width) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(", ", start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma + 2 - start);
        if (!line.empty() && line.size() + item.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += item;
        start = comma == std::string::npos ? text.size() : comma + 2;
    }
    return out + line;
}

// Runs gnuplot on `script`; returns its wait status. Writes past the file size
// limit or into a closed pipe end it (velt itself ignores those signals), and
// a second stop signal to velt ends it too.
int runGnuplot(const std::string& script) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(std::string("cannot run gnuplot: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw Failure(std::string("cannot run gnuplot: ") + std::strerror(errno));
    }
    if (pid == 0) {
        inheritAs(fds[0], 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);  // SIGXFSZ would leave a core file
        // -d: the user's start-up file (a log scale, a decimal comma) stays out of the picture.
        ::execlp("gnuplot", "gnuplot", "-d", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    watchChild(pid);
    for (size_t done = 0; done < script.size();) {
        const ssize_t n = ::write(fds[1], script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // gnuplot ended early: its status tells
        done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
    // Waited for unreaped first, so that its pid cannot be another process's
    // while the stop handler may still kill it.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR)
        if (stopRequested()) ::kill(pid, SIGKILL);  // a picture nobody will keep
    watchChild(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether the file ends with a PNG's closing IEND chunk: gnuplot may leave a
// picture cut short by a full disk and still report success.
bool endsLikePng(const fs::path& file) {
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    unsigned char tail[12] = {};
    const bool ok = std::fseek(f, -12, SEEK_END) == 0 && std::fread(tail, 1, 12, f) == 12;
    std::fclose(f);
    return ok && std::memcmp(tail, kEnd, 12) == 0;
}

// The dB range drawn: the curves' own range, at most 42 dB below their top
// (the cut filters' stopbands fall away below it), widened to -3..+3 as far as
// that window allows, so that a flat curve is seen against 0 dB.
void dbRange(const Curves& c, double& lo, double& hi) {
    constexpr double kWindow = 42.0;
    c.extent(lo, hi);
    hi = std::ceil(hi + 1.0);
    lo = std::max(std::floor(lo - 1.0), hi - kWindow);
    hi = std::max(hi, std::min(3.0, lo + kWindow));
    lo = std::min(lo, std::max(-3.0, hi - kWindow));
}

// Draws the picture into `pending`, which the caller commits.
void drawPng(const Curves& c, const std::string& title, const std::string& subtitle, double nyquist,
             const ResponseOptions& opt, PendingFile& pending) {
    const fs::path& target = pending.target();
    double lo = 0, hi = 0;
    dbRange(c, lo, hi);
    const double span = hi - lo;
    const double step = span <= 8 ? 1 : span <= 16 ? 2 : span <= 48 ? 6 : 12;

    std::string script;
    char buf[512];
    std::snprintf(buf, sizeof buf, "set terminal pngcairo size %d,%d noenhanced font 'DejaVu Sans,11'\n", opt.width,
                  opt.height);
    script += buf;
    script += "set output " + gnuplotText(pending.tempPath().string()) + "\n";
    script += "set title " + gnuplotText(wrap(title, 110) + "\n" + subtitle) + "\n";
    script += "set logscale x 10\nset grid xtics mxtics ytics lt 1 lw 1 lc rgb '#e2e2e2', lt 1 lw 1 lc rgb '#f0f0f0'\nset mxtics 10\n";
    std::snprintf(buf, sizeof buf, "set xrange [9.999:%.6g]\nset yrange [%g:%g]\nset ytics %g\n", nyquist, lo, hi, step);
    script += buf;
    script += "set xtics ('10' 10, '20' 20, '50' 50, '100' 100, '200' 200, '500' 500, '1k' 1000, '2k' 2000, "
              "'5k' 5000, '10k' 10000, '20k' 20000, '50k' 50000, '100k' 100000, '200k' 200000)\n";
    script += "set xlabel 'Frequency (Hz)'\nset ylabel 'Magnitude (dB)'\nset key top left box opaque\n";
    script += "set border lw 1\nset datafile separator ','\n$data << EOD\n";
    for (size_t i = 0; i < c.freq.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%.9g", c.freq[i]);
        script += buf;
        for (const auto& curve : c.db) {
            std::snprintf(buf, sizeof buf, ",%.6f", std::max(curve[i], -300.0));
            script += buf;
        }
        script += "\n";
    }
    script += "EOD\nplot ";
    const char* colours[] = {"#1f5fbf", "#d0401b", "#2a9d4a", "#9a4fc0"};
    const char* dash[] = {"1", "2", "1", "2"};
    for (size_t k = 0; k < c.names.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%s$data using 1:%zu with lines lw %s lc rgb '%s' dt %s title %s",
                      k ? ", " : "", k + 2, k < 2 ? "2.5" : "1.8", colours[k % 4], dash[k % 4], gnuplotText(c.names[k]).c_str());
        script += buf;
    }
    script += "\n";

    const int status = runGnuplot(script);
    throwIfStopped();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        throw Failure("cannot write " + quote(target) + ": " + std::strerror(EFBIG));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            throw Failure("gnuplot is not installed (install the gnuplot-nox package)");
        throw Failure("gnuplot could not draw " + quote(target));
    }
    std::error_code ec;
    if (fs::file_size(pending.tempPath(), ec) == 0) throw Failure("gnuplot wrote no picture for " + quote(target));
    if (!endsLikePng(pending.tempPath()))
        throw Failure("gnuplot wrote an incomplete picture for " + quote(target) + " (is the disk full?)");
}

// Writes the table into `pending`, which the caller commits.
void writeCsv(const Curves& c, PendingFile& pending) {
    std::string text = "frequency_hz";
    for (const std::string& n : c.names) text += "," + lower(n) + "_db";
    text += "\n";
    char buf[64];
    for (size_t i = 0; i < c.freq.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%.6g", c.freq[i]);
        text += buf;
        for (const auto& curve : c.db) {
            std::snprintf(buf, sizeof buf, ",%.6f", curve[i]);
            text += buf;
        }
        text += "\n";
    }
    pending.write(text.data(), text.size());
}

}  // namespace

int runResponse(const ResponseOptions& opt) {
    if (!opt.png && !opt.csv) throw Failure("say where the response goes: --png FILE and/or --csv FILE");
    if (!(opt.rate >= 8000 && opt.rate <= 384000)) throw Failure("--rate must lie between 8000 and 384000 Hz");
    if (opt.png) {
        if (lower(opt.png->extension().string()) != ".png") throw Failure("--png needs a .png file name");
        checkWritable(*opt.png, opt.force);
    }
    if (opt.csv) checkWritable(*opt.csv, opt.force);
    if (opt.png && opt.csv && samePath(*opt.png, *opt.csv))
        throw Failure("--png and --csv name the same file " + quote(*opt.png) + "; give two names");

    Plugin plugin(Plugin::openLibrary(locatePlugin(opt.config.pluginName)));
    configure(plugin, opt.config);
    if (const std::string note = plugin.linkNote(opt.config.settings); !note.empty()) warnOnce(note);
    // About 1.4 s or more of response; FFT zero-padded to twice that.
    int frames = 1;
    while (frames < static_cast<int>(opt.rate * 1.4)) frames *= 2;
    const auto h = impulses(plugin, opt.rate, 4096, frames);
    const int size = 2 * frames;
    const double binHz = opt.rate / size;

    // h[in][out]. Left and right are the direct paths; when the plug-in mixes
    // the channels (mid/side processing), mid and side are drawn as well.
    std::vector<std::vector<Spectrum>> H(h.size());
    for (size_t i = 0; i < h.size(); ++i)
        for (const auto& ch : h[i]) H[i].push_back(fft(ch, size));
    const bool stereo = H.size() == 2 && H[0].size() == 2;
    Curves curves;
    const double nyquist = opt.rate / 2;
    const int perDecade = 200;
    for (int k = 0;; ++k) {
        const double f = 10.0 * std::pow(10.0, static_cast<double>(k) / perDecade);
        if (f >= nyquist * (1 - 1e-9)) break;
        curves.freq.push_back(f);
    }
    curves.freq.push_back(nyquist);
    std::vector<Spectrum> spectra;
    if (stereo) {
        const size_t bins = H[0][0].size();
        Spectrum mid(bins), side(bins);
        double cross = 0;
        for (size_t b = 0; b < bins; ++b) {
            mid[b] = 0.5 * (H[0][0][b] + H[1][0][b] + H[0][1][b] + H[1][1][b]);
            side[b] = 0.5 * (H[0][0][b] - H[1][0][b] - H[0][1][b] + H[1][1][b]);
            cross = std::max({cross, std::abs(H[0][1][b]), std::abs(H[1][0][b])});
        }
        spectra = {H[0][0], H[1][1]};
        curves.names = {"Left", "Right"};
        if (cross > 1e-4) {
            spectra.push_back(mid);
            spectra.push_back(side);
            curves.names.push_back("Mid");
            curves.names.push_back("Side");
            curves.midSide = true;
        }
    } else if (H[0].size() == 2) {
        // One input feeding two outputs.
        spectra = {H[0][0], H[0][1]};
        curves.names = {"Left", "Right"};
    } else {
        spectra = {H[0][0]};
        curves.names = {"Output"};
    }
    for (const Spectrum& s : spectra) {
        std::vector<double> v;
        for (double f : curves.freq) v.push_back(at(s, f, binHz));
        curves.db.push_back(std::move(v));
    }

    const std::string settings = plugin.describeSettings();
    char sub[160];
    std::snprintf(sub, sizeof sub, "%g Hz, measured through processReplacing%s", opt.rate,
                  curves.midSide ? " (mid/side shown because the channels interact)" : "");
    // Both or neither: a picture that fails takes the table with it.
    std::optional<PendingFile> csv, png;
    if (opt.csv) writeCsv(curves, csv.emplace(*opt.csv, opt.force));
    if (opt.png) drawPng(curves, plugin.name + ": " + settings, sub, nyquist, opt, png.emplace(*opt.png, opt.force));
    if (csv) csv->commit();
    if (png) png->commit();

    double lo = 0, hi = 0;
    curves.extent(lo, hi);
    printResult("%s: %s at %g Hz; response %s to %s dB from 10 Hz to %g Hz\n", plugin.name.c_str(), settings.c_str(),
                opt.rate, formatDb(lo).c_str(), formatDb(hi).c_str(), nyquist);
    if (opt.png) printResult("picture: %s\n", opt.png->string().c_str());
    if (opt.csv) printResult("table: %s\n", opt.csv->string().c_str());
    return kExitOk;
}

}  // namespace velt

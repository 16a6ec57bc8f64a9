/*
 * Renders audio files through a plug-in and reports level, loudness and clipping before and after.
 * runRender turns the inputs into Job records, checks the output paths, and gives each worker its
 * own plug-in instance of one shared library. Workers draw job indices from an atomic counter and
 * call renderFile, which configures the instance, streams the file through it block by block and
 * commits the output only at the end. Results come back in each Job and are read after the threads
 * are joined. The progress view is the one object that workers update together, under its own
 * mutex.
 */
#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "audiofile.h"
#include "loudness.h"
#include "output.h"
#include "preset.h"

namespace velt {

// The preset goes in first and the single settings after it, so a setting overrides the value the
// preset gave the same parameter. A preset already in `loaded` wins over the path, which is read
// only when `loaded` is empty. The result is the preset's program name, empty without a preset or
// when its kind carries none.
std::string configure(Plugin& plugin, const Configuration& config) {
    std::string programName;
    std::shared_ptr<const Preset> preset = config.loaded;
    if (!preset && config.preset) preset = std::make_shared<const Preset>(readPreset(*config.preset, plugin));
    if (preset) {
        applyPreset(plugin, *preset);
        programName = preset->programName;
    }
    for (const Setting& s : config.settings) plugin.apply(s);
    reclaimProcess();  // a plug-in may move the folder or take signals while it takes values
    return programName;
}

namespace {

// Filled by renderFile and returned only when a render completes, so a failed or stopped job keeps
// these defaults. The "In" values cover the file's own frames, the "Out" values the frames
// written.
struct Stats {
    double seconds = 0;
    int rate = 0;
    int channelsIn = 0, channelsOut = 0;
    double peakIn = 0, peakOut = 0, lufsIn = 0, lufsOut = 0;
    uint64_t clipped = 0;
    uint64_t nonFiniteIn = 0, nonFiniteOut = 0;
    bool pcm = false;      // NaN written as 0, infinities as full scale
    bool encoded = false;  // Vorbis or Opus: the file decodes to other samples than those measured
    std::string format;
    // Set by chooseOutputFormat, and printed after rendering if not empty.
    std::string note;
};

// Renders one file and leaves the plug-in stopped on success. Any exception leaves before
// pending.commit(), so a refusal, an error or a stop request commits no output. Channel counts and
// format are settled before the plug-in is touched.
Stats renderFile(Plugin& plugin, const fs::path& inPath, const fs::path& outPath, const RenderOptions& opt,
                 const std::function<void(double)>& progress) {
    SoundFile in = SoundFile::openRead(inPath);
    const int channels = in.channels();
    if (channels < 1 || channels > 2)
        throw Failure("input " + quote(inPath) + " has " + std::to_string(channels) +
                      " channels; velt renders mono and stereo files");
    const int rate = in.rate();
    // 0 in the options means as many channels as the input.
    const int outChannels = opt.channels != 0 ? opt.channels : channels;
    const int pluginIns = std::max(plugin.fx().numInputs(), 0);
    const int pluginOuts = plugin.fx().numOutputs();
    if (pluginOuts < 1) throw Failure(plugin.name + " has no audio outputs");
    // Too few inputs is a warning and not an error: a plug-in without inputs still renders, for as
    // long as the file lasts.
    if (pluginIns < channels)
        warnOnce(plugin.name + " has " +
                 (pluginIns == 0 ? "no audio inputs; the audio" : "one audio input; the right channel") + " of " +
                 quote(inPath) + " is not used");

    Stats stats;
    const int format = chooseOutputFormat(outPath, in.info().format, opt.subtype, outChannels, rate, stats.note);
    checkFits(outPath, format, outChannels, in.frames());  // the output has as many frames as the input
    PendingFile pending(outPath, opt.force);
    SoundFile out = SoundFile::openWrite(pending.fd(), outPath, format, outChannels, rate);

    // A worker reuses its instance for file after file, and an earlier render may have ended in an
    // exception while processing. So each file begins with a stop and applies the preset and
    // settings again before starting at its own rate.
    plugin.stop();
    configure(plugin, opt.config);
    plugin.start(rate, opt.block);
    // Read after start(), once the configuration and this file's rate are in place. A negative
    // delay counts as none.
    const int latency = std::max(plugin.effect().initialDelay, 0);

    const auto block = static_cast<size_t>(opt.block);
    std::vector<float> inFrames(block * static_cast<size_t>(channels));
    std::vector<float> outFrames(block * static_cast<size_t>(outChannels));
    // The plug-in takes one buffer per channel while the file is interleaved. The pointers
    // collected below stay valid because these vectors are never resized.
    std::vector<std::vector<float>> ins(static_cast<size_t>(pluginIns), std::vector<float>(block));
    std::vector<std::vector<float>> outs(static_cast<size_t>(pluginOuts), std::vector<float>(block));
    std::vector<float*> inPtr, outPtr;
    for (auto& c : ins) inPtr.push_back(c.data());
    for (auto& c : outs) outPtr.push_back(c.data());
    // Where the channel count changes, the mono side is measured as heard on
    // both loudspeakers, so that before and after compare like with like.
    Meter meterIn(channels, rate, outChannels == 2), meterOut(outChannels, rate, channels == 2);

    // At least 1, so that an empty file does not divide by zero in the progress fraction.
    const double total = static_cast<double>(std::max<sf_count_t>(in.frames(), 1));
    sf_count_t done = 0;
    // The first `latency` output frames are dropped and as many frames of silence are fed in after
    // the file, so the output lines up with the input and has its length. With latency 100, block
    // 64 and 200 frames: input runs as 64, 64, 64, 8, then 64 and 36 of silence; output loses 64
    // and 36, leaving 28 + 64 + 8 + 64 + 36 = 200.
    int skip = latency, pad = latency;
    // What a plug-in changes in the process while it processes is put back
    // this often (a few system calls), and before the output is committed.
    constexpr long kReclaimBlocks = 64;
    long blocks = 0;
    for (;;) {
        throwIfStopped();
        auto n = static_cast<size_t>(in.read(inFrames.data(), static_cast<sf_count_t>(block)));
        // The file has ended: feed silence until `pad` is used up. These frames reach neither
        // meterIn nor `done`, so the input figures describe the file alone.
        if (n == 0) {
            if (pad == 0) break;
            n = std::min(block, static_cast<size_t>(pad));
            pad -= static_cast<int>(n);
            std::fill(inFrames.begin(), inFrames.end(), 0.0f);
        } else {
            meterIn.add(inFrames.data(), n);
            done += static_cast<sf_count_t>(n);
        }
        // Input k takes file channel k; a mono file feeds every input.
        for (size_t k = 0; k < ins.size(); ++k) {
            float* dst = ins[k].data();
            if (static_cast<int>(k) < channels || channels == 1) {
                const size_t src = channels == 1 ? 0 : k;
                for (size_t f = 0; f < n; ++f) dst[f] = inFrames[f * static_cast<size_t>(channels) + src];
            } else {
                // Inputs beyond a stereo file's two channels get silence, overwritten every block
                // so that nothing old is left in them.
                std::fill(dst, dst + n, 0.0f);
            }
        }
        // n is below the block size for a short last read or the last stretch of silence, so the
        // plug-in must accept any count from 1 to the block size.
        plugin.process(inPtr.empty() ? nullptr : inPtr.data(), outPtr.data(), static_cast<int>(n));
        // Latency longer than a block is taken off over several blocks: with skip 100 and n 64,
        // `first` is 64 and then 36.
        const size_t first = std::min(n, static_cast<size_t>(skip));
        skip -= static_cast<int>(first);
        // Kept frames are packed from the start of outFrames whatever `first` is. An output
        // channel the plug-in lacks repeats its last one, so a one-output plug-in fills both sides
        // of a stereo file; outputs beyond outChannels are dropped, not mixed in.
        size_t frames = 0;
        for (size_t f = first; f < n; ++f, ++frames)
            for (int c = 0; c < outChannels; ++c)
                outFrames[frames * static_cast<size_t>(outChannels) + static_cast<size_t>(c)] =
                    outs[static_cast<size_t>(std::min(c, pluginOuts - 1))][f];
        if (frames > 0) {
            meterOut.add(outFrames.data(), frames);
            out.write(outFrames.data(), static_cast<sf_count_t>(frames));
        }
        if (progress) progress(static_cast<double>(done) / total);
        if (++blocks % kReclaimBlocks == 0) reclaimProcess();
    }
    plugin.stop();
    // Closed before the commit, so that the file is completely written when it takes its final
    // place.
    out.close();
    pending.commit();
    // SF_COUNT_MAX stands for a length libsndfile does not know, so there is nothing to compare. A
    // mismatch is only a warning; the output is already committed.
    if (in.frames() != SF_COUNT_MAX && done != in.frames())
        warnOnce("input " + quote(inPath) + " gave " + std::to_string(done) + " frames of the " +
                 std::to_string(in.frames()) + " its header promises; it may be damaged or cut short");

    // Counted from the frames really read, not from the header: 441000 frames at 44100 Hz are 10
    // seconds.
    stats.seconds = static_cast<double>(done) / rate;
    stats.rate = rate;
    stats.channelsIn = channels;
    stats.channelsOut = outChannels;
    stats.peakIn = meterIn.peakDb();
    stats.peakOut = meterOut.peakDb();
    stats.lufsIn = meterIn.loudness();
    stats.lufsOut = meterOut.loudness();
    if (std::isnan(stats.lufsIn) || std::isnan(stats.lufsOut))
        warnOnce("loudness cannot be measured at " + std::to_string(rate) +
                 " Hz (EBU R 128 weighting needs about 3.4 kHz or more); it reads n/a");
    stats.clipped = meterOut.clipped();
    stats.nonFiniteIn = meterIn.nonFinite();
    stats.nonFiniteOut = meterOut.nonFinite();
    stats.pcm = pcmBits(format & SF_FORMAT_SUBMASK) > 0;
    stats.format = sampleFormatName(format);
    // The Ogg container covers both Vorbis and Opus here.
    stats.encoded = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    return stats;
}

// Progress on standard error while it is a terminal: one bar per file.
class ProgressView {
  public:
    // Disabled, or with standard error not a terminal, the public methods return before locking or
    // drawing. Names are cut to 40 columns at most, and more than 24 files share one counter line
    // instead of a bar each.
    ProgressView(std::vector<std::string> names, bool enabled)
        : names_(std::move(names)), lines_(names_.size()), enabled_(enabled && ::isatty(2) == 1) {
        width_ = 0;
        for (const std::string& n : names_) width_ = std::max(width_, textColumns(n));
        width_ = std::min<size_t>(width_, 40);
        compact_ = names_.size() > 24;
        for (size_t i = 0; i < names_.size(); ++i) lines_[i] = "waiting";
        if (enabled_) draw(true);
    }

    // Called from the worker threads. The new text is always stored, but drawing is limited to
    // once in 80 ms across all files, so a skipped change shows at the next draw.
    void update(size_t i, double fraction) {
        if (!enabled_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        // The clamp also keeps `fill` within 0 to 20, so the count of dashes cannot go negative. A
        // fraction of 0.475 gives 47%, 9 marks and 11 dashes.
        const int pct = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
        const int fill = pct / 5;
        lines_[i] = "[" + std::string(static_cast<size_t>(fill), '#') + std::string(static_cast<size_t>(20 - fill), '-') +
                    "] " + std::to_string(pct) + "%";
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ > std::chrono::milliseconds(80)) draw(false);
    }

    // Draws without the time limit, so that a final status is not held back.
    void finish(size_t i, const std::string& status) {
        if (!enabled_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        lines_[i] = status;
        ++finished_;
        draw(false);
    }

    void close() {
        if (!enabled_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        draw(false);
        // A single progress line is wiped to make room for the result; the block of one line per
        // file stays on screen.
        if (compact_ || names_.size() == 1) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

  private:
    // With a width of 40, a name of 45 columns becomes its first 39 and a "~".
    std::string line(size_t i) const {
        const std::string& n = names_[i];
        return padTo(textColumns(n) > width_ ? columnPrefix(n, width_ - 1) + "~" : n, width_) + "  " + lines_[i];
    }

    // Lines are cut to the terminal's width: one that wrapped would take two
    // rows, and the redraw moves up one row per line.
    void draw(bool first) {
        // The caller holds mutex_, except in the constructor, where no other thread knows the
        // object yet.
        last_ = std::chrono::steady_clock::now();
        const size_t columns = terminalColumns(2);
        if (compact_ || names_.size() == 1) {
            std::string text = names_.size() == 1 ? line(0)
                                                  : std::to_string(finished_) + "/" + std::to_string(names_.size()) +
                                                        " files done";
            std::fprintf(stderr, "\r\033[K%s", fitColumns(text, columns).c_str());
        } else {
            // Each row ends in a newline, so the cursor rests below the block and must climb one
            // row per file before redrawing. The first draw has nothing to climb over.
            if (!first) std::fprintf(stderr, "\033[%zuA", names_.size());
            for (size_t i = 0; i < names_.size(); ++i)
                std::fprintf(stderr, "\r\033[K%s\n", fitColumns(line(i), columns).c_str());
        }
        std::fflush(stderr);
    }

    // Must stay declared before lines_, whose size is taken from it during construction.
    std::vector<std::string> names_;
    std::vector<std::string> lines_;
    bool enabled_;
    bool compact_ = false;
    size_t width_ = 0;
    // Counts failed files too, since they also go through finish().
    size_t finished_ = 0;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
};

std::string summaryLine(const fs::path& in, const fs::path& out, const Stats& s) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s -> %s: %s, %d Hz, %d ch, %s; peak %s -> %s dBFS; loudness %s -> %s LUFS; %llu clipped samples",
                  in.filename().c_str(), out.string().c_str(), formatDuration(s.seconds).c_str(), s.rate,
                  s.channelsOut, s.format.c_str(), formatDb(s.peakIn).c_str(), formatDb(s.peakOut).c_str(),
                  formatDb(s.lufsIn).c_str(), formatDb(s.lufsOut).c_str(),
                  static_cast<unsigned long long>(s.clipped));
    std::string line = buf;
    if (s.encoded) line += " (before encoding)";
    if (s.nonFiniteOut > 0) line += "; " + std::to_string(s.nonFiniteOut) + " non-finite samples";
    return line;
}

// A warning for an output with NaN or infinite samples (exit status unchanged:
// they may well come from the input).
void warnNonFinite(const fs::path& out, const Stats& s) {
    if (s.nonFiniteOut == 0) return;
    std::string text = quote(out) + " has " + std::to_string(s.nonFiniteOut) +
                       " samples that are NaN or infinite; the peak and loudness leave them out";
    if (s.pcm) text += "; the file holds NaN as 0 and infinities as full scale";
    if (s.nonFiniteIn > 0) text += " (the input has " + std::to_string(s.nonFiniteIn) + ")";
    std::fprintf(stderr, "velt: warning: %s\n", text.c_str());
}

// One input and its outcome. While rendering, only the worker that drew its index writes to it, so
// it needs no lock; the other fields are read after the join.
struct Job {
    fs::path in, out;
    bool ok = false;
    bool stopped = false;  // not rendered, or not to its end, because of a stop request
    std::string error;
    Stats stats;
};

void printTable(const std::vector<Job>& jobs) {
    // 4 is the width of the heading "file".
    size_t w = 4;
    for (const Job& j : jobs) w = std::max(w, textColumns(j.in.filename().string()));
    printResult("%s  %-9s  %12s  %8s  %8s  %8s  %8s  %7s\n", padTo("file", w).c_str(), "status", "duration",
                "peak in", "peak out", "LUFS in", "LUFS out", "clipped");
    for (const Job& j : jobs) {
        const std::string name = padTo(j.in.filename().string(), w);
        if (j.ok)
            printResult("%s  %-9s  %12s  %8s  %8s  %8s  %8s  %7llu\n", name.c_str(), "ok",
                        formatDuration(j.stats.seconds).c_str(), formatDb(j.stats.peakIn).c_str(),
                        formatDb(j.stats.peakOut).c_str(), formatDb(j.stats.lufsIn).c_str(),
                        formatDb(j.stats.lufsOut).c_str(), static_cast<unsigned long long>(j.stats.clipped));
        else if (j.stopped)
            printResult("%s  %-9s  not rendered\n", name.c_str(), "stopped");
        else
            printResult("%s  %-9s  %s\n", name.c_str(), "failed", j.error.c_str());
    }
    if (std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.ok && j.stats.encoded; }))
        printResult("(Ogg and Opus rows: peak, loudness and clipping of the samples before encoding)\n");
}

}  // namespace

// With outDir every input becomes a job there; without it only the first input is rendered, to
// `output`, which must then be set. A single file's failure is thrown to the caller, while a batch
// carries on past failed files and returns kExitFailure at the end.
int runRender(const std::vector<fs::path>& inputs, const std::optional<fs::path>& output,
              const std::optional<fs::path>& outDir, int jobsWanted, const RenderOptions& given) {
    // A copy, because the preset, once read, is stored in it for all workers. It is not changed
    // after the threads start.
    RenderOptions options = given;
    std::vector<Job> jobs;
    if (outDir) {
        std::error_code ec;
        if (fs::exists(*outDir, ec) && !fs::is_directory(*outDir, ec))
            throw Failure("output folder " + quote(*outDir) + " is not a folder");
        if (!fs::is_directory(*outDir, ec)) throw Failure("output folder " + quote(*outDir) + " does not exist");
        std::set<fs::path> seen;
        for (const fs::path& in : inputs) {
            Job j;
            j.in = in;
            // The extension is appended, not replaced, so a dot inside the name survives:
            // "take.1.wav" with ".flac" gives "take.1.flac".
            j.out = *outDir / in.stem();
            j.out += options.extension.empty() ? in.extension().string() : options.extension;
            // Inputs from different folders, or differing only in extension, can meet here:
            // a/x.wav and b/x.wav both become x.wav.
            if (!seen.insert(j.out).second)
                throw Failure("two inputs would both be written to " + quote(j.out) + "; rename one of them");
            jobs.push_back(std::move(j));
        }
    } else {
        jobs.push_back({inputs.at(0), output.value(), false, false, {}, {}});
    }
    // Checked for all jobs before the plug-in is loaded, so a bad pair ends the run with nothing
    // rendered.
    for (const Job& j : jobs)
        if (samePath(j.in, j.out)) throw Failure("output " + quote(j.out) + " is the input itself");

    auto library = Plugin::openLibrary(locatePlugin(options.config.pluginName));
    // No more workers than files: 8 wanted for 3 files gives 3.
    const int workers = std::clamp(jobsWanted, 1, static_cast<int>(jobs.size()));
    std::vector<std::unique_ptr<Plugin>> instances;
    for (int w = 0; w < workers; ++w) {
        instances.push_back(std::make_unique<Plugin>(library));
        // The preset is read once: a file changed or removed during a batch
        // changes none of its renders.
        if (w == 0 && options.config.preset)
            options.config.loaded = std::make_shared<const Preset>(readPreset(*options.config.preset, *instances[0]));
        configure(*instances.back(), options.config);  // the first refusal ends the run before any file
    }
    if (const std::string note = instances[0]->linkNote(options.config.settings); !note.empty()) warnOnce(note);
    const bool batch = outDir.has_value();
    if (batch && inputs.size() > 1 && !options.quiet)
        std::fprintf(stderr, "velt: rendering %zu files with %d worker%s (%s)\n", jobs.size(), workers,
                     workers == 1 ? "" : "s", instances[0]->name.c_str());

    std::vector<std::string> names;
    for (const Job& j : jobs) names.push_back(j.in.filename().string());
    ProgressView view(names, !options.quiet);
    std::atomic<size_t> next{0};
    auto work = [&](Plugin& plugin) {
        // fetch_add hands each index to exactly one worker; a worker leaves when its index is past
        // the end.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            Job& j = jobs[i];
            // After a stop request the loop still draws the remaining indices, so that each
            // unstarted job is marked as stopped for the table.
            if (stopRequested()) {
                j.stopped = true;
                j.error = Interrupted().what();
                continue;
            }
            // Exceptions are kept in the job: one escaping from a std::thread would end the whole
            // process, and the other files should still be rendered.
            try {
                j.stats = renderFile(plugin, j.in, j.out, options, [&](double f) { view.update(i, f); });
                j.ok = true;
                view.finish(i, "done");
            } catch (const std::exception& e) {
                j.stopped = dynamic_cast<const Interrupted*>(&e) != nullptr;
                j.error = e.what();
                view.finish(i, std::string("failed: ") + e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    // Worker 0 is the calling thread, so one worker starts no thread at all. `w` is captured by
    // value because the loop changes it while threads are starting.
    for (int w = 1; w < workers; ++w)
        threads.emplace_back([&, w] {
            useClassicLocale();
            work(*instances[static_cast<size_t>(w)]);
        });
    work(*instances[0]);
    // After this no thread uses the instances, the view or the jobs, so they can be destroyed or
    // read without locks.
    for (std::thread& t : threads) t.join();
    view.close();
    instances.clear();

    // Comes before the normal reports and applies even if every file was finished in time.
    if (stopRequested()) {
        if (batch) {
            printTable(jobs);  // which outputs are new, and which were not rendered
            // Pushes the table out before the message on standard error and the exit that follows.
            std::fflush(results());
        }
        size_t finished = 0;
        for (const Job& j : jobs) finished += j.ok ? 1 : 0;
        std::fprintf(stderr, "velt: interrupted; %s\n",
                     finished == 0 ? "no output written"
                                   : (std::to_string(finished) + (finished == 1 ? " finished file" : " finished files") +
                                      " kept, no partial files")
                                         .c_str());
        exitForStopSignal();
    }
    if (!batch) {
        const Job& j = jobs[0];
        if (!j.ok) throw Failure(j.error);
        if (!j.stats.note.empty()) std::fprintf(stderr, "velt: note: %s\n", j.stats.note.c_str());
        warnNonFinite(j.out, j.stats);
        printResult("%s\n", summaryLine(j.in, j.out, j.stats).c_str());
        return kExitOk;
    }
    printTable(jobs);
    for (const Job& j : jobs)
        if (j.ok && !j.stats.note.empty())
            std::fprintf(stderr, "velt: note: %s: %s\n", j.in.c_str(), j.stats.note.c_str());
    for (const Job& j : jobs)
        if (j.ok) warnNonFinite(j.out, j.stats);
    // A stop request was dealt with above, so what is not ok here counts as failed.
    size_t failed = 0;
    for (const Job& j : jobs) failed += j.ok ? 0 : 1;
    if (failed) {
        std::fprintf(stderr, "velt: error: %zu of %zu files failed\n", failed, jobs.size());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace velt

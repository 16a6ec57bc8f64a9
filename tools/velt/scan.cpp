// velt scan: every candidate is opened by a child process (velt itself, run as
// "velt __probe PATH"), so a plug-in that crashes or hangs while loading is
// reported and the scan goes on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "output.h"

namespace velt {

namespace {

// Sorts plug-in candidates into found, skipped and failed, and carries each child's answer home
// over a pipe on this descriptor. runScan gathers the paths, drops duplicates and hands them one
// at a time to probe, which forks velt again. In that child runProbe loads the file and writes one
// JSON object here rather than to stdout, which is sent to /dev/null so that a plug-in's own
// printing cannot mix with it. probe then judges the exit status and the JSON together, and
// runScan prints the table or the JSON list.
constexpr int kResultFd = 3;

// Three outcomes share this type: ok with info filled, skipped, or neither, which counts as
// failed. For the last two, error holds the reason.
struct Probe {
    fs::path path;
    bool ok = false;
    nlohmann::ordered_json info;  // in the probe's order
    std::string error;
    bool skipped = false;  // a library without the entry point: not a plug-in, not a failure
};

// Forks a child, reads its JSON until it ends or the deadline passes, and turns both into a Probe.
// Trouble with the candidate comes back in the result; only a failed pipe or fork, or a stop
// request, throws.
Probe probe(const fs::path& path, double timeout, bool verbose) {
    Probe result;
    result.path = path;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(std::string("cannot start a scan process: ") + std::strerror(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw Failure(std::string("cannot start a scan process: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // velt killed outright takes the probe with it
        // The death signal covers only a parent that dies after the prctl call. If velt ended
        // between fork and prctl, the child already has another parent and leaves here.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        // Both pipe ends are close-on-exec, so the write end has to be made inheritable as
        // kResultFd before the exec, or runProbe would have nothing to write to.
        inheritAs(fds[1], kResultFd);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (!verbose) ::dup2(null, 2);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::execl("/proc/self/exe", "velt", "__probe", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(fds[1]);
    std::string text;
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    bool timedOut = false, eof = false;
    int status = 0;
    bool reaped = false;
    // Ends on the child's exit, not on the end of the pipe: a plug-in may close the descriptor and
    // still hang. Reading along the way also keeps a long answer from filling the pipe and
    // blocking the child.
    while (!reaped) {
        if (stopRequested()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // After end of file poll would return at once each time, so the loop sleeps 2 ms between
        // checks instead of spinning.
        if (!eof) {
            pollfd p{fds[0], POLLIN, 0};
            // Waits at most 50 ms, so that an exit or a stop request is noticed without any data
            // arriving. With 12 ms left it waits only those 12.
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
            if (r > 0) {
                char buf[4096];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n > 0) text.append(buf, static_cast<size_t>(n));
                else if (n == 0) eof = true;
            }
        } else {
            ::usleep(2000);
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    }
    // Reached on timeout or stop. The group kill also takes processes the plug-in started in that
    // group; the blocking wait then leaves no zombie.
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Whatever the child wrote before it ended.
    for (;;) {
        char buf[4096];
        pollfd p{fds[0], POLLIN, 0};
        // The zero timeout matters: a surviving descendant may hold the write end open, and a
        // blocking read would then never see the end of the pipe.
        if (::poll(&p, 1, 0) <= 0) break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Thrown only now, with the child reaped and the pipe closed.
    throwIfStopped();

    char buf[128];
    // Tested before the signal, because the SIGKILL sent above would otherwise be reported as a
    // crash.
    if (timedOut) {
        std::snprintf(buf, sizeof buf, "did not finish loading within %g s (hangs); stopped", timeout);
        result.error = buf;
        return result;
    }
    if (WIFSIGNALED(status)) {
        std::snprintf(buf, sizeof buf, "crashed while loading (%s, signal %d)", ::strsignal(WTERMSIG(status)),
                      WTERMSIG(status));
        result.error = buf;
        return result;
    }
    // With exceptions off, empty or cut-off text gives a discarded value that is not an object, so
    // it falls through to the plain status message below.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && j.is_object() && j.contains("skipped")) {
        result.skipped = true;
        result.error = j["skipped"].get<std::string>();
        return result;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && j.is_object() && !j.contains("error")) {
        result.ok = true;
        result.info = j;
        return result;
    }
    if (j.is_object() && j.contains("error")) {
        result.error = j["error"].get<std::string>();
    } else {
        // A failed exec ends up here with status 127.
        std::snprintf(buf, sizeof buf, "ended with status %d while loading", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        result.error = buf;
    }
    return result;
}

}  // namespace

// The child's side of probe: status 0 goes with an identity or a "skipped" object, status 2 with
// an "error" object.
int runProbe(const std::string& path) {
    nlohmann::ordered_json j;
    int status = 0;
    // Plug-in folders also hold the libraries plug-ins link against.
    try {
        bool noEntryPoint = false;
        auto library = Plugin::openLibrary(path, &noEntryPoint);
        if (noEntryPoint) {
            j = {{"skipped", "no VSTPluginMain (nor main): a library, not a plug-in"}};
        } else {
            // The Plugin lives only in this block, so it is destroyed before anything is written;
            // a crash while closing shows up as a signal too.
            Plugin plugin(std::move(library));
            AEffect& e = plugin.effect();
            putIdentity(j, plugin);
            j["parameters"] = e.numParams;
            j["programs"] = e.numPrograms;
            j["inputs"] = e.numInputs;
            j["outputs"] = e.numOutputs;
            j["synth"] = (e.flags & effFlagsIsSynth) != 0;
            j["descriptor"] = plugin.hasDescriptor();
        }
    } catch (const std::exception& ex) {
        // Replaces the whole object, so fields set before the exception do not remain beside the
        // error.
        j = {{"error", ex.what()}};
        status = 2;
    }
    const std::string text = jsonText(j);
    const char* p = text.data();
    size_t left = text.size();
    // write may take only part of the text, so the rest is offered again from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(kResultFd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return status;
}

int runScan(const std::vector<fs::path>& folders, double timeout, bool json, bool verbose) {
    // Written as a negation so that NaN is refused too.
    if (!(timeout > 0)) throw Failure("--timeout must be more than 0 seconds");
    timeout = std::min(timeout, 1e7);  // longer is no limit at all, and would overflow the clock
    // Only folders given by the user are reported when missing; an absent default search folder is
    // passed over silently.
    const bool explicitFolders = !folders.empty();
    const std::vector<fs::path> dirs = explicitFolders ? folders : searchFolders();
    int problems = 0;
    std::vector<fs::path> files;
    std::set<fs::path> seen, named;  // named: files given as such, which must be plug-ins
    for (const fs::path& d : dirs) {
        std::error_code ec;
        if (explicitFolders && fs::is_regular_file(d, ec)) {
            // Keyed by canonical path, so a file reached twice, say through a symlink, is probed
            // once.
            if (seen.insert(fs::weakly_canonical(d, ec)).second) files.push_back(d);
            named.insert(d);
            continue;
        }
        if (explicitFolders && fs::is_directory(d, ec) && ::access(d.c_str(), R_OK | X_OK) != 0) {
            std::fprintf(stderr, "velt: error: cannot read folder %s: %s\n", quote(d).c_str(), std::strerror(errno));
            ++problems;
            continue;
        }
        if (!fs::is_directory(d, ec)) {
            if (explicitFolders) {
                std::fprintf(stderr, "velt: error: %s is neither a folder nor a file\n", quote(d).c_str());
                ++problems;
            }
            continue;
        }
        for (const fs::path& f : pluginFiles(d, true)) {
            const fs::path canonical = fs::weakly_canonical(f, ec);
            // Where the path cannot be made canonical, the path as found serves as the key.
            if (seen.insert(ec ? f : canonical).second) files.push_back(f);
        }
    }
    std::vector<Probe> probes;
    for (const fs::path& f : files) {
        if (::isatty(2) && !json) {
            // The file's own name where its whole path does not fit.
            const size_t columns = terminalColumns(2);
            const std::string whole = "scanning " + f.string();
            // The line must stay on one row, since the erase sequence clears only the row the
            // cursor is on.
            const std::string line = fitColumns(whole, columns);
            std::fprintf(stderr, "\r\033[K%s",
                         line == whole ? line.c_str() : fitColumns("scanning " + f.filename().string(), columns).c_str());
        }
        probes.push_back(probe(f, timeout, verbose));
        // Beside plug-ins a library is skipped; named on its own, it is a failure.
        if (probes.back().skipped && named.count(f) > 0) probes.back().skipped = false;
    }
    if (::isatty(2) && !json) std::fputs("\r\033[K", stderr);

    size_t found = 0, failed = 0, skipped = 0;
    // Each probe raises exactly one counter, so the three add up to the number of files.
    for (const Probe& p : probes) (p.ok ? found : p.skipped ? skipped : failed)++;
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Probe& p : probes) {
            nlohmann::ordered_json j;
            j["path"] = p.path.string();
            j["ok"] = p.ok;
            if (p.ok)
                for (const auto& [k, v] : p.info.items()) j[k] = v;
            else
                j[p.skipped ? "skipped" : "error"] = p.error;
            list.push_back(std::move(j));
        }
        printResult("%s\n", jsonText(list, 2).c_str());
    } else {
        std::vector<std::string> searched;
        for (const fs::path& d : dirs) searched.push_back(d.string());
        printResult("searched %s\n", join(searched, ", ").c_str());
        struct Row {
            std::string name, vendor, id, io;
            int params;
            const fs::path* path;
        };
        std::vector<Row> rows;
        // The starting widths are those of the headings "name", "vendor" and "id"; with vendors of
        // 5 and 9 columns, wv ends at 9.
        size_t wn = 4, wv = 6, wi = 2;
        for (const Probe& p : probes) {
            if (!p.ok) continue;
            // These keys are the ones the child wrote, so a key renamed there must be renamed here
            // as well.
            const auto id = p.info["uniqueId"].get<uint32_t>();
            const std::string t = p.info["uniqueIdText"].get<std::string>();
            // An id 42 with the text "Test" shows as "Test (42)", and without a text as "42".
            Row r{p.info["name"].get<std::string>(), p.info["vendor"].get<std::string>(),
                  t.empty() ? std::to_string(id) : t + " (" + std::to_string(id) + ")",
                  std::to_string(p.info["inputs"].get<int>()) + "/" + std::to_string(p.info["outputs"].get<int>()),
                  p.info["parameters"].get<int>(), &p.path};
            wn = std::max(wn, textColumns(r.name));
            wv = std::max(wv, textColumns(r.vendor));
            wi = std::max(wi, textColumns(r.id));
            rows.push_back(std::move(r));
        }
        if (found) {
            printResult("%s  %s  %s  %6s  %6s  %s\n", padTo("name", wn).c_str(), padTo("vendor", wv).c_str(),
                        padTo("id", wi).c_str(), "params", "in/out", "file");
            for (const Row& r : rows)
                printResult("%s  %s  %s  %6d  %6s  %s\n", padTo(r.name, wn).c_str(), padTo(r.vendor, wv).c_str(),
                            padTo(r.id, wi).c_str(), r.params, r.io.c_str(), r.path->c_str());
        }
        printResult("%zu plug-in%s found, %zu failed", found, found == 1 ? "" : "s", failed);
        if (skipped > 0)
            printResult(", %zu other librar%s skipped", skipped, skipped == 1 ? "y" : "ies");
        printResult("\n");
    }
    // Left out with --json, where the list already carries the reasons and further lines would
    // spoil the document.
    if (!json)
        for (const Probe& p : probes)
            if (p.skipped) printResult("skipped %s: %s\n", p.path.c_str(), p.error.c_str());
    for (const Probe& p : probes)
        if (!p.ok && !p.skipped) std::fprintf(stderr, "velt: error: %s: %s\n", p.path.c_str(), p.error.c_str());
    // Skipped libraries do not affect the status, nor does finding nothing; one failed probe or
    // one unreadable folder does.
    return problems == 0 && failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace velt

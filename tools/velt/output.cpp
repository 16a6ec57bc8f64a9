#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace velt {

namespace {

std::atomic<int> gStopSignal{0};
std::atomic<long long> gStopTime{0};  // CLOCK_MONOTONIC, ns, of the first stop signal
std::atomic<bool> gStopNoticed{false};  // the loops have seen the stop request
std::atomic<pid_t> gChild{0};
mode_t gFileMode = 0644;
std::atomic<bool> gExitExpected{false};
int gStartFolder = -1;  // the working folder velt started in, for reclaimProcess()

std::string errnoText() { return std::strerror(errno); }

// Temporary files not yet committed, for the crash handler: a plug-in that
// crashes the process must not leave them behind. Each slot holds a path owned
// by a live PendingFile (its temp_ string, which is not changed while listed).
constexpr int kPendingSlots = 256;
std::atomic<const char*> gPending[kPendingSlots];

void listPending(const char* path) {
    for (auto& slot : gPending) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return;
    }
}
void unlistPending(const char* path) {
    for (auto& slot : gPending) {
        const char* p = path;
        if (slot.compare_exchange_strong(p, nullptr)) return;
    }
}

void say(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void removePending() {
    for (auto& slot : gPending)
        if (const char* p = slot.load()) ::unlink(p);
}

// Before velt ends at once: kills and reaps the watched child (gnuplot), so
// that it cannot write a pending file again, then removes the pending files.
void abandonOutputs() {
    if (const pid_t child = gChild.load(); child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    removePending();
}

// Ends the process with the default action of `sig` (SIGQUIT without a core
// file: a stop asked for, not a fault to inspect).
[[noreturn]] void dieOf(int sig) {
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);  // blocked while its handler runs
    std::raise(sig);
    std::_Exit(128 + sig);
}

constexpr unsigned kGraceSeconds = 3;     // a stop request no loop has seen by then is forced
constexpr unsigned kCleanupSeconds = 30;  // and a stop seen by a loop must be done by then
constexpr long long kDuplicateNs = 50'000'000;  // the same signal again within this is the same request

long long monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The first stop signal asks the loops to stop and arms SIGALRM: if no loop
// has seen the request within kGraceSeconds (a plug-in that never returns,
// say), or the clean-up is not done within kCleanupSeconds of a loop seeing
// it, the alarm ends the process at once with the pending files removed, as a
// second stop signal does. `timeout` and a kill of the process group deliver
// one request twice within microseconds; that counts once. Only
// async-signal-safe calls.
extern "C" void onStopSignal(int sig) {
    const long long now = monotonicNs();
    int first = 0;
    if (gStopSignal.compare_exchange_strong(first, sig)) {
        gStopTime.store(now);
        if (!gStopNoticed.load()) ::alarm(kGraceSeconds);
        return;
    }
    if (sig == first && sig != SIGALRM && now - gStopTime.load() < kDuplicateNs) return;
    abandonOutputs();
    say(sig == SIGALRM ? "velt: the stop request was not done in time; stopped at once; no partial output left\n"
                       : "velt: stopped at once; no partial output left\n");
    dieOf(first);
}

// Fatal signals: remove the pending files, say so in one line, then die of the
// same signal (SA_RESETHAND has restored its default action). Only
// async-signal-safe calls: unlink, write, raise.
extern "C" void onFatalSignal(int sig) {
    removePending();
    const char* name = sig == SIGSEGV  ? "SIGSEGV, segmentation fault"
                       : sig == SIGBUS ? "SIGBUS, bus error"
                       : sig == SIGILL ? "SIGILL, illegal instruction"
                       : sig == SIGFPE ? "SIGFPE, arithmetic exception"
                                       : "SIGABRT, aborted";
    say("velt: error: crashed (");
    say(name);
    say("), most likely in the plug-in; no partial output left\n");
    std::raise(sig);
}

// exit() called before main() returns: a plug-in ending the process in the
// middle of a run. It must not pass for success or leave temporary files.
extern "C" void onUnexpectedExit() {
    if (gExitExpected.load()) return;
    abandonOutputs();
    say("velt: error: the plug-in ended the process (it called exit) before velt had finished; unfinished outputs "
        "were removed\n");
    std::_Exit(kExitFailure);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
bool gStopHandled[NSIG] = {};  // the stop signals velt handles (not those ignored from the start)

void setStopAction(int sig) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}
void setFatalAction(int sig) {
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_NODEFER | SA_RESETHAND;
    ::sigaction(sig, &fatal, nullptr);
}

// Whether `sig`'s action is still the plain handler `handler`.
bool actionIs(int sig, void (*handler)(int)) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == handler;
}

FILE* gResults = nullptr;

}  // namespace

void prepareProcess() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    std::signal(SIGCHLD, SIG_DFL);
    gStartFolder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);  // also where velt may only search
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    useClassicLocale();
}

void separatePluginOutput() {
    std::fflush(stdout);
    const int keep = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (keep < 0) return;
    FILE* f = ::fdopen(keep, "w");
    if (f == nullptr) {
        ::close(keep);
        return;
    }
    if (::isatty(keep)) std::setvbuf(f, nullptr, _IOLBF, 0);
    ::dup2(2, 1);
    gResults = f;
}

FILE* results() { return gResults != nullptr ? gResults : stdout; }

void printResult(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(results(), format, args);
    va_end(args);
}

void installStopHandlers() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    gFileMode = 0666 & ~mask;
    // Every signal whose default ends the process asks to stop; one ignored
    // from the start (nohup) stays ignored.
    for (const int sig : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        gStopHandled[sig] = true;
        setStopAction(sig);
    }
    // Writes to a closed pipe and past the file size limit fail with EPIPE and
    // EFBIG and are reported as the write errors they are.
    for (const int sig : kIgnoredSignals) std::signal(sig, SIG_IGN);
    for (const int sig : kFatalSignals) setFatalAction(sig);
    std::atexit(onUnexpectedExit);
}

void expectExit() { gExitExpected.store(true); }

void reclaimProcess() {
    std::vector<std::string> taken;
    auto note = [&taken](int sig) {
        const std::string name = sigabbrev_np(sig);
        if (std::find(taken.begin(), taken.end(), name) == taken.end()) taken.push_back(name);
    };
    // The actions first, then what is blocked on this thread (later threads
    // inherit its mask).
    sigset_t mine, held;
    sigemptyset(&held);
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &mine) != 0) sigemptyset(&mine);
    auto unblock = [&](int sig) {
        if (sigismember(&mine, sig) != 1) return;
        sigaddset(&held, sig);
        note(sig);
    };
    for (const int sig : kStopSignals)
        if (gStopHandled[sig] && !actionIs(sig, onStopSignal)) {
            setStopAction(sig);
            note(sig);
        }
    for (const int sig : kIgnoredSignals)
        if (!actionIs(sig, SIG_IGN)) {
            std::signal(sig, SIG_IGN);
            note(sig);
        }
    for (const int sig : kFatalSignals)
        if (!actionIs(sig, onFatalSignal)) {
            setFatalAction(sig);
            note(sig);
        }
    for (const int sig : kStopSignals)
        if (gStopHandled[sig]) unblock(sig);
    for (const int sig : kFatalSignals) unblock(sig);
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    if (!taken.empty())
        warnOnce("the plug-in replaced or blocked velt's handling of SIG" + join(taken, ", SIG") +
                 "; velt put it back, so that stop requests and crashes are still handled");
    struct stat start {}, now {};
    if (gStartFolder >= 0 && ::fstat(gStartFolder, &start) == 0 &&
        (::stat(".", &now) != 0 || now.st_dev != start.st_dev || now.st_ino != start.st_ino) &&
        ::fchdir(gStartFolder) == 0)
        warnOnce("the plug-in changed the working folder; velt changed it back, so that file names keep their meaning");
}

bool stopRequested() {
    if (gStopSignal.load(std::memory_order_relaxed) == 0) return false;
    if (!gStopNoticed.exchange(true)) ::alarm(kCleanupSeconds);
    return true;
}
int stopSignal() { return gStopSignal.load(); }

void watchChild(pid_t pid) { gChild.store(pid); }

void inheritAs(int fd, int target) {
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

void exitForStopSignal() {
    std::fflush(results());
    dieOf(stopSignal() != 0 ? stopSignal() : SIGINT);
}

void checkWritable(const fs::path& target, bool overwrite) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Failure("output folder " + quote(folder) + " does not exist");
    if (fs::is_directory(target, ec)) throw Failure("output " + quote(target) + " is a folder");
    // Outputs are renamed into place, which would replace a device or a pipe
    // (/dev/stdout, say) with a plain file.
    if (fs::exists(target, ec) && !fs::is_regular_file(target, ec))
        throw Failure("output " + quote(target) + " is not a regular file; velt writes files");
    if (!overwrite && fs::exists(fs::symlink_status(target, ec)))
        throw Failure("output " + quote(target) + " exists; use --force to overwrite it");
}

bool samePath(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ca.empty() && ca == cb;
}

PendingFile::PendingFile(fs::path target, bool overwrite) : target_(std::move(target)), overwrite_(overwrite) {
    checkWritable(target_, overwrite_);
    const fs::path given = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    // "." + name + ".velt-XXXXXX" must itself fit the folder's name limit: the
    // copied name is cut as far as needed.
    const long nameMax = ::pathconf(given.c_str(), _PC_NAME_MAX);
    const size_t room = static_cast<size_t>(nameMax > 13 ? nameMax : 255) - 13;
    const std::string name = utf8Prefix(target_.filename().string(), room);
    // An absolute name where it fits, so that the clean-up finds the file
    // wherever the working folder is by then.
    std::error_code ec;
    fs::path folder = target_.has_parent_path() ? fs::absolute(given, ec) : fs::current_path(ec);
    if (ec || folder.empty() || folder.native().size() + name.size() + 14 >= PATH_MAX) folder = given;
    std::string pattern = (folder / ("." + name + ".velt-XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);  // not inherited by gnuplot or a probe
    if (fd_ < 0) throw Failure("cannot create a file in " + quote(given) + ": " + errnoText());
    temp_ = std::move(pattern);
    listPending(temp_.c_str());
    ::fchmod(fd_, gFileMode);
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) {
        // Then unlisted: a stop signal in between finds it gone.
        if (::unlink(temp_.c_str()) != 0 && errno != ENOENT)
            std::fprintf(stderr, "velt: warning: cannot remove the unfinished %s: %s\n", quote(temp_).c_str(),
                         errnoText().c_str());
        unlistPending(temp_.c_str());
    }
}

void PendingFile::write(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure("cannot write " + quote(target_) + ": " + errnoText());
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void PendingFile::commit() {
    throwIfStopped();
    reclaimProcess();  // a plug-in may have moved the working folder while it processed
    if (::fsync(fd_) != 0 && errno != EINVAL)
        throw Failure("cannot write " + quote(target_) + ": " + errnoText());
    if (::close(fd_) != 0) {
        fd_ = -1;
        throw Failure("cannot write " + quote(target_) + ": " + errnoText());
    }
    fd_ = -1;
    // The temporary name stays listed until it is gone (renamed, or linked and
    // removed), so that a stop signal in between cannot leave it behind.
    if (overwrite_) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            throw Failure("cannot create " + quote(target_) + ": " + errnoText());
    } else {
        if (::link(temp_.c_str(), target_.c_str()) == 0) {
            ::unlink(temp_.c_str());
        } else {
            if (errno == EEXIST) throw Failure("output " + quote(target_) + " exists; use --force to overwrite it");
            // File systems without hard links: check, then rename.
            std::error_code ec;
            if (fs::exists(fs::symlink_status(target_, ec)))
                throw Failure("output " + quote(target_) + " exists; use --force to overwrite it");
            if (::rename(temp_.c_str(), target_.c_str()) != 0)
                throw Failure("cannot create " + quote(target_) + ": " + errnoText());
        }
    }
    unlistPending(temp_.c_str());
    committed_ = true;
}

}  // namespace velt

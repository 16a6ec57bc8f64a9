// Output files that appear only when complete, and the stop request that
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM raise.
//
// A PendingFile is written under a temporary name in the target's own folder and
// moved into place by commit(); destroying it uncommitted removes the temporary
// file. A stop signal only sets a flag: long loops poll stopRequested() and
// unwind, so every PendingFile is cleaned up by its destructor. A second stop
// signal, 3 s without a loop having seen the request (a plug-in that never
// returns), or 30 s of clean-up after that, removes the pending files and ends
// the process at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "common.h"

namespace velt {

// First thing in main(): opens /dev/null (read-only) on any of descriptors 0
// to 2 that is closed, so that no output file takes one of those numbers (and a
// closed standard output still fails to write); restores the default SIGCHLD
// action and an empty signal mask, which a parent may have left otherwise; and
// makes the C locale this thread's, whatever a plug-in sets globally.
void prepareProcess();
// Once the arguments are parsed: velt's results go on to the standard output
// through results(), and descriptor 1 becomes a copy of standard error, so
// that what plug-ins print never mixes with them. Until then results() is stdout.
void separatePluginOutput();
FILE* results();
// printf to results().
[[gnu::format(printf, 1, 2)]] void printResult(const char* format, ...);

// Installs the stop handlers, ignores SIGPIPE and SIGXFSZ (their writes fail
// instead), and installs handlers that remove pending files when the process
// crashes (a plug-in fault); call once from main(). Also makes an exit()
// before expectExit() (a plug-in's) a failure that removes the pending files.
void installStopHandlers();
// main(), just before it returns: from here on exit() is velt's own.
void expectExit();
// After velt called into a plug-in (loading, opening, settings, presets,
// switching on, every 64 blocks of a render, before a commit): puts back the
// working folder and the signal actions and mask of installStopHandlers()
// where the plug-in changed them, with a warning, so that relative paths and
// stop requests keep working. Batch workers run in parallel, so a plug-in
// that moves the folder while it processes can still mislead another
// worker's file names until then.
void reclaimProcess();
bool stopRequested();  // also marks the request seen, which gives the clean-up its own time
int stopSignal();  // the signal that asked to stop, 0 if none
// Thrown by loops that saw a stop request.
struct Interrupted : Failure {
    Interrupted() : Failure("interrupted") {}
};
inline void throwIfStopped() {
    if (stopRequested()) throw Interrupted();
}
// After cleanup: ends the process with the default action of the stop signal.
[[noreturn]] void exitForStopSignal();
// In a child between fork and exec: descriptor `fd` as number `target`, kept
// across exec. dup2 clears close-on-exec, but not when `fd` already is
// `target` (a pipe made while standard input was closed, say).
void inheritAs(int fd, int target);
// A child process that a second stop signal kills (and waits for) before the
// pending files are removed, so that it cannot write one again; 0 for none.
void watchChild(pid_t pid);

// Fails with a clear message when `target` cannot be written: its folder is
// missing, or it exists and `overwrite` is false.
void checkWritable(const fs::path& target, bool overwrite);

// Whether two paths name one file: the same file when both exist (links
// included), else the same path once made absolute and normal.
bool samePath(const fs::path& a, const fs::path& b);

class PendingFile {
  public:
    PendingFile(fs::path target, bool overwrite);  // checks, then creates the temporary file
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    const fs::path& tempPath() const { return temp_; }
    const fs::path& target() const { return target_; }
    // Writes all bytes to the descriptor; throws on failure.
    void write(const void* data, size_t size);
    // Flushes and moves the file into place. Without `overwrite` an output that
    // appeared in the meantime is not replaced (link, then unlink).
    void commit();

  private:
    fs::path target_;
    fs::path temp_;
    bool overwrite_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace velt

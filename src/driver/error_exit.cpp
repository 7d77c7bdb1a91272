// The one exit on a failure, the interrupt handler and the release of the lists.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "archive/archive.h"
#include "base/report.h"
#include "compress/compress.h"
#include "driver/driver.h"
#include "compress_pool.h"
#include "driver_internal.h"
#include "select/select.h"

namespace tolva {

namespace {

constexpr char kInterruptLine[] = "zip error: Interrupted (aborting)\n";

// Runs asynchronously at any instant of the run, so it touches no heap and no
// stdio: the prepared line goes out with write(2), the layer removes the
// temporary and spill files it registered (and writes back the old central
// directory of an archive being grown in place), and _exit ends the process.
extern "C" void on_interrupt(int) {
    end_open_terminal_line();
    ssize_t ignored = ::write(STDERR_FILENO, kInterruptLine, sizeof kInterruptLine - 1);
    (void)ignored;
    cleanup_on_signal();
    ::_exit(ZE_INTERRUPTED);
}

// The error line. Out of memory for the printable form of the context, its
// bytes outside printable ASCII are shown escaped one by one instead.
void print_error_line(ErrorCode code, const char* context) {
    if (context == nullptr) {
        std::fprintf(stderr, "zip error: %s (%s)\n", error_message(code), "(null)");
        return;
    }
    try {
        std::fprintf(stderr, "zip error: %s (%s)\n", error_message(code), printable(context).c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zip error: %s (", error_message(code));
        for (const char* p = context; *p != '\0'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c >= 0x7F)
                std::fprintf(stderr, "\\x%02x", c);
            else
                std::fputc(c, stderr);
        }
        std::fputs(")\n", stderr);
    }
}

void block_interrupts() {
    sigset_t set;
    sigemptyset(&set);
    add_interrupt_signals(set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}
}  // namespace

namespace {
// The one pointer the error exit keeps: the run it cleans up after.
Run* g_exiting_run = nullptr;
}  // namespace

void set_exiting_run(Run& run) { g_exiting_run = &run; }

void install_interrupt_handler() {
    // A closed screen (a pipe whose reader has gone) and a file size limit
    // make the write that meets them fail, with EPIPE or EFBIG, instead of
    // ending the process: a failed write of the archive or a temporary file
    // ends the run through the error exit, which leaves the old archive
    // whole; a lost line of the screen only goes unseen.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigfillset(&action.sa_mask);
    sigset_t ending;
    sigemptyset(&ending);
    add_interrupt_signals(ending);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&ending, signal) != 1) continue;
        // A signal ignored from the start stays ignored (a run under nohup
        // outlives its terminal), except the two that always interrupt.
        struct sigaction before;
        if (signal != SIGINT && signal != SIGTERM && sigaction(signal, nullptr, &before) == 0 &&
            before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

bool report_leftovers() {
    const std::vector<std::string> left = cleanup_remove_leftovers();
    for (const std::string& name : left) print_warning("could not remove temporary file: ", name.c_str());
    return !left.empty();
}

void release_lists(Run& run) {
    // The work ahead on the found names ends first.
    if (run.output.ahead && run.output.ahead->pool) run.output.ahead->pool->stop();
    run.selection.on_found = nullptr;
    run.selection.found.clear();
    run.archive.sorted.clear();
    run.archive.entries.clear();
}

void error_exit(ErrorCode code, const char* context) {
    // The cause of the failure, before the clean-up below (removing the
    // files made ahead) sets errno again.
    const int cause = errno;
    // From here on the exit owns the cleanup; an interrupt must not race it.
    block_interrupts();
    Run& run = *g_exiting_run;
    RunState& rs = run.output;
    // Work done ahead for later files is dropped; the workers end first.
    if (rs.pool) rs.pool->stop();

    std::fflush(stdout);
    end_open_terminal_line();
    errno = cause;
    if (error_has_system_report(code)) print_system_report("zip error");
    print_error_line(code, context);

    if (rs.compressor) compress_clear(*rs.compressor);

    if (rs.output_file) {
        Stream* s = rs.output_file;
        rs.output_file = nullptr;
        stream_discard(s);
    }
    if (rs.old_file) {
        Stream* s = rs.old_file;
        rs.old_file = nullptr;
        stream_discard(s);
    }
    // Growing in place: the old central directory may be partly
    // overwritten; put it back so the archive is whole again, and then
    // remove its undo record (kept when the old end could not be written).
    if (rs.rollback_armed) (void)cleanup_apply_rollback();
    cleanup_clear_rollback();
    rs.rollback_armed = false;
    rs.output_name.clear();
    (void)rs.output_temp.remove();
    rs.archive_lock.abandon();
    try {
        (void)report_leftovers();
    } catch (const std::bad_alloc&) {
        // The files not removed stay registered; no name can be shown.
    }
    RunSettings& s = run.settings;
    s.temp_dir.reset();
    s.archive_name.reset();
    release_lists(run);
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace tolva

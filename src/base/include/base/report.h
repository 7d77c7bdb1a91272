// Warning, diagnostic and system-report lines.
#pragma once

#include <string>

namespace tolva {

// Names and comments come from disks and old archives, so they may hold
// control bytes; printed raw, an ESC sequence would take over the user's
// terminal. Every line this program prints therefore shows each byte below
// 0x20, and 0x7F, as "\x" and two lower-case hex digits ("\x1b" for ESC).
// All other bytes, the backslash included, are printed as they are; the
// stored names and comments are never changed.
//
// A name in that form, for a "%s" of a printf-style line. Names are DOS
// names in code page 437; their bytes from 0x80 on are shown in UTF-8, as the
// host's terminal reads them. Holds the text itself when it has no such byte,
// so the common case copies nothing.
class Printable {
public:
    // `utf8`: the text is already in the host's characters (a name that
    // another tool stored as UTF-8), so only control bytes are escaped.
    explicit Printable(const char* text, bool utf8 = false);
    explicit Printable(const std::string& text, bool utf8 = false) : Printable(text.c_str(), utf8) {}
    const char* c_str() const { return escaped_ ? shown_.c_str() : text_; }

private:
    const char* text_;
    bool escaped_ = false;
    std::string shown_;
};

inline Printable printable(const char* text, bool utf8 = false) { return Printable(text, utf8); }
inline Printable printable(const std::string& text, bool utf8 = false) { return Printable(text, utf8); }

// The same for text of several lines (the archive comment): LF and CR LF
// line ends stay as they are, every other control byte is escaped.
std::string printable_lines(const std::string& text);

// The lines below leave errno as they found it: standard output or error may
// be a pipe whose reader has gone, and the write that fails there (EPIPE)
// must not take the place of the failure that a system report is about to
// show.

// "zip warning: <text><more>\n" on standard error, always (also with -q);
// both texts in the printable form.
void print_warning(const char* text, const char* more);

// The same with a host name (UTF-8, or bytes that are not) that has no DOS
// form: its control bytes are escaped, the rest is shown as it is.
void print_host_warning(const char* text, const char* host_name);

// "<prefix>: <system text of errno>\n" on standard error; nothing when errno
// is 0 (the failure did not come from a system call).
void print_system_report(const char* prefix);

// Ends a line that progress text left open on a terminal, so that an error
// that ends the run stands on a line of its own; nothing otherwise, so that
// output to a file or pipe keeps its bytes. Safe in a signal handler.
void end_open_terminal_line() noexcept;

// What a run shows of its work on standard output: the progress lines
// (unless -q) and the lines that begin "zip diagnostic" (with -v). Warnings
// and errors are always shown and do not go through it. One thread prints
// through a reporter; others may ask it what it shows.
class Reporter {
public:
    Reporter() = default;  // progress shown, diagnostics not: a plain run
    Reporter(bool show_progress, bool diagnostics) : progress_(show_progress), diagnostics_(diagnostics) {}

    bool shows_progress() const { return progress_; }
    bool shows_diagnostics() const { return diagnostics_; }
    void set_progress(bool shown) { progress_ = shown; }        // -q turns it off
    void set_diagnostics(bool shown) { diagnostics_ = shown; }  // -v turns them on

    // printf-style progress text, flushed; nothing unless progress is shown.
    void progress(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // printf-style diagnostic line; nothing unless diagnostics are shown. The
    // caller puts the "zip diagnostic: " prefix into the format.
    void diagnostic(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // Ends the progress line of a file that was not compressed: a line end,
    // when progress is shown.
    void end_progress_line();
    // How many progress texts it printed: a caller that may redo a step
    // checks that the step printed nothing yet.
    unsigned long progress_printed() const { return printed_; }

private:
    bool progress_ = true;
    bool diagnostics_ = false;
    unsigned long printed_ = 0;
};

}  // namespace tolva

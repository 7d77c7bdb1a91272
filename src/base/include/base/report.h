// Warning, diagnostic and system-report lines.
#pragma once

namespace tolva {

// "zip warning: <text><more>\n" on standard error, always (also with -q).
void print_warning(const char* text, const char* more);

// "<prefix>: <system text of errno>\n" on standard error; nothing when errno
// is 0 (the failure did not come from a system call).
void print_system_report(const char* prefix);

// printf-style line on standard output, only when -v is on. The caller puts
// the "zip diagnostic: " prefix into the format.
void print_diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style progress text on standard output, only when -q is off; flushed.
void print_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolva

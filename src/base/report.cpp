// Warning, diagnostic, progress and system-report lines.
#include "base/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/settings.h"

namespace tolva {

void print_warning(const char* text, const char* more) {
    std::fflush(stdout);  // keep the order of the two streams on a shared terminal
    std::fprintf(stderr, "zip warning: %s%s\n", text ? text : "(null)", more ? more : "(null)");
}

void print_system_report(const char* prefix) {
    int saved = errno;
    if (saved == 0) return;  // the failure was not a system call's: there is nothing to report
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prefix, std::strerror(saved));
}

void print_diagnostic(const char* format, ...) {
    if (!settings().diagnostics) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

void print_progress(const char* format, ...) {
    if (!settings().show_progress) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace tolva

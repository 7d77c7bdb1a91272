// Warning, diagnostic, progress and system-report lines.
#include "base/report.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/codepage.h"

namespace tolva {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    out += 'x';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Keeps errno across writes to the screen.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

}  // namespace

Printable::Printable(const char* text, bool utf8) : text_(text) {
    if (text == nullptr) return;
    if (is_host_named(text)) {
        // Shown in the host's characters, without its mark.
        *this = Printable(text + 1, true);
        return;
    }
    auto shown_as_is = [utf8](unsigned char c) { return !is_control(c) && (utf8 || c < 0x80); };
    const char* p = text;
    while (*p != '\0' && shown_as_is(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') return;
    escaped_ = true;
    shown_.assign(text, p);
    for (; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (is_control(c))
            append_escaped(shown_, c);
        else if (c >= 0x80 && !utf8)
            shown_ += cp437_to_utf8(std::string_view(p, 1));
        else
            shown_ += static_cast<char>(c);
    }
}

std::string printable_lines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool line_end = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (is_control(c) && !line_end)
            append_escaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

void print_warning(const char* text, const char* more) {
    KeepErrno keep;
    std::fflush(stdout);  // keep the order of the two streams on a shared terminal
    std::fprintf(stderr, "zip warning: %s%s\n", text ? printable(text).c_str() : "(null)",
                 more ? printable(more).c_str() : "(null)");
}

void print_host_warning(const char* text, const char* host_name) {
    KeepErrno keep;
    std::fflush(stdout);
    std::fprintf(stderr, "zip warning: %s%s\n", printable(text).c_str(), printable(host_name, true).c_str());
}

void print_system_report(const char* prefix) {
    KeepErrno keep;
    int saved = errno;
    if (saved == 0) return;  // the failure was not a system call's: there is nothing to report
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prefix, std::strerror(saved));
}

namespace {
// Whether standard output is a terminal and the text last printed on it left
// its line open ("adding X" waits for its method). Read by the interrupt
// handler, so atomic and lock-free.
std::atomic<bool> line_open_on_terminal{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool stdout_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// Prints a formatted text on standard output, flushed, and notes whether it
// left a line open.
void put_stdout_text(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string text;
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!text.empty()) line_open_on_terminal = text.back() != '\n' && stdout_is_terminal();
}
}  // namespace

void Reporter::progress(const char* format, ...) {
    if (!progress_) return;
    KeepErrno keep;
    ++printed_;
    va_list args;
    va_start(args, format);
    put_stdout_text(format, args);
    va_end(args);
}

void Reporter::diagnostic(const char* format, ...) const {
    if (!diagnostics_) return;
    KeepErrno keep;
    va_list args;
    va_start(args, format);
    put_stdout_text(format, args);
    va_end(args);
}

void Reporter::end_progress_line() {
    if (!progress_) return;
    KeepErrno keep;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    line_open_on_terminal = false;
}

void end_open_terminal_line() noexcept {
    if (!line_open_on_terminal.exchange(false)) return;
    ssize_t ignored = ::write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
}

}  // namespace tolva

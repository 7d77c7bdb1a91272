// Entry comments (-c) and the archive comment (-z), read from standard input.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "base/report.h"
#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

namespace {

// One read takes at most 256 characters of a line, keeping its line end.
constexpr int kLineBuffer = 257;
constexpr std::size_t kCommentLimit = 0xFFFF;  // the end record's 16-bit length

// Reads one piece of a line; false at the end of the input. The length is
// returned separately so that NUL bytes in the input do not cut the text.
bool read_line(char* buffer, std::string& line) {
    if (!std::fgets(buffer, kLineBuffer, stdin)) return false;
    line.assign(buffer, std::strlen(buffer));
    return true;
}

}  // namespace

void read_entry_comments(Run& run) {
    char buffer[kLineBuffer];
    std::string line;
    for (ArchiveEntry& e : run.archive.entries) {
        if (!e.mark) continue;
        run.reporter.progress("Enter comment for %s:\n", printable(e.external_name()).c_str());
        if (!read_line(buffer, line)) continue;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        e.parts_mut().comment = line;
        e.comment_length = static_cast<std::uint16_t>(line.size());
    }
}

void read_archive_comment(Run& run) {
    ArchiveState& as = run.archive;
    char buffer[kLineBuffer];
    std::string line;

    if (run.reporter.shows_progress() && !as.comment.empty()) {
        std::printf("current zip file comment is:\n");
        const std::string shown = printable_lines(as.comment);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        if (as.comment.back() != '\n') std::printf("\n");
        std::fflush(stdout);
    }
    std::string comment;
    run.reporter.progress("enter new zip file comment (end with .):\n");
    while (read_line(buffer, line)) {
        if (line == ".\n") break;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!comment.empty()) {
            comment += "\r\n";
            comment += line;
        } else {
            comment = line.empty() ? std::string("\r\n") : line;
        }
        if (comment.size() > kCommentLimit)
            error_exit(ZE_BAD_COMMENT, "zip file comment longer than 65535 bytes");
    }
    as.comment = std::move(comment);
}

}  // namespace tolva

// Captures what a standard stream receives, at the level of its file descriptor.
#include "support/output_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>

namespace tolva::support {

namespace {

// An unnamed read-write file that disappears with its last descriptor.
int unnamed_file() {
    // O_TMPFILE creates a file that never has a name. Where the file system refuses it, mkstemp
    // makes a named one that is unlinked at once, and the open descriptor keeps it usable.
    int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    char pattern[] = "/tmp/tolva-capture-XXXXXX";
    fd = ::mkstemp(pattern);
    if (fd >= 0) ::unlink(pattern);
    return fd;
}

void flush_all(std::FILE* stream) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stream);
}

}  // namespace

OutputCapture::OutputCapture(std::FILE* stream) : stream_(stream), target_fd_(::fileno(stream)) {
    // Text buffered before the capture must reach the old target first, or it would show up in the
    // captured output.
    flush_all(stream_);
    file_fd_ = unnamed_file();
    // Close-on-exec keeps this duplicate out of executed child processes, while the target
    // descriptor set by dup2 stays open in them.
    saved_fd_ = ::fcntl(target_fd_, F_DUPFD_CLOEXEC, 0);
    if (file_fd_ < 0 || saved_fd_ < 0 || ::dup2(file_fd_, target_fd_) < 0) {
        std::fprintf(stderr, "output capture could not be set up\n");
        std::abort();
    }
}

OutputCapture::~OutputCapture() {
    if (file_fd_ < 0) return;
    // read_back() restores the descriptor first, so the writes below reach the previous target,
    // which may be an enclosing capture's file.
    const std::string untaken = read_back();
    std::size_t done = 0;
    while (done < untaken.size()) {
        const ssize_t n = ::write(target_fd_, untaken.data() + done, untaken.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void OutputCapture::restore() {
    if (saved_fd_ < 0) return;
    // Buffered text still belongs to the capture, so it is flushed before the descriptor is
    // switched back.
    flush_all(stream_);
    ::dup2(saved_fd_, target_fd_);
    ::close(saved_fd_);
    saved_fd_ = -1;
}

std::string OutputCapture::read_back() {
    restore();
    std::string text;
    char buffer[4096];
    // Both descriptors share one file offset, which stands after the last write, so reading needs
    // a rewind to 0.
    ssize_t n;
    ::lseek(file_fd_, 0, SEEK_SET);
    while ((n = ::read(file_fd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(file_fd_);
    file_fd_ = -1;
    return text;
}

std::string OutputCapture::take() { return file_fd_ < 0 ? std::string() : read_back(); }

}  // namespace tolva::support

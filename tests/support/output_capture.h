// Captures what a standard stream (stdout or stderr) receives, at the level of
// its file descriptor, so C stdio, iostreams, direct writes and child
// processes are all seen. The descriptor belongs to the whole process: what
// other threads write meanwhile is captured too.
#pragma once

#include <cstdio>
#include <string>

namespace tolva::support {

// From construction on, the stream's descriptor writes into a private
// unnamed file; take() or the destructor puts the old descriptor back. What
// was never taken (a test that ended early, say on a failed assertion whose
// report went into the capture) is passed on to the stream at destruction.
class OutputCapture {
public:
    explicit OutputCapture(std::FILE* stream);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Ends the capture and returns everything written meanwhile; later calls return "".
    std::string take();

private:
    void restore();
    std::string read_back();

    std::FILE* stream_;
    int target_fd_ = -1;  // the descriptor being captured (1 or 2)
    int saved_fd_ = -1;   // a duplicate of what it was before
    int file_fd_ = -1;    // where the output goes meanwhile
};

}  // namespace tolva::support

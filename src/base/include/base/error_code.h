// Error codes of the archiver and their messages.
#pragma once

#include <cerrno>
#include <cstdint>

namespace tolva {

// Every operation below the driver reports its outcome as one of these; 0 is
// success. The numbers are the process exit statuses of the error exit.
enum ErrorCode : std::uint16_t {
    ZE_OK = 0,
    ZE_UNEXPECTED_EOF = 2,
    ZE_BAD_STRUCTURE = 3,
    ZE_OUT_OF_MEMORY = 4,
    ZE_INTERNAL_LOGIC = 5,
    ZE_ENTRY_TOO_BIG = 6,
    ZE_BAD_COMMENT = 7,
    ZE_INTERRUPTED = 9,
    ZE_TEMP_FILE = 10,
    ZE_READ_FAILURE = 11,
    ZE_NOTHING_TO_DO = 12,
    ZE_MISSING_ARCHIVE = 13,
    ZE_WRITE_FAILURE = 14,
    ZE_CREATE_FAILURE = 15,
    ZE_BAD_ARGUMENTS = 16,
    ZE_FILE_NOT_FOUND = 18,
};

// The message of a code: codes 1, 8, 17 and anything out of range give "".
const char* error_message(int code);

// Returns `code` for a failure that no system call reported (a file that
// changed size while it was read, say). It clears errno, so the system
// report that some codes carry is left out instead of showing the stale
// error number of an earlier, harmless call.
inline ErrorCode without_system_error(ErrorCode code) {
    errno = 0;
    return code;
}

// True for the codes whose error line is preceded by the system's report of
// the last failed call (10, 11, 14, 15, 18), when that call set errno.
bool error_has_system_report(int code);

}  // namespace tolva

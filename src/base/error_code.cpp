// Messages of the error codes.
#include "base/error_code.h"

namespace tolva {

namespace {
// Maps error codes to messages by position, code 1 first, and separately picks out the codes that
// come with a system report. The empty strings hold the places of unused codes: without the one
// for 8, code 9 would no longer find "Interrupted" at index 8.
constexpr const char* kMessages[] = {
    "",                                      // 1
    "Unexpected end of zip file",            // 2
    "Zip file structure invalid",            // 3
    "Out of memory",                         // 4
    "Internal logic error",                  // 5
    "Entry too big to split",                // 6
    "Invalid comment format",                // 7
    "",                                      // 8
    "Interrupted",                           // 9
    "Temporary file failure",                // 10
    "Input file read failure",               // 11
    "Nothing to do!",                        // 12
    "Missing or empty zip file",             // 13
    "Output file write failure",             // 14
    "Could not create output file",          // 15
    "Invalid command arguments",             // 16
    "",                                      // 17
    "File not found or no read permission",  // 18
};
}  // namespace

const char* error_message(int code) {
    // The upper bound follows the table's length, so 0 (ZE_OK) and 19 both give an empty string
    // instead of an index outside it.
    if (code < 1 || code > static_cast<int>(sizeof kMessages / sizeof kMessages[0])) return "";
    return kMessages[code - 1];
}

// Looks at the code alone; print_system_report is what stays silent when errno is 0.
bool error_has_system_report(int code) {
    return code == ZE_TEMP_FILE || code == ZE_READ_FAILURE || code == ZE_WRITE_FAILURE ||
           code == ZE_CREATE_FAILURE || code == ZE_FILE_NOT_FOUND;
}

}  // namespace tolva

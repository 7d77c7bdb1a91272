// Every error code has the message the error line prints, and exactly the
// file-related codes are preceded by the system's report.
#include <gtest/gtest.h>

#include <string>

#include "base/error_code.h"

namespace tolva {
namespace {

// Pins the texts and the classification of the program's result codes. Both tests walk the range
// of codes and go past its ends, where a code without an entry must give an empty text or no
// system report.
TEST(ErrorMessage, EachCodeHasItsText) {
    const char* const expected[] = {
        "",                                      // 0 success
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
        "",                                      // 19, past the table
    };
    // An element's index is its code, and the bound is the list's own size, 20, so codes 0 to 19
    // are checked. A new code needs its line at the matching position.
    for (int code = 0; code < static_cast<int>(std::size(expected)); ++code)
        EXPECT_EQ(std::string(error_message(code)), expected[code]) << "code " << code;
    EXPECT_EQ(std::string(error_message(-1)), "");
    EXPECT_EQ(std::string(error_message(65535)), "");
    EXPECT_EQ(std::string(error_message(ZE_FILE_NOT_FOUND)), expected[18]);
}

TEST(ErrorSystemReport, OnlyTheFileCodesHaveOne) {
    // Starts at -1 and stops at 20, so the neighbours on both sides of the table, which ends at
    // 18, must come out false too.
    for (int code = -1; code <= 20; ++code) {
        const bool file_code = code == 10 || code == 11 || code == 14 || code == 15 || code == 18;
        EXPECT_EQ(error_has_system_report(code), file_code) << "code " << code;
    }
}

}  // namespace
}  // namespace tolva

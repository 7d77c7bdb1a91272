// The help and notice screens.
#include <cstdio>
#include <string>

#include "driver_internal.h"

namespace tolva {

namespace {
// Pads a title-block line with blanks to its fixed width.
void put_padded(const std::string& text, std::size_t width) {
    std::string line = text;
    // The test keeps the unsigned subtraction from wrapping; text at or over the width is printed
    // uncut. The warranty line has 62 characters, so a width of 73 adds 11 blanks.
    if (line.size() < width) line.append(width - line.size(), ' ');
    std::printf("%s\n", line.c_str());
}

void put_title_block() {
    // __DATE__ is the day this source file was compiled, so a rebuild that leaves it alone keeps
    // the old date.
    put_padded(std::string("TOLVA " TOLVA_VERSION ", the ZIP archive maker for DOS names and dates, built ") + __DATE__, 75);
    put_padded("Copyright (C) 2026 the TOLVA developers.  Type TOLVA -h for help.", 71);
    put_padded("TOLVA comes with no warranty; you may use and share it freely.", 73);
    std::printf("%s\n", "No documentation    ");
}

// The version string of the help screen, with the beta sign in UTF-8 like
// every other message (in code page 437 it is the byte 0xE1).
constexpr char kVersionString[] = "TOLVA 2 \xC3\x9F-version";

// Each line is used as a printf format: a literal percent sign must be written twice, and
// conversions must take two ints and then a string, in that order. The newline is added by
// show_help.
constexpr const char* kHelpLines[] = {
    "",
    "Zip %d.%d (%s)",
    "Use:  TOLVA [-options] [-b path] [-t mmddyy] zipfile list [-x list]",
    "  the default action is to add or replace zipfile entries from list, which",
    "  can include the special name - to read names from stdin.",
    "  -f   freshen: only changed files  -u   update: only changed or new files",
    "  -d   delete entries in zipfile    -m   move into zipfile (delete files)",
    "  -k   simulate TOLVA 1.10 zipfile  -g   allow growing existing zipfile",
    "  -h   show this help               -a   only in 2.0 official ",
    "  -r   recurse into directories     -j   junk (don't record) directory names",
    "  -i   implode only                 -s   shrink only",
    "  -0   compress faster              -9   compress better",
    "  -q   quiet operation              -n   don't compress special suffixes",
    "  -c   add one-line comments        -z   add zipfile comment",
    "  -b   use \"path\" for temp files    -t   only do files after \"mmddyy\"",
    "  -o   make zipfile as old as latest entry",
    "  -x   exclude the names that follow from those operated on",
};
}  // namespace

void show_help() {
    put_title_block();
    for (const char* line : kHelpLines) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
        // Every line gets the same three arguments and those without conversions ignore them,
        // which printf allows; the warnings about this are switched off around the call. The
        // second line comes out as "Zip 1.0 (", the version string and ")".
        std::printf(line, 1, 0, kVersionString);
#pragma GCC diagnostic pop
        std::printf("\n");
    }
    std::fflush(stdout);
}

void show_notice() {
    put_title_block();
    std::printf("\n");
    // These four lines hold nothing but blanks, 68, 73, 73 and 40 wide.
    for (int width : {68, 73, 73, 40}) std::printf("%s\n", std::string(static_cast<std::size_t>(width), ' ').c_str());
    std::fflush(stdout);
}

}  // namespace tolva

// Names read from standard input for the argument "-".
#include <cstdio>

#include "select/select.h"

namespace tolva {

namespace {

constexpr std::size_t kMaxNameLength = 256;

bool is_separator(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

bool read_stdin_name(std::string& out) {
    out.clear();
    int c = std::getc(stdin);
    while (c != EOF && is_separator(c)) c = std::getc(stdin);
    if (c == EOF) return false;
    while (c != EOF && !is_separator(c)) {
        // An over-long name ends the names; the rest of the input stays unread.
        if (out.size() == kMaxNameLength) return false;
        out.push_back(static_cast<char>(c));
        c = std::getc(stdin);
    }
    return true;
}

}  // namespace tolva

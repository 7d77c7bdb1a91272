// Names read from a list, one per record, for --names-from.
#include <cstdio>

#include "select/select.h"

namespace tolva {

bool read_listed_name(Stream* in, char end, std::string& out) {
    for (;;) {
        out.clear();
        int c = std::getc(in);
        if (c == EOF) return false;
        while (c != EOF && c != static_cast<unsigned char>(end)) {
            out.push_back(static_cast<char>(c));
            c = std::getc(in);
        }
        // A list written with DOS line ends still gives the names alone.
        if (end == '\n' && !out.empty() && out.back() == '\r') out.pop_back();
        if (!out.empty()) return true;
    }
}

}  // namespace tolva

// ASCII-only case folding for DOS names: bytes outside a to z are left alone,
// so code-page characters keep their codes whatever the host's locale says.
#pragma once

#include <string>

namespace tolva {

// The upper-case form of one byte: a to z become A to Z, nothing else changes.
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cases a to z in place.
inline void ascii_upper_in_place(std::string& s) {
    for (char& c : s) c = ascii_upper(c);
}

}  // namespace tolva

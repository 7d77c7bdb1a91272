// Code page 437, the DOS character set of names in an archive, and UTF-8, the
// character set of names on the host. Bytes below 0x80 are ASCII in both and
// pass unchanged; 0x80-0xFF are the code page's 128 further characters.
#pragma once

#include <string>
#include <string_view>

namespace tolva {

// True when every byte is below 0x80: the name is the same in both sets.
bool is_ascii(std::string_view s);

// The UTF-8 form of a code-page-437 string. Every byte has a character, so
// this cannot fail, and utf8_to_cp437 gives the string back.
std::string cp437_to_utf8(std::string_view dos);

// The code-page-437 form of a UTF-8 string into `dos`. False, leaving `dos`
// unspecified, when the string is not well-formed UTF-8 or holds a character
// that the code page lacks.
bool utf8_to_cp437(std::string_view host, std::string& dos);

}  // namespace tolva

// Code page 437, the DOS character set of names in an archive, and UTF-8, the
// character set of names on the host. Bytes below 0x80 are ASCII in both and
// pass unchanged; 0x80-0xFF are the code page's 128 further characters.
#pragma once

#include <string>
#include <string_view>

namespace tolva {

// True when every byte is below 0x80: the name is the same in both sets.
bool is_ascii(std::string_view s);

// True when the string is well-formed UTF-8.
bool is_utf8(std::string_view s);

// The UTF-8 form of a code-page-437 string. Every byte has a character, so
// this cannot fail, and utf8_to_cp437 gives the string back.
std::string cp437_to_utf8(std::string_view dos);

// The code-page-437 form of a UTF-8 string into `dos`. False, leaving `dos`
// unspecified, when the string is not well-formed UTF-8 or holds a character
// that the code page lacks.
bool utf8_to_cp437(std::string_view host, std::string& dos);

// A host name (UTF-8) that no code page 437 string spells, carried where DOS
// names go: this byte, which no DOS name holds, then the host's bytes. An
// entry that another tool stored under such a name is looked for on disk by
// it; the DOS layer takes the bytes as they are, and messages show them so.
constexpr char kHostNameMark = '\x01';
inline bool is_host_named(std::string_view name) { return !name.empty() && name[0] == kHostNameMark; }
inline std::string host_named(std::string_view host) { return kHostNameMark + std::string(host); }
// The host form of a DOS name: its bytes from 0x80 on converted, or those
// of a host-named one as they are.
std::string host_form(std::string_view name);

}  // namespace tolva

// Code page 437 to and from UTF-8.
#include "base/codepage.h"

#include <cstdint>

namespace tolva {

namespace {

// The Unicode code points of bytes 0x80-0xFF.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes two or three bytes, which is enough for kHigh: its values run from 0x00A0 to 0x25A0. A
// value below 0x80 would come out over-long and one above 0xFFFF would be garbled, so callers must
// handle ASCII themselves. 0x00E9 becomes C3 A9, and 0x2591 becomes E2 96 91.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// Decodes one well-formed UTF-8 sequence at s[at]; false for a stray or
// missing continuation byte, an over-long form, a surrogate or a value past
// U+10FFFF.
bool decode_utf8(std::string_view s, std::size_t& at, char32_t& c) {
    const auto lead = static_cast<unsigned char>(s[at]);
    int more = 0;
    char32_t least = 0;
    // Leads C0 and C1 could only begin over-long forms of ASCII, so two-byte sequences start at
    // C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, least = 0x80, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, least = 0x800, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, least = 0x10000, c = lead & 0x07;
    } else {
        return false;
    }
    // Needs at < s.size(), or the unsigned subtraction wraps. It must come before the loop, which
    // reads up to `more` bytes past the lead without a check of its own.
    if (s.size() - at - 1 < static_cast<std::size_t>(more)) return false;
    for (int i = 1; i <= more; ++i) {
        const auto next = static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below its least of 0x800;
    // ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // The position moves only on success; after a failure it still points at the lead byte.
    at += static_cast<std::size_t>(more) + 1;
    return true;
}

}  // namespace

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Plain ASCII and the empty string pass too.
bool is_utf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        if (static_cast<unsigned char>(s[at]) < 0x80) {
            ++at;
            continue;
        }
        char32_t c = 0;
        if (!decode_utf8(s, at, c)) return false;
    }
    return true;
}

std::string cp437_to_utf8(std::string_view dos) {
    std::string out;
    // A starting guess only: a high byte grows to two or three bytes, so a name full of
    // box-drawing characters still reallocates.
    out.reserve(dos.size() + dos.size() / 2);
    for (char c : dos) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            append_utf8(out, kHigh[b - 0x80]);
    }
    return out;
}

// On false, dos keeps the part converted so far, so callers must not use it. host must not view
// dos itself, which is cleared first.
bool utf8_to_cp437(std::string_view host, std::string& dos) {
    dos.clear();
    dos.reserve(host.size());
    for (std::size_t at = 0; at < host.size();) {
        const auto b = static_cast<unsigned char>(host[at]);
        if (b < 0x80) {
            dos += host[at++];
            continue;
        }
        char32_t c = 0;
        if (!decode_utf8(host, at, c)) return false;
        // The index in kHigh is the byte less 0x80: C3 A9 decodes to 0x00E9, found at index 2,
        // giving byte 0x82. Reaching 128 means the character has no DOS form.
        std::size_t code = 0;
        while (code < 128 && kHigh[code] != c) ++code;
        if (code == 128) return false;
        dos += static_cast<char>(0x80 + code);
    }
    return true;
}

std::string host_form(std::string_view name) {
    // Tested first, because the rest of such a name is returned as it stands, without conversion
    // from code page 437.
    if (is_host_named(name)) return std::string(name.substr(1));
    return is_ascii(name) ? std::string(name) : cp437_to_utf8(name);
}

}  // namespace tolva

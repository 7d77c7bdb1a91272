// Names compared as the DOS file system compares them: a letter matches its
// other case. Code page 437 holds both cases of ASCII's letters and of eight
// accented ones; those are folded to their capitals, every other byte is
// compared as it is.
#include <algorithm>

#include "base/ascii.h"
#include "base/codepage.h"
#include "base/zip_format.h"
#include "select/select.h"

namespace tolva {

namespace {

// The small letters of code page 437 with a capital in the code page, and that capital.
constexpr unsigned char kSmall[] = {0x87, 0x81, 0x82, 0x84, 0x86, 0x91, 0x94, 0xA4};
constexpr unsigned char kCapital[] = {0x80, 0x9A, 0x90, 0x8E, 0x8F, 0x92, 0x99, 0xA5};

char dos_upper(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) return ascii_upper(c);
    const unsigned char* at = std::find(std::begin(kSmall), std::end(kSmall), b);
    return at == std::end(kSmall) ? c : static_cast<char>(kCapital[at - std::begin(kSmall)]);
}

// A UTF-8 name that code page 437 cannot spell (one another tool stored):
// its bytes from 0x80 on are no code page letters, and only ASCII folds.
bool host_only(std::string_view name) {
    std::string dos;
    return !is_ascii(name) && is_utf8(name) && !utf8_to_cp437(name, dos);
}

}  // namespace

std::string dos_folded(std::string_view name) {
    std::string out(name);
    if (host_only(name)) {
        ascii_upper_in_place(out);
        return out;
    }
    for (char& c : out) c = dos_upper(c);
    return out;
}

bool plain_name_matches(std::string_view folded_plain, std::string_view name) {
    // dotted_match of a pattern without wildcards: the parts before and
    // after the last '.' of each are equal (so FOO matches FOO.).
    auto split = [](std::string_view s) {
        const std::size_t dot = s.rfind('.');
        return dot == std::string_view::npos ? std::pair{s, std::string_view()}
                                             : std::pair{s.substr(0, dot), s.substr(dot + 1)};
    };
    // From the end: names of one directory differ there most often.
    const auto upper = host_only(name) ? ascii_upper : dos_upper;
    auto same = [upper](std::string_view folded, std::string_view other) {
        if (folded.size() != other.size()) return false;
        for (std::size_t i = folded.size(); i-- > 0;)
            if (folded[i] != upper(other[i])) return false;
        return true;
    };
    if (name.size() + 1 < folded_plain.size() || name.size() > folded_plain.size() + 1) return false;
    const auto [plain_base, plain_extension] = split(folded_plain);
    const auto [base, extension] = split(name);
    return same(plain_extension, extension) && same(plain_base, base);
}

std::string entry_dos_name(const ArchiveEntry& e) {
    std::string dos;
    if ((e.local_flags & kFlagUtf8Name) && !is_ascii(e.name.view()) && utf8_to_cp437(e.name.view(), dos)) return dos;
    return e.name.str();
}

}  // namespace tolva

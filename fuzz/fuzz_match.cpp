// Fuzz target: arbitrary pattern and name through pattern_match and dotted_match.
//
// The input is split at its first NUL into pattern and name. Besides running
// clean under the sanitizers, the matcher must agree with a plain memoised
// matcher on patterns without classes (the shortcut that stops an enclosing
// '*' early must never change an answer), and dotted_match must be the two
// pattern_match calls on the parts around the last dot.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "select/select.h"

namespace {

void fail(const char* why, const std::string& pattern, const std::string& name) {
    std::fprintf(stderr, "fuzz_match: %s\npattern: \"%s\"\nname: \"%s\"\n", why, pattern.c_str(), name.c_str());
    std::abort();
}

// The language without classes, by dynamic programming over (pattern, string)
// positions: '?' one character, a '*' that ends the pattern everything, any
// other '*' a run after which at least one character of the string is left
// to try, a backslash the next character literally.
bool reference_match(const std::string& p, const std::string& s) {
    const std::size_t np = p.size(), ns = s.size();
    // memo[i][j]: 0 unknown, 1 match, 2 no match
    std::vector<std::vector<std::uint8_t>> memo(np + 1, std::vector<std::uint8_t>(ns + 1, 0));
    auto solve = [&](auto&& self, std::size_t i, std::size_t j) -> bool {
        std::uint8_t& m = memo[i][j];
        if (m != 0) return m == 1;
        bool r;
        if (i == np) {
            r = j == ns;
        } else if (p[i] == '?') {
            r = j < ns && self(self, i + 1, j + 1);
        } else if (p[i] == '*') {
            if (i + 1 == np) {
                r = true;
            } else {
                r = false;
                for (std::size_t k = j; k < ns && !r; ++k) r = self(self, i + 1, k);
            }
        } else if (p[i] == '\\') {
            r = i + 1 < np && j < ns && s[j] == p[i + 1] && self(self, i + 2, j + 1);
        } else {
            r = j < ns && s[j] == p[i] && self(self, i + 1, j + 1);
        }
        m = r ? 1 : 2;
        return r;
    };
    return solve(solve, 0, 0);
}

// Splits at the last '.', which belongs to neither part.
void split_last_dot(const std::string& s, std::string& base, std::string& ext) {
    std::size_t dot = s.rfind('.');
    if (dot == std::string::npos) {
        base = s;
        ext.clear();
    } else {
        base = s.substr(0, dot);
        ext = s.substr(dot + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Long inputs only slow the reference down; the matcher's cost is what
    // the star shortcut bounds, and that shows at short lengths already.
    if (size > 512) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, 0, size);
    std::size_t split = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size / 2;
    std::string pattern(bytes, split);
    std::string name = nul ? std::string(bytes + split + 1, size - split - 1) : std::string(bytes + split, size - split);
    name = name.substr(0, name.find('\0'));

    const int step = tolva::match_step(pattern.c_str(), name.c_str());
    const int whole = tolva::pattern_match(pattern.c_str(), name.c_str());
    if (step < 0 || step > 2) fail("match_step outside 0..2", pattern, name);
    if (whole != (step == 1 ? 1 : 0)) fail("pattern_match is not match_step == 1", pattern, name);
    if (pattern.find('[') == std::string::npos && whole != (reference_match(pattern, name) ? 1 : 0))
        fail("pattern_match differs from the reference", pattern, name);

    const std::string pattern_copy = pattern, name_copy = name;
    const int dotted = tolva::dotted_match(pattern.c_str(), name.c_str());
    if (pattern != pattern_copy || name != name_copy) fail("dotted_match changed an argument", pattern, name);
    std::string pb, pe, nb, ne;
    split_last_dot(pattern, pb, pe);
    split_last_dot(name, nb, ne);
    const int parts = tolva::pattern_match(pe.c_str(), ne.c_str()) && tolva::pattern_match(pb.c_str(), nb.c_str());
    if (dotted != parts) fail("dotted_match is not the match of both parts", pattern, name);

    // A name without wildcard or escape characters matches itself.
    if (name.find_first_of("?*[\\") == std::string::npos && tolva::pattern_match(name.c_str(), name.c_str()) != 1)
        fail("a plain name does not match itself", pattern, name);
    return 0;
}

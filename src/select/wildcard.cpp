// The pattern language: '?', '*', classes in brackets and backslash escapes.
//
// Design note: matching walks pattern and string together and recurses only
// at '*'. A '*' that has tried every later starting point without success
// answers 2 ("no later start can help"), and every enclosing '*' passes that 2
// straight up instead of trying its own further starts. This keeps patterns
// full of stars from backtracking exponentially. The matcher works on ranges
// so that dotted_match can match the parts of a name without copying them.
#include <cstring>

#include "select/select.h"

namespace tolva {

namespace {

// Results of one matching step.
constexpr int kNoMatch = 0;
constexpr int kMatch = 1;
constexpr int kAbort = 2;  // no match, and no later start of an enclosing '*' can match

// Characters of a class compare as signed bytes.
signed char as_signed(char c) { return static_cast<signed char>(c); }

// Finds the ']' that closes a class whose members start at p, or null when the
// pattern ends first. A backslash makes the character after it ordinary.
const char* class_end(const char* p, const char* pe) {
    while (p < pe) {
        if (*p == '\\') {
            if (pe - p < 2) return nullptr;
            p += 2;
            continue;
        }
        if (*p == ']') return p;
        ++p;
    }
    return nullptr;
}

// Whether c is a member of the class whose members lie in [p, end).
bool class_has(const char* p, const char* end, char c) {
    const signed char value = as_signed(c);
    bool escaped = p < end && *p == '-';  // a leading '-' is literal
    bool have_start = false;
    signed char start = 0;
    for (const char* q = p; q < end; ++q) {
        if (!escaped && *q == '\\') {
            escaped = true;
            continue;
        }
        if (!escaped && *q == '-') {
            if (q > p) {
                start = as_signed(q[-1]);
                have_start = true;
            }
            continue;
        }
        if (q + 1 < end && q[1] == '-') {
            // becomes the range start when the '-' is reached
        } else {
            const signed char low = have_start ? start : as_signed(*q);
            const signed char high = as_signed(*q);
            // A range runs upward from its start and never crosses from the
            // bytes 0x80-0xFF to 0x00-0x7F or back: such a range is empty.
            if ((low < 0) == (high < 0) && low <= value && value <= high) return true;
        }
        escaped = false;
        have_start = false;
    }
    return false;
}

// Matches the pattern [p, pe) against the whole string [s, se).
int match_range(const char* p, const char* pe, const char* s, const char* se) {
    for (;;) {
        if (p == pe) return s == se ? kMatch : kNoMatch;
        const char c = *p++;
        switch (c) {
        case '?':
            if (s == se) return kNoMatch;
            ++s;
            break;
        case '*':
            if (p == pe) return kMatch;
            for (; s != se; ++s) {
                const int result = match_range(p, pe, s, se);
                if (result != kNoMatch) return result;
            }
            return kAbort;
        case '[': {
            if (s == se) return kNoMatch;
            const bool negated = p < pe && *p == '!';
            if (negated) ++p;
            const char* end = class_end(p, pe);
            if (!end) return kNoMatch;
            const bool member = class_has(p, end, *s);
            if (member == negated) return kNoMatch;
            p = end + 1;
            ++s;
            break;
        }
        case '\\':
            if (p == pe) return kNoMatch;
            if (s == se || *s != *p) return kNoMatch;
            ++p;
            ++s;
            break;
        default:
            if (s == se || *s != c) return kNoMatch;
            ++s;
            break;
        }
    }
}

// Splits [begin, end) at its last '.': the base before it, the extension after.
struct DottedParts {
    const char* base_end;
    const char* ext_begin;
};

DottedParts split_at_last_dot(const char* begin, const char* end) {
    for (const char* q = end; q != begin; --q)
        if (q[-1] == '.') return {q - 1, q};
    return {end, end};
}

}  // namespace

const char* first_wildcard(const char* name) { return std::strpbrk(name, "?*["); }

int match_step(const char* pattern, const char* string) {
    return match_range(pattern, pattern + std::strlen(pattern), string, string + std::strlen(string));
}

bool pattern_match(const char* pattern, const char* string) {
    return match_step(pattern, string) == kMatch;
}

bool dotted_match(const char* pattern, const char* name) {
    const char* pattern_end = pattern + std::strlen(pattern);
    const char* name_end = name + std::strlen(name);
    const DottedParts p = split_at_last_dot(pattern, pattern_end);
    const DottedParts n = split_at_last_dot(name, name_end);
    if (match_range(p.ext_begin, pattern_end, n.ext_begin, name_end) != kMatch) return false;
    return match_range(pattern, p.base_end, name, n.base_end) == kMatch;
}

}  // namespace tolva

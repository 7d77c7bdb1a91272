// Proves the pattern language: stars, classes, escapes, case and the dotted split.
#include <gtest/gtest.h>

#include <string>

#include "select/select.h"

namespace tolva {
namespace {

// Each case pairs a pattern with a text and the result wanted, 1 for a match and 0 for none.
// dotted_match splits both at the last dot and compares the halves, while pattern_match takes the
// text as one string. match_step is the recursive worker beneath and has a third result, 2,
// meaning that the text ran out and retrying further along is useless; pattern_match turns this
// into 0.
struct MatchCase {
    const char* pattern;
    const char* text;
    int expected;
};

TEST(DottedMatch, SplitsBaseAndExtensionAtTheLastDot) {
    // With "SUB.D/FOO" the last dot lies in the directory part, so the halves are "SUB" and
    // "D/FOO". "*" wants an empty extension and fails, whereas "SUB.*" matches.
    const MatchCase cases[] = {
        {"*", "FOO", 1},        {"*", "FOO.C", 0},     {"*.*", "FOO", 1},       {"*.*", "FOO.C", 1},
        {"*.", "FOO", 1},       {"*.", "FOO.C", 0},    {"F?O.C", "FOO.C", 1},   {"F?O.C", "FXO.C", 1},
        {"F?O.C", "FO.C", 0},   {"*.C", "SUB/FOO.C", 1}, {"*.c", "FOO.C", 0},   {"FOO.C", "FOO.C", 1},
        // The split looks at the whole name, directory parts included.
        {"*", "SUB.D/FOO", 0},  {"*.*", "SUB.D/FOO", 1}, {"SUB.*", "SUB.D/FOO", 1},
        {"", "", 1},            {"", "FOO", 0},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(dotted_match(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
}

TEST(PatternMatch, WholeStringStarsQuestionMarksAndEscapes) {
    // Comparison is by exact byte, so case counts, and '/' and '.' are ordinary characters here. A
    // pattern ending in a lone backslash matches nothing, not even a text that ends in one.
    const MatchCase cases[] = {
        {"*", "", 1},          {"**", "", 0},         {"*", "ABC", 1},       {"A*", "A", 1},
        {"A*C", "ABBC", 1},    {"A*C", "ABCD", 0},    {"*B?", "AB", 0},      {"*B*", "AB", 1},
        {"?", "", 0},          {"?", "A", 1},         {"??", "A", 0},        {"ABC", "AB", 0},
        {"\\*", "*", 1},       {"\\*", "A", 0},       {"A\\", "A", 0},       {"A\\", "A\\", 0},
        {"a", "A", 0},         {"A/B", "A/B", 1},     {"A.B", "AXB", 0},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(pattern_match(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
}

TEST(PatternMatch, Classes) {
    // A '-' is literal in first place, but elsewhere it joins its two neighbours: "[a-c-e]" acts
    // as c to e and rejects a and b. A range left open, as in "[a-]", matches neither character. A
    // class without its closing bracket fails, and a negated class still needs one character to
    // consume.
    const MatchCase cases[] = {
        {"[A-C]", "B", 1},     {"[A-C]", "D", 0},     {"[!A-C]", "D", 1},    {"[!A-C]", "B", 0},
        {"[-A]", "-", 1},      {"[-A]", "A", 1},      {"[-A]", "B", 0},      {"[\\]]", "]", 1},
        {"[\\]]", "\\", 0},    {"[AB", "A", 0},       {"[AB\\", "A", 0},     {"[AB]", "", 0},
        {"[!A]", "", 0},       {"[a-]", "a", 0},      {"[a-]", "-", 0},      {"[a-c-e]", "a", 0},
        {"[a-c-e]", "b", 0},   {"[a-c-e]", "c", 1},   {"[a-c-e]", "d", 1},   {"[a-c-e]", "e", 1},
        {"[c-a]", "b", 0},     {"[ABC]X", "BX", 1},   {"[ABC]X", "BY", 0},   {"[!A]X", "BX", 1},
        {"[]A", "A", 0},       {"[a-\\z]", "q", 1},
        // Signed bytes: ranges never cross between 0x00-0x7F and 0x80-0xFF.
        {"[\x80-A]", "A", 0},  {"[\x80-A]", "\x90", 0}, {"[A-\x90]", "B", 0}, {"[\x80-\x90]", "\x85", 1},
        {"[\x80-\x90]", "\x95", 0},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(pattern_match(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
}

TEST(MatchStep, AbortResultStopsEnclosingStars) {
    // A plain mismatch gives 0, which lets an enclosing star try the next position.
    EXPECT_EQ(match_step("A", "B"), 0);
    EXPECT_EQ(match_step("*B", "AAA"), 2);
    // The first star stops at B, then "*C" runs through D to the end and returns 2. The outer star
    // passes that on at once, since a later start would leave even less text to search for C.
    EXPECT_EQ(match_step("*B*C", "ABD"), 2);
    EXPECT_EQ(match_step("*B*C", "ABDC"), 1);
    // Without the abort result this pattern backtracks exponentially.
    const std::string many_a(80, 'A');
    EXPECT_EQ(pattern_match("*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*B", many_a.c_str()), 0);
}

TEST(FirstWildcard, FindsTheFirstWildcardEvenWhenEscaped) {
    EXPECT_EQ(first_wildcard("FOO.C"), nullptr);
    const char* names[] = {"A?B*", "\\*", "[X", "AB*"};
    // The offset for "\*" is 1: this search ignores escapes, so it reports a star that
    // pattern_match would take literally.
    const long offsets[] = {1, 1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        const char* wild = first_wildcard(names[i]);
        ASSERT_NE(wild, nullptr) << names[i];
        EXPECT_EQ(wild - names[i], offsets[i]) << names[i];
    }
}

}  // namespace
}  // namespace tolva

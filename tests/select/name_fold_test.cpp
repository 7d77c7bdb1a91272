// Finding an old entry by name as DOS compares names.
#include "base/zip_format.h"
#include "select_fixture.h"

namespace tolva {
namespace {

class NameFoldTest : public SelectTest {
protected:
    const char* found(const std::string& name) {
        const ArchiveEntry* e = find_entry_any_case(state_, archive_, name);
        return e ? e->name.c_str() : nullptr;
    }
};

TEST_F(NameFoldTest, CaseVariantsFindTheExactNameFirstThenTheFirstInByteOrder) {
    set_archive_entries({"a.txt", "A.TXT", "Dir/b.txt", "dir/B.txt", "caf\x82.txt", "NA\xA4O"});
    EXPECT_STREQ(found("a.txt"), "a.txt");
    EXPECT_STREQ(found("A.TXT"), "A.TXT");
    EXPECT_STREQ(found("A.txt"), "A.TXT");  // "A.TXT" < "a.txt"
    EXPECT_STREQ(found("DIR/B.TXT"), "Dir/b.txt");
    EXPECT_STREQ(found("CAF\x90.TXT"), "caf\x82.txt");  // code page 437 e acute, both cases
    EXPECT_STREQ(found("na\xA5o"), "NA\xA4O");           // n tilde, both cases
    EXPECT_EQ(found("CAFE.TXT"), nullptr);
    EXPECT_EQ(found("A.TXT2"), nullptr);
    EXPECT_EQ(found("\xE0.TXT"), nullptr);  // alpha: a letter without another case here
}

TEST_F(NameFoldTest, UpperCaseArchivesNeedNoIndexAndStillFoldTheKey) {
    set_archive_entries({"A.TXT", "CAF\x90.TXT"});
    EXPECT_STREQ(found("CAF\x82.TXT"), "CAF\x90.TXT");
    EXPECT_EQ(found("B.TXT"), nullptr);
    EXPECT_TRUE(state_.folded_ready);
    EXPECT_TRUE(state_.folded.empty());
}

TEST_F(NameFoldTest, UtfEightNamesCompareInTheirCodePageForm) {
    set_archive_entries({"caf\xc3\xa9.txt"});
    archive_.entries.front().local_flags = kFlagUtf8Name;
    EXPECT_STREQ(found("CAF\x82.TXT"), "caf\xc3\xa9.txt");
    EXPECT_STREQ(found("CAF\x90.TXT"), "caf\xc3\xa9.txt");
    archive_.entries.front().local_flags = 0;  // the same bytes, not marked: no match
    state_ = SelectState{};
    EXPECT_EQ(found("CAF\x82.TXT"), nullptr);
}

// A UTF-8 name that the code page cannot spell folds its ASCII letters only:
// its other bytes are parts of characters, not code page 437 letters (0x81,
// u umlaut there, would turn A acute into U acute).
TEST_F(NameFoldTest, NamesTheCodePageLacksFoldOnlyTheirAsciiLetters) {
    set_archive_entries({"\xc3\x81\xe6\x97\xa5.txt"});
    archive_.entries.front().local_flags = kFlagUtf8Name;
    EXPECT_STREQ(found("\xc3\x81\xe6\x97\xa5.TXT"), "\xc3\x81\xe6\x97\xa5.txt");
    EXPECT_EQ(found("\xc3\x9a\xe6\x97\xa5.TXT"), nullptr);
    EXPECT_TRUE(plain_name_matches(dos_folded("\xc3\x81\xe6\x97\xa5.txt"), "\xc3\x81\xe6\x97\xa5.TxT"));
    EXPECT_FALSE(plain_name_matches(dos_folded("\xc3\x9a\xe6\x97\xa5.txt"), "\xc3\x81\xe6\x97\xa5.txt"));
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

// A plain name matches as dotted_match matches a name without wildcards,
// with the name's letters in either case.
TEST(PlainNameMatches, SplitsAtTheLastDotAndFoldsTheName) {
    const struct {
        const char* plain;  // folded already
        const char* name;
        bool matches;
    } cases[] = {
        {"DIR/B.TXT", "dir/b.txt", true}, {"FOO", "foo.", true},       {"FOO.", "Foo", true},
        {"A.B", "a.b.", false},           {"A.TXT", "a.txt2", false},  {"CAF\x90.TXT", "caf\x82.TXT", true},
        {"A.TXT", "A.TXT", true},         {"\x80", "\x87", true},      {"A.TXT", "B.TXT", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_name_matches(c.plain, c.name), c.matches) << c.plain << " " << c.name;
}

}  // namespace
}  // namespace tolva

// Proves the removal of repeated disk names, the refusal of two files for one
// archive name, and the lookup of old entries by name.
#include <gtest/gtest.h>

#include "select_fixture.h"
#include "support/output_capture.h"

namespace tolva {
namespace {

class CheckNames : public SelectTest {
protected:
    void add_found(const std::string& external, const std::string& name) {
        state_.found.push_back(make_found_name(archive_.heads, external, name));
    }
};

TEST_F(CheckNames, RepeatedDiskNamesAreDroppedSilentlyKeepingTheFirst) {
    add_found("B.C", "B.C");
    add_found("FOO.C", "FOO.C");
    add_found("A.C", "A.C");
    add_found("FOO.C", "FOO.C");
    add_found("B.C", "B.C");
    add_found("FOO.C", "FOO.C");  // three of a kind
    support::OutputCapture captured_stderr(stderr);
    EXPECT_EQ(check_names(state_), ZE_OK);
    EXPECT_EQ(captured_stderr.take(), "");
    EXPECT_EQ(found_external_names(), (std::vector<std::string>{"B.C", "FOO.C", "A.C"}));
    EXPECT_TRUE(state_.exclude_mode);
}

TEST_F(CheckNames, TwoFilesForOneArchiveNameAreRefused) {
    add_found("A/FOO.C", "FOO.C");
    add_found("X.C", "X.C");
    add_found("B/FOO.C", "FOO.C");
    add_found("C/X.C", "X.C");
    support::OutputCapture captured_stderr(stderr);
    EXPECT_EQ(check_names(state_), ZE_BAD_ARGUMENTS);
    // Only the first pair (in archive-name order) is reported.
    EXPECT_EQ(captured_stderr.take(),
              "zip warning: name in zip file repeated: FOO.C\n"
              "zip warning:   first full name: A/FOO.C\n"
              "zip warning:  second full name: B/FOO.C\n");
    EXPECT_FALSE(state_.exclude_mode);
}

TEST_F(CheckNames, EmptyListTurnsExcludeModeOn) {
    EXPECT_EQ(check_names(state_), ZE_OK);
    EXPECT_TRUE(state_.exclude_mode);
}

TEST_F(CheckNames, FindEntryMatchesExactNamesOnly) {
    EXPECT_EQ(find_entry(archive_, "FOO.C"), nullptr);  // no old archive
    set_archive_entries({"FOO.C"});
    ArchiveEntry* one = find_entry(archive_, "FOO.C");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->name, "FOO.C");
    EXPECT_EQ(find_entry(archive_, "foo.c"), nullptr);
    EXPECT_EQ(find_entry(archive_, ""), nullptr);

    reset_selection();
    set_archive_entries({"D/E", "A", "C.C", "B", "\xE1.C", "AA"});
    for (const char* name : {"A", "AA", "B", "C.C", "D/E", "\xE1.C"}) {
        ArchiveEntry* e = find_entry(archive_, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->name, name);
    }
    EXPECT_EQ(find_entry(archive_, "AB"), nullptr);
    EXPECT_EQ(find_entry(archive_, "E"), nullptr);

    archive_.sorted.clear();  // the lookup is over once the table is released
    EXPECT_EQ(find_entry(archive_, "A"), nullptr);
}

TEST(SearchSorted, FindsEverySlotAndNothingElse) {
    const int table[] = {1, 3, 5, 7, 9, 11, 13};
    auto compare = [](int key, int slot) { return key - slot; };
    for (long i = 0; i < 7; ++i) EXPECT_EQ(search_sorted(table[i], table, 7, compare), i);
    // The missing keys lie below the table (0), in gaps between slots (2 and 8) and above it (14).
    for (int missing : {0, 2, 8, 14}) EXPECT_EQ(search_sorted(missing, table, 7, compare), -1);
    // The key 1 does sit in slot 0, so a count of zero must stop the search before any slot is
    // compared.
    EXPECT_EQ(search_sorted(1, table, 0, compare), -1);
}

}  // namespace
}  // namespace tolva

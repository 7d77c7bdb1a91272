// Proves that an entry gives back the disk name it was given, however much of
// it the archive name shares, and that disk names order as plain strings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "support/entry_name_print.h"

namespace tolva {
namespace {

TEST(EntryNames, DiskNameComesBackWhateverItShares) {
    NameHeads heads;
    const struct {
        const char* external;
        const char* internal;
    } cases[] = {
        {"SMALL/D00/F.DAT", "SMALL/D00/F.DAT"},  // the same: no head
        {"small/D00/F.DAT", "SMALL/D00/F.DAT"},  // a head, then the shared tail
        {"readme.txt", "README.TXT"},            // nothing shared
        {"/abs/B.C", "ABS/B.C"},                  // the head is longer than what it stands for
        {"./X", "X"},
        {"X", "./X"},                            // the archive name is longer
        {"", "A"},
        {"A", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        ArchiveEntry e;
        e.set_names(heads, c.external, c.internal);
        EXPECT_EQ(e.external_name(), c.external) << c.external;
        EXPECT_EQ(e.name, c.internal) << c.external;
        ArchiveEntry copy;
        copy.set_names(heads, e.external_name(), e.name.str());
        EXPECT_EQ(compare_external_names(e, copy), 0) << c.external;
    }
    ArchiveEntry e;
    e.set_names(heads, "small/A", "SMALL/A");
    e.use_name_on_disk();
    EXPECT_EQ(e.external_name(), "SMALL/A");
}

// Random disk names built from a few heads and tails, so that pieces end at
// every place relative to each other: the order is that of the whole strings.
TEST(EntryNames, DiskNamesCompareAsWholeStrings) {
    NameHeads heads;
    const std::vector<std::string> parts = {"", "a", "ab", "abc", "b", "A", "\xe9", "a/b", "ab/"};
    std::mt19937 rng(5);
    std::vector<ArchiveEntry> entries(200);
    std::vector<std::string> names;
    for (ArchiveEntry& e : entries) {
        std::string head = parts[rng() % parts.size()] + parts[rng() % parts.size()];
        std::string tail = parts[rng() % parts.size()] + parts[rng() % parts.size()];
        std::string internal = std::string(rng() % 2 ? "X" : "") + tail;
        e.set_names(heads, head + tail, internal);
        names.push_back(head + tail);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = 0; j < entries.size(); ++j) {
            int expected = names[i].compare(names[j]);
            int got = compare_external_names(entries[i], entries[j]);
            ASSERT_EQ(expected < 0, got < 0) << names[i] << " " << names[j];
            ASSERT_EQ(expected == 0, got == 0) << names[i] << " " << names[j];
        }
    }
}

// Names on both sides of the inline limit keep their bytes through copies,
// moves and assignments, are NUL-terminated and order as strings do.
TEST(EntryNames, StoredNamesInlineAndOnTheHeap) {
    NameHeads heads;
    std::vector<std::string> texts;
    for (std::size_t n : {0u, 1u, 21u, 22u, 23u, 24u, 100u, 5000u}) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char>('A' + i % 26));
        texts.push_back(t);
    }
    texts.push_back(std::string("NUL\0INSIDE", 10));
    for (const std::string& t : texts) {
        EntryName a(t);
        EXPECT_EQ(a.size(), t.size());
        EXPECT_EQ(a.view(), t);
        EXPECT_EQ(a.c_str()[t.size()], '\0');
        EntryName copy(a);
        EntryName moved(std::move(copy));
        EXPECT_EQ(moved, t);
        EXPECT_TRUE(copy.empty());
        EntryName assigned = "X";
        assigned = moved;
        EXPECT_EQ(assigned, t);
        assigned = assigned.view().substr(assigned.size() / 2);  // from its own bytes
        EXPECT_EQ(assigned, t.substr(t.size() / 2));
        for (const std::string& u : texts) {
            EXPECT_EQ(EntryName(t) < EntryName(u), t < u) << t.size() << " " << u.size();
            EXPECT_EQ(EntryName(t) == EntryName(u), t == u);
        }
    }
}

}  // namespace
}  // namespace tolva

// Proves the match finder's record stream: coverage, the distance-1 rule, lazy matching, ties, hashing and run-out.
#include <gtest/gtest.h>

#include <string>

#include "implode_fixture.h"

namespace tolva::test {
namespace {

struct Rec {
    int distance;  // as stored: negative for length 2
    unsigned length;
    unsigned first;
    bool operator==(const Rec&) const = default;
};

std::vector<Rec> simple(const std::vector<MatchRecord>& records) {
    std::vector<Rec> out;
    // For a positive distance, first holds part of the length and not a byte of data, so it is set
    // to 0 to keep the expected values readable.
    for (const MatchRecord& r : records) out.push_back({r.distance, record_length(r), r.distance <= 0 ? r.first : 0u});
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

// 600 high bytes make the first block binary (two-byte hash) and contain no 'b'.
std::vector<unsigned char> binary_prefix() {
    std::vector<unsigned char> v = random_bytes(600, 21);
    // Setting the top bit gives values of 128 and up, while 'b' is 0x62.
    for (auto& c : v) c = static_cast<unsigned char>(0x80 | (c & 0x7F));
    return v;
}

TEST(MatchFinder, AbcRepeatedGivesFourRecordsAtEveryLevel) {
    const auto data = bytes_of(repeat("abc", 40));
    // After three literals the rest, 120 - 3 = 117 bytes, matches at distance 3. Levels that hold
    // this match find only 116 at the next position, so it stands.
    const std::vector<Rec> expected = {{0, 1, 'a'}, {0, 1, 'b'}, {0, 1, 'c'}, {3, 117, 0}};
    for (int level = 0; level <= 9; ++level) EXPECT_EQ(simple(match_records(data, level)), expected) << level;
}

TEST(MatchFinder, NoDataGivesNoRecords) { EXPECT_TRUE(match_records({}).empty()); }

TEST(MatchFinder, EveryByteIsCoveredOnceAndDistanceOneNeverOccurs) {
    const std::vector<std::vector<unsigned char>> inputs = {
        skewed_text(30000, 1), binary_like(30000, 2), random_bytes(9000, 3),
        std::vector<unsigned char>(20000, 'z'), bytes_of(repeat("ab", 3000)),
    };
    for (const auto& data : inputs) {
        for (int level : {0, 5, 9}) {
            // Adds up the record lengths; a gap or an overlap would make the sum miss the input
            // size.
            std::size_t covered = 0;
            const unsigned window = data.size() < 5632 ? 4096 : 8192;
            for (const MatchRecord& r : match_records(data, level)) {
                covered += record_length(r);
                // Length-2 matches are stored with a negative distance, so the sign is removed
                // before the limits are checked.
                const int d = r.distance < 0 ? -r.distance : r.distance;
                EXPECT_NE(d, 1);
                EXPECT_LE(d, static_cast<int>(window - 320));
            }
            EXPECT_EQ(covered, data.size()) << "level " << level;
        }
    }
}

TEST(MatchFinder, DistanceOneBecomesLiteralAndMatchAtDistanceTwo) {
    // The second 'q' finds a match of 99 at distance 1, which is split into a literal and 98 bytes
    // at distance 2.
    const auto records = simple(match_records(std::vector<unsigned char>(100, 'q')));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (Rec{0, 1, 'q'}));
    EXPECT_EQ(records[1], (Rec{0, 1, 'q'}));
    EXPECT_EQ(records[2], (Rec{2, 98, 0}));
}

TEST(MatchFinder, PendingLengthTwoStandsAgainstDistanceOne) {
    auto data = binary_prefix();
    const std::size_t first_bb = data.size();
    // This "bb" at offset 600 is the only earlier pair the run can match, and the X limits that
    // match to two bytes.
    for (char c : std::string("bbX")) data.push_back(static_cast<unsigned char>(c));
    for (int i = 0; i < 40; ++i) data.push_back(static_cast<unsigned char>(0xA0 + i));
    const std::size_t run = data.size();
    // The run starts at 600 + 3 + 40 = 643, so its first position holds a length-2 match at
    // distance 43. The next position offers 7 bytes at distance 1, which must not displace it.
    data.insert(data.end(), 8, 'b');
    data.push_back(0xFF);
    const auto records = match_records(data);
    std::size_t at = 0;
    bool seen = false;
    for (const MatchRecord& r : records) {
        // at is the data offset where the current record starts.
        if (at == run) {
            seen = true;
            EXPECT_EQ(r.distance, -static_cast<int>(run - first_bb)) << "the held length-2 match is recorded";
            EXPECT_EQ(r.first, 'b');
            EXPECT_EQ(r.second, 'b');
        }
        at += record_length(r);
    }
    EXPECT_TRUE(seen) << "a record must start at the run";
}

TEST(MatchFinder, ShortFirstBlockKeepsTextHash) {
    // The same bytes find the two-byte match only when the first block is long
    // enough for the binary test.
    auto data = binary_prefix();
    for (char c : std::string("bbX")) data.push_back(static_cast<unsigned char>(c));
    for (int i = 0; i < 40; ++i) data.push_back(static_cast<unsigned char>(0xA0 + i));
    // Shares just two bytes with the earlier "bbX". A three-byte hash puts the two on different
    // chains, so the pair is never compared.
    for (char c : std::string("bbY")) data.push_back(static_cast<unsigned char>(c));
    auto has_pair = [](const std::vector<MatchRecord>& rs) {
        for (const MatchRecord& r : rs)
            if (r.distance < 0 && r.first == 'b') return true;
        return false;
    };
    // The data are 646 bytes, so a 4096-byte block takes them whole and the binary test applies.
    // At 499 bytes it is one short of the 500 needed.
    EXPECT_TRUE(has_pair(match_records(data, 5, 4096)));
    EXPECT_FALSE(has_pair(match_records(data, 5, 499)));
}

TEST(MatchFinder, EqualLengthsKeepTheNearerCandidate) {
    const auto data = bytes_of("wxyz1...............wxyz2,,,,,,,,,,,,,wxyz3");
    const auto records = simple(match_records(data));
    std::size_t at = 0;
    bool seen = false;
    for (const Rec& r : records) {
        // Start of the last "wxyz3". Both earlier copies match four bytes; the nearer one lies 5 +
        // 13 = 18 back.
        if (at == data.size() - 5) {
            seen = true;
            EXPECT_EQ(r, (Rec{18, 4, 0}));
        }
        at += r.length;
    }
    EXPECT_TRUE(seen);
}

TEST(MatchFinder, LeadingZerosMatchThePaddingBeforeTheData) {
    auto data = std::vector<unsigned char>(10, 0);
    for (char c : std::string("xyz")) data.push_back(static_cast<unsigned char>(c));
    // The first zero already matches ten bytes at distance 1 in the padding, which gives a literal
    // and a match of 9. Without the padding the match would be a byte shorter and start one later.
    const std::vector<Rec> expected = {{0, 1, 0}, {2, 9, 0}, {0, 1, 'x'}, {0, 1, 'y'}, {0, 1, 'z'}};
    EXPECT_EQ(simple(match_records(data)), expected);
}

TEST(MatchFinder, RecordsSpillInGroupsBeyondMemory) {
    // 20000 random bytes are nearly all literals: more than 14336 records.
    const auto data = random_bytes(20000, 5);
    const auto records = match_records(data);
    // Makes sure the input really passes the limit, so that the coverage check below includes
    // spilled records.
    EXPECT_GT(records.size(), 14336u);
    std::size_t covered = 0;
    for (const MatchRecord& r : records) covered += record_length(r);
    EXPECT_EQ(covered, data.size());
}

}  // namespace
}  // namespace tolva::test

// Proves that the match finder's record stream equals that of a plain model of
// its rules, which walks every chain one candidate at a time and compares
// every candidate in full: long binary chains, the ring's wrap, both windows,
// the run-out and the levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "implode_fixture.h"

namespace tolva::test {
namespace {

// Size of the ring whose old contents the model imitates past the end of the data.
constexpr std::size_t kRing = 12288;
// Serves as the longest match, the length of the zero padding before the data, and the margin
// taken off the window to get the greatest distance.
constexpr std::size_t kAhead = 320;

// The model works on absolute positions: 320 zero bytes, then the data. Past
// the end of the data a fresh ring holds what was written 12288 positions
// earlier, or a zero where nothing was.
class Model {
public:
    // The first data byte sits at position 320 and end_ is one past the last. The level indexes
    // two tables of ten, so it must be 0 to 9.
    Model(const std::vector<unsigned char>& data, int level, std::size_t first_block) : end_(kAhead + data.size()) {
        bytes_.assign(kAhead, 0);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        // Longest match that is still held back for one position to see whether the next position
        // offers a longer one.
        static constexpr unsigned kLazy[10] = {2, 4, 5, 20, 20, 20, 20, 20, 288, 288};
        // How many chain entries one search may visit.
        static constexpr unsigned kChain[10] = {40, 80, 160, 160, 240, 320, 480, 640, 640, 960};
        lazy_ = kLazy[level];
        chain_ = kChain[level];
        const std::size_t window = data.size() < 5632 ? 4096 : 8192;
        reach_ = window - kAhead;
        const std::size_t first = std::min(first_block, data.size());
        unsigned odd = 0;
        // Counts bytes up to 6 or from 128 among the first 499, but only if the first block has at
        // least 500. With a block of 499 the count stays 0 and the three-byte hash is kept.
        for (std::size_t i = 0; first >= 500 && i < 499; ++i) odd += data[i] <= 6 || data[i] >= 128;
        hash_len_ = odd > 100 ? 2 : 3;
        // Two-byte chains get a quarter of the budget: level 5 drops from 320 to 80.
        if (hash_len_ == 2) chain_ /= 4;
    }

    // Hashes and chains every position, padding included, but searches only at next_. Positions
    // inside a match already recorded are thus still candidates for later ones.
    std::vector<MatchRecord> records() {
        if (end_ == kAhead) return {};
        std::vector<std::vector<std::size_t>> chains(16384);
        // Gives 5 for three bytes and 7 for two. After that many shifts a byte has left the 14-bit
        // hash, so the hash depends on exactly hash_len_ bytes.
        const unsigned shift = (hash_len_ + 13) / hash_len_;
        unsigned hash = 0;
        for (std::size_t cur = 0; cur < end_; ++cur) {
            // Starting from 0 is right for position 0 too, because the bytes not fed in are zero
            // padding.
            hash = ((hash << shift) ^ byte(cur + hash_len_ - 1)) & 16383;
            std::vector<std::size_t>& chain = chains[hash];
            max_ = static_cast<unsigned>(cur < end_ - kAhead ? kAhead : end_ - cur);  // at most kAhead
            if (cur == next_) {
                std::size_t pos = 0;
                unsigned len = 0;
                // Starting at the held length means that only a strictly longer match counts. With
                // nothing held this is 1, so a match needs two bytes.
                unsigned best = pending_;
                unsigned budget = chain_;
                // Goes from the newest position to the oldest. Each entry visited costs budget,
                // even one that merely shares the hash.
                for (auto it = chain.rbegin(); it != chain.rend() && *it + reach_ >= cur && budget != 0; ++it, --budget) {
                    unsigned l = 0;
                    while (l < kAhead && byte(*it + l) == byte(cur + l)) ++l;
                    // An equal length does not replace the earlier find, so the nearer candidate
                    // wins ties.
                    if (l <= best) continue;
                    best = l;
                    pos = *it;
                    // Can only happen near the end, where the comparison runs on past the data.
                    // With 5 bytes left, a near match of 5 lets the walk go on, and a farther one
                    // of 7 replaces it and stops the walk; decide then cuts the length to 5.
                    if (l > max_) break;
                }
                if (best > pending_) len = best;
                decide(cur, pos, len);
            }
            // Added after the search, so a position never finds itself.
            chain.push_back(cur);
        }
        return records_;
    }

private:
    unsigned byte(std::size_t p) const {
        // For 13000 data bytes end_ is 13320, and position 13320 reads bytes_[1032].
        if (p < end_) return bytes_[p];
        return p >= kRing ? bytes_[p - kRing] : 0;
    }

    // Settles position cur: it confirms or drops a match held from cur - 1, then appends a record
    // for cur if one is still needed, and moves next_.
    void decide(std::size_t cur, std::size_t pos, unsigned len) {
        if (len > max_) len = max_;
        int distance = 0;
        if (len >= 2) {
            distance = static_cast<int>(cur - pos);
            if (distance == 1 && pending_ >= 2) {
                // A length of 1 cannot beat the held match, so the held one is confirmed below.
                len = 1;
            } else if (distance == 1) {
                // Splits a distance-1 match into a literal and a match from the same pos, now at
                // distance 2. A length of 99 becomes one literal and a match of 98; a length of 2
                // becomes two literals.
                decide(cur, pos, 1);
                next_ = cur + 1;
                decide(cur + 1, pos, len - 1);
                return;
            }
        }
        if (pending_ >= 2) {
            MatchRecord& held = records_.back();
            if (pending_ >= len) {
                if (pending_ == 2) {
                    // The negative sign marks length 2. first already has the byte at cur - 1, so
                    // both bytes are in the record.
                    held.distance = static_cast<std::int16_t>(-held.distance);
                    held.second = static_cast<std::uint8_t>(byte(cur));
                } else {
                    // The length replaces the saved literal, low byte first: 300 gives 0x2C and 1.
                    held.first = static_cast<std::uint8_t>(pending_ & 0xFF);
                    held.second = static_cast<std::uint8_t>(pending_ >> 8);
                }
                // The held match began at cur - 1, so a length of 5 continues at cur + 4.
                next_ = cur + pending_ - 1;
                pending_ = 1;
                return;
            }
            // The new match is longer, so the held record turns into the literal whose byte it
            // kept in first.
            held.distance = 0;
            pending_ = 1;
        }
        MatchRecord rec{};
        if (len >= 2) {
            rec.distance = static_cast<std::int16_t>(distance);
            if (len <= lazy_) {
                // Keeps the byte in case this match is dropped. A held match is always settled:
                // its length is at least 2 and cut to the remaining data, so cur + 1 is still
                // inside.
                rec.first = static_cast<std::uint8_t>(byte(cur));
                pending_ = len;
                next_ = cur + 1;
            } else {
                rec.first = static_cast<std::uint8_t>(len & 0xFF);
                rec.second = static_cast<std::uint8_t>(len >> 8);
                next_ = cur + len;
            }
        } else {
            rec.first = static_cast<std::uint8_t>(byte(cur));
            next_ = cur + 1;
        }
        records_.push_back(rec);
    }

    std::vector<unsigned char> bytes_;
    std::size_t end_;
    std::size_t reach_ = 0;
    unsigned hash_len_ = 3;
    unsigned lazy_ = 20;
    unsigned chain_ = 320;
    unsigned max_ = kAhead;
    // Length of the held match, or 1 when none is held.
    unsigned pending_ = 1;
    // Starts at the first data byte, so the padding is chained but never coded.
    std::size_t next_ = kAhead;
    std::vector<MatchRecord> records_;
};

// What a record says; a literal's second byte is not part of it.
std::string describe(const MatchRecord& r) {
    if (r.distance == 0) return "lit " + std::to_string(r.first);
    if (r.distance < 0) return "m2 " + std::to_string(-r.distance) + " " + std::to_string(r.first) + " " +
                               std::to_string(r.second);
    return "m " + std::to_string(r.distance) + " " + std::to_string(record_length(r));
}

void expect_same_stream(const std::vector<unsigned char>& data, int level, const std::string& what) {
    const std::vector<MatchRecord> got = match_records(data, level);
    const std::vector<MatchRecord> want = Model(data, level, 4096).records();
    // Checked first, so that the loop can index both streams. ASSERT leaves only this helper, and
    // the remaining inputs still run.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(describe(got[i]), describe(want[i])) << what << ", record " << i;
    }
}

// Long runs of few distinct pairs: two-byte chains of hundreds of positions.
std::vector<unsigned char> few_pairs(std::size_t size) {
    std::vector<unsigned char> v = random_bytes(size, 77);
    // Leaves the four values 0x80 to 0x83, so 16 pairs. All count as binary, which selects the
    // two-byte hash, and a reach of 7872 holds about 490 positions per pair, well over the budget
    // at every level tested.
    for (auto& c : v) c = static_cast<unsigned char>(0x80 | (c & 0x03));
    return v;
}

TEST(MatchFinderModel, RecordStreamsEqualThePlainModel) {
    const struct {
        const char* name;
        std::vector<unsigned char> data;
    } inputs[] = {
        {"binary-like, 40000 bytes", binary_like(40000, 3)},
        {"binary-like, 5000 bytes", binary_like(5000, 4)},
        {"few pairs, 30000 bytes", few_pairs(30000)},
        {"text, 30000 bytes", skewed_text(30000, 5)},
        {"random, 20000 bytes", random_bytes(20000, 6)},
        {"one byte value, 13000 bytes", std::vector<unsigned char>(13000, 0xF0)},
    };
    // The 5000-byte input takes the 4K window and the others the 8K one. Those above 12288 bytes
    // also wrap the ring.
    for (const auto& input : inputs) {
        for (int level : {0, 5, 9}) expect_same_stream(input.data, level, input.name + (" level " + std::to_string(level)));
    }
}

}  // namespace
}  // namespace tolva::test

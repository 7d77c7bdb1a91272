// Proves that the SpillBuffer keeps data in memory first, spills the rest to
// an overflow file that lives only until spill_close, reads back exactly what
// was written, and reports a failure to create the overflow file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "spill/spill.h"
#include "support/data.h"
#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva::test {
namespace {

using support::Bytes;
using support::noise;

// Appends one byte; false when it was lost.
bool spill_put(SpillBuffer& sb, unsigned char byte) { return spill_write(sb, &byte, 1, 1) == 1; }

// A private temporary directory, where the buffers' overflow files go.
class SpillTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.ok());
        dir_ = tree_.path();
        place_.temp_dir = dir_.string();
    }
    std::vector<std::string> files_starting(const std::string& prefix) const { return tree_.entries_starting(prefix); }
    support::TempTree tree_;
    std::filesystem::path dir_;
    SpillPlace place_;
};

Bytes read_all(SpillBuffer& sb, std::size_t chunk) {
    Bytes out;
    Bytes buffer(chunk);
    for (;;) {
        std::size_t n = spill_read(sb, buffer.data(), 1, chunk);
        if (n == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

TEST_F(SpillTest, SmallDataStaysInMemory) {
    auto sb = spill_open('S', place_);
    ASSERT_TRUE(sb);
    Bytes data = noise(1000, 1);
    EXPECT_EQ(spill_write(*sb, data.data(), 1, data.size()), data.size());
    EXPECT_TRUE(spill_put(*sb, 0x5A));
    data.push_back(0x5A);
    EXPECT_EQ(sb->overflow, nullptr);
    EXPECT_EQ(spill_flush(*sb), 0);
    spill_rewind(*sb);
    EXPECT_EQ(read_all(*sb, 300), data);
    EXPECT_EQ(spill_error(*sb), 0);
    EXPECT_EQ(spill_close(sb), 0);
    EXPECT_FALSE(sb);
}

TEST_F(SpillTest, DataPastMemoryRoundTripsThroughOverflowFile) {
    auto sb = spill_open('S', place_);
    ASSERT_TRUE(sb);
    // 4-byte items straddling the memory edge, then single bytes.
    Bytes data = noise(kSpillMemory + 4 * 3001 + 2, 2);
    std::size_t items = (data.size() - 2) / 4;
    ASSERT_EQ(spill_write(*sb, data.data(), 4, items), items);
    ASSERT_TRUE(spill_put(*sb, data[data.size() - 2]));
    ASSERT_TRUE(spill_put(*sb, data[data.size() - 1]));
    EXPECT_EQ(sb->high_water, kSpillMemory);
    // The overflow file lives in the temporary directory without a name
    // (or, where the file system cannot do that, under an "_S" name).
    ASSERT_TRUE(sb->overflow_file.is_open());
    const bool named = sb->overflow_file.is_named();
    EXPECT_EQ(files_starting("_S").size(), named ? 1u : 0u);
    EXPECT_EQ(support::unnamed_files_in(dir_.string()), named ? 0 : 1);
    EXPECT_EQ(spill_flush(*sb), 0);
    struct stat st{};
    ASSERT_EQ(::fstat(sb->overflow_file.fd(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), data.size() - kSpillMemory);

    spill_rewind(*sb);
    EXPECT_EQ(read_all(*sb, 4096), data);
    // Whole items: reading 4-byte items from the start again counts only complete ones.
    spill_rewind(*sb);
    Bytes items_back(data.size() + 8);
    EXPECT_EQ(spill_read(*sb, items_back.data(), 4, items + 2), items);  // the 2 extra bytes form no item
    EXPECT_EQ(spill_error(*sb), 0);
    EXPECT_EQ(spill_close(sb), 0);
    EXPECT_TRUE(files_starting("_S").empty());
    EXPECT_EQ(support::unnamed_files_in(dir_.string()), 0);
}

TEST_F(SpillTest, OverflowCreationFailureIsReported) {
    place_.temp_dir = (dir_ / "missing").string();
    auto sb = spill_open('I', place_);
    ASSERT_TRUE(sb);
    Bytes data = noise(kSpillMemory + 10, 3);
    EXPECT_EQ(spill_write(*sb, data.data(), 1, data.size()), 0u);
    EXPECT_NE(spill_error(*sb), 0);
    auto sp = spill_open('S', place_);
    ASSERT_TRUE(sp);
    for (std::size_t i = 0; i < kSpillMemory; ++i) ASSERT_TRUE(spill_put(*sp, data[i]));
    EXPECT_FALSE(spill_put(*sp, 1));
    spill_rewind(*sp);
    EXPECT_NE(spill_error(*sp), 0);  // a lost byte is not forgotten by a rewind
    EXPECT_EQ(spill_close(sb), 0);
    EXPECT_EQ(spill_close(sp), 0);
}

// The memory a buffer is opened with is its own: a coder that asks for more
// gets a buffer that keeps it all in memory, one that asks for as much keeps
// the buffer it has, and the directory of its overflow file follows the ask.
TEST_F(SpillTest, ReadyBufferHasTheMemoryAskedFor) {
    std::unique_ptr<SpillBuffer> sb;
    ASSERT_TRUE(spill_ready(sb, 'S', place_));
    EXPECT_EQ(sb->capacity, kSpillMemory);
    const SpillBuffer* first = sb.get();
    ASSERT_TRUE(spill_ready(sb, 'S', place_));
    EXPECT_EQ(sb.get(), first);

    SpillPlace roomy{4 * kSpillMemory, (dir_ / "missing").string()};
    ASSERT_TRUE(spill_ready(sb, 'S', roomy));
    Bytes data = noise(3 * kSpillMemory, 4);
    EXPECT_EQ(spill_write(*sb, data.data(), 1, data.size()), data.size());
    EXPECT_EQ(sb->overflow, nullptr);
    EXPECT_EQ(spill_reset(*sb), 0);
    EXPECT_EQ(spill_write(*sb, data.data(), 1, data.size()), data.size());
    EXPECT_EQ(spill_write(*sb, data.data(), 1, data.size()), 0u) << "its overflow file goes to the missing directory";

    ASSERT_TRUE(spill_ready(sb, 'S', place_));
    EXPECT_EQ(spill_reset(*sb), 0);
    EXPECT_EQ(spill_write(*sb, data.data(), 1, data.size()), data.size());
    // Its overflow file, in the temporary directory again (unnamed where it can be).
    EXPECT_EQ(files_starting("_S").size() + static_cast<std::size_t>(support::unnamed_files_in(dir_.string())), 1u);
    EXPECT_EQ(spill_close(sb), 0);
    EXPECT_TRUE(files_starting("_S").empty());
    EXPECT_EQ(support::unnamed_files_in(dir_.string()), 0);
}

}  // namespace
}  // namespace tolva::test

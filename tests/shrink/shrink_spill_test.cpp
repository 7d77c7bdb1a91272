// Proves that the shrink coder's output store spills past its memory part and
// that a lost overflow file is reported as a temporary-file error.
#include <gtest/gtest.h>

#include "shrink_fixture.h"
#include "shrink/shrink_reference.h"
#include "spill/spill.h"

namespace tolva::test {
namespace {

class ShrinkSpillTest : public TempDirTest {};

TEST_F(ShrinkSpillTest, ShrinkReportsLostOverflowAsTempFileError) {
    shrink_.spill.temp_dir = (dir_ / "missing").string();
    ASSERT_EQ(shr_setup(shrink_), ZE_OK);
    Bytes data = noise(100000, 4);  // compresses to more than the memory part
    ASSERT_EQ(shr_p1(shrink_, data.data(), data.size()), ZE_OK);
    std::uint32_t size = 0;
    EXPECT_EQ(shr_size(shrink_, &size), ZE_TEMP_FILE);
    shr_clear(shrink_);
    // The same coder, once the directory exists, spills again.
    shrink_.spill.temp_dir = dir_.string();
    Bytes stream = shrink_with_coder(shrink_, data, 4096, &size);
    EXPECT_GT(size, kSpillMemory);
    EXPECT_EQ(unshrink(stream, data.size()), data);
}

TEST_F(ShrinkSpillTest, ShrinkOutputPastMemoryIsCopiedBackExactly) {
    Bytes data = noise(150000, 5);
    std::uint32_t size = 0;
    Bytes stream = shrink_with_coder(data, 4096, &size);
    EXPECT_GT(size, kSpillMemory);
    EXPECT_EQ(unshrink(stream, data.size()), data);
    EXPECT_TRUE(files_starting("_S").empty());
}

}  // namespace
}  // namespace tolva::test

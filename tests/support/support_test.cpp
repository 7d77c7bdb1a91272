// The shared test support: generators keep their exact output, captures see
// every way of writing and nest, temporary trees vanish with their contents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "support/data.h"
#include "support/output_capture.h"
#include "support/temp_tree.h"

namespace tolva::support {
namespace {

// One row per generator: its name for failure messages, the function and the checksum expected
// from it.
struct PinnedOutput {
    const char* name;
    Bytes (*make)(std::size_t, std::uint32_t);
    std::uint32_t crc;  // of 10000 bytes with seed 7
};

// Gives noise the exact signature that the make pointer in PinnedOutput requires.
Bytes noise32(std::size_t size, std::uint32_t seed) { return noise(size, seed); }

// Goldens of other tests were made from these bytes: a changed generator
// would silently move them all.
TEST(Generators, KeepTheirExactOutput) {
    const PinnedOutput cases[] = {
        {"random_bytes", random_bytes, 0x010CEEA1u}, {"noise", noise32, 0x706ADC80u},
        {"text_like", text_like, 0x15B76623u},       {"skewed_text", skewed_text, 0x9EA0A5CBu},
        {"plain_text", plain_text, 0x7099EA14u},     {"binary_like", binary_like, 0x851CC81Eu},
    };
    for (const PinnedOutput& c : cases) {
        const Bytes b = c.make(10000, 7);
        EXPECT_EQ(b.size(), 10000u) << c.name;
        EXPECT_EQ(crc32_of(b), c.crc) << c.name;
        // A second call with equal arguments would differ if a generator kept state between calls.
        EXPECT_EQ(c.make(10000, 7), b) << c.name << " is not deterministic";
        EXPECT_NE(c.make(10000, 8), b) << c.name << " ignores its seed";
        // Size 0 is the lower edge and must give an empty result whatever the seed.
        EXPECT_EQ(c.make(0, 7), Bytes{}) << c.name;
    }
}

TEST(Generators, RepeatedCutsThePatternToSize) {
    // Seven bytes are two whole copies of the pattern plus its first byte; the next case is
    // shorter than one copy.
    EXPECT_EQ(text_of(repeated("abc", 7)), "abcabca");
    EXPECT_EQ(text_of(repeated("abc", 2)), "ab");
    // An empty pattern can never fill 5 bytes, so the expected result is empty, not 5 bytes long.
    EXPECT_EQ(repeated("", 5), Bytes{});
}

TEST(Crc32, MatchesTheCheckValue) {
    // 0xCBF43926 is the well-known CRC-32 result for the digits 1 to 9. The text and Bytes
    // overloads must agree on it.
    EXPECT_EQ(crc32_of(std::string_view("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32_of(std::string_view("")), 0u);
    EXPECT_EQ(crc32_of(bytes_of("123456789")), 0xCBF43926u);
}

TEST(OutputCapture, SeesStdioStreamsAndDescriptorWrites) {
    OutputCapture out(stdout);
    std::printf("printf ");
    std::fputs("fputs ", stdout);
    std::cout << "cout ";
    // The direct write below bypasses the stdio buffer. Without this flush the earlier text could
    // arrive only when take() flushes, putting "write" in front of it.
    std::fflush(stdout);
    ASSERT_EQ(::write(1, "write", 5), 5);
    EXPECT_EQ(out.take(), "printf fputs cout write");
    // The first take() closed the capture file, so a second one has nothing to read and returns an
    // empty string.
    EXPECT_EQ(out.take(), "");
}

TEST(OutputCapture, KeepsTheTwoStreamsApart) {
    OutputCapture err(stderr);
    OutputCapture out(stdout);
    std::fprintf(stderr, "to err");
    std::printf("to out");
    // Each capture holds its own file and saved descriptor, so the two can be ended in either
    // order.
    EXPECT_EQ(out.take(), "to out");
    EXPECT_EQ(err.take(), "to err");
}

// An inner capture hands the stream back to the outer one; what it never
// took reaches the outer one at its end instead of being lost.
TEST(OutputCapture, NestsAndPassesOnWhatWasNeverTaken) {
    // The inner constructor flushes "a" into the outer file. "b" is taken by the inner capture and
    // so missing at the end, "c" is printed after that take() and goes straight to outer, "d" is
    // passed on by the destructor, and "e" follows, which gives "acde".
    OutputCapture outer(stdout);
    std::printf("a");
    {
        OutputCapture inner(stdout);
        std::printf("b");
        EXPECT_EQ(inner.take(), "b");
        std::printf("c");
    }
    {
        OutputCapture untaken(stdout);
        std::printf("d");
    }
    std::printf("e");
    EXPECT_EQ(outer.take(), "acde");
}

TEST(TempTree, IsPrivateAndRemovedWithItsContents) {
    // Declared outside the block so that the path is still known after the tree has been
    // destroyed.
    std::string root;
    {
        TempTree a;
        TempTree b;
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(b.ok());
        EXPECT_NE(a.path(), b.path());
        root = a.path();
        a.write("SUB/DEEP/F.TXT", "bytes");
        a.write("B.BIN", bytes_of("\x00\x01"));
        a.make_dir("EMPTY");
        EXPECT_EQ(a.read("SUB/DEEP/F.TXT"), "bytes");
        EXPECT_EQ(a / "B.BIN", root + "/B.BIN");
        EXPECT_TRUE(a.exists("EMPTY"));
        EXPECT_FALSE(a.exists("NONE"));
        // entries() lists files and directories of one level, so SUB appears but not what lies in
        // it. files_below() descends and reports regular files alone, which drops EMPTY.
        EXPECT_EQ(a.entries(), (std::vector<std::string>{"B.BIN", "EMPTY", "SUB"}));
        EXPECT_EQ(a.files_below(), (std::vector<std::string>{"B.BIN", "SUB/DEEP/F.TXT"}));
        EXPECT_TRUE(b.entries().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(TempTree, ScopedWorkingDirComesBack) {
    const auto before = std::filesystem::current_path();
    // The tree outlives the inner block, so the working directory is switched back before the
    // directory is removed.
    TempTree tree;
    {
        ScopedWorkingDir cwd(tree.path());
        // Both sides are made canonical because the temporary path may contain symbolic links,
        // which the reported working directory has already resolved.
        EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
                  std::filesystem::canonical(tree.path()));
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace tolva::support

// Shared helpers of the shrink tests: a private temporary directory used as
// the run's temporary path (where the coder spills), and the coder run on a
// buffer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shrink/shrink.h"
#include "support/data.h"
#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva::test {

using Bytes = support::Bytes;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

using support::noise;
using support::text_like;

inline Bytes read_file(const std::filesystem::path& p) { return support::read_bytes(p.string()); }

// The whole contents of an open stdio stream, from its start.
inline Bytes stream_contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    Bytes out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

// A test with its own temporary directory, where its coder spills.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.ok());
        dir_ = tree_.path();
        shrink_.spill.temp_dir = dir_.string();
    }
    void TearDown() override { shr_clear(shrink_); }
    // Names in the directory that begin with prefix.
    std::vector<std::string> files_starting(const std::string& prefix) const { return tree_.entries_starting(prefix); }
    support::TempTree tree_;
    std::filesystem::path dir_;
    ShrinkContext shrink_;  // a coder for the test, reused across its runs
};

// Runs the shrink coder of sc over data in blocks of block_size; the
// compressed bytes, and the size shr_size reported through `reported`.
inline Bytes shrink_with_coder(ShrinkContext& sc, const Bytes& data, std::size_t block_size,
                               std::uint32_t* reported = nullptr) {
    Bytes result;
    EXPECT_EQ(shr_setup(sc), ZE_OK);
    for (std::size_t at = 0; at < data.size(); at += block_size) {
        std::size_t n = std::min(block_size, data.size() - at);
        EXPECT_EQ(shr_p1(sc, data.data() + at, n), ZE_OK);
    }
    std::uint32_t size = 0;
    EXPECT_EQ(shr_size(sc, &size), ZE_OK);
    if (reported) *reported = size;
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(shr_p2(sc, out), ZE_OK);
    shr_clear(sc);
    result = stream_contents(out);
    std::fclose(out);
    EXPECT_EQ(result.size(), size);
    return result;
}

// The same with a fresh coder.
inline Bytes shrink_with_coder(const Bytes& data, std::size_t block_size, std::uint32_t* reported = nullptr) {
    ShrinkContext sc;
    return shrink_with_coder(sc, data, block_size, reported);
}

}  // namespace tolva::test

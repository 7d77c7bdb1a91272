// Shared helpers of the compress tests: a private temporary directory used as
// the run's temporary path, file helpers, and the shrink coder run on a buffer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/settings.h"
#include "shrink.h"

namespace tolva::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic data that compresses somewhat: words from a small vocabulary
// with a skewed choice, so strings repeat and the code table fills many times.
inline Bytes text_like(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the ", "archive ", "entry ", "of ", "code ", "table ", "and ",
                                        "shrink ", "a ", "file ", "\n", "byte ", "string ", "to ", "0x1F "};
    Bytes out;
    std::uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        unsigned pick = (x >> 16) % 15;
        if ((x >> 8) & 1) pick = pick % 5;
        for (const char* w = words[pick]; *w && out.size() < size; ++w) out.push_back(static_cast<std::uint8_t>(*w));
        if (((x >> 4) & 31) == 0 && out.size() < size) out.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return out;
}

// Deterministic bytes with no structure (a 64-bit xorshift).
inline Bytes noise(std::size_t size, std::uint64_t seed) {
    Bytes out(size);
    std::uint64_t x = seed | 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 32);
    }
    return out;
}

inline Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The whole contents of an open stdio stream, from its start.
inline Bytes stream_contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    Bytes out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

// A test with its own temporary directory, also the run's temporary path,
// and default settings restored afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolva_compress_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        mutable_settings() = RunSettings{};
        mutable_settings().temp_dir = dir_.string();
    }
    void TearDown() override {
        (void)shr_clear();
        mutable_settings() = RunSettings{};
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Names in the directory that begin with prefix.
    std::vector<std::string> files_starting(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string n = e.path().filename().string();
            if (n.rfind(prefix, 0) == 0) names.push_back(n);
        }
        return names;
    }
    std::filesystem::path dir_;
};

// Runs the shrink coder over data in blocks of block_size; the compressed
// bytes, or an empty optional-like flag through ok.
inline Bytes shrink_with_coder(const Bytes& data, std::size_t block_size, std::uint32_t* reported = nullptr) {
    Bytes result;
    EXPECT_EQ(shr_setup(), ZE_OK);
    for (std::size_t at = 0; at < data.size(); at += block_size) {
        std::size_t n = std::min(block_size, data.size() - at);
        EXPECT_EQ(shr_p1(data.data() + at, n), ZE_OK);
    }
    std::uint32_t size = 0;
    EXPECT_EQ(shr_size(&size), ZE_OK);
    if (reported) *reported = size;
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(shr_p2(out), ZE_OK);
    (void)shr_clear();
    result = stream_contents(out);
    std::fclose(out);
    EXPECT_EQ(result.size(), size);
    return result;
}

}  // namespace tolva::test

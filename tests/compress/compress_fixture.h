// Shared helpers of the compress tests: a private temporary directory used as
// the run's temporary path and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "support/data.h"
#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva::test {

using Bytes = support::Bytes;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

using support::noise;
using support::text_like;

inline Bytes read_file(const std::filesystem::path& p) { return support::read_bytes(p.string()); }

inline void write_file(const std::filesystem::path& p, const Bytes& data) { support::write_file(p.string(), data); }

// The whole contents of an open stdio stream, from its start.
inline Bytes stream_contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    Bytes out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

// A test with its own temporary directory, also the compressor's temporary
// directory, and a compressor with default options that report to reporter_.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.ok());
        dir_ = tree_.path();
        options_.reporter = &reporter_;
        options_.temp_dir = dir_.string();
        apply_options();
    }
    // The compressor takes options_ from its next file on.
    void apply_options() { compressor_.set_options(options_); }
    // What the compressor reports from now on: progress, diagnostics.
    void report(bool progress, bool diagnostics) { reporter_ = Reporter(progress, diagnostics); }
    // Names in the directory that begin with prefix.
    std::vector<std::string> files_starting(const std::string& prefix) const { return tree_.entries_starting(prefix); }
    support::TempTree tree_;
    std::filesystem::path dir_;
    Reporter reporter_;
    CompressOptions options_;
    CompressContext compressor_;    // the compressor, with options_
    CompressContext* context_ = &compressor_;  // the one compress tests use
};

}  // namespace tolva::test

// Test helpers for the implode coder: temporary directories, whole-buffer runs, record streams, inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "implode/implode.h"
#include "mf_match.h"
#include "support/data.h"
#include "support/temp_tree.h"

namespace tolva::test {

// A fresh directory under /tmp, removed with everything in it at the end of scope.
using TempDir = support::TempTree;

struct ImplodeRun {
    ErrorCode result = ZE_OK;  // the first failure, else ZE_OK
    std::uint32_t size = 0;    // as imp_size reported it
    std::uint8_t flags = 0;
    std::vector<unsigned char> bytes;  // what imp_p2 wrote
};

// Implodes a whole buffer through the five entry points of ctx, in blocks of
// `block` bytes, writing into a file of `dir`. `declared` is the size handed
// to imp_setup (-1: the buffer's size). Leaves the context idle.
ImplodeRun implode_bytes(ImplodeContext& ctx, const TempDir& dir, const std::vector<unsigned char>& data,
                         int level = 5, std::int32_t declared = -1, std::size_t block = 4096);

// The same with a fresh context.
ImplodeRun implode_bytes(const TempDir& dir, const std::vector<unsigned char>& data, int level = 5,
                         std::int32_t declared = -1, std::size_t block = 4096);

// The record stream of the match finder for a buffer, taken directly from
// the first pass (window 4096 below 5632 bytes, else 8192).
std::vector<MatchRecord> match_records(const std::vector<unsigned char>& data, int level = 5,
                                       std::size_t first_block = 4096);

// The same with a match finder kept by the caller, so that its ring passes
// from one call to the next as it does from file to file.
std::vector<MatchRecord> match_records(MatchFinder& finder, const std::vector<unsigned char>& data, int level = 5,
                                       std::size_t first_block = 4096);

// Inputs.
using support::binary_like;
using support::bytes_of;
using support::crc32_of;
using support::random_bytes;
using support::repeated;
using support::skewed_text;

}  // namespace tolva::test

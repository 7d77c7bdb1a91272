// Fuzz target: arbitrary bytes as the old archive, read and checked.
//
// Each input is read from memory through a stream over a copy of it. The
// read must end with one of the reader's own results, leave the bytes as they
// were, and on success describe only what lies inside them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/zip_format.h"

namespace {

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_reader: %s\n", why);
    std::abort();
}

bool allowed(tolva::ErrorCode rc) {
    using namespace tolva;
    return rc == ZE_OK || rc == ZE_UNEXPECTED_EOF || rc == ZE_BAD_STRUCTURE || rc == ZE_OUT_OF_MEMORY ||
           rc == ZE_READ_FAILURE;
}

// What a successful read promises about the entry list.
void check_state(const tolva::ArchiveState& zip, std::size_t file_size) {
    if (zip.cd_offset > file_size) fail("cd_offset past the end of the file");
    if (zip.preamble_length > zip.cd_offset) fail("preamble longer than the part before the directory");
    if (zip.sorted.size() != zip.entries.size()) fail("sorted table and entry list differ in size");
    for (const tolva::ArchiveEntry& e : zip.entries) {
        if (e.name.empty() || e.name.size() != e.name_length) fail("entry name and its length disagree");
        if (std::uint64_t{e.local_offset} + 30 + e.name_length > zip.cd_offset)
            fail("local header does not lie before the central directory");
        if (e.external_name() != e.name && !(e.local_flags & tolva::kFlagUtf8Name))
            fail("external name differs from the stored name");
        if (e.comment_length != e.parts().comment.size()) fail("comment and its length disagree");
    }
    for (std::size_t i = 1; i < zip.sorted.size(); ++i) {
        const std::string_view a = zip.sorted[i - 1]->name;
        const std::string_view b = zip.sorted[i]->name;
        if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            }))
            fail("sorted table out of byte order");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's warnings and diagnostics would drown the fuzzer's own lines;
    // sanitizer reports go to the descriptor, not the stream, and still show.
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A stream over no bytes at all still needs a buffer to point at.
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);
    std::FILE* in = fmemopen(copy.data(), size, "rb");
    if (in == nullptr) fail("no memory stream");
    tolva::ArchiveState zip;
    // With diagnostics, which walk the per-entry checks too.
    tolva::ErrorCode rc = tolva::read_archive_stream(in, "FUZZ.ZIP", zip, true);
    std::fclose(in);
    if (!allowed(rc)) fail("result outside the reader's codes");
    if (rc == tolva::ZE_OK) check_state(zip, size);
    if (size != 0 && std::memcmp(copy.data(), data, size) != 0) fail("the archive bytes changed");
    return 0;
}

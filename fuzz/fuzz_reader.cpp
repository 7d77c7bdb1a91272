// Fuzz target: arbitrary bytes as the old archive, read and checked.
//
// Each input is written to a private file that becomes the archive name. The
// read must end with one of the reader's own results, leave the file as it
// was, and on success describe only what lies inside the file.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "base/settings.h"

namespace {

std::string g_archive;

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_reader: %s\n", why);
    std::abort();
}

std::string read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool allowed(tolva::ErrorCode rc) {
    using namespace tolva;
    return rc == ZE_OK || rc == ZE_UNEXPECTED_EOF || rc == ZE_BAD_STRUCTURE || rc == ZE_OUT_OF_MEMORY ||
           rc == ZE_READ_FAILURE;
}

// What a successful read promises about the entry list.
void check_state(std::size_t file_size) {
    const tolva::ArchiveState& zip = tolva::archive_state();
    if (zip.cd_offset > file_size) fail("cd_offset past the end of the file");
    if (zip.preamble_length > zip.cd_offset) fail("preamble longer than the part before the directory");
    if (zip.sorted.size() != zip.entries.size()) fail("sorted table and entry list differ in size");
    for (const tolva::ArchiveEntry& e : zip.entries) {
        if (e.name.empty() || e.name.size() != e.name_length) fail("entry name and its length disagree");
        if (std::uint64_t{e.local_offset} + 30 + e.name_length > zip.cd_offset)
            fail("local header does not lie before the central directory");
        if (e.external_name() != e.name) fail("external name differs from the stored name");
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
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tolva-fuzz-reader-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("no temporary directory");
    g_archive = pattern + "/FUZZ.ZIP";
    tolva::mutable_settings().archive_name = g_archive;
    tolva::mutable_settings().diagnostics = true;  // walks the per-entry checks too
    // The reader's warnings and diagnostics would drown the fuzzer's own lines;
    // sanitizer reports go to the descriptor, not the stream, and still show.
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    std::atexit([] {
        std::remove(g_archive.c_str());
        std::string dir = g_archive.substr(0, g_archive.rfind('/'));
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(g_archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tolva::ErrorCode rc = tolva::read_zipfile();
    if (!allowed(rc)) fail("result outside the reader's codes");
    if (rc == tolva::ZE_OK) check_state(size);
    std::string after = read_back(g_archive);
    if (after.size() != size || (size != 0 && std::memcmp(after.data(), data, size) != 0))
        fail("the archive file changed");
    tolva::release_sorted();
    tolva::archive_state().entries.clear();
    return 0;
}

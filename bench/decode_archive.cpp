// Decodes every entry of an archive with the program's own decoders, for the
// decoder benchmark and the checks against the extractors:
//
//   decode_archive -t ARCHIVE       decode and check sizes and CRC-32, output discarded
//   decode_archive -p ARCHIVE       every entry's bytes to standard output, in archive order
//   decode_archive -x ARCHIVE DIR   every entry into DIR/NAME
//
// Exits 0 when every entry decoded to its size and CRC-32, 1 otherwise (each
// failure named on standard error), 2 on a bad command line or archive.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/decode_io.h"
#include "implode/explode.h"
#include "shrink/unshrink.h"

namespace {

// Reads the entry list from the end of the archive, then decodes the entries in that order. The
// central directory supplies sizes, CRC-32 and header offsets; the local header serves only to
// find where the data begins. A decoder pulls packed bytes through a FileSource and pushes its
// output through a CheckSink, which sums the CRC-32 and passes the bytes on to a file where the
// mode asks for one. An entry that fails to decode is counted and the run goes on to the next.
struct Entry {
    std::string name;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t packed;
    std::uint32_t size;
    std::uint32_t local;
};

// Runs from the highest byte down, so the bytes 50 4B 05 06 give 0x06054b50. n may be at most 4,
// the width of the result.
std::uint32_t le(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// A short read counts as failure, so a range that runs past the end of the file is refused here.
bool read_at(int fd, std::uint64_t at, unsigned char* to, std::size_t n) {
    return pread(fd, to, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

// The central directory, from the end record (no archive comment search beyond 64 KiB).
bool central(int fd, std::vector<Entry>& entries) {
    off_t end = lseek(fd, 0, SEEK_END);
    std::size_t tail = static_cast<std::size_t>(std::min<off_t>(end, 65536 + 22));
    std::vector<unsigned char> t(tail);
    if (!read_at(fd, static_cast<std::uint64_t>(end) - tail, t.data(), tail)) return false;
    // One past the last place a 22-byte end record can start, because the loop decrements before
    // it looks: with a tail of 100 bytes, e starts at 79 and the first probe is at 78.
    std::size_t e = tail - 22 + 1;
    while (e-- > 0)
        if (le(&t[e], 4) == 0x06054b50) break;
    // When nothing matched, the last e-- took e from 0 round to the largest size_t.
    if (e == static_cast<std::size_t>(-1)) return false;
    std::uint32_t count = le(&t[e + 10], 2), cd_size = le(&t[e + 12], 4), cd_at = le(&t[e + 16], 4);
    std::vector<unsigned char> cd(cd_size);
    if (!read_at(fd, cd_at, cd.data(), cd_size)) return false;
    std::size_t p = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The 46 fixed bytes must be present before their fields are read; the name behind them
        // gets its own check once its length is known.
        if (p + 46 > cd.size() || le(&cd[p], 4) != 0x02014b50) return false;
        Entry en;
        en.flags = static_cast<std::uint16_t>(le(&cd[p + 8], 2));
        en.method = static_cast<std::uint16_t>(le(&cd[p + 10], 2));
        en.crc = le(&cd[p + 16], 4);
        en.packed = le(&cd[p + 20], 4);
        en.size = le(&cd[p + 24], 4);
        std::uint32_t n = le(&cd[p + 28], 2), x = le(&cd[p + 30], 2), c = le(&cd[p + 32], 2);
        en.local = le(&cd[p + 42], 4);
        if (p + 46 + n > cd.size()) return false;
        en.name.assign(reinterpret_cast<const char*>(&cd[p + 46]), n);
        entries.push_back(en);
        p += 46 + n + x + c;
    }
    return true;
}

// Stops at the entry's last packed byte, so a decoder sees the end of data (0) there and not the
// next header. With 5000 packed bytes and a capacity of 4096, full reads give 4096, 904, then 0. A
// read error gives -1.
struct FileSource {
    int fd;
    std::uint64_t at;
    std::uint64_t left;
    static std::ptrdiff_t read(void* opaque, unsigned char* buffer, std::size_t capacity) {
        auto& s = *static_cast<FileSource*>(opaque);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, s.left));
        if (n == 0) return 0;
        ssize_t got = pread(s.fd, buffer, n, static_cast<off_t>(s.at));
        if (got < 0) return -1;
        s.at += static_cast<std::uint64_t>(got);
        s.left -= static_cast<std::uint64_t>(got);
        return got;
    }
};

struct CheckSink {
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
    std::FILE* to = nullptr;
    static bool write(void* opaque, const unsigned char* data, std::size_t length) {
        auto& s = *static_cast<CheckSink*>(opaque);
        // The running value goes back in as the start, so the result does not depend on how the
        // decoder cuts up its output.
        s.crc = tolva::crc32_update(s.crc, data, length);
        s.bytes += length;
        return s.to == nullptr || std::fwrite(data, 1, length, s.to) == length;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "-x") == 0 && argc != 4) ||
        (std::strcmp(argv[1], "-t") != 0 && std::strcmp(argv[1], "-p") != 0 && std::strcmp(argv[1], "-x") != 0)) {
        std::fprintf(stderr, "use: decode_archive -t|-p ARCHIVE, or -x ARCHIVE DIR\n");
        return 2;
    }
    const char mode = argv[1][1];
    int fd = open(argv[2], O_RDONLY);
    std::vector<Entry> entries;
    if (fd < 0 || !central(fd, entries)) {
        std::fprintf(stderr, "decode_archive: cannot read the archive %s\n", argv[2]);
        return 2;
    }
    tolva::UnshrinkContext unshrinker;
    tolva::ExplodeContext exploder;
    int failures = 0;
    for (const Entry& e : entries) {
        unsigned char local[30];
        if (!read_at(fd, e.local, local, 30) || le(local, 4) != 0x04034b50) {
            std::fprintf(stderr, "%s: no local header\n", e.name.c_str());
            ++failures;
            continue;
        }
        // The lengths come from the local header because its extra field may differ in length from
        // the directory's. With the header at 0, an 8-byte name and no extra field, the data
        // starts at 38.
        FileSource file{fd, e.local + 30 + le(local + 26, 2) + le(local + 28, 2), e.packed};
        tolva::ByteSource in{&FileSource::read, &file};
        CheckSink check;
        if (mode == 'p') check.to = stdout;
        if (mode == 'x') {
            std::filesystem::path path = std::filesystem::path(argv[3]) / e.name;
            if (!e.name.empty() && e.name.back() == '/') continue;
            std::filesystem::create_directories(path.parent_path());
            check.to = std::fopen(path.c_str(), "wb");
            if (check.to == nullptr) return 2;
        }
        tolva::ByteSink out{&CheckSink::write, &check};
        // Stays bad_data for a method the switch does not know, so that entry is counted as failed
        // below.
        tolva::DecodeStatus status = tolva::DecodeStatus::bad_data;
        switch (e.method) {
            case 0: status = tolva::copy_stored(in, e.size, out); break;
            case 1: status = tolva::unshrink(unshrinker, in, e.size, out); break;
            case 6: status = tolva::explode(exploder, in, e.size, e.flags, out); break;
            default: std::fprintf(stderr, "%s: method %u not decodable\n", e.name.c_str(), e.method);
        }
        if (mode == 'x') std::fclose(check.to);
        if (status != tolva::DecodeStatus::ok) {
            std::fprintf(stderr, "%s: %s\n", e.name.c_str(), tolva::decode_status_text(status));
            ++failures;
        } else if (check.crc != e.crc) {
            std::fprintf(stderr, "%s: CRC-32 %08x, recorded %08x\n", e.name.c_str(), check.crc, e.crc);
            ++failures;
        }
    }
    close(fd);
    // Standard output is buffered, so a write error may show only at this flush.
    if (mode == 'p' && std::fflush(stdout) != 0) return 2;
    return failures == 0 ? 0 : 1;
}

// Reading and checking an existing archive into the entry list.
//
// The archive is walked forwards, signature by signature, in the layout this
// program writes: an optional preamble, every local header followed by its
// data, the central directory, the end record and its comment. Entry data is
// never examined: long data is skipped by a relative seek and short data read
// through the stream's buffer, so the cost is about one pass over the
// headers. Each local header is compared with its central header; the end
// record must agree with what was found. The position is a 32-bit count kept
// by adding up header and data lengths, so it names the offsets the headers
// themselves store.
//
// Every step moves forwards by at least one byte, so the walk ends on any
// input; a skip past the end of the file shows up as a failed read of the
// next signature. Allocations are bounded by the 16-bit lengths of the format.
#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "archive/archive.h"
#include "base/codepage.h"
#include "base/report.h"
#include "base/zip_format.h"
#include "byte_order.h"
#include "entry_diagnostics.h"
#include "read_foreign.h"
#include "signatures.h"

namespace tolva {

namespace {

using byte_order::get16;
using byte_order::get32;
using byte_order::put16;
using byte_order::put32;

constexpr std::size_t kLocalTailSize = kLocalHeaderSize - 4;      // 26 bytes after the signature
constexpr std::size_t kCentralTailSize = kCentralHeaderSize - 4;  // 42
constexpr std::size_t kEndTailSize = kEndRecordSize - 4;          // 18
constexpr std::size_t kComparedSize = 24;  // version needed through name length
constexpr std::size_t kReadBuffer = 32 * 1024;     // the stream's buffer
constexpr std::size_t kSkipByReading = 8 * 1024;   // the longest data skipped by reading it

// Closes the archive on every way out of the read.
struct OpenArchive {
    Stream* file = nullptr;
    ~OpenArchive() {
        if (file) stream_discard(file);
    }
};

// A failed read or skip: a stream error, or else the file ended.
ErrorCode read_failure(Stream* s) { return stream_error(s) ? ZE_READ_FAILURE : ZE_UNEXPECTED_EOF; }

[[nodiscard]] ErrorCode read_exact(Stream* s, void* data, std::size_t length) {
    if (length == 0) return ZE_OK;
    return stream_read(data, 1, length, s) == length ? ZE_OK : read_failure(s);
}

[[nodiscard]] ErrorCode read_signature(Stream* s, std::uint32_t& signature) {
    unsigned char bytes[4];
    if (ErrorCode rc = read_exact(s, bytes, sizeof bytes)) return rc;
    signature = get32(bytes);
    return ZE_OK;
}

template <typename Buffer>
[[nodiscard]] ErrorCode read_block(Stream* s, Buffer& into, std::size_t length) {
    into.assign(length, 0);
    return read_exact(s, into.data(), length);
}

// Finds the first local header or end record, one byte at a time, and counts
// the bytes skipped into preamble_length. Without either signature in the
// file, signature is left 0 so that the end check reports a missing end.
[[nodiscard]] ErrorCode scan_preamble(Stream* s, ArchiveState& zip, std::uint32_t& signature) {
    signature = 0;
    unsigned char window[4];
    if (stream_read(window, 1, sizeof window, s) != sizeof window) return stream_error(s) ? ZE_READ_FAILURE : ZE_OK;
    for (;;) {
        std::uint32_t v = get32(window);
        if (v == kLocalHeaderSignature || v == kEndRecordSignature) {
            signature = v;
            return ZE_OK;
        }
        std::memmove(window, window + 1, 3);
        if (stream_read(window + 3, 1, 1, s) != 1) return stream_error(s) ? ZE_READ_FAILURE : ZE_OK;
        ++zip.preamble_length;
    }
}

// Zip64 sizes are refused by name: this program cannot write them. (An
// encrypted entry is carried over as it is, which needs no key.)
[[nodiscard]] ErrorCode refuse_foreign_features(const ArchiveEntry& e) {
    if (e.local_extra_length != 0 && foreign::has_zip64_extra(e.parts().local_extra)) {
        warn_entry("zip64 archives are not supported: ", e);
        return ZE_BAD_STRUCTURE;
    }
    return ZE_OK;
}

// Moves past an entry's data. Short data is read and dropped: the next
// header is then mostly in the stream's buffer already, where a seek would
// ask the system for the position and read the buffer again.
[[nodiscard]] ErrorCode skip_data(Stream* s, std::uint32_t length) {
    if (length > kSkipByReading) return stream_seek(s, length, SEEK_CUR) == 0 ? ZE_OK : read_failure(s);
    unsigned char dropped[kSkipByReading];
    return read_exact(s, dropped, length);
}

// The 24 local bytes from version needed through name length, rebuilt from
// the numbers the local header gave the record.
std::array<unsigned char, kComparedSize> local_compared_bytes(const ArchiveEntry& e) {
    std::array<unsigned char, kComparedSize> b{};
    unsigned char* p = put16(b.data(), e.version_needed);
    p = put16(p, e.local_flags);
    p = put16(p, e.method);
    p = put32(p, e.mod_time);
    p = put32(p, e.crc);
    p = put32(p, e.compressed_size);
    p = put32(p, e.uncompressed_size);
    put16(p, e.name_length);
    return b;
}

// Compares the local numbers with the central ones, bits 13-15 of the flags
// aside, and reports every differing byte. True when they agree.
bool headers_agree(const ArchiveEntry& e, const unsigned char* central) {
    std::array<unsigned char, kComparedSize> local = local_compared_bytes(e);
    bool agree = true;
    for (std::size_t i = 0; i < kComparedSize; ++i) {
        unsigned l = local[i];
        unsigned c = central[i];
        if (i == 3) {  // high byte of the flags
            l &= 0x1F;
            c &= 0x1F;
        }
        if (l == c) continue;
        if (agree) warn_entry("local and central headers differ for ", e);
        agree = false;
        char text[64];
        std::snprintf(text, sizeof text, " offset %d--local = %02x, central = %02x", int(i), l, c);
        print_warning(text, "");
    }
    return agree;
}

// Reads one local header (its signature already read) with its name and local
// extra field into a new record at the tail of the list, and skips its data.
// The shared numbers are held in the central fields until the central header
// is compared with them.
[[nodiscard]] ErrorCode read_local_entry(Stream* s, ArchiveState& zip, std::uint32_t& position,
                                         foreign::CentralSizes& central) {
    unsigned char h[kLocalTailSize];
    if (ErrorCode rc = read_exact(s, h, sizeof h)) return rc;
    ArchiveEntry& e = zip.entries.emplace_back();
    e.version_needed = get16(h + 0);
    e.local_flags = get16(h + 2);
    e.flags = e.local_flags;
    e.method = get16(h + 4);
    e.mod_time = get32(h + 6);
    e.crc = get32(h + 10);
    e.compressed_size = get32(h + 14);
    e.uncompressed_size = get32(h + 18);
    e.name_length = get16(h + 22);
    e.local_extra_length = get16(h + 24);

    if (e.name_length == 0) {
        print_warning("zero-length name for entry #", std::to_string(zip.entries.size()).c_str());
        return ZE_BAD_STRUCTURE;
    }
    std::string name;
    if (ErrorCode rc = read_block(s, name, e.name_length)) return rc;
    e.name = name;
    if (e.local_extra_length != 0)
        if (ErrorCode rc = read_block(s, e.parts_mut().local_extra, e.local_extra_length)) return rc;
    if (ErrorCode rc = refuse_foreign_features(e)) return rc;
    // Sizes that follow the data are taken from the central directory; the
    // local header's numbers for them then stand for nothing.
    const foreign::Sizes* late = nullptr;
    if (e.local_flags & kFlagDataDescriptor) {
        late = central.find(s, position);
        if (late == nullptr) {
            warn_entry("no central header for the entry with a data descriptor ", e);
            return ZE_BAD_STRUCTURE;
        }
        // A descriptor is looked for only where both headers announce it;
        // headers that disagree about it are reported here, as the central
        // pass reports any other difference, since without the sizes the
        // walk cannot get there.
        if (!(late->flags & kFlagDataDescriptor)) {
            (void)headers_agree(e, late->compared.data());
            return ZE_BAD_STRUCTURE;
        }
        e.crc = late->crc;
        e.compressed_size = late->compressed;
        e.uncompressed_size = late->uncompressed;
    }
    if (ErrorCode rc = skip_data(s, e.compressed_size)) return rc;
    if (late)
        if (ErrorCode rc = foreign::read_descriptor(s, e, *late)) return rc;
    // An entry read from the archive has its stored name as its disk name;
    // a name marked as UTF-8 (flag bit 11, other tools) is looked for on disk
    // under its DOS form, when it has one, else by its bytes as they are.
    e.use_name_on_disk();
    if ((e.local_flags & kFlagUtf8Name) && !is_ascii(name)) {
        std::string dos;
        if (!utf8_to_cp437(name, dos)) dos = host_named(name);
        e.set_names(zip.heads, std::move(dos), std::move(name));
    }

    e.local_offset = position;
    position += static_cast<std::uint32_t>(kLocalHeaderSize) + e.name_length + e.local_extra_length +
                e.compressed_size + e.descriptor_length;
    return ZE_OK;
}

// Reads one central header (its signature already read) into the record it
// must match, checking it against that record's local header.
[[nodiscard]] ErrorCode read_central_entry(Stream* s, ArchiveEntry& e, std::uint32_t& position, bool diagnostics) {
    unsigned char h[kCentralTailSize];
    if (ErrorCode rc = read_exact(s, h, sizeof h)) return rc;
    if (!headers_agree(e, h + 2)) return ZE_BAD_STRUCTURE;

    e.version_made_by = get16(h + 0);
    e.version_needed = get16(h + 2);
    e.flags = get16(h + 4);
    e.method = get16(h + 6);
    e.mod_time = get32(h + 8);
    e.crc = get32(h + 12);
    e.compressed_size = get32(h + 16);
    e.uncompressed_size = get32(h + 20);
    e.name_length = get16(h + 24);
    e.central_extra_length = get16(h + 26);
    e.comment_length = get16(h + 28);
    e.disk_start = get16(h + 30);
    e.internal_attributes = get16(h + 32);
    e.external_attributes = get32(h + 34);

    if (get32(h + 38) != e.local_offset) {
        warn_entry("local offset in central header incorrect for ", e);
        return ZE_BAD_STRUCTURE;
    }
    std::string central_name;
    if (ErrorCode rc = read_block(s, central_name, e.name_length)) return rc;
    if (central_name != e.name) {
        warn_entry("names in local and central differ for ", e);
        return ZE_BAD_STRUCTURE;
    }
    if (e.central_extra_length != 0 || e.comment_length != 0) {
        EntryParts& parts = e.parts_mut();
        if (ErrorCode rc = read_block(s, parts.central_extra, e.central_extra_length)) return rc;
        parts.extra_shared = e.central_extra_length != 0 && parts.central_extra == parts.local_extra;
        if (ErrorCode rc = read_block(s, parts.comment, e.comment_length)) return rc;
    }

    if (diagnostics) print_entry_diagnostics(e);
    e.mark = false;
    e.up_to_date = false;
    position += static_cast<std::uint32_t>(kCentralHeaderSize) + e.name_length + e.central_extra_length +
                e.comment_length;
    return ZE_OK;
}

// Checks the end record (its signature already read) against the central
// directory found, takes the archive comment and reports the preamble and
// anything after the comment.
[[nodiscard]] ErrorCode read_end_record(Stream* s, const char* name, ArchiveState& zip, std::uint32_t cd_start,
                                        std::uint32_t position) {
    unsigned char h[kEndTailSize];
    if (ErrorCode rc = read_exact(s, h, sizeof h)) return rc;
    std::uint16_t this_disk = get16(h + 0);
    std::uint16_t cd_disk = get16(h + 2);
    std::uint16_t on_this_disk = get16(h + 4);
    std::uint16_t total = get16(h + 6);
    std::uint32_t cd_size = get32(h + 8);
    std::uint32_t cd_offset = get32(h + 12);
    std::uint16_t comment_length = get16(h + 16);

    if (this_disk != 0 || cd_disk != 0) {
        print_warning("multi-disk archives are not supported", "");
        return ZE_BAD_STRUCTURE;
    }
    if (on_this_disk != total) print_warning("multiple disk information ignored", "");
    // Compared in full width: more than 65535 local headers must fail here.
    if (on_this_disk != zip.entries.size()) {
        print_warning("count in end of central directory incorrect", "");
        return ZE_BAD_STRUCTURE;
    }
    if (cd_size != static_cast<std::uint32_t>(position - cd_start)) {
        print_warning("central directory size is incorrect", "");
        return ZE_BAD_STRUCTURE;
    }
    if (cd_offset != cd_start) {
        print_warning("central directory start is incorrect", "");
        return ZE_BAD_STRUCTURE;
    }
    zip.cd_offset = cd_start;
    if (ErrorCode rc = read_block(s, zip.comment, comment_length)) return rc;

    if (zip.preamble_length != 0) {
        char text[48];
        std::snprintf(text, sizeof text, " has a preamble of %ld bytes", static_cast<long>(zip.preamble_length));
        print_warning(name, text);
    }
    unsigned char extra;
    if (stream_read(&extra, 1, 1, s) == 1) print_warning("garbage at end of zip file ignored", "");
    return ZE_OK;
}

// True when the central directory, whose signature was just read, starts
// past 4 GiB. The headers' offsets are 32 bits wide: in an old archive that
// grew that large they wrapped around, and they still agree with a position
// counted in 32 bits, so only the stream's real position shows it. Deleting
// from such an archive would copy from the wrong offsets, growing it would
// cut it short. (A directory that starts below 4 GiB and ends past it
// holds offsets that are all true.) A stream that cannot tell passes.
bool starts_past_4_gib(Stream* s) {
    const std::int64_t at = stream_tell(s);
    return at > 4 && static_cast<std::uint64_t>(at) - 4 > kArchiveLimit;
}

[[nodiscard]] ErrorCode read_archive(Stream* s, const char* name, ArchiveState& zip, bool diagnostics) {
    if (s == nullptr) return ZE_OK;
    std::uint32_t signature = 0;
    if (ErrorCode rc = scan_preamble(s, zip, signature)) return rc;
    std::uint32_t position = zip.preamble_length;

    foreign::CentralSizes central;
    while (signature == kLocalHeaderSignature) {
        if (ErrorCode rc = read_local_entry(s, zip, position, central)) return rc;
        if (ErrorCode rc = read_signature(s, signature)) return rc;
    }

    if (starts_past_4_gib(s)) {
        zip.refused_because = "is larger than 4 GiB, beyond the reach of its 32-bit offsets";
        return ZE_BAD_STRUCTURE;
    }
    const std::uint32_t cd_start = position;
    auto to_match = zip.entries.begin();
    while (signature == kCentralHeaderSignature) {
        if (to_match == zip.entries.end()) {
            print_warning("extraneous central header signature", "");
            return ZE_BAD_STRUCTURE;
        }
        if (ErrorCode rc = read_central_entry(s, *to_match, position, diagnostics)) return rc;
        ++to_match;
        if (ErrorCode rc = read_signature(s, signature)) return rc;
    }

    if (to_match == zip.entries.end() &&
        (signature == foreign::kZip64EndSignature || signature == foreign::kZip64LocatorSignature)) {
        print_warning("zip64 archives are not supported", "");
        return ZE_BAD_STRUCTURE;
    }
    if (to_match != zip.entries.end() || signature != kEndRecordSignature) {
        print_warning("missing end signature--probably not a zip file (did you", "");
        print_warning("remember to use binary mode when you transferred it?)", "");
        return ZE_BAD_STRUCTURE;
    }
    if (ErrorCode rc = read_end_record(s, name, zip, cd_start, position)) return rc;

    zip.sorted.reserve(zip.entries.size());
    for (ArchiveEntry& e : zip.entries) zip.sorted.push_back(&e);
    // EntryName compares as a string_view, byte by byte as unsigned char:
    // byte order.
    std::sort(zip.sorted.begin(), zip.sorted.end(),
              [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->name < b->name; });
    return ZE_OK;
}

}  // namespace

ErrorCode read_archive_stream(Stream* in, const char* name, ArchiveState& zip, bool diagnostics) {
    zip.entries.clear();
    zip.sorted.clear();
    zip.cd_offset = 0;
    zip.comment.clear();
    zip.preamble_length = 0;
    zip.refused_because = nullptr;
    try {
        return read_archive(in, name ? name : "", zip, diagnostics);
    } catch (const std::bad_alloc&) {
        return ZE_OUT_OF_MEMORY;
    }
}

ErrorCode read_zipfile_from(Stream* archive, const char* name, ArchiveState& zip, bool diagnostics) {
    char buffer[kReadBuffer];  // outlives the stream
    OpenArchive closing;
    closing.file = archive;
    // No archive yet: start from an empty one.
    if (!archive) return read_archive_stream(nullptr, nullptr, zip, diagnostics);
    (void)stream_setbuf(archive, buffer, sizeof buffer);
    return read_archive_stream(archive, name ? name : "", zip, diagnostics);
}

ErrorCode read_zipfile(const char* name, ArchiveState& zip, bool diagnostics) {
    Stream* archive = name ? stream_open(name, "rb") : nullptr;
    // One that is there but cannot be opened is a failure, never an empty archive.
    if (!archive && name && errno != ENOENT && errno != ENOTDIR) return ZE_READ_FAILURE;
    return read_zipfile_from(archive, name, zip, diagnostics);
}

}  // namespace tolva

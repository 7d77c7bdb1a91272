// Shared helpers of the archive tests: a private temporary directory and a
// hand-built archive whose header positions are known.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva::test {

using Bytes = support::Bytes;

inline void append16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

inline void append32(Bytes& b, std::uint32_t v) {
    append16(b, static_cast<std::uint16_t>(v));
    append16(b, static_cast<std::uint16_t>(v >> 16));
}

inline void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

inline void patch16(Bytes& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<unsigned char>(v);
    b.at(at + 1) = static_cast<unsigned char>(v >> 8);
}

inline void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
    patch16(b, at, static_cast<std::uint16_t>(v));
    patch16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// One entry of a hand-built archive; the defaults make a plain stored entry.
struct EntrySpec {
    std::string name = "A.TXT";
    std::string data = "hello";
    std::uint16_t version_made_by = 0x000B;
    std::uint16_t version_needed = 0x000A;
    std::uint16_t local_flags = 0;
    std::uint16_t central_flags = 0;
    std::uint16_t method = 0;
    std::uint32_t mod_time = 0x1A2B3C4D;
    std::uint32_t crc = 0x12345678;
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    std::uint16_t disk_start = 0;
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    // A data descriptor behind the data: 0 none, 12 bytes, or 16 with its
    // signature. The local header then holds zeros for the CRC and sizes,
    // and flag bit 3 is set on both sides.
    int descriptor = 0;
};

// A built archive and where its structures start.
struct Built {
    Bytes bytes;
    std::vector<std::size_t> local_at;
    std::vector<std::size_t> central_at;
    std::size_t cd_start = 0;
    std::size_t end_at = 0;
};

// Lays out preamble, local headers with data, central directory and end
// record. Offsets count from the start of the file unless told to count from
// the first local header (as an archive with a preamble glued in front has).
inline Built build_archive(const std::vector<EntrySpec>& entries, const std::string& preamble = "",
                           const std::string& zip_comment = "", bool offsets_from_file_start = true) {
    Built out;
    append(out.bytes, preamble);
    std::size_t base = offsets_from_file_start ? 0 : preamble.size();
    for (const EntrySpec& e : entries) {
        out.local_at.push_back(out.bytes.size());
        Bytes& b = out.bytes;
        append32(b, 0x04034B50);
        append16(b, e.version_needed);
        const bool late = e.descriptor != 0;
        append16(b, static_cast<std::uint16_t>(e.local_flags | (late ? 0x0008 : 0)));
        append16(b, e.method);
        append32(b, e.mod_time);
        append32(b, late ? 0 : e.crc);
        append32(b, late ? 0 : static_cast<std::uint32_t>(e.data.size()));
        append32(b, late ? 0 : static_cast<std::uint32_t>(e.data.size() * 2));
        append16(b, static_cast<std::uint16_t>(e.name.size()));
        append16(b, static_cast<std::uint16_t>(e.local_extra.size()));
        append(b, e.name);
        append(b, e.local_extra);
        append(b, e.data);
        if (e.descriptor == 16) append32(b, 0x08074B50);
        if (late) {
            append32(b, e.crc);
            append32(b, static_cast<std::uint32_t>(e.data.size()));
            append32(b, static_cast<std::uint32_t>(e.data.size() * 2));
        }
    }
    out.cd_start = out.bytes.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntrySpec& e = entries[i];
        out.central_at.push_back(out.bytes.size());
        Bytes& b = out.bytes;
        append32(b, 0x02014B50);
        append16(b, e.version_made_by);
        append16(b, e.version_needed);
        append16(b, static_cast<std::uint16_t>(e.central_flags | (e.descriptor != 0 ? 0x0008 : 0)));
        append16(b, e.method);
        append32(b, e.mod_time);
        append32(b, e.crc);
        append32(b, static_cast<std::uint32_t>(e.data.size()));
        append32(b, static_cast<std::uint32_t>(e.data.size() * 2));
        append16(b, static_cast<std::uint16_t>(e.name.size()));
        append16(b, static_cast<std::uint16_t>(e.central_extra.size()));
        append16(b, static_cast<std::uint16_t>(e.comment.size()));
        append16(b, e.disk_start);
        append16(b, e.internal_attributes);
        append32(b, e.external_attributes);
        append32(b, static_cast<std::uint32_t>(out.local_at[i] - base));
        append(b, e.name);
        append(b, e.central_extra);
        append(b, e.comment);
    }
    out.end_at = out.bytes.size();
    Bytes& b = out.bytes;
    append32(b, 0x06054B50);
    append16(b, 0);
    append16(b, 0);
    append16(b, static_cast<std::uint16_t>(entries.size()));
    append16(b, static_cast<std::uint16_t>(entries.size()));
    append32(b, static_cast<std::uint32_t>(out.end_at - out.cd_start));
    append32(b, static_cast<std::uint32_t>(out.cd_start - base));
    append16(b, static_cast<std::uint16_t>(zip_comment.size()));
    append(b, zip_comment);
    return out;
}

// A private temporary directory, removed with everything in it.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.ok());
        dir_ = tree_.path();
    }

    std::string path(const std::string& leaf) const { return dir_ + "/" + leaf; }

    static void write_file(const std::string& name, const Bytes& bytes) { support::write_file(name, bytes); }

    static Bytes read_file(const std::string& name) { return support::read_bytes(name); }

    support::TempTree tree_;
    std::string dir_;
};

}  // namespace tolva::test

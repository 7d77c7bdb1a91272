// The reader accepts what this program writes, and refuses or warns about broken
// archives with the exact messages and result codes.
#include <cstdio>
#include <functional>
#include <string>

#include "archive/archive.h"
#include "archive_fixture.h"
#include "support/output_capture.h"

namespace tolva {
namespace {

using test::Built;
using test::Bytes;
using test::EntrySpec;

// Feeds archives built in memory to the reader and checks the result code, the exact text on
// stderr and the state it fills in. Most tests describe entries as specs, let build_archive lay
// them out, perhaps patch single bytes at the offsets it reports, and read the result through the
// fixture. The fixture keeps one archive state and one diagnostics switch for the length of a
// test, so repeated reads reuse the same state. A large table covers single defects, a sweep
// covers every cut and many byte flips, and the last test locates entry data in a file.
const char* const missing_end =
    "zip warning: missing end signature--probably not a zip file (did you\n"
    "zip warning: remember to use binary mode when you transferred it?)\n";

// The second entry differs from the first in name, data, method and flags, so a value taken from
// the wrong entry shows up. Cases that patch bytes rely on this order: index 0 is A.TXT, index 1
// is DIR/B.C.
std::vector<EntrySpec> two_entries() {
    EntrySpec a;
    EntrySpec b;
    b.name = "DIR/B.C";
    b.data = "some more data";
    b.method = 6;
    b.local_flags = b.central_flags = 0x0002;
    return {a, b};
}

class ReadZipfileTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        archive_ = path("T.ZIP");
    }

    // Reads the archive from bytes in memory; returns the code and fills err
    // with stderr.
    ErrorCode read_bytes(const Bytes& bytes, std::string& err) {
        Bytes copy = bytes;
        copy.push_back(0);  // a buffer to point at even for no bytes
        // The size given is that of bytes, so the added zero stays outside the stream. The stream
        // reads straight from copy's storage, which therefore has to live until fclose.
        std::FILE* in = fmemopen(copy.data(), bytes.size(), "rb");
        EXPECT_NE(in, nullptr);
        support::OutputCapture captured_stderr(stderr);
        // The stream has no name of its own; archive_ is passed along for messages such as the
        // preamble warning.
        ErrorCode rc = read_archive_stream(in, archive_.c_str(), zip_, diagnostics_);
        err = captured_stderr.take();
        std::fclose(in);
        return rc;
    }

    // The same through the archive's name, from a file.
    ErrorCode read_file_bytes(const Bytes& bytes, std::string& err) {
        write_file(archive_, bytes);
        support::OutputCapture captured_stderr(stderr);
        ErrorCode rc = read_zipfile(archive_.c_str(), zip_, diagnostics_);
        err = captured_stderr.take();
        return rc;
    }

    // Path for tests that need a real file, and the name expected in messages. Reads from memory
    // use it without creating the file.
    std::string archive_;
    ArchiveState zip_;          // what the reader fills
    bool diagnostics_ = false;  // whether it warns of the entries' oddities (-v)
};

TEST_F(ReadZipfileTest, ValidArchiveFillsEntriesAndState) {
    std::vector<EntrySpec> layouts = two_entries();
    layouts[0].local_extra = "LX";
    layouts[0].central_extra = "LX";
    layouts[0].comment = "first";
    layouts[0].external_attributes = 1;
    layouts[1].local_extra = "LOCAL";
    layouts[1].central_extra = "C";
    // Entry one has equal extra fields on both sides, entry two has five local bytes against one
    // central byte, so one read covers both the shared and the separate case.
    Built built = test::build_archive(layouts, "", "archive comment");
    std::string err;
    ASSERT_EQ(read_bytes(built.bytes, err), ZE_OK);
    EXPECT_EQ(err, "");

    ArchiveState& zip = zip_;
    ASSERT_EQ(zip.count(), 2);
    EXPECT_EQ(zip.cd_offset, built.cd_start);
    EXPECT_EQ(zip.comment, "archive comment");
    EXPECT_EQ(zip.preamble_length, 0u);

    const ArchiveEntry& a = zip.entries.front();
    EXPECT_EQ(a.name, "A.TXT");
    EXPECT_EQ(a.external_name(), "A.TXT");
    EXPECT_EQ(a.name_length, 5);
    EXPECT_EQ(a.version_made_by, 0x000B);
    EXPECT_EQ(a.mod_time, 0x1A2B3C4Du);
    EXPECT_EQ(a.crc, 0x12345678u);
    EXPECT_EQ(a.compressed_size, 5u);
    EXPECT_EQ(a.uncompressed_size, 10u);
    EXPECT_EQ(a.local_offset, 0u);
    EXPECT_EQ(a.external_attributes, 1u);
    EXPECT_EQ(a.parts().comment, "first");
    EXPECT_EQ(a.comment_length, 5);
    // Equal local and central extra fields are marked as shared; the fields of the second entry,
    // which differ, are not.
    EXPECT_TRUE(a.parts().extra_shared);
    EXPECT_EQ(a.parts().central_extra, (Bytes{'L', 'X'}));
    EXPECT_FALSE(a.mark);

    const ArchiveEntry& b = zip.entries.back();
    EXPECT_EQ(b.method, 6);
    EXPECT_EQ(b.flags, 0x0002);
    EXPECT_EQ(b.local_offset, built.local_at[1]);
    EXPECT_FALSE(b.parts().extra_shared);
    EXPECT_EQ(b.local_extra_length, 5);
    EXPECT_EQ(b.central_extra_length, 1);
    EXPECT_EQ(b.parts().local_extra, (Bytes{'L', 'O', 'C', 'A', 'L'}));
    EXPECT_EQ(b.parts().central_extra, (Bytes{'C'}));
}

TEST_F(ReadZipfileTest, SortedTableIsInUnsignedByteOrder) {
    std::vector<EntrySpec> layouts(4);
    layouts[0].name = "b";
    // As a signed char this byte would be negative and sort first; as unsigned 0xE9 it comes after
    // 'b' (0x62).
    layouts[1].name = "\xE9";
    layouts[2].name = "a";
    layouts[3].name = "A";
    std::string err;
    ASSERT_EQ(read_bytes(test::build_archive(layouts).bytes, err), ZE_OK);
    std::vector<std::string> order;
    for (const ArchiveEntry* e : zip_.sorted) order.push_back(e->name.str());
    EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "b", "\xE9"}));

    // Only the sorted table of pointers goes away; the four entries stay in the state.
    release_sorted(zip_);
    EXPECT_TRUE(zip_.sorted.empty());
    EXPECT_EQ(zip_.count(), 4);
}

TEST_F(ReadZipfileTest, MissingFileIsAnEmptyArchive) {
    // Leftover text that the read has to clear although there is no file to read. Nothing has been
    // written to archive_ here.
    zip_.comment = "left from before";
    support::OutputCapture captured_stderr(stderr);
    EXPECT_EQ(read_zipfile(archive_.c_str(), zip_, diagnostics_), ZE_OK);
    EXPECT_EQ(captured_stderr.take(), "");
    EXPECT_TRUE(zip_.entries.empty());
    EXPECT_TRUE(zip_.comment.empty());
}

TEST_F(ReadZipfileTest, EndRecordAloneIsAnEmptyArchive) {
    std::string err;
    // With no entries the directory is empty and starts at offset 0, where the end record itself
    // begins.
    ASSERT_EQ(read_bytes(test::build_archive({}, "", "zc").bytes, err), ZE_OK);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(zip_.entries.empty());
    EXPECT_TRUE(zip_.sorted.empty());
    EXPECT_EQ(zip_.cd_offset, 0u);
    EXPECT_EQ(zip_.comment, "zc");
}

TEST_F(ReadZipfileTest, PreambleWithOffsetsFromFileStartIsReported) {
    Built built = test::build_archive(two_entries(), std::string(2048, 'P'));
    std::string err;
    ASSERT_EQ(read_bytes(built.bytes, err), ZE_OK);
    EXPECT_EQ(err, "zip warning: " + archive_ + " has a preamble of 2048 bytes\n");
    EXPECT_EQ(zip_.preamble_length, 2048u);
    EXPECT_EQ(zip_.cd_offset, built.cd_start);
    // Offsets count from the start of the file, so the first entry sits right behind the 2048
    // preamble bytes. If they counted from the start of the archive, the field would hold 0 and
    // the reader would refuse it, as a case in the table below shows.
    EXPECT_EQ(zip_.entries.front().local_offset, 2048u);
}

// Each case breaks a valid two-entry archive in one way.
struct BrokenCase {
    const char* what;
    // Builds the bytes only when the case runs.
    std::function<Bytes()> make;
    ErrorCode rc;
    // Everything expected on stderr, compared whole. An empty string demands silence, which also
    // goes with some failures, such as ZE_UNEXPECTED_EOF below.
    std::string err;
    bool diagnostics = false;
};

// Spoils the finished bytes, so the change stays local: other copies of a value, offsets and
// counts keep what they had and now disagree with it. Use with_specs when the archive should be
// laid out around the change instead.
Bytes valid_with(const std::function<void(Built&)>& spoil, std::vector<EntrySpec> layouts = two_entries()) {
    Built built = test::build_archive(layouts);
    spoil(built);
    return built.bytes;
}

// Changes the specs before the archive is built, so lengths and offsets follow the change and only
// the property under test is unusual.
Bytes with_specs(const std::function<void(std::vector<EntrySpec>&)>& change) {
    std::vector<EntrySpec> layouts = two_entries();
    change(layouts);
    return test::build_archive(layouts).bytes;
}

TEST_F(ReadZipfileTest, BrokenArchivesGiveExactMessages) {
    // Flags are compared without bits 13 to 15. A central 0xE102 against a local 0x0002 leaves
    // 0x0102, so the high byte is reported as 01 against 00. With 0xE002 nothing is left to
    // differ, and the reader mentions it only when diagnostics are on.
    const BrokenCase cases[] = {
        {"empty file", [] { return Bytes{}; }, ZE_BAD_STRUCTURE, missing_end},
        {"shorter than a signature", [] { return Bytes{'P', 'K', 5}; }, ZE_BAD_STRUCTURE, missing_end},
        {"no signature at all", [] { return Bytes(100, 'x'); }, ZE_BAD_STRUCTURE, missing_end},
        {"preamble with offsets from archive start",
         [] { return test::build_archive(two_entries(), std::string(2048, 'P'), "", false).bytes; },
         ZE_BAD_STRUCTURE, "zip warning: local offset in central header incorrect for A.TXT\n"},
        {"garbage after the end record",
         [] {
             Bytes b = test::build_archive(two_entries(), "", "zc").bytes;
             // The comment length of 2 is already used up by "zc", so this byte lies past the end
             // of the archive. It earns a warning but the archive is still accepted.
             b.push_back('G');
             return b;
         },
         ZE_OK, "zip warning: garbage at end of zip file ignored\n"},
        {"central method and crc differ",
         [] {
             return valid_with([](Built& b) {
                 // Reported offsets count from the version-needed field, at 6 in a central header
                 // and at 4 in a local one. The method at central offset 10 is thus reported as 4,
                 // and the CRC at 16 as 10. Only the lowest CRC byte differs, 78 against 79, so it
                 // gives a single line.
                 test::patch16(b.bytes, b.central_at[0] + 10, 6);
                 test::patch32(b.bytes, b.central_at[0] + 16, 0x12345679);
             });
         },
         ZE_BAD_STRUCTURE,
         "zip warning: local and central headers differ for A.TXT\n"
         "zip warning:  offset 4--local = 00, central = 06\n"
         "zip warning:  offset 10--local = 78, central = 79\n"},
        {"flag byte differs below and above bit 13",
         [] { return with_specs([](auto& s) { s[1].central_flags = 0xE102; }); }, ZE_BAD_STRUCTURE,
         "zip warning: local and central headers differ for DIR/B.C\n"
         "zip warning:  offset 3--local = 00, central = 01\n"},
        {"flags differ only in bits 13-15", [] { return with_specs([](auto& s) { s[1].central_flags = 0xE002; }); },
         ZE_OK, ""},
        {"flags differ only in bits 13-15, diagnostics on",
         [] { return with_specs([](auto& s) { s[1].central_flags = 0xE002; }); }, ZE_OK,
         "zip warning: local flags = 0x0002, central = 0xe002: DIR/B.C\n", true},
        {"names of equal length differ",
         [] { return valid_with([](Built& b) { b.bytes[b.central_at[1] + 46] = 'X'; }); }, ZE_BAD_STRUCTURE,
         "zip warning: names in local and central differ for DIR/B.C\n"},
        {"zero-length name",
         [] { return with_specs([](auto& s) { s[1].name = ""; }); }, ZE_BAD_STRUCTURE,
         "zip warning: zero-length name for entry #2\n"},
        {"wrong count", [] { return valid_with([](Built& b) { test::patch16(b.bytes, b.end_at + 8, 3); }); },
         ZE_BAD_STRUCTURE,
         "zip warning: multiple disk information ignored\n"
         "zip warning: count in end of central directory incorrect\n"},
        {"wrong count on both fields",
         [] {
             return valid_with([](Built& b) {
                 // Offset 8 holds the count for this disk and offset 10 the total. Equal values
                 // avoid the multiple disk warning, so only the mismatch with the two real entries
                 // is left. In the neighbouring cases the fields differ: a wrong count at 8 is
                 // fatal, a wrong total at 10 only a warning.
                 test::patch16(b.bytes, b.end_at + 8, 1);
                 test::patch16(b.bytes, b.end_at + 10, 1);
             });
         },
         ZE_BAD_STRUCTURE, "zip warning: count in end of central directory incorrect\n"},
        {"total differs from entries on this disk",
         [] { return valid_with([](Built& b) { test::patch16(b.bytes, b.end_at + 10, 7); }); }, ZE_OK,
         "zip warning: multiple disk information ignored\n"},
        {"disk number not 0", [] { return valid_with([](Built& b) { test::patch16(b.bytes, b.end_at + 4, 1); }); },
         ZE_BAD_STRUCTURE, "zip warning: multi-disk archives are not supported\n"},
        {"directory on another disk",
         [] { return valid_with([](Built& b) { test::patch16(b.bytes, b.end_at + 6, 2); }); }, ZE_BAD_STRUCTURE,
         "zip warning: multi-disk archives are not supported\n"},
        {"encrypted entry, carried over as it is",
         [] { return with_specs([](std::vector<EntrySpec>& l) { l[1].local_flags = l[1].central_flags = 0x0001; }); },
         ZE_OK, ""},
        {"zip64 sizes in the local extra field",
         [] {
             return with_specs([](std::vector<EntrySpec>& l) {
                 // A five-byte block ("UT", length 1, one data byte) comes first, so the reader
                 // has to step over it to reach the zip64 block with id 1 and length 16. The
                 // explicit lengths keep the embedded zero bytes in the strings.
                 l[1].local_extra = std::string("UT\1\0X", 5) + std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0');
             });
         },
         ZE_BAD_STRUCTURE, "zip warning: zip64 archives are not supported: DIR/B.C\n"},
        {"zip64 end record after the directory",
         [] { return valid_with([](Built& b) { test::patch32(b.bytes, b.end_at, 0x06064B50); }); }, ZE_BAD_STRUCTURE,
         "zip warning: zip64 archives are not supported\n"},
        {"data descriptor that disagrees with the central header",
         [] {
             // The last byte before the directory ends the second entry's descriptor and is the
             // top byte of its uncompressed size. Flipping its low bit turns 28 into 28 +
             // 16777216.
             return valid_with([](Built& b) { b.bytes[b.cd_start - 1] ^= 1; },
                               [] {
                                   auto l = two_entries();
                                   // Twelve bytes are CRC and two sizes; the sixteen-byte form
                                   // puts a signature in front.
                                   l[1].descriptor = 12;
                                   return l;
                               }());
         },
         ZE_BAD_STRUCTURE, "zip warning: data descriptor and central header differ for DIR/B.C\n"},
        {"data descriptor announced by the local header only",
         [] {
             // Clears the descriptor flag in the central header alone. The local header still has
             // it, with zeros for CRC and sizes, so each nonzero central byte of those fields is
             // reported as well as the flag itself.
             return valid_with([](Built& b) { test::patch16(b.bytes, b.central_at[0] + 8, 0); },
                               [] {
                                   auto l = two_entries();
                                   l[0].descriptor = 16;
                                   return l;
                               }());
         },
         ZE_BAD_STRUCTURE,
         "zip warning: local and central headers differ for A.TXT\n"
         "zip warning:  offset 2--local = 08, central = 00\n"
         "zip warning:  offset 10--local = 00, central = 78\n"
         "zip warning:  offset 11--local = 00, central = 56\n"
         "zip warning:  offset 12--local = 00, central = 34\n"
         "zip warning:  offset 13--local = 00, central = 12\n"
         "zip warning:  offset 14--local = 00, central = 05\n"
         "zip warning:  offset 18--local = 00, central = 0a\n"},
        {"data descriptor that is not there",
         [] {
             return valid_with([](Built& b) {
                 // Both headers now announce a descriptor, but the data is followed directly by
                 // the next local header, whose bytes cannot match the expected CRC and sizes.
                 test::patch16(b.bytes, b.local_at[0] + 6, 0x0008);
                 test::patch16(b.bytes, b.central_at[0] + 8, 0x0008);
             });
         },
         ZE_BAD_STRUCTURE, "zip warning: data descriptor and central header differ for A.TXT\n"},
        {"wrong directory size",
         [] { return valid_with([](Built& b) { test::patch32(b.bytes, b.end_at + 12, 1); }); }, ZE_BAD_STRUCTURE,
         "zip warning: central directory size is incorrect\n"},
        {"wrong directory start",
         [] { return valid_with([](Built& b) { test::patch32(b.bytes, b.end_at + 16, 0); }); }, ZE_BAD_STRUCTURE,
         "zip warning: central directory start is incorrect\n"},
        {"wrong local offset",
         [] { return valid_with([](Built& b) { test::patch32(b.bytes, b.central_at[1] + 42, 1); }); },
         ZE_BAD_STRUCTURE, "zip warning: local offset in central header incorrect for DIR/B.C\n"},
        {"one central header fewer",
         [] {
             return valid_with([](Built& b) {
                 // The range from central_at[1] to end_at is exactly the second central header.
                 // Without it the end record follows the first one, although two local headers
                 // came before.
                 b.bytes.erase(b.bytes.begin() + static_cast<long>(b.central_at[1]),
                               b.bytes.begin() + static_cast<long>(b.end_at));
             });
         },
         ZE_BAD_STRUCTURE, missing_end},
        {"one central header more",
         [] {
             return valid_with([](Built& b) {
                 // Copied out first, because a vector must not be given a range of its own
                 // elements to insert. Three central headers then stand against two local ones.
                 Bytes copy(b.bytes.begin() + static_cast<long>(b.central_at[1]),
                            b.bytes.begin() + static_cast<long>(b.end_at));
                 b.bytes.insert(b.bytes.begin() + static_cast<long>(b.end_at), copy.begin(), copy.end());
             });
         },
         ZE_BAD_STRUCTURE, "zip warning: extraneous central header signature\n"},
        {"unknown signature after the directory",
         [] { return valid_with([](Built& b) { b.bytes[b.end_at + 3] = 7; }); }, ZE_BAD_STRUCTURE, missing_end},
        {"file ends inside entry data",
         [] { return valid_with([](Built& b) { b.bytes.resize(b.local_at[1] + 40); }); }, ZE_UNEXPECTED_EOF, ""},
        {"compressed size runs past the end of the file",
         [] { return valid_with([](Built& b) { test::patch32(b.bytes, b.local_at[1] + 18, 0xFFFFFFF0); }); },
         ZE_UNEXPECTED_EOF, ""},
        {"file ends inside the archive comment",
         [] {
             Bytes b = test::build_archive(two_entries(), "", "comment").bytes;
             // The end record promises seven comment bytes and six are left.
             b.pop_back();
             return b;
         },
         ZE_UNEXPECTED_EOF, ""},
        {"file ends right after the last central header",
         [] { return valid_with([](Built& b) { b.bytes.resize(b.end_at); }); }, ZE_UNEXPECTED_EOF, ""},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Set afresh for every case, so one that turns diagnostics on does not affect those after
        // it.
        diagnostics_ = c.diagnostics;
        std::string err;
        EXPECT_EQ(read_bytes(c.make(), err), c.rc);
        EXPECT_EQ(err, c.err);
    }
}

// Sizes that follow the data come from the central directory; the
// descriptor, signed or not, is checked and counted into the entry's span.
TEST_F(ReadZipfileTest, EntriesWithDataDescriptorsTakeTheirSizesFromTheDirectory) {
    std::vector<EntrySpec> layouts = two_entries();
    layouts.push_back(EntrySpec{});
    layouts[2].name = "C";
    layouts[0].descriptor = 16;
    layouts[1].descriptor = 12;
    // An unsigned descriptor with this CRC starts with the same four bytes as a signed one. Taking
    // it for the signature would read the sizes from the wrong place and count 16 bytes instead of
    // 12.
    layouts[1].crc = 0x08074B50;  // a CRC that looks like the signature
    Built built = test::build_archive(layouts, std::string(100, 'P'));
    std::string err;
    ASSERT_EQ(read_bytes(built.bytes, err), ZE_OK) << err;
    EXPECT_EQ(err, "zip warning: " + archive_ + " has a preamble of 100 bytes\n");
    ArchiveState& zip = zip_;
    ASSERT_EQ(zip.count(), 3);
    auto e = zip.entries.begin();
    for (std::size_t i = 0; i < 3; ++i, ++e) {
        // Holds only if the preamble and each earlier descriptor were counted: skipping the first
        // entry's 16 bytes would make the second header's expected place 16 bytes too low.
        EXPECT_EQ(e->local_offset, built.local_at[i]) << i;
        EXPECT_EQ(e->crc, layouts[i].crc) << i;
        EXPECT_EQ(e->compressed_size, layouts[i].data.size()) << i;
        // The built archives state twice the data length as uncompressed size, so the two sizes
        // cannot be confused: 14 bytes of data give 28.
        EXPECT_EQ(e->uncompressed_size, 2 * layouts[i].data.size()) << i;
        EXPECT_EQ(e->descriptor_length, layouts[i].descriptor) << i;
    }
    EXPECT_EQ(zip.cd_offset, built.cd_start);
}

TEST_F(ReadZipfileTest, LocalAndCentralExtraFieldsOfDifferentLengthAreKept) {
    // Six bytes against two: neither field may be cut or padded to the length of the other.
    Bytes bytes = with_specs([](auto& s) {
        s[0].local_extra = "LONGER";
        s[0].central_extra = "SH";
    });
    std::string err;
    ASSERT_EQ(read_bytes(bytes, err), ZE_OK);
    const ArchiveEntry& a = zip_.entries.front();
    EXPECT_EQ(a.parts().local_extra, (Bytes{'L', 'O', 'N', 'G', 'E', 'R'}));
    EXPECT_EQ(a.parts().central_extra, (Bytes{'S', 'H'}));
    EXPECT_FALSE(a.parts().extra_shared);
}

TEST_F(ReadZipfileTest, DiagnosticsReportEveryOddityInOrder) {
    std::vector<EntrySpec> layouts(3);
    layouts[0].name = "ODD";
    // The low byte 0x14 is 20, printed as version 2.0; the high byte 0 is the system type.
    layouts[0].version_made_by = 0x0014;
    layouts[0].version_needed = 0x0014;
    // Set alike on both sides, since flags that differ in this bit would make the archive invalid
    // instead of merely odd.
    layouts[0].local_flags = layouts[0].central_flags = 0x0010;
    layouts[0].method = 9;
    layouts[0].disk_start = 1;
    layouts[0].internal_attributes = 2;
    layouts[0].external_attributes = 0x100;
    layouts[0].local_extra = layouts[0].central_extra = "EXTR";
    layouts[1].name = "UNIX";
    layouts[1].version_made_by = 0x0314;  // host 3: version and attributes pass
    layouts[1].external_attributes = 0x81A40000;
    // Has no central counterpart, hence the message comparing 4 bytes with 0.
    layouts[1].local_extra = "EXTR";
    layouts[2].name = "PLAIN";
    std::string err;
    diagnostics_ = true;
    ASSERT_EQ(read_bytes(test::build_archive(layouts).bytes, err), ZE_OK);
    // The oddities of an entry follow a fixed order, and entries follow their order in the
    // archive. PLAIN adds no line, and the result stays ZE_OK in spite of the warnings.
    EXPECT_EQ(err,
              "zip warning: made by version 2.0 on system type 0: ODD\n"
              "zip warning: needs unzip 2.0 on system type 0: ODD\n"
              "zip warning: undefined bits used in flags = 0x0010: ODD\n"
              "zip warning: unknown compression method 9: ODD\n"
              "zip warning: starts on disk 1: ODD\n"
              "zip warning: unknown internal attributes = 0x0002: ODD\n"
              "zip warning: unknown external attributes = 0x00000100: ODD\n"
              "zip warning: has 4 bytes of extra data: ODD\n"
              "zip warning: local extra (4 bytes) != central extra (0 bytes): UNIX\n");
}

// Counting local headers must not wrap at 65536: the end record's count is then wrong.
TEST_F(ReadZipfileTest, MoreThan65535EntriesFailTheCountCheck) {
    // One more than the end record's 16-bit count can hold, so the stored count cannot be right. A
    // 16-bit counter in the reader would wrap to 0 and could agree with it by accident.
    std::vector<EntrySpec> layouts(65536);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        layouts[i].name = std::to_string(i);
        layouts[i].data = "";
    }
    std::string err;
    EXPECT_EQ(read_bytes(test::build_archive(layouts).bytes, err), ZE_BAD_STRUCTURE);
    EXPECT_EQ(err, "zip warning: count in end of central directory incorrect\n");
}

// Truncating a valid archive anywhere, or flipping any one byte, gives a
// defined failure or success and never a crash or a hang.
TEST_F(ReadZipfileTest, TruncatedOrFlippedArchivesEndCleanly) {
    std::vector<EntrySpec> layouts = two_entries();
    // Extra fields and comments add more length fields and variable parts for the cuts and flips
    // to hit.
    layouts[0].local_extra = layouts[0].central_extra = "XX";
    layouts[1].comment = "c";
    Bytes valid = test::build_archive(layouts, "", "zc").bytes;
    auto allowed = [](ErrorCode rc) {
        return rc == ZE_OK || rc == ZE_UNEXPECTED_EOF || rc == ZE_BAD_STRUCTURE || rc == ZE_OUT_OF_MEMORY ||
               rc == ZE_READ_FAILURE;
    };
    std::string err;
    for (std::size_t n = 0; n < valid.size(); ++n) {
        Bytes cut(valid.begin(), valid.begin() + static_cast<long>(n));
        ErrorCode rc = read_bytes(cut, err);
        // The loop stops before the full length, so at least the last comment byte is missing each
        // time and success would be wrong.
        EXPECT_TRUE(allowed(rc) && rc != ZE_OK) << "cut at " << n << " gave " << rc;
        // A file and a stream in memory end the same way, though a seek past
        // the end fails at once in memory and only at the next read in a file.
        std::string file_err;
        EXPECT_EQ(read_file_bytes(cut, file_err), rc) << "cut at " << n;
        EXPECT_EQ(file_err, err) << "cut at " << n;
    }
    // Turned on so that flipped headers also run through the code that words the warnings.
    diagnostics_ = true;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Lowest bit, highest bit and all bits: small changes, sign or size jumps, and complete
        // inversion of each byte.
        for (const unsigned char mask : std::initializer_list<unsigned char>{0x01, 0x80, 0xFF}) {
            Bytes flipped = valid;
            flipped[i] ^= mask;
            ErrorCode rc = read_bytes(flipped, err);
            // Success is allowed here, unlike for the cuts: a flip inside the archive comment, for
            // one, leaves a well-formed archive.
            EXPECT_TRUE(allowed(rc)) << "byte " << i << " mask " << int(mask) << " gave " << rc;
        }
    }
}

// An entry's data begins behind its local header's name and extra field,
// whatever the central header says; an offset that holds no local header,
// or too few bytes for one, is told apart.
TEST_F(ReadZipfileTest, EntryDataStartsBehindTheLocalHeadersOwnLengths) {
    std::vector<EntrySpec> layouts = two_entries();
    // Eleven bytes here against one in the central header. The first entry's data starts at 0 + 30
    // + 5 + 11 = 46; going by the central length would give 36.
    layouts[0].local_extra = "LOCAL EXTRA";
    layouts[0].central_extra = "C";
    const Built built = test::build_archive(layouts);
    write_file(archive_, built.bytes);
    ASSERT_EQ(read_zipfile(archive_.c_str(), zip_), ZE_OK);
    const int handle = input_open(archive_.c_str());
    ASSERT_GE(handle, 0);
    std::size_t i = 0;
    for (const ArchiveEntry& e : zip_.entries) {
        std::int64_t at = -1;
        ASSERT_EQ(entry_data_start(handle, e, &at), ZE_OK) << e.name.c_str();
        const std::string& data = layouts[i].data;
        EXPECT_EQ(at, static_cast<std::int64_t>(built.local_at[i] + 30 + layouts[i].name.size() +
                                                layouts[i].local_extra.size()));
        // Checks the place against the bytes themselves, so a mistake in the sum above would not
        // go unnoticed.
        EXPECT_EQ(std::string(built.bytes.begin() + at, built.bytes.begin() + at + static_cast<long>(data.size())),
                  data);
        ++i;
    }
    ArchiveEntry& moved = zip_.entries.front();
    std::int64_t at = -1;
    // One byte off, so the header signature is not found there although enough bytes remain to
    // read a header.
    moved.local_offset += 1;
    EXPECT_EQ(entry_data_start(handle, moved, &at), ZE_BAD_STRUCTURE);
    // Only ten bytes remain from here, fewer than the 30 fixed bytes of a local header, so the
    // read itself fails.
    moved.local_offset = static_cast<std::uint32_t>(built.bytes.size() - 10);
    EXPECT_EQ(entry_data_start(handle, moved, &at), ZE_READ_FAILURE);
    // Neither failed call may touch the output position.
    EXPECT_EQ(at, -1);
    input_close(handle);
}

}  // namespace
}  // namespace tolva

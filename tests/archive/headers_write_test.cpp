// The header writers emit byte-exact little-endian structures and report short writes.
#include <string>

#include "archive/archive.h"
#include "archive_fixture.h"

namespace tolva {
namespace {

using test::Bytes;

// Compares what the header writers put on disk with byte tables written out by hand. A test takes
// a fresh sample entry, changes the fields it needs and lets the fixture run one writer on a new
// file, close it and read the bytes back. The numbers are chosen so that swapped bytes or a
// neighbouring field show up in the comparison. The last tests turn to failure: a stream that
// takes no writes, and lengths larger than the data they describe.
ArchiveEntry sample_entry() {
    ArchiveEntry e;
    e.version_made_by = 0x000B;
    e.version_needed = 0x000A;
    e.flags = 0x0002;
    // Unlike flags, so a writer that takes the wrong one is caught: the local header must show 06
    // 00, the central header 02 00.
    e.local_flags = 0x0006;
    e.method = 6;
    e.mod_time = 0x1A2B3C4D;  // date 0x1A2B, time 0x3C4D
    e.crc = 0x89ABCDEF;
    e.compressed_size = 0x100;
    e.uncompressed_size = 0x10203;
    static NameHeads heads;
    e.set_names(heads, "ab", "AB");
    // The writers go by this length and check it against the stored name; a 9 here for the
    // two-byte name is refused below.
    e.name_length = 2;
    return e;
}

class HeaderWriterTest : public test::TempDirTest {
protected:
    // Runs one writer on a fresh file and returns what it wrote.
    template <typename Write>
    Bytes written_by(Write write) {
        std::string name = path("out.zip");
        Stream* out = stream_open(name.c_str(), "w+b");
        EXPECT_NE(out, nullptr);
        // The ASSERT macros need a function that returns void, so this one checks with EXPECT and
        // leaves by hand.
        if (!out) return {};
        EXPECT_EQ(write(out), ZE_OK);
        // The bytes are read back by file name, so the stream has to be closed first to get
        // buffered output into the file.
        EXPECT_EQ(stream_close(out), 0);
        return read_file(name);
    }

    // A stream that refuses every write.
    Stream* read_only_stream() {
        std::string name = path("ro.zip");
        // Opening for reading needs a file that already exists.
        write_file(name, Bytes{1, 2, 3});
        return stream_open(name.c_str(), "rb");
    }
};

TEST_F(HeaderWriterTest, LocalHeaderWithoutExtraIsThirtyBytesPlusName) {
    Bytes got = written_by([](Stream* out) { return put_local_header(sample_entry(), out); });
    // mod_time goes out low byte first as 4D 3C 2B 1A, which puts the time 0x3C4D before the date
    // 0x1A2B.
    Bytes want = {0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00, 0x06, 0x00, 0x06, 0x00, 0x4D, 0x3C, 0x2B, 0x1A, 0xEF, 0xCD,
                  0xAB, 0x89, 0x00, 0x01, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 'A',  'B'};
    EXPECT_EQ(got, want);
}

TEST_F(HeaderWriterTest, LocalHeaderCarriesItsOwnExtraField) {
    ArchiveEntry e = sample_entry();
    e.parts_mut().local_extra = {0xDE, 0xAD, 0xBE};
    e.local_extra_length = 3;
    e.parts_mut().central_extra = {0x01};  // must not appear in the local header
    e.central_extra_length = 1;
    Bytes got = written_by([&](Stream* out) { return put_local_header(e, out); });
    ASSERT_EQ(got.size(), 30u + 2 + 3);
    EXPECT_EQ(got[28], 3);
    EXPECT_EQ(got[29], 0);
    // The name fills offsets 30 and 31, so the extra field starts at 32.
    EXPECT_EQ(Bytes(got.begin() + 32, got.end()), (Bytes{0xDE, 0xAD, 0xBE}));
}

TEST_F(HeaderWriterTest, CentralHeaderWithoutExtrasIsFortySixBytesPlusName) {
    Bytes got = written_by([](Stream* out) { return put_central_header(sample_entry(), out); });
    EXPECT_EQ(got.size(), 46u + 2);
}

TEST_F(HeaderWriterTest, CentralHeaderWithExtraAndComment) {
    ArchiveEntry e = sample_entry();
    e.parts_mut().local_extra = {0x55};  // must not appear in the central header
    e.local_extra_length = 1;
    e.parts_mut().central_extra = {'X', 'Y'};
    e.central_extra_length = 2;
    e.parts_mut().comment = "hi!";
    e.comment_length = 3;
    e.disk_start = 0x0102;
    e.internal_attributes = 1;
    e.external_attributes = 0x00000001;
    e.local_offset = 0x01020304;
    Bytes got = written_by([&](Stream* out) { return put_central_header(e, out); });
    // 46 fixed bytes, then name (2), extra field (2) and comment (3) in that order: 53 in all.
    Bytes want = {0x50, 0x4B, 0x01, 0x02, 0x0B, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x06, 0x00, 0x4D, 0x3C, 0x2B, 0x1A,
                  0xEF, 0xCD, 0xAB, 0x89, 0x00, 0x01, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00,
                  0x03, 0x00, 0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 'A',  'B',
                  'X',  'Y',  'h',  'i',  '!'};
    EXPECT_EQ(got, want);
}

TEST_F(HeaderWriterTest, EndRecordWithComment) {
    Bytes got = written_by([](Stream* out) { return put_end_record(3, 0x150, 0x2000, 2, "zc", out); });
    // The count 3 is written twice, for this disk and for the whole archive, followed by directory
    // size 0x150 and offset 0x2000.
    Bytes want = {0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00,
                  0x50, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x02, 0x00, 'z',  'c'};
    EXPECT_EQ(got, want);
}

TEST_F(HeaderWriterTest, EndRecordOfEmptyArchiveIsTwentyTwoBytes) {
    // A null comment is accepted together with length 0.
    Bytes got = written_by([](Stream* out) { return put_end_record(0, 0, 0, 0, nullptr, out); });
    Bytes want = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(got, want);
}

TEST_F(HeaderWriterTest, RefusedWritesReportTempFileFailure) {
    Stream* ro = read_only_stream();
    ASSERT_NE(ro, nullptr);
    ArchiveEntry e = sample_entry();
    EXPECT_EQ(put_local_header(e, ro), ZE_TEMP_FILE);
    EXPECT_EQ(put_central_header(e, ro), ZE_TEMP_FILE);
    EXPECT_EQ(put_end_record(0, 0, 0, 0, nullptr, ro), ZE_TEMP_FILE);
    EXPECT_EQ(put_end_record(0, 0, 0, 1, "c", ro), ZE_TEMP_FILE);
    stream_discard(ro);
}

// A length that promises more bytes than the record holds must not read past them.
TEST_F(HeaderWriterTest, LengthBeyondBufferIsRefusedBeforeWriting) {
    struct Case {
        const char* what;
        void (*spoil)(ArchiveEntry&);
        bool central;
    };
    // The sample has a two-byte name and neither extra fields nor a comment, so lengths of 9 and 4
    // exceed what is stored.
    const Case cases[] = {
        {"name", [](ArchiveEntry& e) { e.name_length = 9; }, false},
        {"local extra", [](ArchiveEntry& e) { e.local_extra_length = 4; }, false},
        {"central extra", [](ArchiveEntry& e) { e.central_extra_length = 4; }, true},
        {"comment", [](ArchiveEntry& e) { e.comment_length = 4; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveEntry e = sample_entry();
        c.spoil(e);
        Bytes got = written_by([&](Stream* out) {
            ErrorCode rc = c.central ? put_central_header(e, out) : put_local_header(e, out);
            EXPECT_EQ(rc, ZE_INTERNAL_LOGIC);
            // The writer's own code was checked just above; ZE_OK satisfies the check inside
            // written_by.
            return ZE_OK;
        });
        // Not even the fixed part of the header may go out before the lengths are checked.
        EXPECT_TRUE(got.empty());
    }
}

}  // namespace
}  // namespace tolva

// Copied entries are byte-identical to the old ones, whatever their method,
// flags or extra fields, and an archive rewritten from its records is unchanged.
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive_fixture.h"

namespace tolva {
namespace {

using test::Built;
using test::Bytes;
using test::EntrySpec;

class CopyEntryTest : public test::TempDirTest {
protected:
    // Writes the archive and reads it back into zip_.
    void load(const Built& built) {
        old_name_ = path("OLD.ZIP");
        write_file(old_name_, built.bytes);
        ASSERT_EQ(read_zipfile(old_name_.c_str(), *zip_), ZE_OK);
    }

    std::string old_name_;
    std::unique_ptr<ArchiveState> zip_ = std::make_unique<ArchiveState>();
};

std::vector<EntrySpec> odd_entries() {
    std::vector<EntrySpec> layouts(3);
    layouts[0].name = "PLAIN.TXT";
    layouts[1].name = "ODD.BIN";  // unknown flag and method, extras that differ, a data descriptor
    layouts[1].method = 99;
    layouts[1].local_flags = 0x0010;
    layouts[1].central_flags = 0x2010;
    layouts[1].descriptor = 16;
    layouts[1].local_extra = "local-extra";
    layouts[1].central_extra = "ce";
    layouts[1].comment = "entry comment";
    layouts[1].data = std::string(5000, '\x5A');  // more than one copy buffer
    layouts[2].name = "LAST";
    layouts[2].local_extra = layouts[2].central_extra = "same";
    return layouts;
}

TEST_F(CopyEntryTest, CopiesLocalHeaderAndDataUnchangedAtTheNewPosition) {
    Built built = test::build_archive(odd_entries());
    load(built);
    std::string new_name = path("NEW.ZIP");
    Stream* old_file = stream_open(old_name_.c_str(), "rb");
    Stream* out = stream_open(new_name.c_str(), "w+b");
    ASSERT_NE(old_file, nullptr);
    ASSERT_NE(out, nullptr);
    const Bytes lead = {'L', 'E', 'A', 'D'};
    ASSERT_EQ(stream_write(lead.data(), 1, lead.size(), out), lead.size());

    // Copy in reverse order so that every copy needs its own seek.
    std::vector<ArchiveEntry*> order;
    for (ArchiveEntry& e : zip_->entries) order.insert(order.begin(), &e);
    std::vector<std::uint32_t> new_offsets;
    for (ArchiveEntry* e : order) {
        ASSERT_EQ(copy_entry(*e, old_file, out), ZE_OK);
        new_offsets.push_back(e->local_offset);
    }
    stream_discard(old_file);
    ASSERT_EQ(stream_close(out), 0);

    Bytes got = read_file(new_name);
    Bytes want = lead;
    for (std::size_t i = built.local_at.size(); i-- > 0;) {
        std::size_t end = i + 1 < built.local_at.size() ? built.local_at[i + 1] : built.cd_start;
        want.insert(want.end(), built.bytes.begin() + static_cast<long>(built.local_at[i]),
                    built.bytes.begin() + static_cast<long>(end));
    }
    EXPECT_EQ(got, want);
    std::uint32_t last_size = static_cast<std::uint32_t>(built.cd_start - built.local_at[2]);
    EXPECT_EQ(new_offsets, (std::vector<std::uint32_t>{4, 4 + last_size,
                                                       4 + last_size + static_cast<std::uint32_t>(
                                                                           built.local_at[2] - built.local_at[1])}));
}

// Copying every entry, one at a time or all as one run, and rebuilding the
// directory from the records gives the old archive back byte for byte.
TEST_F(CopyEntryTest, RewrittenArchiveEqualsTheOld) {
    std::vector<EntrySpec> layouts = odd_entries();
    layouts.insert(layouts.begin() + 1, EntrySpec{});
    layouts[1].name = "LARGE.BIN";  // copied by the system, past the stream's buffer
    layouts[1].data = std::string(3 << 20, '\x3C');
    Built built = test::build_archive(layouts, "", "the archive comment");
    for (bool as_one_run : {false, true}) {
        load(built);
        std::string new_name = path("NEW.ZIP");
        Stream* old_file = stream_open(old_name_.c_str(), "rb");
        Stream* out = stream_open(new_name.c_str(), "w+b");
        ASSERT_NE(old_file, nullptr);
        ASSERT_NE(out, nullptr);
        ArchiveState& zip = *zip_;
        if (as_one_run) {
            ArchiveEntry* failed = nullptr;
            ASSERT_EQ(copy_entries(zip.entries.begin(), zip.entries.end(), old_file, out, &failed), ZE_OK);
            EXPECT_EQ(failed, nullptr);
        } else {
            for (ArchiveEntry& e : zip.entries) ASSERT_EQ(copy_entry(e, old_file, out), ZE_OK);
        }
        std::int64_t cd_start = stream_tell(out);
        for (const ArchiveEntry& e : zip.entries) ASSERT_EQ(put_central_header(e, out), ZE_OK);
        std::int64_t cd_end = stream_tell(out);
        ASSERT_EQ(put_end_record(zip.count(), static_cast<std::uint32_t>(cd_end - cd_start),
                                 static_cast<std::uint32_t>(cd_start), static_cast<std::uint16_t>(zip.comment.size()),
                                 zip.comment.data(), out),
                  ZE_OK);
        stream_discard(old_file);
        ASSERT_EQ(stream_close(out), 0);
        EXPECT_TRUE(read_file(new_name) == built.bytes) << (as_one_run ? "one run" : "one at a time");
        zip_ = std::make_unique<ArchiveState>();
    }
}

// An old archive cut short after it was read (by a run that ignored the lock)
// ends the copy as an unexpected end, naming the entry whose bytes are missing.
TEST_F(CopyEntryTest, OldArchiveCutShortNamesTheEntryItEndsIn) {
    std::vector<EntrySpec> layouts = odd_entries();
    layouts[1].data = std::string(200000, '\x5A');
    Built built = test::build_archive(layouts);
    for (std::size_t cut : {built.local_at[1] + 100, built.local_at[2] + 10}) {
        load(built);
        Bytes shorter(built.bytes.begin(), built.bytes.begin() + static_cast<long>(cut));
        write_file(old_name_, shorter);
        Stream* old_file = stream_open(old_name_.c_str(), "rb");
        Stream* out = stream_open(path("NEW.ZIP").c_str(), "w+b");
        ASSERT_TRUE(old_file && out);
        auto& entries = zip_->entries;
        ArchiveEntry* failed = nullptr;
        EXPECT_EQ(copy_entries(entries.begin(), entries.end(), old_file, out, &failed), ZE_UNEXPECTED_EOF);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->name.str(), cut < built.local_at[2] ? "ODD.BIN" : "LAST");
        stream_discard(old_file);
        stream_discard(out);
        zip_ = std::make_unique<ArchiveState>();
    }
}

TEST_F(CopyEntryTest, ShortWriteIsATempFileFailure) {
    load(test::build_archive(odd_entries()));
    std::string ro_name = path("RO.ZIP");
    write_file(ro_name, Bytes{0});
    Stream* old_file = stream_open(old_name_.c_str(), "rb");
    Stream* ro = stream_open(ro_name.c_str(), "rb");
    ASSERT_NE(old_file, nullptr);
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(copy_entry(zip_->entries.front(), old_file, ro), ZE_TEMP_FILE);
    stream_discard(old_file);
    stream_discard(ro);
}

}  // namespace
}  // namespace tolva

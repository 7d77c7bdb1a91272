// Proves compress_file's choice of method, the entry it fills, the progress
// texts, its failure codes, and that what it writes is a valid archive entry
// for both extractors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "archive/archive.h"
#include "compress/compress.h"
#include "implode/implode.h"
#include "compress_fixture.h"
#include "shrink/shrink_reference.h"
#include "spill/spill.h"
#include "support/output_capture.h"

namespace tolva::test {
namespace {

// Runs one file at a time through compress_file and keeps what came of it in entry_, archive_ and
// progress_ for the test to inspect. A further run replaces all three, so a test that compares two
// runs must copy what it needs from the first.
class CompressFileTest : public TempDirTest {
protected:
    NameHeads heads_;  // of the entries' disk names
    // Writes the file, compresses it as the only entry of dir_/OUT.ZIP and,
    // on success, completes the archive. The progress text lands in progress_.
    ErrorCode run(const std::string& disk_name, const Bytes& data, bool create = true) {
        // With create false the disk name is left as the test prepared it: a read-only file, a
        // directory, or nothing at all.
        if (create) write_file(dir_ / disk_name, data);
        // A fresh entry keeps values of an earlier run from satisfying this run's checks, such as
        // the method staying 0 after a failure.
        entry_ = ArchiveEntry{};
        entry_.set_names(heads_, (dir_ / disk_name).string(), disk_name);
        archive_ = dir_ / "OUT.ZIP";
        // Mode "w+b" truncates, so a second run in the same test starts an empty archive at offset
        // 0 again.
        Stream* out = stream_open(archive_.c_str(), "w+b");
        EXPECT_NE(out, nullptr);
        if (!out) return ZE_CREATE_FAILURE;
        // The capture starts just before the call and is taken right after it, so progress_ holds
        // the output of compress_file alone.
        support::OutputCapture captured_stdout(stdout);
        ErrorCode rc = compress_file(*context_, entry_, out);
        progress_ = captured_stdout.take();
        if (rc == ZE_OK) {
            // The central directory starts where the entry's data ended; that offset and the
            // length end - cd go into the end record. After a failure neither is written, so a
            // test can check that the archive file is still 0 bytes long.
            std::int64_t cd = stream_tell(out);
            EXPECT_EQ(put_central_header(entry_, out), ZE_OK);
            std::int64_t end = stream_tell(out);
            EXPECT_EQ(put_end_record(1, static_cast<std::uint32_t>(end - cd), static_cast<std::uint32_t>(cd), 0, "",
                                     out),
                      ZE_OK);
        }
        EXPECT_EQ(stream_close(out), 0);
        return rc;
    }

    // The entry's data as written behind its local header.
    Bytes entry_data() const {
        Bytes all = read_file(archive_);
        // A local header has 30 fixed bytes followed by the name, and the entry starts at offset
        // 0. For TEXT.TXT the data therefore begins at 30 + 8 = 38.
        std::size_t start = 30 + entry_.name.size();
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(start),
                     all.begin() + static_cast<std::ptrdiff_t>(start + entry_.compressed_size));
    }

    // Both extractors test the archive, and unzip gives back the contents;
    // the test is skipped where neither is installed, and each that is
    // installed checks.
    void expect_extractors_agree(const Bytes& data) const {
        // The lookups are static, so the shell is asked once per test process and not again for
        // each archive.
        static const bool have_unzip = std::system("command -v unzip >/dev/null 2>&1") == 0;
        static const bool have_7zz = std::system("command -v 7zz >/dev/null 2>&1") == 0;
        // The skip marks the running test as skipped but returns from this helper only; the caller
        // goes on with its remaining checks.
        if (!have_unzip && !have_7zz) GTEST_SKIP() << "no extractor installed";
        std::string quoted = "'" + archive_.string() + "'";
        if (have_7zz) {
            EXPECT_EQ(std::system(("7zz t " + quoted + " >/dev/null 2>&1").c_str()), 0);
        }
        if (!have_unzip) return;
        EXPECT_EQ(std::system(("unzip -tqq " + quoted + " >/dev/null 2>&1").c_str()), 0);
        std::string extracted = (dir_ / "extracted").string();
        EXPECT_EQ(std::system(("unzip -p " + quoted + " > '" + extracted + "' 2>/dev/null").c_str()), 0);
        EXPECT_EQ(read_file(extracted), data);
    }

    ArchiveEntry entry_;
    std::filesystem::path archive_;
    std::string progress_;
};

// With no input both sizes and the CRC are 0, and the saving is reported as 0%, so the percentage
// must cope with an original size of 0. The extractors still have to accept an entry that has a
// header and no data.
TEST_F(CompressFileTest, EmptyFileIsStoredWithoutAnyCoder) {
    ASSERT_EQ(run("EMPTY.TXT", {}), ZE_OK);
    EXPECT_EQ(entry_.method, 0);
    EXPECT_EQ(entry_.compressed_size, 0u);
    EXPECT_EQ(entry_.uncompressed_size, 0u);
    EXPECT_EQ(entry_.crc, 0u);
    EXPECT_EQ(entry_.local_offset, 0u);
    EXPECT_EQ(entry_.version_made_by, 11);
    EXPECT_EQ(entry_.version_needed, 10);
    EXPECT_EQ(entry_.name_length, 9);
    EXPECT_EQ(progress_, " (stored 0%)\n");
    expect_extractors_agree({});
}

TEST_F(CompressFileTest, ShrinkOnlyShrinksCompressibleFile) {
    options_.methods = method_shrink_only;
    apply_options();
    Bytes data = text_like(20000, 4);
    ASSERT_EQ(run("TEXT.TXT", data), ZE_OK);
    EXPECT_EQ(entry_.method, 1);
    EXPECT_EQ(entry_.flags, 0);
    EXPECT_EQ(entry_.local_flags, 0);
    EXPECT_EQ(entry_.uncompressed_size, data.size());
    EXPECT_EQ(entry_.crc, crc32_update(0, data.data(), data.size()));
    // The reference encoder gives the expected stream independently of the coder under test, so
    // the data is compared byte by byte, not only by whether it unpacks.
    Bytes stream = ReferenceShrinker().encode(data);
    EXPECT_EQ(entry_.compressed_size, stream.size());
    EXPECT_EQ(entry_data(), stream);
    EXPECT_EQ(progress_, " (shrunk " + std::to_string(percent_saved(20000, entry_.compressed_size)) + "%)\n");
    expect_extractors_agree(data);
}

TEST_F(CompressFileTest, ShrunkDataPastSpillMemoryReachesArchiveIntact) {
    options_.methods = method_shrink_only;
    apply_options();
    Bytes data = text_like(600000, 8);
    // Text keeps the file compressible as a whole, so shrinking is chosen, while the noise behind
    // it adds output that hardly gets smaller.
    Bytes chunk = noise(100000, 8);
    data.insert(data.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(run("BIG.DAT", data), ZE_OK);
    EXPECT_EQ(entry_.method, 1);
    // This checks the test's own premise: output that fitted in kSpillMemory would not exercise
    // the spill path. The next line then checks that no file beginning with _S is left.
    EXPECT_GT(entry_.compressed_size, kSpillMemory);
    EXPECT_TRUE(files_starting("_S").empty());
    expect_extractors_agree(data);
}

TEST_F(CompressFileTest, IncompressibleFileIsStoredVerbatim) {
    options_.methods = method_shrink_only;
    apply_options();
    // Shrinking noise does not make it smaller, so the entry falls back to method 0 and must hold
    // the input bytes themselves, not what the coder produced.
    Bytes data = noise(10000, 6);
    ASSERT_EQ(run("NOISE.BIN", data), ZE_OK);
    EXPECT_EQ(entry_.method, 0);
    EXPECT_EQ(entry_.compressed_size, data.size());
    EXPECT_EQ(entry_data(), data);
    EXPECT_EQ(progress_, " (stored 0%)\n");
    expect_extractors_agree(data);
}

TEST_F(CompressFileTest, StoreSuffixesStoreWithoutAnyCoder) {
    // Under the default choice the coders would be tried and reported with -v.
    // The file is copied as its CRC is taken, so the header is completed
    // afterwards; the large case takes many reads.
    const struct {
        const char* list;
        const char* name;
        std::size_t size;
    } cases[] = {{".Z:.ZIP:.ZOO:.ARC", "DATA.ZIP", 3000}, {".TXT;", "NOTES.DOC", 3000}, {";", "BIG.BIN", 300007}};
    // DATA.ZIP is stored because its suffix is listed. NOTES.DOC and BIG.BIN match no suffix in
    // their lists; they are stored because of the semicolon, which also works as the whole list.
    for (const auto& c : cases) {
        options_.store_suffixes = c.list;
        apply_options();
        Bytes data = text_like(c.size, 1);
        report(true, true);
        ASSERT_EQ(run(c.name, data), ZE_OK) << c.name;
        // Diagnostics are on, so a coder that ran would add its size as (s=...) or (i=...). Only
        // the byte count appears, which shows that neither did.
        EXPECT_EQ(progress_, " (n=" + std::to_string(c.size) + ") (stored 0%)\n") << c.name;
        EXPECT_EQ(entry_.method, 0) << c.name;
        EXPECT_EQ(entry_.crc, crc32_update(0, data.data(), data.size())) << c.name;
        EXPECT_EQ(entry_data(), data) << c.name;
        expect_extractors_agree(data);
    }
}

TEST_F(CompressFileTest, DiagnosticsShowCountAndShrinkSize) {
    options_.methods = method_shrink_only;
    apply_options();
    report(true, true);
    ASSERT_EQ(run("ABC.TXT", to_bytes("abcabcabcabc")), ZE_OK);
    EXPECT_EQ(progress_, " (n=12) (s=" + std::to_string(entry_.compressed_size) + ") (shrunk " +
                             std::to_string(percent_saved(12, entry_.compressed_size)) + "%)\n");
    // Diagnostics alone print nothing here: the count and sizes are part of the progress line and
    // vanish with it.
    report(false, true);
    ASSERT_EQ(run("ABC.TXT", to_bytes("abcabcabcabc")), ZE_OK);
    EXPECT_EQ(progress_, "");
}

TEST_F(CompressFileTest, ReadOnlyFileGetsAttributeOne) {
    options_.methods = method_shrink_only;
    apply_options();
    write_file(dir_ / "RO.TXT", to_bytes("x"));
    // The mode must be set before the run, and the run gets create false so that the file is not
    // written again. Attribute 1 is the DOS read-only bit.
    ASSERT_EQ(chmod((dir_ / "RO.TXT").c_str(), 0444), 0);
    ASSERT_EQ(run("RO.TXT", {}, false), ZE_OK);
    EXPECT_EQ(entry_.external_attributes, 1u);
}

// A directory exists under its name but is no file to compress, so it gives the same code as a
// missing name. The entry keeps its zero method and version, and the archive stays empty.
TEST_F(CompressFileTest, MissingFileOrDirectoryIsNotFoundAndNothingWritten) {
    std::filesystem::create_directory(dir_ / "SUB");
    for (const char* name : {"NOPE.TXT", "SUB"}) {
        ASSERT_EQ(run(name, {}, false), ZE_FILE_NOT_FOUND) << name;
        EXPECT_EQ(std::filesystem::file_size(archive_), 0u) << name;
        EXPECT_EQ(entry_.method, 0) << name;
        EXPECT_EQ(entry_.version_made_by, 0) << name;
        EXPECT_EQ(progress_, "") << name;
    }
}

// The end is offset + 30 header bytes + 5 name bytes + 300 stored bytes. With 300 subtracted it is
// exactly 0xFFFFFFFF and passes; with 299 it is one more, 0x100000000, which no longer fits in 32
// bits. Noise is used because it is stored, which keeps the data size at exactly 300.
TEST_F(CompressFileTest, EntryEndingPast4GiBIsRefusedBeforeWriting) {
    options_.methods = method_shrink_only;
    apply_options();
    Bytes data = noise(300, 1);
    write_file(dir_ / "F.BIN", data);
    ArchiveEntry e;
    e.set_names(heads_, (dir_ / "F.BIN").string(), "F.BIN");
    std::string path = (dir_ / "SPARSE.ZIP").string();
    const struct {
        std::int64_t offset;
        ErrorCode rc;
    } cases[] = {
        {0xFFFFFFFFll - 30 - 5 - 300, ZE_OK},  // ends exactly at the limit
        {0xFFFFFFFFll - 30 - 5 - 299, ZE_ENTRY_TOO_BIG},
    };
    for (const auto& c : cases) {
        Stream* out = stream_open(path.c_str(), "w+b");
        ASSERT_NE(out, nullptr);
        // Seeking past the end of the new file sets the position near 4 GiB without writing the
        // bytes before it.
        ASSERT_EQ(stream_seek(out, c.offset, SEEK_SET), 0);
        support::OutputCapture captured_stdout(stdout);
        EXPECT_EQ(compress_file(compressor_, e, out), c.rc) << c.offset;
        (void)captured_stdout.take();
        // A refused entry must leave the position where it was, which shows that not even the
        // local header was written.
        EXPECT_EQ(stream_tell(out), c.rc == ZE_OK ? 0xFFFFFFFFll : c.offset);
        EXPECT_EQ(stream_close(out), 0);
        std::filesystem::remove(path);
    }
}

// The temporary directory does not exist, so output too large for kSpillMemory has nowhere to go.
// The entry fails before its header is written, and the archive stays at 0 bytes.
TEST_F(CompressFileTest, LostSpillBytesFailTheEntry) {
    options_.methods = method_shrink_only;
    options_.temp_dir = (dir_ / "missing").string();
    apply_options();
    Bytes data = text_like(600000, 3);
    Bytes chunk = noise(100000, 3);
    data.insert(data.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(run("BIG.DAT", data), ZE_TEMP_FILE);
    EXPECT_EQ(std::filesystem::file_size(archive_), 0u);
}

// A failure in each step of a file leaves the context clean: the next file
// on it comes out exactly as on a context that saw only the files before.
TEST_F(CompressFileTest, ContextReusedAfterAFailureGivesTheSameEntry) {
    const Bytes first = text_like(9000, 5);
    const Bytes next = text_like(7000, 6);
    ASSERT_EQ(run("FIRST.TXT", first), ZE_OK);

    // A coder that refuses its set-up (the implode level), a lost spill file
    // (shrink), and an entry refused after both coders ran (past 4 GiB).
    options_.level = 10;
    apply_options();
    EXPECT_EQ(run("BAD.TXT", next), ZE_INTERNAL_LOGIC);
    // The message must be taken here: the check after the level is restored expects an empty one,
    // so the failure's text does not carry over to the next file.
    EXPECT_EQ(compress_take_message(compressor_), "\nZE_MAP(3)");
    options_.level = 5;
    apply_options();
    EXPECT_EQ(compress_take_message(compressor_), "");

    options_.methods = method_shrink_only;
    options_.temp_dir = (dir_ / "missing").string();
    apply_options();
    EXPECT_EQ(run("LOST.TXT", noise(100000, 7)), ZE_TEMP_FILE);
    options_.methods = method_choose;
    options_.temp_dir = dir_.string();
    apply_options();

    ArchiveEntry far;
    write_file(dir_ / "SMALL.TXT", to_bytes("small file, small file, small file"));
    far.set_names(heads_, (dir_ / "SMALL.TXT").string(), "SMALL.TXT");
    Stream* sparse = stream_open((dir_ / "SPARSE.ZIP").c_str(), "w+b");
    ASSERT_NE(sparse, nullptr);
    // From 0xFFFFFFF0 only 15 bytes remain up to 0xFFFFFFFF, less than the 30-byte local header,
    // so the entry is refused however small its data gets. The file has 34 bytes, few enough for
    // both coders to run first.
    ASSERT_EQ(stream_seek(sparse, 0xFFFFFFF0ll, SEEK_SET), 0);
    {
        support::OutputCapture captured_stdout(stdout);
        EXPECT_EQ(compress_file(compressor_, far, sparse), ZE_ENTRY_TOO_BIG);
    }
    EXPECT_EQ(stream_close(sparse), 0);
    std::filesystem::remove(dir_ / "SPARSE.ZIP");

    ASSERT_EQ(run("NEXT.TXT", next), ZE_OK);
    // The bytes are copied now because the run on the fresh context writes OUT.ZIP anew.
    const Bytes reused = read_file(archive_);
    EXPECT_TRUE(files_starting("_").empty()) << "no spill file is left behind";

    // A fresh context given the history of the files that reached the
    // implode coder gives the same bytes: the first file and the small one
    // refused past 4 GiB (the refused level stopped the coder before any
    // byte, and the lost spill ran the shrink coder alone).
    CompressContext fresh(options_);
    // The history must list the files in the order in which they reached the implode coder, each
    // opened with start_file; the coder's output depends on what it saw before.
    ImplodeHistory history;
    history.start_file();
    history.feed(first.data(), first.size());
    const Bytes small = read_file(dir_ / "SMALL.TXT");
    history.start_file();
    history.feed(small.data(), small.size());
    ASSERT_EQ(compress_load_history(fresh, history), ZE_OK);
    // run() compresses with whatever context_ points to, so it is switched for one run and set
    // back while the local context still exists.
    context_ = &fresh;
    ASSERT_EQ(run("NEXT.TXT", next), ZE_OK);
    context_ = &compressor_;
    EXPECT_EQ(read_file(archive_), reused);
    expect_extractors_agree(next);
}

// A compressor's options live in it: two at different levels, on two threads
// at once, each give the bytes they give alone.
TEST_F(CompressFileTest, ContextsAtTwoLevelsOnTwoThreadsGiveTheirOwnBytes) {
    const Bytes data = text_like(300000, 9);
    write_file(dir_ / "IN.TXT", data);
    // Any failure comes back as empty bytes, so the lambda needs no assertions on the threads; the
    // checks that the lone results are not empty rule out two failures comparing equal. The close
    // comes first in the condition, so the stream is closed even when compressing failed.
    auto compress_into = [&](CompressContext& ctx, const char* archive) {
        ArchiveEntry e;
        e.set_names(heads_, (dir_ / "IN.TXT").string(), "IN.TXT");
        Stream* out = stream_open((dir_ / archive).c_str(), "w+b");
        if (out == nullptr) return Bytes{};
        const ErrorCode rc = compress_file(ctx, e, out);
        if (stream_close(out) != 0 || rc != ZE_OK) return Bytes{};
        return read_file(dir_ / archive);
    };
    CompressOptions fast;  // no reporter: nothing is printed
    fast.level = 1;
    CompressOptions best;
    best.level = 9;
    Bytes alone_fast, alone_best;
    {
        CompressContext ctx(fast);
        alone_fast = compress_into(ctx, "FAST.ZIP");
    }
    {
        CompressContext ctx(best);
        alone_best = compress_into(ctx, "BEST.ZIP");
    }
    ASSERT_FALSE(alone_fast.empty());
    ASSERT_FALSE(alone_best.empty());
    ASSERT_NE(alone_fast, alone_best) << "the levels must make a difference for the test to tell";
    // Several rounds give the two threads more chances to overlap. Each round makes new contexts,
    // since a used one carries history that could change its bytes.
    for (int round = 0; round < 3; ++round) {
        CompressContext at_fast(fast);
        CompressContext at_best(best);
        Bytes got_fast, got_best;
        // Each thread has its own context, archive name and result; the results are read only
        // after both joins.
        std::thread one([&] { got_fast = compress_into(at_fast, "T1.ZIP"); });
        std::thread two([&] { got_best = compress_into(at_best, "T9.ZIP"); });
        one.join();
        two.join();
        EXPECT_EQ(got_fast, alone_fast) << "round " << round;
        EXPECT_EQ(got_best, alone_best) << "round " << round;
    }
}

// A 4-letter alphabet without repeats: implode takes its literal tree (flag
// bit 4) but shrinking is smaller.
Bytes four_letters(std::size_t size, std::uint64_t seed) {
    Bytes d = noise(size, seed);
    // The low two bits select the letter: 0x6E & 3 is 2, which gives 'c'. The result holds only a,
    // b, c and d.
    for (auto& b : d) b = static_cast<std::uint8_t>('a' + (b & 3));
    return d;
}

// One file with the settings it is compressed under and what must come of it. The two run flags
// say which coders are tried, which is separate from the method that wins: both may run and only
// one is chosen.
struct ChoiceCase {
    const char* label;
    Bytes data;
    MethodChoice method_choice;
    bool shrink_runs;
    bool implode_runs;
    int method;  // -1: either coder's method or stored, as sizes decide
    int flags;   // -1: not checked
};

TEST_F(CompressFileTest, MethodChoiceBySizeAndSettings) {
    Bytes big_text = text_like(100000, 12);
    // The default choice tries both coders up to 512 bytes and implode alone from 513, so the two
    // neighbouring sizes pin the limit. At equal sizes shrunk wins. The forced choices are tried
    // on both sides of the limit to show that size does not override them.
    const ChoiceCase cases[] = {
        {"300 bytes try both; shrunk wins and keeps implode's flag bits", four_letters(300, 1), method_choose, true,
         true, 1, 4},
        {"equal sizes choose shrunk", text_like(150, 2), method_choose, true, true, 1, 0},
        {"512 bytes try both", text_like(512, 3), method_choose, true, true, -1, -1},
        {"513 bytes only implode", text_like(513, 3), method_choose, false, true, 6, -1},
        {"large file imploded", big_text, method_choose, false, true, 6, -1},
        {"-i on a small file never shrinks", four_letters(300, 1), method_implode_only, false, true, 6, 4},
        {"-s on a large file never implodes", big_text, method_shrink_only, true, false, 1, 0},
        {"-s on a small file", text_like(100, 5), method_shrink_only, true, false, -1, 0},
    };
    // The (s=...) and (i=...) texts are the test's only view of which coders ran, and they need
    // both progress and diagnostics switched on.
    report(true, true);
    for (const auto& c : cases) {
        options_.methods = c.method_choice;
        apply_options();
        ASSERT_EQ(run("FILE.DAT", c.data), ZE_OK) << c.label;
        EXPECT_EQ(progress_.find(" (s=") != std::string::npos, c.shrink_runs) << c.label << ": " << progress_;
        EXPECT_EQ(progress_.find(" (i=") != std::string::npos, c.implode_runs) << c.label << ": " << progress_;
        if (c.method >= 0) {
            EXPECT_EQ(entry_.method, c.method) << c.label;
        }
        // A coder that did not run cannot supply the method. This still constrains cases whose
        // method is -1: the small file under -s may be shrunk or stored, but not imploded.
        if (!c.shrink_runs) {
            EXPECT_NE(entry_.method, 1) << c.label;
        }
        if (!c.implode_runs) {
            EXPECT_NE(entry_.method, 6) << c.label;
        }
        if (c.flags >= 0) {
            EXPECT_EQ(entry_.flags, c.flags) << c.label;
        }
        EXPECT_EQ(entry_.local_flags, entry_.flags) << c.label;
        expect_extractors_agree(c.data);
    }
}

// The expected sizes come from running each coder directly on the same 300 bytes, so the line is
// checked against real figures. The implode calls go in order: set-up with size and level, the
// data, then the size query, which also yields the flags.
TEST_F(CompressFileTest, ProgressLineOfBothCoders) {
    Bytes data = four_letters(300, 1);
    std::uint32_t implode_size = 0;
    std::uint8_t flags = 0;
    ImplodeContext implode;
    // Level 5 has to give the same size as the compressor's default options, or the (i=...) figure
    // would differ.
    ASSERT_EQ(imp_setup(implode, 300, 5), ZE_OK);
    ASSERT_EQ(imp_p1(implode, data.data(), 300), ZE_OK);
    ASSERT_EQ(imp_size(implode, &implode_size, &flags), ZE_OK);
    imp_clear(implode);
    std::uint32_t shrink_size = static_cast<std::uint32_t>(ReferenceShrinker().encode(data).size());
    // The expected line ends in "shrunk", which holds only while shrinking gives the smaller
    // result; this stops the test early if the data no longer does that.
    ASSERT_LT(shrink_size, implode_size);
    std::string shrunk = " (shrunk " + std::to_string(percent_saved(300, shrink_size)) + "%)\n";

    report(true, true);
    ASSERT_EQ(run("FOUR.TXT", data), ZE_OK);
    EXPECT_EQ(progress_, " (n=300) (s=" + std::to_string(shrink_size) + ") (i=" + std::to_string(implode_size) + ")" +
                             shrunk);
    // Without diagnostics the same file reports only the final method and saving; the count and
    // both coder sizes disappear.
    report(true, false);
    ASSERT_EQ(run("FOUR.TXT", data), ZE_OK);
    EXPECT_EQ(progress_, shrunk);
}

}  // namespace
}  // namespace tolva::test

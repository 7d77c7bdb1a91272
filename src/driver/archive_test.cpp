// --test: entries decoded from the archive file and checked against the
// size and CRC-32 their headers record, either the ones this run wrote
// (before the new archive counts) or every entry of an existing archive.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "base/crc32.h"
#include "base/decode_io.h"
#include "base/report.h"
#include "base/zip_format.h"
#include "compress/decode_entry.h"
#include "dos/threads.h"
#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

namespace {

// Both entry points below collect pointers to archive entries and pass them to test_entries, which
// shares them out among threads. Each entry is read by offset through one common handle, decoded
// into a sink that keeps only a running CRC-32, and judged against its record. The verdicts come
// back in entry order and are turned into messages by the caller. After a run has written entries,
// any verdict but ok ends it with an error; when an existing archive is tested, all verdicts are
// reported and the process ends there.
enum class Outcome { ok, not_testable, failed };

// A default Verdict means the entry passed, so test_entry returns {} on success. A not_testable
// verdict leaves `why` empty, and callers word that case themselves.
struct Verdict {
    Outcome outcome = Outcome::ok;
    std::string why;  // for a failure
};

// The entry's compressed bytes, read from the archive at their offset, so
// that threads may read one file at once.
struct FileSource {
    int handle;
    // The position belongs to this source and moves with each read; the handle is shared, so its
    // own file position is not relied on.
    std::int64_t at;
    std::uint32_t left;
    static std::ptrdiff_t read(void* opaque, unsigned char* buffer, std::size_t capacity) {
        auto& s = *static_cast<FileSource*>(opaque);
        // Capping at `left` keeps the decoder from running into whatever follows the entry: with
        // 100 bytes left and a buffer of 4096, 100 are asked for, and once they are delivered the
        // next call returns 0 as the end.
        std::size_t want = capacity < s.left ? capacity : s.left;
        if (want == 0) return 0;
        long got = input_read_at(s.handle, buffer, want, s.at);
        if (got < 0) return -1;
        // A read may give less than was asked, so both counters move by what came, not by `want`.
        s.at += got;
        s.left -= static_cast<std::uint32_t>(got);
        return got;
    }
};

struct CrcSink {
    std::uint32_t crc = 0;
    // Decoded bytes are folded into the checksum and dropped, so the sink needs no more memory for
    // a large entry than for a small one.
    static bool write(void* opaque, const unsigned char* data, std::size_t length) {
        auto& s = *static_cast<CrcSink*>(opaque);
        s.crc = crc32_update(s.crc, data, length);
        return true;
    }
};

// Decodes one entry from the archive open as `handle` and checks it
// against its record.
Verdict test_entry(EntryDecoders& d, int handle, const ArchiveEntry& e) {
    if (!method_decodable(e.method)) return {Outcome::not_testable, ""};
    std::int64_t data_start = 0;
    const ErrorCode found = entry_data_start(handle, e, &data_start);
    if (found == ZE_READ_FAILURE) return {Outcome::failed, "local header cannot be read"};
    if (found != ZE_OK) return {Outcome::failed, "no local header at its offset"};
    // Stored data is its own output, so two different sizes cannot both be true; this is settled
    // before any data is read.
    if (e.method == kMethodStored && e.compressed_size != e.uncompressed_size)
        return {Outcome::failed, "stored sizes differ"};
    FileSource file{handle, data_start, e.compressed_size};
    ByteSource source{&FileSource::read, &file};
    CrcSink check;
    ByteSink sink{&CrcSink::write, &check};
    const DecodeStatus status = decode_entry_data(d, e.method, e.flags, source, e.uncompressed_size, sink);
    if (status != DecodeStatus::ok) return {Outcome::failed, decode_status_text(status)};
    if (check.crc != e.crc) return {Outcome::failed, "CRC-32 differs"};
    return {};
}

// Tests the entries on the run's threads, each with decoders of its own;
// the verdicts come back in the entries' order, whatever the threads did.
std::vector<Verdict> test_entries(unsigned threads, int handle, const std::vector<const ArchiveEntry*>& entries) {
    std::vector<Verdict> verdicts(entries.size());
    // Each fetch_add hands an index to exactly one thread, so every verdict slot has a single
    // writer and needs no lock. With 2 threads and 3 entries, 0, 1 and 2 are handed out, then each
    // thread draws 3 or 4 and stops.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        EntryDecoders decoders;
        for (std::size_t i; (i = next.fetch_add(1)) < entries.size();)
            verdicts[i] = test_entry(decoders, handle, *entries[i]);
    };
    // This thread works too; a helper that cannot start leaves the work to fewer.
    const std::size_t wanted = std::min<std::size_t>(threads, entries.size());
    // The calling thread is one of those wanted: 8 threads for 3 entries gives 3 wanted and 2
    // helpers. With no entries the test on `wanted` keeps 0 - 1 from wrapping to a huge count.
    std::vector<std::thread> helpers = start_threads(wanted > 0 ? wanted - 1 : 0, work);
    work();
    // The helpers use `next`, `verdicts` and `entries` by reference, so they must end before this
    // function returns.
    for (std::thread& t : helpers) t.join();
    return verdicts;
}

// "1 entry", "2 entries"; with `kind`, "1 new entry".
std::string entry_count(unsigned long n, const char* kind = "") {
    return std::to_string(n) + kind + (n == 1 ? " entry" : " entries");
}

Printable shown(const ArchiveEntry& e) { return printable(e.name.c_str(), (e.local_flags & kFlagUtf8Name) != 0); }

}  // namespace

void test_new_entries(Run& run) {
    RunState& rs = run.output;
    Stream* out = rs.output_file;
    const ErrorCode failure = rs.grow_in_place ? ZE_WRITE_FAILURE : ZE_TEMP_FILE;
    const std::int64_t end = stream_tell(out);
    // The flush matters because the entries are later read through the descriptor, which does not
    // see bytes still in the stream's buffer.
    if (end < 0 || stream_flush(out) != 0 || stream_seek(out, 0, SEEK_SET) != 0)
        error_exit(failure, rs.output_name.c_str());
    std::set<std::uint32_t> fresh;  // where this run's entries begin
    for (const ArchiveEntry& e : run.archive.entries)
        if (e.mark) fresh.insert(e.local_offset);

    ArchiveState written;
    ErrorCode rc = read_archive_stream(out, rs.output_name.c_str(), written);
    if (rc != ZE_OK) error_exit(ZE_INTERNAL_LOGIC, "testing the new zip file: it cannot be read back");
    // Reading back moved the stream; its position is put back to where writing had stopped.
    if (stream_seek(out, end, SEEK_SET) != 0) error_exit(failure, rs.output_name.c_str());
    std::vector<const ArchiveEntry*> entries;
    for (const ArchiveEntry& e : written.entries)
        if (fresh.count(e.local_offset) != 0) entries.push_back(&e);
    // Entries are matched by local header offset, one for each marked offset. Fewer means one was
    // lost in the written directory, more means two records point at the same offset.
    if (entries.size() != fresh.size()) error_exit(ZE_INTERNAL_LOGIC, "testing the new zip file: an entry is missing");
    std::vector<Verdict> verdicts = test_entries(run_threads(run), fileno(out), entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (verdicts[i].outcome == Outcome::ok) continue;
        std::string context = "testing " + std::string(entries[i]->name.c_str()) + " in the new zip file: " +
                              (verdicts[i].outcome == Outcome::failed ? verdicts[i].why : "not testable");
        error_exit(ZE_INTERNAL_LOGIC, context.c_str());
    }
    run.reporter.diagnostic("zip diagnostic: tested %s\n", entry_count(entries.size(), " new").c_str());
}

void run_test_only(Run& run) {
    const char* name = run.settings.archive_name->c_str();
    // lock_and_read_archive lets a missing archive pass, since other runs may create it, so a test
    // has to refuse it here.
    if (file_kind(name) == FileKind::missing) error_exit(ZE_MISSING_ARCHIVE, name);
    int handle = input_open(name);
    if (handle < 0) error_exit(ZE_READ_FAILURE, name);
    std::vector<const ArchiveEntry*> entries;
    for (const ArchiveEntry& e : run.archive.entries) entries.push_back(&e);
    std::vector<Verdict> verdicts = test_entries(run_threads(run), handle, entries);
    input_close(handle);
    unsigned long ok = 0, untestable = 0, failed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& e = *entries[i];
        switch (verdicts[i].outcome) {
            case Outcome::ok:
                ++ok;
                if (run.reporter.shows_progress()) std::printf("testing %s ok\n", shown(e).c_str());
                break;
            case Outcome::not_testable:
                ++untestable;
                std::printf("testing %s not testable (method %u)\n", shown(e).c_str(), e.method);
                break;
            case Outcome::failed:
                ++failed;
                std::printf("testing %s failed: %s\n", shown(e).c_str(), verdicts[i].why.c_str());
                break;
        }
    }
    std::printf("%s tested in %s: %lu ok, %lu not testable, %lu failed\n", entry_count(ok + untestable + failed).c_str(),
                printable(name).c_str(), ok, untestable, failed);
    // Entries that are not testable do not fail the run: 3 ok, 1 not testable and 0 failed still
    // ends with status 0.
    if (failed != 0) {
        std::string context = entry_count(failed) + " failed the test in " +
                              run.settings.archive_name.value();
        error_exit(ZE_BAD_STRUCTURE, context.c_str());
    }
    release_lists(run);
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace tolva

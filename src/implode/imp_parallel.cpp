// Imploding one large file on several threads, byte for byte as on one.
//
// Design note.
//
// The first pass is a chain of decisions, each depending on the one before
// only through three things: the position of the next decision, the length
// of the match held back (none, or 2..lazy) and its distance. Everything
// else it reads depends on the data alone: a position's hash chain holds
// exactly the positions of the last window - 320 bytes with its hash, in
// order, and the hash length and chain limit are fixed for the file by its
// first block. So a parse may be started anywhere, with its chains rebuilt
// by inserting the window - 320 positions before the start (eight more, so
// that the rolling hash has settled before any position that counts), and
// with nothing held back. From the first decision at which it stands where
// the one-thread parse stands, with nothing held back by either, the two
// make the same decisions for ever after. Such meetings come soon: a byte
// pair unseen in the window forces a literal with nothing held, and most
// parses meet within a few bytes.
//
// The file is cut into pieces. Each piece is parsed on a thread of its own,
// from its start to the next piece's start and then on (the run-on) until
// it stands at a decision that the next piece's parse also made with
// nothing held back. The first kMeetWithin positions of each piece (its
// head) mark those decisions in a bitmap, published once the head is parsed;
// a piece running on notes its own such decisions and stops at the first
// that the next piece marked. The whole parse is then piece 0 up to the
// first meeting, piece 1 from there to the second, and so on: each piece
// drops its records before its meeting with the previous piece and those
// after its meeting with the next one, and its counts lose what it drops.
// Counts simply add up, so the trees are chosen once from their sum, by the
// one-thread code. Data where the parses never meet within kMeetWithin
// (no byte pair unseen in the window, long matches locked in phase: zeros,
// a block repeated) is left to the one-thread coder; it is cheap to parse.
//
// Only the end of the file differs from its middle: the run-out of the last
// 320 positions compares against ring bytes beyond the data, which are the
// file's own once it has 12288 bytes; the last piece's ring holds them as
// the one-thread ring does, and it is the ring handed to the next file.
//
// The second pass codes the pieces side by side. The bits of each piece
// follow from its counts and the code lengths, so each piece knows the bit
// at which it starts and codes from that bit phase into a buffer of its
// own; the writer puts the buffers out in order, sharing one byte between
// neighbours. At most a few pieces more than there are threads are held.
//
// Records that do not stay in memory go to one temporary file that every
// piece appends its groups to at offsets it reserves, and reads back from
// by offset, so a file of any size takes one temporary file.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "base/zip_format.h"
#include "dos/temp_file.h"
#include "dos/threads.h"
#include "imp_context.h"
#include "implode/implode.h"
#include "imp_parallel.h"

namespace tolva {

namespace {

constexpr std::uint64_t kLookahead = ImplodeHistory::kLookahead;
constexpr std::uint64_t kMeetWithin = 64 * 1024;  // the head, and the greatest run-on
constexpr std::uint64_t kRunOn = kMeetWithin + 2048;  // read past a piece's own bytes at most
// Every piece holds its head and the previous piece's run-on: the two must
// end before the piece's own run-on begins.
constexpr std::uint64_t kSmallestPiece = kMeetWithin + 4096;
constexpr std::uint64_t kPieceTarget = 256 * 1024;  // chosen pieces are no smaller
constexpr std::uint64_t kPiecesPerThread = 4;       // so that threads finish together
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kExtentRecords = 32 * 1024;  // records written to the file at once
constexpr std::size_t kKeptRecords = 8 * 1024;     // a piece's last records stay in memory up to this
constexpr std::size_t kReadGroup = 4096;           // records read back at once
constexpr std::uint64_t kHeldBytes = 24 << 20;  // coded pieces waiting for the writer, beyond the next one

// The records of every piece that do not stay in memory, in one file.
class RecordFile {
public:
    explicit RecordFile(std::optional<std::string> dir) : dir_(std::move(dir)) {}

    // Stores count records and gives where they went. ok or file_failure.
    ImpResult append(const MatchRecord* records, std::size_t count, std::int64_t* offset) {
        const std::size_t bytes = count * sizeof(MatchRecord);
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed_) return ImpResult::file_failure;
            if (!file_.is_open() && file_.create(dir_, 'I') != ZE_OK) {
                failed_ = true;
                return ImpResult::file_failure;
            }
            fd = file_.fd();
            *offset = end_;
            end_ += static_cast<std::int64_t>(bytes);
        }
        return output_write_at(fd, records, bytes, *offset) ? ImpResult::ok : ImpResult::file_failure;
    }

    bool read(MatchRecord* place, std::size_t count, std::int64_t offset) const {
        std::size_t want = count * sizeof(MatchRecord);
        unsigned char* to = reinterpret_cast<unsigned char*>(place);
        while (want != 0) {
            const long n = input_read_at(file_.fd(), to, want, offset);
            if (n <= 0) return false;
            to += n;
            want -= static_cast<std::size_t>(n);
            offset += n;
        }
        return true;
    }

private:
    const std::optional<std::string> dir_;
    std::mutex mutex_;
    TempFile file_;
    bool failed_ = false;
    std::int64_t end_ = 0;
};

// One piece of the file: its parse, its records, and where it joins.
struct Piece final : PieceHooks {
    std::uint64_t start = 0;       // stream position of its first decision
    std::uint64_t next_start = 0;  // the next piece's, or past the end for the last
    std::uint64_t head_end = 0;    // start + kMeetWithin; start for the first piece
    Piece* next = nullptr;
    RecordFile* file = nullptr;

    std::vector<std::uint64_t> head_bits;  // decisions with nothing held in the head
    std::atomic<bool> head_ready{false};

    std::vector<std::pair<std::uint64_t, std::uint64_t>> meets;  // run-on decisions, records before each
    bool next_seen = false;

    struct Extent {
        std::int64_t offset;
        std::uint64_t first;
        std::size_t count;
    };
    std::vector<MatchRecord> memory;  // the records after the last extent
    std::vector<Extent> extents;
    std::uint64_t total = 0;
    Statistics stats;
    std::uint32_t crc = 0;
    // Bytes that two pieces read: the window a piece rebuilds from the
    // bytes before its own, and the run-on through the next piece's first
    // bytes. Both reads must have seen the same bytes, or the file changed
    // meanwhile and the coded data would not be the file whose CRC is taken.
    std::uint32_t before_crc = 0;  // the bytes before its own that it read
    std::uint32_t tail_crc = 0;    // its own bytes that the next piece reads before its own
    std::uint64_t after_end = 0;   // how far its run-on read
    std::uint32_t after_crc = 0;   // what its run-on read past its own bytes
    std::vector<std::pair<std::uint64_t, std::uint32_t>> head_crcs;  // its own first bytes up to where the previous run-on may end
    ImpResult result = ImpResult::ok;
    bool unreadable = false;  // a read failed or met another size
    bool unmet = false;       // the run-on met nothing

    std::uint64_t first_record = 0;  // the records this piece contributes
    std::uint64_t end_record = 0;
    std::uint64_t bit_start = 0;
    std::uint64_t bits = 0;

    std::vector<unsigned char> coded;
    bool coded_ready = false;  // under the run's mutex

    bool marked(std::uint64_t t) const {
        if (t < start || t >= head_end) return false;
        const std::uint64_t i = t - start;
        // A piece that failed before its marks were made has none; the run
        // then falls back to one thread.
        if (i / 64 >= head_bits.size()) return false;
        return (head_bits[i / 64] >> (i % 64)) & 1;
    }

    ImpResult spill_memory() {
        if (memory.empty()) return ImpResult::ok;
        std::int64_t offset = 0;
        const ImpResult rc = file->append(memory.data(), memory.size(), &offset);
        if (rc != ImpResult::ok) return rc;
        extents.push_back({offset, total - memory.size(), memory.size()});
        memory.clear();
        return ImpResult::ok;
    }

    ImpResult take(const MatchRecord* records, std::size_t count) override {
        memory.insert(memory.end(), records, records + count);
        total += count;
        return memory.size() >= kExtentRecords ? spill_memory() : ImpResult::ok;
    }

    bool decision(std::uint64_t t, unsigned pending, std::uint64_t records) override {
        if (t < head_end) {
            if (pending == 1) {
                const std::uint64_t i = t - start;
                head_bits[i / 64] |= std::uint64_t{1} << (i % 64);
            }
            return false;
        }
        // From the next piece's start on, only decisions with nothing held
        // back count: the records before them are complete and counted.
        if (t < next_start || pending != 1) return false;
        if (t >= next_start + kMeetWithin) return true;  // met nothing
        meets.emplace_back(t, records);
        if (next_seen) return next->marked(t);
        if (!next->head_ready.load(std::memory_order_acquire)) return false;
        next_seen = true;
        for (const auto& m : meets)
            if (next->marked(m.first)) return true;
        return false;
    }

    // Records [first, first + count) into place.
    bool read_records(std::uint64_t first, std::size_t count, MatchRecord* place) const {
        const std::uint64_t in_memory = total - memory.size();
        while (count != 0) {
            if (first >= in_memory) {
                std::memcpy(place, memory.data() + (first - in_memory), count * sizeof(MatchRecord));
                return true;
            }
            auto e = std::upper_bound(extents.begin(), extents.end(), first,
                                      [](std::uint64_t f, const Extent& x) { return f < x.first; });
            --e;
            const std::uint64_t within = first - e->first;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, e->count - within));
            if (!file->read(place, n, e->offset + static_cast<std::int64_t>(within * sizeof(MatchRecord))))
                return false;
            place += n;
            first += n;
            count -= n;
        }
        return true;
    }
};

void add_counts(Statistics& to, const Statistics& from, bool subtract) {
    const auto apply = [subtract](std::uint32_t& a, std::uint32_t b) { a = subtract ? a - b : a + b; };
    apply(to.literals, from.literals);
    apply(to.matches2, from.matches2);
    apply(to.matches3, from.matches3);
    for (int i = 0; i < 256; ++i) apply(to.literal_freq[i], from.literal_freq[i]);
    for (int i = 0; i < 64; ++i) {
        apply(to.length2_freq[i], from.length2_freq[i]);
        apply(to.length3_freq[i], from.length3_freq[i]);
        apply(to.distance2_freq[i], from.distance2_freq[i]);
        apply(to.distance3_freq[i], from.distance3_freq[i]);
    }
}

// Takes records [first, end) of a piece out of its counts.
bool uncount(Piece& p, std::uint64_t first, std::uint64_t end, unsigned raw_bits) {
    Statistics dropped;
    dropped.raw_bits = raw_bits;
    MatchRecord group[512];
    while (first < end) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - first, 512));
        if (!p.read_records(first, n, group)) return false;
        for (std::size_t i = 0; i < n; ++i) ct_count(dropped, group[i]);
        first += n;
    }
    add_counts(p.stats, dropped, true);
    return true;
}

// The number of a piece's first records that cover the positions before t.
bool records_before(const Piece& p, std::uint64_t t, std::uint64_t* count) {
    MatchRecord group[512];
    std::uint64_t at = p.start;
    std::uint64_t index = 0;
    while (at < t) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.total - index, 512));
        if (n == 0 || !p.read_records(index, n, group)) return false;
        for (std::size_t i = 0; i < n && at < t; ++i, ++index) at += record_length(group[i]);
    }
    *count = index;
    return at == t;
}

// The bits a piece's records take with the chosen codes, from its counts.
std::uint64_t coded_bits(const Statistics& s, const RecordCodes& c) {
    std::uint64_t bits = 0;
    const std::uint64_t b = c.raw_bits;
    const auto n = [](std::uint32_t v) { return static_cast<std::uint64_t>(v); };
    if (c.literals == nullptr) {
        bits += n(s.literals) * 9 + (n(s.matches2) + n(s.matches3)) * (1 + b);
        for (int i = 0; i < 64; ++i) bits += (n(s.distance2_freq[i]) + n(s.distance3_freq[i])) * c.distances[i].length;
        bits += n(s.length2_freq[0]) * c.lengths[0].length;
        for (int i = 0; i < 63; ++i) bits += n(s.length3_freq[i]) * (c.lengths[i + 1].length + (i + 1 >= 63 ? 8u : 0u));
        bits += n(s.length3_freq[63]) * (c.lengths[63].length + 8u);
    } else {
        for (int v = 0; v < 256; ++v) bits += n(s.literal_freq[v]) * (1u + c.literals[v].length);
        bits += n(s.matches3) * (1 + b);
        for (int i = 0; i < 64; ++i) bits += n(s.distance3_freq[i]) * c.distances[i].length;
        for (int i = 0; i < 64; ++i) bits += n(s.length3_freq[i]) * c.lengths[i].length;
        bits += n(s.length3_freq[63]) * 8;
    }
    return bits;
}

// Runs body on `count` threads, the calling one among them; fewer when
// threads cannot be had (the others then take more pieces).
void run_on_threads(unsigned count, const std::function<void()>& body) {
    std::vector<std::thread> threads = start_threads(count - 1, body);
    body();
    for (std::thread& t : threads) t.join();
}

}  // namespace

// Everything a file imploded in pieces holds from its first pass to its clearing.
struct ParallelRun {
    RecordFile file;
    std::vector<Piece> pieces;
    unsigned threads = 1;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t written = 0;   // pieces written out (under mutex)
    std::uint64_t held = 0;    // bytes of the pieces coded or being coded and not written (under mutex)

    ParallelRun(std::size_t count, std::optional<std::string> dir) : file(std::move(dir)), pieces(count) {}
};

void ParallelRunDelete::operator()(ParallelRun* run) const { delete run; }

namespace {

struct PassOne {
    const ImplodeReader& read;
    std::uint64_t size;
    unsigned window;
    unsigned raw_bits;
    int level;
    unsigned hash_len;
};

// The file offset of piece k's first read: where its window is rebuilt from.
std::uint64_t first_read(const Piece& p, const PassOne& one, std::size_t k) {
    return k == 0 ? 0 : p.start - (one.window - kLookahead) - 8 - kLookahead;
}

// Where piece k's run-on read may end past its own bytes: at the end of each
// of its reads there, at the most it reads, or at the end of the file.
std::vector<std::uint64_t> run_on_ends(const Piece& p, const PassOne& one, std::size_t k, std::uint64_t own_to) {
    const std::uint64_t from = first_read(p, one, k);
    const std::uint64_t most = std::min(one.size, own_to + kRunOn);
    std::vector<std::uint64_t> ends;
    for (std::uint64_t at = from + kReadChunk * ((own_to - from) / kReadChunk + 1); at < most; at += kReadChunk)
        ends.push_back(at);
    ends.push_back(most);
    return ends;
}

// Parses piece k on this thread's match finder.
void parse_piece(ParallelRun& run, const PassOne& one, std::size_t k, MatchFinder& mf, unsigned char* buffer,
                 ImplodeHistory* last_ring) {
    Piece& p = run.pieces[k];
    const bool last = k + 1 == run.pieces.size();
    p.stats.raw_bits = one.raw_bits;
    p.head_bits.assign(static_cast<std::size_t>((p.head_end - p.start + 63) / 64), 0);
    p.memory.reserve(kExtentRecords);
    const std::uint64_t rebuild_from = k == 0 ? 0 : p.start - (one.window - kLookahead) - 8;
    p.result = mf_init_piece(mf, one.window, one.level, one.hash_len, rebuild_from, p.start, &p, &p.stats);
    if (p.result != ImpResult::ok) {
        p.head_ready.store(true, std::memory_order_release);
        return;
    }
    // Stream position t holds file byte t - 320; feeding byte x processes position x.
    const std::uint64_t own_from = p.start - kLookahead;
    const std::uint64_t own_to = last ? one.size : p.next_start - kLookahead;
    std::uint64_t offset = k == 0 ? 0 : rebuild_from - kLookahead;
    const std::uint64_t end = last ? one.size : std::min(one.size, own_to + kRunOn);
    // The bytes of the neighbours' reads, to be compared with theirs.
    const std::uint64_t tail_from = last ? own_to : first_read(*p.next, one, k + 1);
    std::vector<std::uint64_t> head_ends;
    if (k > 0) head_ends = run_on_ends(run.pieces[k - 1], one, k - 1, own_from);
    std::size_t next_head_end = 0;
    std::uint32_t head_crc = 0;
    std::uint32_t crc = 0;
    while (offset < end && !mf.stopped) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, end - offset));
        const long got = one.read(buffer, length, static_cast<std::int64_t>(offset));
        if (got != static_cast<long>(length)) {
            p.unreadable = true;
            break;
        }
        auto part = [&](std::uint64_t from, std::uint64_t to, std::uint32_t& into) {
            from = std::max(offset, from);
            to = std::min(offset + length, to);
            if (from < to) into = crc32_update(into, buffer + (from - offset), static_cast<std::size_t>(to - from));
        };
        part(0, own_from, p.before_crc);
        part(tail_from, own_to, p.tail_crc);
        part(own_to, end, p.after_crc);
        if (offset + length > own_to) p.after_end = offset + length;
        for (std::uint64_t at = own_from; next_head_end < head_ends.size() && at < offset + length;) {
            const std::uint64_t stop = head_ends[next_head_end];
            part(at, stop, head_crc);
            if (stop > offset + length) break;
            p.head_crcs.emplace_back(stop, head_crc);
            at = stop;
            ++next_head_end;
        }
        const std::uint64_t from = std::max(offset, own_from);
        const std::uint64_t to = std::min(offset + length, own_to);
        if (from < to) crc = crc32_update(crc, buffer + (from - offset), static_cast<std::size_t>(to - from));
        const bool watch = offset < p.head_end + 2 * kLookahead || offset + length + 2 * kLookahead > p.next_start;
        p.result = mf_feed_piece(mf, buffer, static_cast<unsigned>(length), watch);
        if (p.result != ImpResult::ok) break;
        offset += length;
        if (offset > p.head_end + 2 * kLookahead) p.head_ready.store(true, std::memory_order_release);
    }
    p.head_ready.store(true, std::memory_order_release);
    p.crc = crc;
    if (p.unreadable || p.result != ImpResult::ok) return;
    if (last) {
        // Nothing may follow what was examined.
        unsigned char probe;
        if (one.read(&probe, 1, static_cast<std::int64_t>(one.size)) != 0) {
            p.unreadable = true;
            return;
        }
    } else if (!mf.stopped) {
        p.unmet = true;
        mf.stopped = true;  // no run-out: this is not the end of the file
    }
    p.result = mf_finish(mf);
    if (p.result == ImpResult::ok && last) *last_ring = mf.history;
    if (p.result == ImpResult::ok && p.memory.size() > kKeptRecords) p.result = p.spill_memory();
    if (p.result == ImpResult::ok) p.memory.shrink_to_fit();
}

void parse_pieces(ParallelRun& run, const PassOne& one, ImplodeHistory* last_ring) {
    std::atomic<std::size_t> next{0};
    run_on_threads(run.threads, [&] {
        std::unique_ptr<MatchFinder> mf;
        std::unique_ptr<unsigned char[]> buffer;
        try {
            mf = std::make_unique<MatchFinder>();
            buffer.reset(new unsigned char[kReadChunk]);
        } catch (...) {
            mf.reset();
        }
        for (std::size_t k; (k = next.fetch_add(1)) < run.pieces.size();) {
            if (!mf) {
                run.pieces[k].result = ImpResult::no_memory;
                run.pieces[k].head_ready.store(true, std::memory_order_release);
                continue;
            }
            try {
                parse_piece(run, one, k, *mf, buffer.get(), last_ring);
            } catch (...) {
                run.pieces[k].result = ImpResult::no_memory;
                run.pieces[k].head_ready.store(true, std::memory_order_release);
            }
        }
    });
}

// Finds where each piece meets the next and takes what each drops out of its
// counts. False when two never meet or a record cannot be read back.
bool join_pieces(ParallelRun& run, unsigned raw_bits) {
    std::vector<Piece>& pieces = run.pieces;
    for (Piece& p : pieces) {
        if (p.result != ImpResult::ok || p.unreadable || p.unmet) return false;
        p.first_record = 0;
        p.end_record = p.total;
    }
    // Bytes read by two pieces that differ: the file changed while it was read.
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        const Piece& a = pieces[k - 1];
        const Piece& b = pieces[k];
        if (b.before_crc != a.tail_crc) return false;
        auto head = std::find_if(b.head_crcs.begin(), b.head_crcs.end(),
                                 [&](const auto& h) { return h.first == a.after_end; });
        if (a.after_end != 0 && (head == b.head_crcs.end() || head->second != a.after_crc)) return false;
    }
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        Piece& a = pieces[k - 1];
        Piece& b = pieces[k];
        auto meet = std::find_if(a.meets.begin(), a.meets.end(), [&](const auto& m) { return b.marked(m.first); });
        if (meet == a.meets.end()) return false;
        a.end_record = meet->second;
        if (!records_before(b, meet->first, &b.first_record)) return false;
    }
    for (Piece& p : pieces) {
        if (!uncount(p, 0, p.first_record, raw_bits) || !uncount(p, p.end_record, p.total, raw_bits)) return false;
    }
    return true;
}

// Codes piece k from its bit phase into its own buffer.
ImpResult code_piece(Piece& p, const RecordCodes& codes) {
    const unsigned phase = static_cast<unsigned>(p.bit_start % 8);
    p.coded.assign(static_cast<std::size_t>((phase + p.bits + 7) / 8), 0);
    unsigned char* out = p.coded.data();
    const std::size_t size = p.coded.size();
    std::size_t used = 0;
    std::uint64_t bits = 0;
    unsigned count = phase;
    std::vector<MatchRecord> group(kReadGroup);
    for (std::uint64_t at = p.first_record; at < p.end_record;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.end_record - at, kReadGroup));
        if (!p.read_records(at, n, group.data())) return ImpResult::file_failure;
        at += n;
        for (std::size_t i = 0; i < n; ++i) {
            ct_code_record(codes, group[i], bits, count);
            while (count >= 16) {
                if (used + 2 > size) return ImpResult::inconsistent;
                out[used++] = static_cast<unsigned char>(bits);
                out[used++] = static_cast<unsigned char>(bits >> 8);
                bits >>= 16;
                count -= 16;
            }
        }
    }
    for (; count > 0; count = count > 8 ? count - 8 : 0, bits >>= 8) {
        if (used == size) return ImpResult::inconsistent;
        out[used++] = static_cast<unsigned char>(bits);
    }
    return used == size ? ImpResult::ok : ImpResult::inconsistent;
}

}  // namespace

bool imp_size_parallel(ImplodeContext& ctx, const ImplodeReader& read, std::int64_t size, int level,
                       const ImplodeSplit& split, std::uint32_t* size_out, std::uint8_t* flags_out,
                       std::uint32_t* crc_out, ImplodeForm form) {
    if (ctx.state != imp_idle || level < 0 || level > 9 || size < 2 * static_cast<std::int64_t>(kSmallestPiece))
        return false;
    const std::uint64_t n = static_cast<std::uint64_t>(size);
    // Where the pieces start, as file offsets.
    std::vector<std::uint64_t> starts{0};
    if (!split.starts.empty()) {
        for (std::int64_t s : split.starts) starts.push_back(static_cast<std::uint64_t>(s));
    } else {
        if (split.threads < 2) return false;
        const std::uint64_t wanted = std::max<std::uint64_t>(kPieceTarget, n / (split.threads * kPiecesPerThread));
        const std::uint64_t count = n / wanted;
        if (count < 2) return false;
        for (std::uint64_t k = 1; k < count; ++k) starts.push_back((n * k / count) & ~std::uint64_t{4095});
    }
    for (std::size_t k = 1; k < starts.size(); ++k)
        if (starts[k] < starts[k - 1] + kSmallestPiece) return false;
    if (starts.size() < 2 || n < starts.back() + kSmallestPiece) return false;

    ImplodeWork* w = ctx.work.get();
    if (w == nullptr) {
        ctx.work.reset(new (std::nothrow) ImplodeWork);
        w = ctx.work.get();
        if (w == nullptr) return false;
    }
    const unsigned window = form.window == ImplodeForm::Window::small   ? 4096
                            : form.window == ImplodeForm::Window::large ? 8192
                            : size < kImplodeLargeWindowFrom            ? 4096
                                                                        : 8192;
    const unsigned raw_bits = window == 4096 ? 6 : 7;
    unsigned char first_block[4096];
    if (read(first_block, sizeof first_block, 0) != static_cast<long>(sizeof first_block)) return false;

    std::unique_ptr<ParallelRun, ParallelRunDelete> run;
    auto last_ring = std::make_unique<ImplodeHistory>();
    try {
        run.reset(new ParallelRun(starts.size(), ctx.spill.temp_dir));
        for (std::size_t k = 0; k < starts.size(); ++k) {
            Piece& p = run->pieces[k];
            p.start = starts[k] + kLookahead;
            p.next_start = k + 1 < starts.size() ? starts[k + 1] + kLookahead : n + 2 * kLookahead + kMeetWithin;
            p.head_end = k == 0 ? p.start : p.start + kMeetWithin;
            p.next = k + 1 < starts.size() ? &run->pieces[k + 1] : nullptr;
            p.file = &run->file;
        }
        const unsigned most = split.threads < 1 ? 1 : split.threads;
        run->threads = static_cast<unsigned>(std::min<std::size_t>(most, starts.size()));
        const PassOne one{read, n, window, raw_bits, level, mf_hash_length(first_block, sizeof first_block)};
        parse_pieces(*run, one, last_ring.get());
        if (!join_pieces(*run, raw_bits)) return false;
    } catch (...) {
        return false;
    }

    // The trees of the summed counts, as one thread chooses them.
    if (ct_reset(w->stats, w->tables, raw_bits, form.trees) != ImpResult::ok) return false;
    for (const Piece& p : run->pieces) add_counts(w->stats, p.stats, false);
    if (ct_choose(w->stats, w->tables) != ImpResult::ok) {
        ct_free_all(w->tables);
        w->tables.message.clear();
        return false;
    }
    const ChosenTrees* chosen = ct_chosen(w->stats);
    RecordCodes codes;
    std::uint64_t tree_bytes = 0;
    for (int slot : {chosen->literal_slot, chosen->length_slot, chosen->distance_slot}) {
        const unsigned char* rep = nullptr;
        if (slot >= 0 && ct_ziprep(w->tables, slot, &rep) == ImpResult::ok) tree_bytes += rep[0] + 2u;
    }
    std::uint64_t bits = 0;
    if (ct_record_codes(w->stats, w->tables, &codes) == ImpResult::ok) {
        for (Piece& p : run->pieces) {
            p.bit_start = bits;
            p.bits = coded_bits(p.stats, codes);
            bits += p.bits;
        }
    }
    if (tree_bytes + (bits + 7) / 8 != chosen->size) {
        ct_free_all(w->tables);
        return false;
    }
    std::uint32_t crc = 0;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1] : n;
        crc = crc32_combine(crc, run->pieces[k].crc, end - starts[k]);
    }

    // The context now stands where imp_size leaves it.
    w->window = window;
    w->raw_bits = raw_bits;
    w->ready = true;
    w->have_size = true;
    w->finder.history = *last_ring;
    w->parallel = std::move(run);
    ctx.state = imp_sized;
    *size_out = chosen->size;
    *flags_out = static_cast<std::uint8_t>((window == 8192 ? kImplodeFlagLargeWindow : 0) |
                                           (chosen->three_trees ? kImplodeFlagThreeTrees : 0));
    *crc_out = crc;
    return true;
}

ImpResult imp_parallel_write(ImplodeWork& w, Stream* out) {
    ParallelRun& run = *w.parallel;
    ImpResult rc = ct_put_trees(w.stats, w.tables, out);
    if (rc != ImpResult::ok) return rc;
    RecordCodes codes;
    rc = ct_record_codes(w.stats, w.tables, &codes);
    if (rc != ImpResult::ok) return rc;

    std::vector<Piece>& pieces = run.pieces;
    // Pieces are coded ahead of the writer while they are few and their
    // bytes stay below kHeldBytes; the next one to be written always goes.
    const std::size_t ahead = run.threads + 2;
    const auto coded_size = [](const Piece& p) { return (p.bit_start % 8 + p.bits + 7) / 8; };
    std::atomic<std::size_t> next{0};
    std::vector<ImpResult> results(pieces.size(), ImpResult::ok);
    bool stop = false;
    auto coder = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < pieces.size();) {
            {
                std::unique_lock<std::mutex> lock(run.mutex);
                const std::uint64_t bytes = coded_size(pieces[k]);
                run.changed.wait(lock, [&] {
                    return stop || k == run.written || (k < run.written + ahead && run.held + bytes <= kHeldBytes);
                });
                if (stop) return;
                run.held += bytes;
            }
            ImpResult r;
            try {
                r = code_piece(pieces[k], codes);
            } catch (...) {
                r = ImpResult::no_memory;
            }
            {
                std::lock_guard<std::mutex> lock(run.mutex);
                results[k] = r;
                pieces[k].coded_ready = true;
            }
            run.changed.notify_all();
        }
    };
    std::vector<std::thread> threads = start_threads(run.threads, coder);
    // The writer: the pieces in order, each sharing its first byte with the
    // last of the one before when it starts within a byte.
    unsigned char carry = 0;
    for (std::size_t k = 0; k < pieces.size() && rc == ImpResult::ok; ++k) {
        Piece& p = pieces[k];
        if (threads.empty()) {
            // No thread to be had: the writer codes each piece itself.
            try {
                results[k] = code_piece(p, codes);
            } catch (...) {
                results[k] = ImpResult::no_memory;
            }
        } else {
            std::unique_lock<std::mutex> lock(run.mutex);
            run.changed.wait(lock, [&] { return p.coded_ready; });
        }
        rc = results[k];
        if (rc != ImpResult::ok) break;
        std::vector<unsigned char>& bytes = p.coded;
        const unsigned phase = static_cast<unsigned>(p.bit_start % 8);
        const bool partial_end = (phase + p.bits) % 8 != 0;
        if (phase != 0 && !bytes.empty()) bytes[0] |= carry;
        const std::size_t whole = bytes.size() - (partial_end ? 1 : 0);
        if (whole != 0 && stream_write(bytes.data(), 1, whole, out) != whole) rc = ImpResult::file_failure;
        if (partial_end) carry = bytes.back();
        std::vector<unsigned char>().swap(bytes);
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            run.written = k + 1;
            if (!threads.empty()) run.held -= coded_size(p);
        }
        run.changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        stop = true;
    }
    run.changed.notify_all();
    for (std::thread& t : threads) t.join();
    if (rc != ImpResult::ok) return rc;
    const Piece& last = pieces.back();
    if ((last.bit_start + last.bits) % 8 != 0 && stream_write(&carry, 1, 1, out) != 1) return ImpResult::file_failure;
    return stream_error(out) != 0 ? ImpResult::file_failure : ImpResult::ok;
}

}  // namespace tolva

// The implode coder (method 6): two passes, exact size known before output.
//
// All state of the coder lives in an ImplodeContext that the caller owns and
// passes to every call; nothing is kept in the process. A context serves one
// file at a time and is reused from file to file, so its buffers are
// allocated once. Contexts are independent: threads may each use their own,
// but one context must not be used by two threads at once.
//
// Calling order for one file: imp_setup; imp_p1 per block (at most 4096
// bytes); imp_size; then imp_p2 followed by imp_clear, or imp_clear alone.
// A call in the wrong state returns ZE_INTERNAL_LOGIC and leaves its
// explanation in the context (imp_take_message), which the caller prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "dos/dos.h"
#include "spill/spill.h"

namespace tolva {

// The match finder's ring as it passes from one file to the next.
//
// Each file starts with positions 0..319 zero and its data stored from
// position 320 on, wrapping within the ring; nothing else is cleared, so at
// the end of a file the last positions' matches may compare against bytes
// left by earlier files. The ring's contents at the start of a file are
// therefore a function of the bytes fed to the context's earlier files
// (exactly those given to imp_p1 since each imp_setup that succeeded), and
// an ImplodeHistory derives them from those bytes alone: start_file and
// feed, applied to the files in order, give exactly the ring that a context
// which imploded those files holds. The split of the bytes into feed calls
// does not matter.
class ImplodeHistory {
public:
    static constexpr unsigned kRingSize = 12288;
    static constexpr unsigned kLookahead = 320;
    static constexpr unsigned kBytes = kRingSize + kLookahead;  // the first 320 positions mirrored after the end
    static constexpr unsigned kPad = 8;                         // slack for 8-byte loads past the mirror

    // The ring of a fresh process: all zero.
    ImplodeHistory() = default;

    // Starts a file: positions 0..319 become zero, data goes in from 320 on.
    void start_file();
    // Stores the next bytes of the file as the coder's first pass stores them.
    void feed(const unsigned char* data, std::size_t length);

    // Stores one block of at most 4096 bytes (the coder's own step).
    void feed_block(const unsigned char* data, unsigned length);
    // Stores the next bytes from stream position `position` on (position t
    // of a file holds its byte t - 320), where a piece of a file parsed
    // apart begins; nothing else changes.
    void resume_at(std::uint64_t position);

    unsigned char* bytes() { return ring_; }
    const unsigned char* bytes() const { return ring_; }
    bool same_ring(const ImplodeHistory& other) const;

private:
    alignas(8) unsigned char ring_[kBytes + kPad] = {};
    unsigned write_pos_ = kLookahead;
};

// Files from this size on are imploded with the 8 KiB window, smaller ones
// with the 4 KiB window.
inline constexpr std::int32_t kImplodeLargeWindowFrom = 5632;

// What imp_setup decides itself unless told: the window (by the file's size)
// and whether literals are coded by a third tree (when that is smaller and
// the literal 255 gets a code of at least 10 bits). The program always lets
// the coder choose; callers that need a given form of the data set it here.
struct ImplodeForm {
    enum class Window { by_size, small, large };  // 4096 or 8192 bytes
    enum class Trees { smaller, two, three };     // three: the literal tree is used
    Window window = Window::by_size;
    Trees trees = Trees::smaller;
};

struct ImplodeWork;  // the coder's buffers, private to it

// One implode coder. The members are the coder's own; callers use only the
// functions below.
struct ImplodeContext {
    ImplodeContext();
    ~ImplodeContext();  // releases everything, the record spill file included
    ImplodeContext(const ImplodeContext&) = delete;
    ImplodeContext& operator=(const ImplodeContext&) = delete;

    SpillPlace spill;                   // where the first pass's records go until the second
    int state = 0;                      // where the context is in the calling order
    std::string message;                // explanation of the last internal failure
    std::unique_ptr<ImplodeWork> work;  // allocated by the first imp_setup
};

// Prepares a file of `size` bytes (the window is 8192 bytes from 5632 on,
// else 4096, unless `form` fixes it) at `level` 0..9. ZE_OUT_OF_MEMORY, or
// ZE_INTERNAL_LOGIC for a bad level or a call out of order; whatever was
// allocated is released by imp_clear.
[[nodiscard]] ErrorCode imp_setup(ImplodeContext& ctx, std::int32_t size, int level, ImplodeForm form = {});

// Runs the first pass over one block. ZE_TEMP_FILE when the records could
// not be spilled; ZE_INTERNAL_LOGIC out of order or with bad arguments.
[[nodiscard]] ErrorCode imp_p1(ImplodeContext& ctx, const unsigned char* data, int length);

// Ends the first pass and gives the exact compressed size and the general
// purpose flag bits (8K window, three trees). ZE_TEMP_FILE or ZE_INTERNAL_LOGIC.
[[nodiscard]] ErrorCode imp_size(ImplodeContext& ctx, std::uint32_t* size_out, std::uint8_t* flags_out);

// Writes exactly the size imp_size gave to out at its position.
// ZE_TEMP_FILE when out or the record spill fails; ZE_INTERNAL_LOGIC.
[[nodiscard]] ErrorCode imp_p2(ImplodeContext& ctx, Stream* out);

// Reads up to `length` bytes of the file at `offset` into `place`: the
// number read, fewer only at the end of the file; -1 when reading fails.
// Called from several threads at once.
using ImplodeReader = std::function<long(unsigned char* place, std::size_t length, std::int64_t offset)>;

// How a file is imploded on several threads: on up to `threads`, in pieces
// chosen by its size (at least 256 KiB each, four per thread), or where
// `starts` says (file offsets after 0, rising, pieces of at least 68 KiB).
struct ImplodeSplit {
    unsigned threads = 1;
    std::vector<std::int64_t> starts;
};

// Files from this size on are worth imploding on several threads.
inline constexpr std::int64_t kImplodeParallelFrom = 512 * 1024;

// The first pass and imp_size for a file of `size` bytes read through
// `read`, cut into pieces parsed side by side (see imp_parallel.cpp): the
// size, the flag bits, the bytes imp_p2 then writes and the ring left for
// the next file are exactly those of imp_setup, imp_p1 over the file and
// imp_size; *crc_out is the CRC-32 of the bytes read. From the idle state;
// afterwards imp_p2 and imp_clear follow as after imp_size. False when it
// did nothing, the context unchanged: the file is too small for the split,
// a read failed or found another size than `size`, the parses of two pieces
// never met (data without a byte pair new to its window, such as a long run
// of one byte), or memory or a temporary file ran short. The caller then
// takes the one-thread calling order, which meets the file as ever.
[[nodiscard]] bool imp_size_parallel(ImplodeContext& ctx, const ImplodeReader& read, std::int64_t size, int level,
                                     const ImplodeSplit& split, std::uint32_t* size_out, std::uint8_t* flags_out,
                                     std::uint32_t* crc_out, ImplodeForm form = {});

// Releases what the file held (the record spill file); safe in any state,
// also twice. The context keeps its buffers and its ring for the next file.
void imp_clear(ImplodeContext& ctx);

// The explanation of the last ZE_INTERNAL_LOGIC (empty when there is none),
// handed over and forgotten; the driver prints it to standard error.
std::string imp_take_message(ImplodeContext& ctx);

// The ring the context carries into its next file. A context that never
// imploded a file holds the all-zero ring of a fresh ImplodeHistory.
void imp_save_history(const ImplodeContext& ctx, ImplodeHistory& history);

// Makes the context's next file start from `history`, as if the context had
// imploded the files that history was derived from. Only between files (idle
// state). ZE_OUT_OF_MEMORY when the context's buffers cannot be had;
// ZE_INTERNAL_LOGIC out of order.
[[nodiscard]] ErrorCode imp_load_history(ImplodeContext& ctx, const ImplodeHistory& history);

}  // namespace tolva

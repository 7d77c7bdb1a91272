// Compressing a file ahead of its turn, on a thread of its own, and writing
// it into the archive when its turn comes.
//
// prepare_entry and prepare_file run a thread's own coders over a file (held
// whole in memory, or read as they go) and keep everything compress_file
// would have printed and written, coded into memory or a packed file; they
// print nothing. write_prepared then writes the entry at the archive. Both
// run the one pipeline that compress_file runs, with another source and
// sink, so results, texts and bytes are the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "compress/compress.h"
#include "base/error_code.h"
#include "dos/dos.h"
#include "dos/temp_file.h"
#include "implode/implode.h"

namespace tolva {

// Which coders a file is tried with, from the options, its disk name (the
// stored suffixes) and its size as examined: both only up to 512 bytes, none
// for an empty file. compress_file makes the same choice.
enum class CoderChoice { stored, shrink_only, implode_only, both };
CoderChoice coder_choice(const CompressOptions& options, const char* disk_name, std::int32_t size);

// Whether a choice runs the shrink coder; the implode coder (and so changes
// the context's implode ring).
inline bool shrink_runs(CoderChoice c) { return c == CoderChoice::both || c == CoderChoice::shrink_only; }
inline bool implode_runs(CoderChoice c) { return c == CoderChoice::both || c == CoderChoice::implode_only; }

// What examining the file found (file_info): its date, attribute word and size.
struct FileFacts {
    DosDateTime mod_time = 0;
    std::uint32_t attributes = 0;
    std::int32_t size = 0;
};

// What the analysis of one file found, and the method it chose.
struct Analysis {
    CoderChoice choice = CoderChoice::stored;
    std::uint32_t crc = 0;
    std::uint32_t count = 0;  // bytes read
    std::uint32_t shrink_size = 0;
    std::uint32_t implode_size = 0;
    std::uint8_t flag_byte = 0;  // from the implode coder, kept whichever method wins
    std::uint16_t method = 0;
    std::uint32_t compressed_size = 0;
    std::string progress;  // the texts of the progress line, in order

    bool shrink_runs() const { return tolva::shrink_runs(choice); }
    bool implode_runs() const { return tolva::implode_runs(choice); }
};

struct PreparedEntry {
    ErrorCode result = ZE_OK;         // of the analysis; reported after the progress texts
    ErrorCode output_result = ZE_OK;  // of coding the chosen data; reported after the local header
    int error_number = 0;             // errno at the failure
    std::string coder_message;        // a coder's explanation of the failure
    Analysis analysis;
    std::vector<unsigned char> packed;  // the imploded or shrunk data, when small
    TempFile packed_file;               // or in a file of the temporary directory
};

// The spill memory (CompressOptions::spill_memory) with which the coders
// keep all their output in memory for files of up to `largest` bytes;
// beyond that they spill to overflow files.
std::size_t spill_memory_for(std::size_t largest);

// Analyses `data`, exactly the facts.size bytes of the file, with `choice`
// (coder_choice's, not stored), on the context's coders. The implode coder
// starts from `history`: the ring that a one-thread run would carry into
// this file.
void prepare_entry(CompressContext& ctx, PreparedEntry& prepared, const std::vector<unsigned char>& data,
                   const FileFacts& facts, CoderChoice choice, const ImplodeHistory& history);

// The same for a file read from `handle`, open at its start, with the
// context's read buffer. The file may have changed since it was examined;
// that then fails as in compress_file.
void prepare_file(CompressContext& ctx, PreparedEntry& prepared, int handle, const FileFacts& facts,
                  CoderChoice choice, const ImplodeHistory& history);

// Prints the progress, then writes the local header and the data of the
// prepared entry at out's position and fills in the entry, as compress_file
// would have; copies go through the read buffer of `writer`, the writing
// thread's context, and the progress goes to its reporter. The file, when it is stored, is copied from `data`, or
// from `handle` when that is open (a file prepared by prepare_file). The
// results are compress_file's; on a failure errno is the one the failure
// left, and the coder's explanation is the caller's to print (coder_message).
[[nodiscard]] ErrorCode write_prepared(CompressContext& writer, ArchiveEntry& entry, const PreparedEntry& prepared,
                                       const FileFacts& facts, const std::vector<unsigned char>& data, int handle,
                                       Stream* out);

}  // namespace tolva

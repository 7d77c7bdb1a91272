// Private to the implode coder: a file imploded on several threads.
#pragma once

#include "dos/dos.h"
#include "imp_codes.h"

namespace tolva {

struct ImplodeWork;
struct ParallelRun;  // the pieces of the file, their records and their codes

struct ParallelRunDelete {
    void operator()(ParallelRun* run) const;
};

// The second pass of a file whose first pass ran in pieces: the trees, then
// the pieces coded side by side and written in order. ok, file_failure,
// no_memory or inconsistent.
[[nodiscard]] ImpResult imp_parallel_write(ImplodeWork& w, Stream* out);

}  // namespace tolva

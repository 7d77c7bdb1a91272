// Private to the implode coder: everything one context holds besides its state.
#pragma once

#include <memory>

#include "bi_writer.h"
#include "ct_stats.h"
#include "ct_tables.h"
#include "imp_parallel.h"
#include "mf_match.h"
#include "spill/spill.h"

namespace tolva {

// Where a context is in the calling order (ImplodeContext::state).
enum ImpState : int { imp_idle = 0, imp_accepting = 1, imp_sized = 2, imp_written = 3 };

// The parts of the coder, each used by one file family: the match finder
// (mf_), the statistics and code tables (ct_), the bit writer (bi_), and the
// spill store of the records between the passes.
struct ImplodeWork {
    unsigned window = 4096;
    unsigned raw_bits = 6;
    bool ready = false;      // imp_setup completed
    bool have_size = false;  // imp_size completed
    std::unique_ptr<SpillBuffer> records;  // kept for reuse; open while records_open
    bool records_open = false;
    MatchFinder finder;
    Statistics stats;
    CodeTables tables;
    BitWriter writer;
    // A file imploded on several threads, from imp_size_parallel to imp_clear.
    std::unique_ptr<ParallelRun, ParallelRunDelete> parallel;
};

}  // namespace tolva

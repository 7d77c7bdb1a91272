// Private to the implode coder: everything one context holds besides its state.
#pragma once

#include <memory>

#include "bi_writer.h"
#include "ct_stats.h"
#include "ct_tables.h"
#include "mf_match.h"
#include "spill/spill.h"

namespace tolva {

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
};

}  // namespace tolva

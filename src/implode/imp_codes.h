// Private to the implode coder: the small result numbers of its inner operations.
#pragma once

namespace tolva {

// The inner operations of the coder return one of these; the entry points of
// imp_driver.cpp turn them into ErrorCodes.
enum ImpResult : int {
    imp_ok = 0,
    imp_file_failure = 2,   // a spill file or the output could not be written or read
    imp_bad_parameter = 3,  // the match finder rejected its parameters
    imp_no_memory = 4,
    imp_inconsistent = 5,   // the tree builder or a misuse found an inconsistency
    imp_no_slot = 6,        // no free code table slot
};

}  // namespace tolva

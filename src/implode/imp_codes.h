// Private to the implode coder: the results of its inner operations.
#pragma once

namespace tolva {

// The inner operations of the coder return one of these; the entry points of
// imp_driver.cpp turn them into ErrorCodes. The numbers appear in the
// message of a result that has no ErrorCode of its own.
enum class ImpResult : int {
    ok = 0,
    file_failure = 2,   // a spill file or the output could not be written or read
    bad_parameter = 3,  // the match finder rejected its parameters
    no_memory = 4,
    inconsistent = 5,   // the tree builder or a misuse found an inconsistency
    no_slot = 6,        // no free code table slot
};

}  // namespace tolva

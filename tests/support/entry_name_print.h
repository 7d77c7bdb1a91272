// Lets test failures show entry names as text (header only: include it where the archive library is linked).
#pragma once

#include <ostream>

#include "archive/entry_name.h"

namespace tolva {

inline void PrintTo(const EntryName& name, std::ostream* os) { *os << '"' << name.view() << '"'; }

}  // namespace tolva

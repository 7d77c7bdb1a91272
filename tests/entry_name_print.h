// Lets test failures show entry names as text.
#pragma once

#include <ostream>

#include "archive/entry_name.h"

namespace tolva {

inline void PrintTo(const EntryName& name, std::ostream* os) { *os << '"' << name.view() << '"'; }

}  // namespace tolva

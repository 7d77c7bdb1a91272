// Verbose diagnostics of one entry read from an old archive.
// Internal to the archive library; not for other subsystems.
#pragma once

#include "archive/archive.h"

namespace tolva {

// Prints, as warnings followed by the entry's name, every oddity of a fully
// read entry: unusual versions, flags, method, disk, attributes, extra fields.
void print_entry_diagnostics(const ArchiveEntry& e);

}  // namespace tolva

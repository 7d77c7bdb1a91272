// Shared helpers of the file-layer tests, taken from the shared test support.
#pragma once

#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva::test {

// A fresh directory under /tmp (or another base), removed with its contents.
using TempDir = support::TempTree;

using support::exists;
using support::read_file;
using support::write_file;

}  // namespace tolva::test

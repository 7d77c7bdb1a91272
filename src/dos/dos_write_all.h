// Private: writing a whole buffer to a descriptor, and reading one whole,
// again after EINTR and short transfers.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tolva::dos_detail {

// Writes all `length` bytes at the descriptor's position. Each write first
// asks the fault plan (a planned failure of a write). False, errno set
// (ENOSPC for a write that makes no progress), when they cannot all be written.
bool write_all(int fd, const void* data, std::size_t length);

// The same at `offset`, leaving the position alone; each write asks the fault
// plan too.
bool write_all_at(int fd, const void* data, std::size_t length, off_t offset);

// Reads all `length` bytes at `offset`, leaving the position alone. False,
// errno set (0 when the file ends first), when they cannot all be read.
bool read_all_at(int fd, void* data, std::size_t length, off_t offset);

}  // namespace tolva::dos_detail

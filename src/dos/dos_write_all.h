// Private: writing a whole buffer to a descriptor, again after EINTR and
// short writes.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tolva::dos_detail {

// Writes all `length` bytes at the descriptor's position. Each write first
// asks the fault plan (a planned failure of a write). False, errno set
// (ENOSPC for a write that makes no progress), when they cannot all be written.
bool write_all(int fd, const void* data, std::size_t length);

// The same at `offset`, leaving the position alone; the fault plan plays no part.
bool write_all_at(int fd, const void* data, std::size_t length, off_t offset);

}  // namespace tolva::dos_detail

// Private: the cleanup registry by host path, for the layer's own use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tolva::dos_detail {

// Writes `size` bytes of `tail` at `offset` of the file open as `fd` where
// they differ from what it holds, cuts the file to offset + size and flushes
// it to stable storage; async-signal-safe. False on a failed call (errno).
bool restore_tail(int fd, off_t offset, const unsigned char* tail, std::size_t size);

// The rollback prepared by cleanup_set_rollback, for writing its undo record.
struct RollbackView {
    const char* path;  // host path of the archive
    dev_t dev;
    ino_t ino;
    off_t offset;
    const unsigned char* tail;
    std::size_t tail_size;
};
bool rollback_prepared(RollbackView& view);

// The undo record of the prepared rollback now exists as `leaf` (dev, ino) in
// the directory open as `dir_fd`; `record_fd` holds its lock. The rollback
// owns both descriptors from here on, and removes the record once the
// archive is whole again.
void rollback_attach_record(int dir_fd, int record_fd, const char* leaf, dev_t dev, ino_t ino);

// Registers / forgets an already resolved host path.
bool cleanup_register_host(const std::string& host_path);
void cleanup_forget_host(const std::string& host_path);

// Registers the file `leaf` of the directory open as `dir_fd`, to be removed
// on an interrupt only while that name still refers to the file (dev, ino).
// The descriptor must stay open until the slot is released. The slot, or -1
// when the table is full.
int cleanup_register_at(int dir_fd, const std::string& leaf, dev_t dev, ino_t ino);
void cleanup_release_slot(int slot);
// Keeps the registered file of `slot`, whose removal failed, for
// cleanup_remove_leftovers; the slot takes over its directory descriptor.
// False (nothing taken over) for a slot without a checked identity.
bool cleanup_orphan_slot(int slot, const std::string& shown);

// Brackets making a file and registering it, on any thread (with interrupts
// blocked on that thread): the interrupt cleanup, which may run on another
// thread meanwhile, waits until no such step is under way, and once it has
// begun no new one starts (begin returns false), so no file is made that it
// misses.
bool cleanup_creation_begin();
void cleanup_creation_end();

}  // namespace tolva::dos_detail

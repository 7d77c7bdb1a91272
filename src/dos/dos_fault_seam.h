// Private: the check every faultable operation of the layer makes first.
#pragma once

namespace tolva::dos_detail {

// open: opening an input file for the compressor; sync: flushing a file or
// directory to stable storage; stat: reading a file's status by name;
// unlink: deleting a moved file; readdir: reading the next entry of a
// directory being listed; garble: a stream write of at least
// kGarbleMinimum bytes that goes ahead with one byte changed (not a failure:
// what a fault in a coder or the disk would leave); readdir: the next entry
// of a directory being listed; archive: opening the old archive to lock it,
// and the descriptor its reader gets; seek: positioning a stream or an
// input; temp_stat and temp_unlink: checking and removing a temporary file;
// rewrite: rewinding an input to read it again, which goes ahead after one
// byte of the file was changed in place (not a failure: what another
// process writing to the file between the two reads would leave); thread:
// starting a thread.
enum class FaultOp {
    write, flush, close, rename, read, create, open, sync, stat, unlink, garble, readdir, archive, seek, temp_stat,
    temp_unlink, rewrite, thread, count_
};
inline constexpr unsigned kGarbleMinimum = 256;

#if TOLVA_FAULT_SEAM
// True when this call of `op` is the one the fault plan makes fail; errno is
// then set (the plan's choice, else ENOSPC for write and EIO for the others). Always false unless TOLVA_FAULTS was
// set when the process started.
bool fault_hit(FaultOp op);

// True when fault injection is enabled for this process.
bool faults_enabled();

// True when the plan fails nothing but thread starts: the calls it numbers
// are then the same whatever the threads do.
bool fault_plan_only_threads();

// True when the plan has the item "no-tmpfile": the file system is taken to
// refuse unnamed files, so that every temporary file is named.
bool unnamed_files_refused();
#else
// A build without the seam: no call ever fails by plan.
constexpr bool fault_hit(FaultOp) { return false; }
constexpr bool faults_enabled() { return false; }
constexpr bool fault_plan_only_threads() { return true; }

constexpr bool unnamed_files_refused() { return false; }
#endif

}  // namespace tolva::dos_detail

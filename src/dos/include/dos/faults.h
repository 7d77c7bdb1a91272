// Fault injection seam of the file layer, for tests of the error paths.
#pragma once

namespace tolva {

// Replaces the fault plan with `plan`, "op:N[,op:N...]" where op is one of
// write, flush, close, rename, read, create, open (an input file), sync,
// stat (a status by name), unlink (a moved file), readdir (the next entry
// of a directory being listed), archive (opening the old archive), seek
// (positioning a stream or an input), temp-stat or temp-unlink (checking or
// removing a temporary file): the Nth call of that
// operation from now on fails once (errno ENOSPC for write, EIO for the
// others), and every call count restarts. An item "op:N=EPERM" (or EACCES,
// EROFS, EBUSY, EIO, ENOENT, ENOSPC, ENAMETOOLONG, ENFILE, EMFILE, ENOMEM,
// EDQUOT) fails it with that errno.
// An item "op:N=name" raises the signal of that name (lower case, without
// "SIG": term, int, hup, quit, pipe, usr1, xfsz, kill, rtmin, ...) at that
// call instead, as a signal arriving just then would, and lets the call go
// ahead if the process lives on. "op:N=delay" holds that call up for a
// second and lets it go ahead, widening a race window for a test.
// The item "no-tmpfile" makes every temporary file a named one, as on a
// file system that cannot make unnamed files.
// "garble:N" fails nothing: the Nth stream write of 256 bytes or more goes
// ahead with its middle byte changed, as a faulty coder or disk would leave it.
// "rewrite:N" fails nothing either: at the Nth rewind of an input file, to
// read it a second time, the middle byte of the file is changed in place
// first, as another process writing to it just then would leave it.
// "thread:N" makes the Nth start of a thread fail (EAGAIN), as under a limit
// on processes. "op:N=stop" stops the whole process at that call (SIGSTOP),
// so that a test can change the files under it before it goes on.
// Allocations with operator new count apart: "alloc:N" makes the Nth one of
// the process's first thread throw std::bad_alloc, "thread-alloc:N" the Nth
// one of every other thread, each thread counting its own; from the
// environment they count from the process's first allocation. Several
// numbers joined by '+' fail each of them ("alloc:2+3": the second and the
// third), and "/S" after the last one fails every Sth allocation after it
// too ("alloc:5/1": the fifth and every one after it, as a heap that has run
// out; "thread-alloc:7/7": every seventh).
// Honoured only when the environment variable TOLVA_FAULTS was set when the
// process started; its value is the initial plan. A malformed item is
// ignored. Built only with TOLVA_FAULT_SEAM (the test build); release builds
// have no seam.
void dos_fault_plan(const char* plan);

}  // namespace tolva

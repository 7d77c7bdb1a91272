// Rolling back an archive that a run killed while growing it in place left half written.
#include <string>
#include <vector>

#include "base/report.h"
#include "dos/undo.h"
#include "driver/driver.h"
#include "driver_internal.h"

namespace tolva {

// Leaves the rollback itself to undo_recover, which gets the run's archive lock, and turns its
// findings into warnings. All findings are printed before the result code is looked at, because
// error_exit does not return and would swallow them.
void recover_grown_archive(Run& run) {
    RunState& rs = run.output;
    const char* name = run.settings.archive_name->c_str();
    std::vector<UndoFinding> findings;
    std::string failed;
    // This list outlives the call: close_and_replace asks for a durable replacement when it is not
    // empty, and remove_stale_undo_records then works through it.
    rs.stale_undo.clear();
    const ErrorCode rc = undo_recover(name, rs.archive_lock, findings, rs.stale_undo, failed);
    for (const UndoFinding& f : findings) {
        switch (f.kind) {
            case UndoFinding::Kind::restored:
                print_warning((std::string("growing ") + name +
                               " in place was cut short; its old end is restored, undo record removed: ")
                                  .c_str(),
                              f.record.c_str());
                break;
            case UndoFinding::Kind::other_archive:
                print_host_warning("undo record of another zip file left alone: ",
                                   (f.record + " (for " + f.archive + ")").c_str());
                break;
            case UndoFinding::Kind::no_archive:
                print_warning("undo record that matches no zip file left alone: ", f.record.c_str());
                break;
            case UndoFinding::Kind::damaged:
                print_warning("damaged undo record left alone: ", f.record.c_str());
                break;
        }
    }
    // On a write failure `failed` names what the old end was to be restored from; for other codes
    // it is the whole context of the error line.
    if (rc == ZE_WRITE_FAILURE) error_exit(rc, (std::string(name) + " could not be restored from " + failed).c_str());
    if (rc != ZE_OK) error_exit(rc, failed.c_str());
}

// Called by close_and_replace only once the new archive is in place; until then the records must
// stay.
void remove_stale_undo_records(Run& run) {
    RunState& rs = run.output;
    if (rs.stale_undo.empty()) return;
    const char* name = run.settings.archive_name->c_str();
    std::vector<std::string> removed;
    std::string failed;
    const ErrorCode rc = undo_remove_stale(name, rs.stale_undo, removed, failed);
    // Emptied even after a failure, so a second call would return at once.
    rs.stale_undo.clear();
    for (const std::string& record : removed)
        print_warning((std::string("undo record of a former ") + name + " removed: ").c_str(), record.c_str());
    // Only a warning, since the archive is already finished: the run's exit status is not changed
    // here.
    if (rc != ZE_OK) {
        // The new archive is in place; the record can no longer be applied to it.
        print_system_report("zip warning");
        print_warning("could not remove undo record: ", failed.c_str());
    }
}

}  // namespace tolva

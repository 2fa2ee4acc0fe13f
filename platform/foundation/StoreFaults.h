#pragma once
// StoreFaults: what a store does when its files cannot be written (a full disk, a read-only or
// unreadable container, a file another process keeps locked past the bounded wait). It says so once per launch, in one line that names the store and the cause,
// and stops trying until the next launch, so a full disk gives one line per store instead of one per
// write:
//
//   if (StoreFaults::hasFailed("web analytics"))
//       return;                                     // tried and failed this launch: nothing more
//   ...
//   if (!written && StoreFaults::report("web analytics", path, written.error()))
//       return;                                     // a storage fault, said (once) and remembered
//   Log::error(...);                                // any other failure, said as before
//
// A container found read-only or unreadable at the start is said once for the whole run by the
// application, which records it here (containerFailed()); every store then counts as failed and says
// nothing of its own, and any failure a store reports is taken for that fault (on a container that
// cannot be made, a folder's "no such file" is). A container that turns so during the run is said
// once too: the first store to meet a read-only file system or a refused permission has the
// container looked at (Container::fault()), and when the container itself is at fault, one line
// says so for all ("Container: the container <root> cannot be read (Permission denied) now: nothing
// more of this run is stored") and it is recorded as at the start. So is a container removed during
// the run (Container.h).
//
// The line: "<store>: cannot write <path>: no space left on the device; nothing more is stored
// until the next launch" ("its files" for an empty path). A lock held on another file of the store
// than <path> (the error's kFilePathErrorKey: a database's shared-memory index) is said as "another
// process holds <that file> locked".
//
// Thread: any. Put back by SharedInstances::resetAll().

#include "platform/core/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class StoreFaults {
public:
    StoreFaults() = delete;

    // The cause of a storage fault in plain words ("no space left on the device", "the file system is
    // read-only", "no permission to write there", "another process holds it locked" for EWOULDBLOCK,
    // which a lock gives only once its bounded wait ran out); nothing when `err` is no storage fault
    // (a file missing, damage), which the store handles as it always did.
    static std::optional<std::string> causeOfErrno(int err);
    // The same for an error: a POSIX one, or one that carries its POSIX cause under
    // kUnderlyingErrorKey (file errors, SQLite's errors).
    static std::optional<std::string> causeOf(const Error& error);

    // Records a storage fault of `store` met at `path`: the first of the store this launch is said in
    // one line; later ones say nothing. False (nothing recorded) when `error` is no storage fault
    // and the container has not failed.
    static bool report(std::string_view store, std::string_view path, const Error& error);
    static bool report(std::string_view store, std::string_view path, int err);
    // Records a storage fault of `store` as report() does, without a line: for a store that says it
    // in a line of its own. False when `error` is no storage fault and the container has not failed.
    static bool record(std::string_view store, const Error& error);

    // Whether `error` is the container's fault: the container failed at the start or earlier in the
    // run, or `error` (a read-only file system, a refused permission) comes of the container's
    // having gone so (Container::fault()), which is then said once, for all stores, and recorded as
    // containerFailed() records it. report() asks it first; a store whose own line is of no storage
    // fault (a file it could not remove) asks it before saying that line, and says nothing when it
    // is.
    static bool containerAtFault(const Error& error);
    // The same for a failure whose cause was not kept (a keychain's input/output status): whether
    // the container has gone unusable now, said once as above.
    static bool containerAtFault();

    // Whether `store` met a storage fault this launch (or the container did): it writes nothing more.
    static bool hasFailed(std::string_view store);

    // The container cannot be written (`cause`) at all: every store counts as failed and says nothing.
    static void containerFailed(std::string_view cause);
    // The container's cause when containerFailed() was called this launch.
    static std::optional<std::string> containerFault();

    // Forgets every fault, as the next launch starts: for a process that plays several launches
    // (tests of a service's next launch). SharedInstances::resetAll() does it too.
    static void forgetForNextLaunch();
};

} // namespace platform

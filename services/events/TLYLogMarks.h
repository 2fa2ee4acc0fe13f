#pragma once
// TLYLogMarks: what the event kit's high-water marks (platform::FileMarks, "event-logs") remember
// of its logs, so that a log cut back, emptied or removed, or an older copy of a log, a gzip file or
// a package put back, is told from one that lost nothing.
//
// A log's file is all the kit has of its events until it is compressed: cut to 0 it reads as a log
// whose first append failed (nothing lost), and an older copy put back after it went reads as a log
// never sent. The marks remember, for the latest logs written, how many events each was given and
// how far it went: taken up (compressed into a gzip file, then packaged: the gzip file and the
// package carry the log's name) and sent (the server took its package). So the clean-up at launch
// tells
//   - a log holding fewer events than were committed to it: one line says how many were lost;
//   - a log the marks know, neither sent nor dropped, with no log, gzip file or package of its name
//     left in the events folder: removed, one line says how many events were lost with it;
//   - a log already taken up, or any file of a log already sent: an older copy put back, removed
//     with one line, not sent again.
// What was sent is written in a receipt beside the events folder ("<events>-settled", put back with
// it) as well: marks put back from an older copy then say nothing lost of what went since.
//
// Only the process writing a log raises its count, after each append is committed, so a count
// never runs ahead of the file unless the file lost lines: several processes at once say nothing.
//
//   TLYLogMarks marks(eventsDirectory + "-settled");
//   marks.appended(path);                                 // after each committed append
//   marks.takenUp(path);                                  // once its gzip file is whole and it is gone
//   marks.packaged(packagePath, logName);                 // the package carries the log's events
//   marks.sent(packagePath);                              // the server took it: before it is removed
//   TLYLogMarks::Judgement judged = marks.judge(path, eventsInTheFile);
//
// Thread: any.

#include "platform/foundation/FileMarks.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

class TLYLogMarks {
public:
    enum class Standing {
        // The marks know nothing of this log (none raised, or a later log took its slot).
        Unknown,
        // The file holds every event the marks count.
        Whole,
        // It holds fewer events than were committed to it: `lost` of them are gone.
        Behind,
        // The log was taken up to be sent already: the log file is an older copy put back.
        TakenUp,
        // Its package was sent (or its files dropped on purpose): any file of it is an older copy.
        Sent,
    };
    struct Judgement {
        Standing standing = Standing::Unknown;
        std::size_t events = 0; // what the marks count (what the file holds for TakenUp)
        std::size_t lost = 0;   // Behind
    };

    // How many of the latest logs the marks remember.
    static constexpr std::int64_t kSlots = platform::FileMarks::kSlots;

    // `receiptPath`: where what was sent is written beside the events folder (none: the marks alone).
    explicit TLYLogMarks(std::string receiptPath = {});

    // An event's line was appended to the log at `path` and committed.
    void appended(const std::string& path);
    // The log at `path` went into a whole gzip file and was removed.
    void takenUp(const std::string& path);
    // The package at `packagePath` carries the log named `logName` (its file name without extension).
    void packaged(const std::string& packagePath, const std::string& logName);
    // The server took the package at `packagePath`; called before the package is removed.
    void sent(const std::string& packagePath);
    // The kit removes the file at `path` on purpose (over its cap of packages, or everything removed).
    void dropped(const std::string& path);
    // What the marks say of the log at `path` (or a gzip file of it), which holds `events` events now.
    Judgement judge(const std::string& path, std::size_t events) const;
    // Whether the log named `logName` was sent (a package or gzip file of it is an older copy).
    bool wasSent(const std::string& logName) const;

    // The logs the marks know that were neither sent nor dropped and of which none of `present`
    // (log names of the files found) is left: says in one line how many events went with them, and
    // settles them so that it is said once. `folder` names the events folder in the line.
    void sayRemoved(const std::set<std::string>& present, const std::string& folder);

    // Says the one line for a log judged Behind or TakenUp (nothing for the others). A log taken up
    // already is to be removed, not sent.
    static void say(const std::string& path, const Judgement& judged);
    // Says that the file at `path` belongs to a log sent already and is removed, not sent again.
    static void saySent(const std::string& path);
    // The name of the log a log or gzip file at `path` belongs to.
    static std::string logNameOf(const std::string& path);

private:
    platform::FileMarks marks_;
    mutable std::mutex mutex_;
    // The logs this launch appends to: the events committed so far.
    std::map<std::string, std::int64_t> written_;
    // Packages (by path) and the logs they carry.
    std::map<std::string, std::string> packages_;
};

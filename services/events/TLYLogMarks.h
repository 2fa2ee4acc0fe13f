#pragma once
// TLYLogMarks: what the event kit's high-water marks (platform::StoreMarks) remember of its logs, so
// that a log cut back or emptied, or an older copy of a log put back, is told from one that lost
// nothing.
//
// A log's file is all the kit has of its events until it is compressed: cut to 0 it reads as a log
// whose first append failed (nothing lost), and an older copy put back after it went reads as a log
// never sent. The marks remember, for the latest logs written, how many events each was given and
// whether it was taken up to be sent (compressed, then removed). Marks never go down and their room
// is fixed (kSlots of these fill less than half of it), so the logs take kSlots slots in turn, each slot holding the latest log whose
// turn it was; a value is that log's turn, a tag of its file name and its events:
//
//   bits 40..62  turn      one more than the latest turn of any slot when the log got its first event
//   bits 16..39  tag       24 bits of a hash of the log's file name, by which a log finds its slot
//   bits  0..15  events    events appended and committed; all ones once the log is taken up
//
// A log kSlots turns back has lost its slot, and two processes taking one turn at once share a
// slot that keeps one of them: for a log without its slot nothing can be told, and nothing is said.
// Only the process writing a log raises its count, after each append is committed, so a count never
// runs ahead of the file unless the file lost lines: several processes at once say nothing.
//
//   TLYLogMarks marks;
//   marks.appended(path);                                 // after each committed append
//   marks.takenUp(path);                                  // once its gzip file is whole and it is gone
//   TLYLogMarks::Judgement judged = marks.judge(path, eventsInTheFile);
//
// Thread: the event queue's (one object a launch).

#include "platform/foundation/StoreMarks.h"

#include <cstddef>
#include <cstdint>
#include <map>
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
        // The log was taken up to be sent already: the file is an older copy put back.
        TakenUp,
    };
    struct Judgement {
        Standing standing = Standing::Unknown;
        std::size_t events = 0; // what the marks count (Behind, TakenUp)
        std::size_t lost = 0;   // Behind
    };

    // How many of the latest logs the marks remember.
    static constexpr std::int64_t kSlots = 64;

    TLYLogMarks();

    // An event's line was appended to the log at `path` and committed.
    void appended(const std::string& path);
    // The log at `path` went into a whole gzip file and was removed.
    void takenUp(const std::string& path);
    // What the marks say of the log at `path`, which holds `events` events now.
    Judgement judge(const std::string& path, std::size_t events) const;

    // Says the one line for a log judged Behind or TakenUp (nothing for the others). A log taken up
    // already is to be removed, not sent.
    static void say(const std::string& path, const Judgement& judged);

private:
    platform::StoreMarks marks_;
    // The logs this launch appends to: its turn in its slot and the events committed so far.
    struct Written {
        std::int64_t turn = 0;
        std::int64_t events = 0;
    };
    std::map<std::string, Written> written_;
};

#pragma once
// FileMarks: the marks (StoreMarks) of a store that keeps what it has to send in files, each one
// written by one launch and taken out whole (the event kit's logs, the diagnostic log's queue
// files). For each of the store's latest files the marks remember how many items were committed to
// it and how far it went: still written, its loss said, moved on into another file of the store
// (a log compressed into a package), or settled (sent, dropped by the store on purpose, or its
// loss said once it was gone). By them a store tells
//   - a file that holds fewer items than were committed to it (cut, emptied): lost;
//   - a file the marks know and that was not settled, gone: removed, lost;
//   - a file the marks say was moved on or settled: an older copy put back, not to be sent again.
//
// What was settled is also written beside the store, in a receipt of its own (StoreMarks::Beside)
// that is backed up and put back with the store. Marks put back from an older copy meet a receipt
// that knows what was settled since, and read() takes the higher of each slot: no older copy of the
// marks says a file sent since was lost. A store put back alone brings its older receipt, and the
// marks know better.
//
// Marks never go down and their room is fixed (kSlots of these fill less than half of it), so the
// files take kSlots slots in turn, each holding the latest file whose turn it was. A slot's value:
//
//   bits 42..62  turn    one more than the latest turn of any slot when the file got its first item
//   bits 18..41  tag     24 bits of a digest of the file's name, by which a file finds its slot
//   bits 16..17  state   written 0, checked 1, moved 2, settled 3
//   bits  0..15  items   items committed to the file (at most kMostItems)
//
// A file kSlots turns back has lost its slot, and two processes taking one turn at once share a
// slot that keeps one of them: for a file without its slot nothing can be told, and nothing is
// said. Only the process writing a file raises its count, after its items are committed, so a count
// never runs ahead of the file unless the file lost them; a store may raise it late (after a burst
// of writes), which leaves the marks behind, never ahead.
//
//   FileMarks marks("ZVRDiaglogQueue", "diaglog", queueFolder + "/taken");
//   marks.written(name, itemsSoFar);           // after items are committed
//   marks.settled(name);                       // before the file is removed for good
//   FileMarks::Known known = marks.read();
//   FileMarks::Judgement judged = known.judge(name, itemsInTheFile);
//
// Thread: any.

#include "platform/foundation/StoreMarks.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class FileMarks {
public:
    enum class State : std::int64_t {
        Written = 0,
        // The loss found in it was said: its count is not judged again.
        Checked = 1,
        // Its items went into another file of the store.
        Moved = 2,
        // Sent, dropped by the store on purpose, or its loss said once it was gone.
        Settled = 3,
    };
    struct Mark {
        State state = State::Written;
        std::int64_t items = 0;
    };
    enum class Standing {
        // The marks know nothing of the file.
        Unknown,
        // It holds every item committed to it (or its loss was said already).
        Whole,
        // It holds fewer items than were committed to it: `lost` of them are gone.
        Behind,
        Moved,
        Settled,
    };
    struct Judgement {
        Standing standing = Standing::Unknown;
        // What the marks count for the file.
        std::int64_t items = 0;
        // Behind: how many of them it lacks.
        std::int64_t lost = 0;
    };

    // What the marks and the receipt know together, as read at one moment.
    class Known {
    public:
        Known() = default;
        explicit Known(StoreMarks::Values values) : values_(std::move(values)) {}
        // The mark of the file named `name`, when a slot holds it.
        std::optional<Mark> of(std::string_view name) const;
        // The mark of the file named `name` against the `items` it holds now.
        Judgement judge(std::string_view name, std::int64_t items) const;
        // The files the marks know that were not settled: their tags and marks.
        std::vector<std::pair<std::int64_t, Mark>> unsettled() const;
        // The latest turn any slot holds.
        std::int64_t latestTurn() const;
        // The tag by which a file finds its slot.
        static std::int64_t tagOf(std::string_view name);

    private:
        friend class FileMarks;
        // The slot holding `tag` and its value.
        std::optional<std::pair<std::string, std::int64_t>> slotOf(std::int64_t tag) const;
        StoreMarks::Values values_;
    };

    static constexpr std::int64_t kSlots = 64;
    static constexpr std::int64_t kMostItems = 0xFFFF;

    // `marksName` names the marks in the marks folder; `receiptPath` is the receipt beside the
    // store (empty: none).
    FileMarks(std::string store, std::string marksName, std::string receiptPath = {});

    // `items` items of the file `name` are committed, every one this launch wrote to it.
    void written(const std::string& name, std::int64_t items);
    // The file's loss was said: its count is not judged again. In the marks only.
    void checked(const std::string& name);
    // Its items went into another file of the store.
    void moved(const std::string& name);
    // It was sent, dropped on purpose, or its loss said once it was gone: called before the file is
    // removed, so a launch killed in between finds it settled rather than lost.
    void settled(const std::string& name);
    // Settles the files of `tags` (their loss said at once).
    void settledTags(const std::vector<std::int64_t>& tags);

    Known read() const;

private:
    void raiseTo(const std::string& name, State state);
    void raiseSlots(const std::vector<std::int64_t>& tags, State state);

    mutable std::mutex mutex_;
    StoreMarks marks_;
    std::optional<StoreMarks> receipt_;
    // The files this launch writes: their turns.
    std::map<std::string, std::int64_t, std::less<>> turns_;
};

} // namespace platform

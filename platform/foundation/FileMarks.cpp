/*
 * Packs a file's turn, tag, state and item count into one 64-bit number, so that plain numeric
 * comparison tells which of two marks is later or further on. written() gives a file its turn and
 * raises its count; the state calls find the slot again by tag and raise the state bits. Known is
 * a snapshot of the slots, merged with the receipt when there is one, and answers from that alone.
 * mutex_ is held across each read and the raise that depends on it.
 */
#include "platform/foundation/FileMarks.h"

#include "platform/core/Log.h"
#include "platform/foundation/Digest.h"

#include <algorithm>

namespace platform {
namespace {

// The turn sits highest, then tag, state and items: a later turn outweighs any state, and within
// one file's turn a higher state outweighs any count.
constexpr int kTurnShift = 42;
constexpr int kTagShift = 18;
constexpr int kStateShift = 16;
constexpr std::int64_t kTagMask = 0xFFFFFF;
constexpr std::int64_t kStateMask = 0x3;
// Turns fill bits 42 to 62. The sign bit stays clear, which leaves -1 free to mean an absent slot.
constexpr std::int64_t kMostTurns = (std::int64_t{1} << 21) - 1;

// Turn 65 gives "file.1", as turn 1 did. An index from 0 to 63 gives its own slot, so the scans
// use this too.
std::string slotName(std::int64_t turn) { return strCat("file.", turn % FileMarks::kSlots); }

std::int64_t tagIn(std::int64_t value) { return (value >> kTagShift) & kTagMask; }

FileMarks::Mark markIn(std::int64_t value)
{
    return {static_cast<FileMarks::State>((value >> kStateShift) & kStateMask), value & FileMarks::kMostItems};
}

std::int64_t withState(std::int64_t value, FileMarks::State state)
{
    return (value & ~(kStateMask << kStateShift)) | (static_cast<std::int64_t>(state) << kStateShift);
}

} // namespace

std::int64_t FileMarks::Known::tagOf(std::string_view name)
{
    const std::uint64_t hash = Digest::fnv1a64(name);
    // Folds the upper half of the hash into the lower before keeping 24 bits. Names with equal
    // tags count as one file here.
    return static_cast<std::int64_t>((hash ^ (hash >> 32)) & kTagMask);
}

std::optional<std::pair<std::string, std::int64_t>> FileMarks::Known::slotOf(std::int64_t tag) const
{
    std::optional<std::pair<std::string, std::int64_t>> found;
    for (std::int64_t slot = 0; slot < kSlots; ++slot) {
        const std::string name = slotName(slot);
        const std::int64_t value = StoreMarks::valueOf(values_, name, -1);
        // One tag can stand in two slots, as when a later launch writes the same name under a new
        // turn; the larger value has the later turn.
        if (value >= 0 && tagIn(value) == tag && (!found || value > found->second))
            found.emplace(name, value);
    }
    return found;
}

std::optional<FileMarks::Mark> FileMarks::Known::of(std::string_view name) const
{
    const auto slot = slotOf(tagOf(name));
    if (!slot)
        return std::nullopt;
    return markIn(slot->second);
}

FileMarks::Judgement FileMarks::Known::judge(std::string_view name, std::int64_t items) const
{
    Judgement judged;
    const std::optional<Mark> mark = of(name);
    if (!mark)
        return judged;
    judged.items = mark->items;
    switch (mark->state) {
    case State::Written:
        judged.standing = items >= mark->items ? Standing::Whole : Standing::Behind;
        // Marked 10 and holding 7 gives Behind with 3 lost; holding 12 gives Whole with 0 lost.
        judged.lost = std::max<std::int64_t>(0, mark->items - items);
        break;
    case State::Checked:
        judged.standing = Standing::Whole;
        break;
    case State::Moved:
        judged.standing = Standing::Moved;
        break;
    case State::Settled:
        judged.standing = Standing::Settled;
        break;
    }
    return judged;
}

std::vector<std::pair<std::int64_t, FileMarks::Mark>> FileMarks::Known::unsettled() const
{
    std::map<std::int64_t, std::int64_t> latest;
    for (std::int64_t slot = 0; slot < kSlots; ++slot) {
        const std::int64_t value = StoreMarks::valueOf(values_, slotName(slot), -1);
        if (value < 0)
            continue;
        // One value is kept per tag, so an older unsettled slot is not reported once a newer slot
        // of that tag is settled.
        std::int64_t& kept = latest[tagIn(value)];
        kept = std::max(kept, value);
    }
    std::vector<std::pair<std::int64_t, Mark>> out;
    for (const auto& [tag, value] : latest)
        if (markIn(value).state != State::Settled)
            out.emplace_back(tag, markIn(value));
    return out;
}

std::int64_t FileMarks::Known::latestTurn() const
{
    std::int64_t latest = 0;
    for (std::int64_t slot = 0; slot < kSlots; ++slot)
        latest = std::max(latest, StoreMarks::valueOf(values_, slotName(slot)) >> kTurnShift);
    return latest;
}

// marks_ takes a copy of store because the receipt, built afterwards, still needs it.
FileMarks::FileMarks(std::string store, std::string marksName, std::string receiptPath) : marks_(store, std::move(marksName))
{
    if (!receiptPath.empty())
        receipt_.emplace(std::move(store), StoreMarks::Beside{std::move(receiptPath)});
}

FileMarks::Known FileMarks::read() const
{
    std::lock_guard hold(mutex_);
    return Known(receipt_ ? StoreMarks::highestOf(marks_.read(), receipt_->read()) : marks_.read());
}

void FileMarks::written(const std::string& name, std::int64_t items)
{
    std::lock_guard hold(mutex_);
    auto found = turns_.find(name);
    if (found == turns_.end()) {
        // The next turn after the latest file's takes the slot of the file that many turns back.
        const Known known(receipt_ ? StoreMarks::highestOf(marks_.read(), receipt_->read()) : marks_.read());
        // The turn is remembered by name, so later calls raise the same slot instead of taking a
        // new one.
        found = turns_.emplace(name, std::min(known.latestTurn() + 1, kMostTurns)).first;
    }
    const std::int64_t turn = found->second;
    // The state bits are left 0, which is Written. The clamp keeps a count above 65535 from
    // spilling into them.
    const std::int64_t value = (turn << kTurnShift) | (Known::tagOf(name) << kTagShift) | std::clamp<std::int64_t>(items, 0, kMostItems);
    (void)marks_.raise({{slotName(turn), value}});
}

void FileMarks::checked(const std::string& name) { raiseTo(name, State::Checked); }
void FileMarks::moved(const std::string& name) { raiseTo(name, State::Moved); }
void FileMarks::settled(const std::string& name) { raiseTo(name, State::Settled); }

void FileMarks::raiseTo(const std::string& name, State state)
{
    std::lock_guard hold(mutex_);
    raiseSlots({Known::tagOf(name)}, state);
}

void FileMarks::settledTags(const std::vector<std::int64_t>& tags)
{
    std::lock_guard hold(mutex_);
    raiseSlots(tags, State::Settled);
}

// The caller must hold mutex_; it is not recursive, so it cannot be taken again here.
void FileMarks::raiseSlots(const std::vector<std::int64_t>& tags, State state)
{
    const Known known(receipt_ ? StoreMarks::highestOf(marks_.read(), receipt_->read()) : marks_.read());
    StoreMarks::Values raised;
    for (const std::int64_t tag : tags) {
        const auto slot = known.slotOf(tag);
        if (!slot)
            continue;
        const std::int64_t value = withState(slot->second, state);
        // A state is not lowered: moved() after settled() would turn 3 into 2, a smaller value,
        // and is skipped.
        if (value > slot->second)
            raised[slot->first] = value;
    }
    if (raised.empty())
        return;
    (void)marks_.raise(raised);
    if (receipt_)
        (void)receipt_->raise(raised);
}

} // namespace platform

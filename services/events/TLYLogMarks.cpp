#include "services/events/TLYLogMarks.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogger.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr std::int64_t kTaken = 0xFFFF;
constexpr std::int64_t kMostEvents = kTaken - 1;
constexpr std::int64_t kTagMask = 0xFFFFFF;
constexpr std::int64_t kMostTurns = (std::int64_t{1} << 23) - 1;

std::string slotName(std::int64_t turn)
{
    return platform::strCat("log.", turn % TLYLogMarks::kSlots);
}

// 24 bits of an FNV-1a hash of the log's file name.
std::int64_t tagOf(const std::string& path)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : TLYFileUtils::baseName(path)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<std::int64_t>((hash ^ (hash >> 32)) & kTagMask);
}

std::int64_t valueOf(std::int64_t turn, std::int64_t tag, std::int64_t events)
{
    return (turn << 40) | (tag << 16) | events;
}

// The slot holding the log tagged `tag` and its value; nothing when no slot holds it.
std::optional<std::pair<std::string, std::int64_t>> entryOf(const platform::StoreMarks::Values& marks, std::int64_t tag)
{
    std::optional<std::pair<std::string, std::int64_t>> found;
    for (std::int64_t slot = 0; slot < TLYLogMarks::kSlots; ++slot) {
        const std::string name = slotName(slot);
        const std::int64_t value = platform::StoreMarks::valueOf(marks, name, -1);
        if (value >= 0 && ((value >> 16) & kTagMask) == tag && (!found || value > found->second))
            found.emplace(name, value);
    }
    return found;
}

std::string eventsText(std::size_t count)
{
    return platform::strCat(count, count == 1 ? " event" : " events");
}

} // namespace

TLYLogMarks::TLYLogMarks() : marks_(std::string(kTLYStoreName), "tally-logs") {}

void TLYLogMarks::appended(const std::string& path)
{
    auto [at, added] = written_.try_emplace(path);
    if (added) {
        // The next turn after the latest log's takes the slot of the log that many turns back.
        std::int64_t latest = 0;
        const platform::StoreMarks::Values marks = marks_.read();
        for (std::int64_t slot = 0; slot < kSlots; ++slot)
            latest = std::max(latest, platform::StoreMarks::valueOf(marks, slotName(slot)) >> 40);
        at->second.turn = std::min(latest + 1, kMostTurns);
    }
    at->second.events = std::min(at->second.events + 1, kMostEvents);
    (void)marks_.raise({{slotName(at->second.turn), valueOf(at->second.turn, tagOf(path), at->second.events)}});
}

void TLYLogMarks::takenUp(const std::string& path)
{
    written_.erase(path);
    if (const auto entry = entryOf(marks_.read(), tagOf(path)))
        (void)marks_.raise({{entry->first, entry->second | kTaken}});
}

TLYLogMarks::Judgement TLYLogMarks::judge(const std::string& path, std::size_t events) const
{
    Judgement judged;
    const auto entry = entryOf(marks_.read(), tagOf(path));
    if (!entry)
        return judged;
    const std::int64_t counted = entry->second & kTaken;
    if (counted == kTaken) {
        judged.standing = Standing::TakenUp;
        judged.events = events;
        return judged;
    }
    judged.events = static_cast<std::size_t>(counted);
    if (events >= judged.events) {
        judged.standing = Standing::Whole;
        return judged;
    }
    judged.standing = Standing::Behind;
    judged.lost = judged.events - events;
    return judged;
}

void TLYLogMarks::say(const std::string& path, const Judgement& judged)
{
    if (judged.standing == Standing::Behind)
        platform::Log::error(kTLYStoreName, platform::strCat(path, " holds ", judged.events - judged.lost, " of the ",
            eventsText(judged.events), " written to it: ", judged.lost, judged.lost == 1 ? " was lost" : " were lost"));
    else if (judged.standing == Standing::TakenUp)
        platform::Log::error(kTLYStoreName, platform::strCat(path, " is an older copy of a log already sent or on its way: its ",
            eventsText(judged.events), " are not sent again, and it is removed"));
}

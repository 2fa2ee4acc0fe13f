#include "services/events/TLYLogMarks.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogger.h"

#include "platform/core/Log.h"

#include <algorithm>

namespace {

constexpr std::int64_t kTaken = 0xFFFF;
constexpr std::int64_t kMostEvents = kTaken - 1;
constexpr std::int64_t kTagMask = 0xFFFFFF;
constexpr std::int64_t kMostTurns = (std::int64_t{1} << 23) - 1;

struct Place {
    std::string mark;
    std::int64_t tag = 0;
};

// FNV-1a over the file name: the slot from its low four bits, the tag from the next 24.
Place placeOf(const std::string& path)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : TLYFileUtils::baseName(path)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    return {std::string("log.") + kDigits[hash & 0xF], static_cast<std::int64_t>((hash >> 4) & kTagMask)};
}

std::int64_t valueOf(std::int64_t turn, std::int64_t tag, std::int64_t events)
{
    return (turn << 40) | (tag << 16) | events;
}

std::string eventsText(std::size_t count)
{
    return platform::strCat(count, count == 1 ? " event" : " events");
}

} // namespace

TLYLogMarks::TLYLogMarks() : marks_(std::string(kTLYStoreName), "tally-logs") {}

void TLYLogMarks::appended(const std::string& path)
{
    const Place place = placeOf(path);
    auto [at, added] = written_.try_emplace(path);
    if (added) {
        const std::int64_t standing = platform::StoreMarks::valueOf(marks_.read(), place.mark);
        at->second.turn = std::min((standing >> 40) + 1, kMostTurns);
    }
    at->second.events = std::min(at->second.events + 1, kMostEvents);
    (void)marks_.raise({{place.mark, valueOf(at->second.turn, place.tag, at->second.events)}});
}

void TLYLogMarks::takenUp(const std::string& path)
{
    written_.erase(path);
    const Place place = placeOf(path);
    const std::int64_t standing = platform::StoreMarks::valueOf(marks_.read(), place.mark, -1);
    if (standing < 0 || ((standing >> 16) & kTagMask) != place.tag)
        return;
    (void)marks_.raise({{place.mark, standing | kTaken}});
}

TLYLogMarks::Judgement TLYLogMarks::judge(const std::string& path, std::size_t events) const
{
    const Place place = placeOf(path);
    const std::int64_t standing = platform::StoreMarks::valueOf(marks_.read(), place.mark, -1);
    Judgement judged;
    if (standing < 0 || ((standing >> 16) & kTagMask) != place.tag)
        return judged;
    const std::int64_t counted = standing & kTaken;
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

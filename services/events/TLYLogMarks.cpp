/*
 * Turns the paths the event kit works with into log names and moves each log's mark forward:
 * written, moved, settled. Two maps, both guarded by the mutex and empty at launch, supply what
 * the marks are not asked for: the running count of each log being written and the log each
 * package carries. A package has to be announced before its sending can settle anything. At
 * clean-up the marks are read back to judge a file or to find logs that have vanished.
 */
#include "services/events/TLYLogMarks.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogger.h"

#include "platform/core/Log.h"
#include "platform/foundation/DamagedFiles.h"

#include <algorithm>
#include <utility>

namespace {

std::string eventsText(std::size_t count)
{
    return platform::strCat(count, count == 1 ? " event" : " events");
}

} // namespace

TLYLogMarks::TLYLogMarks(std::string receiptPath) : marks_(std::string(kTLYStoreName), "event-logs", std::move(receiptPath)) {}

std::string TLYLogMarks::logNameOf(const std::string& path) { return TLYFileUtils::baseName(path); }

void TLYLogMarks::appended(const std::string& path)
{
    std::lock_guard hold(mutex_);
    // A path not seen before starts at 0, so its first append records 1; at the cap the count
    // stands still. The mark is written under the lock too, so two threads cannot hand in 5 and 6
    // in reverse.
    std::int64_t& events = written_[path];
    events = std::min(events + 1, platform::FileMarks::kMostItems);
    marks_.written(logNameOf(path), events);
}

void TLYLogMarks::takenUp(const std::string& path)
{
    {
        std::lock_guard hold(mutex_);
        // Without its entry the log no longer passes for one being written in sayRemoved, and a
        // later append to the same path would count from 1 again.
        written_.erase(path);
    }
    marks_.moved(logNameOf(path));
}

void TLYLogMarks::packaged(const std::string& packagePath, const std::string& logName)
{
    std::lock_guard hold(mutex_);
    packages_[packagePath] = logName;
}

void TLYLogMarks::sent(const std::string& packagePath)
{
    std::string logName;
    {
        std::lock_guard hold(mutex_);
        const auto found = packages_.find(packagePath);
        // A package that was not announced names no log, so no mark is touched.
        if (found == packages_.end())
            return;
        logName = found->second;
    }
    marks_.settled(logName);
}

void TLYLogMarks::dropped(const std::string& path)
{
    std::string logName = logNameOf(path);
    {
        std::lock_guard hold(mutex_);
        // A package's own file name is not its log's name, so the map is asked first; for other
        // paths the base name stands.
        if (const auto found = packages_.find(path); found != packages_.end())
            logName = found->second;
    }
    marks_.settled(logName);
}

TLYLogMarks::Judgement TLYLogMarks::judge(const std::string& path, std::size_t events) const
{
    const platform::FileMarks::Judgement judged = marks_.read().judge(logNameOf(path), static_cast<std::int64_t>(events));
    Judgement out;
    out.events = static_cast<std::size_t>(judged.items);
    switch (judged.standing) {
    // The standing keeps its default, Unknown, and the count is cleared.
    case platform::FileMarks::Standing::Unknown:
        out.events = 0;
        break;
    case platform::FileMarks::Standing::Whole:
        out.standing = Standing::Whole;
        break;
    case platform::FileMarks::Standing::Behind:
        out.standing = Standing::Behind;
        out.lost = static_cast<std::size_t>(judged.lost);
        break;
    // For a log gone on already the count is what this copy holds, since that is the number say
    // reports.
    case platform::FileMarks::Standing::Moved:
        out.standing = Standing::TakenUp;
        out.events = events;
        break;
    case platform::FileMarks::Standing::Settled:
        out.standing = Standing::Sent;
        out.events = events;
        break;
    }
    return out;
}

bool TLYLogMarks::wasSent(const std::string& logName) const
{
    const std::optional<platform::FileMarks::Mark> mark = marks_.read().of(logName);
    // A log without a mark counts as not sent.
    return mark && mark->state == platform::FileMarks::State::Settled;
}

void TLYLogMarks::sayRemoved(const std::set<std::string>& present, const std::string& folder)
{
    std::set<std::int64_t> found;
    // The marks list logs by tag, not by name, so the names found are turned into tags to be
    // compared.
    for (const std::string& name : present)
        found.insert(platform::FileMarks::Known::tagOf(name));
    std::vector<std::int64_t> gone;
    std::int64_t events = 0;
    for (const auto& [tag, mark] : marks_.read().unsettled()) {
        // A mark of 0 events has nothing to lose: it is neither reported nor settled here.
        if (found.contains(tag) || mark.items == 0)
            continue;
        {
            // This launch's own logs are where it writes them.
            std::lock_guard hold(mutex_);
            if (std::any_of(written_.begin(), written_.end(),
                    [&](const auto& log) { return platform::FileMarks::Known::tagOf(logNameOf(log.first)) == tag; }))
                continue;
        }
        gone.push_back(tag);
        events += mark.items;
    }
    if (gone.empty())
        return;
    // The events folder set aside in this launch took its logs with it, and its line said where
    // they are kept: they are not lost as well.
    if (platform::DamagedFiles::wasSetAsideThisLaunch(folder)) {
        marks_.settledTags(gone);
        return;
    }
    platform::Log::error(kTLYStoreName, platform::strCat(folder, " lacks ", gone.size(), gone.size() == 1 ? " log" : " logs",
        " written and not yet sent: removed or put back from an older copy, ", eventsText(static_cast<std::size_t>(events)),
        events == 1 ? " was lost" : " were lost"));
    // Settled after the line is out: a launch that ends in between says it again rather than not
    // at all.
    marks_.settledTags(gone);
}

void TLYLogMarks::say(const std::string& path, const Judgement& judged)
{
    // With 10 events marked and 3 lost, the line reads "holds 7 of the 10 events written to it: 3
    // were lost".
    if (judged.standing == Standing::Behind)
        platform::Log::error(kTLYStoreName, platform::strCat(path, " holds ", judged.events - judged.lost, " of the ",
            eventsText(judged.events), " written to it: ", judged.lost, judged.lost == 1 ? " was lost" : " were lost"));
    else if (judged.standing == Standing::TakenUp)
        platform::Log::error(kTLYStoreName, platform::strCat(path, " is an older copy of a log already sent or on its way: its ",
            eventsText(judged.events), " are not sent again, and it is removed"));
}

void TLYLogMarks::saySent(const std::string& path)
{
    platform::Log::error(kTLYStoreName, platform::strCat(path, " is an older copy of a log already sent, which the server took: its events are not sent again, and it is removed"));
}

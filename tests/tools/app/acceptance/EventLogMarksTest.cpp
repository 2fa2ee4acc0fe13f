// The event log a launch leaves (its last events, recorded after its last rotation, wait in the
// events folder for the next launch), emptied or put back from an older copy before the launches
// after it. Emptied, it read as a log whose first append failed: its events were lost and nothing
// said so. Put back after a launch had sent it, it went again. Now the event kit's marks tell both:
// the emptied log says in one line how many events were lost, the older copy is removed with one
// line and not sent again, and a log that lost nothing is quiet, also when two launches at once
// take up what the first left.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// A log of the event kit that holds at least one event line.
std::optional<fs::path> logWithEvents(const fs::path& root)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (entry.is_regular_file() && path.extension() == ".log" && path.string().find("/analytics/") != std::string::npos
            && std::ranges::count(platform::testing::readFile(path.string()), '\n') > 1)
            return path;
    }
    return std::nullopt;
}

// The event kit's files under `root`, a line each, for a failure message.
std::string eventFiles(const fs::path& root)
{
    std::string listed;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.path().string().find("/analytics/") != std::string::npos)
            listed += "\n    " + entry.path().string() + (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : "");
    return listed;
}

// The eventId of each event line of a log (the session line has none).
std::vector<std::string> eventIdsOf(const std::string& log)
{
    std::vector<std::string> ids;
    const std::string key = "\"eventId\":\"";
    for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        ids.push_back(log.substr(start, log.find('"', start) - start));
    }
    return ids;
}

std::size_t arrivalsOf(const std::vector<Arrival>& arrivals, const std::string& eventId)
{
    return static_cast<std::size_t>(std::ranges::count_if(arrivals, [&](const Arrival& arrival) {
        return arrival.service == "events" && arrival.kind == "line" && arrival.identity.ends_with(" eventId " + eventId);
    }));
}

class EventLogMarksTest : public AcceptanceRuns {};

TEST_F(EventLogMarksTest, ALaunchsLogEmptiedSaysWhatWasLostAndAnOlderCopyIsNotSentAgain)
{
    enum class Form { Emptied, OlderCopyPutBack, Untouched, UntouchedTwoAtOnce };
    struct Case {
        const char* name;
        Form form;
        // The words of the one line the next launches say of the log; none for nothing.
        std::optional<std::string> said;
        // How many times each of its events arrives.
        std::size_t arrivals;
    } cases[] = {
        {"emptied", Form::Emptied, " were lost", 0},
        {"an older copy put back once it was sent", Form::OlderCopyPutBack, " is an older copy of a log already sent", 1},
        {"untouched", Form::Untouched, std::nullopt, 1},
        {"untouched, two launches at once after it", Form::UntouchedTwoAtOnce, std::nullopt, 1},
    };
    const ServiceArrivals records = received();
    // The launch whose log the cases take up, the same in every case: played once, on a container
    // copied for each.
    const fs::path launched = fs::path(container_.path()) / "launched";
    fs::create_directories(launched);
    const ServiceArrivals::Mark beforeFirst = records.mark();
    {
        platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", launched.string());
        const TimedRun first = run({"Oslo"});
        ASSERT_EQ(first.status, 0) << first.tail();
    }
    const std::vector<Arrival> ofTheFirst = records.since(beforeFirst, records.mark());
    const std::optional<fs::path> launchedLog = logWithEvents(launched);
    ASSERT_TRUE(launchedLog) << "the launch left no log with events:" << eventFiles(launched);
    const std::string written = platform::testing::readFile(launchedLog->string());
    const std::vector<std::string> eventIds = eventIdsOf(written);
    ASSERT_FALSE(eventIds.empty());

    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path container = fs::path(container_.path()) / ("application-" + std::to_string(++number));
        std::string why;
        ASSERT_TRUE(copyTreeExactly(launched, container, why)) << why;
        platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", container.string());
        const ServiceArrivals::Mark beforeAll = records.mark();

        const fs::path log = container / fs::relative(*launchedLog, launched);
        ASSERT_EQ(platform::testing::readFile(log.string()), written);
        if (c.form == Form::Emptied)
            platform::testing::writeFile(log.string(), "");

        std::vector<TimedRun> runs;
        if (c.form == Form::UntouchedTwoAtOnce)
            runs = runTogether(2, {"Oslo"});
        else
            runs.push_back(run({"Oslo"}));
        if (c.form == Form::OlderCopyPutBack) {
            ASSERT_FALSE(fs::exists(log)) << "the launch after took up no log";
            platform::testing::writeFile(log.string(), written);
        }
        runs.push_back(run({"Oslo"}));

        std::vector<std::string> aboutTheLog;
        std::string kitLines;
        for (const TimedRun& after : runs) {
            EXPECT_EQ(after.status, 0) << after.tail();
            for (const std::string& line : after.lines) {
                if (!line.starts_with("Tally: "))
                    continue;
                kitLines += "\n    " + line;
                if (line.find(log.filename().string()) != std::string::npos)
                    aboutTheLog.push_back(line);
            }
        }
        if (c.said) {
            EXPECT_EQ(aboutTheLog.size(), 1u) << log.filename() << "; the kit said:" << kitLines;
            for (const std::string& line : aboutTheLog)
                EXPECT_NE(line.find(*c.said), std::string::npos) << line;
        } else {
            EXPECT_EQ(aboutTheLog, std::vector<std::string>{});
        }
        if (c.form == Form::Emptied) {
            for (const std::string& line : aboutTheLog)
                EXPECT_NE(line.find(std::to_string(eventIds.size()) + " were lost"), std::string::npos)
                    << "the line says how many of its " << eventIds.size() << " events were lost: " << line;
        }
        // What the first launch sent, then what this case's launches sent.
        std::vector<Arrival> arrived = ofTheFirst;
        const std::vector<Arrival> ofTheCase = records.since(beforeAll);
        arrived.insert(arrived.end(), ofTheCase.begin(), ofTheCase.end());
        for (const std::string& eventId : eventIds)
            EXPECT_EQ(arrivalsOf(arrived, eventId), c.arrivals) << "event " << eventId;
        std::vector<Arrival> events;
        std::ranges::copy_if(arrived, std::back_inserter(events), [](const Arrival& arrival) { return arrival.service == "events"; });
        EXPECT_TRUE(noneListed(repeatedArrivals(events))) << "these events arrived more than once";
        EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace weather::testing

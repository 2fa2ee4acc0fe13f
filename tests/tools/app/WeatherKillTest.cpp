// ze-weather killed with SIGKILL at random moments of its runs: every next run starts, reads the
// places and the services' stores the killed ones left, and sends what they had stored but not sent.

#include "tests/tools/app/WeatherAgainstSandbox.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;
namespace fs = std::filesystem;

std::size_t occurrences(const fs::path& file, const std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    const std::string all(std::istreambuf_iterator<char>(in), {});
    std::size_t count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

// Whether `line` is the favourite's forecast, printed just before the ending that sends the views. The
// tour searches for the run's own places and makes the last one the favourite for a while, the first
// again after it; a favourite left by an older tour (Bergen) counts too.
bool printsTheFavourite(const std::string& line)
{
    return line.starts_with("Oslo (Oslo, ") || line.starts_with("Bergen (");
}

class WeatherKillTest : public WeatherAgainstSandbox {
protected:
    std::size_t screenViewsReceived() const { return occurrences(received_ / "webanalytics.jsonl", "\"t\":\"screenview\""); }
};

TEST_F(WeatherKillTest, TwentyKilledRunsLoseNothingTheNextRunCannotReadOrSend)
{
    // Whole runs first: one saves the favourite and sees the introduction; the next, a run like the
    // ones killed below, says how much such a run writes and sends.
    ASSERT_EQ(weather({"Oslo"}).status, 0);
    const std::size_t viewsOfTheFirstRun = screenViewsReceived();
    auto [status, lines] = weather({});
    ASSERT_EQ(status, 0);
    const std::size_t linesOfARun = lines.size();
    const std::size_t viewsOfARun = screenViewsReceived() - viewsOfTheFirstRun;
    ASSERT_GT(viewsOfARun, 0u);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> moment(1, linesOfARun);
    // Runs killed after a screen was shown and before their ending sent the views, since the last
    // run that may have sent them.
    int runsWithViewsLeft = 0;
    for (int run = 0; run < 20; ++run) {
        // Killed once it has written a random number of lines: anywhere from starting up to ending.
        const std::size_t killAt = moment(random);
        ChildProcess program(arguments({}), ChildProcess::ErrorOutput::Read);
        std::size_t seen = 0;
        bool sawScreen = false;
        bool sawForecast = false;
        while (seen < killAt) {
            const auto line = program.readLine(120);
            if (!line)
                break;
            ++seen;
            sawScreen = sawScreen || line->find("ze-weather: screen ") != std::string::npos;
            sawForecast = sawForecast || printsTheFavourite(*line);
        }
        if (seen < killAt) {
            // It ended before the kill: then it must have ended well.
            const std::optional<int> ended = program.waitForExit(60);
            ASSERT_TRUE(ended) << "run " << run;
            EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "run " << run << " ended by itself, status " << *ended;
            runsWithViewsLeft = 0;
            continue;
        }
        program.stop(SIGKILL);
        if (sawForecast)
            runsWithViewsLeft = 0;
        else if (sawScreen)
            ++runsWithViewsLeft;
    }

    const std::size_t viewsBefore = screenViewsReceived();
    auto [finalStatus, finalLines] = weather({});
    EXPECT_EQ(finalStatus, 0);
    // Either favourite is a saved place read back.
    const bool printedTheFavourite = std::any_of(finalLines.begin(), finalLines.end(), printsTheFavourite);
    EXPECT_TRUE(printedTheFavourite) << "the saved places were not read";
    for (const std::string& line : finalLines)
        EXPECT_EQ(line.find("corrupt"), std::string::npos) << line;
    // Views the killed runs had stored went out with the last run's own.
    if (runsWithViewsLeft > 0) {
        EXPECT_GT(screenViewsReceived() - viewsBefore, viewsOfARun) << runsWithViewsLeft << " runs left views unsent";
    }
}

} // namespace

// The audience measurement's buffer file a launch leaves (what its server refused waits there for
// the next launch), put back from an older copy after the next launch had sent it.
// It read as a sound buffer and its measurements went again, with no line. Now the buffer's marks
// tell it: the older copy's measurements are dropped with one line and go once; a buffer that lost
// nothing is quiet, also when two launches at once come after it.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include "platform/foundation/JSONSerialization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// How the audience server's arrivals name each measurement of a buffer file: its action and the
// second it was made in ("measurement <action> made at <second> "), a record a line after the header.
std::vector<std::string> measurementsOf(const std::string& buffer)
{
    std::vector<std::string> names;
    std::size_t start = buffer.find('\n');
    while (start != std::string::npos && start + 1 < buffer.size()) {
        const std::size_t end = buffer.find('\n', start + 1);
        const std::string line = buffer.substr(start + 1, end - start - 1);
        start = end;
        platform::Result<platform::Value> record = platform::JSONSerialization::JSONObjectWithData(std::string_view(line).substr(9));
        if (record && (*record)["createTime"].isInteger()) {
            const platform::Value& action = (*record)["value"]["ac"];
            names.push_back("measurement " + (action.asString() ? *action.asString() : std::string()) + " made at "
                + std::to_string(*(*record)["createTime"].asInteger()) + " ");
        }
    }
    return names;
}

// The buffer file of the only process of a container's launches.
std::optional<fs::path> bufferIn(const fs::path& container)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(container))
        if (entry.path().filename() == ".buffer.ser" && entry.path().parent_path().filename() == ".gauge")
            return entry.path();
    return std::nullopt;
}

std::size_t arrivalsOf(const std::vector<Arrival>& arrivals, const std::string& name)
{
    return static_cast<std::size_t>(std::ranges::count_if(arrivals, [&](const Arrival& arrival) {
        return arrival.service == "audience" && arrival.identity.starts_with(name);
    }));
}

// The audience server's arrivals, a line each, for a failure message.
std::string audienceArrivals(const std::vector<Arrival>& arrivals)
{
    std::string listed;
    for (const Arrival& arrival : arrivals)
        if (arrival.service == "audience")
            listed += "\n    " + arrival.identity;
    return listed;
}

class AudienceBufferMarksTest : public AcceptanceRuns {};

TEST_F(AudienceBufferMarksTest, AnOlderCopyOfTheBufferPutBackOnceSentIsNotSentAgain)
{
    enum class Form { OlderCopyPutBack, Untouched, UntouchedTwoAtOnce };
    struct Case {
        const char* name;
        Form form;
        // The words of the one line the next launches say of the buffer file; none for nothing.
        std::optional<std::string> said;
    } cases[] = {
        {"an older copy put back once it was sent", Form::OlderCopyPutBack, " is an older copy put back: "},
        {"untouched", Form::Untouched, std::nullopt},
        {"untouched, two launches at once after it", Form::UntouchedTwoAtOnce, std::nullopt},
    };
    const ServiceArrivals records = received();
    // A launch whose audience server refuses every request: what it measured waits in the buffer.
    // The same in every case: played once, on a container copied for each.
    const fs::path launched = fs::path(container_.path()) / "launched";
    fs::create_directories(launched);
    {
        platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", launched.string());
        startSandbox({"--fault", "audience=503"});
        const TimedRun first = run({"Oslo"});
        ASSERT_EQ(first.status, 0) << first.tail();
        ASSERT_TRUE(bufferIn(launched)) << "the launch left no buffered measurements:" << first.linesWith("gauge");
    }
    const fs::path launchedBuffer = *bufferIn(launched);
    const std::string written = platform::testing::readFile(launchedBuffer.string());
    const std::vector<std::string> measurements = measurementsOf(written);
    ASSERT_FALSE(measurements.empty()) << written;

    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path container = fs::path(container_.path()) / ("application-" + std::to_string(++number));
        std::string why;
        ASSERT_TRUE(copyTreeExactly(launched, container, why)) << why;
        platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", container.string());
        // A server of the case's own after the refusing one; what the refusing server recorded of
        // its tries is not counted.
        startSandbox({});
        const ServiceArrivals::Mark afterFirst = records.mark();
        const fs::path buffer = container / fs::relative(launchedBuffer, launched);
        ASSERT_EQ(platform::testing::readFile(buffer.string()), written);

        std::vector<TimedRun> runs;
        if (c.form == Form::UntouchedTwoAtOnce)
            runs = runTogether(2, {"Oslo"});
        else
            runs.push_back(run({"Oslo"}));
        if (c.form == Form::OlderCopyPutBack) {
            ASSERT_FALSE(fs::exists(buffer)) << "the launch after sent nothing of the buffer";
            platform::testing::writeFile(buffer.string(), written);
        }
        runs.push_back(run({"Oslo"}));

        std::vector<std::string> aboutTheBuffer;
        std::string gaugeLines;
        for (const TimedRun& after : runs) {
            EXPECT_EQ(after.status, 0) << after.tail();
            for (const std::string& line : after.lines) {
                if (!line.starts_with("gauge: "))
                    continue;
                gaugeLines += "\n    " + line;
                if (line.find(".buffer.ser") != std::string::npos)
                    aboutTheBuffer.push_back(line);
            }
        }
        if (c.said) {
            EXPECT_EQ(aboutTheBuffer.size(), 1u) << "the gauge said:" << gaugeLines;
            for (const std::string& line : aboutTheBuffer) {
                EXPECT_NE(line.find(*c.said), std::string::npos) << line;
                EXPECT_NE(line.find(std::to_string(measurements.size()) + " measurement"), std::string::npos)
                    << "the line says how many of its " << measurements.size() << " are not sent again: " << line;
            }
        } else {
            EXPECT_EQ(aboutTheBuffer, std::vector<std::string>{});
        }
        const std::vector<Arrival> arrived = records.since(afterFirst);
        // Alike measurements made in one second arrive as often as the file holds them.
        for (const std::string& measurement : measurements)
            EXPECT_EQ(arrivalsOf(arrived, measurement), static_cast<std::size_t>(std::ranges::count(measurements, measurement)))
                << measurement << audienceArrivals(arrived);
        EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace weather::testing

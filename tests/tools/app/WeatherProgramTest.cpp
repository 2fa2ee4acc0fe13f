// ze-weather end to end: the program against a ze-sandbox started on a free port, as scripts/run.sh
// runs them, each test in its own container.

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;

struct Output {
    int status = -1;
    std::vector<std::string> lines;

    bool hasLine(const std::string& start) const
    {
        for (const std::string& line : lines) {
            if (line.starts_with(start))
                return true;
        }
        return false;
    }
    // Lines that read as a time step: "    14:00-20:00  <symbol> ... m/s".
    std::size_t stepLines() const
    {
        static const std::regex step(R"(^    \d\d:\d\d-\d\d:\d\d  \S.* -?\d+ °C .* mm .* \d+ m/s$)");
        std::size_t count = 0;
        for (const std::string& line : lines)
            count += std::regex_match(line, step) ? 1 : 0;
        return count;
    }
};

class WeatherProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string certificates = container_.path() + "/sandbox";
        std::filesystem::create_directories(certificates);
        caFile_ = certificates + "/ca.pem";
        sandbox_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir", certificates});
        ASSERT_TRUE(sandbox_->started());
        const std::string listening = sandbox_->readLine(30).value_or("");
        const std::string prefix = "listening on ";
        ASSERT_TRUE(listening.starts_with(prefix)) << listening;
        server_ = listening.substr(prefix.size());
    }

    void TearDown() override { sandbox_->stop(SIGTERM); }

    // Runs ze-weather against the sandbox with `places` and collects everything it printed.
    Output weather(const std::vector<std::string>& places, bool withServer = true)
    {
        std::vector<std::string> arguments{ZE_WEATHER_PROGRAM};
        if (withServer)
            arguments.insert(arguments.end(), {"--server", server_, "--ca", caFile_});
        arguments.insert(arguments.end(), places.begin(), places.end());
        ChildProcess program(arguments);
        Output output;
        while (auto line = program.readLine(90))
            output.lines.push_back(*line);
        output.status = program.stop(0);
        return output;
    }

    platform::testing::TemporaryContainer container_;
    std::unique_ptr<ChildProcess> sandbox_;
    std::string server_;
    std::string caFile_;
};

TEST_F(WeatherProgramTest, PrintsTheForecastsOfTwoPlacesAndStartsFromThemNextTime)
{
    const Output first = weather({"Oslo", "Bergen"});

    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.hasLine("Oslo (Oslo, ")) << first.lines.size();
    EXPECT_TRUE(first.hasLine("Bergen (Vestland, "));
    EXPECT_GE(first.stepLines(), 20u);

    // The favourite was saved in the container: a run without places shows it.
    const Output second = weather({});
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.hasLine("Oslo (Oslo, "));
    EXPECT_FALSE(second.hasLine("Bergen ("));
    EXPECT_GE(second.stepLines(), 10u);
}

TEST_F(WeatherProgramTest, APlaceNotFoundFailsTheRunButNotTheOthers)
{
    const Output output = weather({"Nowhere at all", "Tromsø"});

    EXPECT_EQ(output.status, 1);
    EXPECT_TRUE(output.hasLine("Tromsø ("));
    EXPECT_GE(output.stepLines(), 10u);
}

TEST_F(WeatherProgramTest, BadArgumentsExitWithUsage)
{
    EXPECT_EQ(weather({"--server", "http://127.0.0.1:1"}, false).status, 2);
    EXPECT_EQ(weather({"--unknown"}, false).status, 2);
    EXPECT_EQ(weather({"--ca", "/nonexistent/ca.pem", "Oslo"}, false).status, 2);
}

} // namespace

#pragma once
// What the whole-application tests stand on: a ze-sandbox child that records what each service's
// server received into received_/<service>.jsonl and shows the weather of kSandboxWeatherMoment
// (Bergen's gale, light snow showers over Oslo), and ze-weather runs pointed at it.

#include "tests/support/ChildProcess.h"
#include "tests/support/SandboxWeather.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;
    std::vector<std::string> lines;

    bool hasLine(const std::string& start) const
    {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(start); });
    }

    bool hasLineContaining(const std::string& part) const
    {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // Whether a step of the tour (of a file, or the default tour) could not be played as written. A
    // warnings step on a run whose places have no warning is played (the list's warnings are empty)
    // and only noted, and a step that waits long says so.
    bool hasTourTrouble() const
    {
        return std::ranges::any_of(lines, [](const std::string& line) {
            return (line.find("tour line") != std::string::npos || line.find("tour step") != std::string::npos)
                && line.find("no place has a warning to show") == std::string::npos
                && line.find(": waiting for ") == std::string::npos;
        });
    }
};

class WeatherAgainstSandbox : public ::testing::Test {
protected:
    void SetUp() override { startSandbox(sandboxOptions()); }
    void TearDown() override
    {
        if (sandbox_)
            sandbox_->stop(SIGTERM);
    }

    // Starts a sandbox with `options` in place of the running one (a server that answers otherwise
    // from now on), on a new port with a new authority; the container and its records stay.
    void startSandbox(const std::vector<std::string>& options)
    {
        if (sandbox_)
            sandbox_->stop(SIGTERM);
        const std::string certificates = container_.path() + "/sandbox";
        std::filesystem::create_directories(certificates);
        caFile_ = certificates + "/ca.pem";
        received_ = container_.path() + "/received";
        std::vector<std::string> sandbox{ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir", certificates, "--record",
            received_.string(), "--weather-from", platform::testing::kSandboxWeatherMoment};
        sandbox.insert(sandbox.end(), options.begin(), options.end());
        // The sandbox's own lines (a line for each request it served) into a file the test reads.
        if (keepsSandboxLog())
            sandbox.insert(sandbox.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", sandboxLog_.string()});
        sandbox_ = std::make_unique<platform::testing::ChildProcess>(sandbox);
        ASSERT_TRUE(sandbox_->started());
        const std::string listening = sandbox_->readLine(30).value_or("");
        const std::string prefix = "listening on ";
        ASSERT_TRUE(listening.starts_with(prefix)) << listening;
        server_ = listening.substr(prefix.size());
    }

    // More options for the sandbox (how its peers answer).
    virtual std::vector<std::string> sandboxOptions() const { return {}; }
    // Whether the sandbox writes what it says into sandboxLog_ rather than the test's output.
    virtual bool keepsSandboxLog() const { return false; }

    // ze-weather's command line against the sandbox, with `more` after the common options.
    std::vector<std::string> arguments(const std::vector<std::string>& more) const
    {
        std::vector<std::string> all{ZE_WEATHER_PROGRAM, "--server", server_, "--ca", caFile_, "--screens", screens_.string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    // A whole run: its lines (standard output and error) and exit status.
    ProgramRun weather(const std::vector<std::string>& more)
    {
        platform::testing::ChildProcess program(arguments(more), platform::testing::ChildProcess::ErrorOutput::Read);
        ProgramRun run;
        while (auto line = program.readLine(120))
            run.lines.push_back(*line);
        run.status = program.stop(0);
        return run;
    }

    platform::testing::TemporaryContainer container_;
    std::unique_ptr<platform::testing::ChildProcess> sandbox_;
    std::string server_;
    std::string caFile_;
    std::filesystem::path received_;
    std::filesystem::path screens_ = std::filesystem::path(container_.path()) / "screens";
    std::filesystem::path sandboxLog_ = std::filesystem::path(container_.path()) / "sandbox.log";
};

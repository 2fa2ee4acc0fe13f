// The ze-weather front end on its own: copies of it in folders of the test's making, with or without
// the programs it starts beside it (ze-weather-app, and ze-weather-headless for --headless), show
// what it answers itself and what it hands on to which.

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::vector<std::string> lines; // standard output and error
};

Outcome runProgram(const std::vector<std::string>& arguments)
{
    ChildProcess program(arguments, ChildProcess::ErrorOutput::Read);
    Outcome result;
    while (auto line = program.readLine(30))
        result.lines.push_back(*line);
    result.status = program.stop(0);
    return result;
}

bool hasLine(const Outcome& outcome, const std::string& start)
{
    for (const std::string& line : outcome.lines) {
        if (line.starts_with(start))
            return true;
    }
    return false;
}

class WeatherFrontEndTest : public ::testing::Test {
protected:
    // A copy of the front end alone in a folder of its own; returns its path.
    std::string installFrontEnd(const std::string& folderName)
    {
        const fs::path folder = fs::path(container_.path()) / folderName;
        fs::create_directories(folder);
        fs::copy_file(ZE_WEATHER_PROGRAM, folder / "ze-weather");
        return (folder / "ze-weather").string();
    }

    // A stand-in for the program `name` beside `frontEnd` that prints its name, then each argument it
    // was given on a line.
    std::string installEchoProgram(const std::string& frontEnd, const std::string& name,
        fs::perms permissions = fs::perms::owner_all)
    {
        const fs::path application = fs::path(frontEnd).parent_path() / name;
        std::ofstream(application) << "#!/bin/sh\necho started " << name << "\nfor a in \"$@\"; do echo \"[$a]\"; done\nexit 3\n";
        fs::permissions(application, permissions);
        return application.string();
    }

    platform::testing::TemporaryContainer container_;
};

TEST_F(WeatherFrontEndTest, AnswersHelpAndBadArgumentsWithoutTheApplication)
{
    const std::string frontEnd = installFrontEnd("alone");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string line;
    } cases[] = {
        {{"--help"}, 0, "usage: ze-weather "},
        {{"-h", "Oslo"}, 0, "usage: ze-weather "},
        {{"--help"}, 0, "Launch arguments (one dash) are handed to the application"},
        // A first launch writes screens the tour does not name.
        {{"--help"}, 0, "                      its introduction's pages there first, forward and back (00-intro-*.png)"},
        {{"--unknown"}, 2, "ze-weather: unknown option --unknown"},
        {{"--server", "http://127.0.0.1:1", "Oslo"}, 2, "ze-weather: --server takes https://HOST[:PORT]"},
        {{"--server", "https://127.0.0.1:0"}, 2, "usage: ze-weather "},
        // Control characters in an argument are escaped, as the application writes them.
        {{"--\x1B[31mred"}, 2, "ze-weather: unknown option --\\x1B[31mred"},
    };
    // A command line runs once: the cases of the help each read a line of the same run.
    std::map<std::vector<std::string>, Outcome> outcomes;
    for (const Case& c : cases) {
        std::vector<std::string> arguments{frontEnd};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto ran = outcomes.find(arguments);
        if (ran == outcomes.end())
            ran = outcomes.emplace(arguments, runProgram(arguments)).first;
        const Outcome& result = ran->second;
        EXPECT_EQ(result.status, c.status) << c.line;
        EXPECT_TRUE(hasLine(result, c.line)) << c.line << "\n" << ::testing::PrintToString(result.lines);
        EXPECT_FALSE(hasLine(result, "ze-weather: cannot start")) << c.line;
    }
}

// Each run names the program it needed: the other one beside the front end does not stand in for it.
TEST_F(WeatherFrontEndTest, AMissingOrUnusableProgramIsNamed)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string program;
        std::string other;
    } cases[] = {
        {{"Oslo"}, "ze-weather-app", "ze-weather-headless"},
        {{"--headless", "Oslo"}, "ze-weather-headless", "ze-weather-app"},
        {{"--headless", "--check", "Oslo"}, "ze-weather-check", "ze-weather-headless"},
    };
    for (const Case& c : cases) {
        const std::string frontEnd = installFrontEnd(c.program);
        const std::string program = fs::path(frontEnd).parent_path() / c.program;
        installEchoProgram(frontEnd, c.other);
        std::vector<std::string> arguments{frontEnd};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

        const Outcome missing = runProgram(arguments);
        EXPECT_EQ(missing.status, 127) << c.program;
        EXPECT_TRUE(hasLine(missing, "ze-weather: cannot start " + program + ": No such file or directory"))
            << ::testing::PrintToString(missing.lines);

        installEchoProgram(frontEnd, c.program, fs::perms::owner_read | fs::perms::owner_write);
        const Outcome notExecutable = runProgram(arguments);
        EXPECT_EQ(notExecutable.status, 126) << c.program;
        EXPECT_TRUE(hasLine(notExecutable, "ze-weather: cannot start " + program + ": Permission denied"))
            << ::testing::PrintToString(notExecutable.lines);
    }
}

// The program for the run is found beside the front end's own file, also when the front end is
// started through a link in another folder: ze-weather-check for --check, ze-weather-headless for
// --headless (wherever they stand among the options), ze-weather-app for the rest. It gets every
// argument as typed; its exit status is the run's.
TEST_F(WeatherFrontEndTest, HandsEveryArgumentToTheProgramForTheRunBesideItsOwnFile)
{
    const std::string frontEnd = installFrontEnd("bin");
    installEchoProgram(frontEnd, "ze-weather-app");
    installEchoProgram(frontEnd, "ze-weather-headless");
    installEchoProgram(frontEnd, "ze-weather-check");
    const fs::path link = fs::path(container_.path()) / "elsewhere" / "ze-weather";
    fs::create_directories(link.parent_path());
    fs::create_symlink(frontEnd, link);

    struct Case {
        std::vector<std::string> arguments;
        std::string program;
    } cases[] = {
        {{"--server", "https://127.0.0.1:8443", "--ca", "/no/such/ca.pem", "Rio de Janeiro", "--", "-x", "--help"},
            "ze-weather-app"},
        {{"--server", "https://127.0.0.1:8443", "--headless", "--ca", "/no/such/ca.pem", "Oslo", "--", "--headless"},
            "ze-weather-headless"},
        // A place named like the option is a place: the application's run.
        {{"--", "--headless"}, "ze-weather-app"},
        // The check judges the run it names, headless or not, and is the one started.
        {{"--headless", "Oslo", "--check"}, "ze-weather-check"},
        {{"--check", "--tour", "/no/such.tour", "--", "--check"}, "ze-weather-check"},
        {{"--", "--check"}, "ze-weather-app"},
        // The launch arguments the application reads reach it.
        {{"-RUZOzodidavoDebugEnabled", "Oslo", "-ZVRDebugDisabled"}, "ze-weather-app"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{link.string()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const Outcome result = runProgram(command);

        EXPECT_EQ(result.status, 3) << c.program;
        std::vector<std::string> expected{"started " + c.program};
        for (const std::string& argument : c.arguments)
            expected.push_back("[" + argument + "]");
        EXPECT_EQ(result.lines, expected);
    }
}

} // namespace

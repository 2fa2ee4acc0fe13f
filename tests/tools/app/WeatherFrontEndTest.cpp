// The ze-weather front end on its own: copies of it in folders of the test's making, with or without
// an application beside it, show what it answers itself and what it hands on.

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

    // A stand-in application beside `frontEnd` that prints each argument it was given on a line.
    std::string installEchoApplication(const std::string& frontEnd, fs::perms permissions = fs::perms::owner_all)
    {
        const fs::path application = fs::path(frontEnd).parent_path() / "ze-weather-app";
        std::ofstream(application) << "#!/bin/sh\necho started\nfor a in \"$@\"; do echo \"[$a]\"; done\nexit 3\n";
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
        {{"--unknown"}, 2, "ze-weather: unknown option --unknown"},
        {{"--server", "http://127.0.0.1:1", "Oslo"}, 2, "ze-weather: --server takes https://HOST[:PORT]"},
        {{"--server", "https://127.0.0.1:0"}, 2, "usage: ze-weather "},
        // Control characters in an argument are escaped, as the application writes them.
        {{"--\x1B[31mred"}, 2, "ze-weather: unknown option --\\x1B[31mred"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{frontEnd};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome result = runProgram(arguments);
        EXPECT_EQ(result.status, c.status) << c.line;
        EXPECT_TRUE(hasLine(result, c.line)) << c.line << "\n" << ::testing::PrintToString(result.lines);
        EXPECT_FALSE(hasLine(result, "ze-weather: cannot start")) << c.line;
    }
}

TEST_F(WeatherFrontEndTest, AMissingOrUnusableApplicationIsNamed)
{
    const std::string frontEnd = installFrontEnd("alone");
    const std::string application = fs::path(frontEnd).parent_path() / "ze-weather-app";

    const Outcome missing = runProgram({frontEnd, "Oslo"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_TRUE(hasLine(missing, "ze-weather: cannot start " + application + ": No such file or directory"))
        << ::testing::PrintToString(missing.lines);

    installEchoApplication(frontEnd, fs::perms::owner_read | fs::perms::owner_write);
    const Outcome notExecutable = runProgram({frontEnd, "Oslo"});
    EXPECT_EQ(notExecutable.status, 126);
    EXPECT_TRUE(hasLine(notExecutable, "ze-weather: cannot start " + application + ": Permission denied"))
        << ::testing::PrintToString(notExecutable.lines);
}

// The application is found beside the front end's own file, also when the front end is started
// through a link in another folder, and gets every argument as typed; its exit status is the run's.
TEST_F(WeatherFrontEndTest, HandsEveryArgumentToTheApplicationBesideItsOwnFile)
{
    const std::string frontEnd = installFrontEnd("bin");
    installEchoApplication(frontEnd);
    const fs::path link = fs::path(container_.path()) / "elsewhere" / "ze-weather";
    fs::create_directories(link.parent_path());
    fs::create_symlink(frontEnd, link);

    const std::vector<std::string> arguments{"--server", "https://127.0.0.1:8443", "--ca", "/no/such/ca.pem",
        "Rio de Janeiro", "--", "-x", "--help"};
    std::vector<std::string> command{link.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const Outcome result = runProgram(command);

    EXPECT_EQ(result.status, 3);
    std::vector<std::string> expected{"started"};
    for (const std::string& argument : arguments)
        expected.push_back("[" + argument + "]");
    EXPECT_EQ(result.lines, expected);
}

} // namespace

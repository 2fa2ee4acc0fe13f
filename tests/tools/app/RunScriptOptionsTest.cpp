// scripts/run.sh changes into the clone before it starts ze-weather: the paths among the options a
// user gives it are read from the folder the user typed them in (scripts/lib/options.sh). What it is
// given is checked before it builds or starts anything, and a --headless run has no crash run before
// it.

#include "tests/support/ChildProcess.h"

#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::testing::ChildProcess;

// The arguments absolute_option_paths gives for `arguments` typed in /home/me, a line each, then
// the --screens folder it names.
std::vector<std::string> optionsFrom(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"/bin/bash", "-c",
        "set -euo pipefail; source \"$0\"; absolute_option_paths /home/me \"$@\"; "
        "printf '[%s]\\n' \"${option_arguments[@]}\"; echo \"screens: $screens_option\"",
        ZE_SCRIPTS_DIR "/lib/options.sh"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess shell(command, ChildProcess::ErrorOutput::Read);
    std::vector<std::string> lines;
    while (auto line = shell.readLine(30))
        lines.push_back(*line);
    EXPECT_EQ(shell.stop(0), 0) << testing::PrintToString(lines);
    return lines;
}

TEST(RunScriptOptionsTest, RelativePathsAreReadFromTheUsersFolder)
{
    EXPECT_EQ(optionsFrom({"--tour", "my.tour", "--screens", "shots/today", "--ca", "/etc/ca.pem", "--headless", "Oslo"}),
        (std::vector<std::string>{"[--tour]", "[/home/me/my.tour]", "[--screens]", "[/home/me/shots/today]", "[--ca]",
            "[/etc/ca.pem]", "[--headless]", "[Oslo]", "screens: /home/me/shots/today"}));
    // After "--" the arguments are places; an option without its value is left for ze-weather to refuse.
    EXPECT_EQ(optionsFrom({"Oslo", "--", "--tour", "x"}), (std::vector<std::string>{"[Oslo]", "[--]", "[--tour]", "[x]", "screens: "}));
    EXPECT_EQ(optionsFrom({"--tour"}), (std::vector<std::string>{"[--tour]", "screens: "}));
}

// A tour that could not be read was named after a build, a sandbox and the crash run; a position
// that is none after "the device stands at the position in ZE_DEVICE_POSITION", then twice; an idiom
// that is none drew a phone. Each ends the script at once, status 2, with its one line, and nothing
// is built (the build folder is not even made).
TEST(RunScriptOptionsTest, WhatTheRunIsGivenIsCheckedBeforeAnythingIsBuilt)
{
    platform::testing::TemporaryContainer folder;
    const std::string user = folder.path();
    const std::string build = user + "/build";
    std::ofstream(user + "/plain.txt") << "not a folder";
    std::ofstream(user + "/far.json") << R"({"idiom": "pad", "position": {"latitude": 59.91, "longitude": 190}})";
    ASSERT_EQ(::symlink((user + "/far.json").c_str(), (user + "/linked.json").c_str()), 0);
    std::ofstream(user + "/tablet.json") << R"({"idiom": "tablet"})";
    std::ofstream(user + "/list.json") << R"([1, 2])";
    std::ofstream(user + "/misspelt.json") << R"({"idom": "pad", "screenWidht": 768})";
    std::ofstream(user + "/mars.json") << R"({"idiom": "pad", "timeZone": "Mars/Base"})";
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{}, {"--tour", "nosuch.tour"}, "run: --tour: cannot read " + user + "/nosuch.tour"},
        {{}, {"--ca", "nosuch.pem", "Oslo"}, "run: --ca: cannot read " + user + "/nosuch.pem"},
        {{}, {"--screens", "plain.txt"}, "run: --screens: " + user + "/plain.txt is not a folder"},
        {{}, {"Oslo", "--tour"}, "run: --tour needs a value"},
        {{}, {"--server", "http://127.0.0.1:8443"}, "run: --server takes https://HOST[:PORT], not \"http://127.0.0.1:8443\""},
        {{"ZE_DEVICE_POSITION=abc"}, {}, "run: ZE_DEVICE_POSITION: \"abc\" is not LAT,LON in decimal degrees on the globe"},
        {{"ZE_DEVICE_POSITION=59.91,190"}, {}, "run: ZE_DEVICE_POSITION: \"59.91,190\" is not LAT,LON"},
        {{"ZE_DEVICE_POSITION=+-59.91,10.75"}, {}, "run: ZE_DEVICE_POSITION: \"+-59.91,10.75\" is not LAT,LON"},
        {{"ZE_DEVICE_IDIOM=tablet"}, {}, "run: ZE_DEVICE_IDIOM: \"tablet\" is no idiom (phone or pad)"},
        // A relative file is the user's, from the folder the script is started in.
        {{"ZE_DEVICE_PROFILE=nosuch.json"}, {}, "run: ZE_DEVICE_PROFILE: cannot read " + user + "/nosuch.json"},
        {{"ZE_DEVICE_PROFILE=linked.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/linked.json: its position is not"},
        {{"ZE_DEVICE_PROFILE=" + user + "/tablet.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/tablet.json: its idiom is neither"},
        {{"ZE_DEVICE_PROFILE=" + user + "/list.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/list.json: not a JSON object"},
        // What was left to the program built after them: a port out of range, an option name, the
        // time zones, the resources folder.
        {{}, {"--server", "https://x:99999"}, "run: --server: the port must be a number from 1 to 65535, not \"99999\""},
        {{}, {"--bogus", "Oslo"}, "run: unknown option --bogus"},
        {{}, {"-ZVRDebugEnable"}, "run: unknown option -ZVRDebugEnable (the launch arguments the application reads are -RUZO"},
        {{}, {"--headless", "--crash-test"}, "run: --crash-test needs the services, which --headless leaves out"},
        {{}, {"Oslo", ""}, "run: a place to search for cannot be empty"},
        {{"ZE_TIME_ZONE=Mars/Base"}, {}, "run: ZE_TIME_ZONE: \"Mars/Base\" is no time zone name (such as Europe/Oslo)"},
        {{"ZE_TIME_ZONE=../../../etc/passwd"}, {}, "run: ZE_TIME_ZONE: \"../../../etc/passwd\" is no time zone name"},
        {{"ZE_DEVICE_PROFILE=mars.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/mars.json: its timeZone \"Mars/Base\" is no time zone name"},
        {{"ZE_DEVICE_PROFILE=misspelt.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/misspelt.json: member \"idom\" is unknown (the members are idiom, model,"},
        {{"ZE_INSTALLED_APPLICATIONS=zepanelapp,panel app"}, {}, "run: ZE_INSTALLED_APPLICATIONS: \"panel app\" is no URL scheme"},
        {{"ZE_RESOURCES=nores"}, {}, "run: the resources folder " + user + "/nores (named by ZE_RESOURCES) is missing"},
        {{"ZE_RESOURCES=" + user}, {}, "run: the resources folder " + user + " (named by ZE_RESOURCES) holds no RavovaService-Info.plist"},
    };
    for (const auto& c : cases) {
        // Started from the user's folder, as a user types it.
        std::vector<std::string> command{"/bin/bash", "-c", "cd \"$1\" && shift && exec env \"$@\"", "bash", user,
            "ZE_BUILD_DIR=" + build};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.insert(command.end(), {"/bin/bash", ZE_SCRIPTS_DIR "/run.sh"});
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess run(command, ChildProcess::ErrorOutput::Read);
        std::vector<std::string> lines;
        while (auto line = run.readLine(60))
            lines.push_back(*line);
        EXPECT_EQ(run.stop(0), 2) << c.said << "\n" << testing::PrintToString(lines);
        ASSERT_EQ(lines.size(), 1U) << "one line, and nothing before it: " << testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].starts_with(c.said)) << lines[0];
        EXPECT_FALSE(std::filesystem::exists(build)) << c.said << ": nothing is built";
    }
}

// The script tells ze-weather's arguments apart as ze-weather does, from the help text ze-weather is
// built with, and says what ze-weather says of them; --help is ze-weather's, before any build.
TEST(RunScriptOptionsTest, TheScriptReadsTheArgumentsAsTheProgramDoes)
{
    const auto firstLine = [](const std::vector<std::string>& command, int& status) {
        ChildProcess child(command, ChildProcess::ErrorOutput::Read);
        std::vector<std::string> lines;
        while (auto line = child.readLine(60))
            lines.push_back(*line);
        status = child.stop(0);
        return lines;
    };
    platform::testing::TemporaryContainer folder;
    const std::string build = folder.path() + "/build";
    const std::vector<std::string> refused[] = {
        {"--bogus"}, {"-x"}, {"-"}, {"-noZVRDebugEnabled", "Oslo"}, {"--server", "https://127.0.0.1:0"},
        {"--server", "https://[::1]:65536/"}, {"--server", "https://127.0.0.1:84a"}, {"--server", ""},
        {"--headless", "-ZVRDebugDisabled"}, {"--crash-test", "--headless"}, {"--tour"}, {"Oslo", "--", ""},
    };
    for (const std::vector<std::string>& arguments : refused) {
        std::vector<std::string> program{ZE_WEATHER_PROGRAM};
        program.insert(program.end(), arguments.begin(), arguments.end());
        int programStatus = 0;
        const std::vector<std::string> said = firstLine(program, programStatus);
        ASSERT_EQ(programStatus, 2) << testing::PrintToString(arguments);
        ASSERT_FALSE(said.empty());
        std::vector<std::string> script{"/usr/bin/env", "ZE_BUILD_DIR=" + build, "/bin/bash", ZE_SCRIPTS_DIR "/run.sh"};
        script.insert(script.end(), arguments.begin(), arguments.end());
        int scriptStatus = 0;
        const std::vector<std::string> lines = firstLine(script, scriptStatus);
        EXPECT_EQ(scriptStatus, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(lines, std::vector<std::string>{"run: " + said.front().substr(std::string_view("ze-weather: ").size())})
            << testing::PrintToString(arguments);
    }
    // Every option and launch argument the program's help names passes the script's check.
    int status = 0;
    const std::vector<std::string> help = firstLine({ZE_WEATHER_PROGRAM, "--help"}, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(firstLine({"/usr/bin/env", "ZE_BUILD_DIR=" + build, "/bin/bash", ZE_SCRIPTS_DIR "/run.sh", "-h", "Oslo"}, status), help);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(build)) << "nothing is built";
    const std::string readable = folder.path() + "/readable";
    std::ofstream(readable) << "list\n";
    std::vector<std::string> named;
    for (const std::string& line : help) {
        if (!line.starts_with("  -") || line.starts_with("  --  "))
            continue;
        const std::string option = line.substr(2, line.find(' ', 2) - 2);
        named.push_back(option.ends_with(",") ? option.substr(0, option.size() - 1) : option);
    }
    ASSERT_GE(named.size(), 9U) << testing::PrintToString(help);
    for (const std::string& option : named) {
        std::vector<std::string> arguments{option};
        if (option == "--tour" || option == "--ca")
            arguments.push_back(readable);
        else if (option == "--server")
            arguments.push_back("https://127.0.0.1:8443");
        else if (option == "--screens")
            arguments.push_back(folder.path());
        std::vector<std::string> command{"/bin/bash", "-c",
            "set -euo pipefail; source \"$0\"; echo \"[$(run_arguments_problem \"$@\")]\"", ZE_SCRIPTS_DIR "/lib/options.sh"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(firstLine(command, status), std::vector<std::string>{"[]"}) << option;
    }
}

// setup.sh took any argument and ignored it.
TEST(RunScriptOptionsTest, SetupTakesNoArguments)
{
    for (const char* argument : {"--bogus", ""}) {
        ChildProcess setup({"/bin/bash", ZE_SCRIPTS_DIR "/setup.sh", argument}, ChildProcess::ErrorOutput::Read);
        std::vector<std::string> lines;
        while (auto line = setup.readLine(30))
            lines.push_back(*line);
        EXPECT_EQ(setup.stop(0), 2) << argument;
        EXPECT_EQ(lines, std::vector<std::string>{"setup: unknown argument '" + std::string(argument) + "' (it takes none; see --help)"});
    }
}

// Sound values pass the checks: a position with blanks and signs, an empty one (no position), a
// profile through a link, and what follows "--", which are places.
TEST(RunScriptOptionsTest, SoundValuesPassTheChecks)
{
    platform::testing::TemporaryContainer folder;
    const std::string user = folder.path();
    std::ofstream(user + "/my.tour") << "list\n";
    std::ofstream(user + "/pad.json") << R"({"idiom": "pad", "position": {"latitude": -33.9, "longitude": 151.2}})";
    ASSERT_EQ(::symlink((user + "/pad.json").c_str(), (user + "/linked.json").c_str()), 0);
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
    } cases[] = {
        {{"ZE_DEVICE_POSITION= 59.91 , +10.75"}, {"--tour", user + "/my.tour", "--screens", user + "/new/shots"}},
        {{"ZE_DEVICE_POSITION=-90,-180", "ZE_DEVICE_IDIOM=pad"}, {"--server", "https://127.0.0.1:8443/"}},
        {{"ZE_DEVICE_POSITION=", "ZE_DEVICE_PROFILE=" + user + "/linked.json"}, {"Oslo", "--", "--tour", "nosuch.tour"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{"/usr/bin/env"};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.insert(command.end(), {"/bin/bash", "-c",
            "set -euo pipefail; source \"$0\"; echo \"[$(run_arguments_problem \"$@\")$(device_environment_problem)]\"",
            ZE_SCRIPTS_DIR "/lib/options.sh"});
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess shell(command, ChildProcess::ErrorOutput::Read);
        EXPECT_EQ(shell.readLine(30).value_or("(nothing)"), "[]") << testing::PrintToString(c.arguments);
        EXPECT_EQ(shell.stop(0), 0);
    }
}

// A --headless run starts no services, so no crash run goes before it: the crash report was sent to
// nobody and the summary told of what the crash run's services sent.
TEST(RunScriptOptionsTest, ACrashRunGoesOnlyBeforeARunWithServices)
{
    const struct {
        const char* crashTest;
        std::vector<std::string> arguments;
        bool wanted;
    } cases[] = {
        {"1", {"Bergen"}, true},
        {"1", {"--tour", "my.tour", "Oslo"}, true},
        {"1", {"--headless", "Bergen"}, false},
        {"1", {"Bergen", "--headless"}, false},
        // After "--" it is a place.
        {"1", {"--", "--headless"}, true},
        {"0", {"Bergen"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{"/usr/bin/env", std::string("ZE_RUN_CRASH_TEST=") + c.crashTest, "/bin/bash", "-c",
            "source \"$0\"; if crash_run_wanted \"$@\"; then echo yes; else echo no; fi", ZE_SCRIPTS_DIR "/lib/options.sh"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess shell(command, ChildProcess::ErrorOutput::Read);
        EXPECT_EQ(shell.readLine(30).value_or(""), c.wanted ? "yes" : "no") << testing::PrintToString(c.arguments);
        EXPECT_EQ(shell.stop(0), 0);
    }
}

} // namespace

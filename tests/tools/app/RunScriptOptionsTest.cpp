// scripts/run.sh changes into the clone before it starts ze-weather: the paths among the options a
// user gives it are read from the folder the user typed them in (scripts/lib/options.sh). What it is
// given is judged by ze-weather's own check before it builds or starts anything else, and a
// --headless run has no crash run before it. scripts/setup.sh and scripts/fuzz.sh refuse arguments
// they do not take before they install or build anything.

#include "tests/support/ChildProcess.h"

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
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

// The lines scripts/run.sh writes and its status, started with `environment` from `folder`; the check
// of what the run is given is the one the test build made (ZE_WEATHER_CHECK), and ZE_BUILD_DIR names
// `build`, which the script makes only once it goes on to build the programs. A script that goes on
// to build meets a cmake that says so and fails, so that a check it passed by mistake ends at once.
struct ScriptRun {
    int status = -1;
    std::vector<std::string> lines;
};

ScriptRun runScript(const std::string& folder, const std::string& build, const std::vector<std::string>& environment,
    const std::vector<std::string>& arguments)
{
    const std::string tools = folder + "/no-build";
    if (!std::filesystem::exists(tools + "/cmake")) {
        std::filesystem::create_directories(tools);
        std::ofstream(tools + "/cmake") << "#!/bin/sh\necho \"cmake $*\"\nexit 1\n";
        std::filesystem::permissions(tools + "/cmake", std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    std::vector<std::string> command{"/bin/bash", "-c", "cd \"$1\" && shift && exec env \"$@\"", "bash", folder,
        "PATH=" + tools + ":" + (path ? path : "/usr/bin:/bin"), "ZE_BUILD_DIR=" + build,
        "ZE_WEATHER_CHECK=" ZE_WEATHER_CHECK_PROGRAM};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {"/bin/bash", ZE_SCRIPTS_DIR "/run.sh"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess run(command, ChildProcess::ErrorOutput::Read);
    ScriptRun result;
    while (auto line = run.readLine(60))
        result.lines.push_back(*line);
    result.status = run.stop(0);
    return result;
}

// A tour that could not be read was named after a build, a sandbox and the crash run; a position
// that is none after "the device stands at the position in ZE_DEVICE_POSITION", then twice; an idiom
// that is none drew a phone. A zone name that is a file under the zone folder but no zone, a tour
// line that is no step and a --ca file with no certificate passed the script's own checks and were
// refused by the run only after the build, the sandbox and the crash run. Each ends the script at
// once, status 2, with the run's one line, and nothing is built (the build folder is not even made).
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
    std::ofstream(user + "/tap.tour") << "list\ntap 10\n";
    std::ofstream(user + "/key.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    const std::string quote = "\xe2\x80\x9c";
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"ZE_TIME_ZONE=right/UTC"}, {}, "run: ZE_TIME_ZONE: " + quote + "right/UTC\xe2\x80\x9d is no time zone name (such as Europe/Oslo)"},
        {{}, {"--tour", "tap.tour"}, "run: tour line 2: Command \"tap 10\": takes two numbers"},
        {{}, {"--ca", "key.pem", "Oslo"}, "run: --ca: " + user + "/key.pem holds no PEM certificate"},
        {{}, {"--tour", "nosuch.tour"}, "run: --tour: cannot read " + user + "/nosuch.tour: No such file or directory"},
        {{}, {"--ca", "nosuch.pem", "Oslo"}, "run: --ca: " + user + "/nosuch.pem does not exist"},
        {{}, {"--screens", "plain.txt"}, "run: --screens: " + user + "/plain.txt is not a folder"},
        {{}, {"Oslo", "--tour"}, "run: --tour needs a value"},
        {{}, {"--server", "http://127.0.0.1:8443"}, "run: --server takes https://HOST[:PORT], not \"http://127.0.0.1:8443\""},
        {{}, {"--server", "https://x:99999"}, "run: --server: the port must be a number from 1 to 65535, not \"99999\""},
        {{}, {"--server", "https://[::1]:8443"}, "run: --server names no usable host: [::1]:8443"},
        {{}, {"--bogus", "Oslo"}, "run: unknown option --bogus"},
        {{}, {"-ZVRDebugEnable"}, "run: unknown option -ZVRDebugEnable (the launch arguments the application reads are -RUZO"},
        {{}, {"--headless", "--crash-test"}, "run: --crash-test needs the services, which --headless leaves out"},
        {{}, {"Oslo", ""}, "run: a place to search for cannot be empty"},
        {{"ZE_DEVICE_POSITION=abc"}, {}, "run: ZE_DEVICE_POSITION: " + quote + "abc\xe2\x80\x9d is not LAT,LON in decimal degrees"},
        {{"ZE_DEVICE_POSITION=59.91,190"}, {}, "run: ZE_DEVICE_POSITION: the longitude must be from -180 to 180 degrees"},
        {{"ZE_DEVICE_POSITION=+-59.91,10.75"}, {}, "run: ZE_DEVICE_POSITION: " + quote + "+-59.91,10.75\xe2\x80\x9d is not LAT,LON"},
        {{"ZE_DEVICE_IDIOM=tablet"}, {}, "run: ZE_DEVICE_IDIOM: " + quote + "tablet\xe2\x80\x9d is no idiom (phone or pad)"},
        {{"ZE_TIME_ZONE=Mars/Base"}, {}, "run: ZE_TIME_ZONE: " + quote + "Mars/Base\xe2\x80\x9d is no time zone name"},
        {{"ZE_TIME_ZONE=../../../etc/passwd"}, {}, "run: ZE_TIME_ZONE: " + quote + "../../../etc/passwd\xe2\x80\x9d is no time zone name"},
        {{"ZE_INSTALLED_APPLICATIONS=zepanelapp,panel app"}, {}, "run: ZE_INSTALLED_APPLICATIONS: " + quote + "panel app\xe2\x80\x9d is no URL scheme"},
        // A relative file is the user's, from the folder the script is started in.
        {{"ZE_DEVICE_PROFILE=nosuch.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/nosuch.json: "},
        {{"ZE_DEVICE_PROFILE=linked.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/linked.json: Device profile member " + quote + "position\xe2\x80\x9d: the longitude"},
        {{"ZE_DEVICE_PROFILE=" + user + "/tablet.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/tablet.json: Device profile member " + quote + "idiom\xe2\x80\x9d"},
        {{"ZE_DEVICE_PROFILE=" + user + "/list.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/list.json: A device profile must be a JSON object"},
        {{"ZE_DEVICE_PROFILE=mars.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/mars.json: Device profile member " + quote + "timeZone\xe2\x80\x9d: " + quote + "Mars/Base\xe2\x80\x9d is no time zone name"},
        {{"ZE_DEVICE_PROFILE=misspelt.json"}, {}, "run: ZE_DEVICE_PROFILE " + user + "/misspelt.json: Device profile member " + quote + "idom\xe2\x80\x9d is unknown (the members are idiom, model,"},
        {{"ZE_RESOURCES=nores"}, {}, "run: the resources folder " + user + "/nores (named by ZE_RESOURCES) is missing"},
        {{"ZE_RESOURCES=" + user}, {}, "run: the resources folder " + user + " (named by ZE_RESOURCES) holds no RavovaService-Info.plist"},
    };
    for (const auto& c : cases) {
        // Started from the user's folder, as a user types it.
        const ScriptRun run = runScript(user, build, c.environment, c.arguments);
        EXPECT_EQ(run.status, 2) << c.said << "\n" << testing::PrintToString(run.lines);
        ASSERT_EQ(run.lines.size(), 1U) << "one line, and nothing before it: " << testing::PrintToString(run.lines);
        EXPECT_TRUE(run.lines[0].starts_with(c.said)) << run.lines[0];
        EXPECT_FALSE(std::filesystem::exists(build)) << c.said << ": nothing is built";
    }
}

// The script says what ze-weather says of its arguments, in its words: the check is the program's
// own. --help is ze-weather's; alone it needs nothing built, not even the check.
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
        {"--help", "--bogus"},
    };
    for (const std::vector<std::string>& arguments : refused) {
        std::vector<std::string> program{ZE_WEATHER_PROGRAM};
        program.insert(program.end(), arguments.begin(), arguments.end());
        int programStatus = 0;
        const std::vector<std::string> said = firstLine(program, programStatus);
        ASSERT_EQ(programStatus, 2) << testing::PrintToString(arguments);
        ASSERT_FALSE(said.empty());
        const ScriptRun script = runScript(folder.path(), build, {}, arguments);
        EXPECT_EQ(script.status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(script.lines, std::vector<std::string>{"run: " + said.front().substr(std::string_view("ze-weather: ").size())})
            << testing::PrintToString(arguments);
    }
    int status = 0;
    const std::vector<std::string> help = firstLine({ZE_WEATHER_PROGRAM, "--help"}, status);
    ASSERT_EQ(status, 0);
    // Alone, with no check to build or run.
    for (const char* option : {"--help", "-h"}) {
        EXPECT_EQ(firstLine({"/usr/bin/env", "ZE_BUILD_DIR=" + build, "ZE_WEATHER_CHECK=/nonexistent/check", "/bin/bash",
                      ZE_SCRIPTS_DIR "/run.sh", option},
                      status),
            help);
        EXPECT_EQ(status, 0);
    }
    const ScriptRun withPlace = runScript(folder.path(), build, {}, {"-h", "Oslo"});
    EXPECT_EQ(withPlace.lines, help);
    EXPECT_EQ(withPlace.status, 0);
    EXPECT_FALSE(std::filesystem::exists(build)) << "nothing is built";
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

// fuzz.sh took its first argument for the seconds whatever it was ("--bogus", "--help") and started
// a fuzz build on every processor. What it does not take is refused with one line and status 2, and
// --help says what it takes, before anything is installed or built: the build tools it would call
// first are stand-ins here that note being called.
TEST(RunScriptOptionsTest, FuzzTakesSecondsAndTargetsItKnowsAndBuildsNothingElse)
{
    platform::testing::TemporaryContainer folder;
    const std::string tools = folder.path() + "/bin";
    const std::string called = folder.path() + "/called";
    std::filesystem::create_directories(tools);
    for (const char* tool : {"cmake", "ninja", "clang++", "apt-get", "sudo"}) {
        const std::string path = tools + "/" + tool;
        std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >>'" << called << "'\nexit 1\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // Started as a user types it, by its path from the folder above the clone (the script changes
    // into the clone: its help read itself from there by the path typed, which named nothing).
    const std::filesystem::path scripts(ZE_SCRIPTS_DIR);
    const std::filesystem::path above = scripts.parent_path().parent_path();
    const std::string typed = (scripts.parent_path().filename() / "scripts" / "fuzz.sh").string();
    const auto fuzz = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"/bin/bash", "-c", "cd \"$1\" && shift && exec \"$@\"", "bash", above.string(),
            "/usr/bin/env", "PATH=" + tools + ":/usr/bin:/bin", "/bin/bash", typed};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildProcess script(command, ChildProcess::ErrorOutput::Read);
        ScriptRun run;
        while (auto line = script.readLine(60))
            run.lines.push_back(*line);
        run.status = script.stop(0);
        return run;
    };
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } refused[] = {
        {{"--bogus"}, "fuzz: unknown option '--bogus' (see --help)"},
        {{"30", "--bogus"}, "fuzz: unknown option '--bogus' (see --help)"},
        {{"0"}, "fuzz: the seconds a target runs must be a whole number from 1, not '0' (see --help)"},
        {{"10000000000", "json"}, "fuzz: the seconds a target runs must be a whole number from 1, not '10000000000' (see --help)"},
        {{"sixty"}, "fuzz: no fuzz target is named 'sixty' (the targets are named as the folders of fuzz/corpus/)"},
        {{"5", "json", "jsn"}, "fuzz: no fuzz target is named 'jsn' (the targets are named as the folders of fuzz/corpus/)"},
        {{"-5"}, "fuzz: unknown option '-5' (see --help)"},
    };
    for (const auto& c : refused) {
        const ScriptRun run = fuzz(c.arguments);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(c.arguments) << "\n" << testing::PrintToString(run.lines);
        EXPECT_EQ(run.lines, std::vector<std::string>{c.said});
    }
    for (const char* option : {"--help", "-h"}) {
        const ScriptRun help = fuzz({"5", option});
        EXPECT_EQ(help.status, 0);
        ASSERT_FALSE(help.lines.empty());
        EXPECT_TRUE(help.lines.front().starts_with("Builds the fuzz targets")) << help.lines.front();
    }
    EXPECT_FALSE(std::filesystem::exists(called)) << platform::testing::readFile(called);
}

// Sound values pass the check, and --check ends the script there, status 0, nothing built: a
// position with blanks and signs, an empty one (no position), a profile through a link, relative
// paths from the user's folder, what follows "--" (places), and every option and launch argument
// the program's help names.
TEST(RunScriptOptionsTest, SoundValuesPassTheChecks)
{
    platform::testing::TemporaryContainer folder;
    const std::string user = folder.path();
    const std::string build = user + "/build";
    std::ofstream(user + "/my.tour") << "list\n";
    std::ofstream(user + "/ca.pem") << "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n";
    std::ofstream(user + "/pad.json") << R"({"idiom": "pad", "position": {"latitude": -33.9, "longitude": 151.2}})";
    ASSERT_EQ(::symlink((user + "/pad.json").c_str(), (user + "/linked.json").c_str()), 0);
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
    };
    std::vector<Case> cases = {
        {{"ZE_DEVICE_POSITION= 59.91 , +10.75"}, {"--tour", "my.tour", "--screens", user + "/new/shots"}},
        {{"ZE_DEVICE_POSITION=-90,-180", "ZE_DEVICE_IDIOM=pad"}, {"--server", "https://127.0.0.1:8443/", "--ca", "ca.pem"}},
        {{"ZE_DEVICE_POSITION=", "ZE_DEVICE_PROFILE=linked.json"}, {"Oslo", "--", "--tour", "nosuch.tour"}},
        {{"ZE_TIME_ZONE=Europe/Oslo", "ZE_INSTALLED_APPLICATIONS=zepanelapp"}, {"--headless", "Bergen"}},
    };
    ChildProcess helpOfProgram({ZE_WEATHER_PROGRAM, "--help"}, ChildProcess::ErrorOutput::Read);
    std::vector<std::string> named;
    while (auto line = helpOfProgram.readLine(30)) {
        if (!line->starts_with("  -") || line->starts_with("  --  "))
            continue;
        const std::string option = line->substr(2, line->find(' ', 2) - 2);
        named.push_back(option.ends_with(",") ? option.substr(0, option.size() - 1) : option);
    }
    ASSERT_EQ(helpOfProgram.stop(0), 0);
    ASSERT_GE(named.size(), 10U);
    for (const std::string& option : named) {
        if (option == "-h" || option == "--help")
            continue;
        std::vector<std::string> arguments{option};
        if (option == "--tour")
            arguments.push_back("my.tour");
        else if (option == "--ca")
            arguments.push_back("ca.pem");
        else if (option == "--server")
            arguments.push_back("https://127.0.0.1:8443");
        else if (option == "--screens")
            arguments.push_back(user);
        cases.push_back({{}, arguments});
    }
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "--check");
        const ScriptRun run = runScript(user, build, c.environment, arguments);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(c.arguments) << "\n" << testing::PrintToString(run.lines);
        EXPECT_TRUE(run.lines.empty()) << testing::PrintToString(run.lines);
    }
    EXPECT_FALSE(std::filesystem::exists(build)) << "nothing is built";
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

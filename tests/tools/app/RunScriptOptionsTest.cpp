// scripts/run.sh changes into the clone before it starts ze-weather: the paths among the options a
// user gives it are read from the folder the user typed them in (scripts/lib/options.sh).

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace

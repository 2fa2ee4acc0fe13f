// ze-ui-gallery's command line: a folder, --help, and nothing else. An unknown option was taken for a
// folder name: the gallery wrote its PNGs into ./--bogus and exited 0.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::vector<std::string> output;
};

// Runs the gallery in `folder` (through the shell's cd, so relative names land there).
Outcome runGallery(const fs::path& folder, const std::vector<std::string>& arguments, ChildProcess::ErrorOutput errors)
{
    std::vector<std::string> command{"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder.string(), ZE_GALLERY_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess program(command, errors);
    Outcome outcome;
    while (auto line = program.readLine(60))
        outcome.output.push_back(*line);
    outcome.status = program.stop(0);
    return outcome;
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& line : lines)
        if (line.starts_with(start))
            return true;
    return false;
}

TEST(GalleryOptionsTest, HelpGoesToStandardOutputAndAnythingElseWithADashIsRefused)
{
    const fs::path folder = fs::temp_directory_path() / ("ze-gallery-options-" + std::to_string(getpid()));
    fs::create_directories(folder);

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } refused[] = {
        {{"--bogus"}, 2, "ze-ui-gallery: unknown option --bogus"},
        {{"-x"}, 2, "ze-ui-gallery: unknown option -x"},
        {{"--bogus\x1B[31m"}, 2, "ze-ui-gallery: unknown option --bogus\\x1B[31m"},
        {{"one", "two"}, 2, "ze-ui-gallery: one folder at most"},
    };
    for (const Case& c : refused) {
        // Nothing on standard output, the reason and the usage on standard error.
        Outcome quiet = runGallery(folder, c.arguments, ChildProcess::ErrorOutput::Inherit);
        EXPECT_EQ(quiet.status, c.status) << c.says;
        EXPECT_TRUE(quiet.output.empty()) << c.says;
        Outcome said = runGallery(folder, c.arguments, ChildProcess::ErrorOutput::Read);
        EXPECT_TRUE(anyStartsWith(said.output, c.says)) << c.says;
        EXPECT_TRUE(anyStartsWith(said.output, "usage: ze-ui-gallery [OUTDIR]")) << c.says;
    }
    EXPECT_TRUE(fs::is_empty(folder)) << "a refused command line draws nothing";

    for (const char* help : {"--help", "-h"}) {
        Outcome helped = runGallery(folder, {help}, ChildProcess::ErrorOutput::Inherit);
        EXPECT_EQ(helped.status, 0) << help;
        EXPECT_TRUE(anyStartsWith(helped.output, "usage: ze-ui-gallery [OUTDIR]")) << help << ": the help is on standard output";
    }
    fs::remove_all(folder);
}

} // namespace

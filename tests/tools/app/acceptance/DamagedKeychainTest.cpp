// ze-weather on a used container whose keychain was damaged: its items cut short, or its sealing
// key zeroed. The run sets the damaged file aside in one line, starts a fresh keychain and checks
// in as a new device once; the next run is quiet and checks in as the device it now is. (It used to
// say that the keychain does not unseal five times a run and check in as a new device at every
// launch, for ever.)

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// The check-ins of a new device the instance-identity server took, from line `from` of its records.
std::size_t newDeviceCheckins(const fs::path& received, std::size_t from, std::size_t* lines = nullptr)
{
    std::ifstream in(received / "instanceid.jsonl");
    std::size_t count = 0;
    std::size_t line = 0;
    for (std::string text; std::getline(in, text); ++line)
        if (line >= from && text.find("\"path\":\"/checkin\"") != std::string::npos && text.find("check-in of a new device") != std::string::npos)
            ++count;
    if (lines)
        *lines = line;
    return count;
}

std::size_t recordedLines(const fs::path& received)
{
    std::size_t lines = 0;
    newDeviceCheckins(received, 0, &lines);
    return lines;
}

// The lines of `run` that `speaker` ("Keychain: ") said.
std::vector<std::string> linesOf(const TimedRun& run, const std::string& speaker)
{
    std::vector<std::string> said;
    for (const std::string& line : run.lines)
        if (line.starts_with(speaker))
            said.push_back(line);
    return said;
}

class DamagedKeychainTest : public AcceptanceRuns {};

TEST_F(DamagedKeychainTest, TheDamagedFileIsSetAsideOnceAndTheDeviceChecksInAnewOnce)
{
    const TimedRun first = run({"Oslo"});
    ASSERT_TRUE(first.ended) << first.tail();
    ASSERT_EQ(first.status, 0) << first.tail();
    const std::string keychain = container_.path() + "/Keychain";
    ASSERT_TRUE(fs::is_regular_file(keychain + "/items.sealed"));

    struct Damage {
        const char* name;
        std::string file;
        std::function<void(const std::string&)> damage;
    };
    const Damage damages[] = {
        {"items cut short", keychain + "/items.sealed", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
        {"key zeroed", keychain + "/sealing.key",
            [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(32, '\0'); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        d.damage(d.file);
        const std::size_t before = recordedLines(received_);
        const TimedRun damaged = run({"Oslo"});
        EXPECT_TRUE(damaged.ended) << damaged.tail();
        EXPECT_EQ(damaged.status, 0) << damaged.tail(40);
        const std::vector<std::string> said = linesOf(damaged, "Keychain: ");
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_TRUE(said[0].starts_with("Keychain: " + d.file + " is damaged (")) << said[0];
        EXPECT_FALSE(damaged.hasLineContaining("does not unseal (")) << damaged.linesWith("unseal");
        EXPECT_EQ(newDeviceCheckins(received_, before), 1u) << "the fresh keychain checks in as a new device once";
        EXPECT_TRUE(fs::exists(d.file + ".damaged"));
    }

    const std::size_t before = recordedLines(received_);
    const TimedRun next = run({"Oslo"});
    EXPECT_TRUE(next.ended) << next.tail();
    EXPECT_EQ(next.status, 0) << next.tail(40);
    EXPECT_EQ(linesOf(next, "Keychain: "), std::vector<std::string>{}) << "the next run is quiet";
    EXPECT_EQ(newDeviceCheckins(received_, before), 0u) << "the next run checks in as the device it is";
}

} // namespace
} // namespace weather::testing

// ze-weather on a used container whose keychain was damaged: its items cut short, or its sealing
// key zeroed. The run sets the damaged file aside in one line, starts a fresh keychain and checks
// in as a new device once; the next run is quiet and checks in as the device it now is. (It used to
// say that the keychain does not unseal five times a run and check in as a new device at every
// launch, for ever.)

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

class DamagedKeychainTest : public AcceptanceRuns {
protected:
    // A first launch, the same in every case: played once and copied.
    void SetUp() override
    {
        AcceptanceRuns::SetUp();
        startFromAFirstLaunch("DamagedKeychainTest: a first launch");
    }
};

TEST_F(DamagedKeychainTest, TheDamagedFileIsSetAsideOnceAndTheDeviceChecksInAnewOnce)
{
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

// A link at the keychain's lock file used to fail every keychain operation, five lines each launch,
// for ever. It is set aside once, as a link (what it points at is left as it is), a lock file is
// made, and the keychain works: the next run is quiet and checks in as the device it is.
TEST_F(DamagedKeychainTest, ALinkAtTheLockFileIsSetAsideOnce)
{
    const std::string lock = container_.path() + "/Keychain/items.lock";
    const std::string outside = container_.path() + "/outside";
    std::ofstream(outside) << "outside";
    fs::remove(lock);
    fs::create_symlink(outside, lock);

    const TimedRun linked = run({"Oslo"});
    EXPECT_TRUE(linked.ended) << linked.tail();
    EXPECT_EQ(linked.status, 0) << linked.tail(40);
    EXPECT_EQ(linesOf(linked, "Keychain: "), std::vector<std::string>{"Keychain: " + lock
        + " is damaged (it is a symbolic link, not a regular file); a new lock file is made; it is kept as " + lock + ".damaged"});
    EXPECT_TRUE(fs::is_symlink(lock + ".damaged"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");

    const std::size_t before = recordedLines(received_);
    const TimedRun next = run({"Oslo"});
    EXPECT_TRUE(next.ended) << next.tail();
    EXPECT_EQ(linesOf(next, "Keychain: "), std::vector<std::string>{}) << "the next run is quiet";
    EXPECT_EQ(newDeviceCheckins(received_, before), 0u) << "the keychain kept the device's check-in";
}

// A run killed while it wrote the keychain (a crash test's, say) leaves its temporary file; no later
// launch removed it. The next run does.
TEST_F(DamagedKeychainTest, TemporaryFilesOfKilledWritersAreRemovedAtTheNextLaunch)
{
    // The name a writer that has ended gave its temporary file.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string keychain = container_.path() + "/Keychain";
    std::vector<std::string> left;
    for (const char* file : {".items.sealed", ".sealing.key"}) {
        left.push_back(keychain + "/" + file + ".ze-tmp-" + std::to_string(ended) + "-abcdefghijkl");
        std::ofstream(left.back()) << "half written";
    }

    const TimedRun next = run({"Oslo"});
    EXPECT_TRUE(next.ended) << next.tail();
    EXPECT_EQ(next.status, 0) << next.tail(40);
    for (const std::string& file : left)
        EXPECT_FALSE(fs::exists(file)) << file;
}

} // namespace
} // namespace weather::testing

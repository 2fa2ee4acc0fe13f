// ze-weather on a used container whose every stored file was damaged: cut to half, filled with
// zeros, or with bytes flipped, each way in a container of its own (a copy of one that a run filled
// while every service's server refused its uploads, so that every store holds what it has yet to
// send). Each container gets two runs. Each run must end as a normal run does; a store may say at
// most one line for each damaged file (and one more of its own), and the stores whose files are
// always checked say it for every file of theirs; what reaches the servers is never a damaged thing
// and never comes twice; and the second run, everything damaged set aside, prints no fault line.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

enum class Damage { CutToHalf, Zeroed, Flipped };

const char* nameOf(Damage damage)
{
    switch (damage) {
    case Damage::CutToHalf: return "cut to half";
    case Damage::Zeroed: return "filled with zeros";
    case Damage::Flipped: return "with bytes flipped";
    }
    return "";
}

// The most bytes flipped in one file: XOR 0xFF, in the middle, where the records are.
constexpr std::size_t kFlippedBytes = 48;

// Damages every file of `root` that holds anything; returns their paths.
std::vector<std::string> damageEveryFile(const fs::path& root, Damage damage)
{
    std::vector<std::string> damaged;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.is_symlink() || entry.file_size() == 0)
            continue;
        const std::string path = entry.path().string();
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        switch (damage) {
        case Damage::CutToHalf:
            bytes.resize(bytes.size() / 2);
            break;
        case Damage::Zeroed:
            bytes.assign(bytes.size(), '\0');
            break;
        case Damage::Flipped: {
            const std::size_t count = std::min(kFlippedBytes, bytes.size());
            for (std::size_t i = (bytes.size() - count) / 2; i < (bytes.size() - count) / 2 + count; ++i)
                bytes[i] = static_cast<char>(~bytes[i]);
            break;
        }
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        damaged.push_back(path);
    }
    std::sort(damaged.begin(), damaged.end());
    return damaged;
}

// The stores whose every file carries what tells damage from what was written (a check per record,
// a gzip trailer, a line format the server checks too): each file of theirs that was zeroed or
// flipped must be named.
const std::vector<std::pair<std::string, std::string>> kCheckedStores = {
    {"the diagnostic log", "/Library/Caches/ZVRDiaglogLogger/"},
    {"the event kit", "/analytics/v2/events/"},
    {"the audience buffer", "/Library/.gauge/.buffer.ser"},
};

struct FaultLines {
    // Lines naming a damaged file, by that file.
    std::map<std::string, std::vector<std::string>> byFile;
    // The other fault lines, by who said them.
    std::map<std::string, std::vector<std::string>> bySpeaker;
};

FaultLines faultLinesOf(const TimedRun& run, const std::vector<std::string>& damaged)
{
    FaultLines lines;
    for (const auto& [speaker, said] : storeFaultLines(run.lines)) {
        for (const std::string& line : said) {
            // The longest damaged path the line names (a file's ".damaged" copy names the file too).
            std::string named;
            for (const std::string& path : damaged)
                if (line.find(path) != std::string::npos && path.size() > named.size())
                    named = path;
            if (named.empty())
                lines.bySpeaker[speaker].push_back(line);
            else
                lines.byFile[named].push_back(line);
        }
    }
    return lines;
}

std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n      " + line;
    return text;
}

class DamagedStoresTest : public AcceptanceRuns {
protected:
    // A container filled by a run whose servers refused every upload: every store keeps what it
    // has to send. The servers take everything again afterwards.
    void fillContainer(const fs::path& root)
    {
        platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", root.string());
        std::vector<std::string> refusing;
        for (const std::string& service : kCountedServices)
            refusing.insert(refusing.end(), {"--fault", service + "=503"});
        startSandbox(refusing);
        const TimedRun filling = run({"Oslo"});
        ASSERT_TRUE(filling.ended) << filling.tail();
        ASSERT_EQ(filling.status, 0) << filling.tail();
        startSandbox({});
    }

    // Two runs on `root`, whose `damaged` files were damaged `how`.
    void expectTwoSoundRuns(const fs::path& root, const std::vector<std::string>& damaged, Damage how)
    {
        platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", root.string());
        const std::string way = nameOf(how);
        const ServiceArrivals::Mark before = received().mark();
        std::vector<std::string> named;
        for (const char* which : {"the first run", "the second run"}) {
            SCOPED_TRACE(way + ", " + which);
            const TimedRun run = this->run({"Oslo"});
            const FaultLines faults = faultLinesOf(run, damaged);
            std::size_t count = 0;
            for (const auto& [file, said] : faults.byFile)
                count += said.size();
            for (const auto& [speaker, said] : faults.bySpeaker)
                count += said.size();
            std::printf("[ measured ] files %s, %s: %zu lines, %.1f s; %zu fault lines, naming %zu of the %zu damaged files\n",
                way.c_str(), which, run.lines.size(), run.total.count(), count, faults.byFile.size(), damaged.size());
            EXPECT_TRUE(run.ended) << which << " did not end:" << run.tail();
            EXPECT_EQ(run.status, 0) << which << " did not end as a normal run does:" << run.tail(30);
            EXPECT_TRUE(run.hasLine("Oslo (Oslo, ")) << which << " printed no forecast:" << run.tail();
            EXPECT_FALSE(run.hasLineContaining("the services' time is up")) << which << " waited out the services' ending";
            for (const auto& [file, said] : faults.byFile)
                EXPECT_LE(said.size(), 1u) << "the store of " << file << " said more than one line about it:" << listed(said);
            for (const auto& [speaker, said] : faults.bySpeaker)
                EXPECT_LE(said.size(), 1u) << speaker << " said more than one fault line naming no damaged file:" << listed(said);
            if (std::string(which) == "the first run") {
                for (const auto& [file, said] : faults.byFile)
                    named.push_back(file);
            } else {
                // Everything damaged was set aside (or mended) by the first run.
                std::vector<std::string> all;
                for (const auto& [file, said] : faults.byFile)
                    all.insert(all.end(), said.begin(), said.end());
                for (const auto& [speaker, said] : faults.bySpeaker)
                    all.insert(all.end(), said.begin(), said.end());
                EXPECT_TRUE(all.empty()) << "the second run still spoke of a fault:" << listed(all);
            }
        }
        // Each damaged file of a store that can always tell is named, unless a cut happened to fall
        // between two of its records.
        if (how != Damage::CutToHalf) {
            for (const std::string& file : damaged)
                for (const auto& [store, part] : kCheckedStores)
                    if (file.find(part) != std::string::npos && std::find(named.begin(), named.end(), file) == named.end())
                        ADD_FAILURE() << store << " never named its damaged file " << file;
        }
        const std::vector<Arrival> arrived = received().since(before);
        EXPECT_TRUE(noneListed(repeatedArrivals(arrived))) << way << ": these arrived more than once";
        // What the servers took is never a damaged thing: each upload was read whole by its server
        // (else it would be refused), and no diagnostic event is empty (zeros read as empty events).
        EXPECT_EQ(received().unreadable(), std::vector<std::string>{});
        std::size_t timeless = 0;
        for (const Arrival& arrival : arrived)
            timeless += arrival.service == "core" && arrival.identity.find("\"event_time_ms\"") == std::string::npos;
        EXPECT_EQ(timeless, 0u) << way << ": the diagnostic log sent events without their time (what zeros read as)";
    }

    const fs::path containers_ = fs::path(container_.path()) / "containers";
};

TEST_F(DamagedStoresTest, EveryStoreDamagedThreeWaysSaysSoOnceSendsNothingDamagedAndNothingTwice)
{
    const fs::path filled = containers_ / "filled";
    fs::create_directories(filled);
    fillContainer(filled);
    if (HasFatalFailure())
        return;
    for (Damage how : {Damage::CutToHalf, Damage::Zeroed, Damage::Flipped}) {
        const fs::path root = containers_ / (how == Damage::CutToHalf ? "cut" : how == Damage::Zeroed ? "zeroed" : "flipped");
        fs::copy(filled, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::vector<std::string> damaged = damageEveryFile(root, how);
        ASSERT_FALSE(damaged.empty());
        expectTwoSoundRuns(root, damaged, how);
    }
}

} // namespace
} // namespace weather::testing

// ze-weather on a used container, each of whose files is damaged in turn: cut to half, filled with
// zeros, or with bytes flipped. The container is one a run filled while every service's server
// refused its uploads, so every store holds what it has yet to send, and the test walks it: every
// file found there, whatever store it belongs to, is damaged each way. Files of different stores are
// damaged together (one file of each store in a copy of the container, one way), so a walk takes a
// few copies rather than one for every file; a store's files (a database and its write-ahead log)
// are damaged in copies of their own. The copies run side by side, each against a sandbox of its
// own, two runs each, and what arrives is compared with two undamaged copies:
//  - each run ends as a normal run does; a store says at most one line for each damaged file (and
//    one more of its own), the stores whose files are always checked say it for every file of
//    theirs, and the second run, everything damaged set aside, prints no fault line;
//  - nothing arrives twice, nothing garbled arrives, and no hit number (`_s`) is used twice;
//  - what the undamaged copies sent alike is sent by a damaged copy too, unless a line of that
//    service's stores said something of its files was lost.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/FileContents.h"
#include "tests/support/SandboxWeather.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::Damage;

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

void damage(const fs::path& file, Damage how)
{
    std::string bytes = platform::testing::readFile(file.string());
    switch (how) {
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
    platform::testing::writeFile(file.string(), bytes);
}

// The store a file belongs to: its path without the companions' suffixes of an SQLite file.
std::string storeOf(const std::string& relative)
{
    for (const char* companion : {"-wal", "-shm", "-journal"})
        if (relative.ends_with(companion))
            return relative.substr(0, relative.size() - std::string(companion).size());
    return relative;
}

// Every file of `root` that holds anything, relative to it, in order.
std::vector<std::string> walk(const fs::path& root)
{
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() > 0)
            files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The walk in batches: the n-th file of each store in the n-th batch.
std::vector<std::vector<std::string>> batches(const std::vector<std::string>& files)
{
    std::map<std::string, std::vector<std::string>> byStore;
    for (const std::string& file : files)
        byStore[storeOf(file)].push_back(file);
    std::vector<std::vector<std::string>> out;
    for (const auto& [store, own] : byStore) {
        if (out.size() < own.size())
            out.resize(own.size());
        for (std::size_t i = 0; i < own.size(); ++i)
            out[i].push_back(own[i]);
    }
    return out;
}

// The stores whose every file carries what tells damage from what was written (a check per record,
// a gzip trailer, a line format the server checks too): each file of theirs that was zeroed or
// flipped must be named.
const std::vector<std::pair<std::string, std::string>> kCheckedStores = {
    {"the diagnostic log", "/Library/Caches/ZVRDiaglogLogger/"},
    {"the event kit", "/analytics/v2/events/"},
    {"the audience buffer", "/Library/.gauge/.buffer.ser"},
};

// Where each counted service keeps what it has to send: a line naming a damaged file there may say
// that something it kept was lost.
const std::map<std::string, std::vector<std::string>> kServiceFiles = {
    {"measurement", {"ravova-app-measurement", "/Ravova/"}},
    {"webanalytics", {"rirezizivodarar", "rarazizudizivuz"}},
    {"events", {"/analytics/"}},
    {"core", {"ZVRDiaglogLogger"}},
    {"audience", {".gauge"}},
    {"crash", {"Mayday", "mayday", "/v3/"}},
};

std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n      " + line;
    return text;
}

// A sandbox of one copy's own, recording into its own folder, so copies can run side by side.
class CopySandbox {
public:
    CopySandbox(const fs::path& folder, const std::vector<std::string>& options = {}) : received_(folder / "received")
    {
        const fs::path certificates = folder / "sandbox";
        fs::create_directories(certificates);
        ca_ = (certificates / "ca.pem").string();
        std::vector<std::string> command{ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir", certificates.string(), "--record",
            received_.string(), "--weather-from", platform::testing::kSandboxWeatherMoment};
        command.insert(command.end(), options.begin(), options.end());
        process_ = std::make_unique<platform::testing::ChildProcess>(command);
        const std::string listening = process_->started() ? process_->readLine(60).value_or("") : "";
        const std::string prefix = "listening on ";
        if (listening.starts_with(prefix))
            server_ = listening.substr(prefix.size());
    }
    ~CopySandbox() { process_->stop(SIGTERM); }

    bool started() const { return !server_.empty(); }
    // A ze-weather run of Oslo on the container `root`, its screens in `screens`.
    TimedRun run(const fs::path& root, const fs::path& screens) const
    {
        return timedRun({"/usr/bin/env", "ZE_CONTAINER=" + root.string(), ZE_WEATHER_PROGRAM, "--server", server_, "--ca", ca_, "--screens",
            screens.string(), "Oslo"});
    }
    ServiceArrivals received() const { return ServiceArrivals(received_); }

private:
    fs::path received_;
    std::string ca_;
    std::string server_;
    std::unique_ptr<platform::testing::ChildProcess> process_;
};

// One copy of the filled container, some of its files damaged one way, and its two runs.
struct Copy {
    std::string name;
    Damage how = Damage::CutToHalf;
    std::vector<std::string> damaged; // relative to the copy's root
    fs::path root;
    bool sandboxStarted = false;
    TimedRun runs[2];
    std::vector<Arrival> arrived;
    std::vector<std::string> unreadable;
};

// Copies `filled`, damages the copy's files and runs it twice against a sandbox of its own.
void play(Copy& copy, const fs::path& filled, const fs::path& folder)
{
    fs::create_directories(folder);
    copy.root = folder / "container";
    fs::copy(filled, copy.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const std::string& file : copy.damaged)
        damage(copy.root / file, copy.how);
    CopySandbox sandbox(folder);
    copy.sandboxStarted = sandbox.started();
    if (!copy.sandboxStarted)
        return;
    for (int i = 0; i < 2; ++i)
        copy.runs[i] = sandbox.run(copy.root, folder / ("screens-" + std::to_string(i)));
    copy.arrived = sandbox.received().all();
    copy.unreadable = sandbox.received().unreadable();
}

// Plays every copy, as many at once as the machine takes.
void playAll(std::vector<Copy>& copies, const fs::path& filled, const fs::path& folder)
{
    const unsigned width = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < width; ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < copies.size(); i = next++)
                play(copies[i], filled, folder / ("copy-" + std::to_string(i)));
        });
    for (std::thread& worker : workers)
        worker.join();
}

std::set<std::pair<std::string, std::string>> identities(const std::vector<Arrival>& arrivals)
{
    std::set<std::pair<std::string, std::string>> out;
    for (const Arrival& arrival : arrivals)
        out.insert({arrival.service, arrival.kind + " " + arrival.identity});
    return out;
}

class DamagedStoresTest : public AcceptanceRuns {
protected:
    // A container filled by a run whose servers refused every upload: every store keeps what it
    // has to send.
    void fillContainer(const fs::path& root)
    {
        fs::create_directories(root);
        std::vector<std::string> refusing;
        for (const std::string& service : kCountedServices)
            refusing.insert(refusing.end(), {"--fault", service + "=503"});
        CopySandbox sandbox(fs::path(container_.path()) / "filling", refusing);
        ASSERT_TRUE(sandbox.started());
        const TimedRun filling = sandbox.run(root, fs::path(container_.path()) / "filling" / "screens");
        ASSERT_TRUE(filling.ended) << filling.tail();
        ASSERT_EQ(filling.status, 0) << filling.tail();
    }

    void expectSound(const Copy& copy, const std::set<std::pair<std::string, std::string>>& sentAlike)
    {
        const std::string way = nameOf(copy.how);
        SCOPED_TRACE(copy.name);
        ASSERT_TRUE(copy.sandboxStarted);
        std::vector<std::string> damaged;
        for (const std::string& file : copy.damaged)
            damaged.push_back((copy.root / file).string());
        std::set<std::string> named;
        std::vector<std::string> namingLines;
        for (int i = 0; i < 2; ++i) {
            const char* which = i == 0 ? "the first run" : "the second run";
            const TimedRun& run = copy.runs[i];
            EXPECT_TRUE(run.ended) << which << " did not end:" << run.tail();
            EXPECT_EQ(run.status, 0) << which << " did not end as a normal run does:" << run.tail(30);
            EXPECT_TRUE(run.hasLine("Oslo (Oslo, ")) << which << " printed no forecast:" << run.tail();
            EXPECT_FALSE(run.hasLineContaining("the services' time is up")) << which << " waited out the services' ending";
            std::map<std::string, std::vector<std::string>> byFile;
            std::map<std::string, std::vector<std::string>> bySpeaker;
            for (const auto& [speaker, said] : storeFaultLines(run.lines)) {
                for (const std::string& line : said) {
                    // The longest damaged path the line names (a file's ".damaged" copy names the file too).
                    std::string file;
                    for (const std::string& path : damaged)
                        if (line.find(path) != std::string::npos && path.size() > file.size())
                            file = path;
                    (file.empty() ? bySpeaker[speaker] : byFile[file]).push_back(line);
                }
            }
            for (const auto& [file, said] : byFile)
                EXPECT_LE(said.size(), 1u) << which << ": the store of " << file << " said more than one line about it:" << listed(said);
            for (const auto& [speaker, said] : bySpeaker)
                EXPECT_LE(said.size(), 1u) << which << ": " << speaker << " said more than one fault line naming no damaged file:" << listed(said);
            if (i == 0) {
                for (const auto& [file, said] : byFile) {
                    named.insert(file);
                    namingLines.insert(namingLines.end(), said.begin(), said.end());
                }
                for (const auto& [speaker, said] : bySpeaker)
                    namingLines.insert(namingLines.end(), said.begin(), said.end());
            } else {
                std::vector<std::string> all;
                for (const auto& [file, said] : byFile)
                    all.insert(all.end(), said.begin(), said.end());
                for (const auto& [speaker, said] : bySpeaker)
                    all.insert(all.end(), said.begin(), said.end());
                EXPECT_TRUE(all.empty()) << "the second run still spoke of a fault:" << listed(all);
            }
        }
        // Each damaged file of a store that can always tell is named, unless a cut happened to fall
        // between two of its records.
        if (copy.how != Damage::CutToHalf) {
            for (const std::string& file : damaged)
                for (const auto& [store, part] : kCheckedStores)
                    if (file.find(part) != std::string::npos && !named.contains(file))
                        ADD_FAILURE() << store << " never named its damaged file " << file;
        }
        EXPECT_TRUE(noneListed(repeatedArrivals(copy.arrived))) << way << ": these arrived more than once";
        EXPECT_EQ(copy.unreadable, std::vector<std::string>{}) << way << ": garbled uploads arrived";
        std::size_t timeless = 0;
        for (const Arrival& arrival : copy.arrived)
            timeless += arrival.service == "core" && arrival.identity.find("\"event_time_ms\"") == std::string::npos;
        EXPECT_EQ(timeless, 0u) << way << ": the diagnostic log sent events without their time (what zeros read as)";
        EXPECT_EQ(reusedHitNumbers(copy.arrived), "") << way << ": hit numbers used twice";
        // What the undamaged copies sent alike and this one did not: lost, which a line of the
        // service's stores must have said.
        const std::set<std::pair<std::string, std::string>> arrived = identities(copy.arrived);
        std::map<std::string, std::size_t> lost;
        for (const auto& item : sentAlike)
            lost[item.first] += !arrived.contains(item);
        for (const auto& [service, count] : lost) {
            if (count == 0)
                continue;
            const std::vector<std::string>& parts = kServiceFiles.at(service);
            const bool said = std::any_of(namingLines.begin(), namingLines.end(), [&](const std::string& line) {
                return std::any_of(parts.begin(), parts.end(), [&](const std::string& part) { return line.find(part) != std::string::npos; });
            });
            EXPECT_TRUE(said) << way << ": " << count << " " << service << " uploads the undamaged copies sent never came, and no line said so:"
                              << listed(namingLines);
        }
    }
};

TEST_F(DamagedStoresTest, EveryFileOfAUsedContainerDamagedThreeWaysIsSaidOnceAndSendsNothingTwiceOrGarbled)
{
    const fs::path work = fs::path(container_.path()) / "walk";
    const fs::path filled = work / "filled";
    fillContainer(filled);
    if (HasFatalFailure())
        return;
    const std::vector<std::string> files = walk(filled);
    ASSERT_FALSE(files.empty());
    const std::vector<std::vector<std::string>> walked = batches(files);

    // Two undamaged copies, then one copy for each batch and way of damage.
    std::vector<Copy> copies(2);
    copies[0].name = "undamaged, first copy";
    copies[1].name = "undamaged, second copy";
    for (Damage how : {Damage::CutToHalf, Damage::Zeroed, Damage::Flipped})
        for (std::size_t b = 0; b < walked.size(); ++b)
        {
            Copy copy;
            copy.name = platform::strCat(nameOf(how), ", batch ", b + 1, " of ", walked.size());
            copy.how = how;
            copy.damaged = walked[b];
            copies.push_back(std::move(copy));
        }
    const auto started = std::chrono::steady_clock::now();
    playAll(copies, filled, work);
    std::printf("[ measured ] walked %zu files of %zu stores in %zu batches: %zu copies, two runs each, in %.0f s\n", files.size(),
        walked.empty() ? 0 : walked.front().size(), walked.size(), copies.size(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // What both undamaged copies sent alike: what was stored (what a run makes anew carries its
    // own times, and differs).
    for (const Copy* copy : {&copies[0], &copies[1]}) {
        const Copy& undamaged = *copy;
        SCOPED_TRACE(undamaged.name);
        ASSERT_TRUE(undamaged.sandboxStarted);
        for (const TimedRun& run : undamaged.runs) {
            EXPECT_TRUE(run.ended) << run.tail();
            EXPECT_EQ(run.status, 0) << run.tail();
        }
        EXPECT_TRUE(noneListed(repeatedArrivals(undamaged.arrived)));
    }
    std::set<std::pair<std::string, std::string>> sentAlike;
    std::ranges::set_intersection(identities(copies[0].arrived), identities(copies[1].arrived), std::inserter(sentAlike, sentAlike.end()));
    ASSERT_FALSE(sentAlike.empty()) << "the undamaged copies sent nothing alike: nothing was stored";

    // The table for the record: each file, each way, what the first run said of it.
    for (const std::string& file : files) {
        std::string row = "[ measured ] " + file + ":";
        for (std::size_t c = 2; c < copies.size(); ++c) {
            if (std::find(copies[c].damaged.begin(), copies[c].damaged.end(), file) == copies[c].damaged.end())
                continue;
            const std::string path = (copies[c].root / file).string();
            std::size_t lines = 0;
            for (const auto& [speaker, said] : storeFaultLines(copies[c].runs[0].lines))
                lines += std::count_if(said.begin(), said.end(), [&](const std::string& line) { return line.find(path) != std::string::npos; });
            row += platform::strCat(" ", nameOf(copies[c].how), " ", lines, lines == 1 ? " line" : " lines", ";");
        }
        std::printf("%s\n", row.c_str());
    }
    for (std::size_t c = 2; c < copies.size(); ++c)
        expectSound(copies[c], sentAlike);
}

} // namespace
} // namespace weather::testing

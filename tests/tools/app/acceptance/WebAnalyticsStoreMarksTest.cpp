// The web-analytics files of a used container put back behind what they once held: the hit store's
// write-ahead log, the hit store, the numbering or the properties file (which keeps the client id)
// cut to 0 after a killed launch, the numbering and the properties file (or all three files) put
// back from a copy two launches old. The container is made
// by three launches: two whole ones whose hits arrived, then one killed while its hits were stored
// and the server held their upload. A copy of it for each form of damage, and one undamaged, runs
// twice against a sandbox of its own; then
//  - no hit number (`_s`) arrives with two different hits, over all four launches;
//  - the store that went back says one line naming its file, and the hit store's says how many hits
//    were lost: exactly as many numbers as never arrived; the undamaged copy says nothing and loses
//    nothing, and the second run of every copy says nothing.
// Runs at once on one container, which raise the same marks, stay quiet and lose no number.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/tools/app/acceptance/HitStoreMarks.h"
#include "tests/support/FileContents.h"
#include "tests/support/SandboxWeather.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNumbering = "rirezizivodarar-aux-v4.sql";
constexpr const char* kProperties = "rirezizivodarar-v2.sql";

fs::path libraryOf(const fs::path& root) { return root / "Application" / "Library"; }

void removeWithCompanions(const fs::path& file)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(file.string() + suffix);
}

// Puts `name` back from the folder `copy` as it was there, companions included.
void putBack(const fs::path& copy, const fs::path& library, const std::string& name)
{
    removeWithCompanions(library / name);
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(copy / (name + suffix)))
            fs::copy_file(copy / (name + suffix), library / (name + suffix));
}

// The web-analytics hits of `arrivals` (what the other services send is theirs to judge).
std::vector<Arrival> hitsOf(const std::vector<Arrival>& arrivals)
{
    std::vector<Arrival> hits;
    std::copy_if(arrivals.begin(), arrivals.end(), std::back_inserter(hits),
        [](const Arrival& arrival) { return arrival.service == "webanalytics" && arrival.kind == "hit"; });
    return hits;
}

// The hit numbers never arrived, per property and client, from 0 up to the highest that did.
std::size_t missingHitNumbers(const std::vector<Arrival>& arrivals)
{
    std::map<std::string, std::map<long, int>> byClient;
    for (const Arrival& arrival : arrivals) {
        if (arrival.service != "webanalytics" || arrival.kind != "hit")
            continue;
        const std::string number = hitParameter(arrival.identity, "_s");
        if (!number.empty())
            ++byClient[hitParameter(arrival.identity, "tid") + " " + hitParameter(arrival.identity, "cid")][std::stol(number)];
    }
    std::size_t missing = 0;
    for (const auto& [client, counts] : byClient)
        for (long n = 0; n <= counts.rbegin()->first; ++n)
            missing += !counts.contains(n);
    return missing;
}

// The lines of a run that name a web-analytics file.
std::vector<std::string> linesNamingTheFiles(const std::vector<std::string>& lines)
{
    std::vector<std::string> naming;
    for (const std::string& line : lines)
        if (line.find(kHitStore) != std::string::npos || line.find(kNumbering) != std::string::npos || line.find(kProperties) != std::string::npos)
            naming.push_back(line);
    return naming;
}

// The number of hits a line says were lost ("… 39 stored hits were lost …"), or -1.
long hitsSaidLost(const std::string& line)
{
    for (const char* said : {" stored hits were lost", " stored hit was lost"}) {
        const std::size_t at = line.find(said);
        if (at == std::string::npos)
            continue;
        const std::size_t start = line.find_last_of(' ', at - 1) + 1;
        return std::stol(line.substr(start, at - start));
    }
    return -1;
}

// A sandbox of one copy's own, recording into its own folder.
class CopySandbox {
public:
    explicit CopySandbox(const fs::path& folder) : received_(folder / "received")
    {
        const fs::path certificates = folder / "sandbox";
        fs::create_directories(certificates);
        ca_ = (certificates / "ca.pem").string();
        process_ = std::make_unique<platform::testing::ChildProcess>(std::vector<std::string>{ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir",
            certificates.string(), "--record", received_.string(), "--weather-from", platform::testing::kSandboxWeatherMoment});
        const std::string listening = process_->started() ? process_->readLine(60).value_or("") : "";
        const std::string prefix = "listening on ";
        if (listening.starts_with(prefix))
            server_ = listening.substr(prefix.size());
    }
    ~CopySandbox() { process_->stop(SIGTERM); }

    bool started() const { return !server_.empty(); }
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

enum class Form {
    Undamaged,
    HitStoreWalCutToZero,
    HitStoreCutToZero,
    NumberingCutToZero,
    PropertiesCutToZero,
    NumberingAndPropertiesPutBack,
    AllThreePutBack
};

struct Case {
    const char* name;
    Form form;
    // The files the one line names, none for the undamaged copy.
    std::vector<const char*> named;
    // Whether the hit store's line says hits were lost.
    bool hitsLost;
};

const Case kCases[] = {
    {"undamaged", Form::Undamaged, {}, false},
    {"the hit store's -wal cut to 0", Form::HitStoreWalCutToZero, {kHitStore}, true},
    {"the hit store cut to 0", Form::HitStoreCutToZero, {kHitStore}, true},
    {"the numbering cut to 0", Form::NumberingCutToZero, {kNumbering}, false},
    {"the properties cut to 0", Form::PropertiesCutToZero, {kProperties}, false},
    {"the numbering and the properties put back from two launches before", Form::NumberingAndPropertiesPutBack, {kNumbering}, false},
    {"all three files put back from two launches before", Form::AllThreePutBack, {kNumbering, kHitStore}, true},
};

// The whole first launch both cases start from, played once in the program.
constexpr const char* kFirstLaunch = "WebAnalyticsStoreMarksTest: a first launch";

class WebAnalyticsStoreMarksTest : public AcceptanceRuns {
protected:
    fs::path root() const { return container_.path(); }
    fs::path library() const { return libraryOf(root()); }

    // Two whole launches (a copy of the web-analytics files kept after the first), then one killed
    // once it showed its forecast, its hits stored and their upload held by the server.
    void useTheContainer(const fs::path& twoLaunchesBefore)
    {
        startFromAFirstLaunch(kFirstLaunch);
        if (::testing::Test::HasFatalFailure())
            return;
        const std::int64_t storedByTheFirst = storedMark(library());
        fs::create_directories(twoLaunchesBefore);
        for (const char* name : {kHitStore, kNumbering, kProperties})
            for (const char* suffix : {"", "-wal", "-shm"})
                if (fs::exists(library() / (std::string(name) + suffix)))
                    fs::copy_file(library() / (std::string(name) + suffix), twoLaunchesBefore / (std::string(name) + suffix));
        const TimedRun second = run({"Oslo"});
        ASSERT_TRUE(second.ended && second.status == 0) << second.tail();
        // The killed launch shows what the second showed: it is killed once it stored as many hits
        // (their marks raised), not while it still numbers and stores them.
        const std::int64_t storedByTheKilled = 2 * storedMark(library()) - storedByTheFirst;
        ASSERT_GT(storedByTheKilled, storedMark(library()));

        startSandbox({"--fault", "webanalytics=hang"});
        platform::testing::ChildProcess killed(arguments({"Oslo"}), platform::testing::ChildProcess::ErrorOutput::Read);
        bool shown = false;
        while (const std::optional<std::string> line = killed.readLine(120))
            if ((shown = line->starts_with("Oslo (Oslo, ")))
                break;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (storedMark(library()) < storedByTheKilled && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::int64_t stored = storedMark(library());
        killed.stop(SIGKILL);
        ASSERT_TRUE(shown) << "the killed launch showed no forecast";
        ASSERT_EQ(stored, storedByTheKilled) << "the killed launch stored another number of hits than the one before it";
        ASSERT_GT(fs::file_size(library() / (std::string(kHitStore) + "-wal")), 0u) << "the killed launch left no write-ahead log";
        sandbox_->stop(SIGTERM);
        sandbox_.reset();
    }
};

TEST_F(WebAnalyticsStoreMarksTest, AStorePutBackBehindWhatItHeldSaysOnceWhatWasLostAndNoHitNumberGoesOutTwice)
{
    const fs::path twoLaunchesBefore = root() / "two-launches-before";
    const fs::path work = root() / "forms";
    useTheContainer(twoLaunchesBefore);
    if (HasFatalFailure())
        return;
    const std::vector<Arrival> before = received().all();
    ASSERT_GT(countArrivals(before, "webanalytics", "hit"), 0u);
    ASSERT_EQ(missingHitNumbers(before), 0u);

    // Each form a copy with a sandbox of its own, so that the copies' runs can go side by side; then
    // each judged.
    struct Played {
        fs::path folder;
        fs::path copy;
        std::unique_ptr<CopySandbox> sandbox;
        TimedRun runs[2];
    };
    std::vector<Played> played(std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        const fs::path folder = work / c.name;
        const fs::path copy = folder / "container";
        fs::create_directories(folder);
        fs::create_directories(copy);
        fs::copy(root() / "Application", copy / "Application", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path copied = libraryOf(copy);
        switch (c.form) {
        case Form::Undamaged: break;
        case Form::HitStoreWalCutToZero: fs::resize_file(copied / (std::string(kHitStore) + "-wal"), 0); break;
        case Form::HitStoreCutToZero: fs::resize_file(copied / kHitStore, 0); break;
        case Form::NumberingCutToZero: fs::resize_file(copied / kNumbering, 0); break;
        case Form::PropertiesCutToZero: fs::resize_file(copied / kProperties, 0); break;
        case Form::AllThreePutBack: putBack(twoLaunchesBefore, copied, kHitStore); [[fallthrough]];
        case Form::NumberingAndPropertiesPutBack:
            putBack(twoLaunchesBefore, copied, kNumbering);
            putBack(twoLaunchesBefore, copied, kProperties);
            break;
        }
        played[i].folder = folder;
        played[i].copy = copy;
        played[i].sandbox = std::make_unique<CopySandbox>(folder);
        ASSERT_TRUE(played[i].sandbox->started());
    }
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> players;
    for (std::size_t t = 0; t < std::min(runsSideBySide(4), played.size()); ++t)
        players.emplace_back([&] {
            for (std::size_t i = next++; i < played.size(); i = next++)
                for (std::size_t r = 0; r < 2; ++r)
                    played[i].runs[r] = played[i].sandbox->run(played[i].copy, played[i].folder / ("screens-" + std::to_string(r)));
        });
    for (std::thread& player : players)
        player.join();

    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        const CopySandbox& sandbox = *played[i].sandbox;
        const TimedRun (&runs)[2] = played[i].runs;
        const fs::path copied = libraryOf(played[i].copy);
        for (const TimedRun& run : runs) {
            EXPECT_TRUE(run.ended) << run.tail();
            EXPECT_EQ(run.status, 0) << run.tail();
        }
        std::vector<Arrival> all = before;
        const std::vector<Arrival> after = sandbox.received().all();
        all.insert(all.end(), after.begin(), after.end());
        EXPECT_EQ(reusedHitNumbers(all), "") << "hit numbers used twice";
        EXPECT_TRUE(noneListed(repeatedArrivals(hitsOf(after)))) << "these hits arrived more than once";
        EXPECT_GT(countArrivals(after, "webanalytics", "hit"), 0u);

        const std::vector<std::string> said = linesNamingTheFiles(runs[0].lines);
        std::string listed;
        for (const std::string& line : said)
            listed += "\n    " + line;
        EXPECT_EQ(said.size(), c.named.size()) << "lines naming the web-analytics files:" << listed;
        long lost = 0;
        for (const char* file : c.named) {
            const std::string path = (copied / file).string();
            const auto line = std::find_if(said.begin(), said.end(), [&](const std::string& l) { return l.find(path) != std::string::npos; });
            if (line == said.end()) {
                ADD_FAILURE() << "no line named " << path << ":" << listed;
                continue;
            }
            EXPECT_NE(line->find("is damaged"), std::string::npos) << *line;
            if (file == kHitStore) {
                lost = hitsSaidLost(*line);
                EXPECT_EQ(lost > 0, c.hitsLost) << *line;
            }
        }
        EXPECT_EQ(missingHitNumbers(all), static_cast<std::size_t>(std::max(lost, 0L)))
            << "hit numbers never arrived, and no line said so:" << listed;
        EXPECT_EQ(linesNamingTheFiles(runs[1].lines), std::vector<std::string>{}) << "the second run spoke of the files again";
        std::printf("[ measured ] %s: %zu hits arrived after it, %ld said lost, %zu numbers never arrived, %zu lines%s\n", c.name,
            countArrivals(after, "webanalytics", "hit"), lost, missingHitNumbers(all), said.size(), listed.c_str());
    }
}

// Runs at once on one container store, number, send and delete hits side by side, each raising the
// marks after its own commits: none of them may take another's work for a loss. Two runs together,
// then three, after a first run alone: no line about the web-analytics files, and every hit number
// arrives once.
TEST_F(WebAnalyticsStoreMarksTest, RunsAtOnceOnOneContainerSayNothingOfTheMarksAndLoseNoHitNumber)
{
    startFromAFirstLaunch(kFirstLaunch);
    if (HasFatalFailure())
        return;
    for (const std::size_t together : {2u, 3u}) {
        SCOPED_TRACE(std::to_string(together) + " runs at once");
        for (const TimedRun& run : runTogether(together, {"Oslo"})) {
            EXPECT_TRUE(run.ended) << run.tail();
            EXPECT_EQ(run.status, 0) << run.tail();
            EXPECT_EQ(linesNamingTheFiles(run.lines), std::vector<std::string>{});
        }
    }
    const std::vector<Arrival> all = hitsOf(received().all());
    EXPECT_GT(all.size(), 0u);
    EXPECT_EQ(reusedHitNumbers(all), "") << "hit numbers used twice";
    EXPECT_EQ(missingHitNumbers(all), 0u) << "hit numbers never arrived";
    EXPECT_TRUE(noneListed(repeatedArrivals(all))) << "these hits arrived more than once";
}

} // namespace
} // namespace weather::testing

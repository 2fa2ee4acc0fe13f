// ze-weather on a full disk: the application's folder is a small file system filled to the last
// byte after a run whose servers refused everything, so every service starts with batches stored
// that it can send but can no longer mark as sent. Each launch then sends each batch at most once,
// says that the disk is full (each store once, in one line) and ends as usual; once the space is back, what was stored arrives, and
// nothing arrives twice: not even what the launch on the full disk sent and could not mark as sent.
// A disk so small that a fresh container's first run fills it shows the same of a disk that fills
// during a run. A used container on a disk with a little room left fills during the launch that
// sends what it stored: what the servers took in that launch never comes again, although the disk
// filled before the launch could remove it from its store. So does each uploader whose server holds
// the answer to its batch while the disk fills.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedSmallDisk.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace weather::testing {
namespace {

// Room for a few runs' stores (the databases, event files, caches and preferences of a run take
// about a megabyte); the screens and the sandbox's records are written outside it.
constexpr std::uint64_t kDiskBytes = 32 * 1024 * 1024;
// How often one launch may ask the measurement server for its configuration: once, and once more
// after a failure.
constexpr std::size_t kMostConfigurationFetches = 2;

// What a run says about the full disk, in the words of the system or of SQLite.
bool saysTheDiskIsFull(const TimedRun& run)
{
    return run.hasLineContaining("no space left on the device") || run.hasLineContaining("No space left on device")
        || run.hasLineContaining("disk is full");
}

std::string requestCounts(const ServiceArrivals& records, const ServiceArrivals::Mark& from, const ServiceArrivals::Mark& to)
{
    std::string text;
    for (const std::string& service : kCountedServices)
        for (const auto& [request, count] : records.requestsSince(service, from, to))
            text += " " + service + " " + request + " x" + std::to_string(count) + ";";
    return text;
}

// A fresh container's stores take more than this in one run, so the first launch fills the disk
// while it runs (the figures came from 200 to 600 KB).
constexpr std::uint64_t kFillingDiskBytes = 384 * 1024;

class FullDiskTest : public AcceptanceRuns {};

// The disk fills during the run, while every store is writing, not before it: each store says so
// once, whenever it meets the full disk, and the run ends as a normal one; so does the next launch
// on the full disk.
TEST_F(FullDiskTest, ADiskThatFillsDuringARunIsSaidOncePerStore)
{
    platform::testing::ScopedSmallDisk disk(container_.path() + "/Application", kFillingDiskBytes);
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    bool filled = false;
    for (const char* which : {"the first launch, which fills the disk", "the next launch on the full disk"}) {
        SCOPED_TRACE(which);
        const TimedRun run = this->run({"Oslo"});
        filled = filled || saysTheDiskIsFull(run);
        std::printf("[ measured ] %s: %zu lines, %.1f s, %llu bytes left; fault lines:%s\n", which, run.lines.size(),
            run.total.count(), static_cast<unsigned long long>(disk.freeBytes()), faultLineCounts(run.lines).c_str());
        EXPECT_TRUE(run.ended) << which << " did not end by itself:" << run.tail();
        const bool notSaved = run.hasLineContaining("ze-weather: the places could not be saved");
        EXPECT_EQ(run.status, notSaved ? 1 : 0) << which << ":" << run.tail();
        EXPECT_TRUE(run.hasLine("Oslo (Oslo, ")) << which << " printed no forecast:" << run.tail();
        EXPECT_TRUE(atMostOneFaultLineEach(run.lines)) << which << ": a store said more than once that the disk is full";
        EXPECT_FALSE(run.hasLineContaining("the services' time is up")) << which << " waited out the services' ending";
    }
    // Else the test saw no disk fill during a run.
    EXPECT_TRUE(filled) << "no launch met the full disk";
}

TEST_F(FullDiskTest, EachBatchGoesAtMostOncePerLaunchAndArrivesOnceTheSpaceIsBack)
{
    platform::testing::ScopedSmallDisk disk(container_.path() + "/Application", kDiskBytes);
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    const ServiceArrivals records = received();

    // Every service stores what it could not send: its server refused it.
    std::vector<std::string> refusing;
    for (const std::string& service : kCountedServices)
        refusing.insert(refusing.end(), {"--fault", service + "=503"});
    startSandbox(refusing);
    const TimedRun stored = run({"Oslo"});
    ASSERT_TRUE(stored.ended) << stored.tail();
    ASSERT_EQ(stored.status, 0) << stored.tail();
    ASSERT_TRUE(records.all().empty()) << "the refused uploads were recorded";

    // The servers take everything now, but the disk has no byte left.
    startSandbox({});
    ASSERT_TRUE(disk.fill()) << disk.reason();
    const ServiceArrivals::Mark beforeFull = records.mark();
    const TimedRun full = run({"Oslo"});
    const ServiceArrivals::Mark afterFull = records.mark();
    std::printf("[ measured ] on the full disk: %s\n", requestCounts(records, beforeFull, afterFull).c_str());
    // Its exit status stays what it is: the forecast was shown, so 0, unless the places could not be
    // saved, which the run says and its status says too. Whether the place store's write is the one
    // that meets the full disk depends on what the services wrote first.
    EXPECT_TRUE(full.ended) << "the run on the full disk did not end by itself:" << full.tail();
    const bool notSaved = full.hasLineContaining("ze-weather: the places could not be saved");
    EXPECT_EQ(full.status, notSaved ? 1 : 0) << "the run on the full disk:" << full.tail();
    EXPECT_TRUE(full.hasLine("Oslo (Oslo, ")) << "the run on the full disk printed no forecast:" << full.tail();
    EXPECT_TRUE(saysTheDiskIsFull(full)) << "the run on the full disk never said so:" << full.tail(40);
    // Each store says so once and stops trying, not once for every hit, preference or event.
    std::printf("[ measured ] on the full disk: %zu lines in all\n", full.lines.size());
    EXPECT_TRUE(atMostOneFaultLineEach(full.lines)) << "on the full disk a store said so more than once";
    EXPECT_TRUE(noneListed(repeatedArrivals(records.since(beforeFull, afterFull))))
        << "on the full disk one launch sent these more than once:" << requestCounts(records, beforeFull, afterFull);
    // A download is no batch, but the same: one configuration fetch (and a retry) per launch.
    for (const auto& [request, count] : records.requestsSince("measurement", beforeFull, afterFull)) {
        if (request.starts_with("GET /config/")) {
            EXPECT_LE(count, kMostConfigurationFetches) << "on the full disk one launch asked for its configuration " << count << " times";
        }
    }

    // The space is back: the next launch sends what is still stored, and the one after it has only
    // its own to send. What the launch on the full disk sent has arrived: it must not come again.
    disk.giveSpaceBack();
    for (const char* which : {"the first launch with the space back", "the second launch with the space back"}) {
        const TimedRun back = run({"Oslo"});
        EXPECT_TRUE(back.ended) << which << " did not end:" << back.tail();
        EXPECT_EQ(back.status, 0) << which << ":" << back.tail();
    }
    EXPECT_TRUE(noneListed(repeatedArrivals(records.since(beforeFull))))
        << "from the launch on the full disk to the second with the space back, these arrived more than once";
    EXPECT_TRUE(noneListed(arrivedBefore(records.since(beforeFull, afterFull), records.since(afterFull))))
        << "what the launch on the full disk sent arrived again once the space was back";

    // Nothing stored was lost: the start of each of the four launches reached the audience server
    // (the refused run's from its buffer), and the event server heard of every launch but the one on
    // the full disk, which could not store its events.
    const std::vector<Arrival> all = records.all();
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    EXPECT_EQ(countArrivals(all, "audience", "measurement", "gauge.STARTED"), 4u) << "the start of a launch was lost or repeated";
    EXPECT_GE(countArrivals(all, "events", "line", "app_launched"), 3u) << "a stored launch event was lost";
}

// Room for a used container's stores and a few runs' growth; the filler takes the rest.
constexpr std::uint64_t kUsedDiskBytes = 4 * 1024 * 1024;

// A used container: a launch killed once it has shown its forecast leaves what every service
// stored for the next launch to send, as it was (a launch whose servers refused everything would
// leave it too, but in back-off, so that the next launch would send none of it). With `crashing`,
// a launch that crashes instead, which leaves its crash report too. Made once for the cases of a
// suite, on a small disk as theirs, and copied onto each case's, with what the launch sent in its
// records.
class UsedContainerRuns : public AcceptanceRuns {
protected:
    void useTheContainer(bool crashing = false)
    {
        const std::string kind = crashing ? "FullDiskTest: a launch that crashed" : "FullDiskTest: a launch killed once it showed its forecast";
        ASSERT_TRUE(copyUsedContainer(kind, container_.path(), [&](const std::filesystem::path& root) { launchOn(root, crashing); }, received_));
    }

private:
    void launchOn(const std::filesystem::path& root, bool crashing)
    {
        const std::filesystem::path onDisk = std::filesystem::path(container_.path()) / "used-on-a-small-disk";
        std::filesystem::create_directories(onDisk / "Application");
        {
            platform::testing::ScopedSmallDisk disk((onDisk / "Application").string(), kUsedDiskBytes);
            ASSERT_TRUE(disk.mounted()) << disk.reason();
            platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", onDisk.string());
            const std::vector<std::string> launch = crashing ? std::vector<std::string>{"--crash-test", "Oslo"} : std::vector<std::string>{"Oslo"};
            platform::testing::ChildProcess used(arguments(launch), platform::testing::ChildProcess::ErrorOutput::Read);
            bool shown = false;
            while (const std::optional<std::string> line = used.readLine(120)) {
                if (line->starts_with("Oslo (Oslo, ") || line->find("crashing on purpose (--crash-test)") != std::string::npos) {
                    shown = true;
                    if (!crashing)
                        break;
                }
            }
            if (crashing) {
                const std::optional<int> status = used.waitForExit(60);
                ASSERT_TRUE(status && WIFSIGNALED(*status)) << "the launch did not crash";
            } else {
                used.stop(SIGKILL);
            }
            ASSERT_TRUE(shown) << "the launch that fills the container showed no forecast";
            std::string why;
            ASSERT_TRUE(copyTreeExactly(onDisk, root, why)) << why;
        }
        std::filesystem::remove_all(onDisk);
    }
};

class FullDiskDuringUploadTest : public UsedContainerRuns, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(FullDiskDuringUploadTest, WhatTheServersTookBeforeTheDiskFilledNeverComesAgain)
{
    const std::uint64_t leaving = GetParam();
    platform::testing::ScopedSmallDisk disk(container_.path() + "/Application", kUsedDiskBytes);
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    const ServiceArrivals records = received();
    useTheContainer();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(disk.fill(leaving)) << disk.reason();
    const ServiceArrivals::Mark beforeFilling = records.mark();
    const TimedRun filling = run({"Oslo"});
    const ServiceArrivals::Mark afterFilling = records.mark();
    std::string sent;
    const std::vector<Arrival> during = records.since(beforeFilling, afterFilling);
    for (const std::string& service : kCountedServices)
        sent += " " + service + " " + std::to_string(std::count_if(during.begin(), during.end(), [&](const Arrival& a) { return a.service == service; })) + ";";
    std::printf("[ measured ] %llu KB left: the launch that filled the disk ended with %llu bytes left; things it sent:%s\n",
        static_cast<unsigned long long>(leaving / 1024), static_cast<unsigned long long>(disk.freeBytes()), sent.c_str());
    EXPECT_TRUE(filling.ended) << filling.tail();
    EXPECT_TRUE(filling.hasLine("Oslo (Oslo, ")) << filling.tail();

    disk.giveSpaceBack();
    for (const char* which : {"the first launch with the space back", "the second launch with the space back"}) {
        const TimedRun back = run({"Oslo"});
        EXPECT_TRUE(back.ended) << which << ":" << back.tail();
        EXPECT_EQ(back.status, 0) << which << ":" << back.tail();
    }
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    EXPECT_TRUE(noneListed(repeatedArrivals(records.all()))) << "these arrived more than once";
    EXPECT_TRUE(noneListed(arrivedBefore(records.since(beforeFilling, afterFilling), records.since(afterFilling))))
        << "what the launch that filled the disk sent arrived again once the space was back";
}

INSTANTIATE_TEST_SUITE_P(RoomLeft, FullDiskDuringUploadTest, ::testing::Values(50 * 1024, 100 * 1024, 400 * 1024),
    [](const ::testing::TestParamInfo<std::uint64_t>& info) { return std::to_string(info.param / 1024) + "KB"; });

// One uploader's server takes its batch and holds the answer while the disk fills: the uploader
// learns that the batch arrived only when its store has no room left to mark it sent. What it took
// must not come again once the space is back, and what the launches stored must arrive: each
// uploader in turn, on a used container (the crash kit's on one whose launch crashed).
enum class Container { Used, Crashed };

struct HeldUploader {
    const char* name;
    // The service whose records show the batch, and the sandbox's target for the held answer.
    const char* service;
    const char* target;
    Container container = Container::Used;
    // Whether marking the batch sent takes room: the crash kit removes a report the server took,
    // which takes none, so its launch meets the full disk only where another store writes after the
    // disk filled (on a busy machine the report can go last of all, while the application ends).
    bool markingTakesRoom = true;
};

// How many uploads the server of `service` recorded in `received` (with `containing`: those whose
// record holds it).
std::size_t recordedUploads(const std::filesystem::path& received, const std::string& service, const char* containing = nullptr)
{
    std::ifstream in(received / (service + ".jsonl"));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += !containing || line.find(containing) != std::string::npos;
    return count;
}

// The server holds the batch's answer until the test has filled the disk (it signals the sandbox).
constexpr const char* kHeldAnswer = "=heldx1";
constexpr double kHeldBatchWaitSeconds = 120;

class FullDiskWhileABatchIsHeldTest : public UsedContainerRuns, public ::testing::WithParamInterface<HeldUploader> {};

TEST_P(FullDiskWhileABatchIsHeldTest, WhatTheServerTookIsNeverSentAgain)
{
    const HeldUploader& held = GetParam();
    platform::testing::ScopedSmallDisk disk(container_.path() + "/Application", kUsedDiskBytes);
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    const ServiceArrivals records = received();
    useTheContainer(held.container == Container::Crashed);
    if (HasFatalFailure())
        return;
    const std::vector<Arrival> cutShort = held.container == Container::Crashed ? records.all() : std::vector<Arrival>{};

    startSandbox({"--fault", std::string(held.target) + kHeldAnswer});
    const ServiceArrivals::Mark beforeHeld = records.mark();
    const std::size_t uploadsBefore = recordedUploads(received_, held.service);
    TimedRun heldRun;
    std::thread launch([&] { heldRun = timedRun(arguments({"Oslo"})); });
    // The disk fills once the server has the batch, before it answers.
    bool taken = false;
    const auto waitingSince = std::chrono::steady_clock::now();
    while (!taken && Seconds(std::chrono::steady_clock::now() - waitingSince).count() < kHeldBatchWaitSeconds) {
        taken = recordedUploads(received_, held.service) > uploadsBefore;
        if (!taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool filled = taken && disk.fill();
    // The answer comes now: the uploader learns the batch arrived with no room left to mark it sent.
    sandbox_->signal(SIGUSR1);
    launch.join();
    const ServiceArrivals::Mark afterHeld = records.mark();
    const std::size_t newDevicesAfterHeld = recordedUploads(received_, "instanceid", "check-in of a new device");
    ASSERT_TRUE(taken) << "the " << held.name << " sent no batch to hold:" << heldRun.tail(30);
    ASSERT_TRUE(filled) << disk.reason();
    EXPECT_TRUE(heldRun.ended) << heldRun.tail();
    EXPECT_TRUE(heldRun.hasLine("Oslo (Oslo, ")) << heldRun.tail();
    if (held.markingTakesRoom) {
        EXPECT_TRUE(saysTheDiskIsFull(heldRun)) << "the launch never met the full disk:" << heldRun.tail(40);
    }

    startSandbox({});
    disk.giveSpaceBack();
    for (const char* which : {"the first launch with the space back", "the second launch with the space back"}) {
        const TimedRun back = run({"Oslo"});
        EXPECT_TRUE(back.ended) << which << ":" << back.tail();
        EXPECT_EQ(back.status, 0) << which << ":" << back.tail();
    }
    // What a launch that crashed sent in its last moments may come once more: it died before the
    // server's answer reached it, so the next launch could not know that it had come.
    std::vector<Arrival> all = records.all();
    std::erase_if(all, [&](const Arrival& arrival) {
        return std::any_of(cutShort.begin(), cutShort.end(),
            [&](const Arrival& sent) { return sent.service == arrival.service && sent.upload == arrival.upload; });
    });
    const std::string twice = repeatedArrivals(all);
    std::printf("[ measured ] %s held while the disk filled: copies received twice:%s\n", held.name,
        twice.empty() ? " none" : ("\n" + twice).c_str());
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    EXPECT_TRUE(noneListed(twice)) << "these arrived more than once";
    EXPECT_TRUE(noneListed(arrivedBefore(records.since(beforeHeld, afterHeld), records.since(afterHeld))))
        << "what the launch on the filling disk sent arrived again once the space was back";
    // Nothing stored was lost: every launch's start reached the audience server, and the crash
    // report came.
    EXPECT_EQ(countArrivals(records.since(beforeHeld), "audience", "measurement", "gauge.STARTED"), 3u)
        << "the start of a launch was lost or repeated";
    if (held.container == Container::Crashed) {
        EXPECT_EQ(countArrivals(records.all(), "crash", "report"), 1u) << "the crash report was lost or repeated";
    }
    // The launches after it check in as the device they are.
    EXPECT_EQ(recordedUploads(received_, "instanceid", "check-in of a new device"), newDevicesAfterHeld)
        << "a launch with the space back checked in as a new device";
}

INSTANTIATE_TEST_SUITE_P(Uploaders, FullDiskWhileABatchIsHeldTest,
    ::testing::Values(HeldUploader{"WebAnalytics", "webanalytics", "/batch"}, HeldUploader{"Measurement", "measurement", "/a"},
        HeldUploader{"Audience", "audience", "audience"}, HeldUploader{"EventKit", "events", "/spi/v2/events"},
        HeldUploader{"DiagnosticLog", "core", "/log"},
        HeldUploader{"CrashReports", "crash", "/sdk-api/v1/platforms/ios/apps/no.ze.weather/reports", Container::Crashed, false}),
    [](const ::testing::TestParamInfo<HeldUploader>& info) { return std::string(info.param.name); });

} // namespace
} // namespace weather::testing

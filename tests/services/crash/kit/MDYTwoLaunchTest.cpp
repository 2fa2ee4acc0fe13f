// Two launches of a program running the crash kit as the application does: the first starts
// through the kit host and crashes, the next finds the report and hands it to the sandbox's crash
// peer (or to the delegate's decision), across failed, killed and refused uploads.

#include "services/crash/kit/MDYInternalReport.h"
#include "services/crash/kit/MDYPackageReader.h"
#include "services/crash/MDYUtilities.h"
#include "platform/core/ELFImage.h"
#include "tests/services/crash/kit/CrashKitTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/SandboxPeerServer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kReportsPath = "/sdk-api/v1/platforms/ios/apps/com.example.weather/reports";
// A processor fault is recorded by the exception catcher, another signal by the signal handler, an
// uncaught C++ exception by the terminate handler.
constexpr const char* kCrashRecords[] = {"mach_exception.mdyrecord", "signal.mdyrecord", "exception.mdyrecord"};

struct Launch {
    std::vector<std::string> lines;
    std::optional<int> status;

    bool said(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(text, 0) == 0; });
    }
};

class MDYTwoLaunchTest : public ::testing::Test {
protected:
    Launch run(std::vector<std::string> arguments, const std::string& program = MDY_KIT_VICTIM)
    {
        arguments.insert(arguments.begin(), program);
        platform::testing::ChildProcess child(arguments);
        Launch launch;
        while (std::optional<std::string> line = child.readLine(60))
            launch.lines.push_back(*line);
        launch.status = child.waitForExit(30);
        return launch;
    }
    Launch crash(const char* mode)
    {
        Launch launch = run({mode});
        EXPECT_TRUE(launch.said("ready"));
        EXPECT_TRUE(launch.status && WIFSIGNALED(*launch.status) && WTERMSIG(*launch.status) == SIGILL);
        return launch;
    }
    Launch next(const std::string& delegate, const std::string& expect)
    {
        Launch launch = run({"next-launch", sandbox_.baseURL(), sandbox_.caFile(), delegate, expect});
        EXPECT_TRUE(launch.said("done " + expect)) << testing::PrintToString(launch.lines);
        return launch;
    }
    // How many of a launch's console lines (said as "log …") hold `text`.
    static long logged(const Launch& launch, const std::string& text)
    {
        return std::count_if(launch.lines.begin(), launch.lines.end(),
            [&](const std::string& line) { return line.rfind("log ", 0) == 0 && line.find(text) != std::string::npos; });
    }
    std::string root() const
    {
        return bundle_.containerPath() + "/Application/Library/Caches/com.harborkit.mayday.data/com.example.weather/v3";
    }
    std::vector<std::string> entries(const std::string& directory) const
    {
        std::vector<std::string> names;
        if (fs::exists(root() + "/" + directory)) {
            for (const auto& entry : fs::directory_iterator(root() + "/" + directory))
                if (entry.path().filename().string().front() != '.')
                    names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The run that crashed: the one directory in "active" holding a crash record.
    std::string crashedRun() const
    {
        for (const std::string& run : entries("active"))
            for (const char* record : kCrashRecords)
                if (fs::exists(root() + "/active/" + run + "/" + record))
                    return run;
        return {};
    }

    KitHostTestBundle bundle_{mdykit::bundleInfo()};
    platform::testing::SandboxPeerServer sandbox_;
};

TEST_F(MDYTwoLaunchTest, ACrashIsReportedToTheDelegateSymbolicatedUploadedAndRemoved)
{
    crash("crash-after-launch");
    const std::string run = crashedRun();
    ASSERT_FALSE(run.empty());

    const std::string startedAt = std::to_string(static_cast<long long>(
        MDYInternalReport::reportWithPath(root() + "/active/" + run)->dateCreated()->timeIntervalSince1970()));
    const Launch second = next("completion-yes", "uploaded");
    EXPECT_TRUE(second.said("delegate completion " + run + " crash=1"));
    // The event kit hears of the crash with the crashed run's start, once.
    if (second.said("event-kit available")) {
        EXPECT_EQ(std::count(second.lines.begin(), second.lines.end(), "event-kit crash " + startedAt), 1)
            << testing::PrintToString(second.lines);
        EXPECT_TRUE(second.said("event-kit start"));
    }
    EXPECT_FALSE(second.said("urgent"));
    const auto uploads = sandbox_.records("crash");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].path, kReportsPath);
    EXPECT_EQ(uploads[0].record["reportId"], platform::Value(run));
    EXPECT_TRUE(uploads[0].record["crash"].isString()) << uploads[0].jsonLine;
    EXPECT_EQ(uploads[0].record["clientId"], platform::Value("com.harborkit.mayday.ios"));
    const platform::Array* symbols = uploads[0].record["crashedSymbols"].asArray();
    ASSERT_TRUE(symbols) << uploads[0].jsonLine;
    std::vector<std::string> names;
    for (const platform::Value& symbol : *symbols)
        names.push_back(symbol.asString() ? *symbol.asString() : "");
    const auto crashHere = std::find(names.begin(), names.end(), "mdykit_victim_crash_here");
    ASSERT_NE(crashHere, names.end()) << uploads[0].jsonLine;
    ASSERT_GE(names.end() - crashHere, 3);
    EXPECT_EQ(crashHere[1], "mdykit_victim_level2");
    EXPECT_EQ(crashHere[2], "mdykit_victim_level1");
    EXPECT_EQ(entries("prepared"), std::vector<std::string>{});
    EXPECT_EQ(entries("processing"), std::vector<std::string>{});
    EXPECT_EQ(crashedRun(), "");
}

TEST_F(MDYTwoLaunchTest, ALaunchThatDiedEarlySendsItsReportUrgently)
{
    crash("crash-at-launch");
    EXPECT_TRUE(fs::exists(root() + "/launchmarker"));
    const std::string run = crashedRun();
    const Launch second = next("none", "uploaded");
    EXPECT_TRUE(second.said("urgent"));
    ASSERT_EQ(sandbox_.records("crash").size(), 1u);
    EXPECT_EQ(sandbox_.records("crash")[0].record["reportId"], platform::Value(run));
}

TEST_F(MDYTwoLaunchTest, TheDelegateMayDeclineAReport)
{
    crash("crash-after-launch");
    const std::string run = crashedRun();
    const Launch second = next("completion-no", "removed");
    EXPECT_TRUE(second.said("delegate completion " + run + " crash=1"));
    EXPECT_EQ(sandbox_.records("crash").size(), 0u);
    EXPECT_EQ(crashedRun(), "");
}

TEST_F(MDYTwoLaunchTest, TheReportSurvivesFailedAndKilledUploadsUntilTheServerTakesIt)
{
    crash("crash-after-launch");
    const std::string run = crashedRun();

    sandbox_.setFault(std::string(kReportsPath) + "=drop");
    const Launch dropped = next("snapshot", "failed");
    EXPECT_TRUE(dropped.said("delegate snapshot " + run + " crash=1"));
    EXPECT_TRUE(dropped.said("state prepared=1 processing=1"));
    sandbox_.clearFaults();

    // Killed at once, wherever it is.
    {
        platform::testing::ChildProcess killed({MDY_KIT_VICTIM, "next-launch", sandbox_.baseURL(), sandbox_.caFile(), "none", "uploaded"});
        // The victim may first say which kits it found; the kill comes once it has started.
        std::optional<std::string> line = killed.readLine(60);
        while (line && *line != "started")
            line = killed.readLine(60);
        ASSERT_EQ(line, "started");
        killed.stop(SIGKILL);
    }

    // A package an earlier launch could not send gets one try in a launch: refused, it is kept, and
    // the ending does not wait for it. The next launch sends it.
    sandbox_.setFault(std::string(kReportsPath) + "=503x1");
    // (Whether it also finds the report still to be packaged depends on where the kill landed, so
    // what it says of new reports is not looked at.)
    const Launch refused = next("none", "failed");
    EXPECT_TRUE(refused.said("state prepared=1 processing=1")) << testing::PrintToString(refused.lines);
    next("none", "uploaded");
    const auto uploads = sandbox_.records("crash");
    ASSERT_GE(uploads.size(), 1u);
    for (const auto& upload : uploads)
        EXPECT_EQ(upload.record["reportId"], platform::Value(run));
    EXPECT_EQ(entries("prepared"), std::vector<std::string>{});
    EXPECT_EQ(entries("processing"), std::vector<std::string>{});
}

// The names the crashed thread of an upload shows, innermost first.
std::vector<std::string> crashedNames(const sandbox::RecordedUpload& upload)
{
    std::vector<std::string> names;
    if (const platform::Array* symbols = upload.record["crashedSymbols"].asArray())
        for (const platform::Value& symbol : *symbols)
            names.push_back(symbol.asString() ? *symbol.asString() : "");
    return names;
}

// Packages that can never be sent: an empty one, and one that is no package (random bytes). The
// next launch sends the real report, says one line of each (the random one is set aside, never
// sent) and has nothing left to wait for; the launch after is a normal one.
TEST_F(MDYTwoLaunchTest, PackagesThatCanNeverBeSentGoAtTheNextLaunch)
{
    crash("crash-after-launch");
    const std::string run = crashedRun();
    ASSERT_FALSE(run.empty());
    fs::create_directories(root() + "/prepared");
    const std::string empty = root() + "/prepared/0E4D5F0A-EMPTY.multipartmime";
    const std::string noise = root() + "/prepared/5A1B2C3D-RANDOM.multipartmime";
    mdykit::writeFile(empty, "");
    std::string bytes(3000, '\0');
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<char>(state);
    }
    mdykit::writeFile(noise, bytes);

    const Launch second = next("none", "uploaded");
    EXPECT_EQ(logged(second, "Removing an empty report package: " + empty), 1) << testing::PrintToString(second.lines);
    EXPECT_EQ(logged(second, noise + " is damaged ("), 1) << testing::PrintToString(second.lines);
    EXPECT_TRUE(mdykit::readFile(noise + ".damaged") == bytes) << "the set-aside copy holds what was there";
    EXPECT_TRUE(second.said("nothing to send"));
    ASSERT_EQ(sandbox_.records("crash").size(), 1u);
    EXPECT_EQ(sandbox_.records("crash")[0].record["reportId"], platform::Value(run));
    EXPECT_EQ(entries("prepared"), std::vector<std::string>{"5A1B2C3D-RANDOM.multipartmime.damaged"});

    const Launch third = next("none", "removed");
    EXPECT_EQ(logged(third, "Removing"), 0) << testing::PrintToString(third.lines);
    EXPECT_EQ(logged(third, "damaged"), 0) << testing::PrintToString(third.lines);
    EXPECT_TRUE(third.said("nothing to send"));
    EXPECT_EQ(sandbox_.records("crash").size(), 1u);
}

// Reports packaged by a launch that could not send them, then damaged on disk before the next: the
// ".package" file that names one's package filled with zeros, and the other's package cut short or
// a byte of it changed. Each report is sent once, whole, from its package or packaged again from its
// records; each damaged file gets one line; the launch after is quiet.
TEST_F(MDYTwoLaunchTest, DamagedPackagesAndPackageNamesSendEachReportOnce)
{
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } packageDamages[] = {
        {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
        // Inside a compressed file, where its checksum catches it: elsewhere a changed letter may
        // still read back (a header name's case) and the package is whole to its reader.
        {"a byte changed",
            [](std::string& bytes) {
                const size_t member = bytes.find("\x1f\x8b\x08");
                ASSERT_NE(member, std::string::npos) << "no compressed file in the package";
                const size_t end = bytes.find("\r\n--", member);
                ASSERT_NE(end, std::string::npos);
                bytes[member + (end - member) / 2] ^= 0x20;
            }},
    };
    for (const auto& packageDamage : packageDamages) {
        SCOPED_TRACE(packageDamage.name);
        std::vector<std::string> runs;
        {
            // Packaged, not sent.
            platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
            for (int i = 0; i < 2; ++i) {
                const Launch crashed = crash("crash-after-launch");
                for (const std::string& line : crashed.lines)
                    if (line.starts_with("run "))
                        runs.push_back(line.substr(4));
            }
            ASSERT_EQ(runs.size(), 2u);
            next("none", "packaged2");
        }
        ASSERT_EQ(entries("processing").size(), 2u);
        const std::string zeroedMarker = root() + "/processing/" + runs[0] + "/.package";
        const std::string damagedPackage = root() + "/prepared/" + mdykit::readFile(root() + "/processing/" + runs[1] + "/.package");
        mdykit::writeFile(zeroedMarker, std::string(mdykit::readFile(zeroedMarker).size(), '\0'));
        std::string bytes = mdykit::readFile(damagedPackage);
        ASSERT_FALSE(bytes.empty());
        packageDamage.damage(bytes);
        mdykit::writeFile(damagedPackage, bytes);

        const size_t before = sandbox_.records("crash").size();
        const Launch sending = next("none", "uploaded");
        EXPECT_EQ(logged(sending, zeroedMarker + " is damaged ("), 1) << testing::PrintToString(sending.lines);
        EXPECT_EQ(logged(sending, damagedPackage + " is damaged ("), 1) << testing::PrintToString(sending.lines);
        const auto uploads = sandbox_.records("crash");
        ASSERT_EQ(uploads.size(), before + 2) << "each report once";
        std::vector<std::string> sent;
        for (size_t i = before; i < uploads.size(); ++i) {
            const std::string* reportId = uploads[i].record["reportId"].asString();
            sent.push_back(reportId ? *reportId : "");
            const std::vector<std::string> names = crashedNames(uploads[i]);
            EXPECT_NE(std::find(names.begin(), names.end(), "mdykit_victim_crash_here"), names.end()) << uploads[i].jsonLine;
        }
        std::sort(sent.begin(), sent.end());
        std::sort(runs.begin(), runs.end());
        EXPECT_EQ(sent, runs);

        const Launch quiet = next("none", "removed");
        EXPECT_EQ(logged(quiet, "damaged"), 0) << testing::PrintToString(quiet.lines);
        EXPECT_EQ(sandbox_.records("crash").size(), before + 2);
    }
}


// Crashing launches in a row: a launch moved the report before it into "processing" and crashed
// before symbolicating it (left here as such a launch leaves it). The launches after it must still
// send it with its symbols, not as a report already processed.
TEST_F(MDYTwoLaunchTest, CrashingLaunchesInARowSendEachReportWithItsSymbols)
{
    crash("crash-after-launch");
    const std::string first = crashedRun();
    ASSERT_FALSE(first.empty());
    fs::create_directories(root() + "/processing");
    fs::rename(root() + "/active/" + first, root() + "/processing/" + first);
    {
        // Packaged by the next crashing launch, not sent: the sandbox is not its server.
        platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
        crash("crash-after-launch");
    }
    const std::string second = crashedRun();
    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, first);

    next("none", "uploaded");
    const auto uploads = sandbox_.records("crash");
    ASSERT_EQ(uploads.size(), 2u);
    std::vector<std::string> sent;
    for (const auto& upload : uploads) {
        const std::string* reportId = upload.record["reportId"].asString();
        sent.push_back(reportId ? *reportId : "");
        const std::vector<std::string> names = crashedNames(upload);
        EXPECT_NE(std::find(names.begin(), names.end(), "mdykit_victim_crash_here"), names.end()) << upload.jsonLine;
    }
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> runs{first, second};
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(sent, runs);
}

// Crashing launches in a row, each dying just after its start (as the application's crash test does),
// then normal launches. Each launch that dies early gets the report of the one before it out before
// it dies: sent, or packaged with its upload staged for the next launch to resume. The first normal
// launch sends what is left: every report arrives once, named, none twice, and the launch after it
// has nothing left to send.
TEST_F(MDYTwoLaunchTest, CrashingLaunchesInARowEachGetTheReportBeforeThemOut)
{
    platform::testing::ScopedEnvironmentVariable server("MDY_VICTIM_SERVER", sandbox_.baseURL());
    platform::testing::ScopedEnvironmentVariable ca("MDY_VICTIM_CA", sandbox_.caFile());
    const auto arrivals = [&] {
        std::map<std::string, int> counted;
        for (const auto& upload : sandbox_.records("crash"))
            if (const std::string* reportId = upload.record["reportId"].asString())
                ++counted[*reportId];
        return counted;
    };
    // The reports whose packages wait in "prepared" with their upload staged.
    const auto staged = [&] {
        std::set<std::string> descriptions;
        const std::string staging = bundle_.containerPath()
            + "/Application/Library/Caches/com.harborkit.mayday.data/com.example.weather/.upload-staging";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(staging, error)) {
            if (entry.path().extension() != ".task")
                continue;
            const nlohmann::json task = nlohmann::json::parse(mdykit::readFile(entry.path().string()), nullptr, false);
            if (task.is_object() && task.value("description", nlohmann::json()).is_string())
                descriptions.insert(task["description"].get<std::string>());
        }
        std::set<std::string> reports;
        for (const std::string& package : entries("prepared")) {
            const auto read = MDYPackageReader::read(root() + "/prepared/" + package);
            if (read && read->reportIdentifier && descriptions.contains("v3/prepared/" + package))
                reports.insert(*read->reportIdentifier);
        }
        return reports;
    };
    std::vector<std::string> runs;
    for (const size_t crashes : {size_t(3), size_t(5), size_t(15)}) {
        SCOPED_TRACE(crashes);
        const size_t before = runs.size();
        for (size_t i = 0; i < crashes; ++i) {
            const Launch launch = crash("crash-at-launch");
            for (const std::string& line : launch.lines)
                if (line.rfind("run ", 0) == 0)
                    runs.push_back(line.substr(4));
        }
        ASSERT_EQ(runs.size(), before + crashes);
        const std::map<std::string, int> sent = arrivals();
        const std::set<std::string> waiting = staged();
        for (size_t i = before; i + 1 < runs.size(); ++i)
            EXPECT_TRUE(sent.contains(runs[i]) || waiting.contains(runs[i])) << runs[i] << " neither sent nor staged";
        const Launch first = next("none", "uploaded");
        EXPECT_TRUE(first.said("nothing to send")) << testing::PrintToString(first.lines);
        const Launch second = next("none", "removed");
        EXPECT_TRUE(second.said("nothing to send")) << testing::PrintToString(second.lines);

        for (const std::string& run : runs)
            EXPECT_EQ(arrivals()[run], 1) << run;
        EXPECT_EQ(arrivals().size(), runs.size());
        for (const auto& upload : sandbox_.records("crash")) {
            const std::vector<std::string> names = crashedNames(upload);
            EXPECT_NE(std::find(names.begin(), names.end(), "mdykit_victim_crash_here"), names.end()) << upload.jsonLine;
        }
    }
}

// A launch still under way in another process (before its first run-loop turn) holds the launch
// marker and its run's folder: a second launch takes neither for a crash nor for an earlier run's
// report, and has nothing to wait for. Once the first ends without clearing them (killed), they are
// what a crashed launch leaves.
TEST_F(MDYTwoLaunchTest, ALaunchUnderWayInAnotherProcessIsNoCrash)
{
    platform::testing::ChildProcess live({MDY_KIT_VICTIM, "hold-launch"});
    ASSERT_EQ(live.readLine(60), "ready");
    ASSERT_EQ(entries("active").size(), 1u);
    const std::string liveRun = entries("active").front();

    const Launch beside = next("none", "removed");
    EXPECT_FALSE(beside.said("urgent")) << testing::PrintToString(beside.lines);
    EXPECT_TRUE(fs::exists(root() + "/active/" + liveRun));
    EXPECT_TRUE(fs::exists(root() + "/launchmarker"));

    live.stop(SIGKILL);
    const Launch after = next("none", "removed");
    EXPECT_TRUE(after.said("urgent")) << testing::PrintToString(after.lines);
    EXPECT_FALSE(fs::exists(root() + "/active/" + liveRun));
}

// A launch that has taken an earlier run's report holds it until it is sent: while its delegate has
// not answered (the report still in "active"), and once it is packaged and waits in "prepared". A
// launch beside it leaves the report and has nothing to wait for; once the holder has gone (killed),
// the next launch sends it.
TEST_F(MDYTwoLaunchTest, AReportALiveProcessHoldsIsLeftToItAndSentOnceItHasGone)
{
    const struct {
        const char* name;
        const char* delegate;
        bool submits;
        // Packages waiting in "prepared" while it holds the report.
        size_t prepared;
    } cases[] = {{"asking its delegate", "never", true, 0}, {"packaged, not sent", "none", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        crash("crash-after-launch");
        const std::string run = crashedRun();
        ASSERT_FALSE(run.empty());
        const size_t before = sandbox_.records("crash").size();
        std::optional<platform::testing::ScopedEnvironmentVariable> noSubmit;
        if (!c.submits)
            noSubmit.emplace("MaydaySubmitReports", "NO");
        platform::testing::ChildProcess holder({MDY_KIT_VICTIM, "hold-reports", sandbox_.baseURL(), sandbox_.caFile(), c.delegate});
        std::optional<std::string> line = holder.readLine(60);
        while (line && *line != "ready" && *line != "not taken")
            line = holder.readLine(60);
        ASSERT_EQ(line, "ready");
        noSubmit.reset();
        EXPECT_EQ(entries("prepared").size(), c.prepared);

        next("none", "removed");
        EXPECT_EQ(sandbox_.records("crash").size(), before) << "sent while a live process held it";
        EXPECT_EQ(entries("prepared").size(), c.prepared);

        holder.stop(SIGKILL);
        next("none", "uploaded");
        const auto uploads = sandbox_.records("crash");
        ASSERT_EQ(uploads.size(), before + 1);
        EXPECT_EQ(uploads.back().record["reportId"], platform::Value(run));
    }
}

// A report's upload is staged in the background session while it runs. A launch beside the live
// process running it (two launches a moment apart, the server slow to answer) leaves it to that
// process and does not send it too; once that process has gone (killed), the next launch resumes it
// once, and the report arrives once. The dripping reply reaches the holder a byte at a time, so its
// upload never meets its idle time-out however long the launch beside it takes.
TEST_F(MDYTwoLaunchTest, AnUploadALiveProcessRunsIsResumedOnlyOnceItHasGone)
{
    crash("crash-after-launch");
    const std::string run = crashedRun();
    ASSERT_FALSE(run.empty());
    // The first upload is answered a byte at a time for ever (it never ends, nor times out); any
    // later one is taken.
    sandbox_.setFault(std::string(kReportsPath) + "=dripx1");
    platform::testing::ChildProcess holder({MDY_KIT_VICTIM, "hold-reports", sandbox_.baseURL(), sandbox_.caFile(), "uploading"});
    std::optional<std::string> line = holder.readLine(60);
    while (line && *line != "ready" && *line != "not taken")
        line = holder.readLine(60);
    ASSERT_EQ(line, "ready");

    const auto resumed = [](const Launch& launch) {
        return std::count_if(launch.lines.begin(), launch.lines.end(),
            [](const std::string& text) { return text.rfind("log ", 0) == 0 && text.find("Resuming") != std::string::npos; });
    };
    const Launch beside = next("none", "removed");
    EXPECT_EQ(resumed(beside), 0) << testing::PrintToString(beside.lines);
    EXPECT_EQ(sandbox_.records("crash").size(), 0u) << "sent while a live process was uploading it";

    holder.stop(SIGKILL);
    const Launch after = next("none", "uploaded");
    EXPECT_EQ(resumed(after), 1) << testing::PrintToString(after.lines);
    const auto uploads = sandbox_.records("crash");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].record["reportId"], platform::Value(run));
    EXPECT_EQ(entries("prepared"), std::vector<std::string>{});
}

// The names of the report files an upload carried (".gz" taken off).
std::set<std::string> partNames(const sandbox::RecordedUpload& upload)
{
    std::set<std::string> names;
    if (const platform::Array* parts = upload.record["parts"].asArray())
        for (const platform::Value& part : *parts)
            if (const platform::Dictionary* fields = part.asDictionary())
                if (const platform::Value* name = fields->find("name"); name && name->asString())
                    names.insert(*name->asString());
    return names;
}

// The crash record the crashed run at `folder` wrote.
std::string crashRecordIn(const std::string& folder)
{
    for (const char* record : kCrashRecords)
        if (fs::exists(folder + "/" + record))
            return record;
    return {};
}

// What stands at a record file of an earlier run's report folder that is no file of the kit's: a
// link to a file outside the container, a link to /dev/zero, a named pipe, a file larger than any
// the kit writes of its kind. The next launch ends by itself, never reads through it (what a link
// leads to is neither changed nor sent), sets it aside with one line (a link as a link) and sends
// the report once with what is whole, under its run's name; the launch after is quiet.
TEST_F(MDYTwoLaunchTest, WhatIsNoRecordFileIsSetAsideAndTheReportSentOnceWithTheRest)
{
    // Read through a link, it would name the report "outside-run".
    const std::string outside = bundle_.containerPath() + "/../outside.mdyrecord";
    const std::string outsideBytes = mdykit::metadataRecord("outside-run");
    mdykit::writeFile(outside, outsideBytes);
    const struct {
        const char* name;
        std::function<void(const std::string& path)> plant;
    } kinds[] = {
        {"a link to a file outside", [&](const std::string& path) { fs::create_symlink(outside, path); }},
        {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"larger than any of its kind",
            [](const std::string& path) {
                mdykit::writeFile(path, "");
                fs::resize_file(path, MDYInternalReport::maximumReportFileSize(fs::path(path).filename().string()) + 1);
            }},
    };
    for (const std::string file : {"metadata.mdyrecord", "binary_images.mdyrecord", "crash record"}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(file + ": " + kind.name);
            crash("crash-after-launch");
            const std::string run = crashedRun();
            ASSERT_FALSE(run.empty());
            const std::string folder = root() + "/active/" + run;
            const std::string name = file == "crash record" ? crashRecordIn(folder) : file;
            const std::string path = folder + "/" + name;
            fs::remove(path);
            kind.plant(path);

            const size_t before = sandbox_.records("crash").size();
            const Launch sending = next("none", "uploaded");
            // Read where the report is by then: in "active", or moved into "processing".
            EXPECT_EQ(logged(sending, "/" + run + "/" + name + " is damaged ("), 1) << testing::PrintToString(sending.lines);
            const auto uploads = sandbox_.records("crash");
            ASSERT_EQ(uploads.size(), before + 1) << "the report, once";
            EXPECT_EQ(uploads.back().record["reportId"], platform::Value(run)) << uploads.back().jsonLine;
            EXPECT_FALSE(partNames(uploads.back()).contains(name)) << uploads.back().jsonLine;
            EXPECT_EQ(mdykit::readFile(outside), outsideBytes);

            const Launch quiet = next("none", "removed");
            EXPECT_EQ(logged(quiet, "damaged"), 0) << testing::PrintToString(quiet.lines);
            EXPECT_EQ(sandbox_.records("crash").size(), before + 1);
            EXPECT_EQ(crashedRun(), "");
        }
    }
    fs::remove(outside);
}

// A crashed run's metadata damaged on disk (filled with zeros, cut short in its first line) while
// its crash record is whole: the report is still sent, once, under its run's name and with its
// symbols; the metadata is set aside with one line; the launch after is quiet.
TEST_F(MDYTwoLaunchTest, AReportWhoseMetadataIsDamagedIsSentOnceUnderItsRunsName)
{
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } damages[] = {
        {"zeroed", [](std::string& bytes) { bytes.assign(bytes.size(), '\0'); }},
        {"cut short", [](std::string& bytes) { bytes.resize(10); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        crash("crash-after-launch");
        const std::string run = crashedRun();
        ASSERT_FALSE(run.empty());
        const std::string metadata = root() + "/active/" + run + "/metadata.mdyrecord";
        std::string bytes = mdykit::readFile(metadata);
        ASSERT_FALSE(bytes.empty());
        damage.damage(bytes);
        mdykit::writeFile(metadata, bytes);

        const size_t before = sandbox_.records("crash").size();
        const Launch sending = next("none", "uploaded");
        EXPECT_EQ(logged(sending, metadata + " is damaged (it holds no record of its run)"), 1)
            << testing::PrintToString(sending.lines);
        EXPECT_EQ(logged(sending, "Unable to read identifier"), 0) << testing::PrintToString(sending.lines);
        const auto uploads = sandbox_.records("crash");
        ASSERT_EQ(uploads.size(), before + 1) << "the report, once";
        EXPECT_EQ(uploads.back().record["reportId"], platform::Value(run)) << uploads.back().jsonLine;
        const std::vector<std::string> names = crashedNames(uploads.back());
        EXPECT_NE(std::find(names.begin(), names.end(), "mdykit_victim_crash_here"), names.end()) << uploads.back().jsonLine;

        const Launch quiet = next("none", "removed");
        EXPECT_EQ(logged(quiet, "damaged"), 0) << testing::PrintToString(quiet.lines);
        EXPECT_EQ(sandbox_.records("crash").size(), before + 1);
    }
}

// What a launch leaves that could not finish its start (killed early, or on a full disk): a run
// folder with nothing in it, with an empty metadata file, or with its metadata cut short, and no
// record worth sending. The next launch removes it without a word and sends nothing; the launch
// after finds nothing.
TEST_F(MDYTwoLaunchTest, ARunFolderItsLaunchCouldNotFinishGoesQuietly)
{
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
    } leftovers[] = {
        {"nothing in it", {}},
        {"an empty metadata file", {{"metadata.mdyrecord", ""}}},
        {"its metadata cut short", {{"metadata.mdyrecord", "{\"identity\":{\"generator\":\"Mayd"}, {"sdk.log", "start\n"}}},
    };
    for (const auto& leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        const std::string folder = root() + "/active/6F1C2B9E-0D4A-4C55-9E3B-7A1D2C3B4A5F";
        fs::create_directories(folder);
        for (const auto& [name, text] : leftover.files)
            mdykit::writeFile(folder + "/" + name, text);

        const size_t before = sandbox_.records("crash").size();
        const Launch first = next("none", "removed");
        EXPECT_EQ(logged(first, "Unable to read identifier"), 0) << testing::PrintToString(first.lines);
        EXPECT_EQ(logged(first, "damaged"), 0) << testing::PrintToString(first.lines);
        EXPECT_FALSE(fs::exists(folder));
        const Launch second = next("none", "removed");
        EXPECT_EQ(logged(second, "Unable to read identifier"), 0) << testing::PrintToString(second.lines);
        EXPECT_EQ(sandbox_.records("crash").size(), before);
    }
}

// The crash tree's folders and a report folder in it that this user does not hold alone (here
// writable by others): nothing in them is read, sent or removed, no report goes on through them,
// and one line says so. Two reports wait in the tree: one in "active", one packaged (in
// "processing", its package in "prepared"); what needs none of those folders goes as usual.
TEST_F(MDYTwoLaunchTest, WhatAFolderOthersMayWriteToHoldsIsNeitherSentNorRemoved)
{
    constexpr const char* kTreeFolder = "Leaving alone a crash reports folder this user does not hold alone (owner ";
    constexpr const char* kReportFolder = "Leaving alone a report folder this user does not hold alone (owner ";
    const struct {
        // Below "v3"; "<run>" is the packaged report's folder.
        const char* folder;
        // Which of the two reports arrive: the packaged one, the one in "active".
        bool packagedSent;
        bool activeSent;
        const char* line;
    } cases[] = {
        {"", false, false, kTreeFolder},
        {"active", true, false, kTreeFolder},
        {"processing", true, false, kTreeFolder},
        {"prepared", false, false, kTreeFolder},
        {"processing/<run>", true, true, kReportFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("v3/") + c.folder);
        fs::remove_all(fs::path(root()).parent_path());
        std::string packaged;
        {
            platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
            crash("crash-after-launch");
            packaged = crashedRun();
            next("none", "packaged1");
        }
        crash("crash-after-launch");
        const std::string active = crashedRun();
        ASSERT_FALSE(packaged.empty());
        ASSERT_FALSE(active.empty());
        std::string relative = c.folder;
        if (const size_t at = relative.find("<run>"); at != std::string::npos)
            relative.replace(at, 5, packaged);
        const std::string folder = root() + (relative.empty() ? "" : "/" + relative);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0) << folder;
        // What the folder holds (every folder of the tree, for "v3").
        const auto held = [&] {
            std::set<std::string> names;
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                names.insert(fs::relative(entry.path(), folder).string());
            return names;
        };
        const std::set<std::string> before = held();

        const size_t earlier = sandbox_.records("crash").size();
        const Launch launch = next("none", "removed");
        EXPECT_EQ(logged(launch, "[Mayday:Crash] Leaving alone"), 1) << testing::PrintToString(launch.lines);
        EXPECT_EQ(logged(launch, c.line), 1) << testing::PrintToString(launch.lines);
        std::set<std::string> sent;
        const auto uploads = sandbox_.records("crash");
        for (size_t i = earlier; i < uploads.size(); ++i)
            if (const std::string* reportId = uploads[i].record["reportId"].asString())
                sent.insert(*reportId);
        EXPECT_EQ(sent.contains(packaged), c.packagedSent);
        EXPECT_EQ(sent.contains(active), c.activeSent);
        const std::set<std::string> after = held();
        EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end())) << "something in it was removed";
        ::chmod(folder.c_str(), 0700);
    }
}

// A link in place of a packaged report's package in "prepared" (to a copy of it outside): set aside
// once, as a link, with a line that says what it is; what it leads to is neither sent nor changed,
// and the report is packaged again from its records and sent once. The launch after is quiet.
TEST_F(MDYTwoLaunchTest, ALinkInPlaceOfAPackageIsSetAsideAndItsReportPackagedAgain)
{
    std::string run;
    {
        platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
        crash("crash-after-launch");
        run = crashedRun();
        next("none", "packaged1");
    }
    ASSERT_FALSE(run.empty());
    ASSERT_EQ(entries("prepared").size(), 1u);
    const std::string package = root() + "/prepared/" + entries("prepared").front();
    const std::string outside = bundle_.containerPath() + "/../outside.multipartmime";
    fs::copy_file(package, outside, fs::copy_options::overwrite_existing);
    const std::string outsideBytes = mdykit::readFile(outside);
    fs::remove(package);
    fs::create_symlink(outside, package);

    const Launch sending = next("none", "uploaded");
    EXPECT_EQ(logged(sending, package + " is damaged (it is a symbolic link where a crash report package belongs)"), 1)
        << testing::PrintToString(sending.lines);
    EXPECT_EQ(logged(sending, "another process is sending"), 0) << testing::PrintToString(sending.lines);
    EXPECT_TRUE(fs::is_symlink(package + ".damaged"));
    EXPECT_EQ(mdykit::readFile(outside), outsideBytes);
    const auto uploads = sandbox_.records("crash");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].record["reportId"], platform::Value(run));

    const Launch quiet = next("none", "removed");
    EXPECT_EQ(logged(quiet, "damaged"), 0) << testing::PrintToString(quiet.lines);
    EXPECT_EQ(logged(quiet, "another process"), 0) << testing::PrintToString(quiet.lines);
    EXPECT_EQ(sandbox_.records("crash").size(), 1u);
    fs::remove(outside);
}

// A crash loop's launch packaged the report before it and staged its upload, then died. Before the
// next launch the package or its staged copy is damaged: the package filled with zeros, or the
// copy with 16 bytes changed, filled with zeros, or cut short. The staged copy is checked against
// its package and dropped (one line) when it differs; the report goes once, from its package or
// packaged again from its records; nothing the server refuses costs a whole report. The launch
// after has nothing to send.
TEST_F(MDYTwoLaunchTest, AStagedCopyThatDiffersFromItsPackageIsNeverSent)
{
    platform::testing::ScopedEnvironmentVariable server("MDY_VICTIM_SERVER", sandbox_.baseURL());
    platform::testing::ScopedEnvironmentVariable ca("MDY_VICTIM_CA", sandbox_.caFile());
    const std::string staging = fs::path(root()).parent_path().string() + "/.upload-staging";
    const struct {
        const char* name;
        bool package;
        std::function<void(std::string&)> damage;
    } damages[] = {
        {"the package zeroed", true, [](std::string& bytes) { bytes.assign(bytes.size(), '\0'); }},
        {"16 bytes of the copy changed", false,
            [](std::string& bytes) {
                for (size_t i = 0; i < 16; ++i)
                    bytes[bytes.size() / 2 + i] ^= 0x5a;
            }},
        {"the copy zeroed", false, [](std::string& bytes) { bytes.assign(bytes.size(), '\0'); }},
        {"the copy cut short", false, [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(fs::path(root()).parent_path());
        const size_t earlier = sandbox_.records("crash").size();
        std::vector<std::string> runs;
        for (int i = 0; i < 2; ++i)
            for (const std::string& line : crash("crash-at-launch").lines)
                if (line.starts_with("run "))
                    runs.push_back(line.substr(4));
        ASSERT_EQ(runs.size(), 2u);
        // The first run's report, packaged and staged by the second before it died.
        ASSERT_EQ(sandbox_.records("crash").size(), earlier);
        ASSERT_EQ(entries("prepared").size(), 1u);
        const std::string package = root() + "/prepared/" + entries("prepared").front();
        std::string body;
        for (const auto& entry : fs::directory_iterator(staging))
            if (entry.path().extension() == ".body")
                body = entry.path().string();
        ASSERT_FALSE(body.empty());
        ASSERT_EQ(mdykit::readFile(body), mdykit::readFile(package));
        const std::string damaged = damage.package ? package : body;
        std::string bytes = mdykit::readFile(damaged);
        damage.damage(bytes);
        mdykit::writeFile(damaged, bytes);

        const Launch sending = next("none", "uploaded");
        EXPECT_EQ(logged(sending, "Dropping a staged upload of a crash report (it differs from its package)"), 1)
            << testing::PrintToString(sending.lines);
        EXPECT_EQ(logged(sending, "Removing a report the server refused"), 0) << testing::PrintToString(sending.lines);
        std::map<std::string, int> sent;
        const auto uploads = sandbox_.records("crash");
        for (size_t i = earlier; i < uploads.size(); ++i)
            if (const std::string* reportId = uploads[i].record["reportId"].asString())
                ++sent[*reportId];
        EXPECT_EQ(sent, (std::map<std::string, int>{{runs[0], 1}, {runs[1], 1}}));

        const Launch quiet = next("none", "removed");
        EXPECT_TRUE(quiet.said("nothing to send")) << testing::PrintToString(quiet.lines);
        EXPECT_EQ(logged(quiet, "Dropping"), 0) << testing::PrintToString(quiet.lines);
        EXPECT_EQ(sandbox_.records("crash").size(), earlier + 2);
    }
}

// The threads an RSA key's prime search starts are named for what they run, not after the
// dispatch worker that started them, so a crash report tells them from the pool's workers.
TEST_F(MDYTwoLaunchTest, ThreadsSearchingForAKeysPrimesAreNamedForIt)
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) != 0 || CPU_COUNT(&usable) < 2)
        GTEST_SKIP() << "on one processor the search starts no thread of its own";
    const Launch crashed = run({"crash-after-launch", "key-search"});
    ASSERT_TRUE(crashed.said("ready")) << testing::PrintToString(crashed.lines);
    const std::string report = crashedRun();
    ASSERT_FALSE(report.empty());
    std::vector<std::string> names;
    std::ifstream record(root() + "/active/" + report + "/mach_exception.mdyrecord");
    for (std::string line; std::getline(record, line);) {
        const nlohmann::json section = nlohmann::json::parse(line, nullptr, false);
        if (section.contains("thread_names"))
            names = section["thread_names"].get<std::vector<std::string>>();
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "ze.rsa.primes"), names.end()) << testing::PrintToString(names);
}

// The exception server takes the guard kind only on the system versions that have it (majors 6 to
// 9): the kit hands the device's major version down to it.
TEST_F(MDYTwoLaunchTest, TheSystemVersionDecidesWhetherTheGuardKindIsTaken)
{
    const struct {
        const char* version;
        const char* said;
    } cases[] = {{"9.3", "mask 0x104e"}, {"6.0", "mask 0x104e"}, {"12.1", "mask 0x4e"}, {"5.1", "mask 0x4e"}};
    for (const auto& c : cases) {
        platform::testing::ScopedEnvironmentVariable version("ZE_SYSTEM_VERSION", c.version);
        const Launch launch = run({"exception-mask"});
        EXPECT_TRUE(launch.said(c.said)) << c.version << ": " << testing::PrintToString(launch.lines);
    }
}

// The deprecated delayed starts warn, ignore the delay and start the kit at once, once, with the
// delegate the form brings.
TEST_F(MDYTwoLaunchTest, TheDeprecatedDelayedStartsWarnAndStartAtOnce)
{
    const struct {
        const char* form;
        const char* warning;
        const char* delegate;
    } cases[] = {{"key", "[Mayday] Warning, startWithAPIKey:afterDelay: is deprecated.", "no delegate"},
        {"delegate", "[Mayday] Warning, startWithAPIKey:delegate:afterDelay: is deprecated.", "delegate set"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const Launch launch = run({"deprecated-start", c.form});
        const auto logged = [&](const std::string& text) {
            return std::count_if(launch.lines.begin(), launch.lines.end(),
                [&](const std::string& line) { return line.rfind("log ", 0) == 0 && line.find(text) != std::string::npos; });
        };
        EXPECT_EQ(logged(c.warning), 1) << testing::PrintToString(launch.lines);
        EXPECT_EQ(logged("[Mayday] Version 3.8.4 (121)"), 1) << testing::PrintToString(launch.lines);
        EXPECT_TRUE(launch.said("started")) << testing::PrintToString(launch.lines);
        EXPECT_TRUE(launch.said(c.delegate)) << testing::PrintToString(launch.lines);
    }
}

struct NamedFrame {
    std::string symbol;
    std::string library;
};

// How a run died, and the frames its crashed thread must show at the next launch, in this order
// (others may come between them).
struct CrashKind {
    const char* kind;
    int signal;
    std::vector<NamedFrame> frames;
    // The crashed thread's name, when it is not the main thread.
    const char* threadName = nullptr;
    // The label of the queue whose task the crashed thread ran, when it ran one.
    const char* queueName = nullptr;
};

void PrintTo(const CrashKind& kind, std::ostream* out) { *out << kind.kind; }

// What the next launch made of the crashed thread of a report.
struct CrashedThread {
    std::vector<NamedFrame> frames;
    std::string name;
    std::string queueName;
};

class MDYCrashKindTest : public MDYTwoLaunchTest, public ::testing::WithParamInterface<CrashKind> {
protected:
    // The crashed thread of a report the next launch processed (packaged, not sent, so it stays in
    // processing): its symbolicated frames, its name and its queue's.
    CrashedThread crashedThread(const std::string& run) const
    {
        for (const char* record : kCrashRecords) {
            const std::string path = root() + "/processing/" + run + "/" + record;
            std::ifstream companion(path + ".symbolicated");
            if (!companion)
                continue;
            const nlohmann::json symbolicated = nlohmann::json::parse(companion, nullptr, false);
            size_t crashed = 0;
            nlohmann::json names;
            nlohmann::json queues;
            std::ifstream lines(path);
            for (std::string line; std::getline(lines, line);) {
                const nlohmann::json section = nlohmann::json::parse(line, nullptr, false);
                if (section.contains("threads"))
                    for (size_t i = 0; i < section["threads"].size(); ++i)
                        crashed = section["threads"][i].value("crashed", false) ? i : crashed;
                if (section.contains("thread_names"))
                    names = section["thread_names"];
                if (section.contains("dispatch_queue_names"))
                    queues = section["dispatch_queue_names"];
            }
            CrashedThread thread;
            for (const nlohmann::json& frame : symbolicated["threads"][crashed])
                thread.frames.push_back({frame["symbol"].is_string() ? frame["symbol"].get<std::string>() : "",
                    frame["library"].is_string() ? frame["library"].get<std::string>() : ""});
            thread.name = names.is_array() && crashed < names.size() ? names[crashed].get<std::string>() : "";
            thread.queueName = queues.is_array() && crashed < queues.size() ? queues[crashed].get<std::string>() : "";
            return thread;
        }
        return {};
    }
};

// Each expected frame in `frames`, in that order; the frames shown for a failure.
void expectFramesInOrder(const std::vector<NamedFrame>& frames, const std::vector<NamedFrame>& expected)
{
    std::string shown;
    for (const NamedFrame& frame : frames)
        shown += "\n  " + frame.symbol + " (" + frame.library + ")";
    auto cursor = frames.begin();
    for (const NamedFrame& wanted : expected) {
        cursor = std::find_if(cursor, frames.end(), [&](const NamedFrame& frame) {
            return frame.symbol == wanted.symbol && (wanted.library.empty() || frame.library == wanted.library);
        });
        ASSERT_NE(cursor, frames.end()) << wanted.symbol << " missing from" << shown;
    }
}

TEST_P(MDYCrashKindTest, TheNextLaunchNamesTheCrashedFunctionAndItsCallers)
{
    const CrashKind& kind = GetParam();
    // The address sanitizer of the test build gives each thread it starts an alternate signal stack
    // of its own, and takes the faults the kit hands on; without both, the victim's threads have
    // only the stacks the platform gives them and a fault ends the victim as it ends the application.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    platform::testing::ScopedEnvironmentVariable asTheApplication(
        "ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":use_sigaltstack=0:handle_segv=0");
    const Launch first = run({"crash-after-launch", kind.kind, MDY_LATE_IMAGE});
    ASSERT_TRUE(first.said("ready")) << testing::PrintToString(first.lines);
    EXPECT_TRUE(first.status && WIFSIGNALED(*first.status) && WTERMSIG(*first.status) == kind.signal)
        << (first.status ? *first.status : -1);
    const std::string run = crashedRun();
    ASSERT_FALSE(run.empty()) << "no report of the crash";

    // Symbolicated and packaged at the start, it is read in "processing"; the launch ends before
    // its upload (the server would drop it).
    sandbox_.setFault(std::string(kReportsPath) + "=drop");
    next("none", "packaged1");
    const CrashedThread crashed = crashedThread(run);
    expectFramesInOrder(crashed.frames, kind.frames);
    if (kind.threadName) {
        EXPECT_EQ(crashed.name, kind.threadName);
    }
    if (kind.queueName) {
        EXPECT_EQ(crashed.queueName, kind.queueName);
    }
}

const std::vector<NamedFrame> kVictimChain = {{"mdykit_victim_crash_here", "mdy_kit_victim"},
    {"mdykit_victim_level2", "mdy_kit_victim"}, {"mdykit_victim_level1", "mdy_kit_victim"}, {"main", "mdy_kit_victim"},
    // The C library's own name, without the symbol version its symbol table adds.
    {"__libc_start_main", "libc.so.6"}};

std::vector<NamedFrame> chain(std::vector<NamedFrame> innermost, std::vector<NamedFrame> outer = kVictimChain)
{
    innermost.insert(innermost.end(), outer.begin(), outer.end());
    return innermost;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MDYCrashKindTest,
    ::testing::Values(CrashKind{"trap", SIGILL, kVictimChain},
        CrashKind{"segv", SIGSEGV, kVictimChain},
        CrashKind{"abort", SIGABRT, chain({{"abort", ""}})},
        CrashKind{"exception", SIGABRT, chain({{"__cxa_throw", ""}})},
        CrashKind{"overflow", SIGSEGV, chain({{"mdykit_victim_recurse", "mdy_kit_victim"}})},
        CrashKind{"worker-overflow", SIGSEGV,
            chain({{"mdykit_victim_recurse", "mdy_kit_victim"}}, {kVictimChain.begin(), kVictimChain.end() - 2}),
            "ze.dispatch", "ze.global.default"},
        // The call faults before the function runs: the caller is found from the return address the
        // call left on the stack, and the walk goes on from there.
        CrashKind{"null-call", SIGSEGV, kVictimChain},
        CrashKind{"queue-null-call", SIGSEGV, {kVictimChain.begin(), kVictimChain.end() - 2}, "ze.dispatch",
            "com.example.victim.crashing"},
        // An operation queue's task runs on a global queue's worker: the record names the operation
        // queue.
        CrashKind{"operation-null-call", SIGSEGV, {kVictimChain.begin(), kVictimChain.end() - 2}, "ze.dispatch",
            "com.example.victim.operations"},
        CrashKind{"late-library", SIGILL,
            chain({{"(anonymous namespace)::crashInTheLateLibrary()", "libmdy_late_image.so"},
                {"mdy_late_image_crash", "libmdy_late_image.so"}})}),
    [](const ::testing::TestParamInfo<CrashKind>& info) {
        std::string name = info.param.kind;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

using MDYStrippedVictimTest = MDYCrashKindTest;

// A stripped build, as shipped, names its frames at the next launch from its debug file, found by
// its build id in a debug root laid out as the distribution's debug packages lay out theirs. That
// root comes before the system's, which still names the C library's own functions from the debug
// file its package installed.
TEST_F(MDYStrippedVictimTest, NamesItsFramesFromTheDebugFileFoundByBuildId)
{
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    platform::testing::ScopedEnvironmentVariable asTheApplication(
        "ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":use_sigaltstack=0:handle_segv=0");
    // Where programs and their debug files lie: outside the container.
    const std::string directory = bundle_.outsidePath() + "/stripped";
    fs::create_directories(directory + "/bin");
    const std::string program = directory + "/bin/mdy_kit_victim";
    const std::string debugFile = directory + "/mdy_kit_victim.debug";
    ASSERT_EQ(std::system(("objcopy --only-keep-debug '" MDY_KIT_VICTIM "' '" + debugFile + "'").c_str()), 0);
    ASSERT_EQ(std::system(("strip --strip-all -o '" + program + "' '" MDY_KIT_VICTIM "'").c_str()), 0);
    platform::ELFImageFacts facts;
    ASSERT_TRUE(platform::ELFReadImageFactsAtPath(program.c_str(), &facts));
    ASSERT_GE(facts.buildIdentifierLength, 2u);
    std::string buildId(facts.buildIdentifierLength * 2, '\0');
    MDYHexEncode(facts.buildIdentifier, facts.buildIdentifierLength, buildId.data());
    const std::string debugRoot = directory + "/debug";
    fs::create_directories(debugRoot + "/.build-id/" + buildId.substr(0, 2));
    fs::rename(debugFile, debugRoot + "/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug");

    const Launch first = run({"crash-after-launch", "trap"}, program);
    ASSERT_TRUE(first.said("ready")) << testing::PrintToString(first.lines);
    EXPECT_TRUE(first.status && WIFSIGNALED(*first.status) && WTERMSIG(*first.status) == SIGILL);
    const std::string run = crashedRun();
    ASSERT_FALSE(run.empty()) << "no report of the crash";

    platform::testing::ScopedEnvironmentVariable root("ZE_DEBUG_ROOT", debugRoot);
    sandbox_.setFault(std::string(kReportsPath) + "=drop");
    next("none", "packaged1");
    expectFramesInOrder(crashedThread(run).frames,
        chain({kVictimChain.begin(), kVictimChain.end() - 1}, {{"__libc_start_call_main", "libc.so.6"}, kVictimChain.back()}));
}

} // namespace

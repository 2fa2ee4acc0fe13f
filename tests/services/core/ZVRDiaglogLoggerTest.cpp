#include "services/core/ZVRDiaglogLogger.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/application/Application.h"
#include "tests/services/core/CoreTestEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LockHolder.h"
#include "tests/support/FileContents.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/SandboxPeerServer.h"
#include "tools/sandbox/peers/CorePeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvr {

using platform::testing::readFile;
namespace {

using testing::CoreTestEnvironment;

std::vector<std::string> queueFiles(const std::string& root)
{
    std::vector<std::string> files;
    if (std::filesystem::exists(root))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

ZVR_DIAGLOGLogEvent taggedEvent(const std::string& tag, std::size_t padding = 0)
{
    ZVR_DIAGLOGLogEvent event;
    event.set_tag(tag);
    if (padding)
        event.set_store(std::string(padding, 'x'));
    return event;
}

std::shared_ptr<ZVRDiaglogLogger> onlineLogger(const std::string& directory)
{
    auto logger = ZVRDiaglogLogger::make(directory,
        ZVRNetwork::make("127.0.0.1", testing::fakeReachabilityApi(platform::kReachabilityFlagReachable)));
    logger->setServerURL(std::string(kZVRDiaglogDefaultEndpoint));
    logger->setInstallIdentifier("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    return logger;
}

// Flushes and pumps the main run loop (where the URL sessions report) until the flush completes.
std::optional<bool> flush(ZVRDiaglogLogger& logger)
{
    auto result = std::make_shared<std::optional<bool>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    logger.flushWithCompletionHandler([result, done](bool emptied) {
        *result = emptied;
        *done = true;
    });
    platform::RunLoop::main().runUntil([&] { return done->load(); }, 20.0);
    return *result;
}

TEST(ZVRDiaglogLoggerTest, RecordsAreVarintLengthPrefixed)
{
    std::string out;
    ZVRDiaglogAppendVarint(out, 300);
    EXPECT_EQ(out, std::string("\xAC\x02"));
    std::string stream = out + std::string(300, 'a');
    ZVRDiaglogAppendVarint(stream, 1);
    stream += "b";
    std::vector<std::string> events;
    EXPECT_EQ(ZVRDiaglogCompleteRecordsPrefix(stream, &events), stream.size());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "b");
    // A torn tail (length without all its bytes, or half a varint) is left out.
    EXPECT_EQ(ZVRDiaglogCompleteRecordsPrefix(stream.substr(0, stream.size() - 1)), 302u);
    EXPECT_EQ(ZVRDiaglogCompleteRecordsPrefix(std::string("\xAC", 1)), 0u);
}

TEST(ZVRDiaglogLoggerTest, AccountNamesCannotLeaveTheQueueFolder)
{
    struct Case {
        const char* account;
        const char* folder;
    };
    const Case cases[] = {{"greenhouse", "greenhouse"}, {"../up", "%2E%2E%2Fup"}, {".hidden", "%2Ehidden"}, {"a b", "a%20b"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZVRDiaglogEscapeAccount(c.account), c.folder);
        EXPECT_EQ(ZVRDiaglogUnescapeAccount(c.folder), c.account);
    }
    EXPECT_FALSE(ZVRDiaglogUnescapeAccount("bad%2"));
    EXPECT_FALSE(ZVRDiaglogUnescapeAccount("bad%zz"));
}

TEST(ZVRDiaglogLoggerTest, WritesPrivateFilesAndRollsOverPastTheLimit)
{
    CoreTestEnvironment environment;
    std::string root = environment.containerPath() + "/queue";
    auto logger = ZVRDiaglogLogger::make(root, ZVRNetwork::make("127.0.0.1", testing::fakeReachabilityApi(0)));
    logger->setMaxRequestNumBytes(1000);
    logger->logEvent(taggedEvent("one", 600), 137, "greenhouse");
    logger->logEvent(taggedEvent("two", 600), 137, "greenhouse"); // crosses 1000 bytes: the file closes
    logger->logEvent(taggedEvent("three"), 137, "greenhouse");
    logger->drain();
    auto files = queueFiles(root);
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> first, second;
    ZVRDiaglogCompleteRecordsPrefix(readFile(files[0]), &first);
    ZVRDiaglogCompleteRecordsPrefix(readFile(files[1]), &second);
    EXPECT_EQ(first.size() + second.size(), 3u);
    struct stat info {};
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((root + "/greenhouse").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Events get their time stamps.
    ZVR_DIAGLOGLogEvent event;
    ASSERT_TRUE(event.ParseFromString(first.empty() ? second[0] : first[0]));
    EXPECT_GT(event.event_time_ms(), 0);
}

// While nothing can be sent the queue stops growing at its limit by dropping its oldest files. The
// clock moves a millisecond every ten events, so several files share a millisecond and only their
// suffix tells their order.
TEST(ZVRDiaglogLoggerTest, TheQueueKeepsItsNewestEventsWithinItsLimit)
{
    CoreTestEnvironment environment;
    platform::ScopedManualClock clock;
    std::string root = environment.containerPath() + "/queue";
    constexpr std::uint64_t kLimit = 3000, kFileBytes = 1000;
    constexpr int kEvents = 60;
    ZVRDiaglogQueue queue(root, kLimit);
    for (int i = 0; i < kEvents; ++i) {
        if (i % 10 == 0)
            clock->advance(0.001);
        ASSERT_TRUE(queue.write(taggedEvent("event-" + std::to_string(i), 240), 137, "greenhouse", kFileBytes));
    }

    std::uint64_t onDisk = 0;
    std::vector<int> kept;
    for (const std::string& file : queueFiles(root)) {
        std::string contents = readFile(file);
        onDisk += contents.size();
        std::vector<std::string> events;
        ASSERT_EQ(ZVRDiaglogCompleteRecordsPrefix(contents, &events), contents.size());
        for (const std::string& bytes : events) {
            ZVR_DIAGLOGLogEvent event;
            ASSERT_TRUE(event.ParseFromString(bytes));
            kept.push_back(std::stoi(event.tag().substr(6)));
        }
    }
    // One open file may pass the limit by up to a file's worth.
    EXPECT_LE(onDisk, kLimit + kFileBytes + 260);
    EXPECT_GE(onDisk, kLimit - kFileBytes);
    // What is left is the newest events, none missing among them.
    std::sort(kept.begin(), kept.end());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), kEvents - 1);
    EXPECT_EQ(kept.back() - kept.front() + 1, static_cast<int>(kept.size()));
    EXPECT_GT(kept.front(), 0);
}

TEST(ZVRDiaglogLoggerTest, PostsNewestFirstAndTheServerDecodesEverything)
{
    CoreTestEnvironment environment;
    platform::ScopedManualClock clock; // files are named by the time: the second gets a later name
    platform::testing::SandboxPeerServer sandbox;
    std::string root = environment.containerPath() + "/queue";
    auto logger = onlineLogger(root);
    logger->setMaxRequestNumBytes(10); // one event per file
    ZVR_SVCCORESvcCoreConfiguration usage;
    usage.set_bundle_id("no.ze.weather");
    usage.set_device_model("x86_64");
    ZVR_DIAGLOGLogEvent first;
    first.set_source_extension(usage.SerializeAsString());
    logger->logEvent(first, 137, "greenhouse");
    logger->drain();
    clock.clock().advance(1);
    logger->logEvent(taggedEvent("newer"), 137, "greenhouse");

    EXPECT_EQ(flush(*logger), true);
    auto uploads = sandbox.records("core");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(queueFiles(root).empty());
    const platform::Value& newest = uploads[0].record;
    SCOPED_TRACE(uploads[0].jsonLine);
    EXPECT_EQ(newest["logSource"], platform::Value(137));
    EXPECT_EQ(newest["clientType"], platform::Value(3));
    EXPECT_EQ(newest["events"][0]["event"]["tag"], platform::Value("newer"));
    const platform::Value& oldest = uploads[1].record;
    EXPECT_EQ(oldest["events"][0]["usageRecord"]["bundle_id"], platform::Value("no.ze.weather"));
    // The install identifier travels as the logging id but is never kept in full.
    const std::string* loggingId = newest["request"]["client_info"]["ios_client_info"]["logging_id"].asString();
    ASSERT_TRUE(loggingId);
    EXPECT_EQ(loggingId->find("4B5A"), std::string::npos);
}

TEST(ZVRDiaglogLoggerTest, ServerFaultsLoseNothingAndSixFailuresStopTheAttempts)
{
    CoreTestEnvironment environment;
    platform::testing::SandboxPeerServer sandbox;
    std::string root = environment.containerPath() + "/queue";
    auto logger = onlineLogger(root);
    logger->logEvent(taggedEvent("kept"), 137, "greenhouse");

    struct Fault {
        const char* plan;
        int retriesAfter;
    };
    const Fault faults[] = {{"/log=500", 5}, {"/log=drop", 4}, {"/log=503", 3}};
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.plan);
        sandbox.setFault(f.plan);
        EXPECT_EQ(flush(*logger), false);
        EXPECT_EQ(logger->uploadRetriesRemaining(), f.retriesAfter);
        EXPECT_EQ(queueFiles(root).size(), 1u);
        sandbox.clearFaults();
    }
    // The next success puts the retries back and removes the file.
    EXPECT_EQ(flush(*logger), true);
    EXPECT_EQ(logger->uploadRetriesRemaining(), 6);
    EXPECT_TRUE(queueFiles(root).empty());
    EXPECT_EQ(sandbox.records("core").size(), 1u);

    // A file the server refuses for good is dropped, and what is queued after it still goes.
    logger->logEvent(taggedEvent("refused"), 137, "greenhouse");
    logger->drain();
    sandbox.setFault("/log=400");
    EXPECT_EQ(flush(*logger), true);
    EXPECT_EQ(logger->uploadRetriesRemaining(), 6);
    EXPECT_TRUE(queueFiles(root).empty());
    sandbox.clearFaults();

    // Six failures in a row stop the attempts for this process; the events stay queued.
    logger->logEvent(taggedEvent("waits"), 137, "greenhouse");
    sandbox.setFault("/log=500x10");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(flush(*logger), false);
    EXPECT_EQ(logger->uploadRetriesRemaining(), 0);
    sandbox.clearFaults();
    EXPECT_EQ(flush(*logger), false);
    EXPECT_EQ(queueFiles(root).size(), 1u);
    EXPECT_EQ(sandbox.records("core").size(), 1u);
}

// An answer whose status came whole is the server's word, though its body was left out or cut short:
// the file it took leaves the queue and goes no second time.
TEST(ZVRDiaglogLoggerTest, AnAnswerWithoutItsWholeBodyIsJudgedByItsStatus)
{
    CoreTestEnvironment environment;
    platform::testing::SandboxPeerServer sandbox;
    std::string root = environment.containerPath() + "/queue";
    auto logger = onlineLogger(root);
    for (const char* fault : {"/log=emptyx1", "/log=halfx1"}) {
        SCOPED_TRACE(fault);
        logger->logEvent(taggedEvent(fault), 137, "greenhouse");
        logger->drain();
        sandbox.setFault(fault);
        EXPECT_EQ(flush(*logger), true);
        EXPECT_TRUE(queueFiles(root).empty());
        EXPECT_EQ(logger->uploadRetriesRemaining(), 6);
    }
    EXPECT_EQ(flush(*logger), true);
    EXPECT_EQ(sandbox.records("core").size(), 2u);
}

// A post the server redirected was said to fail with "(null)": the line names the redirect (a
// post follows none), and the file stays for a later attempt.
TEST(ZVRDiaglogLoggerTest, ARedirectedPostSaysSoAndKeepsItsFile)
{
    CoreTestEnvironment environment;
    platform::testing::SandboxPeerServer sandbox;
    std::string root = environment.containerPath() + "/queue";
    auto logger = onlineLogger(root);
    logger->logEvent(taggedEvent("kept"), 137, "greenhouse");
    sandbox.setFault("/log=redirect-host");
    platform::ScopedLogCapture log;
    EXPECT_EQ(flush(*logger), false);
    EXPECT_EQ(queueFiles(root).size(), 1u);
    EXPECT_TRUE(log.contains("Error posting to Diaglog: the server redirected it to https://localhost:" + std::to_string(sandbox.port())
        + "/log, and a post is not sent on to another address, with Status Code: 307"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("(null)"));
    EXPECT_EQ(sandbox.records("redirect-host").size(), 1u);
}

class TaskWatcher : public ZVRDiaglogLoggerDelegate {
public:
    void diaglogLoggerWillSendLogs() override { tasksDuringSend = platform::Application::shared()->backgroundTaskCount(); }
    std::atomic<std::size_t> tasksDuringSend = 99;
};

TEST(ZVRDiaglogLoggerTest, AnAttemptHoldsABackgroundTaskUntilItEnds)
{
    CoreTestEnvironment environment;
    platform::Application application(nullptr);
    platform::testing::SandboxPeerServer sandbox;
    auto logger = onlineLogger(environment.containerPath() + "/queue");
    auto watcher = std::make_shared<TaskWatcher>();
    logger->setDelegate(watcher);
    logger->logEvent(taggedEvent("held"), 137, "greenhouse");
    sandbox.setFault("/log=500");
    EXPECT_EQ(flush(*logger), false);
    EXPECT_EQ(watcher->tasksDuringSend, 1u);
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
    sandbox.clearFaults();
    watcher->tasksDuringSend = 99;
    EXPECT_EQ(flush(*logger), true);
    EXPECT_EQ(watcher->tasksDuringSend, 1u);
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
}

// An event as logEvent stores it: stamped with its time.
ZVR_DIAGLOGLogEvent stampedEvent(const std::string& tag)
{
    ZVR_DIAGLOGLogEvent event = taggedEvent(tag);
    event.set_event_time_ms(1700000000000);
    event.set_event_uptime_ms(5000);
    return event;
}

std::string storedRecord(const std::string& bytes)
{
    std::string record;
    ZVRDiaglogAppendVarint(record, bytes.size());
    return record + bytes;
}

std::vector<std::string> sentTags(const platform::testing::SandboxPeerServer& sandbox)
{
    std::vector<std::string> tags;
    for (const auto& upload : sandbox.records("core"))
        for (const platform::Value& event : *upload.record["events"].asArray())
            tags.push_back(event["event"]["tag"].asString() ? *event["event"]["tag"].asString() : "(no tag)");
    return tags;
}

// A queue file that does not read back whole (cut short, zeroed, bytes flipped) has its readable
// events sent and is then set aside with one line; nothing else of it reaches the server, and the
// next flush has nothing to send or say. Files of an earlier version, whose events carry no check,
// are sent as they are.
TEST(ZVRDiaglogLoggerTest, ADamagedFileSendsOnlyWhatReadsBackAndIsSetAsideWithOneLine)
{
    const std::string first = storedRecord(ZVRDiaglogSealEvent(stampedEvent("first").SerializeAsString()));
    const std::string second = storedRecord(ZVRDiaglogSealEvent(stampedEvent("second one").SerializeAsString()));
    std::string flipped = first + second;
    for (std::size_t i = first.size() + 8; i < first.size() + 12; ++i)
        flipped[i] = static_cast<char>(~flipped[i]);
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> sent;
        bool damaged;
    };
    const Case cases[] = {
        {"sound", first + second, {"first", "second one"}, false},
        {"written before events carried a check",
            storedRecord(stampedEvent("first").SerializeAsString()) + storedRecord(stampedEvent("second one").SerializeAsString()),
            {"first", "second one"}, false},
        {"cut short", (first + second).substr(0, first.size() + second.size() / 2), {"first"}, true},
        {"filled with zeros", std::string(first.size() + second.size(), '\0'), {}, true},
        {"with bytes flipped", flipped, {"first"}, true},
        {"an event of an earlier version without its time", storedRecord(taggedEvent("unstamped").SerializeAsString()) + first,
            {"first"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTestEnvironment environment;
        platform::testing::SandboxPeerServer sandbox;
        const std::string root = environment.containerPath() + "/queue";
        const std::string file = root + "/greenhouse/137/1000";
        std::filesystem::create_directories(root + "/greenhouse/137");
        std::ofstream(file, std::ios::binary) << c.contents;
        auto logger = onlineLogger(root);
        {
            platform::ScopedLogCapture log;
            EXPECT_EQ(flush(*logger), true);
            EXPECT_EQ(sentTags(sandbox), c.sent);
            EXPECT_FALSE(std::filesystem::exists(file));
            std::vector<std::string> said;
            for (const std::string& line : log.lines())
                if (line.find(file) != std::string::npos)
                    said.push_back(line);
            if (c.damaged) {
                ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(log.lines());
                EXPECT_TRUE(said[0].starts_with(std::string(kZVRDiaglogStoreName) + ": " + file + " is damaged (")) << said[0];
                EXPECT_EQ(readFile(file + ".damaged"), c.contents);
            } else {
                EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
                EXPECT_FALSE(std::filesystem::exists(file + ".damaged"));
            }
        }
        platform::ScopedLogCapture next;
        EXPECT_EQ(flush(*logger), true);
        EXPECT_EQ(sentTags(sandbox), c.sent) << "the next flush sent more";
        EXPECT_FALSE(next.contains("damaged")) << ::testing::PrintToString(next.lines());
    }
}

// The queue knows how many events it should hold. Files cut to nothing, or the folder put back
// from a copy two launches old, are said at the next launch in one line with how many events were
// lost (naming the files cut), and never again; a queue that lost nothing says nothing, also after
// it sent its events or its own limit removed its oldest files.
TEST(ZVRDiaglogLoggerTest, AQueueBehindItsMarksSaysOnceHowManyEventsWereLost)
{
    enum class Form { CutToNothing, OlderCopy, FolderRemoved, Untouched, AfterSending, OverItsLimit, MarksOlderThanSending, QueueOlderThanSending };
    struct Case {
        const char* name;
        Form form;
        int lost;
        // Events the next launch sends; -1: not sent to see.
        int sentAfter = -1;
    };
    const Case cases[] = {
        {"its newest files cut to nothing", Form::CutToNothing, 4},
        {"a copy of two launches back put back", Form::OlderCopy, 4},
        {"its folder removed", Form::FolderRemoved, 6},
        {"untouched", Form::Untouched, 0},
        {"after ordinary sending", Form::AfterSending, 0, 2},
        {"after its own limit removed its oldest files", Form::OverItsLimit, 0},
        // What was sent since a copy was made is no loss when the marks alone are put back, and is
        // not sent again when the queue alone is.
        {"its marks put back from before a sending", Form::MarksOlderThanSending, 0, 2},
        {"its files put back from before a sending", Form::QueueOlderThanSending, 0, 2},
    };
    const auto marksFile = [](const std::string& container) {
        for (const auto& entry : std::filesystem::directory_iterator(container + "/Application/Library/Marks"))
            if (entry.path().filename().string().starts_with("diaglog-"))
                return entry.path();
        return std::filesystem::path();
    };
    const auto linesAboutLoss = [](const platform::ScopedLogCapture& log) {
        std::vector<std::string> said;
        for (const std::string& line : log.lines())
            if (line.find(kZVRDiaglogStoreName) != std::string::npos && line.find(" lost") != std::string::npos)
                said.push_back(line);
        return said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTestEnvironment environment;
        platform::ScopedManualClock clock; // files are named by the time: each event gets a name of its own
        platform::testing::SandboxPeerServer sandbox;
        const std::string root = environment.containerPath() + "/queue";
        const std::string older = environment.containerPath() + "/older";
        std::vector<std::string> newest;
        {
            auto logger = onlineLogger(root);
            logger->setMaxRequestNumBytes(10); // one event per file
            if (c.form == Form::OverItsLimit)
                logger->setMaxQueueNumBytes(150);
            const auto logEvents = [&](int count) {
                for (int i = 0; i < count; ++i) {
                    clock->advance(0.01);
                    logger->logEvent(taggedEvent("event", 40), 137, "greenhouse");
                    logger->drain();
                }
            };
            logEvents(2);
            std::filesystem::copy(root, older, std::filesystem::copy_options::recursive);
            const std::vector<std::string> before = queueFiles(root);
            logEvents(4);
            for (const std::string& file : queueFiles(root))
                if (std::find(before.begin(), before.end(), file) == before.end())
                    newest.push_back(file);
            if (c.form == Form::MarksOlderThanSending)
                std::filesystem::copy_file(marksFile(environment.containerPath()), older + "-marks");
            if (c.form == Form::QueueOlderThanSending)
                std::filesystem::copy(root, older + "-queue", std::filesystem::copy_options::recursive);
            if (c.form == Form::AfterSending || c.form == Form::MarksOlderThanSending || c.form == Form::QueueOlderThanSending) {
                ASSERT_EQ(flush(*logger), true);
                ASSERT_EQ(sentTags(sandbox).size(), 6u);
                logEvents(2);
            }
            if (c.form == Form::OverItsLimit) {
                ASSERT_LT(queueFiles(root).size(), 6u);
            }
        }
        if (c.form == Form::CutToNothing) {
            ASSERT_EQ(newest.size(), 4u);
            for (const std::string& file : newest)
                std::filesystem::resize_file(file, 0);
        } else if (c.form == Form::OlderCopy) {
            std::filesystem::remove_all(root);
            std::filesystem::copy(older, root, std::filesystem::copy_options::recursive);
        } else if (c.form == Form::FolderRemoved) {
            std::filesystem::remove_all(root);
        } else if (c.form == Form::MarksOlderThanSending) {
            std::filesystem::copy_file(older + "-marks", marksFile(environment.containerPath()), std::filesystem::copy_options::overwrite_existing);
        } else if (c.form == Form::QueueOlderThanSending) {
            // The two events logged after the sending stay; the six sent come back.
            std::filesystem::copy(older + "-queue", root, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        }

        {
            platform::ScopedLogCapture log;
            auto next = onlineLogger(root);
            next->drain();
            const std::vector<std::string> said = linesAboutLoss(log);
            if (c.lost == 0) {
                EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
            } else {
                ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(log.lines());
                EXPECT_NE(said[0].find(root), std::string::npos) << said[0];
                EXPECT_NE(said[0].find(std::to_string(c.lost) + " events were lost"), std::string::npos) << said[0];
                if (c.form == Form::CutToNothing) {
                    for (const std::string& file : newest)
                        EXPECT_NE(said[0].find(file), std::string::npos) << said[0];
                }
            }
            const bool putBack = log.contains("is an older copy put back: 6 events in");
            EXPECT_EQ(putBack, c.form == Form::QueueOlderThanSending) << ::testing::PrintToString(log.lines());
            if (c.sentAfter >= 0) {
                EXPECT_EQ(flush(*next), true);
                EXPECT_EQ(sentTags(sandbox).size(), 6u + static_cast<std::size_t>(c.sentAfter)) << "sent again what was sent";
            }
        }
        platform::ScopedLogCapture again;
        auto third = onlineLogger(root);
        third->drain();
        EXPECT_TRUE(linesAboutLoss(again).empty()) << "said again: " << ::testing::PrintToString(again.lines());
    }
}

// What stands at a pending file's name and is no queue file of the logger's holds no flush (a named
// pipe no one writes to would hold the read for good) and is never read: it is set aside with one
// line and the next flush says nothing. A link in place of an account's folder is set aside once,
// and its copy is never set aside again, whatever number of flushes follow.
TEST(ZVRDiaglogLoggerTest, WhatIsNoQueueFileOfItsOwnIsSetAsideOnceWithoutHoldingTheFlush)
{
    const std::string sealed = storedRecord(ZVRDiaglogSealEvent(stampedEvent("kept").SerializeAsString()));
    struct Case {
        const char* name;
        std::function<void(const std::string& at, const std::string& victim)> plant;
        std::string why;
    };
    const Case cases[] = {
        {"a named pipe", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
            "it is a named pipe, not a regular file"},
        {"a link to a file outside", [](const std::string& at, const std::string& victim) { std::filesystem::create_symlink(victim, at); },
            "it is a symbolic link, not a regular file"},
        {"a hard link to a file outside",
            [](const std::string& at, const std::string& victim) { std::filesystem::create_hard_link(victim, at); },
            "it is one of 2 names of one file (a hard link), not a file of its own"},
        {"a sparse file of 20 GB",
            [](const std::string& at, const std::string&) {
                std::ofstream(at).flush();
                std::filesystem::resize_file(at, std::uintmax_t{20} << 30);
            },
            "it holds 20 GB, more than the 10 MB a file of its kind holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTestEnvironment environment;
        platform::testing::SandboxPeerServer sandbox;
        const std::string root = environment.containerPath() + "/queue";
        const std::string victim = environment.containerPath() + "/victim";
        std::ofstream(victim, std::ios::binary) << sealed;
        const std::string file = root + "/greenhouse/137/1000";
        std::filesystem::create_directories(root + "/greenhouse/137");
        c.plant(file, victim);
        auto logger = onlineLogger(root);
        {
            platform::ScopedLogCapture log;
            EXPECT_EQ(flush(*logger), true);
            std::vector<std::string> said;
            for (const std::string& line : log.lines())
                if (line.find(file) != std::string::npos)
                    said.push_back(line);
            ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_EQ(said[0], std::string(kZVRDiaglogStoreName) + ": " + file + " is damaged (" + c.why
                    + "); the events it held were lost; it is kept as " + file + ".damaged");
        }
        EXPECT_EQ(sentTags(sandbox), std::vector<std::string>{}) << "what the plant leads to was sent";
        EXPECT_EQ(readFile(victim), sealed);
        platform::ScopedLogCapture next;
        EXPECT_EQ(flush(*logger), true);
        EXPECT_TRUE(next.lines().empty()) << ::testing::PrintToString(next.lines());
    }

    CoreTestEnvironment environment;
    platform::testing::SandboxPeerServer sandbox;
    const std::string root = environment.containerPath() + "/queue";
    const std::string outside = environment.containerPath() + "/outside";
    std::filesystem::create_directories(outside + "/137");
    std::ofstream(outside + "/137/1000", std::ios::binary) << sealed;
    std::filesystem::create_directories(root);
    std::filesystem::create_directory_symlink(outside, root + "/greenhouse");
    platform::ScopedLogCapture log;
    for (int launch = 0; launch < 4; ++launch) {
        auto logger = onlineLogger(root);
        EXPECT_EQ(flush(*logger), true);
        logger->logEvent(taggedEvent("new"), 137, "greenhouse");
        EXPECT_EQ(flush(*logger), true);
    }
    std::vector<std::string> said;
    for (const std::string& line : log.lines())
        if (line.find("greenhouse") != std::string::npos)
            said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(said[0].find(root + "/greenhouse is damaged (it is a symbolic link, not a folder)"), std::string::npos) << said[0];
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/greenhouse.damaged"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root + "/greenhouse.damaged.damaged")));
    EXPECT_EQ(readFile(outside + "/137/1000"), sealed) << "read or removed through the link";
    const std::vector<std::string> sent = sentTags(sandbox);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "kept"), 0) << ::testing::PrintToString(sent);
}

// On a queue folder that cannot be written, a sent file could not be removed and would go again at
// every launch: nothing is sent until a launch can record it.
TEST(ZVRDiaglogLoggerTest, NothingIsSentFromAQueueThatCannotRecordItsSending)
{
    CoreTestEnvironment environment;
    platform::testing::SandboxPeerServer sandbox;
    const std::string root = environment.containerPath() + "/queue";
    std::filesystem::create_directories(root + "/greenhouse/137");
    std::ofstream(root + "/greenhouse/137/1000", std::ios::binary)
        << storedRecord(ZVRDiaglogSealEvent(stampedEvent("kept").SerializeAsString()));
    auto logger = onlineLogger(root);
    {
        platform::testing::ScopedReadOnlyFolder readOnly(root);
        if (!readOnly.mounted())
            GTEST_SKIP() << readOnly.reason();
        platform::ScopedLogCapture log;
        EXPECT_EQ(flush(*logger), false);
        EXPECT_TRUE(sandbox.records("core").empty()) << "a file was sent that could not be removed";
        EXPECT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("the file system is read-only"));
    }
    platform::StoreFaults::forgetForNextLaunch();
    EXPECT_EQ(flush(*logger), true);
    EXPECT_EQ(sentTags(sandbox), std::vector<std::string>{"kept"});
}

TEST(ZVRDiaglogLoggerTest, AWriterKilledWhileRollingOverLeavesAReadableQueue)
{
    CoreTestEnvironment environment;
    std::string root = environment.containerPath() + "/queue";
    constexpr int kMostEvents = 4000;
    platform::testing::ChildProcess writer([&]() -> int {
        // The queue itself, on this thread: a forked copy has none of the parent's worker threads.
        ZVRDiaglogQueue queue(root);
        for (int i = 0; i < kMostEvents; ++i) {
            // About forty events to a file, so files roll over all the time.
            queue.write(taggedEvent("event-" + std::to_string(i), 80), 137, "greenhouse", 4096);
            if (i == 400) {
                std::printf("rolling\n");
                std::fflush(stdout);
            }
        }
        std::printf("done\n");
        std::fflush(stdout);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.readLine(30), "rolling");
    writer.stop(SIGKILL);

    // On disk: whole records everywhere, but for a torn tail in the one file being written.
    std::vector<std::string> files = queueFiles(root);
    ASSERT_GE(files.size(), 10u);
    std::size_t torn = 0, onDisk = 0;
    for (const std::string& file : files) {
        std::string contents = readFile(file);
        std::vector<std::string> events;
        torn += ZVRDiaglogCompleteRecordsPrefix(contents, &events) != contents.size();
        onDisk += events.size();
    }
    EXPECT_LE(torn, 1u);

    // What is sent is every whole event, each exactly once, and the queue is emptied: the file with
    // the torn tail, its whole events sent, is set aside.
    platform::testing::SandboxPeerServer sandbox;
    auto logger = onlineLogger(root);
    EXPECT_EQ(flush(*logger), true);
    std::size_t setAside = 0;
    for (const std::string& file : queueFiles(root)) {
        EXPECT_TRUE(file.ends_with(".damaged")) << file << " was left in the queue";
        ++setAside;
    }
    EXPECT_EQ(setAside, torn);
    std::set<int> received;
    std::size_t count = 0;
    for (const auto& upload : sandbox.records("core")) {
        const platform::Array* events = upload.record["events"].asArray();
        ASSERT_TRUE(events);
        for (const platform::Value& event : *events) {
            const std::string* tag = event["event"]["tag"].asString();
            ASSERT_TRUE(tag) << upload.jsonLine;
            ASSERT_EQ(tag->rfind("event-", 0), 0u);
            received.insert(std::stoi(tag->substr(6)));
            ++count;
        }
    }
    EXPECT_EQ(count, onDisk);
    ASSERT_EQ(received.size(), onDisk);
    // No event is missing before the last one written whole.
    EXPECT_EQ(*received.begin(), 0);
    EXPECT_EQ(*received.rbegin(), static_cast<int>(onDisk) - 1);
}

// Another process that keeps the queue's folder locked costs a launch one wait and one line naming
// the folder, not a wait at each file settled; the files are still sent and settled, and the next
// launch finds nothing lost.
TEST(ZVRDiaglogLoggerTest, AFolderAnotherProcessKeepsLockedIsWaitedForAndSaidOnceALaunch)
{
    CoreTestEnvironment environment;
    const std::string root = environment.containerPath() + "/queue";
    ZVRDiaglogQueue queue(root);
    // A file an event.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.write(taggedEvent("event-" + std::to_string(i)), 137, "greenhouse", 1));
    queue.flushWriters();
    const std::vector<ZVRDiaglogQueue::File> files = queue.files();
    ASSERT_EQ(files.size(), 3u);
    platform::testing::LockHolder holder(root, platform::testing::LockHolder::Kind::Flock);
    ASSERT_TRUE(holder.holds());
    const std::chrono::milliseconds previous = platform::setLockWaitForTesting(std::chrono::milliseconds(50));
    platform::ScopedLogCapture log;
    queue.checkMarks();
    for (const ZVRDiaglogQueue::File& file : files)
        queue.settle(file.path, [&] { std::filesystem::remove(file.path); });
    holder.release();
    platform::setLockWaitForTesting(previous);
    EXPECT_TRUE(queueFiles(root).empty());
    std::vector<std::string> said;
    for (const std::string& line : log.lines())
        if (line.find("locked") != std::string::npos)
            said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(said[0].find(platform::heldElsewhere(root)), std::string::npos) << said[0];

    platform::FileLock::forgetForNextLaunch();
    platform::ScopedLogCapture next;
    ZVRDiaglogQueue(root).checkMarks();
    EXPECT_TRUE(next.lines().empty()) << ::testing::PrintToString(next.lines());
}

// Something planted in the queue's folder (a named pipe of a long name where an account's folder
// belongs) is met by the walk of the folder while the queue holds the folder's lock: the walk goes
// on under that lock, never waiting for its own process nor saying another one holds it.
TEST(ZVRDiaglogLoggerTest, AWalkOfTheFolderTheQueueHoldsNeverWaitsForItself)
{
    CoreTestEnvironment environment;
    const std::string root = environment.containerPath() + "/queue";
    {
        ZVRDiaglogQueue queue(root);
        ASSERT_TRUE(queue.write(taggedEvent("kept"), 137, "greenhouse", 4096));
    }
    const std::string planted = root + "/" + std::string(240, 'p');
    ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    // Cut to nothing: the next launch finds fewer events than its marks and walks the folder.
    for (const std::string& file : queueFiles(root))
        std::filesystem::resize_file(file, 0);
    // A bound no test waits out: a walk that waited for its own process would take it whole.
    const std::chrono::milliseconds previous = platform::setLockWaitForTesting(std::chrono::seconds(60));
    platform::ScopedLogCapture log;
    ZVRDiaglogQueue(root).checkMarks();
    platform::setLockWaitForTesting(previous);
    bool lossSaid = false;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("another process"), std::string::npos) << line;
        lossSaid |= line.find("1 event was lost") != std::string::npos;
    }
    EXPECT_TRUE(lossSaid) << ::testing::PrintToString(log.lines());
}

// Two launches at once share the queue. Each logger here stands for one of them: the files' locks
// are taken per open file, so two loggers of one process exclude each other as two processes do.
TEST(ZVRDiaglogLoggerTest, AFileAnotherProcessIsWritingIsLeftToIt)
{
    CoreTestEnvironment environment;
    platform::testing::SandboxPeerServer sandbox;
    std::string root = environment.containerPath() + "/queue";
    auto writing = onlineLogger(root);
    auto other = onlineLogger(root);
    writing->logEvent(taggedEvent("before"), 137, "greenhouse");
    writing->drain();

    // The other process's flush leaves the open file alone: sent and removed, the events written to
    // it afterwards would be lost.
    flush(*other);
    EXPECT_TRUE(sandbox.records("core").empty()) << "a file still being written was sent by another process";
    writing->logEvent(taggedEvent("after"), 137, "greenhouse");

    // Its writer sends it, with every event, once.
    EXPECT_EQ(flush(*writing), true);
    flush(*other);
    std::vector<std::string> tags;
    for (const auto& upload : sandbox.records("core"))
        for (const platform::Value& event : *upload.record["events"].asArray())
            tags.push_back(*event["event"]["tag"].asString());
    EXPECT_EQ(tags, (std::vector<std::string>{"before", "after"}));
    EXPECT_TRUE(queueFiles(root).empty());
}

// Processes sharing the queue keep its marks with its files: with two writing while a third sends,
// the next launch finds nothing lost, and the marks count every event exactly (one more event cut
// to nothing is said as one).
TEST(ZVRDiaglogLoggerTest, ProcessesWritingAndSendingAtOnceKeepTheMarksWithTheFiles)
{
    CoreTestEnvironment environment;
    platform::testing::SandboxPeerServer sandbox;
    const std::string root = environment.containerPath() + "/queue";
    constexpr int kEvents = 300;
    const auto writeEvents = [&]() -> int {
        // The queue itself, on this thread: a forked copy has none of the parent's worker threads.
        ZVRDiaglogQueue queue(root);
        for (int i = 0; i < kEvents; ++i)
            if (!queue.write(taggedEvent("event", 80), 137, "greenhouse", 4096))
                return 1;
        queue.flushWriters();
        return 0;
    };
    auto sender = onlineLogger(root);
    sender->drain();
    {
        platform::testing::ChildProcess first(writeEvents);
        platform::testing::ChildProcess second(writeEvents);
        ASSERT_TRUE(first.started() && second.started());
        std::optional<int> firstEnded, secondEnded;
        for (int round = 0; round < 2000 && !(firstEnded && secondEnded); ++round) {
            flush(*sender);
            if (!firstEnded)
                firstEnded = first.waitForExit(0.01);
            if (!secondEnded)
                secondEnded = second.waitForExit(0.01);
        }
        ASSERT_TRUE(firstEnded && secondEnded);
        EXPECT_EQ(*firstEnded, 0);
        EXPECT_EQ(*secondEnded, 0);
    }
    EXPECT_EQ(flush(*sender), true);
    EXPECT_EQ(sentTags(sandbox).size(), 2u * kEvents);
    sender.reset();

    {
        platform::ScopedLogCapture log;
        auto next = onlineLogger(root);
        next->logEvent(taggedEvent("the last"), 137, "greenhouse");
        next->drain();
        EXPECT_FALSE(log.contains(" lost")) << ::testing::PrintToString(log.lines());
    }
    const std::vector<std::string> files = queueFiles(root);
    ASSERT_EQ(files.size(), 1u);
    std::filesystem::resize_file(files[0], 0);
    platform::ScopedLogCapture log;
    auto last = onlineLogger(root);
    last->drain();
    EXPECT_TRUE(log.contains(" lacks 1 event written to it and not sent; 1 event was lost, with " + files[0] + " cut to nothing"))
        << ::testing::PrintToString(log.lines());
}

TEST(ZVRDiaglogLoggerTest, AFileAnotherProcessIsPostingIsNotPostedTwice)
{
    CoreTestEnvironment environment;
    platform::testing::LoopbackHTTPServer server;
    platform::testing::ScopedTrustedCA trust(server.caFile());
    // The answer waits until the test lets it go, however slowly the other logger gets its turn.
    platform::testing::ScriptedReply held = platform::testing::replyWith(200);
    held.delay = std::chrono::minutes(2);
    server.reply("/log", held);
    std::string root = environment.containerPath() + "/queue";
    auto posting = onlineLogger(root);
    posting->setServerURL(server.url("/log"));
    auto other = onlineLogger(root);
    other->setServerURL(server.url("/log"));
    posting->logEvent(taggedEvent("once"), 137, "greenhouse");
    auto posted = std::make_shared<std::atomic<bool>>(false);
    posting->flushWithCompletionHandler([posted](bool) { *posted = true; });
    posting->drain();
    ASSERT_TRUE(posting->network()->hasUploadInProgress());

    // While the post is under way, the other process finds the file closed but taken.
    flush(*other);
    server.releaseStalledReplies();
    // The attempt ends once the answer has removed the file: the network's own flag clears before
    // the answer reaches the logger's queue.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return posted->load(); }, 60.0)) << "the post never ended";
    EXPECT_EQ(server.requests().size(), 1u) << "one file was posted by two processes";
    EXPECT_TRUE(queueFiles(root).empty());
}

TEST(ZVRDiaglogLoggerTest, SendsEveryFifteenMinutesOnceOnline)
{
    CoreTestEnvironment environment;
    platform::ScopedManualClock clock;
    platform::testing::SandboxPeerServer sandbox;
    auto callback = std::make_shared<platform::Reachability::Callback>();
    auto logger = ZVRDiaglogLogger::make(environment.containerPath() + "/queue",
        ZVRNetwork::make("127.0.0.1", testing::fakeReachabilityApi(platform::kReachabilityFlagConnectionRequired, callback)));
    logger->setServerURL(std::string(kZVRDiaglogDefaultEndpoint));
    logger->logEvent(taggedEvent("scheduled"), 137, "greenhouse");
    logger->drain();
    // Offline: nothing is scheduled until the network returns.
    EXPECT_FALSE(logger->sendScheduled());
    (*callback)(platform::kReachabilityFlagReachable);
    logger->drain();
    EXPECT_TRUE(logger->sendScheduled());
    clock.clock().advance(899);
    platform::RunLoop::main().runUntilIdle();
    logger->drain();
    EXPECT_TRUE(sandbox.records("core").empty());
    clock.clock().advance(2);
    auto uploads = sandbox.waitForRecords("core", 1);
    // The reply reaches the logger through the main run loop.
    platform::RunLoop::main().runUntil([&] { return !logger->network()->hasUploadInProgress(); }, 20.0);
    EXPECT_EQ(uploads.size(), 1u);
}

// Ending the logger waits for the post under way, whose answer still removes its file; afterwards
// nothing is sent, on a flush or on the schedule, and events logged later stay on disk.
TEST(ZVRDiaglogLoggerTest, ShutdownWaitsForThePostUnderWayAndSendsNothingAfter)
{
    CoreTestEnvironment environment;
    platform::ScopedManualClock clock;
    platform::testing::LoopbackHTTPServer server;
    platform::testing::ScopedTrustedCA trust(server.caFile());
    platform::testing::ScriptedReply slow = platform::testing::replyWith(200);
    slow.delay = std::chrono::milliseconds(200);
    server.reply("/log", slow);
    std::string root = environment.containerPath() + "/queue";
    auto logger = onlineLogger(root);
    logger->setServerURL(server.url("/log"));
    logger->logEvent(taggedEvent("in flight"), 137, "greenhouse");
    logger->flushWithCompletionHandler(nullptr);
    logger->drain();
    ASSERT_TRUE(logger->network()->hasUploadInProgress());

    EXPECT_TRUE(logger->shutdown(20));
    EXPECT_TRUE(queueFiles(root).empty());

    logger->logEvent(taggedEvent("after"), 137, "greenhouse");
    EXPECT_EQ(flush(*logger), false);
    clock->advance(3600);
    platform::RunLoop::main().runUntilIdle();
    logger->drain();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(queueFiles(root).size(), 1u);
}

TEST(ZVRDiaglogLoggerTest, PeerRefusesMalformedLogRequests)
{
    EXPECT_TRUE(sandbox::splitDiagnosticEvents(""));
    EXPECT_FALSE(sandbox::splitDiagnosticEvents(std::string("\x05" "abc", 4)));
    EXPECT_FALSE(sandbox::splitDiagnosticEvents(std::string("\xAC", 1)));
}

} // namespace
} // namespace zvr

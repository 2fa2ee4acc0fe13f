/*
 * Drives the network facade against a loopback HTTP server and checks what reaches the server, the
 * completion handler, the log and the disk. A typical test starts a request with postURL or
 * getURL, hands it recorder(), and then pumps the main run loop through awaitOutcome() until the
 * handler has filled the shared Outcome. A test that sends several requests has to clear that
 * Outcome in between, or the wait returns at once with the earlier result. The background tests
 * also plant files in the staging folder and inspect it. Some tests replace process-wide state,
 * such as the default file manager, and put it back before they assert.
 */
#include "services/core/ZVRNetwork.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/net/BackgroundTaskStore.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"
#include "tests/services/core/CoreTestEnvironment.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace zvr {
namespace {

using platform::testing::LoopbackHTTPServer;
using platform::testing::ReplyDelivery;
using platform::testing::ScriptedReply;
using platform::testing::replyWith;

// What one completion handler call delivered. The optionals keep "not passed" apart from "passed
// but empty", which the tests for a missing body rely on.
struct Outcome {
    bool called = false;
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::Data> data;
    std::optional<platform::Error> error;
    bool onMainThread = false;
};

// A facade with a connected network, talking to a loopback server it trusts.
class ZVRNetworkTest : public ::testing::Test {
protected:
    // Shared with the recorder's lambda, so a handler that runs late, after a wait has timed out,
    // still writes to live memory.
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    // The returned handler holds its own reference to the current Outcome object. Tests therefore
    // reset the object's contents with *outcome = {} and do not replace the pointer.
    ZVRNetwork::CompletionHandler recorder()
    {
        return [outcome = outcome](const std::optional<platform::HTTPURLResponse>& response,
                   const std::optional<platform::Data>& data, const std::optional<platform::Error>& error) {
            outcome->response = response;
            outcome->data = data;
            outcome->error = error;
            outcome->onMainThread = platform::RunLoop::isMainThread();
            // Last: a handler on a caller's queue runs on another thread than the test, which reads
            // the other fields once it sees this.
            std::atomic_ref<bool>(outcome->called).store(true, std::memory_order_release);
        };
    }
    // The acquire load pairs with the release store in recorder(): once this returns true, the
    // other fields written on the handler's thread can be read here.
    bool called() const { return std::atomic_ref<bool>(outcome->called).load(std::memory_order_acquire); }
    // Pumps the main run loop, where the handlers run, until the handler has run.
    const Outcome& awaitOutcome()
    {
        // The wait is capped at 20 seconds and its result is not checked. After a timeout the
        // fields are still empty, so callers first assert that a response or an error is there
        // before they dereference it.
        platform::RunLoop::main().runUntil([&] { return called(); }, 20.0);
        return *outcome;
    }

    // The members are built in this order and destroyed in reverse: the trust needs the CA file of
    // a server that already exists, and the network goes away before the server it talks to.
    testing::CoreTestEnvironment environment;
    LoopbackHTTPServer server;
    platform::testing::ScopedTrustedCA trust{server.caFile()};
    // The reachability flags come from a fake, so the result does not depend on the machine's real
    // network state. Tests that use the pointer assert it first.
    std::shared_ptr<ZVRNetwork> network =
        ZVRNetwork::make("127.0.0.1", testing::fakeReachabilityApi(platform::kReachabilityFlagReachable));
};

std::string text(const platform::Data& data) { return std::string(data.begin(), data.end()); }

TEST_F(ZVRNetworkTest, NetworkErrorsCarryTheirContext)
{
    struct Case {
        std::int64_t code;
        const char* context;
    };
    // Codes 1, 3 and 4 share one text, so the text alone does not tell them apart; the code is
    // printed when a comparison fails.
    const Case cases[] = {
        {1, "Failed to create network request"},
        {2, "Cannot create network session"},
        {3, "Failed to create network request"},
        {4, "Failed to create network request"},
        {5, "Network Error: Empty network response"},
    };
    for (const Case& c : cases) {
        platform::Error error = ZVRNetworkError(c.code);
        EXPECT_EQ(error.domain(), kZVRNetworkErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.userInfo().size(), 1u);
        // find gives a pointer that is null for an absent key, hence the ASSERT before it is
        // dereferenced.
        const platform::Value* context = error.userInfo().find("Context");
        ASSERT_TRUE(context);
        EXPECT_EQ(*context, platform::Value(c.context)) << c.code;
    }
}

TEST_F(ZVRNetworkTest, AnEmptyURLIsReportedOnTheCallersQueue)
{
    ASSERT_TRUE(network);
    platform::ScopedLogCapture capture;
    // An empty URL fails in two ways at once: the call returns no identifier, and the handler
    // still gets an error. With a null queue that handler runs on the main thread.
    EXPECT_FALSE(network->postURL("", platform::Data{1, 2, 3}, nullptr, false, recorder()));
    const Outcome& posted = awaitOutcome();
    ASSERT_TRUE(posted.error);
    EXPECT_EQ(posted.error->code(), ZVRErrorCodeNetworkInvalidURL);
    EXPECT_FALSE(posted.response);
    EXPECT_TRUE(posted.onMainThread);
    EXPECT_TRUE(capture.contains("<Zevurivi/Network/WARNING> Failed to create network request. Code, error: 1"));

    *outcome = {};
    // With a queue given, the handler must run there and not on the main thread. Pumping the main
    // loop below is then only a way to wait for the flag.
    auto queue = platform::DispatchQueue::create("caller");
    EXPECT_FALSE(network->getURL("", {}, queue, false, recorder()));
    platform::RunLoop::main().runUntil([&] { return called(); }, 20.0);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code(), ZVRErrorCodeNetworkInvalidURL);
    EXPECT_FALSE(outcome->onMainThread);
    // Both calls must fail before anything is sent, and neither may leave an upload counted as
    // running.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(network->hasUploadInProgress());
}

TEST_F(ZVRNetworkTest, PostGzipsWithTheExactHeadersAndHandsBackNoBody)
{
    ASSERT_TRUE(network);
    server.reply("/log", replyWith(200, "a body the handler never sees"));
    const std::string payload(5000, 'p');
    // 5000 equal bytes compress well, so the compressed length checked below clearly differs from
    // the length of the payload.
    auto identifier = network->postURL(server.url("/log"), platform::Data(payload.begin(), payload.end()), nullptr, false, recorder());
    ASSERT_TRUE(identifier);
    // Searching backwards from position 0 can only match at the very start, so the result is 0
    // when the identifier begins with the prefix and npos otherwise.
    EXPECT_EQ(identifier->rfind(std::string(kZVRNetworkBackgroundUploadPrefix) + "-", 0), 0u);
    // Checked before the main loop is pumped, while the upload still counts as running. It has to
    // be cleared by the time the handler has been seen.
    EXPECT_TRUE(network->hasUploadInProgress());
    const Outcome& posted = awaitOutcome();
    EXPECT_FALSE(network->hasUploadInProgress());
    ASSERT_TRUE(posted.response);
    EXPECT_EQ(posted.response->statusCode(), 200);
    // The server did send a body, so an empty optional here shows that uploads drop it rather than
    // that there was none.
    EXPECT_FALSE(posted.data);
    EXPECT_FALSE(posted.error);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // The server inflates the body by its Content-Encoding; the length is the compressed one.
    EXPECT_EQ(request.body, payload);
    // The expected length comes from compressing the same payload with the toolbox's gzip
    // function, so the test holds no fixed size that a change of compression level would break.
    auto compressed = tbx_dataByGzippingData(platform::Data(payload.begin(), payload.end()));
    ASSERT_TRUE(compressed);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(compressed->size()));

    // An empty payload goes out empty, still marked as gzip.
    *outcome = {};
    ASSERT_TRUE(network->postURL(server.url("/log"), {}, nullptr, false, recorder()));
    awaitOutcome();
    // The server keeps every request it has received, so the second upload is found at index 1.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("Content-Length"), "0");
    EXPECT_EQ(server.requests()[1].header("Content-Encoding"), "gzip");
    EXPECT_TRUE(server.requests()[1].body.empty());
}

TEST_F(ZVRNetworkTest, GetSendsTheCallersHeadersAndReturnsTheBody)
{
    ASSERT_TRUE(network);
    // Registered without the query string, while the request below carries one: the server picks
    // its reply by path alone.
    server.reply("/config/app/1:2:ios:3", replyWith(200, "{\"state\":\"ok\"}"));
    ASSERT_TRUE(network->getURL(server.url("/config/app/1:2:ios:3?platform=linux"),
        platform::Dictionary{{"If-None-Match", "\"v7\""}, {"X-Client", "ze-weather"}}, nullptr, true, recorder()));
    const Outcome& got = awaitOutcome();
    ASSERT_TRUE(got.response);
    EXPECT_EQ(got.response->statusCode(), 200);
    ASSERT_TRUE(got.data);
    EXPECT_EQ(text(*got.data), "{\"state\":\"ok\"}");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].header("If-None-Match"), "\"v7\"");
    EXPECT_EQ(server.requests()[0].header("X-Client"), "ze-weather");
    // The GET must not carry a body, whatever headers the caller adds.
    EXPECT_TRUE(server.requests()[0].body.empty());
}

TEST_F(ZVRNetworkTest, RedirectsAreFollowedByStatus)
{
    ASSERT_TRUE(network);
    server.reply("/final", replyWith(200, "final"));
    struct Case {
        int status;
        bool followed;
    };
    // Of these statuses only 303 and 308 lead on to the new location; the others are handed to the
    // caller as they came.
    const Case cases[] = {{300, false}, {301, false}, {302, false}, {307, false}, {303, true}, {308, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::string path = "/moved" + std::to_string(c.status);
        // Each status gets a path of its own, and all of them point to /final, so the body tells
        // whether the redirect was followed.
        server.reply(path, ScriptedReply{c.status, {{"Location", server.url("/final")}}, "", "text/plain"});
        *outcome = {};
        ASSERT_TRUE(network->getURL(server.url(path), {}, nullptr, false, recorder()));
        const Outcome& got = awaitOutcome();
        ASSERT_TRUE(got.response);
        EXPECT_FALSE(got.error);
        // For 302 the caller sees 302 and no text; for 303 it sees the 200 and the text "final" of
        // the target.
        EXPECT_EQ(got.response->statusCode(), c.followed ? 200 : c.status);
        // An absent body and an empty one count as the same here, since a reply that is not
        // followed has nothing to show either way.
        EXPECT_EQ(got.data ? text(*got.data) : std::string(), c.followed ? "final" : "");
    }
    // An upload answered with 302 ends there as well.
    *outcome = {};
    // Uses the /moved302 reply that the loop above has registered.
    ASSERT_TRUE(network->postURL(server.url("/moved302"), platform::Data{1}, nullptr, false, recorder()));
    ASSERT_TRUE(awaitOutcome().response);
    EXPECT_EQ(outcome->response->statusCode(), 302);
}

TEST_F(ZVRNetworkTest, AFailureAfterTheResponseHeadIsAnError)
{
    ASSERT_TRUE(network);
    // The reply is set to break off within its 4000 bytes, so the failure comes only after a
    // status of 200 has been sent.
    ScriptedReply truncated = replyWith(200, std::string(4000, 'x'));
    truncated.delivery = ReplyDelivery::Truncated;
    server.reply("/half", truncated);
    ASSERT_TRUE(network->getURL(server.url("/half"), {}, nullptr, false, recorder()));
    const Outcome& got = awaitOutcome();
    EXPECT_TRUE(got.error);
    // The part of the body that did arrive must not be handed over as if it were the whole.
    EXPECT_FALSE(got.data);
}

TEST_F(ZVRNetworkTest, ABackgroundUploadThatCannotBeStagedGoesOutFromMemory)
{
    ASSERT_TRUE(network);
    server.reply("/log", replyWith(200));
    // A file where the staging folder's parent should be: the folder cannot be made.
    std::string parent = platform::Container::applicationSupportPath() + "/Zevurivi";
    // Opening a stream does not create folders, so the folder above the planted file has to exist
    // first.
    std::filesystem::create_directories(platform::Container::applicationSupportPath());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the upload starts.
    std::ofstream(parent) << "not a folder";
    ASSERT_TRUE(network->postURL(server.url("/log"), platform::Data{'a', 'b'}, nullptr, true, recorder()));
    const Outcome& posted = awaitOutcome();
    ASSERT_TRUE(posted.response);
    EXPECT_EQ(posted.response->statusCode(), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].body.empty());
}

TEST_F(ZVRNetworkTest, AStagedBackgroundUploadIsPrivateAndRemovedAfterwards)
{
    ASSERT_TRUE(network);
    server.reply("/log", replyWith(200));
    ASSERT_TRUE(network->postURL(server.url("/log"), platform::Data{'a', 'b'}, nullptr, true, recorder()));
    // The folder is looked at before the run loop is pumped, so postURL must have created it by
    // the time it returns.
    std::string folder = ZVRNetworkURLSession::networkDirectoryPath();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask strips the file type bits from the mode; 0700 leaves access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    awaitOutcome();
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode(), 200);
    // The staged copy has to be gone by the time the handler has run, not at some later sweep.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ZVRNetworkTest, OldTemporaryFilesAreSwept)
{
    // File ages are worked out from this clock, so the one-second margins below do not depend on
    // how long the test takes.
    platform::ScopedManualClock clock;
    std::string folder = ZVRNetworkURLSession::networkDirectoryPath();
    std::filesystem::create_directories(folder);
    // Writes a file and sets its modification time back by the given number of seconds. The cast
    // drops the fraction, so a file can be up to one second older than asked for: 3599 stays below
    // 3600.
    auto fileAged = [&](const std::string& name, double seconds) {
        std::string path = folder + "/" + name;
        std::ofstream(path) << "staged";
        double when = clock.clock().now().timeIntervalSince1970() - seconds;
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    };
    // The two ages stand on either side of the expiry: 3601 seconds is swept, 3599 is kept.
    std::string old = fileAged("ZVRUpload_temp_old", 3601);
    std::string young = fileAged("ZVRUpload_temp_young", 3599);
    ZVRNetworkURLSession::make({})->maybeRemoveTempFiles(folder, kZVRNetworkTempFileExpiry);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(young));
}

TEST_F(ZVRNetworkTest, ARelaunchForgetsTheSessionsAndSystemHandlersOfTheRunBefore)
{
    platform::ScopedManualClock clock;
    const std::string identifier = std::string(kZVRNetworkBackgroundUploadPrefix) + "-before-relaunch";
    const std::string folder = ZVRNetworkURLSession::networkDirectoryPath();
    std::filesystem::create_directories(folder);
    // The session is taken up and runs until the main loop turns; its staged body is two hours old.
    bool calledBefore = false;
    // The main loop must not be pumped before the sweep below, or the session could end and its
    // staged body would no longer count as in use.
    ZVRNetwork::handleEventsForBackgroundURLSessionID(identifier, [&] { calledBefore = true; });
    // The identifier in the file name is what ties a staged body to its session; the sweep can
    // tell from it that the file is still needed.
    const std::string body = folder + "/ZVRUpload_temp_" + identifier;
    std::ofstream(body) << "staged";
    const auto aged = static_cast<time_t>(clock.clock().now().timeIntervalSince1970() - 7200);
    const timespec times[2] = {{aged, 0}, {aged, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, body.c_str(), times, 0), 0);
    // At 7200 seconds the file is well past the expiry, so only the running session can be what
    // saves it.
    ZVRNetworkURLSession::make({})->maybeRemoveTempFiles(folder, kZVRNetworkTempFileExpiry);
    ASSERT_TRUE(std::filesystem::exists(body)) << "the body of a running session is kept";

    // Dropping the shared instances stands for a new process: the record of running sessions and
    // the stored system handlers go, while the files on disk stay.
    platform::SharedInstances::resetAll(); // the relaunch
    ZVRNetworkURLSession::make({})->maybeRemoveTempFiles(folder, kZVRNetworkTempFileExpiry);
    EXPECT_FALSE(std::filesystem::exists(body)) << "no session of this run uses it";
    ZVRNetworkURLSession::callSystemCompletionHandler(identifier);
    EXPECT_FALSE(calledBefore) << "the earlier run's handler is gone with it";

    // Lets the earlier run's session end before the test does.
    bool ended = false;
    // The earlier session still finishes on the main loop of this process. The handler registered
    // here under the same identifier marks that moment; without the wait, callbacks could outlive
    // the locals they capture by reference.
    ZVRNetworkURLSession::addSystemCompletionHandler([&] { ended = true; }, identifier);
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return ended; }, 20.0));
    EXPECT_FALSE(calledBefore);
}

TEST_F(ZVRNetworkTest, SystemCompletionHandlersRunOnceAndTheLastOneWins)
{
    // A relaunch for a session with nothing left to do: the handler runs once the session is back.
    std::string identifier = std::string(kZVRNetworkBackgroundUploadPrefix) + "-relaunched";
    std::vector<std::string> calls;
    platform::ScopedLogCapture capture;
    // Both handlers are registered before the main loop turns, so the second replaces the first
    // while the session is still running.
    ZVRNetwork::handleEventsForBackgroundURLSessionID(identifier, [&] { calls.push_back("first"); });
    ZVRNetwork::handleEventsForBackgroundURLSessionID(identifier, [&] { calls.push_back("second"); });
    EXPECT_TRUE(capture.contains("Got multiple system handlers for a single session ID"));
    // Not ours: ignored.
    ZVRNetwork::handleEventsForBackgroundURLSessionID("other.app-session", [&] { calls.push_back("other"); });
    platform::RunLoop::main().runUntil([&] { return !calls.empty(); }, 20.0);
    // The handler has already run by now, so asking for it again must find nothing. A handler that
    // stayed registered would add a second entry to calls.
    ZVRNetworkURLSession::callSystemCompletionHandler(identifier);
    ZVRNetworkURLSession::callSystemCompletionHandler("other.app-session");
    // The exact comparison covers three rules at once: the first handler was replaced, the second
    // ran one time, and the foreign identifier was not taken up.
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
}

TEST_F(ZVRNetworkTest, ABackgroundUploadLeftByAnEarlierRunGoesOnAfterARelaunch)
{
    server.reply("/log", replyWith(200));
    std::string identifier = std::string(kZVRNetworkBackgroundUploadPrefix) + "-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    {
        // What the platform staged for the upload when the earlier run ended.
        platform::BackgroundTaskStore store(platform::Container::applicationSupportPath() + "/URLSessions/" + identifier);
        // The store lives in an inner block, so it is closed before the session for the same
        // identifier opens that folder.
        platform::StagedTask staged;
        staged.identifier = 1;
        staged.kind = platform::URLSessionTaskKind::Upload;
        staged.request = platform::URLRequest(server.url("/log"));
        staged.request.setHTTPMethod("POST");
        std::string body = "left over";
        // The body is staged as plain text with no Content-Encoding header, so the server receives
        // exactly these bytes, unlike an upload made through postURL.
        ASSERT_TRUE(store.stage(staged, {}, platform::Data(body.begin(), body.end())).ok());
    }
    std::string folder = ZVRNetworkURLSession::networkDirectoryPath();
    std::filesystem::create_directories(folder);
    // This is the service's own staged copy, apart from the one in the platform's store. Nothing
    // uploads it here, but it has to be cleaned up when the session ends.
    std::string ownCopy = folder + "/ZVRUpload_temp_" + identifier;
    std::ofstream(ownCopy) << "left over";

    bool called = false;
    ZVRNetwork::handleEventsForBackgroundURLSessionID(identifier, [&] { called = true; });
    platform::RunLoop::main().runUntil([&] { return called; }, 20.0);
    EXPECT_TRUE(called);
    const auto requests = server.requests();
    // Exactly one request: the task left over is resumed and not sent a second time from the
    // service's own copy.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "left over");
    EXPECT_FALSE(std::filesystem::exists(ownCopy));
}

// Collects the messages the service logs, without their level or arguments, so that tests can
// compare them exactly.
class Lines : public ZVRNetworkLoggerDelegate {
public:
    using ZVRNetworkLoggerDelegate::zvrNetwork_logWithLevel;
    // Overriding one overload hides the others of that name in the base class; the using
    // declaration above brings them back.
    void zvrNetwork_logWithLevel(ZVRNetworkLogLevel, std::string_view message, const std::vector<std::string>&) override
    {
        // The view need not outlive the call, so the text is copied into a string.
        lines.emplace_back(message);
    }
    std::vector<std::string> lines;
};

TEST_F(ZVRNetworkTest, LoggerDelegateAndTheBuiltInLog)
{
    ASSERT_TRUE(network);
    platform::ScopedLogCapture capture;
    // Without a delegate: warnings are written, debug lines only in debug mode.
    network->zvrNetwork_logWithLevel(ZVRNetworkLogLevel::Warning, "careful", std::vector<std::string>{"a", "b"});
    network->zvrNetwork_logWithLevel(ZVRNetworkLogLevel::Debug, "hidden");
    // An empty message is still logged, with a placeholder for its text.
    network->zvrNetwork_logWithLevel(ZVRNetworkLogLevel::Error, "");
    // The arguments follow the message after a colon and are joined with commas.
    EXPECT_TRUE(capture.contains("<Zevurivi/Network/WARNING> careful: a, b"));
    EXPECT_TRUE(capture.contains("<Zevurivi/Network/ERROR> (Message was empty)"));
    EXPECT_FALSE(capture.contains("hidden"));
    network->setDebugModeEnabled(true);
    network->zvrNetwork_logWithLevel(ZVRNetworkLogLevel::Debug, "shown");
    EXPECT_TRUE(capture.contains("<Zevurivi/Network/DEBUG> shown"));

    // This pointer keeps the delegate alive and lets the test read its lines afterwards.
    auto delegate = std::make_shared<Lines>();
    network->setLoggerDelegate(delegate);
    // A missing delegate is refused and the one before stays.
    network->setLoggerDelegate(std::weak_ptr<ZVRNetworkLoggerDelegate>());
    EXPECT_TRUE(capture.contains("Cannot set the network logger delegate: delegate does not conform to the network logger protocol."));
    network->zvrNetwork_logWithLevel(ZVRNetworkLogLevel::Debug, "to the delegate");
    // The line about the refused delegate is not in the list, so it went to the built-in log
    // although a delegate was set.
    EXPECT_EQ(delegate->lines, std::vector<std::string>{"to the delegate"});
}

// What stands in the way of the staging folder (a file, a link, even one to itself) is no folder of
// the service's: it is set aside as damaged, the folder made anew, and the upload goes out without a
// word from the service.
TEST_F(ZVRNetworkTest, WhatStandsInTheWayOfTheStagingFolderIsSetAsideAndTheUploadGoesOut)
{
    struct Case {
        const char* name;
        // Plants what stands in the way; returns where, or nothing.
        std::function<std::string(const std::string& folder)> prepare;
    };
    const Case cases[] = {
        {"missing folder", [](const std::string&) { return std::string(); }},
        {"a file where the folder should be",
            [](const std::string& folder) {
                // Only the parent is made, so that the last path component is free for the planted
                // file.
                std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
                std::ofstream(folder) << "not a folder";
                return folder;
            }},
        {"a file where a parent folder should be",
            [](const std::string& folder) {
                // One level higher than the case before: here the parent itself is the file, and
                // the staging folder cannot exist below it.
                std::filesystem::path parent = std::filesystem::path(folder).parent_path();
                std::filesystem::create_directories(parent.parent_path());
                std::ofstream(parent) << "not a folder";
                return parent.string();
            }},
        {"a parent folder that is a link to itself",
            [](const std::string& folder) {
                std::filesystem::path parent = std::filesystem::path(folder).parent_path();
                std::filesystem::create_directories(parent.parent_path());
                // The target is the link's own name, relative to its folder, so following it leads
                // back to itself and resolving the path fails.
                std::filesystem::create_symlink(parent.filename(), parent);
                return parent.string();
            }},
    };
    ASSERT_TRUE(network);
    server.reply("/log", replyWith(200));
    auto lines = std::make_shared<Lines>();
    network->setLoggerDelegate(lines);
    const std::string folder = ZVRNetworkURLSession::networkDirectoryPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folder that the case before left behind, so that the service has to make it
        // again each time.
        std::filesystem::remove_all(platform::Container::applicationSupportPath() + "/Zevurivi");
        const std::string planted = c.prepare(folder);
        lines->lines.clear();
        *outcome = {};
        // Requests add up over the cases, so each case checks for one more than there were before
        // it.
        const std::size_t before = server.requests().size();
        ASSERT_TRUE(network->postURL(server.url("/log"), platform::Data{'a', 'b'}, nullptr, true, recorder()));
        const Outcome& posted = awaitOutcome();
        ASSERT_TRUE(posted.response);
        EXPECT_EQ(posted.response->statusCode(), 200);
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_FALSE(server.requests().back().body.empty());
        // Only lines that mention "temp" count as a complaint about staging; other lines from the
        // service are let through.
        std::vector<std::string> said;
        for (const std::string& line : lines->lines)
            if (line.find("temp") != std::string::npos)
                said.push_back(line);
        EXPECT_EQ(said, std::vector<std::string>{});
        // symlink_status does not follow links, so a link to a folder elsewhere would not pass as
        // the staging folder.
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));
        if (!planted.empty()) {
            // The status is again taken without following links: asking for the self-referring
            // link by its path would throw instead of answering.
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(planted + ".damaged")));
        }
    }
}

// A new staging folder that cannot be kept out of backups is said with the error, and is used all
// the same: the upload goes out.
TEST_F(ZVRNetworkTest, AStagingFolderThatCannotBeKeptOutOfBackupsIsSaid)
{
    // Refuses only the backup mark and inherits the rest, so creating the folder and writing the
    // staged file still work.
    class RefusingBackupMark : public platform::FileManager {
    public:
        platform::Result<void> setExcludedFromBackup(const std::string& path, bool) override
        {
            return platform::makeFileError(EIO, path, "set the backup mark of", platform::kFileNoSuchFileError, platform::kFileWriteUnknownError);
        }
    };
    ASSERT_TRUE(network);
    server.reply("/log", replyWith(200));
    auto lines = std::make_shared<Lines>();
    network->setLoggerDelegate(lines);
    std::filesystem::remove_all(platform::Container::applicationSupportPath() + "/Zevurivi");
    // Has to be in place before postURL, which makes the staging folder while it runs.
    auto previous = platform::FileManager::setDefaultManagerForTesting(std::make_shared<RefusingBackupMark>());
    const bool posted = network->postURL(server.url("/log"), platform::Data{'a', 'b'}, nullptr, true, recorder()).has_value();
    const Outcome& outcomeSeen = awaitOutcome();
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // pass the refusing manager on to later tests. For the same reason the result of postURL is
    // kept in a bool and checked afterwards.
    platform::FileManager::setDefaultManagerForTesting(previous);
    ASSERT_TRUE(posted);
    ASSERT_TRUE(outcomeSeen.response);
    EXPECT_EQ(outcomeSeen.response->statusCode(), 200);
    EXPECT_TRUE(std::filesystem::is_directory(ZVRNetworkURLSession::networkDirectoryPath()));
    // Exactly one line: the failure is reported, and not repeated within the same upload.
    EXPECT_EQ(std::count(lines->lines.begin(), lines->lines.end(), "Cannot exclude temporary folder from iTunes backup"), 1) << ::testing::PrintToString(lines->lines);
}

// A staged or old file that cannot be removed (as in a folder that turned read-only) is said; one
// already gone is not.
TEST_F(ZVRNetworkTest, ATemporaryFileThatCannotBeRemovedIsSaid)
{
    class RefusingRemoval : public platform::FileManager {
    public:
        platform::Result<void> removeItemAtPath(const std::string& path) override
        {
            // Only staged upload files are refused; any other removal goes to the real
            // implementation.
            if (path.find("ZVRUpload_temp_") != std::string::npos)
                return platform::makeFileError(EROFS, path, "remove", platform::kFileNoSuchFileError, platform::kFileWriteUnknownError);
            return FileManager::removeItemAtPath(path);
        }
    };
    platform::ScopedManualClock clock;
    const std::string folder = ZVRNetworkURLSession::networkDirectoryPath();
    std::filesystem::create_directories(folder);
    const std::string old = folder + "/ZVRUpload_temp_old";
    std::ofstream(old) << "staged";
    const double when = clock.clock().now().timeIntervalSince1970() - 3601;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);

    auto lines = std::make_shared<Lines>();
    // The delegate is given to the session directly, so these lines do not pass through the
    // facade.
    auto session = ZVRNetworkURLSession::make(lines);
    // Removed: no line.
    session->maybeRemoveTempFiles(folder, kZVRNetworkTempFileExpiry);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(lines->lines.empty());
    // The first sweep removed the file. The new one gets the current time, so it has to be aged
    // again or the sweep would pass over it.
    std::ofstream(old) << "staged";
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);

    auto previous = platform::FileManager::setDefaultManagerForTesting(std::make_shared<RefusingRemoval>());
    session->maybeRemoveTempFiles(folder, kZVRNetworkTempFileExpiry);
    platform::FileManager::setDefaultManagerForTesting(previous);
    // Compares the whole list: one line for the one refused file, and nothing from the successful
    // sweep before.
    EXPECT_EQ(lines->lines, std::vector<std::string>{"Failed to remove temporary uploading data file. Error"});
    EXPECT_TRUE(std::filesystem::exists(old));
}

} // namespace
} // namespace zvr

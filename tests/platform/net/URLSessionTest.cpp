/*
 * Exercises URLSession and BackgroundTaskStore against a loopback HTTP server, with files in a
 * temporary container. In the session tests a test scripts replies by path, makes a session,
 * resumes tasks, then runs the current run loop until the delegate or a handler reports what it
 * waits for. Callbacks arrive on a dispatch queue while the assertions run on the test's thread,
 * so the recording delegate guards its results with a mutex, and handlers that store a result set
 * an atomic flag after it. The store tests need no server: they plant or stage files in a
 * directory and check what the next load hands out and what is left on disk.
 */
#include "platform/net/URLSession.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Container.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "tests/support/FileContents.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TemporaryContainer.h"

#include <future>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace platform {

using platform::testing::readFile;
namespace {

using testing::LoopbackHTTPServer;
using testing::ReplyDelivery;
using testing::ScriptedReply;
using testing::replyWith;
using testing::TemporaryContainer;

constexpr double kSessionWait = 15.0;

// Runs the current run loop instead of blocking the thread, so work scheduled on this thread's
// loop can proceed during the wait. The result has to be checked: false means the predicate did
// not come to hold within kSessionWait.
bool waitFor(const std::function<bool()>& predicate)
{
    return RunLoop::current().runUntil(predicate, kSessionWait);
}

// Records the delegate calls of a session, each with whether it ran on the delegate queue.
class RecordingSessionDelegate : public URLSessionDelegate {
public:
    // The queue is only compared against, never dispatched to. It has to be the one the session
    // under test was made with, or allOnQueue() turns false at the first event.
    explicit RecordingSessionDelegate(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

    void URLSessionDidBecomeInvalidWithError(URLSession&, const std::optional<Error>&) override { note("invalid"); }
    void URLSessionDidFinishEventsForBackgroundURLSession(URLSession&) override { note("background-done"); }
    // Keeps the running total, not the size of the latest piece, so after the end it holds the
    // last total reported. No event is noted, which keeps events() independent of how many
    // progress calls a transfer makes.
    void URLSessionTaskDidSendBodyData(URLSession&, URLSessionTask&, std::int64_t, std::int64_t total, std::int64_t) override
    {
        std::lock_guard lock(mutex_);
        lastTotalSent_ = total;
    }
    // The hook runs first, the description is stored next and the event is noted last. A test that
    // has seen the event therefore also knows that onComplete has returned. A success is noted as
    // "complete", a failure as "complete:" followed by the error code.
    void URLSessionTaskDidCompleteWithError(URLSession&, URLSessionTask& task, const std::optional<Error>& error) override
    {
        // Called without mutex_ held, so the hook may block while the test goes on reading the
        // recorder.
        if (onComplete)
            onComplete(task);
        {
            // Recorded before the completion is noted: a test that saw "complete" reads it at once.
            std::lock_guard lock(mutex_);
            descriptions_.push_back(task.taskDescription());
        }
        note(error ? "complete:" + std::to_string(error->code()) : "complete");
    }

    // Runs inside the completion callback, on the delegate queue (set before the task starts).
    std::function<void(URLSessionTask&)> onComplete;
    void URLSessionDataTaskDidReceiveResponse(URLSession&, URLSessionDataTask&, const HTTPURLResponse& response) override
    {
        note("response:" + std::to_string(response.statusCode()));
    }
    // Appends, because a body may arrive in several calls. Like upload progress it notes no event,
    // so expected event lists do not depend on how the body was split.
    void URLSessionDataTaskDidReceiveData(URLSession&, URLSessionDataTask&, const Data& data) override
    {
        std::lock_guard lock(mutex_);
        body_.append(data.begin(), data.end());
    }
    // The file has to be read here, since it is removed once this call returns. The event is noted
    // before the contents are stored, so tests wait for "complete", not "downloaded", before they
    // read downloaded() or location().
    void URLSessionDownloadTaskDidFinishDownloadingToURL(URLSession&, URLSessionDownloadTask&, const std::string& location) override
    {
        note("downloaded");
        std::lock_guard lock(mutex_);
        downloaded_ = readFile(location);
        location_ = location;
    }

    // Returns a copy made under the lock, so a caller can compare it while further callbacks are
    // still adding events.
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Matches the whole string: "complete" does not match a failure's "complete:" plus code, so
    // waiting for "complete" on a task that fails runs into the time limit.
    bool saw(const std::string& event) const
    {
        auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    // Covers the callbacks that go through note(). Once false it stays false, and it is also true
    // when nothing has been noted, so it means something only next to a check of events().
    bool allOnQueue() const { return allOnQueue_; }
    std::string body() const
    {
        std::lock_guard lock(mutex_);
        return body_;
    }
    std::string downloaded() const
    {
        std::lock_guard lock(mutex_);
        return downloaded_;
    }
    std::string location() const
    {
        std::lock_guard lock(mutex_);
        return location_;
    }
    std::int64_t lastTotalSent() const
    {
        std::lock_guard lock(mutex_);
        return lastTotalSent_;
    }
    // Holds one entry per completion heard, in the order heard, failures included.
    std::vector<std::string> descriptions() const
    {
        std::lock_guard lock(mutex_);
        return descriptions_;
    }

private:
    // Takes mutex_ itself, so a caller must not hold it: std::mutex is not recursive and the
    // thread would lock itself out.
    void note(std::string event)
    {
        if (!queue_->isCurrent())
            allOnQueue_ = false;
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    std::shared_ptr<DispatchQueue> queue_;
    // Atomic because it is written and read outside mutex_, unlike the recorded values below it.
    std::atomic<bool> allOnQueue_{true};
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> descriptions_;
    std::string body_, downloaded_, location_;
    std::int64_t lastTotalSent_ = 0;
};

// GoogleTest builds a new fixture for each test, so the server's request list and the delegate's
// events start empty. Members are destroyed in reverse order: the container is made first and goes
// last, after the server, the queue and the delegate.
class URLSessionTest : public ::testing::Test {
protected:
    // Default settings plus the loopback server's own CA as trust anchor, without which its
    // certificate would not verify. It returns a fresh value each time, so a test can change its
    // copy without affecting another session.
    URLSessionConfiguration configuration()
    {
        URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration();
        configuration.trust.anchorCertificatesFile = server.caFile();
        return configuration;
    }

    TemporaryContainer container;
    LoopbackHTTPServer server;
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("URLSessionTest");
    std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>(queue);
};

// Uses a completion handler and no delegate. An HTTP error status must come through as a response
// with its body, so /missing yields status 404, body "missing" and no error.
TEST_F(URLSessionTest, DataTaskCompletionRunsOnTheDelegateQueueWithBodyAndStatus)
{
    server.reply("/found", replyWith(200, "found"));
    server.reply("/missing", replyWith(404, "missing"));
    URLSessionConfiguration config = configuration();
    config.HTTPAdditionalHeaders.set("X-Client", "ze");
    auto session = URLSession::make(config, nullptr, queue);

    // Shared with the handler, so it stays alive even if a failed assertion leaves the test before
    // the handler has run.
    struct Outcome {
        std::atomic<bool> done{false};
        bool onQueue = false;
        std::string body;
        int status = 0;
        bool failed = false;
    };
    for (auto [path, status] : {std::pair{"/found", 200}, std::pair{"/missing", 404}}) {
        SCOPED_TRACE(path);
        auto outcome = std::make_shared<Outcome>();
        auto task = session->dataTaskWithRequest(URLRequest(server.url(path)),
            [&, outcome](const Data& body, const std::optional<HTTPURLResponse>& response, const std::optional<Error>& error) {
                outcome->onQueue = queue->isCurrent();
                outcome->body.assign(body.begin(), body.end());
                // Zero stands for a missing response and equals neither expected status, so its
                // absence fails the comparison below.
                outcome->status = response ? response->statusCode() : 0;
                outcome->failed = error.has_value();
                // Stored last: once the test reads true here, the plain fields written above are
                // visible to it.
                outcome->done = true;
            });
        ASSERT_TRUE(task);
        // A new task is suspended, and nothing is sent until resume() is called.
        EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
        task->resume();
        ASSERT_TRUE(waitFor([&] { return outcome->done.load(); }));
        EXPECT_TRUE(outcome->onQueue);
        EXPECT_EQ(outcome->status, status);
        EXPECT_FALSE(outcome->failed) << "an HTTP error status is a response, not a failure";
        // The scripted bodies repeat their paths without the slash: "/found" becomes "found".
        EXPECT_EQ(outcome->body, std::string(path).substr(1));
        // Waited for instead of asserted, since the handler may run before the task's state shows
        // the end.
        EXPECT_TRUE(waitFor([&] { return task->state() == URLSessionTaskState::Completed; }));
    }
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("X-Client"), "ze");
}

TEST_F(URLSessionTest, DelegateHearsResponseDataAndCompletionInOrder)
{
    server.reply("/doc", replyWith(200, "document body"));
    auto session = URLSession::make(configuration(), delegate, queue);
    auto task = session->dataTaskWithURL(server.url("/doc"));
    task->setTaskDescription("forecast");
    task->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->saw("complete"); }));
    // Body data leaves no event, so a successful data task shows just these two. The body is
    // checked separately.
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"response:200", "complete"}));
    EXPECT_EQ(delegate->body(), "document body");
    EXPECT_EQ(delegate->descriptions(), std::vector<std::string>{"forecast"});
    EXPECT_TRUE(delegate->allOnQueue());
    // "document body" is 13 bytes: 8 for the first word, 1 for the space and 4 for the second.
    EXPECT_EQ(task->countOfBytesReceived(), 13);
}

TEST_F(URLSessionTest, DownloadFileExistsDuringTheCallbackOnly)
{
    std::string payload(100000, 'm');
    server.reply("/meteogram.svg", replyWith(200, payload));
    auto session = URLSession::make(configuration(), delegate, queue);
    session->downloadTaskWithRequest(URLRequest(server.url("/meteogram.svg")))->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->saw("complete"); }));
    // A download notes no "response" event, unlike a data task.
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"downloaded", "complete"}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 100000
    // characters, as EXPECT_EQ would.
    EXPECT_TRUE(delegate->downloaded() == payload);
    EXPECT_FALSE(delegate->location().empty());
    // Removed once the delegate call returned.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(delegate->location()); }));

    std::atomic<bool> done{false};
    std::string viaHandler;
    // The handler form is checked on the same session. Here too the file is read inside the
    // callback, because the location is not kept for later.
    session->downloadTaskWithRequest(URLRequest(server.url("/meteogram.svg")),
        [&](const std::optional<std::string>& location, const std::optional<HTTPURLResponse>&, const std::optional<Error>& error) {
            EXPECT_FALSE(error);
            if (location)
                viaHandler = readFile(*location);
            done = true;
        })->resume();
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_TRUE(viaHandler == payload);
}

// A download's file was made safely (new, exclusive, private), closed, then opened again by its
// name, which by then could lead anywhere: a link put in its place in the temporary folder. It is
// written through the descriptor it was made with, so the name is never opened again: the file is
// closed after writing once, by the download, whatever else opens it to read.
TEST_F(URLSessionTest, ADownloadIsWrittenThroughTheFileItMadeNotThroughItsName)
{
    server.reply("/meteogram.svg", replyWith(200, std::string(50000, 'm')));
    const std::string folder = Container::temporaryPath();
    // The folder has to exist before the watch is added, since inotify cannot watch a missing
    // path. The watch in turn has to be in place before the download starts, because inotify
    // reports only what happens afterwards.
    std::filesystem::create_directories(folder);
    // Non-blocking, so the read loop further down ends with an error result once the queue is
    // drained instead of waiting for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Opens are watched too, only so that two closes of the file never queue back to back, where
    // the kernel would merge them into one event.
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);

    auto session = URLSession::make(configuration(), nullptr, queue);
    std::atomic<bool> done{false};
    std::string written;
    session->downloadTaskWithRequest(URLRequest(server.url("/meteogram.svg")),
        [&](const std::optional<std::string>& location, const std::optional<HTTPURLResponse>&, const std::optional<Error>&) {
            // This opens the file for reading only. Closing it then raises a different event from
            // IN_CLOSE_WRITE, so the test's own read does not add to the count.
            if (location)
                written = readFile(*location);
            done = true;
        })->resume();
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_EQ(written.size(), 50000u);

    // Keyed by file name, so the two checks at the end are separate: one entry means one download
    // file, and a count of 1 means it was closed after writing exactly once.
    std::map<std::string, int> closedAfterWriting;
    // Aligned because the bytes read are accessed in place as inotify_event structures. One read
    // may return several events.
    alignas(inotify_event) char events[16 * 1024];
    for (ssize_t length; (length = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // A length of zero means the event carries no name, as for one about the folder
            // itself, so the length is tested before the name is read.
            if ((event->mask & IN_CLOSE_WRITE) && event->len > 0 && std::string_view(event->name).starts_with("URLSessionDownload"))
                ++closedAfterWriting[event->name];
            // Events vary in size: the fixed header is followed by len bytes of name, padding
            // included, so both are needed to reach the next one.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    ASSERT_EQ(closedAfterWriting.size(), 1u);
    EXPECT_EQ(closedAfterWriting.begin()->second, 1) << "the download's file was opened again by its name";
}

TEST_F(URLSessionTest, UploadFromFileArrivesByteExactAndFailuresCarryURLErrors)
{
    server.reply("/upload", replyWith(200, "ok"));
    std::string path = container.path() + "/events.gz";
    std::string payload;
    // Since 7 is odd, every 256 steps run through all byte values, zero and those above 127
    // included; i = 37 gives 259 & 0xff = 3. A body cut at a zero byte or converted as text would
    // not match.
    for (int i = 0; i < 70000; ++i)
        payload += static_cast<char>(i * 7 & 0xff);
    // The temporary stream is closed at the end of this statement, so the whole payload is in the
    // file before the upload reads it.
    std::ofstream(path, std::ios::binary) << payload;

    auto session = URLSession::make(configuration(), delegate, queue);
    URLRequest request(server.url("/upload"));
    request.setHTTPMethod("POST");
    request.setValue("application/gzip", "Content-Type");
    auto task = session->uploadTaskWithRequest(request, path);
    task->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->saw("complete"); }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].body == payload);
    EXPECT_EQ(delegate->lastTotalSent(), static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(task->countOfBytesSent(), static_cast<std::int64_t>(payload.size()));

    // Same server, but the anchor is a CA that did not sign its certificate, so the transfer must
    // fail on trust. The delegate can be reused because the failure event carries a code and
    // differs from the "complete" already recorded.
    URLSessionConfiguration untrusting = configuration();
    untrusting.trust.anchorCertificatesFile = server.unrelatedCAFile();
    auto refusing = URLSession::make(untrusting, delegate, queue);
    auto refused = refusing->dataTaskWithURL(server.url("/upload"));
    refused->resume();
    std::string expected = "complete:" + std::to_string(static_cast<int>(URLErrorCode::ServerCertificateHasUnknownRoot));
    ASSERT_TRUE(waitFor([&] { return delegate->saw(expected); }));
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->domain(), kURLErrorDomain);
}

// Absence cannot be waited for, so a second task to /after serves as a marker: once its completion
// is heard, the test checks that the cancelled task has left no trace in the handler or the
// delegate.
TEST_F(URLSessionTest, CancelledTaskDeliversNothing)
{
    ScriptedReply stalled = replyWith(200, "slow body");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server.reply("/stall", stalled);
    server.reply("/after", replyWith(200, "after"));
    auto session = URLSession::make(configuration(), delegate, queue);

    std::atomic<bool> handlerRan{false};
    auto task = session->dataTaskWithRequest(URLRequest(server.url("/stall")),
        [&](const Data&, const std::optional<HTTPURLResponse>&, const std::optional<Error>&) { handlerRan = true; });
    task->resume();
    // Waits until the request has reached the server, so that cancel() meets a transfer under way
    // and not one that has yet to start.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    task->cancel();
    // Checked without a wait: state and error must already be set when cancel() returns.
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    ASSERT_TRUE(task->error());
    EXPECT_TRUE(isURLError(*task->error(), URLErrorCode::Cancelled));
    server.releaseStalledReplies();

    session->dataTaskWithURL(server.url("/after"))->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->saw("complete"); }));
    EXPECT_FALSE(handlerRan);
    // Both events belong to /after. Anything delivered for the cancelled task would add an entry.
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"response:200", "complete"}));
}

TEST_F(URLSessionTest, InvalidationWaitsForRunningTasksThenReleasesTheDelegate)
{
    server.reply("/doc", replyWith(200, "doc"));
    auto session = URLSession::make(configuration(), delegate, queue);
    auto running = session->dataTaskWithURL(server.url("/doc"));
    // Left suspended on purpose: invalidation must not wait for a task that nobody started. It
    // ends as Completed, and the expected events below show none for it.
    auto neverResumed = session->dataTaskWithURL(server.url("/doc"));
    running->resume();

    std::atomic<std::size_t> listed{0};
    session->getTasksWithCompletionHandler([&](auto data, auto upload, auto download) {
        listed = data.size() + upload.size() + download.size();
    });
    ASSERT_TRUE(waitFor([&] { return listed.load() > 0; }));
    // At least 1 from the wait above and at most 2, because the running task may already have
    // ended when the list was made.
    EXPECT_LE(listed.load(), 2u);

    session->finishTasksAndInvalidate();
    // After invalidation has been asked for, creating a task yields null, even if earlier tasks
    // are still running.
    EXPECT_FALSE(session->dataTaskWithURL(server.url("/doc")));
    ASSERT_TRUE(waitFor([&] { return delegate->saw("invalid"); }));
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"response:200", "complete", "invalid"}));
    EXPECT_EQ(neverResumed->state(), URLSessionTaskState::Completed);
    // One remaining owner means only the fixture's pointer is left. It is waited for because the
    // session may drop its reference after the "invalid" call has returned.
    EXPECT_TRUE(waitFor([&] { return delegate.use_count() == 1; })) << "the session let go of its delegate";
}

// A caller that reacts to a task's end away from the delegate queue (a work queue sending the same
// upload again after a failure) must not find the ended task still listed, however far the
// delegate's completion callback has got when it asks.
TEST_F(URLSessionTest, ATaskWhoseEndTheDelegateIsHearingIsNotListed)
{
    server.reply("/doc", replyWith(500, "no"));
    auto session = URLSession::make(configuration(), delegate, queue);
    // The two promises hold the delegate at a known point: inside tells the test that the
    // completion callback has begun, and goOn keeps the callback there until the test has asked
    // for the task list.
    std::promise<void> inside;
    std::promise<void> goOn;
    // The future is turned into a shared one because std::function requires a copyable callable,
    // and a plain future can only be moved.
    delegate->onComplete = [&inside, going = goOn.get_future().share()](URLSessionTask&) {
        inside.set_value();
        going.wait();
    };
    session->dataTaskWithURL(server.url("/doc"))->resume();
    inside.get_future().wait();

    std::promise<std::size_t> listed;
    session->getTasksWithCompletionHandler([&](auto data, auto upload, auto download) {
        listed.set_value(data.size() + upload.size() + download.size());
    });
    // Released before the answer is awaited: if the list is delivered on the delegate queue, which
    // the callback is blocking, waiting first would never end.
    goOn.set_value();
    EXPECT_EQ(listed.get_future().get(), 0u);
}

// With every session's transfers counted against one limit per host, the requests a service's
// server held took all six connections to the host, and every other session's requests and the
// connections (the forecast's) waited behind them until they timed out.
TEST_F(URLSessionTest, ASessionsHeldTasksTakeOnlyItsOwnConnectionsToTheHost)
{
    ScriptedReply held = replyWith(200);
    // Two minutes outlasts the waits in this test, so the held replies do not end on their own
    // before they are released.
    held.delay = std::chrono::minutes(2);
    server.reply("/held", held);
    server.reply("/answer", replyWith(200, "answer"));
    // Counts requests that have reached the server, answered or not, which shows how many
    // connections the holding session has in use.
    const auto heldArrived = [&] {
        std::size_t held = 0;
        for (const testing::CapturedRequest& request : server.requests())
            held += request.path == "/held";
        return held;
    };

    auto holding = URLSession::make(configuration(), nullptr, queue);
    const int limit = holding->configuration().HTTPMaximumConnectionsPerHost;
    std::atomic<int> heldCompleted{0};
    // The bound is inclusive, so one task more than the limit is started: with a limit of 6, 7
    // tasks are resumed, 6 reach the server and 1 waits.
    for (int i = 0; i <= limit; ++i)
        holding->dataTaskWithURL(server.url("/held"), [&](const Data&, const auto&, const auto&) { ++heldCompleted; })->resume();
    ASSERT_TRUE(waitFor([&] { return heldArrived() == static_cast<std::size_t>(limit); }));

    struct Answer {
        std::atomic<bool> done{false};
        std::string body;
    };
    Answer fromSession;
    auto other = URLSession::make(configuration(), nullptr, queue);
    other->dataTaskWithURL(server.url("/answer"), [&](const Data& body, const auto&, const auto&) {
        fromSession.body.assign(body.begin(), body.end());
        fromSession.done = true;
    })->resume();

    // Keeps success and failure apart so that the wait below ends on either, and a failure's
    // description can be printed instead of a bare timeout.
    class ConnectionAnswer : public URLConnectionDelegate {
    public:
        void connectionDidReceiveData(URLConnection&, const Data& data) override { body.append(data.begin(), data.end()); }
        void connectionDidFailWithError(URLConnection&, const Error& error) override { failure = error.description(); }
        void connectionDidFinishLoading(URLConnection&) override { finished = true; }
        std::string body;
        std::string failure;
        bool finished = false;
    };
    auto fromConnection = std::make_shared<ConnectionAnswer>();
    // A URLConnection takes its trust from transfer options, not from a session configuration, so
    // the server's CA has to be set here as well.
    TransferOptions options = NetworkEngine::defaultTransferOptions();
    options.trust.anchorCertificatesFile = server.caFile();
    auto connection = URLConnection::make(URLRequest(server.url("/answer")), fromConnection, StartImmediately::Yes, options);

    ASSERT_TRUE(waitFor([&] { return fromSession.done && (fromConnection->finished || !fromConnection->failure.empty()); }));
    EXPECT_EQ(fromSession.body, "answer");
    EXPECT_TRUE(fromConnection->finished) << fromConnection->failure;
    EXPECT_EQ(fromConnection->body, "answer");
    // Checked again after the other transfers have finished, to show that the extra task was still
    // waiting and had not slipped through in the meantime.
    EXPECT_EQ(heldArrived(), static_cast<std::size_t>(limit)) << "the holding session keeps to its own limit";
    EXPECT_EQ(heldCompleted.load(), 0);

    // Once the server lets go, the task that waited for one of its session's connections runs too.
    server.releaseStalledReplies();
    EXPECT_TRUE(waitFor([&] { return heldCompleted.load() == limit + 1; }));
    EXPECT_EQ(heldArrived(), static_cast<std::size_t>(limit + 1));
}

TEST_F(URLSessionTest, BackgroundTasksAreStagedPrivatelyUntilTheyEnd)
{
    ScriptedReply stalled = replyWith(200, "accepted");
    // The stall keeps the task running, so its staged files can be inspected before the end
    // removes them.
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server.reply("/upload", stalled);
    std::string source = container.path() + "/bundle.bin";
    std::ofstream(source, std::ios::binary) << "measurement bundle";

    URLSessionConfiguration config = configuration();
    config.identifier = "com.ze.test.background";
    config.backgroundStagingDirectory = container.path() + "/staging";
    auto session = URLSession::make(config, delegate, queue);
    URLRequest request(server.url("/upload"));
    request.setHTTPMethod("POST");
    request.setValue("application/octet-stream", "Content-Type");
    auto task = session->uploadTaskWithRequest(request, source);
    task->setTaskDescription("bundle 7");
    task->resume();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));

    // A task's staged files are named after its identifier: the record ends in .task and the body
    // in .body.
    std::string record = config.backgroundStagingDirectory + "/" + std::to_string(task->taskIdentifier()) + ".task";
    std::string body = config.backgroundStagingDirectory + "/" + std::to_string(task->taskIdentifier()) + ".body";
    for (const std::string& path : {record, body}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        // The mask keeps the permission bits; 0600 lets the owner read and write and gives group
        // and others nothing.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(readFile(body), "measurement bundle");
    EXPECT_NE(readFile(record).find("bundle 7"), std::string::npos);

    // The staging is gone by the time the delegate hears the end.
    std::atomic<bool> stagedAtCompletion{true};
    // Set only now, because it needs the paths derived from the identifier. That is early enough
    // as the reply is still stalled, but it has to happen before the release below. The flag
    // starts as true, so a hook that never ran would fail the test.
    delegate->onComplete = [&](URLSessionTask&) {
        stagedAtCompletion = std::filesystem::exists(record) || std::filesystem::exists(body);
    };
    server.releaseStalledReplies();
    // This upload ends in an error, so the test also shows that staging is removed after a
    // failure. The event is noted after onComplete returns, so the flag is final once it is seen.
    ASSERT_TRUE(waitFor([&] { return delegate->saw("complete:" + std::to_string(static_cast<int>(URLErrorCode::NetworkConnectionLost))); }));
    EXPECT_FALSE(stagedAtCompletion.load());
}

TEST_F(URLSessionTest, BackgroundSessionResumesTasksStagedBeforeARestart)
{
    server.reply("/upload", replyWith(200, "stored"));
    std::string staging = container.path() + "/staging";
    {
        // What an earlier run left behind when it ended mid-upload.
        BackgroundTaskStore store(staging);
        StagedTask staged;
        staged.identifier = 41;
        staged.kind = URLSessionTaskKind::Upload;
        staged.request = URLRequest(server.url("/upload"));
        staged.request.setHTTPMethod("POST");
        staged.request.setValue("yes", "X-Staged");
        staged.taskDescription = "left over";
        std::string body = "bytes from the last run";
        ASSERT_TRUE(store.stage(staged, {}, Data(body.begin(), body.end())).ok());
        // A record that cannot be parsed, beside the good one. It must neither stop the good task
        // nor lead to a request of its own.
        std::ofstream(staging + "/7.task") << "{ not json";
    }
    URLSessionConfiguration config = configuration();
    config.identifier = "com.ze.test.background";
    config.backgroundStagingDirectory = staging;
    // Making the session is enough to restart staged tasks: the test never resumes one.
    // "background-done" follows once the restored task has completed.
    auto session = URLSession::make(config, delegate, queue);
    ASSERT_TRUE(waitFor([&] { return delegate->saw("background-done"); }));
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"response:200", "complete", "background-done"}));
    EXPECT_EQ(delegate->descriptions(), std::vector<std::string>{"left over"});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "bytes from the last run");
    EXPECT_EQ(server.requests()[0].header("X-Staged"), "yes");
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(staging); }))
        << "the finished task and the unreadable record are gone";

    // New tasks continue the numbering after the restored ones.
    auto next = session->dataTaskWithURL(server.url("/upload"));
    // The restored task had identifier 41, so a new one has to be higher, or two tasks could share
    // the same staged file names.
    EXPECT_GT(next->taskIdentifier(), 41u);
}

// Each store stands for a process sharing the staging area: a task one runs is not handed to the
// other, nor is its identifier taken for the other's tasks; once its store has gone (its process
// ended), the task is handed to the next load once.
TEST(BackgroundTaskStoreTest, ATaskAnotherStoreRunsIsLeftToItAndTakenOnceItHasGone)
{
    TemporaryContainer container;
    const std::string staging = container.path() + "/staging";
    // Builds a task in memory only. The identifier is a proposal, which stage() may replace in the
    // object passed to it.
    const auto staged = [](std::uint64_t identifier, const char* url) {
        StagedTask task;
        task.identifier = identifier;
        task.kind = URLSessionTaskKind::Upload;
        task.request = URLRequest(url);
        return task;
    };
    auto running = std::make_unique<BackgroundTaskStore>(staging);
    StagedTask first = staged(3, "https://127.0.0.1/first");
    ASSERT_TRUE(running->stage(first, {}, Data{'a'}).ok());
    EXPECT_EQ(first.identifier, 3u);

    // Opened while the first store is alive, so its load finds task 3 on disk but leaves it alone.
    BackgroundTaskStore beside(staging);
    EXPECT_TRUE(beside.load().empty());
    StagedTask second = staged(3, "https://127.0.0.1/second");
    ASSERT_TRUE(beside.stage(second, {}, Data{'b'}).ok());
    // Identifier 3 is in use by the other store, so this task is moved to 4. The two body files
    // below show that neither task overwrote the other's.
    EXPECT_EQ(second.identifier, 4u);
    EXPECT_EQ(readFile(staging + "/3.body"), "a");
    EXPECT_EQ(readFile(staging + "/4.body"), "b");

    // Destroying the store gives up its claim but leaves the files of task 3 in place for another
    // store to take.
    running.reset();
    const std::vector<StagedTask> taken = beside.load();
    // Just task 3 is handed out: task 4 is this store's own and already running, so it is not
    // returned.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].identifier, 3u);
    EXPECT_EQ(taken[0].request.url(), "https://127.0.0.1/first");
    BackgroundTaskStore third(staging);
    // Both tasks now belong to the second store, so a further store gets neither.
    EXPECT_TRUE(third.load().empty());

    beside.remove(3);
    beside.remove(4);
    // Removing both tasks must clear everything, with no helper file left behind in the staging
    // directory.
    EXPECT_TRUE(std::filesystem::is_empty(staging));
}

TEST(BackgroundTaskStoreTest, RecordsNamingForeignBodyFilesAreDropped)
{
    TemporaryContainer container;
    std::string staging = container.path() + "/staging";
    std::filesystem::create_directories(staging);
    // Three planted records: one whose body lies outside the staging directory, one of an unknown
    // kind, and one valid record without a method or a body. Only the last may be loaded.
    std::ofstream(staging + "/3.task") << R"({"kind":"upload","url":"https://127.0.0.1/","method":"POST","bodyFile":"/etc/passwd"})";
    std::ofstream(staging + "/4.task") << R"({"kind":"sideways","url":"https://127.0.0.1/"})";
    std::ofstream(staging + "/5.task") << R"({"kind":"data","url":"https://127.0.0.1/a","timeout":12})";
    BackgroundTaskStore store(staging);
    auto tasks = store.load();
    ASSERT_EQ(tasks.size(), 1u);
    // The identifier comes from the file name, since the JSON holds none: 5.task gives 5.
    EXPECT_EQ(tasks[0].identifier, 5u);
    EXPECT_EQ(tasks[0].request.timeoutInterval(), 12);
    // Rejected records are deleted, not just skipped, so a later load does not meet them again.
    EXPECT_FALSE(std::filesystem::exists(staging + "/3.task"));
    EXPECT_FALSE(std::filesystem::exists(staging + "/4.task"));
}

// What stands at a task's record or body and is no file of the store's is set aside with one line
// naming it (never followed), and the task dropped; the next load says nothing more.
TEST(BackgroundTaskStoreTest, WhatIsNoFileAtARecordOrABodyIsSetAsideOnceWithALine)
{
    // Each plant function puts something other than a regular file at path. The "-absent" variants
    // point at a name that is never created, which covers links whose target is missing.
    const struct {
        const char* name;
        const char* file;
        std::function<void(const std::string& path, const std::string& outside)> plant;
    } cases[] = {
        {"a link to a file outside at the record", "0.task",
            [](const std::string& path, const std::string& outside) { std::filesystem::create_symlink(outside, path); }},
        {"a dangling link at the record", "0.task",
            [](const std::string& path, const std::string& outside) { std::filesystem::create_symlink(outside + "-absent", path); }},
        {"a folder at the record", "0.task", [](const std::string& path, const std::string&) { std::filesystem::create_directory(path); }},
        {"a link to a file outside at the body", "0.body",
            [](const std::string& path, const std::string& outside) { std::filesystem::create_symlink(outside, path); }},
        {"a dangling link at the body", "0.body",
            [](const std::string& path, const std::string& outside) { std::filesystem::create_symlink(outside + "-absent", path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryContainer container;
        const std::string staging = container.path() + "/staging";
        const std::string outside = container.path() + "/outside";
        std::filesystem::create_directories(staging);
        // The outside file is itself a well-formed record, so following a link to it from the
        // record's place would produce a task and make the load non-empty.
        std::ofstream(outside) << R"({"kind":"data","url":"https://127.0.0.1/outside"})";
        // The body cases need a valid record naming the body inside staging, or the load would
        // have no reason to look at it. In the record cases the planted object takes the record's
        // place.
        if (std::string_view(c.file) == "0.body")
            std::ofstream(staging + "/0.task") << R"({"kind":"upload","url":"https://127.0.0.1/","method":"POST","bodyFile":")" + staging + R"(/0.body"})";
        const std::string path = staging + "/" + c.file;
        c.plant(path, outside);
        std::vector<std::string> lines;
        // Each pass has its own store and log capture, while lines collects across both. Exactly
        // one line in total therefore means the first load reported the object and the second was
        // silent.
        for (int launch = 0; launch < 2; ++launch) {
            ScopedLogCapture log;
            BackgroundTaskStore store(staging);
            EXPECT_TRUE(store.load().empty()) << "launch " << launch;
            for (const std::string& line : log.lines())
                if (line.find(path) != std::string::npos)
                    lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(path + " is damaged ("), std::string::npos) << lines[0];
        // symlink_status looks at the link itself. A plain exists() on the path would follow it
        // and report a dangling link as missing even though it had been set aside.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".damaged")));
        // Setting a link aside must leave the file it points to unchanged.
        EXPECT_EQ(readFile(outside), R"({"kind":"data","url":"https://127.0.0.1/outside"})");
    }
}

} // namespace
} // namespace platform

/*
 * Drives MDYURLSession and its tasks end to end: first the choice between the platform's session
 * and the compatibility one, then real transfers against a loopback server. A test scripts a reply
 * by path, makes a session through the fixture, resumes a task and pumps the main run loop until
 * an atomic flag or counter shows the outcome. Outcomes reach either a completion handler on the
 * task's queue or the recording delegate on the delegate queue. Tests that expect silence drain
 * those queues with an empty sync before they look, since a callback still waiting there would
 * otherwise go unseen.
 */
#include "services/kithost/MDYURLSession.h"

#include "services/kithost/HBRCertificatePinner.h"
#include "services/kithost/MDYUserDefaults.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include "platform/core/RunLoop.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/net/URLError.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

using platform::testing::LoopbackHTTPServer;
using platform::testing::ReplyDelivery;
using platform::testing::ScopedTrustedCA;

namespace {

using platform::testing::readFile;

// Upper bound on each wait in pumpUntil, so that a callback that never comes fails the test
// instead of hanging it.
constexpr double kTimeout = 20.0;

// Changes only the version in the process-wide device profile and keeps its other fields. The
// profile stays changed after the test, so each test here sets the version it needs before it
// makes a configuration or a session.
void useSystemVersion(const std::string& version)
{
    platform::DeviceProfile profile = platform::DeviceProfile::current();
    profile.systemVersion = version;
    platform::DeviceProfile::setCurrent(profile);
}

std::string text(const platform::Data& data) { return std::string(data.begin(), data.end()); }

// A body large enough to arrive in several chunks.
std::string largeBody()
{
    std::string body;
    // The size is tested before each line is added, so the body ends with the line that takes it
    // to 307200 bytes or more. Because the lines are numbered, a lost, repeated or misplaced chunk
    // shows when bodies are compared.
    for (int i = 0; body.size() < 300 * 1024; ++i)
        body += "line " + std::to_string(i) + "\n";
    return body;
}

// What a session's delegate heard, in order, and on which queue.
class RecordingDelegate final : public MDYURLSessionDelegate {
public:
    explicit RecordingDelegate(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}

    void URLSessionDataTaskDidReceiveResponse(MDYURLSession&, MDYURLSessionDataTask&,
        const platform::HTTPURLResponse& response) override
    {
        record("response " + std::to_string(response.statusCode()));
    }
    void URLSessionDataTaskDidReceiveData(MDYURLSession&, MDYURLSessionDataTask&, const platform::Data& data) override
    {
        std::lock_guard lock(mutex_);
        body_ += text(data);
        // How many chunks a body comes in is not fixed, so a run of data callbacks is kept as one
        // event while body_ collects the bytes. Three chunks after the head give "response 200",
        // "data"; a chunk after some other event would add a second "data".
        if (events_.empty() || events_.back() != "data")
            events_.push_back("data");
        offQueue_ |= !queue_->isCurrent();
    }
    void URLSessionDownloadTaskDidFinishDownloadingToURL(MDYURLSession&, MDYURLSessionDownloadTask&,
        const std::string& location) override
    {
        {
            // The file is read inside the callback because it does not outlast it. The inner scope
            // gives up mutex_ before record() locks it again: a std::mutex is not recursive, so
            // holding it across that call would deadlock.
            std::lock_guard lock(mutex_);
            location_ = location;
            body_ = readFile(location);
        }
        record("finished");
    }
    void URLSessionTaskDidCompleteWithError(MDYURLSession&, MDYURLSessionTask&,
        const std::optional<platform::Error>& error) override
    {
        record(error ? "complete " + error->domain() + " " + std::to_string(error->code()) : "complete");
        // Raised after the event is stored, so a test that sees the count reach 1 also finds the
        // completion in events().
        completions_++;
    }

    // The accessors return copies, so a result stays valid after the lock is released, even while
    // further callbacks change the members.
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string body() const
    {
        std::lock_guard lock(mutex_);
        return body_;
    }
    std::string location() const
    {
        std::lock_guard lock(mutex_);
        return location_;
    }
    bool ranOffQueue() const
    {
        std::lock_guard lock(mutex_);
        return offQueue_;
    }
    // Atomic and outside the lock, because the waiting predicates poll it from the main thread
    // while callbacks raise it on the delegate queue.
    std::atomic<int> completions_{0};

private:
    // Locks mutex_ itself, so a caller must not hold it. The event and the queue check are stored
    // under one lock, which the accessors also take, since callbacks and test body run on
    // different threads.
    void record(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        offQueue_ |= !queue_->isCurrent();
    }

    const std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::string body_;
    std::string location_;
    // Set by the first callback that runs on another queue and not cleared again, so one check at
    // the end covers the whole run.
    bool offQueue_ = false;
};

// Numbers of live tasks by kind. The zero defaults make TaskLists{} the idle state, and the
// defaulted comparison checks the three counts at once: a session with a single upload compares
// equal to {0, 1, 0}.
struct TaskLists {
    std::size_t data = 0, upload = 0, download = 0;
    bool operator==(const TaskLists&) const = default;
};

// Compatibility sessions (a system before version 8) against a loopback HTTPS server. The main run
// loop carries the connections, so every wait pumps it.
class MDYURLSessionTest : public ::testing::Test {
protected:
    // Must come before makeSession, which can take only the compatibility session out of the
    // factory's variant.
    void SetUp() override { useSystemVersion("7.1"); }

    // A missing configuration is replaced by a fresh one, because the factory answers a null
    // configuration with a null session. std::get throws if the factory chose the platform's
    // session. Sessions made in one test share delegate_ and delegateQueue_, so their events land
    // in one list.
    std::shared_ptr<MDYURLSession> makeSession(std::shared_ptr<MDYURLSessionConfiguration> configuration = nullptr)
    {
        if (!configuration)
            configuration = std::make_shared<MDYURLSessionConfiguration>();
        MDYAnySession any = MDYURLSession::sessionWithConfiguration(configuration, delegate_, delegateQueue_);
        auto session = std::get<std::shared_ptr<MDYURLSession>>(any);
        EXPECT_NE(session, nullptr);
        return session;
    }

    // Gives false when the time runs out before the predicate holds. Predicates are evaluated on
    // the test's thread while handlers run on other queues, which is why the flags they read are
    // atomic.
    bool pumpUntil(const std::function<bool()>& predicate)
    {
        return platform::RunLoop::main().runUntil(predicate, kTimeout);
    }

    TaskLists liveTasks(MDYURLSession& session)
    {
        std::atomic<bool> done{false};
        TaskLists lists;
        // Turns the asynchronous answer into a return value. The counts are written before done is
        // set, so once the wait sees done they are complete and visible to this thread.
        session.getTasksWithCompletionHandler([&](auto data, auto upload, auto download) {
            lists = {data.size(), upload.size(), download.size()};
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return lists;
    }

    // Waits until the session has no live task, so every callback it forwards has been queued.
    void waitUntilIdle(MDYURLSession& session)
    {
        // The predicate pumps the run loop too, through liveTasks, so these waits nest. Each turn
        // asks the session afresh, since its lists shrink as tasks end.
        EXPECT_TRUE(pumpUntil([&] { return liveTasks(session) == TaskLists{}; }));
        // Returns once the callbacks queued before it have run, so the delegate's events can then
        // be read as final.
        delegateQueue_->sync([] {});
    }

    // Declaration order matters: trust_ needs the server's CA file, and delegate_ needs the queue
    // it compares against. Destruction goes the other way, so trust_ ends before server_ does.
    LoopbackHTTPServer server_;
    ScopedTrustedCA trust_{server_.caFile()};
    std::shared_ptr<platform::DispatchQueue> delegateQueue_ = MDYURLSession::newDefaultDelegateQueue();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>(delegateQueue_);
};

// ---- Selection and factories

TEST(MDYURLSessionSelectionTest, ThePlatformInterfaceIsUsedFromSystemVersionEight)
{
    struct Case {
        const char* systemVersion;
        bool platform;
    };
    // Versions without a minor part are among the cases, and "12" shows that the comparison is by
    // number: compared as text it would sort before "8.0" and choose the compatibility session.
    for (const Case& c : {Case{"7.1", false}, Case{"7", false}, Case{"8.0", true}, Case{"9.3", true}, Case{"12", true}}) {
        SCOPED_TRACE(c.systemVersion);
        useSystemVersion(c.systemVersion);
        EXPECT_EQ(NSURLSessionShouldBeUsed(), c.platform);
        MDYAnySessionConfiguration configuration = MDYURLSessionConfiguration::defaultSessionConfiguration();
        EXPECT_EQ(std::holds_alternative<platform::URLSessionConfiguration>(configuration), c.platform);
        EXPECT_EQ(std::holds_alternative<platform::URLSessionConfiguration>(
                      MDYURLSessionConfiguration::ephemeralSessionConfiguration()),
            c.platform);
        // Compatibility sessions have no background kind, so below version 8 both factory
        // spellings give an empty optional rather than some substitute configuration.
        EXPECT_EQ(MDYURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("kit.uploads").has_value(),
            c.platform);
        EXPECT_EQ(MDYURLSessionConfiguration::backgroundSessionConfiguration("kit.uploads").has_value(), c.platform);

        // The configuration made above goes in as the variant it came in, and the session must be
        // of the same side: a platform configuration gives a platform session, a compatibility one
        // a compatibility session.
        MDYAnySession session = MDYURLSession::sessionWithConfiguration(configuration);
        if (c.platform) {
            // The assertion ends the test before std::get, which would throw on the other
            // alternative.
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::URLSession>>(session));
            EXPECT_NE(std::get<std::shared_ptr<platform::URLSession>>(session), nullptr);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MDYURLSession>>(session));
            EXPECT_NE(std::get<std::shared_ptr<MDYURLSession>>(session), nullptr);
        }
    }
}

TEST(MDYURLSessionSelectionTest, APlatformBackgroundConfigurationKeepsItsIdentifierAndRefusesABadOne)
{
    useSystemVersion("9.3");
    auto configuration = MDYURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("kit.uploads");
    ASSERT_TRUE(configuration.has_value());
    EXPECT_EQ(configuration->identifier, "kit.uploads");
    // A refused identifier comes back as an empty optional, so callers have to test the result
    // before they use it.
    EXPECT_FALSE(MDYURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("bad/identifier"));
    EXPECT_FALSE(MDYURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(""));
}

TEST(MDYURLSessionSelectionTest, CompatibilitySessionsNeedAConfigurationAndGetADelegateQueue)
{
    useSystemVersion("7.1");
    MDYAnySession none = MDYURLSession::sessionWithConfiguration(std::shared_ptr<MDYURLSessionConfiguration>());
    // The variant still holds the compatibility alternative, with a null pointer in it. std::get
    // therefore succeeds, and the pointer is what callers must check.
    EXPECT_EQ(std::get<std::shared_ptr<MDYURLSession>>(none), nullptr);

    auto configuration = std::make_shared<MDYURLSessionConfiguration>();
    configuration->HTTPAdditionalHeaders.set("X-Kit", "1");
    configuration->HTTPCookieAcceptPolicy = 2;
    // The compatibility configuration accepts this call but goes on reporting false, so code
    // written for the platform's interface can make it without effect.
    configuration->setSessionSendsLaunchEvents(true);
    EXPECT_FALSE(configuration->sessionSendsLaunchEvents());

    auto delegate = std::make_shared<MDYURLSessionDelegate>();
    auto session = std::get<std::shared_ptr<MDYURLSession>>(MDYURLSession::sessionWithConfiguration(configuration, delegate));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->delegate(), delegate);
    // No queue was passed to the factory, so the session has made its own.
    ASSERT_NE(session->delegateQueue(), nullptr);
    // With position 0, rfind can match only at the start, which makes this a prefix test. The rest
    // of the label is left open.
    EXPECT_EQ(session->delegateQueue()->label().rfind("MDYURLSession 0x", 0), 0u) << session->delegateQueue()->label();
    EXPECT_EQ(session->queue()->label(), std::string(kMDYReverseDomainPrefix) + ".URLSession");

    // The session works on a copy holding the headers only.
    configuration->HTTPAdditionalHeaders.set("X-Kit", "2");
    // The source now says "2" while the session still reads "1", so later changes do not reach it.
    // The cookie policy set to 2 beforehand is not carried over either: the session's copy reads
    // 0.
    EXPECT_EQ(session->configuration().HTTPAdditionalHeaders.value("X-Kit"), "1");
    EXPECT_EQ(session->configuration().HTTPCookieAcceptPolicy, 0u);
}

// ---- Data and upload tasks

TEST_F(MDYURLSessionTest, ADataTaskWithAHandlerReportsToItAloneOnItsOwnQueue)
{
    server_.reply("/settings", platform::testing::replyWith(200, "{\"ok\":true}"));
    auto session = makeSession();
    std::atomic<bool> done{false};
    std::optional<platform::Data> body;
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::Error> error;
    bool onTaskQueue = false;
    // Declared before it is assigned so that the handler can capture it by reference and ask for
    // its queue. That works because the task does not start until resume(), when the variable is
    // already set.
    std::shared_ptr<MDYURLSessionDataTask> task;
    task = session->dataTaskWithRequest(platform::URLRequest(server_.url("/settings")),
        [&](const auto& data, const auto& r, const auto& e) {
            body = data;
            response = r;
            error = e;
            // Has to be asked inside the handler, since isCurrent() speaks about the queue that is
            // running the caller.
            onTaskQueue = task->queue()->isCurrent();
            done = true;
        });
    EXPECT_FALSE(task->invokesDelegate());
    EXPECT_EQ(task->queue()->label(), std::string(kMDYReverseDomainPrefix) + ".URLSessionTask");
    task->resume();
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));

    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(text(*body), "{\"ok\":true}");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(task->response()->statusCode(), 200);
    EXPECT_FALSE(error.has_value());
    EXPECT_TRUE(onTaskQueue);
    // Waits first, so that a delegate callback still on its way would be in the list when the next
    // check reads it.
    waitUntilIdle(*session);
    EXPECT_TRUE(delegate_->events().empty());
    EXPECT_EQ(server_.requests().size(), 1u) << "a second resume starts nothing";
}

TEST_F(MDYURLSessionTest, ADataTaskWithoutAHandlerReportsResponseDataAndCompletionToTheDelegateInOrder)
{
    const std::string body = largeBody();
    server_.reply("/large", platform::testing::replyWith(200, body));
    auto session = makeSession();
    auto task = session->dataTaskWithRequest(platform::URLRequest(server_.url("/large")));
    EXPECT_TRUE(task->invokesDelegate());
    // A task counts as live from its creation, before resume() has sent anything.
    EXPECT_EQ(liveTasks(*session), (TaskLists{1, 0, 0}));
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->completions_ == 1; }));

    // The delegate folds the chunks of the body into one "data", so this compares the order of the
    // kinds of callback. The next check compares the bytes.
    EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"response 200", "data", "complete"}));
    EXPECT_EQ(delegate_->body(), body);
    EXPECT_FALSE(delegate_->ranOffQueue());
    waitUntilIdle(*session);
}

TEST_F(MDYURLSessionTest, AnEmptyBodyIsNothingAndAnErrorStatusIsAResponse)
{
    server_.reply("/gone", platform::testing::replyWith(404));
    auto session = makeSession();
    std::atomic<bool> done{false};
    // Starts with one byte, so that finding it empty later proves the handler was given no body,
    // not merely that the variable was left untouched.
    std::optional<platform::Data> body = platform::Data{1};
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::Error> error;
    session
        ->dataTaskWithRequest(platform::URLRequest(server_.url("/gone")),
            [&](const auto& data, const auto& r, const auto& e) {
                body = data;
                response = r;
                error = e;
                done = true;
            })
        ->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_FALSE(body.has_value());
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode(), 404);
    // Errors stand for transfers that failed. A 404 is a completed transfer, so the caller has to
    // read the status to learn of it.
    EXPECT_FALSE(error.has_value());
}

TEST_F(MDYURLSessionTest, AdditionalHeadersAreAddedToTheRequestsOwn)
{
    server_.reply("/headers", platform::testing::replyWith(200));
    auto configuration = std::make_shared<MDYURLSessionConfiguration>();
    configuration->HTTPAdditionalHeaders.set("X-Kit", "session");
    configuration->HTTPAdditionalHeaders.set("X-Only-Session", "yes");
    auto session = makeSession(configuration);

    platform::URLRequest request(server_.url("/headers"));
    // The name differs in case from the session's X-Kit, so the two must be matched without regard
    // to case. The request's value comes first in the joined result: "request" and "session"
    // become "request, session".
    request.setValue("request", "x-kit");
    std::atomic<bool> done{false};
    auto task = session->dataTaskWithRequest(request, [&](const auto&, const auto&, const auto&) { done = true; });
    // The headers are merged when the task is made, so the joined value is there before resume().
    EXPECT_EQ(task->originalRequest().valueForHTTPHeaderField("X-Kit"), "request, session");
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& received = requests[0];
    EXPECT_EQ(received.header("X-Kit"), "request, session");
    EXPECT_EQ(received.header("X-Only-Session"), "yes");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Kit"), "request") << "the caller's request is left alone";
}

TEST_F(MDYURLSessionTest, AnUploadTaskSendsTheFileInsteadOfTheRequestsBody)
{
    server_.reply("/upload", platform::testing::replyWith(201, "stored"));
    platform::testing::TemporaryContainer container;
    const std::string file = container.path() + "/report.multipart";
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before the task is made from it.
    std::ofstream(file, std::ios::binary) << "--B\r\nfile contents\r\n--B--\r\n";
    auto session = makeSession();

    platform::URLRequest request(server_.url("/upload"));
    request.setHTTPMethod("POST");
    // These two bytes must not reach the server. The task drops them when it is made, as its
    // original request shows below, and the file's bytes are sent in their place.
    request.setHTTPBody(platform::Data{'x', 'y'});
    std::atomic<bool> done{false};
    std::optional<platform::HTTPURLResponse> response;
    auto task = session->uploadTaskWithRequest(request, file, [&](const auto&, const auto& r, const auto&) {
        response = r;
        done = true;
    });
    EXPECT_TRUE(task->originalRequest().HTTPBody().empty());
    EXPECT_EQ(liveTasks(*session), (TaskLists{0, 1, 0}));
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));

    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode(), 201);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].method, "POST");
    EXPECT_EQ(server_.requests()[0].body, "--B\r\nfile contents\r\n--B--\r\n");
}

// ---- Download tasks

TEST_F(MDYURLSessionTest, ADownloadHandlerGetsAPrivateFileThatIsGoneOnceItReturns)
{
    const std::string body = largeBody();
    server_.reply("/settings.json", platform::testing::replyWith(200, body));
    auto session = makeSession();
    std::atomic<bool> done{false};
    std::optional<std::string> location;
    std::string contents;
    // Stays 0 if the file cannot be examined, which makes the permission check below fail instead
    // of passing by chance.
    mode_t mode = 0;
    auto task = session->downloadTaskWithRequest(platform::URLRequest(server_.url("/settings.json")),
        [&](const auto& l, const auto&, const auto& e) {
            EXPECT_FALSE(e.has_value());
            location = l;
            if (l) {
                // Contents and permissions have to be taken here, because the file is removed soon
                // after the handler returns. The mask 0777 drops the file type bits, so a regular
                // file that only its owner can read and write compares as 0600.
                contents = readFile(*l);
                struct stat status {};
                if (::stat(l->c_str(), &status) == 0)
                    mode = status.st_mode & 0777;
            }
            done = true;
        });
    EXPECT_EQ(liveTasks(*session), (TaskLists{0, 0, 1}));
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    // The file goes on the task's queue right after the handler.
    task->queue()->sync([] {});

    ASSERT_TRUE(location.has_value());
    // The handler is given the task's own path, directly in the temporary folder and not in a
    // folder below it.
    EXPECT_EQ(*location, task->location());
    EXPECT_EQ(std::filesystem::path(*location).parent_path(), platform::Container::temporaryPath());
    EXPECT_EQ(contents, body);
    EXPECT_EQ(mode, 0600u);
    EXPECT_FALSE(std::filesystem::exists(*location));
    waitUntilIdle(*session);
    EXPECT_TRUE(delegate_->events().empty());
}

TEST_F(MDYURLSessionTest, ADownloadWithoutAHandlerHandsTheFileToTheDelegateUntilItReturns)
{
    server_.reply("/settings.json", platform::testing::replyWith(200, "{\"app\":{}}"));
    auto session = makeSession();
    auto task = session->downloadTaskWithURL(server_.url("/settings.json"));
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->completions_ == 1; }));
    // The counter rises inside the completion callback. The sync waits until that callback has
    // returned, and with it everything queued before it.
    delegateQueue_->sync([] {});

    EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"response 200", "finished", "complete"}))
        << "a download's data goes to its file, not to the delegate";
    EXPECT_EQ(delegate_->location(), task->location());
    // This is what the delegate read from the file during its callback, so it can still be
    // compared though the file itself is gone.
    EXPECT_EQ(delegate_->body(), "{\"app\":{}}");
    EXPECT_FALSE(std::filesystem::exists(task->location()));
}

TEST_F(MDYURLSessionTest, ADownloadThatCannotWriteItsFileEndsWithTheStreamError)
{
    server_.reply("/settings.json", platform::testing::replyWith(200, "{\"app\":{}}"));
    platform::testing::TemporaryContainer container;
    // A read-only temporary folder: no download file can be made there.
    platform::testing::ScopedReadOnlyFolder readOnly(platform::Container::temporaryPath());
    // Without the read-only folder the download would succeed and the test would say nothing about
    // failing writes, so it is skipped with the reason.
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();

    auto session = makeSession();
    std::atomic<bool> done{false};
    // Holds a value beforehand, so that an empty result shows the handler was really given no
    // location.
    std::optional<std::string> location = "unset";
    std::optional<platform::Error> error;
    session
        ->downloadTaskWithRequest(platform::URLRequest(server_.url("/settings.json")),
            [&](const auto& l, const auto&, const auto& e) {
                location = l;
                error = e;
                done = true;
            })
        ->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_FALSE(location.has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->is(kMDYURLSessionDownloadTaskErrorDomain, -1)) << error->description();

    // Without a handler the delegate hears the completion with the error, and no location.
    session->downloadTaskWithURL(server_.url("/settings.json"))->resume();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->completions_ == 1; }));
    // The response is heard before the file fails, so it stands first. The missing "finished"
    // shows that the delegate is not offered a file that could not be written.
    EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"response 200", "complete MDYURLSessionDownloadTaskError -1"}));
}

TEST_F(MDYURLSessionTest, AFailedDownloadGetsTheConnectionsErrorAndLeavesNoFileBehind)
{
    auto truncated = platform::testing::replyWith(200, largeBody());
    // The reply breaks off before the whole body has come, so the failure belongs to the
    // connection and not to the file.
    truncated.delivery = ReplyDelivery::Truncated;
    server_.reply("/settings.json", truncated);
    auto session = makeSession();
    std::atomic<bool> done{false};
    std::optional<std::string> location = "unset";
    std::optional<platform::Error> error;
    auto task = session->downloadTaskWithRequest(platform::URLRequest(server_.url("/settings.json")),
        [&](const auto& l, const auto&, const auto& e) {
            location = l;
            error = e;
            done = true;
        });
    task->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    // Removal happens on the task's queue after the handler, so the check for the file must wait
    // for that queue.
    task->queue()->sync([] {});

    EXPECT_FALSE(location.has_value());
    ASSERT_TRUE(error.has_value());
    // Only the domain is compared, which tells a connection's failure from the download's own
    // stream error and leaves the exact code open.
    EXPECT_EQ(error->domain(), platform::kURLErrorDomain) << error->description();
    EXPECT_FALSE(std::filesystem::exists(task->location()));
}

// ---- Failures, cancelling and invalidating

TEST_F(MDYURLSessionTest, ServersAreVerifiedWithTheConfigurationsTrustAndRefusalsArriveUnchanged)
{
    server_.reply("/settings", platform::testing::replyWith(200, "ok"));
    struct Case {
        const char* name;
        std::string pinnedFile;
        bool accepted;
    };
    // The fixture's ScopedTrustedCA is in force in both cases. The refusal in the second therefore
    // shows that pinned roots take the place of that trust instead of adding to it.
    for (const Case& c : {Case{"pinned to the server's root", server_.caFile(), true},
             Case{"pinned to another root", server_.unrelatedCAFile(), false}}) {
        SCOPED_TRACE(c.name);
        auto configuration = std::make_shared<MDYURLSessionConfiguration>();
        HBRCertificatePinner pinner(HBRCertificatePinner::certificatesFromPEMFile(c.pinnedFile));
        // Builds on the configuration's present settings, and has to be done before makeSession,
        // because the session works on its own copy.
        configuration->trust = pinner.trustSettings(configuration->trust);
        auto session = makeSession(configuration);
        std::atomic<bool> done{false};
        std::optional<platform::Error> error;
        std::optional<platform::HTTPURLResponse> response;
        session
            ->dataTaskWithRequest(platform::URLRequest(server_.url("/settings")),
                [&](const auto&, const auto& r, const auto& e) {
                    response = r;
                    error = e;
                    done = true;
                })
            ->resume();
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        if (c.accepted) {
            EXPECT_FALSE(error.has_value());
            EXPECT_TRUE(response.has_value());
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_TRUE(platform::isURLError(*error, platform::URLErrorCode::ServerCertificateUntrusted))
                << error->description();
            EXPECT_FALSE(response.has_value());
        }
    }
}

// A pinned root that has expired anchors nothing: a chain that ends in it is refused as expired, as
// the platform's verification refuses any certificate of a chain out of its dates, and the request
// never reaches the server. (The first of the two built-in roots expired on 27 November 2026; the
// kits' servers are reached through the other.)
TEST_F(MDYURLSessionTest, AServerWhoseChainEndsInAnExpiredPinnedRootIsRefused)
{
    // The validity is given as offsets from now: it began 60 days ago, at -5184000 seconds, and
    // ended one day ago, at -86400. The certificate is thus expired by the same margin whenever
    // the test runs.
    platform::testing::LoopbackHTTPServer expired(platform::testing::LoopbackScheme::HTTPS,
        sandbox::CertificateValidity{.fromSeconds = -60L * 24 * 3600, .untilSeconds = -24 * 3600});
    expired.reply("/settings", platform::testing::replyWith(200, "ok"));
    auto configuration = std::make_shared<MDYURLSessionConfiguration>();
    HBRCertificatePinner pinner(HBRCertificatePinner::certificatesFromPEMFile(expired.caFile()), expired.caFile());
    ASSERT_EQ(pinner.certificates().size(), 1U) << "the expired root is pinned all the same";
    configuration->trust = pinner.trustSettings(configuration->trust);
    auto session = makeSession(configuration);
    std::atomic<bool> done{false};
    std::optional<platform::Error> error;
    std::optional<platform::HTTPURLResponse> response;
    session
        ->dataTaskWithRequest(platform::URLRequest(expired.url("/settings")),
            [&](const auto&, const auto& r, const auto& e) {
                response = r;
                error = e;
                done = true;
            })
        ->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    ASSERT_TRUE(error.has_value());
    // The code for a bad date tells this refusal from the one for an unrelated root, which is
    // reported as untrusted.
    EXPECT_TRUE(platform::isURLError(*error, platform::URLErrorCode::ServerCertificateHasBadDate)) << error->description();
    EXPECT_FALSE(response.has_value());
    EXPECT_TRUE(expired.requests().empty());
}

// A configuration's body cap travels with the session's copy of it to every task.
TEST_F(MDYURLSessionTest, RepliesLongerThanTheConfigurationsCapFailTheTask)
{
    server_.reply("/settings", platform::testing::replyWith(200, std::string(64, 's')));
    struct Case {
        std::int64_t cap;
        bool accepted;
    };
    // The cap is inclusive: a reply of 64 bytes passes under a cap of 64 and fails under 63.
    for (const Case& c : {Case{64, true}, Case{63, false}}) {
        SCOPED_TRACE(c.cap);
        auto configuration = std::make_shared<MDYURLSessionConfiguration>();
        configuration->maximumBodySize = c.cap;
        auto session = makeSession(configuration);
        // Changed after the session was made. If the session shared this object instead of copying
        // it, the cap of 1 would make the 64-byte case fail as well.
        configuration->maximumBodySize = 1;
        std::atomic<bool> done{false};
        std::optional<platform::Data> body;
        std::optional<platform::Error> error;
        session
            ->dataTaskWithRequest(platform::URLRequest(server_.url("/settings")),
                [&](const auto& data, const auto&, const auto& e) {
                    body = data;
                    error = e;
                    done = true;
                })
            ->resume();
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        if (c.accepted) {
            EXPECT_FALSE(error.has_value()) << error->description();
            ASSERT_TRUE(body.has_value());
            EXPECT_EQ(body->size(), 64u);
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_TRUE(platform::isURLError(*error, platform::URLErrorCode::DataLengthExceedsMaximum))
                << error->description();
        }
    }
}

// When a compatibility session's tasks counted against the limit every URLConnection shares, a
// server holding the kits' uploads took all the connections to the host, and the forecast's
// requests to it waited behind them.
TEST_F(MDYURLSessionTest, ASessionsHeldTasksTakeOnlyItsOwnConnectionsToTheHost)
{
    platform::testing::ScriptedReply held = platform::testing::replyWith(200);
    // Far longer than the test should need, so the held replies end when the server is told to
    // release them and not by themselves.
    held.delay = std::chrono::minutes(2);
    server_.reply("/held", held);
    server_.reply("/answer", platform::testing::replyWith(200, "answer"));
    // Counts requests that have arrived at the server, not tasks that were resumed, so a task
    // still waiting for a connection does not show.
    const auto heldArrived = [&] {
        std::size_t count = 0;
        for (const auto& request : server_.requests())
            count += request.path == "/held";
        return count;
    };

    auto holding = makeSession();
    const int limit = platform::kDefaultMaximumConnectionsPerHost;
    std::atomic<int> heldCompleted{0};
    // Runs to limit inclusive, so one task more than there are connections is started. With a
    // limit of 4, five tasks would be resumed, four requests would arrive and one task would wait.
    for (int i = 0; i <= limit; ++i) {
        holding->dataTaskWithRequest(platform::URLRequest(server_.url("/held")),
                   [&](const auto&, const auto&, const auto&) { ++heldCompleted; })
            ->resume();
    }
    ASSERT_TRUE(pumpUntil([&] { return heldArrived() == static_cast<std::size_t>(limit); }));

    std::atomic<bool> sessionAnswered{false};
    std::string sessionBody;
    // This second session is a temporary, released when the statement ends. Its task carries on
    // without it and still calls the handler.
    makeSession()
        ->dataTaskWithRequest(platform::URLRequest(server_.url("/answer")),
            [&](const auto& data, const auto&, const auto&) {
                if (data)
                    sessionBody = text(*data);
                sessionAnswered = true;
            })
        ->resume();

    // Collects what a plain URLConnection hears, to compare it with the session's task. A
    // connection ends in one of two ways here: finished is set, or failure gets a text.
    class ConnectionAnswer final : public platform::URLConnectionDelegate {
    public:
        void connectionDidReceiveData(platform::URLConnection&, const platform::Data& data) override { body += text(data); }
        void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override
        {
            failure = error.description();
        }
        void connectionDidFinishLoading(platform::URLConnection&) override { finished = true; }
        std::string body;
        std::string failure;
        bool finished = false;
    };
    auto fromConnection = std::make_shared<ConnectionAnswer>();
    auto connection = platform::URLConnection::make(platform::URLRequest(server_.url("/answer")), fromConnection,
        platform::StartImmediately::Yes, platform::NetworkEngine::defaultTransferOptions());

    // A failed connection ends the wait too, so the test reports its description at once instead
    // of running into the timeout.
    ASSERT_TRUE(pumpUntil([&] { return sessionAnswered && (fromConnection->finished || !fromConnection->failure.empty()); }));
    EXPECT_EQ(sessionBody, "answer");
    EXPECT_TRUE(fromConnection->finished) << fromConnection->failure;
    EXPECT_EQ(fromConnection->body, "answer");
    // Asked again after the other two requests were answered: the extra held task has not slipped
    // through on their connections.
    EXPECT_EQ(heldArrived(), static_cast<std::size_t>(limit)) << "the holding session keeps to its own limit";
    EXPECT_EQ(heldCompleted.load(), 0);

    // Once the server lets go, the task that waited for one of its session's connections runs too.
    server_.releaseStalledReplies();
    EXPECT_TRUE(pumpUntil([&] { return heldCompleted.load() == limit + 1; }));
    EXPECT_EQ(heldArrived(), static_cast<std::size_t>(limit + 1));
}

TEST_F(MDYURLSessionTest, ACancelledTaskReportsNothingAndIsNoLongerLive)
{
    auto stalled = platform::testing::replyWith(200, "partial body");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/stall", stalled);
    server_.reply("/after", platform::testing::replyWith(200));
    auto session = makeSession();

    std::atomic<int> handlerCalls{0};
    auto withHandler = session->dataTaskWithRequest(platform::URLRequest(server_.url("/stall")),
        [&](const auto&, const auto&, const auto&) { handlerCalls++; });
    auto withDelegate = session->dataTaskWithRequest(platform::URLRequest(server_.url("/stall")));
    withHandler->resume();
    withDelegate->resume();
    // The head and the first byte have arrived for both.
    ASSERT_TRUE(pumpUntil([&] {
        // The task with a handler stays silent until its end, so its progress is read from
        // response(). The events belong to the other task, the only one here that reports to the
        // delegate.
        return withHandler->response() && delegate_->events() == std::vector<std::string>{"response 200", "data"};
    }));
    EXPECT_EQ(liveTasks(*session), (TaskLists{2, 0, 0}));
    withHandler->cancel();
    withDelegate->cancel();
    // Both tasks leave the lists through cancel() itself, while the server is still holding their
    // replies.
    EXPECT_EQ(liveTasks(*session), (TaskLists{}));
    // Released only after the cancelling, so that anything the rest of the replies might still set
    // off would show in the checks below.
    server_.releaseStalledReplies();

    // A later task on the same session runs to its end; the cancelled ones stay silent.
    std::atomic<bool> done{false};
    session->dataTaskWithRequest(platform::URLRequest(server_.url("/after")), [&](auto&&...) { done = true; })->resume();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    // The task queues are drained before the delegate queue, because work on a task's queue can
    // pass a callback on to the delegate. In the other order such a callback could be missed.
    withHandler->queue()->sync([] {});
    withDelegate->queue()->sync([] {});
    delegateQueue_->sync([] {});
    EXPECT_EQ(handlerCalls, 0);
    // No "complete" follows: cancelling is not reported as an error either, so code that waits for
    // a completion must not count on one after cancel().
    EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"response 200", "data"}));
}

TEST_F(MDYURLSessionTest, TheSessionReportsItsLiveTasksByKindUntilTheyComplete)
{
    auto stalled = platform::testing::replyWith(200, "body");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/stall", stalled);
    platform::testing::TemporaryContainer container;
    const std::string file = container.path() + "/body";
    std::ofstream(file) << "upload";
    auto session = makeSession();

    std::atomic<int> done{0};
    // The generic parameter pack lets one lambda serve all three kinds of task, though a
    // download's handler takes a location where the others take data.
    auto count = [&](auto&&...) { done++; };
    session->dataTaskWithRequest(platform::URLRequest(server_.url("/stall")), count)->resume();
    session->uploadTaskWithRequest(platform::URLRequest(server_.url("/stall")), file, count)->resume();
    session->downloadTaskWithRequest(platform::URLRequest(server_.url("/stall")), count)->resume();
    // The server holds every reply after its first byte, so once three requests have arrived the
    // three tasks are under way and none can have completed.
    ASSERT_TRUE(pumpUntil([&] { return server_.requests().size() == 3; }));
    EXPECT_EQ(liveTasks(*session), (TaskLists{1, 1, 1}));

    server_.releaseStalledReplies();
    ASSERT_TRUE(pumpUntil([&] { return done == 3; }));
    // Polls until the lists are empty instead of checking once, since a handler having run does
    // not by itself say that its task has left them.
    waitUntilIdle(*session);
}

TEST_F(MDYURLSessionTest, InvalidateAndCancelStopsEveryTaskSilently)
{
    auto stalled = platform::testing::replyWith(200, "body");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/stall", stalled);
    auto session = makeSession();
    std::atomic<int> handlerCalls{0};
    // One task reports to the delegate and the other to a handler, so both ways of reporting are
    // checked for silence.
    auto first = session->dataTaskWithRequest(platform::URLRequest(server_.url("/stall")));
    auto second = session->downloadTaskWithRequest(platform::URLRequest(server_.url("/stall")),
        [&](auto&&...) { handlerCalls++; });
    first->resume();
    second->resume();
    ASSERT_TRUE(pumpUntil([&] { return server_.requests().size() == 2; }));

    session->invalidateAndCancel();
    // Invalidating lets go of the delegate at once, before the server releases anything.
    EXPECT_EQ(session->delegate(), nullptr);
    EXPECT_EQ(liveTasks(*session), (TaskLists{}));
    server_.releaseStalledReplies();
    first->queue()->sync([] {});
    second->queue()->sync([] {});
    delegateQueue_->sync([] {});
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(delegate_->completions_, 0);
}

TEST_F(MDYURLSessionTest, FinishTasksAndInvalidateLetsTasksEndWithoutTheDelegate)
{
    auto delayed = platform::testing::replyWith(200, "late");
    delayed.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/stall", delayed);
    auto session = makeSession();
    std::atomic<bool> handled{false};
    auto reporting = session->dataTaskWithRequest(platform::URLRequest(server_.url("/stall")));
    // The flag becomes true only when a body was delivered, so waiting for it also shows that the
    // transfer ended with data and was not cut off by the invalidation.
    auto handling = session->dataTaskWithRequest(platform::URLRequest(server_.url("/stall")),
        [&](const auto& data, const auto&, const auto&) { handled = data.has_value(); });
    reporting->resume();
    handling->resume();
    ASSERT_TRUE(pumpUntil([&] { return server_.requests().size() == 2; }));

    session->finishTasksAndInvalidate();
    EXPECT_EQ(session->delegate(), nullptr);
    server_.releaseStalledReplies();
    ASSERT_TRUE(pumpUntil([&] { return handled.load(); }));
    // The reporting task has lost its delegate, so nothing announces its end. The session's empty
    // lists are the sign that it too was allowed to finish.
    waitUntilIdle(*session);
    EXPECT_EQ(delegate_->completions_, 0) << "callbacks after invalidation reach no one";
}

TEST_F(MDYURLSessionTest, ARunningTaskCompletesAfterItsSessionIsReleased)
{
    server_.reply("/settings", platform::testing::replyWith(200, "ok"));
    std::atomic<bool> done{false};
    {
        // The inner scope drops the test's reference to the session, and the task is not kept
        // either. A running task must therefore stay alive by itself until its handler has run.
        // The flag lives outside the scope because the handler writes to it afterwards.
        auto session = makeSession();
        session->dataTaskWithRequest(platform::URLRequest(server_.url("/settings")), [&](auto&&...) { done = true; })
            ->resume();
    }
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
}

} // namespace

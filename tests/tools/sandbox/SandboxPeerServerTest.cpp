// The whole path of a service peer: an HTTPS request through the platform's client, the sandbox's
// server, faults, a test peer that gunzips and checks JSON, the records in memory and on disk.

#include "tests/support/SandboxPeerServer.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"
#include "tests/support/TemporaryContainer.h"
#include "tools/sandbox/PeerSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace sandbox {
namespace {

using platform::Value;
using platform::testing::SandboxPeerServer;

// The test peer: "echo" takes a gzip'd JSON object with an "items" array and a "secret", and keeps
// it with the secret masked; with the switch "echo.mode" at "refuse" it answers 403 instead.
void registerEchoPeer(PeerRegistry& registry)
{
    // The switch is looked up on each request through the captured settings, so a test can flip it
    // while the server runs. The checks then go from switch to body to "items", and each refusal
    // returns before a record is built, which is why a refused upload leaves nothing behind.
    registry.add("echo", "POST", "/echo/upload", [settings = registry.settings()](const PeerRequest& request) {
        if (settings->value("echo.mode") == "refuse")
            return PeerReply::rejected(403, "refused as the switch asks");
        platform::Result<Value> body = jsonBody(request);
        // Only an error coded 415, an encoding the peer does not take, keeps its own status; every
        // other failure to read the body, from bad gzip to broken JSON, becomes 400.
        if (!body.ok())
            return PeerReply::rejected(body.error().code() == 415 ? 415 : 400, body.error().localizedDescription());
        // The pointer is null when "items" is absent or is no array. An empty array passes and is
        // recorded as "0 items", which the fault tests rely on for their smallest valid upload.
        const platform::Array* items = (*body)["items"].asArray();
        if (!items)
            return PeerReply::rejected(400, "no items");
        Value record = *body;
        // Masking must come before the reply is built, since the record handed over here is what
        // the tests find in memory and on disk.
        maskSecretFields(record, {"secret"});
        return PeerReply::accepted({record, std::to_string(items->size()) + " items"}, "{\"ok\":true}", "application/json");
    });
}

// What one request came to. A status of 0 means no response arrived. Status and error are not
// exclusive: a reply cut within its body has both 200 and an error.
struct Reply {
    int status = 0;
    std::string body;
    std::optional<platform::Error> error;
    std::optional<std::string> contentType;
};

// One request through the platform's HTTP client, waited for on a condition variable.
Reply send(const std::string& url, const std::string& method = "GET", const std::string& body = {},
    const std::vector<std::pair<std::string, std::string>>& headers = {}, double timeout = 20)
{
    auto session = platform::URLSession::make(platform::URLSessionConfiguration::defaultSessionConfiguration());
    platform::URLRequest request(url, timeout);
    request.setHTTPMethod(method);
    for (const auto& [name, value] : headers)
        request.setValue(value, name);
    // An empty string leaves the request without a body, as the plain GETs here need.
    if (!body.empty())
        request.setHTTPBody(platform::Data(body.begin(), body.end()));
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Reply> reply;
    session->dataTaskWithRequest(request, [&](const platform::Data& data, const auto& response, const auto& error) {
        Reply r{response ? static_cast<int>(response->statusCode()) : 0, std::string(data.begin(), data.end()), error,
            response ? response->valueForHTTPHeaderField("Content-Type") : std::nullopt};
        // The reply is put together before the lock is taken, so the mutex covers only the
        // hand-over to the waiting thread.
        std::lock_guard lock(mutex);
        reply = std::move(r);
        finished.notify_all();
    })->resume();
    std::unique_lock lock(mutex);
    // The predicate covers a reply that came before the wait began as well as a spurious wake-up.
    // The 30 s lie above the default request time-out of 20 s, so the client's own time-out is
    // normally what a test sees, and this made-up error stands for a completion that never ran.
    if (!finished.wait_for(lock, std::chrono::seconds(30), [&] { return reply.has_value(); }))
        return Reply{0, {}, platform::Error::make("test", 1, "no reply within 30 s"), std::nullopt};
    session->finishTasksAndInvalidate();
    return *reply;
}

std::string gzippedBody(const std::string& text)
{
    auto data = tbx_dataByGzippingBytes(text.data(), text.size());
    // Built from a range and not from a C string, because gzip output may hold zero bytes.
    return std::string(data->begin(), data->end());
}

const std::vector<std::pair<std::string, std::string>> kGzipJSON = {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}};

// Without a directory the tests look only at the records the server holds in memory.
SandboxPeerServer::Options withEchoPeer(std::optional<std::string> recordDirectory = std::nullopt)
{
    SandboxPeerServer::Options options;
    options.morePeers = registerEchoPeer;
    options.recordDirectory = std::move(recordDirectory);
    return options;
}

TEST(SandboxPeerServerTest, AcceptsAGzippedJSONUploadRecordingItWithTheSecretMasked)
{
    platform::testing::TemporaryContainer root;
    // The test does not create this folder, so the mode checked below is the one the server gave
    // it. The container is declared before the server and thus outlives it.
    const std::string directory = root.path() + "/records";
    SandboxPeerServer sandbox(withEchoPeer(directory));

    Reply reply = send(sandbox.url("/echo/upload"), "POST", gzippedBody("{\"items\":[1,2,3],\"secret\":\"s3cr3t-token\"}"), kGzipJSON);
    // The message after << is evaluated only when the assertion fails, so the error is
    // dereferenced only when there is one. The same holds for the later checks that print an
    // error.
    ASSERT_FALSE(reply.error) << reply.error->description();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true}");

    std::vector<RecordedUpload> uploads = sandbox.waitForRecords("echo", 1);
    // This has to stop the test on failure, as uploads[0] is read right after it.
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].summary, "3 items");
    // The mask keeps the first four characters and adds four asterisks: "s3cr3t-token", twelve
    // characters long, becomes "s3cr****", which does not give away its length either.
    EXPECT_EQ(uploads[0].record["secret"], Value("s3cr****"));
    EXPECT_EQ(uploads[0].record["items"], Value(platform::Array{1, 2, 3}));

    std::ifstream file(directory + "/echo.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    // The line on disk equals the text kept in memory, so the search for the token that follows
    // speaks for both.
    EXPECT_EQ(line, uploads[0].jsonLine);
    EXPECT_EQ(line.find("s3cr3t-token"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(directory.c_str(), &status), 0);
    // The mask 0777 drops the file type bits of st_mode. Folder and file must be open to their
    // owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat((directory + "/echo.jsonl").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST(SandboxPeerServerTest, RefusesMalformedUploadsAndRecordsNothing)
{
    SandboxPeerServer sandbox(withEchoPeer());
    const std::string json = "{\"items\":[1]}";
    // Each case fails at a later point than a mere connection error would. The twelve bytes of the
    // truncated one cover the ten-byte fixed gzip header and two more, so the header is whole and
    // the data is what breaks off.
    struct Case {
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        const char* why;
    } cases[] = {
        {json, kGzipJSON, 400, "claims gzip, is not"},
        {gzippedBody(json).substr(0, 12), kGzipJSON, 400, "truncated gzip"},
        {gzippedBody("{\"items\":"), kGzipJSON, 400, "gzip of broken JSON"},
        {gzippedBody("{\"other\":1}"), kGzipJSON, 400, "JSON without items"},
        {json, {{"Content-Encoding", "br"}}, 415, "an encoding the peer does not take"},
    };
    for (const Case& c : cases) {
        Reply reply = send(sandbox.url("/echo/upload"), "POST", c.body, c.headers);
        // A refusal is still a complete HTTP reply, so the client must report a status and no
        // transfer error.
        EXPECT_FALSE(reply.error) << c.why;
        EXPECT_EQ(reply.status, c.status) << c.why;
    }
    EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", json).status, 200) << "plain JSON is taken as well";
    // Exactly one record, that of the plain upload, shows that the five refused ones before it
    // left none.
    EXPECT_EQ(sandbox.waitForRecords("echo", 1).size(), 1U);
    // The path is known but registered for POST only, hence 405 for a GET; a path nobody
    // registered gives 404.
    EXPECT_EQ(send(sandbox.url("/echo/upload")).status, 405);
    EXPECT_EQ(send(sandbox.url("/echo/elsewhere"), "POST", json).status, 404);
}

TEST(SandboxPeerServerTest, AFaultAnswersNTimesWithoutTheHandlerThenThePeerAnswers)
{
    SandboxPeerServer sandbox(withEchoPeer());
    // The part after "x" is a count: two requests get 503 and the third reaches the handler.
    sandbox.setFault("/echo/upload=503x2");
    const std::string body = gzippedBody("{\"items\":[]}");
    EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON).status, 503);
    // The query plays no part in matching a fault, so this request uses up the second of the two.
    EXPECT_EQ(send(sandbox.url("/echo/upload?attempt=2"), "POST", body, kGzipJSON).status, 503);
    EXPECT_TRUE(sandbox.records("echo").empty());
    EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON).status, 200);
    EXPECT_EQ(sandbox.waitForRecords("echo", 1).size(), 1U);

    // Without a count the fault stays until it is cleared, however many requests come.
    sandbox.setFault("/echo/upload=429");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON).status, 429);
    sandbox.clearFaults();
    EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON).status, 200);
}

TEST(SandboxPeerServerTest, ADropClosesTheConnectionWithoutAReplyThenThePeerAnswers)
{
    SandboxPeerServer sandbox(withEchoPeer());
    sandbox.setFault("/echo/upload=dropx1");
    const std::string body = gzippedBody("{\"items\":[]}");
    Reply dropped = send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON);
    // A failed check must end the test here, because the next line dereferences the error.
    ASSERT_TRUE(dropped.error) << "status " << dropped.status;
    EXPECT_TRUE(platform::isURLError(*dropped.error, platform::URLErrorCode::NetworkConnectionLost)) << dropped.error->description();
    EXPECT_EQ(dropped.status, 0);
    // A dropped request never reaches the handler, unlike the cut one in the next test, whose
    // upload is kept.
    EXPECT_TRUE(sandbox.records("echo").empty());

    Reply served = send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON);
    EXPECT_FALSE(served.error);
    EXPECT_EQ(served.status, 200);
}

// A cut, late, empty or half answer: the server took the upload and kept it, and the client either
// never hears so (the connection closed, or its time-out passed first), hears so late, or hears the
// status without the body (none at all, or the connection lost half way through it).
TEST(SandboxPeerServerTest, ACutLateEmptyOrHalfAnswerKeepsTheUploadWhateverTheClientHears)
{
    SandboxPeerServer sandbox(withEchoPeer());
    const std::string body = gzippedBody("{\"items\":[1]}");

    sandbox.setFault("/echo/upload=cutx1");
    const Reply cut = send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON);
    ASSERT_TRUE(cut.error) << "status " << cut.status;
    EXPECT_TRUE(platform::isURLError(*cut.error, platform::URLErrorCode::NetworkConnectionLost)) << cut.error->description();
    // Records add up over this test, since one server serves all of it: each step expects one more
    // than the step before, from 1 here to 5 after the half answer.
    EXPECT_EQ(sandbox.waitForRecords("echo", 1).size(), 1U) << "the cut upload was not kept";

    sandbox.setFault("/echo/upload=late30x1");
    // The client waits 1 s for an answer held back 30 s, so its time-out always comes first.
    const Reply gaveUp = send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON, 1);
    ASSERT_TRUE(gaveUp.error) << "status " << gaveUp.status;
    EXPECT_TRUE(platform::isURLError(*gaveUp.error, platform::URLErrorCode::TimedOut)) << gaveUp.error->description();
    EXPECT_EQ(sandbox.waitForRecords("echo", 2).size(), 2U) << "the upload answered late was not kept";

    sandbox.setFault("/echo/upload=late1x1");
    // The clock starts before the request is sent and only a lower bound is checked, so a slow
    // machine cannot fail the test.
    const auto sent = std::chrono::steady_clock::now();
    const Reply late = send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1)) << "the answer was not held back";
    EXPECT_FALSE(late.error);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, "{\"ok\":true}");
    EXPECT_EQ(sandbox.waitForRecords("echo", 3).size(), 3U);

    sandbox.setFault("/echo/upload=emptyx1");
    const Reply empty = send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON);
    EXPECT_FALSE(empty.error) << empty.error->description();
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    // The peer's "application/json" is left out along with the body it describes.
    EXPECT_EQ(empty.contentType, std::nullopt);
    EXPECT_EQ(sandbox.waitForRecords("echo", 4).size(), 4U) << "the upload answered without a body was not kept";

    sandbox.setFault("/echo/upload=halfx1");
    const Reply half = send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON);
    ASSERT_TRUE(half.error) << "status " << half.status;
    EXPECT_TRUE(platform::isURLError(*half.error, platform::URLErrorCode::NetworkConnectionLost)) << half.error->description();
    EXPECT_EQ(half.status, 200) << "the status did not come before the body was cut";
    EXPECT_EQ(sandbox.waitForRecords("echo", 5).size(), 5U) << "the upload answered half was not kept";

    // Refused is refused, however late: nothing is kept.
    sandbox.setPeerSetting("echo.mode", "refuse");
    sandbox.setFault("/echo/upload=late1x1");
    EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON).status, 403);
    // Still the five from before, so the refused upload added none.
    EXPECT_EQ(sandbox.records("echo").size(), 5U);
}

// A dripping reply reaches the client a byte at a time, also through the platform's client, which
// accepts compressed replies: its idle time-out, shorter than three of the drip's steps together
// but longer than one, never fires while the bytes come.
TEST(SandboxPeerServerTest, ADripReachesAClientThatAcceptsCompressionAByteAtATime)
{
    // The session's callbacks write the fields and the test thread reads them, all under the
    // mutex. Each callback notifies after its change, so the waiting test looks again after every
    // piece of data and at the end.
    class Collector final : public platform::URLSessionDelegate {
    public:
        void URLSessionDataTaskDidReceiveData(platform::URLSession&, platform::URLSessionDataTask&, const platform::Data& data) override
        {
            std::lock_guard lock(mutex);
            received.append(data.begin(), data.end());
            changed.notify_all();
        }
        void URLSessionTaskDidCompleteWithError(platform::URLSession&, platform::URLSessionTask&, const std::optional<platform::Error>& error) override
        {
            std::lock_guard lock(mutex);
            ended = true;
            failure = error;
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::string received;
        bool ended = false;
        std::optional<platform::Error> failure;
    };
    SandboxPeerServer sandbox(withEchoPeer());
    sandbox.setFault("/echo/upload=dripx1");
    auto collector = std::make_shared<Collector>();
    auto session = platform::URLSession::make(platform::URLSessionConfiguration::defaultSessionConfiguration(), collector);
    platform::URLRequest request(sandbox.url("/echo/upload"), 5);
    request.setHTTPMethod("POST");
    const std::string body = gzippedBody("{\"items\":[]}");
    request.setHTTPBody(platform::Data(body.begin(), body.end()));
    for (const auto& [name, value] : kGzipJSON)
        request.setValue(value, name);
    // No completion handler is given, so the bytes go to the delegate as they arrive instead of in
    // one piece at the end.
    auto task = session->dataTaskWithRequest(request);
    task->resume();
    {
        std::unique_lock lock(collector->mutex);
        // Waiting for the end as well lets a transfer that fails early show up in the checks below
        // instead of blocking forever.
        collector->changed.wait(lock, [&] { return collector->received.size() >= 3 || collector->ended; });
        EXPECT_EQ(collector->received, "   ") << (collector->failure ? collector->failure->description() : "ended without an error");
        EXPECT_FALSE(collector->ended);
    }
    // The lock is gone by now, which matters because the completion of a cancelled task takes the
    // same mutex.
    task->cancel();
    session->invalidateAndCancel();
}

TEST(SandboxPeerServerTest, APeerSettingChangesTheAnswersWhileServing)
{
    SandboxPeerServer sandbox(withEchoPeer());
    const std::string body = gzippedBody("{\"items\":[]}");
    sandbox.setPeerSetting("echo.mode", "refuse");
    EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON).status, 403);
    // No value removes the switch, and the handler refuses only on "refuse", so uploads are
    // accepted again.
    sandbox.setPeerSetting("echo.mode", std::nullopt);
    EXPECT_EQ(send(sandbox.url("/echo/upload"), "POST", body, kGzipJSON).status, 200);
    EXPECT_EQ(sandbox.waitForRecords("echo", 1).size(), 1U);
}

TEST(SandboxPeerServerTest, ServesTheForecastDocumentsBesideThePeersAndPointsServicesAtItself)
{
    SandboxPeerServer sandbox(withEchoPeer());
    Reply forecast = send(sandbox.url("/place/Norway/Oslo/Oslo/Oslo/varsel.xml"));
    EXPECT_EQ(forecast.status, 200);
    EXPECT_NE(forecast.body.find("<weatherdata"), std::string::npos);
    // Faults work on forecast paths just as on those of the peers.
    sandbox.setFault("/place/Norway/Oslo/Oslo/Oslo/varsel.xml=500x1");
    EXPECT_EQ(send(sandbox.url("/place/Norway/Oslo/Oslo/Oslo/varsel.xml")).status, 500);

    // While the sandbox lives, a service's own address comes back with the sandbox's host in its
    // place, path and query unchanged. The upload below is sent to that address and must end up
    // with the echo peer.
    std::string address = platform::ServiceEndpoints::address("echo.upload", "https://echo.example.test/echo/upload?v=1");
    EXPECT_EQ(address, sandbox.url("/echo/upload?v=1"));
    EXPECT_EQ(send(address, "POST", gzippedBody("{\"items\":[7]}"), kGzipJSON).status, 200);
    EXPECT_EQ(sandbox.waitForRecords("echo", 1).size(), 1U);
}

} // namespace
} // namespace sandbox

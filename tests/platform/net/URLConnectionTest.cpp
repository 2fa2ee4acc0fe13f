/*
 * Loads requests through URLConnection from servers on the loopback interface and checks what the
 * delegate was told and what reached the server. Most tests script a server, build options that
 * trust its CA file with trusting(), and call load(), which runs the calling thread's run loop
 * until a RecordingDelegate has noted a finish or a failure. Tests that have to act in the middle
 * of a transfer call URLConnection::make themselves and run the loop towards a condition of their
 * own. The server's request log is the second witness: it shows that a refused, declined or
 * redirected load sent as many requests as it should and no more.
 */
#include "platform/net/URLConnection.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"
#include "platform/net/DefaultRoute.h"
#include "platform/net/URLError.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/LoopbackListener.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <thread>

namespace platform {
namespace {

using testing::LoopbackHTTPServer;
using testing::LoopbackScheme;
using testing::ReplyDelivery;
using testing::ReplyEncoding;
using testing::ScriptedReply;
using testing::replyWith;

// Upper bound in seconds on one wait, both for the run loop and for the trickling handler's
// semaphore. It is a limit for failing, not an expected duration, so it has to stay well above
// what a loopback exchange takes on a slow machine.
constexpr double kConnectionWait = 15.0;

// Records every callback with the thread it ran on.
class RecordingDelegate : public URLConnectionDelegate {
public:
    // A second response would overwrite the first, but `events` would show both. That is how the
    // redirect test tells that the intermediate 302 was not reported.
    void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse& r) override
    {
        note("response");
        response = r;
    }
    void connectionDidReceiveData(URLConnection&, const Data& data) override
    {
        note("data");
        // Appends because a body may arrive in several pieces. Each piece adds a "data" event, so
        // tests with large bodies compare `body` and the last event, not the whole event list.
        body.append(data.begin(), data.end());
    }
    // `written` is the amount of one step and is summed, while `total` is already cumulative and
    // only its last value is kept. The upload test requires both to come out at the file's size.
    void connectionDidSendBodyData(URLConnection&, std::int64_t written, std::int64_t total, std::int64_t expected) override
    {
        note("progress");
        bytesWritten += written;
        lastTotalWritten = total;
        expectedToWrite = expected;
    }
    void connectionDidFailWithError(URLConnection&, const Error& e) override
    {
        note("fail");
        error = e;
    }
    void connectionDidFinishLoading(URLConnection&) override { note("finish"); }

    // Looks at the last event alone, so it is false before the first callback, and any callback
    // after the end would turn it false again.
    bool ended() const { return !events.empty() && (events.back() == "fail" || events.back() == "finish"); }
    // Zero stands for "no error delivered". A load that finishes where a failure was expected
    // therefore shows as a mismatched code instead of reading an empty optional.
    std::int64_t errorCode() const { return error ? error->code() : 0; }

    std::vector<std::string> events;
    // Runs parallel to `events`: note() appends to both, so threads[i] delivered events[i].
    // Nothing here is locked, so the reader must be on the thread that gets the callbacks or must
    // have joined it first, as the worker test does.
    std::vector<std::thread::id> threads;
    std::optional<HTTPURLResponse> response;
    std::string body;
    std::optional<Error> error;
    std::int64_t bytesWritten = 0, lastTotalWritten = 0, expectedToWrite = 0;

private:
    void note(const char* event)
    {
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
    }
};

// Everything except the trust anchors keeps its default. Tests pass `{}` instead when the load
// should fail before certificates matter, or when the anchors are deliberately left unset.
TransferOptions trusting(const std::string& caFile)
{
    TransferOptions options;
    options.trust.anchorCertificatesFile = caFile;
    return options;
}

// Loads `request` on this thread's run loop and waits for the end.
std::shared_ptr<RecordingDelegate> load(URLRequest request, TransferOptions options)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    // The connection is bound to the run loop of the thread that calls load(), so the wait below
    // has to run that same loop or no callback would arrive.
    auto connection = URLConnection::make(std::move(request), delegate, StartImmediately::Yes, std::move(options));
    // A fatal ASSERT returns without a value and cannot be used in a function that returns a
    // pointer. A time-out is therefore recorded as a failure and the caller goes on with whatever
    // the delegate has seen so far.
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return delegate->ended(); }, kConnectionWait));
    return delegate;
}

// Returns a loopback port that had no listener when it was picked: the socket is bound with port
// 0, which makes the kernel choose a free one, and is closed without ever listening. The number is
// not reserved afterwards, so it should be used at once.
int closedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // bind() does not write the chosen port back into `address`, so it is read from the socket. It
    // comes in network byte order, hence the ntohs() below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// An HTTP error status is still a completed transfer: 404 and 500 must end with "finish" and
// deliver their bodies just as 200 does.
TEST(URLConnectionTest, StatusesAreSurfacedAndTheLoadFinishes)
{
    LoopbackHTTPServer server;
    for (int status : {200, 204, 304, 404, 500}) {
        SCOPED_TRACE(status);
        std::string path = "/status/" + std::to_string(status);
        // HTTP gives 204 and 304 replies no body, so these are scripted empty and the delegate's
        // body has to stay empty too.
        bool hasBody = status != 204 && status != 304;
        server.reply(path, replyWith(status, hasBody ? "body of " + std::to_string(status) : ""));
        auto delegate = load(URLRequest(server.url(path)), trusting(server.caFile()));
        ASSERT_TRUE(delegate->response);
        EXPECT_EQ(delegate->response->statusCode(), status);
        EXPECT_EQ(delegate->events.back(), "finish");
        EXPECT_EQ(delegate->body, hasBody ? "body of " + std::to_string(status) : "");
    }
}

TEST(URLConnectionTest, GzipBodyIsDecodedAndHeadersAreCaseInsensitive)
{
    LoopbackHTTPServer server;
    std::string document(20000, 'x');
    // Puts a position-dependent letter at every seventh byte: index 0 gives 'a', 7 gives 'h', and
    // 28 gives 'c' because 28 % 26 is 2. The long runs of 'x' still compress well, while the
    // letters help show a decoded piece that is missing or out of place.
    for (std::size_t i = 0; i < document.size(); i += 7)
        document[i] = static_cast<char>('a' + i % 26);
    ScriptedReply reply = replyWith(200, document);
    reply.encoding = ReplyEncoding::Gzip;
    // One header that must be read as two values: the media type before the semicolon and the
    // charset after it.
    reply.contentType = "text/xml; charset=UTF-8";
    server.reply("/varsel.xml", reply);

    auto delegate = load(URLRequest(server.url("/varsel.xml")), trusting(server.caFile()));
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_EQ(delegate->body, document);
    ASSERT_TRUE(delegate->response);
    // The body was decoded, yet the header still reports what the server sent. The lower-case name
    // checks that the lookup ignores case.
    EXPECT_EQ(delegate->response->valueForHTTPHeaderField("content-encoding"), "gzip");
    EXPECT_EQ(delegate->response->MIMEType(), "text/xml");
    EXPECT_EQ(delegate->response->textEncodingName(), "UTF-8");
    ASSERT_EQ(server.requests().size(), 1u);
    // The request sets no Accept-Encoding of its own, so the offer of gzip has to come from the
    // connection.
    EXPECT_NE(server.requests()[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST(URLConnectionTest, CustomMethodHeadersAndBodyReachTheServer)
{
    LoopbackHTTPServer server;
    server.reply("/collect", replyWith(200, "ok"));
    URLRequest request(server.url("/collect?v=1"));
    request.setHTTPMethod("PUT");
    request.setValue("ze-test/1.0", "User-Agent");
    // The two calls differ in the case of the name and must still build one field: "a" and then
    // "b" reach the server as "a, b".
    request.addValue("a", "X-List");
    request.addValue("b", "x-list");
    std::string body = "t=event&ec=place";
    request.setHTTPBody(Data(body.begin(), body.end()));
    auto delegate = load(request, trusting(server.caFile()));
    EXPECT_EQ(delegate->events.back(), "finish");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    // The server records the path without its query, which is also why a reply registered for
    // "/collect" answers "/collect?v=1".
    EXPECT_EQ(requests[0].path, "/collect");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("user-agent"), "ze-test/1.0");
    EXPECT_EQ(requests[0].header("X-List"), "a, b");
    // "Expect: 100-continue" would make a client hold its body back until the server answers, so
    // the connection must not add it to a request with a body.
    EXPECT_FALSE(requests[0].header("Expect"));
}

TEST(URLConnectionTest, FaultsMapToTheirErrorCodes)
{
    LoopbackHTTPServer server;
    ScriptedReply truncated = replyWith(200, std::string(1000, 't'));
    truncated.delivery = ReplyDelivery::Truncated;
    ScriptedReply dropped = replyWith(200, std::string(1000, 'd'));
    dropped.delivery = ReplyDelivery::DropAfterHead;
    ScriptedReply invalidGzip = replyWith(200, "irrelevant");
    invalidGzip.encoding = ReplyEncoding::InvalidGzip;
    ScriptedReply oversized = replyWith(200, std::string(5000, 'o'));
    server.reply("/truncated", truncated);
    server.reply("/dropped", dropped);
    server.reply("/invalid-gzip", invalidGzip);
    server.reply("/oversized", oversized);
    // The provider is called again until done(), with `offset` counting the bytes already written.
    // At offset 7000 the sum 7000 + 1000 reaches 8000, so the body ends after eight chunks. A
    // chunked reply declares no length up front, so the size limit can only be applied by counting
    // what arrives.
    server.handle("/oversized-chunked", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            std::string chunk(1000, 'c');
            sink.write(chunk.data(), chunk.size());
            if (offset + chunk.size() >= 8000)
                sink.done();
            return true;
        });
    });

    struct Case {
        const char* path;
        URLErrorCode code;
    } cases[] = {
        {"/truncated", URLErrorCode::NetworkConnectionLost},
        {"/dropped", URLErrorCode::NetworkConnectionLost},
        {"/invalid-gzip", URLErrorCode::CannotDecodeContentData},
        {"/oversized", URLErrorCode::DataLengthExceedsMaximum},
        {"/oversized-chunked", URLErrorCode::DataLengthExceedsMaximum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TransferOptions options = trusting(server.caFile());
        // Lies above the 1000-byte bodies of the truncated and dropped replies and below the 5000
        // and 8000 bytes of the oversized ones, so only the latter two can run into the limit.
        options.maximumBodySize = 2048;
        auto delegate = load(URLRequest(server.url(c.path)), options);
        EXPECT_EQ(delegate->events.back(), "fail");
        EXPECT_EQ(delegate->errorCode(), static_cast<std::int64_t>(c.code));
        ASSERT_TRUE(delegate->error);
        EXPECT_EQ(delegate->error->domain(), kURLErrorDomain);
        EXPECT_FALSE(delegate->error->localizedDescription().empty());
    }
}

// The time-out is a limit on silence, measured on the platform's clock: a manual clock steps past
// a minute of it without any waiting (and long before the test's own real-time limit).
TEST(URLConnectionTest, IdleServerTimesOutAfterTheInterval)
{
    // Installed before the connection is made, so the whole idle interval is measured on the
    // manual clock.
    ScopedManualClock clock;
    LoopbackHTTPServer server;
    ScriptedReply stalled = replyWith(200, "a body that never finishes");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server.reply("/stall", stalled);
    auto delegate = std::make_shared<RecordingDelegate>();
    // The 60.0 is the request's time-out interval in seconds, which the step of 61 below exceeds
    // by one.
    auto connection = URLConnection::make(URLRequest(server.url("/stall"), 60.0), delegate, StartImmediately::Yes,
                                          trusting(server.caFile()));
    // The head and the first byte arrive before the silence.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return delegate->body == "a"; }, kConnectionWait));
    EXPECT_EQ(delegate->events.front(), "response");
    clock->advance(61);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return delegate->ended(); }, kConnectionWait));
    EXPECT_EQ(delegate->errorCode(), static_cast<std::int64_t>(URLErrorCode::TimedOut));
    EXPECT_EQ(delegate->body, "a");
    // Lets the reply that is still being held go before the server is destroyed at the end of the
    // test.
    server.releaseStalledReplies();
}

TEST(URLConnectionTest, ATransferThatKeepsMovingIsNotTimedOut)
{
    // A server that trickles its body over more than the interval, never silent for as long, is
    // not timed out: the limit is on silence, not on the whole load. Each byte leaves when the test
    // lets it, after the clock moved 0.6 s.
    ScopedManualClock clock;
    LoopbackHTTPServer server;
    // Starts at zero, so the handler cannot send a byte before the loop below has moved the clock
    // and released it.
    std::counting_semaphore<> bytesAllowed(0);
    server.handle("/trickle", [&bytesAllowed](const httplib::Request&, httplib::Response& response) {
        // A type the server does not compress, so each byte leaves at once.
        response.set_chunked_content_provider("application/octet-stream", [&bytesAllowed](size_t offset, httplib::DataSink& sink) {
            // The wait is bounded so that the handler does not hang for good when the test has
            // stopped early on a failed ASSERT. Returning false gives up the reply.
            if (!bytesAllowed.try_acquire_for(std::chrono::duration<double>(kConnectionWait)))
                return false;
            sink.write("x", 1);
            // `offset` excludes the byte just written, so it runs 0, 1, 2, 3, and 3 + 1 ends the
            // body after the fourth byte.
            if (offset + 1 >= 4)
                sink.done();
            return true;
        });
    });
    auto patient = std::make_shared<RecordingDelegate>();
    auto connection = URLConnection::make(URLRequest(server.url("/trickle"), 1.0), patient, StartImmediately::Yes,
                                          trusting(server.caFile()));
    // The head has to be in before the clock first moves, or the time spent connecting would be
    // mixed into the first step.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return patient->response.has_value(); }, kConnectionWait));
    // Four steps of 0.6 s add up to 2.4 s, well over the 1.0 s interval, though no single gap
    // reaches it. Each byte has to be received before the next step: two steps in a row would make
    // 1.2 s of silence and a rightful time-out.
    for (std::size_t sent = 1; sent <= 4; ++sent) {
        clock->advance(0.6);
        bytesAllowed.release();
        // The second condition ends the wait at once if the load fails, so the next line can name
        // the byte instead of the wait running to its limit.
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return patient->body.size() == sent || patient->ended(); }, kConnectionWait));
        ASSERT_FALSE(patient->error) << "after byte " << sent;
    }
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return patient->ended(); }, kConnectionWait));
    EXPECT_EQ(patient->body, "xxxx");
    EXPECT_EQ(patient->events.back(), "finish");
}

TEST(URLConnectionTest, UnreachableServersFailWithTheirCodes)
{
    // Default options are enough, because nothing accepts the connection and no certificate is
    // ever presented.
    auto closed = load(URLRequest("https://127.0.0.1:" + std::to_string(closedPort()) + "/"), {});
    EXPECT_EQ(closed->errorCode(), static_cast<std::int64_t>(URLErrorCode::CannotConnectToHost));

    // Names are looked up by a resolver of the test's own, so nothing asks the machine's DNS.
    TransferOptions knowsNothing;
    // An empty list is how a resolver says that a name has no address.
    knowsNothing.resolveHost = [](const std::string&) { return std::vector<std::string>{}; };
    auto unknown = load(URLRequest("https://nonexistent.invalid/varsel.xml"), knowsNothing);
    // A machine without any route out reports itself offline instead.
    URLErrorCode expected = hasDefaultRoute() ? URLErrorCode::CannotFindHost : URLErrorCode::NotConnectedToInternet;
    EXPECT_EQ(unknown->errorCode(), static_cast<std::int64_t>(expected));
    ASSERT_TRUE(unknown->error);
    // The failing URL travels in the error's userInfo as a string. A value of another type makes
    // asString() null and is compared as an empty string, which fails the check.
    EXPECT_EQ(unknown->error->userInfo().find(kURLErrorFailingURLStringErrorKey)->asString() ? *unknown->error->userInfo().find(kURLErrorFailingURLStringErrorKey)->asString() : "",
        "https://nonexistent.invalid/varsel.xml");

    // Nothing needs to listen at this address: the scheme itself is turned down, with a code
    // different from that of a refused connection.
    auto unsupported = load(URLRequest("ftp://127.0.0.1/file"), {});
    EXPECT_EQ(unsupported->errorCode(), static_cast<std::int64_t>(URLErrorCode::UnsupportedURL));
}

TEST(URLConnectionTest, ANameIsReachedAtTheAddressesItsResolverGives)
{
    // Plain HTTP keeps certificates out of the test, so no certificate has to name forecast.test.
    LoopbackHTTPServer server(LoopbackScheme::HTTP);
    server.reply("/varsel.xml", replyWith(200, "<weatherdata/>"));
    std::vector<std::string> asked;
    TransferOptions options;
    options.resolveHost = [&asked](const std::string& host) {
        asked.push_back(host);
        return std::vector<std::string>{"127.0.0.1"};
    };
    const std::string url = "http://forecast.test:" + std::to_string(server.port()) + "/varsel.xml";
    auto delegate = load(URLRequest(url), options);
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_EQ(delegate->body, "<weatherdata/>");
    // One question for the load, with the bare host name and without the port.
    EXPECT_EQ(asked, std::vector<std::string>{"forecast.test"});
    ASSERT_EQ(server.requests().size(), 1u);
    // The resolved address decides only where to connect. The Host header keeps the name and port
    // of the URL.
    EXPECT_EQ(server.requests()[0].header("Host"), "forecast.test:" + std::to_string(server.port()));
}

TEST(URLConnectionTest, RedirectsStayOnHTTPS)
{
    LoopbackHTTPServer server;
    // A working server behind the insecure target makes the check on its request log meaningful:
    // had the redirect been followed, the request would have been answered and recorded here.
    LoopbackHTTPServer plain(LoopbackScheme::HTTP);
    plain.reply("/insecure", replyWith(200, "should never be fetched"));
    server.reply("/moved", ScriptedReply{302, {{"Location", server.url("/final")}}, "", "text/plain"});
    server.reply("/final", replyWith(200, "final"));
    server.reply("/to-http", ScriptedReply{301, {{"Location", plain.url("/insecure")}}, "", "text/plain"});
    server.reply("/loop", ScriptedReply{302, {{"Location", server.url("/loop")}}, "", "text/plain"});

    auto followed = load(URLRequest(server.url("/moved")), trusting(server.caFile()));
    EXPECT_EQ(followed->body, "final");
    ASSERT_TRUE(followed->response);
    EXPECT_EQ(followed->response->url(), server.url("/final"));
    // One "response" only: the 302 is consumed on the way, and the delegate hears of the final
    // reply alone, under the final URL.
    EXPECT_EQ(followed->events, (std::vector<std::string>{"response", "data", "finish"}));

    auto refused = load(URLRequest(server.url("/to-http")), trusting(server.caFile()));
    EXPECT_EQ(refused->errorCode(), static_cast<std::int64_t>(URLErrorCode::AppTransportSecurityRequiresSecureConnection));
    EXPECT_FALSE(refused->response);
    EXPECT_TRUE(plain.requests().empty());

    // The reply redirects to itself, so only a limit on the number of redirects can end this load.
    auto looping = load(URLRequest(server.url("/loop")), trusting(server.caFile()));
    EXPECT_EQ(looping->errorCode(), static_cast<std::int64_t>(URLErrorCode::HTTPTooManyRedirects));
}

TEST(URLConnectionTest, RedirectsTheOptionsDeclineEndWithTheRedirect)
{
    LoopbackHTTPServer server;
    server.reply("/found", ScriptedReply{302, {{"Location", server.url("/final")}}, "moved away", "text/plain"});
    server.reply("/see-other", ScriptedReply{303, {{"Location", server.url("/final")}}, "", "text/plain"});
    server.reply("/final", replyWith(200, "final"));
    TransferOptions options = trusting(server.caFile());
    // Decides by status alone: the 302 is declined and the 303 is followed, though both point to
    // the same target.
    options.followsRedirect = [](int status) { return status == 303; };

    auto declined = load(URLRequest(server.url("/found")), options);
    // There is no "data" event although the server sends "moved away": the body of a declined
    // redirect is not handed on, and the load counts as finished, not failed.
    EXPECT_EQ(declined->events, (std::vector<std::string>{"response", "finish"}));
    ASSERT_TRUE(declined->response);
    EXPECT_EQ(declined->response->statusCode(), 302);
    EXPECT_EQ(declined->response->valueForHTTPHeaderField("Location"), server.url("/final"));

    auto followed = load(URLRequest(server.url("/see-other")), options);
    ASSERT_TRUE(followed->response);
    EXPECT_EQ(followed->response->statusCode(), 200);
    EXPECT_EQ(followed->body, "final");
    // One request for /found, then /see-other and /final. A fourth would mean that the declined
    // redirect had been followed after all.
    EXPECT_EQ(server.requests().size(), 3u);
}

// A 307 to another host was followed with the request's headers and body: a service's key and
// identifiers went to a server the request was never addressed to. Transfers that say so follow
// redirects on their own server only, and a refused one is one line naming the two servers alone.
TEST(URLConnectionTest, ARedirectToAnotherServerIsFollowedOnlyWhereTheOptionsAllowIt)
{
    LoopbackHTTPServer server;
    const std::string port = std::to_string(server.port());
    // The same listener under another name: another server, as far as any client can tell.
    const std::string otherServer = "https://localhost:" + port;
    server.reply("/away", ScriptedReply{307, {{"Location", otherServer + "/final?cid=secret"}}, "", "text/plain"});
    server.reply("/near", ScriptedReply{307, {{"Location", "/final"}}, "", "text/plain"});
    server.reply("/final", replyWith(200, "final"));
    // Gives every request a recognisable header and body, so the server's log can show whether
    // they travelled along. A 307 keeps the method and the body, unlike a 303, which turns a POST
    // into a GET.
    auto post = [&](const std::string& path) {
        URLRequest request(server.url(path));
        request.setHTTPMethod("POST");
        request.setValue("key-of-the-app", "X-Api-Key");
        request.setHTTPBody(Data{'i', 'd', '=', '7'});
        return request;
    };
    TransferOptions kept = trusting(server.caFile());
    kept.followsRedirectsToOtherHosts = false;

    {
        ScopedLogCapture log;
        auto refused = load(post("/away"), kept);
        // Refusing the redirect is not an error: the caller gets the 307 itself as the final
        // response.
        EXPECT_EQ(refused->events.back(), "finish");
        ASSERT_TRUE(refused->response);
        EXPECT_EQ(refused->response->statusCode(), 307);
        ASSERT_EQ(server.requests().size(), 1u) << "the request went on to " << server.requests().back().header("Host").value_or("?");
        const std::vector<std::string> lines = log.lines();
        // The expected text has a semicolon right after the other server's port, so a line that
        // went on with the path or query of the Location would not match.
        const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("https://127.0.0.1:" + port + " answered 307 with a redirect to another server, " + otherServer + ";")
                != std::string::npos;
        });
        EXPECT_EQ(said, 1) << ::testing::PrintToString(lines);
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("secret"), std::string::npos) << "a query may hold what the request sends: " << line;
    }
    // On its own server a redirect is followed, body and all.
    auto near = load(post("/near"), kept);
    EXPECT_EQ(near->body, "final");
    // The refused load left one request, and this one adds /near and /final, so index 2 is the
    // request made after the redirect.
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[2].header("Host"), "127.0.0.1:" + port);

    // Without the rule the request went there, key and body with it.
    auto followed = load(post("/away"), trusting(server.caFile()));
    EXPECT_EQ(followed->body, "final");
    // Two more: /away again at index 3 and the followed /final at index 4, whose Host header shows
    // the other name.
    ASSERT_EQ(server.requests().size(), 5u);
    EXPECT_EQ(server.requests()[4].header("Host"), "localhost:" + port);
    EXPECT_EQ(server.requests()[4].header("X-Api-Key"), "key-of-the-app");
}

// Every refused certificate was "The certificate for this server is invalid.", whatever was wrong
// with it, so a user with an expired one was told to fetch another authority's. Each cause is its
// own error.
TEST(URLConnectionTest, ARefusedCertificateSaysWhatIsWrongWithIt)
{
    // The process id keeps the files of test runs going on at the same time apart.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ze-certificates-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto authority = sandbox::CertificateAuthority::make("ze test CA").value();
    const std::string caFile = (folder / "ca.pem").string();
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // load reads it.
    std::ofstream(caFile) << authority.certificatePEM();
    auto unrelated = sandbox::CertificateAuthority::make("another CA").value();
    const std::string unrelatedFile = (folder / "unrelated.pem").string();
    std::ofstream(unrelatedFile) << unrelated.certificatePEM();
    // Validity is given as a pair of offsets in seconds from now: {-40 * kDay, -10 * kDay} ran out
    // ten days ago, and {kDay, 30 * kDay} starts tomorrow.
    constexpr long kDay = 24 * 3600;

    struct Case {
        const char* what;
        sandbox::IssuedCertificate certificate;
        std::string trusted;
        URLErrorCode code;
        std::string reason;
    } cases[] = {
        {"expired", authority.issue({"localhost"}, {"127.0.0.1"}, {-40 * kDay, -10 * kDay}).value(), caFile,
            URLErrorCode::ServerCertificateHasBadDate, ""},
        {"not yet valid", authority.issue({"localhost"}, {"127.0.0.1"}, {kDay, 30 * kDay}).value(), caFile,
            URLErrorCode::ServerCertificateNotYetValid, ""},
        {"another authority's", authority.issue({"localhost"}, {"127.0.0.1"}).value(), unrelatedFile,
            URLErrorCode::ServerCertificateHasUnknownRoot, ""},
        {"another host's", authority.issue({"forecast.test"}, {"127.0.0.2"}).value(), caFile,
            URLErrorCode::ServerCertificateUntrusted, "it does not name 127.0.0.1, the host asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto listener = sandbox::LoopbackListener::make(c.certificate).value();
        listener->server().Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("served", "text/plain"); });
        // Port 0 lets the system choose a free port, which is known only once the listener has
        // started.
        ASSERT_TRUE(listener->start(0).ok());
        auto refused = load(URLRequest("https://127.0.0.1:" + std::to_string(listener->port()) + "/"), trusting(c.trusted));
        EXPECT_TRUE(refused->body.empty());
        ASSERT_TRUE(refused->error);
        EXPECT_EQ(refused->errorCode(), static_cast<std::int64_t>(c.code)) << refused->error->description();
        // The error's text has to be the one that belongs to its code, so each cause also reads
        // differently to the user.
        EXPECT_EQ(refused->error->localizedDescription(), localizedDescription(c.code));
        if (!c.reason.empty()) {
            const Value* given = refused->error->userInfo().find(kLocalizedFailureReasonKey);
            // A missing key or a value that is not a string ends up as an empty string in the
            // comparison, which then fails instead of dereferencing null.
            const std::string* reason = given ? given->asString() : nullptr;
            EXPECT_EQ(reason ? *reason : std::string(), c.reason);
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(URLConnectionTest, ServersOutsideTheTrustedRootsAreRefused)
{
    LoopbackHTTPServer server;
    server.reply("/secret", replyWith(200, "secret"));

    auto wrongCA = load(URLRequest(server.url("/secret")), trusting(server.unrelatedCAFile()));
    EXPECT_EQ(wrongCA->errorCode(), static_cast<std::int64_t>(URLErrorCode::ServerCertificateHasUnknownRoot));
    auto systemRoots = load(URLRequest(server.url("/secret")), {});
    EXPECT_EQ(systemRoots->errorCode(), static_cast<std::int64_t>(URLErrorCode::ServerCertificateHasUnknownRoot));
    // Trust is decided during the TLS handshake, before the request is sent, so a refused server
    // never learns which path was wanted.
    EXPECT_TRUE(server.requests().empty());
}

// Each load is a transfer of its own; the server closes every connection after its reply, so each
// load needs a new connection. The first makes a full handshake, later ones resume its session, and
// a session is never a way around the trusted roots.
TEST(URLConnectionTest, NewConnectionsResumeTheTLSSessionOfAnEarlierOneWithTheSameRoots)
{
    LoopbackHTTPServer server;
    // The server reports through the body whether it saw a resumed handshake, as the client's
    // callbacks do not tell. `request.ssl` is checked first because it is null on a plain
    // connection.
    server.handle("/handshake", [](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Connection", "close");
        const bool resumed = request.ssl && SSL_session_reused(request.ssl) == 1;
        response.set_content(resumed ? "resumed" : "full", "text/plain");
    });
    std::vector<std::string> handshakes;
    for (int i = 0; i < 3; ++i)
        handshakes.push_back(load(URLRequest(server.url("/handshake")), trusting(server.caFile()))->body);
    EXPECT_EQ(handshakes, (std::vector<std::string>{"full", "resumed", "resumed"}));

    // By now a session with this server has been resumed twice. Different roots must not pick it
    // up, and the count of three requests below confirms that this load got no further than the
    // handshake.
    auto wrongCA = load(URLRequest(server.url("/handshake")), trusting(server.unrelatedCAFile()));
    EXPECT_EQ(wrongCA->errorCode(), static_cast<std::int64_t>(URLErrorCode::ServerCertificateHasUnknownRoot));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(URLConnectionTest, TrustEvaluatorSeesTheChainAndCanRefuse)
{
    LoopbackHTTPServer server;
    server.reply("/pinned", replyWith(200, "pinned"));
    std::vector<ServerTrust> seen;
    // The evaluator may be called on another thread than the test's, so `seen` is only touched
    // under this lock.
    std::mutex seenMutex;
    // The accepting load goes first, so that the refusing one would get through if it could borrow
    // an earlier connection or session.
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        TransferOptions options = trusting(server.caFile());
        // `accept` is captured by value, so each load's evaluator holds its own answer and not a
        // reference to the loop variable.
        options.trust.evaluator = [&, accept](const ServerTrust& trust) {
            std::lock_guard lock(seenMutex);
            seen.push_back(trust);
            return accept;
        };
        auto delegate = load(URLRequest(server.url("/pinned")), options);
        if (accept)
            EXPECT_EQ(delegate->body, "pinned");
        else
            EXPECT_EQ(delegate->errorCode(), static_cast<std::int64_t>(URLErrorCode::ServerCertificateUntrusted));
    }
    // Each load was evaluated afresh: no connection or session was reused.
    std::lock_guard lock(seenMutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].host, "127.0.0.1");
    EXPECT_EQ(seen[0].certificateChain.size(), 2u);
    // Only the accepted load sent its request. The refusal came before anything was asked of the
    // server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(URLConnectionTest, CancelDeliversNothingAfterwards)
{
    LoopbackHTTPServer server;
    ScriptedReply stalled = replyWith(200, "stalled body");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server.reply("/stall", stalled);
    server.reply("/after", replyWith(200, "after"));

    auto delegate = std::make_shared<RecordingDelegate>();
    auto connection = URLConnection::make(URLRequest(server.url("/stall")), delegate, StartImmediately::Yes, trusting(server.caFile()));
    // Waits for the first byte so that the cancel hits a transfer that is under way, not one that
    // has yet to start.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return !delegate->body.empty(); }, kConnectionWait));
    connection->cancel();
    // Taken with no turn of the run loop since cancel(), so a callback that was already queued
    // would show up later as an extra event.
    std::size_t eventsAtCancel = delegate->events.size();
    // Sets the rest of the body free, so a transfer that had not really stopped would have
    // something to deliver.
    server.releaseStalledReplies();

    // A later load on the same engine ends after anything the cancelled one could still have sent.
    auto later = load(URLRequest(server.url("/after")), trusting(server.caFile()));
    EXPECT_EQ(later->body, "after");
    EXPECT_EQ(delegate->events.size(), eventsAtCancel);
    EXPECT_TRUE(connection->isCancelled());
}

TEST(URLConnectionTest, UploadFromFileArrivesByteExactWithProgress)
{
    LoopbackHTTPServer server;
    server.reply("/upload", replyWith(201, "stored"));
    std::string path = (std::filesystem::temp_directory_path() / ("ze-upload-" + std::to_string(getpid()))).string();
    std::string payload;
    // The i / 7 term stretches the pattern's repeat from 256 bytes to 1792, which is 7 * 256. No
    // power-of-two buffer size is a multiple of that, so a block sent twice or left out changes
    // the content. For example, i = 9 gives 279 + 1 = 280, which is stored as 24.
    for (int i = 0; i < 300000; ++i)
        payload += static_cast<char>((i * 31 + i / 7) & 0xff);
    std::ofstream(path, std::ios::binary) << payload;

    URLRequest request(server.url("/upload"));
    request.setHTTPMethod("POST");
    request.setValue("application/octet-stream", "Content-Type");
    TransferOptions options = trusting(server.caFile());
    // The body comes from the file, so the request itself carries none.
    options.bodyFilePath = path;
    auto delegate = load(request, options);
    // The file has to stay in place until the load has ended, since it is the source of the
    // upload.
    std::filesystem::remove(path);

    EXPECT_EQ(delegate->events.back(), "finish");
    ASSERT_EQ(server.requests().size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 300000 bytes.
    EXPECT_TRUE(server.requests()[0].body == payload);
    EXPECT_EQ(delegate->lastTotalWritten, static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(delegate->bytesWritten, static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(delegate->expectedToWrite, static_cast<std::int64_t>(payload.size()));

    // The same request with a path where no file exists has to fail with a code about the file,
    // not one about the network.
    options.bodyFilePath = path + ".missing";
    auto missing = load(request, options);
    EXPECT_EQ(missing->errorCode(), static_cast<std::int64_t>(URLErrorCode::CannotOpenFile));
}

TEST(URLConnectionTest, CallbacksArriveOnTheCreatingThreadsRunLoop)
{
    LoopbackHTTPServer server;
    server.reply("/doc", replyWith(200, "doc"));
    std::thread::id workerID;
    std::shared_ptr<RecordingDelegate> delegate;
    // The connection is made and waited for on the worker, so that thread's run loop has to
    // deliver the callbacks. The test thread reads `workerID` and `delegate` only after join(),
    // which puts the worker's writes before its reads.
    auto worker = Thread::start("NetTestWorker", [&] {
        workerID = std::this_thread::get_id();
        delegate = load(URLRequest(server.url("/doc")), trusting(server.caFile()));
    });
    worker->join();
    ASSERT_TRUE(delegate);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"response", "data", "finish"}));
    for (std::thread::id id : delegate->threads)
        EXPECT_EQ(id, workerID);
}

TEST(URLConnectionTest, UnownedConnectionLivesUntilItsLoadEnds)
{
    LoopbackHTTPServer server;
    server.reply("/doc", replyWith(200, "doc"));
    auto delegate = std::make_shared<RecordingDelegate>();
    // Watches the connection without owning it, so it can tell when the last owner has let go.
    std::weak_ptr<URLConnection> weakConnection;
    {
        auto connection = URLConnection::make(URLRequest(server.url("/doc")), delegate, StartImmediately::Yes, trusting(server.caFile()));
        weakConnection = connection;
    }
    // The loading connection keeps itself alive though nobody holds it.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return delegate->ended(); }, kConnectionWait));
    EXPECT_EQ(delegate->body, "doc");
    // Release may come after the final callback has returned, so expiry is waited for and not
    // checked at once.
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return weakConnection.expired(); }, kConnectionWait));
}

} // namespace
} // namespace platform

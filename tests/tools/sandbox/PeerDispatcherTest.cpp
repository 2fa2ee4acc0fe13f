/*
 * Drives PeerDispatcher::serve with requests built in memory and checks the reply, the uploads the
 * recorder passed on and how often a settings handler ran. The fixture joins a registry of three
 * routes, a fault plan and a recorder into one dispatcher; tests then add faults to the shared
 * plan and serve requests against it. Faults with a count are used up by the requests they meet,
 * so the order of serve calls inside a test matters. The last test leaves the dispatcher out and
 * checks what the registry refuses to register.
 */
#include "tools/sandbox/PeerDispatcher.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace sandbox {
namespace {

// Leaves rawPath, rawQuery, headers and body unset; the redirect test fills those in itself.
PeerRequest requestFor(std::string method, std::string path)
{
    PeerRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    return request;
}

class PeerDispatcherTest : public ::testing::Test {
protected:
    // The handlers and the observer capture this and touch handled_ and uploads_, so the fixture
    // must outlive the dispatcher's use of them. The dispatcher comes last because it takes the
    // filled registry and the recorder.
    PeerDispatcherTest()
    {
        auto registry = std::make_shared<PeerRegistry>();
        registry->add("apps", "GET", "/apps/([^/]+)/settings", [this](const PeerRequest& request) {
            // Counts handler runs, so a test can tell a handler's answer from one given in its
            // place. The /broken handler does not count itself.
            ++handled_;
            return PeerReply::json(200, "{\"app\":\"" + request.pathGroups.at(0) + "\"}");
        });
        registry->add("apps", "POST", "/apps/([^/]+)/settings", [this](const PeerRequest& request) {
            ++handled_;
            // The dictionary becomes the upload's record and the string its summary in the log.
            // The GET reply above carries no such pair, which is why serving it adds nothing to
            // uploads_.
            return PeerReply::accepted({platform::Dictionary{{"app", request.pathGroups.at(0)}}, "settings of " + request.pathGroups.at(0)});
        });
        registry->add("apps", "POST", "/broken", [](const PeerRequest&) -> PeerReply { throw std::runtime_error("peer bug"); });
        // With no folder nothing is written to disk: uploads reach the observer below and the log
        // alone.
        recorder_ = PeerRecorder::make(std::nullopt).value();
        recorder_->addObserver([this](const RecordedUpload& upload) { uploads_.push_back(upload); });
        dispatcher_.emplace(registry, faults_, recorder_);
    }

    // Shared with the dispatcher, so a fault added in the middle of a test counts from the next
    // request on.
    std::shared_ptr<FaultPlan> faults_ = std::make_shared<FaultPlan>();
    std::shared_ptr<PeerRecorder> recorder_;
    // Optional because it can be built only in the constructor's body, after the routes are in the
    // registry.
    std::optional<PeerDispatcher> dispatcher_;
    std::vector<RecordedUpload> uploads_;
    int handled_ = 0;
};

TEST_F(PeerDispatcherTest, RoutesByMethodAndWholePathWithTheGroupsMatched)
{
    platform::ScopedLogCapture log;
    // The group [^/]+ stops only at a slash, so an app name with dots is taken whole.
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/apps/no.ze.weather/settings")).body, "{\"app\":\"no.ze.weather\"}");

    PeerReply posted = dispatcher_->serve(requestFor("POST", "/apps/a1/settings"));
    EXPECT_EQ(posted.status, 200);
    ASSERT_EQ(uploads_.size(), 1U);
    EXPECT_EQ(uploads_[0].service, "apps");
    EXPECT_EQ(uploads_[0].method, "POST");
    EXPECT_EQ(uploads_[0].path, "/apps/a1/settings");
    EXPECT_EQ(uploads_[0].record["app"], platform::Value("a1"));
    EXPECT_TRUE(log.contains("ze-sandbox: accepted apps: POST /apps/a1/settings: settings of a1"));

    // A path that a route matches under another method gives 405, and a path that no route matches
    // gives 404. The /more and /x cases would pass if the pattern were searched for inside the
    // path instead of matched against all of it, and the double slash fails because the group
    // needs at least one character.
    struct Case {
        const char* method;
        const char* path;
        int status;
    } unrouted[] = {
        {"PUT", "/apps/a1/settings", 405},
        {"DELETE", "/broken", 405},
        {"POST", "/apps/a1/settings/more", 404},
        {"POST", "/x/apps/a1/settings", 404},
        {"GET", "/apps//settings", 404},
    };
    for (const Case& c : unrouted)
        EXPECT_EQ(dispatcher_->serve(requestFor(c.method, c.path)).status, c.status) << c.method << " " << c.path;
    // The two are the GET and the POST at the top; none of the five unrouted requests reached a
    // handler.
    EXPECT_EQ(handled_, 2);
}

TEST_F(PeerDispatcherTest, UnroutedRequestsGoToTheFallbackWhenThereIsOne)
{
    PeerHandler fallback = [](const PeerRequest& request) { return PeerReply::rejected(299, "fallback " + request.path); };
    // No route matches this path, so the fallback answers, and the path in the body shows that it
    // was given the request itself.
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/place/forecast.xml"), fallback).body, "fallback /place/forecast.xml");
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/apps/a/settings"), fallback).status, 200) << "routes come first";
    // /broken is registered for POST only. A path known under another method stays a 405 even with
    // a fallback at hand; the fallback gets only paths that match no route.
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/broken"), fallback).status, 405) << "a peer's path is never a document";
}

TEST_F(PeerDispatcherTest, FaultsAnswerBeforeAnyHandlerOrFallback)
{
    // The count belongs to the path and not to a method: the POST and the GET below use up the two
    // together, and the third request reaches the handler.
    faults_->add(FaultPlan::parse("/apps/a1/settings=503x2").value());
    faults_->add(FaultPlan::parse("/place/forecast.xml=dropx1").value());
    PeerHandler fallback = [](const PeerRequest&) { return PeerReply::rejected(200, "document"); };

    EXPECT_EQ(dispatcher_->serve(requestFor("POST", "/apps/a1/settings")).status, 503);
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/apps/a1/settings")).status, 503);
    EXPECT_EQ(handled_, 0);
    // A request answered by this kind of fault is not kept either, unlike the cut and late ones
    // further down.
    EXPECT_TRUE(uploads_.empty());
    EXPECT_EQ(dispatcher_->serve(requestFor("POST", "/apps/a1/settings")).status, 200);
    EXPECT_EQ(uploads_.size(), 1U);

    // This path has no route, so the fault must be looked up before the fallback is asked. Its one
    // use is spent here, and the same request then gets the document.
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/place/forecast.xml"), fallback).delivery, PeerReply::Delivery::Drop);
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/place/forecast.xml"), fallback).body, "document");
}

TEST_F(PeerDispatcherTest, AServiceFaultStallsEveryRouteOfTheServiceAndNothingElse)
{
    // A bare service name covers the service's routes, where a leading slash names one path.
    // Without an x count the fault is not used up: both requests below hang.
    faults_->add(FaultPlan::parse("apps=hang").value());
    faults_->add(FaultPlan::parse("/broken=dripx1").value());
    PeerHandler fallback = [](const PeerRequest&) { return PeerReply::rejected(200, "document"); };

    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/apps/a1/settings")).delivery, PeerReply::Delivery::Hang);
    EXPECT_EQ(dispatcher_->serve(requestFor("POST", "/apps/a2/settings")).delivery, PeerReply::Delivery::Hang);
    // Both faults fit this request, and the one for the path is played although the one for the
    // service was added first and is still in force.
    EXPECT_EQ(dispatcher_->serve(requestFor("POST", "/broken")).delivery, PeerReply::Delivery::Drip);
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/place/forecast.xml"), fallback).body, "document");
    EXPECT_EQ(handled_, 0);
    EXPECT_TRUE(uploads_.empty());
}

// A cut, late, empty or half answer: the server takes what it is sent, as it would with no fault, and
// only its reply is lost, held back, or left without its body or half of it, so a client that sends
// again is seen sending twice.
TEST_F(PeerDispatcherTest, ACutLateEmptyOrHalfRequestIsServedAndKeptAndOnlyItsReplySuffers)
{
    platform::ScopedLogCapture log;
    // The three uses go to the POST, the GET and the failing POST to /broken, whichever route of
    // the service they meet.
    faults_->add(FaultPlan::parse("apps=cutx3").value());
    PeerHandler fallback = [](const PeerRequest&) { return PeerReply::rejected(200, "document"); };

    const PeerReply cut = dispatcher_->serve(requestFor("POST", "/apps/a1/settings"));
    // The delivery is the same Drop as for a drop fault; the difference is that the handler has
    // run and the upload is kept.
    EXPECT_EQ(cut.delivery, PeerReply::Delivery::Drop);
    EXPECT_EQ(handled_, 1);
    ASSERT_EQ(uploads_.size(), 1U) << "the upload was not kept";
    EXPECT_EQ(uploads_[0].record["app"], platform::Value("a1"));

    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/apps/a1/settings")).delivery, PeerReply::Delivery::Drop);
    EXPECT_EQ(handled_, 2);
    EXPECT_EQ(uploads_.size(), 1U) << "a reply with no upload in it is kept as nothing";
    const PeerReply failed = dispatcher_->serve(requestFor("POST", "/broken"));
    EXPECT_EQ(failed.delivery, PeerReply::Delivery::Drop) << "the peer's own failure is cut as well";

    // The three are used up: the next is answered.
    const PeerReply answered = dispatcher_->serve(requestFor("POST", "/apps/a2/settings"));
    EXPECT_EQ(answered.delivery, PeerReply::Delivery::Answer);
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(uploads_.size(), 2U);
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/place/forecast.xml"), fallback).body, "document") << "not a route of the service";

    // The 7 after late arrives as lateSeconds and x1 is the count, so the same request sent again
    // gets 0.
    faults_->add(FaultPlan::parse("/apps/a3/settings=late7x1").value());
    const PeerReply late = dispatcher_->serve(requestFor("POST", "/apps/a3/settings"));
    EXPECT_EQ(late.delivery, PeerReply::Delivery::Answer);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.lateSeconds, 7);
    EXPECT_EQ(uploads_.size(), 3U) << "the upload answered late was not kept";
    EXPECT_EQ(dispatcher_->serve(requestFor("POST", "/apps/a3/settings")).lateSeconds, 0);

    faults_->add(FaultPlan::parse("/apps/a4/settings=heldx1").value());
    const PeerReply held = dispatcher_->serve(requestFor("POST", "/apps/a4/settings"));
    EXPECT_EQ(held.delivery, PeerReply::Delivery::Answer);
    EXPECT_EQ(held.status, 200);
    EXPECT_TRUE(held.held);
    EXPECT_EQ(held.lateSeconds, 0);
    // Two uploads came before the late fault; the late one made three, its repeat four, and this
    // one makes five. The repeats are uploads too and must be counted when a step is added here.
    EXPECT_EQ(uploads_.size(), 5U) << "the upload whose answer is held was not kept";
    EXPECT_FALSE(dispatcher_->serve(requestFor("POST", "/apps/a4/settings")).held);

    faults_->add(FaultPlan::parse("/apps/a6/settings=emptyx1").value());
    // The status stays that of the handler while body and content type are both cleared, so no
    // type is announced for a body that is not there.
    const PeerReply empty = dispatcher_->serve(requestFor("POST", "/apps/a6/settings"));
    EXPECT_EQ(empty.delivery, PeerReply::Delivery::Answer);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.contentType, "");
    // The repeat to a4 was the sixth, this is the seventh, and as a6 is not repeated the half
    // answer below is the eighth.
    EXPECT_EQ(uploads_.size(), 7U) << "the upload answered without a body was not kept";

    faults_->add(FaultPlan::parse("/apps/a7/settings=halfx1").value());
    const PeerReply half = dispatcher_->serve(requestFor("POST", "/apps/a7/settings"));
    EXPECT_EQ(half.delivery, PeerReply::Delivery::Half);
    EXPECT_EQ(half.status, 200);
    EXPECT_EQ(uploads_.size(), 8U) << "the upload answered half was not kept";
    EXPECT_EQ(dispatcher_->serve(requestFor("POST", "/apps/a7/settings")).delivery, PeerReply::Delivery::Answer);
}

// A client that follows a redirect to another host is seen there: the sandbox's second name stands
// for that host, where no fault is played and every request is recorded beside the redirects given.
TEST_F(PeerDispatcherTest, ARedirectToAnotherHostLeadsToTheSecondNameWhichServesAndRecords)
{
    faults_->add(FaultPlan::parse("apps=redirect-host").value());
    // Like requestFor, but with a Host header, which decides under which of the two names the
    // request came. The raw path and query are set because the Location must carry them on
    // unchanged.
    auto at = [](std::string host, std::string method, std::string path) {
        PeerRequest request = requestFor(std::move(method), std::move(path));
        request.rawPath = request.path;
        request.rawQuery = "cid=7&ifv=abc";
        request.headers = {{"Host", std::move(host)}, {"X-Api-Key", "secret"}};
        request.body = "payload";
        return request;
    };

    const PeerReply redirected = dispatcher_->serve(at("127.0.0.1:8443", "POST", "/apps/a1/settings"));
    EXPECT_EQ(redirected.status, 307);
    ASSERT_EQ(redirected.headers.size(), 1U);
    // Only the host changes: the port 8443, the path and the query are those of the request.
    // Status 307 makes a client repeat the same method and body there.
    EXPECT_EQ(redirected.headers[0], (std::pair<std::string, std::string>{"Location", "https://localhost:8443/apps/a1/settings?cid=7&ifv=abc"}));
    EXPECT_EQ(handled_, 0);

    // There the fault is not played: the request is answered as the peer answers it.
    const PeerReply followed = dispatcher_->serve(at("LOCALHOST:8443", "POST", "/apps/a1/settings"));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(handled_, 1);

    std::vector<std::string> steps;
    for (const RecordedUpload& upload : uploads_) {
        // The observer hears of the peer's own upload as well, which has none of the fields
        // checked below.
        if (upload.service != kOtherHostRecords)
            continue;
        EXPECT_EQ(upload.record["service"], platform::Value("apps"));
        EXPECT_EQ(upload.record["to"], platform::Value("https://localhost:8443"));
        // The size of "payload", 7 bytes; the record gives the length and not the text.
        EXPECT_EQ(upload.record["bodyBytes"], platform::Value(std::int64_t{7}));
        // Host was sent too but is not listed, so X-Api-Key stands alone.
        EXPECT_EQ(upload.record["headers"], platform::Value(platform::Array{platform::Value("X-Api-Key")})) << "names, never values";
        steps.push_back(*upload.record["step"].asString());
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"redirected", "followed"}));
    // What the peer took at the other host is an upload like any other.
    EXPECT_EQ(std::count_if(uploads_.begin(), uploads_.end(), [](const RecordedUpload& upload) { return upload.service == "apps"; }), 1);
}

TEST_F(PeerDispatcherTest, AHandlerThatThrowsAnswers500AndIsLogged)
{
    platform::ScopedLogCapture log;
    // The exception must not leave serve: it becomes a 500 whose text goes to the log, and the GET
    // afterwards shows that the dispatcher still works.
    EXPECT_EQ(dispatcher_->serve(requestFor("POST", "/broken")).status, 500);
    EXPECT_TRUE(log.contains("apps peer failed on POST /broken: peer bug"));
    EXPECT_EQ(dispatcher_->serve(requestFor("GET", "/apps/a/settings")).status, 200);
}

TEST(PeerRegistryTest, RefusesServiceNamesThatCannotNameAFile)
{
    PeerRegistry registry;
    // The recorder names its files after the service, as in core.jsonl, so the empty name,
    // slashes, spaces and dots are refused.
    for (const char* bad : {"", "../core", "core/log", "core log", "core.jsonl"})
        EXPECT_THROW(registry.add(bad, "GET", "/x", {}), std::invalid_argument) << bad;
    // The pattern is compiled when the route is added, so an unclosed group fails here and not at
    // the first request.
    EXPECT_THROW(registry.add("core", "GET", "/x(", {}), std::regex_error);
    registry.add("web-analytics_2", "GET", "/x", {});
    // Only the last add is left, so a refused one leaves no half-made route behind.
    EXPECT_EQ(registry.routes().size(), 1U);
}

} // namespace
} // namespace sandbox

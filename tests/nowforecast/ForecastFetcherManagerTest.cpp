/*
 * Runs the forecast fetcher against a loopback HTTP server and checks what its completions
 * deliver: the error, the forecast, the thread and the manager's own state. A test scripts a reply
 * for a path, starts a fetch and turns the run loop until the completion has filled a slot. The
 * first tests cover single now-forecast requests with good, failing, endless, truncated and
 * stalled replies. The later ones cover cancelling, replacing and releasing, and then place
 * fetches, which may combine two requests under one completion. The clock is set by hand, so dates
 * and time-outs come out the same on every run.
 */
#include "nowforecast/ForecastFetcherManager.h"
#include "nowforecast/ForecastParser.h"
#include "nowforecast/NowForecastParser.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLError.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

using namespace nowforecast;
using platform::Date;
using platform::Error;
using platform::RunLoop;
using platform::testing::LoopbackHTTPServer;
using platform::testing::ReplyDelivery;
using platform::testing::ScriptedReply;
using platform::testing::replyWith;

namespace {

// Upper limit for waits that should succeed. They end as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr double kFetchWait = 15.0;

// Summer document: Central European time is UTC+2, so 14:00 there is 12:00 UTC.
constexpr const char* kDocument = R"(<weatherdata><meta>
  <lastupdate>2026-07-01T14:00:00</lastupdate><nextupdate>2026-07-01T14:15:00</nextupdate></meta>
  <product>
    <time from="2026-07-01T14:00:00"><precipitation value="0"/></time>
    <time from="2026-07-01T14:07:30"><precipitation value="0.6"/></time>
    <time from="2026-07-01T14:15:00"><precipitation value="1.2"/></time>
  </product></weatherdata>)";

const Date kJulyNoon = Date::fromTimeIntervalSince1970(1782907200); // 2026-07-01 12:00 UTC
// 900 seconds after kJulyNoon, that is 12:15 UTC: the document's nextupdate of 14:15 at UTC+2.
const Date kDocumentNextUpdate = Date::fromTimeIntervalSince1970(1782908100);

// Translates a single key and returns the others unchanged, so a test can tell a message that went
// through the localizer from a bare key.
std::string localized(std::string_view key)
{
    return key == "ZESearchViewControllerFailed" ? "Could not reach the forecast service" : std::string(key);
}

ScriptedReply xmlReply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    ScriptedReply reply = replyWith(status, std::move(body));
    reply.headers = std::move(headers);
    // Error and HTML bodies are labelled as XML too, so the cases differ by status, headers and
    // body and not by content type.
    reply.contentType = "text/xml";
    return reply;
}

// What one completion delivered, together with the state at that moment: the thread it ran on and
// whether the manager still reported a fetch in progress.
struct Delivery {
    std::optional<Error> error;
    std::shared_ptr<const NowForecast> forecast;
    bool onMainThread = false;
    bool fetchingInside = false;
};

class ForecastFetcherManagerTest : public ::testing::Test {
protected:
    platform::URL url(const std::string& path) { return *platform::URL::URLWithString(server_.url(path)); }

    // Starts a fetch of `path` whose delivery lands in the returned slot.
    std::shared_ptr<std::optional<Delivery>> fetch(const std::string& path)
    {
        // The completion shares ownership of the slot, so a late delivery still has somewhere to
        // write. An empty slot means that nothing has arrived.
        auto slot = std::make_shared<std::optional<Delivery>>();
        // A strong reference here would let the pending request keep the manager alive, and
        // ManagerGoneMeansNoCompletion could not see it expire.
        std::weak_ptr<ForecastFetcherManager> weakManager = manager_;
        manager_->fetchNowForecastWithUrl(url(path), [slot, weakManager](const std::optional<Error>& error, auto forecast) {
            auto manager = weakManager.lock();
            *slot = Delivery{error, std::move(forecast), RunLoop::isMainThread(), manager && manager->isFetchingNowForecast()};
        });
        return slot;
    }

    Delivery fetchAndWait(const std::string& path)
    {
        auto slot = fetch(path);
        // ASSERT_TRUE works only in functions that return void, so a time-out is noted here and an
        // empty Delivery goes back. Its null forecast then fails the caller's own checks.
        EXPECT_TRUE(RunLoop::current().runUntil([&] { return slot->has_value(); }, kFetchWait));
        return slot->value_or(Delivery{});
    }

    // Declared first, so the clock already stands at noon when the server and the manager are
    // made.
    platform::ScopedManualClock clock_{kJulyNoon};
    LoopbackHTTPServer server_;
    // Takes its file from server_, so it has to stay declared after it.
    platform::testing::ScopedTrustedCA trust_{server_.caFile()};
    std::shared_ptr<ForecastFetcherManager> manager_ = ForecastFetcherManager::make(localized);
};

} // namespace

TEST_F(ForecastFetcherManagerTest, SuccessWithAndWithoutExpires)
{
    // The header's 12:20 is 1200 seconds after noon, 1782908400. When it is missing or cannot be
    // read as a date, the document's own 12:15 stands.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        Date expectedNextUpdate;
    } cases[] = {
        {"Expires replaces the document's next update", {{"Expires", "Wed, 01 Jul 2026 12:20:00 GMT"}},
            Date::fromTimeIntervalSince1970(1782908400)},
        {"no Expires", {}, kDocumentNextUpdate},
        {"unreadable Expires", {{"Expires", "0"}}, kDocumentNextUpdate},
    };
    for (const Case& c : cases) {
        // &c - cases is the index of the case, which gives each one its own path and so its own
        // scripted reply.
        std::string path = std::string("/ok/") + std::to_string(&c - cases) + "/varsel_nu.xml";
        server_.reply(path, xmlReply(200, kDocument, c.headers));
        Delivery delivery = fetchAndWait(path);
        // The message is built only when the check fails, so the error is read only when there is
        // one.
        EXPECT_FALSE(delivery.error) << c.name << ": " << delivery.error->description();
        ASSERT_TRUE(delivery.forecast) << c.name;
        EXPECT_TRUE(delivery.forecast->isValid()) << c.name;
        EXPECT_TRUE(delivery.forecast->hasPrecipitation()) << c.name;
        EXPECT_EQ(delivery.forecast->values().size(), 3u) << c.name;
        EXPECT_EQ(delivery.forecast->nextUpdate(), c.expectedNextUpdate) << c.name;
        // 12:30 in all three cases: the date does not move with the next update, whether that is
        // 12:15 or 12:20.
        EXPECT_EQ(delivery.forecast->staledDate(), kJulyNoon.dateByAddingTimeInterval(1800)) << c.name;
        EXPECT_TRUE(delivery.onMainThread) << c.name;
        // The fetch still counts as running while its completion executes, and has ended by the
        // time the wait returns. Code called from a completion therefore sees true.
        EXPECT_TRUE(delivery.fetchingInside) << c.name;
        EXPECT_FALSE(manager_->isFetchingNowForecast()) << c.name;
    }
}

TEST_F(ForecastFetcherManagerTest, FailuresGiveTheInvalidForecastAndAnError)
{
    // The source of the error depends on the reply. A status that signals failure becomes the
    // code; an error document puts its own message and domain in place of the general ones; a 200
    // whose body cannot be used gives the parser's error.
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* domain;
        std::int64_t code;
        // Left empty where the text is not compared.
        std::string description;
    } cases[] = {
        {"not modified, no body", xmlReply(304, ""), "URLConnection", 304, "Could not reach the forecast service"},
        {"not found with an error document",
            xmlReply(404, "<error><info><message>No now-forecast\nfor this place</message></info></error>"),
            "NowForecastErrorParser", 404, "No now-forecast\nfor this place"},
        {"server error, empty body", xmlReply(500, ""), "URLConnection", 500, "Could not reach the forecast service"},
        {"bad gateway with a page", xmlReply(502, "<html>Bad gateway</html>"), "URLConnection", 502,
            "Could not reach the forecast service"},
        {"success without a body", xmlReply(200, ""), "NowForecastParser", NowForecastParserErrorIncompleteDocument, ""},
        {"success with another document", xmlReply(200, "<html><body>Maintenance</body></html>"), "NowForecastParser",
            NowForecastParserErrorIncompleteDocument, ""},
        {"success with a word for a value",
            xmlReply(200, "<w><lastupdate>2026-07-01T14:00:00</lastupdate><nextupdate>2026-07-01T14:15:00</nextupdate>"
                           "<time from=\"2026-07-01T14:00:00\"><precipitation value=\"n/a\"/></time></w>"),
            "NowForecastParser", NowForecastParserErrorInvalidValue, ""},
    };
    for (const Case& c : cases) {
        platform::ScopedLogCapture log;
        std::string path = std::string("/fail/") + std::to_string(&c - cases) + "/varsel_nu.xml";
        server_.reply(path, c.reply);
        Delivery delivery = fetchAndWait(path);
        ASSERT_TRUE(delivery.error) << c.name;
        EXPECT_EQ(delivery.error->domain(), c.domain) << c.name;
        EXPECT_EQ(delivery.error->code(), c.code) << c.name;
        if (!c.description.empty()) {
            EXPECT_EQ(delivery.error->localizedDescription(), c.description) << c.name;
        }
        // A failure still delivers a forecast object, one that is not valid, so a receiver has to
        // ask isValid() and not test for null.
        ASSERT_TRUE(delivery.forecast) << c.name;
        EXPECT_FALSE(delivery.forecast->isValid()) << c.name;
        EXPECT_TRUE(delivery.onMainThread) << c.name;
        EXPECT_FALSE(manager_->isFetchingNowForecast()) << c.name;
    }
}

// A reply of unannounced length that never ends was read up to the engine's general 32 MB and then
// failed as a transport error. Each request's own cap stops it while it streams, and it fails as a
// document that cannot be read (cut off or not well-formed) does.
TEST_F(ForecastFetcherManagerTest, AFloodingReplyIsCutOffAtItsCapAndFailsAsAnUnreadableDocument)
{
    server_.flood("/flood/varsel_nu.xml");
    Delivery delivery = fetchAndWait("/flood/varsel_nu.xml");
    ASSERT_TRUE(delivery.error);
    EXPECT_EQ(delivery.error->domain(), kNowForecastParserErrorDomain);
    EXPECT_EQ(delivery.error->code(), NowForecastParserErrorMalformedDocument);
    ASSERT_TRUE(delivery.forecast);
    EXPECT_FALSE(delivery.forecast->isValid());

    server_.flood("/flood/varsel.xml");
    // The outer optional tells whether the completion has run, the inner one whether it carried an
    // error.
    std::optional<std::optional<Error>> placeError;
    // Starts as true, so that only the completion can make it false.
    bool gotForecasts = true;
    manager_->fetchPlaceRequestWithURL(url("/flood/varsel.xml"), [&](const std::optional<Error>& error, auto forecasts) {
        gotForecasts = forecasts.has_value();
        placeError = error;
    });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return placeError.has_value(); }, kFetchWait));
    ASSERT_TRUE(*placeError);
    EXPECT_EQ((*placeError)->domain(), kForecastParserErrorDomain);
    EXPECT_EQ((*placeError)->code(), 1);
    EXPECT_FALSE(gotForecasts);
}

TEST_F(ForecastFetcherManagerTest, ErrorDocumentMessageIsLoggedEscaped)
{
    platform::ScopedLogCapture log;
    server_.reply("/404/varsel_nu.xml", xmlReply(404, "<error><info><message>gone\nForged: line</message></info></error>"));
    (void)fetchAndWait("/404/varsel_nu.xml");
    std::string expected = manager_->description() + ": gone\\nForged: line";
    EXPECT_TRUE(log.contains(expected));
    EXPECT_FALSE(log.contains("\nForged"));
    EXPECT_TRUE(log.contains("URLConnection: Request (Started): " + server_.url("/404/varsel_nu.xml")));
    // The closing line carries the HTTP status, so a 404 is logged as a finished request.
    EXPECT_TRUE(log.contains("URLConnection: Request (Finished): " + server_.url("/404/varsel_nu.xml") + " (404)"));
}

TEST_F(ForecastFetcherManagerTest, TransportFailuresWinOverWhateverArrived)
{
    ScriptedReply truncated = xmlReply(200, kDocument);
    // The status is 200 and the reply breaks off early. The error must carry the transport's
    // domain, not that of a parser that tried to read the part which arrived.
    truncated.delivery = ReplyDelivery::Truncated;
    server_.reply("/cut/varsel_nu.xml", truncated);
    Delivery cut = fetchAndWait("/cut/varsel_nu.xml");
    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->domain(), platform::kURLErrorDomain);
    EXPECT_FALSE(cut.forecast->isValid());

    ScriptedReply stalled = xmlReply(200, kDocument);
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/stall/varsel_nu.xml", stalled);
    // Set before the fetch, so that the request about to start gets the short limit.
    manager_->setTimeoutInterval(0.5);
    auto slot = fetch("/stall/varsel_nu.xml");
    // The time-out counts on the platform's clock: it moves on while the server keeps silent.
    EXPECT_TRUE(RunLoop::current().runUntil([&] {
        // Each check of the condition moves the clock by 0.1, so the limit of 0.5 is used up after
        // about five checks, however little real time has passed.
        clock_->advance(0.1);
        return slot->has_value();
    }, kFetchWait));
    Delivery timedOut = slot->value_or(Delivery{});
    // Let go only after the outcome has been taken, so the rest of the reply cannot have
    // influenced it.
    server_.releaseStalledReplies();
    ASSERT_TRUE(timedOut.error);
    EXPECT_TRUE(platform::isURLError(*timedOut.error, platform::URLErrorCode::TimedOut)) << timedOut.error->description();
    EXPECT_FALSE(timedOut.forecast->isValid());
    EXPECT_TRUE(timedOut.onMainThread);
}

TEST_F(ForecastFetcherManagerTest, CancelledRequestsNeverComplete)
{
    ScriptedReply slow = xmlReply(200, kDocument);
    slow.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/slow/varsel_nu.xml", slow);
    server_.reply("/fast/varsel_nu.xml", xmlReply(200, kDocument));

    auto cancelled = fetch("/slow/varsel_nu.xml");
    EXPECT_TRUE(manager_->isFetchingNowForecast());
    manager_->cancelConnections();
    // The manager still hands out the connection after cancelling it, so its state can be asked
    // for.
    EXPECT_TRUE(manager_->nowConnection()->isCancelled());
    EXPECT_FALSE(manager_->isFetchingNowForecast()); // later refreshes are not skipped

    // A replaced request is cancelled too: only the newer reply arrives.
    auto replaced = fetch("/slow/varsel_nu.xml");
    auto newer = fetch("/fast/varsel_nu.xml");
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return newer->has_value(); }, kFetchWait));
    // Both held replies are let through only now. If either request were still live, its
    // completion would fill its slot during the wait below.
    server_.releaseStalledReplies();
    // This condition is meant to stay false, so the wait uses its full 0.3. It is kept short
    // because a passing run pays for it each time.
    bool settled = RunLoop::current().runUntil([&] { return cancelled->has_value() || replaced->has_value(); }, 0.3);
    EXPECT_FALSE(settled);
    EXPECT_TRUE((*newer)->forecast->isValid());
    EXPECT_FALSE(manager_->isFetchingNowForecast());
}

TEST_F(ForecastFetcherManagerTest, ManagerGoneMeansNoCompletion)
{
    ScriptedReply slow = xmlReply(200, kDocument);
    slow.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/slow/varsel_nu.xml", slow);
    auto slot = fetch("/slow/varsel_nu.xml");
    std::weak_ptr<ForecastFetcherManager> weak = manager_;
    // Releases the last strong reference while the request is still waiting for the rest of its
    // reply.
    manager_.reset();
    EXPECT_TRUE(weak.expired()); // nothing the request holds keeps the manager alive
    server_.releaseStalledReplies();
    // The slot is owned by the test as well, so it can be checked after the manager has gone.
    EXPECT_FALSE(RunLoop::current().runUntil([&] { return slot->has_value(); }, 0.3));
}

TEST_F(ForecastFetcherManagerTest, PlaceFetch)
{
    server_.reply("/sted/Oslo/varsel.xml",
        xmlReply(200, "<w><tabular><time from='2026-07-01T18:00:00' to='2026-07-02T00:00:00'><temperature value='14.5'/></time></tabular></w>"));
    server_.reply("/sted/Oslo/varsel_nu.xml", xmlReply(200, kDocument));
    server_.reply("/sted/Gone/varsel.xml", xmlReply(410, "gone"));

    auto oslo = std::make_shared<Place>("Oslo", url("/sted/Oslo/varsel.xml"), url("/sted/Oslo/varsel_nu.xml"));
    oslo->setCoordinate(platform::LocationCoordinate2D{59.91, 10.75});
    std::optional<std::optional<Error>> done;
    manager_->fetchForecastsForPlace(oslo, [&](const std::optional<Error>& error) { done = error; });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done.has_value(); }, kFetchWait));
    EXPECT_FALSE(*done);
    // One completion stands for both requests: when it comes, the forecasts and the now-forecast
    // are already in the place.
    ASSERT_EQ(oslo->forecasts().size(), 1u);
    EXPECT_EQ(oslo->forecasts()[0]->temperature(), 14.5f);
    ASSERT_TRUE(oslo->nowForecast());
    EXPECT_TRUE(oslo->nowForecast()->isValid());

    // A failed place request is reported, not turned into an empty list.
    auto gone = std::make_shared<Place>("Gone", url("/sted/Gone/varsel.xml"), std::nullopt);
    done.reset();
    manager_->fetchForecastsForPlace(gone, [&](const std::optional<Error>& error) { done = error; });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done.has_value(); }, kFetchWait));
    ASSERT_TRUE(*done);
    EXPECT_EQ((*done)->code(), 410);

    // Nothing to fetch: the completion still comes on a later turn, never inside the call.
    auto nowhere = std::make_shared<Place>("Nowhere", std::nullopt, url("/x/varsel_nu.xml"));
    done.reset();
    manager_->fetchForecastsForPlace(nowhere, [&](const std::optional<Error>& error) { done = error; });
    EXPECT_FALSE(done.has_value());
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done.has_value(); }, kFetchWait));
    EXPECT_FALSE(*done);
}

// A place fetch whose requests are cancelled or replaced still ends, telling that it did not finish.
TEST_F(ForecastFetcherManagerTest, APlaceFetchEndsWhenItsRequestsAreCancelledOrReplaced)
{
    ScriptedReply slow = xmlReply(200, "<w><tabular/></w>");
    slow.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/sted/Slow/varsel.xml", slow);
    server_.reply("/sted/Oslo/varsel.xml",
        xmlReply(200, "<w><tabular><time from='2026-07-01T18:00:00' to='2026-07-02T00:00:00'><temperature value='14.5'/></time></tabular></w>"));
    ScriptedReply slowNow = xmlReply(200, kDocument);
    slowNow.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/sted/Slow/varsel_nu.xml", slowNow);
    server_.reply("/sted/Oslo/varsel_nu.xml", xmlReply(200, kDocument));

    // The stalled place waits for its forecast, its now-forecast or both.
    const auto slowPlace = [&](bool forecast, bool now) {
        auto place = std::make_shared<Place>("Slow", forecast ? std::optional(url("/sted/Slow/varsel.xml")) : std::nullopt,
            now ? std::optional(url("/sted/Slow/varsel_nu.xml")) : std::nullopt);
        place->setCoordinate(platform::LocationCoordinate2D{59.91, 10.75});
        return place;
    };
    // Each interrupt runs while its place is waiting for a stalled reply, and is chosen to
    // displace just what that place waits for: its forecast, its now-forecast or both.
    const struct {
        const char* name;
        std::shared_ptr<Place> place;
        std::function<void()> interrupt;
    } cases[] = {
        {"a second place fetch", slowPlace(true, false), [&] {
             auto oslo = std::make_shared<Place>("Oslo", url("/sted/Oslo/varsel.xml"), std::nullopt);
             std::optional<std::optional<Error>> second;
             manager_->fetchForecastsForPlace(oslo, [&](const std::optional<Error>& error) { second = error; });
             // Turns the loop inside the interruption until the second fetch is complete. The
             // first may already have ended by then, in which case the wait in the main loop
             // returns at once.
             ASSERT_TRUE(RunLoop::current().runUntil([&] { return second.has_value(); }, kFetchWait));
             EXPECT_FALSE(*second);
             EXPECT_EQ(oslo->forecasts().size(), 1u);
         }},
        {"a now-forecast fetch", slowPlace(false, true), [&] { fetch("/sted/Oslo/varsel_nu.xml"); }},
        {"cancelConnections", slowPlace(true, true), [&] { manager_->cancelConnections(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::optional<Error>> first;
        manager_->fetchForecastsForPlace(c.place, [&](const std::optional<Error>& error) { first = error; });
        c.interrupt();
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return first.has_value(); }, kFetchWait));
        // Unlike a bare now-forecast fetch, which stays silent when cancelled, a place fetch must
        // report back, here with the Cancelled error.
        ASSERT_TRUE(*first);
        EXPECT_TRUE(platform::isURLError(**first, platform::URLErrorCode::Cancelled)) << (*first)->domain() << " " << (*first)->code();
        EXPECT_TRUE(c.place->forecasts().empty());
        // Ends whatever the interruption itself started, such as the now-forecast fetch of the
        // second case, so that it cannot run on into the next case.
        manager_->cancelConnections();
    }
    // Held back until all cases are done, so that each interruption met a request that was still
    // open.
    server_.releaseStalledReplies();
}

TEST_F(ForecastFetcherManagerTest, BackToBackPlaceFetchesBothComplete)
{
    server_.reply("/sted/Oslo/varsel.xml",
        xmlReply(200, "<w><tabular><time from='2026-07-01T18:00:00' to='2026-07-02T00:00:00'><temperature value='14.5'/></time></tabular></w>"));
    server_.reply("/sted/Bergen/varsel.xml",
        xmlReply(200, "<w><tabular><time from='2026-07-01T18:00:00' to='2026-07-02T00:00:00'><temperature value='9'/></time></tabular></w>"));
    auto oslo = std::make_shared<Place>("Oslo", url("/sted/Oslo/varsel.xml"), std::nullopt);
    auto bergen = std::make_shared<Place>("Bergen", url("/sted/Bergen/varsel.xml"), std::nullopt);
    // Filled in the order of completion, so the checks by index also require the replaced fetch to
    // end before the newer one.
    std::vector<std::pair<std::string, std::optional<Error>>> done;
    manager_->fetchForecastsForPlace(oslo, [&](const std::optional<Error>& error) { done.emplace_back("Oslo", error); });
    // Started before the loop has turned, so the completion of the first fetch has not run when
    // the second replaces it.
    manager_->fetchForecastsForPlace(bergen, [&](const std::optional<Error>& error) { done.emplace_back("Bergen", error); });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done.size() == 2; }, kFetchWait));
    // The first was replaced before its reply: it ends as cancelled, its place untouched.
    EXPECT_EQ(done[0].first, "Oslo");
    ASSERT_TRUE(done[0].second);
    EXPECT_TRUE(platform::isURLError(*done[0].second, platform::URLErrorCode::Cancelled));
    EXPECT_TRUE(oslo->forecasts().empty());
    EXPECT_EQ(done[1].first, "Bergen");
    EXPECT_FALSE(done[1].second);
    ASSERT_EQ(bergen->forecasts().size(), 1u);
    EXPECT_EQ(bergen->forecasts()[0]->temperature(), 9.0f);
}

/*
 * Drives a ZEForecastConnection end to end: places are queued on it, it fetches their documents
 * from an HTTP server on the loopback interface, and a recording observer turns each callback into
 * a line of text to compare. Downloads progress while the current run loop runs, so a test queues
 * its places, spins the loop until the queue is empty or a request has arrived, and then reads
 * states, events and alerts. Stalled replies hold a download open while a test cancels, reorders
 * or injects a result by hand. A second fixture needs no server and checks, under a manual clock,
 * when a forecast counts as stale. Server host, default time zone, retry offer and shared
 * connection are set through static calls, so they outlive a single connection.
 */
#include "app/ZEForecastConnection.h"

#include "app/ZEAlertView.h"
#include "app/ZEForecastDataParser.h"
#include "app/ZEForecastServer.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Calendar.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLError.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tools/sandbox/ForecastDocuments.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using platform::testing::LoopbackHTTPServer;
using platform::testing::ReplyDelivery;
using platform::testing::ScriptedReply;

// Upper limit handed to the run loop for one wait. A wait ends as soon as its condition holds, so
// the full time passes only when something hangs.
constexpr double kWait = 20.0;
// Ends in a slash because the document name is appended to it directly.
const char* const kOsloPath = "/place/Norway/Oslo/Oslo/Oslo/";

// `count` six-hour steps from 2016-05-03T00:00, four a day with periods 0 to 3, plus a location and
// one text forecast.
std::string forecastDocument(int count)
{
    std::string steps;
    for (int i = 0; i < count; ++i) {
        char from[32];
        // Step 5 gives day 3 + 5/4 = 4 and hour (5 % 4) * 6 = 6, so 2016-05-04T06:00:00. The day
        // is not carried into the next month: counts up to 116 stay within May.
        std::snprintf(from, sizeof from, "2016-05-%02dT%02d:00:00", 3 + i / 4, (i % 4) * 6);
        // The temperature is the step's index, which lets a test tell from a parsed step which one
        // it was. Start and end are the same instant.
        steps += platform::strCat("<time from=\"", from, "\" to=\"", from, "\" period=\"", i % 4, "\">",
            "<temperature unit=\"celsius\" value=\"", i, "\"/></time>");
    }
    // Location, geobase id and the text forecast's title are fixed values that tests compare with
    // what ends up on the place.
    return "<?xml version=\"1.0\"?><weatherdata><location><location latitude=\"60.5\" longitude=\"11.25\" "
           "geobase=\"ssr\" geobaseid=\"77\"/></location><forecast><text><location><time from=\"2016-05-03\" "
           "to=\"2016-05-03\"><title>Tuesday</title><body>Sun.</body></time></location></text><tabular>"
        + steps + "</tabular></forecast></weatherdata>";
}

// `count` steps all from 2016-05-03T00:00 and one text forecast of `textBytes` letters.
std::string largeForecastDocument(std::size_t count, std::size_t textBytes)
{
    // Sharing one start time keeps the steps trivial, so the document's size is set by the two
    // parameters alone and can be put exactly on a limit or just past it.
    std::string steps;
    for (std::size_t i = 0; i < count; ++i)
        steps += R"(<time from="2016-05-03T00:00:00" to="2016-05-03T06:00:00" period="0"><temperature unit="celsius" value="1"/></time>)";
    return R"(<?xml version="1.0"?><weatherdata><forecast><text><location><time from="2016-05-03" to="2016-05-03"><title>Tuesday</title><body>)"
        + std::string(textBytes, 'x') + "</body></time></location></text><tabular>" + steps + "</tabular></forecast></weatherdata>";
}

// The same document as bytes, for handing to the parser directly without a download.
platform::Data forecastDocumentBytes(int count)
{
    const std::string text = forecastDocument(count);
    return platform::Data(text.begin(), text.end());
}

// The body is sent along with an error status too, so a test can pair a perfectly good document
// with a 500 and see which of the two decides.
ScriptedReply xml(std::string body, int status = 200, ReplyDelivery delivery = ReplyDelivery::Whole)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "text/xml";
    reply.delivery = delivery;
    return reply;
}

// Writes every callback as one line, and can act from inside a callback.
class RecordingObserver : public ZEForecastConnectionDelegate {
public:
    void forecastConnectionDidQueueForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& p) override
    {
        // The state is read while the callback runs, so the recorded line also proves that the
        // connection had already changed the place's state before telling its observers.
        note("queued " + p->name() + stateOf(*p));
    }
    void forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& p) override
    {
        note("started " + p->name() + stateOf(*p));
    }
    void forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& p,
        const std::optional<platform::Error>& error) override
    {
        // A failure may come without an error. It then reads "failed TwoSteps (2) no error",
        // against "failed Dropped (2) NSURLErrorDomain -1005" when there is one.
        note("failed " + p->name() + stateOf(*p) + (error ? platform::strCat(" ", error->domain(), " ", error->code()) : " no error"));
    }
    void forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& p) override
    {
        note("finished " + p->name() + stateOf(*p));
    }
    void forecastConnectionDidFinishLoadingQueue(ZEForecastConnection&) override { note("queue done"); }

    // Optional reaction, run inside the callback. Tests use it to call back into the connection
    // while it is still notifying.
    std::function<void(const std::string& event)> onEvent;
    std::vector<std::string> events;

private:
    // The number is the enum's value: 0 is queued, 1 loading, 2 failed and 3 loaded.
    static std::string stateOf(const ZEForecastPlace& place) { return platform::strCat(" (", int(place.forecastState()), ")"); }
    void note(const std::string& event)
    {
        // Recorded before the reaction runs, so events the reaction sets off are listed after the
        // one that caused them.
        events.push_back(event);
        if (onEvent)
            onEvent(event);
    }
};

// Gives each test its own server, connection and observer. Requests really travel over the
// loopback interface, so transport errors, status codes and cut-off bodies take the same path as
// in use.
class ZEForecastConnectionTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        launch("en-GB");
        // As the application's launch does (ZEAppDelegate): failures offer the retry alert.
        ZEAlertView::offerForecastRetries();
        // The host is not held by the connection, so the old value is kept here and put back in
        // TearDown. Otherwise later tests would ask a port whose server is gone.
        previousHost_ = ZEForecastServer::host();
        ASSERT_TRUE(ZEForecastServer::setHost(platform::strCat("127.0.0.1:", server_.port())));
        // Registered last, and before any place is queued, so the recorded list starts with the
        // first event of the test.
        connection_->addDelegate(observer_);
    }

    // Undoes SetUp in an order that matters: alerts first, then held replies, then the connection,
    // and the host once nothing can load any more.
    void TearDown() override
    {
        // Index 0 is the "Later" button, so closing leftover alerts does not start new downloads
        // during the cleanup.
        for (const auto& alert : platform::AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0);
        server_.releaseStalledReplies();
        // Harmless when a test has already dropped the connection itself.
        connection_.reset();
        ASSERT_TRUE(ZEForecastServer::setHost(previousHost_));
        SettingsFixture::TearDown();
    }

    // A place whose document is served at "<path>varsel.xml".
    std::shared_ptr<ZEForecastPlace> place(const std::string& name, const std::string& path)
    {
        auto p = ZEForecastPlace::create();
        p->setName(name);
        p->setForecastURL(path);
        return p;
    }
    // The reply is registered before the place is handed back, so the place can be loaded at once.
    // The name becomes part of the path: two places in one test need different names, or they
    // would share an address.
    std::shared_ptr<ZEForecastPlace> servedPlace(const std::string& name, ScriptedReply reply)
    {
        const std::string path = "/place/Norway/Test/" + name + "/";
        server_.reply(path + "varsel.xml", std::move(reply));
        return place(name, path);
    }

    // Completion is judged by the connection's own state, not by an event, so it also works for
    // tests whose observer has been removed. With nothing queued the condition holds from the
    // start.
    bool runUntilQueueDone()
    {
        return platform::RunLoop::current().runUntil([&] { return !connection_->isProcessingForecastPlace(); }, kWait);
    }
    // Counts requests the server has received since it was created, not since the last wait, so a
    // second download is awaited with 2. This is later than the "started" event, which fires
    // before anything has gone over the network.
    bool runUntilStarted(std::size_t requests)
    {
        return platform::RunLoop::current().runUntil([&] { return server_.requests().size() >= requests; }, kWait);
    }

    static std::vector<std::shared_ptr<platform::AlertView>> alerts() { return platform::AlertView::visibleAlerts(); }

    // Must be declared before trust_, which takes its certificate file from it. Members are
    // destroyed in reverse order, so the trust also ends before the server does.
    LoopbackHTTPServer server_;
    platform::testing::ScopedTrustedCA trust_{server_.caFile()};
    // Built before SetUp changes the host, so these tests rely on the host being looked up when a
    // load starts and not when the connection is made.
    std::shared_ptr<ZEForecastConnection> connection_ = std::make_shared<ZEForecastConnection>();
    std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
    std::string previousHost_;
};

TEST_F(ZEForecastConnectionTest, LoadsASandboxForecastFromQueuedToLoaded)
{
    // Freezes time for the whole load, so the update time stamped on the place can be compared for
    // equality. The same second is given to the sandbox below.
    platform::ScopedManualClock clock(platform::Date::fromTimeIntervalSince1970(1781258400)); // 2026-06-12 10:00 UTC
    // The sandbox makes its answer in process. It is then served over HTTP, so the generated
    // document passes through the real download and parser.
    const auto body = sandbox::respond(std::string(kOsloPath) + "varsel.xml", {}, 1781258400);
    ASSERT_EQ(body.status, 200);
    server_.reply(std::string(kOsloPath) + "varsel.xml", xml(body.body));
    auto oslo = place("Oslo", kOsloPath);
    auto bergen = servedPlace("Bergen", xml(forecastDocument(8)));

    connection_->startLoadingForecastForPlace(oslo);
    // Idle: the place starts at once, without a queued callback.
    EXPECT_EQ(oslo->forecastState(), ZEForecastState::Loading);
    connection_->startLoadingForecastForPlace(bergen);
    // Oslo holds the connection and the run loop has not run yet, so Bergen has to wait. That is
    // also why "queued Bergen" comes before "finished Oslo" in the list below.
    EXPECT_EQ(bergen->forecastState(), ZEForecastState::Queued);
    ASSERT_TRUE(runUntilQueueDone());

    // One download at a time: Bergen starts after Oslo has finished, and "queue done" comes once
    // at the end, not after each place.
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Oslo (1)", "queued Bergen (0)", "finished Oslo (3)",
                                     "started Bergen (1)", "finished Bergen (3)", "queue done"}));
    EXPECT_EQ(oslo->forecastState(), ZEForecastState::Loaded);
    EXPECT_EQ(oslo->forecastLastUpdated(), clock->now());
    ASSERT_FALSE(oslo->forecastSummary().empty());
    // An upper bound, since the sandbox decides how many days it covers. The exact choice of steps
    // is checked with a fixed document in the next test.
    EXPECT_LE(oslo->forecastSummary().size(), 4u);
    std::size_t grouped = 0;
    for (const auto& [day, steps] : oslo->forecastDictonary()) {
        // Day keys have the form 2016-05-03, which is ten characters.
        EXPECT_EQ(day.size(), 10u) << day;
        grouped += steps.size();
    }
    EXPECT_GT(grouped, 3u);
    EXPECT_FALSE(oslo->forecastText().empty());
    EXPECT_EQ(oslo->geobase(), "geonames");
    EXPECT_NEAR(oslo->coordinate().latitude, 59.91, 0.01);
    EXPECT_TRUE(alerts().empty());

    const auto requests = server_.requests();
    // One request per place, in queue order. The size is asserted first because the lines below
    // index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, std::string(kOsloPath) + "varsel.xml");
    EXPECT_EQ(requests[0].header("User-Agent"), "Ze Weather 4.2.1 (BN421);iOS 9.3");
}

TEST_F(ZEForecastConnectionTest, SummaryTakesTheFirstStepAndThePeriodTwoStepsOfTheNextDays)
{
    // Twenty steps fill five days, one more than the summary has room for, so the limit shows as
    // well as the choice.
    auto place = servedPlace("Summary", xml(forecastDocument(20)));
    connection_->startLoadingForecastForPlace(place);
    ASSERT_TRUE(runUntilQueueDone());

    std::vector<std::string> summary;
    // Writes temperature and period as one string, so step 6 of period 2 reads "6/2" and a
    // mismatch names the step that was taken. Step 18, period 2 of the fifth day, must not appear.
    for (const ZEForecastData& step : place->forecastSummary())
        summary.push_back(platform::strCat(step.temperatureDegC(), "/", step.period()));
    // Steps are numbered by their temperature: 0 is 05-03 period 0, 6 is 05-04 period 2, and so on.
    EXPECT_EQ(summary, (std::vector<std::string>{"0/0", "6/2", "10/2", "14/2"}));
    ASSERT_EQ(place->forecastDictonary().size(), 5u);
    EXPECT_EQ(place->forecastDictonary().begin()->first, "2016-05-03");
    // The last step is 19, on day 3 + 19/4 = 7. The map sorts its keys as text, which for this
    // date form is also date order.
    EXPECT_EQ(place->forecastDictonary().rbegin()->first, "2016-05-07");
    for (const auto& [day, steps] : place->forecastDictonary())
        EXPECT_EQ(steps.size(), 4u) << day;
    EXPECT_EQ(place->geobaseID(), "77");
    EXPECT_DOUBLE_EQ(place->coordinate().latitude, 60.5);
    ASSERT_EQ(place->forecastText().size(), 1u);
    EXPECT_EQ(place->forecastText()[0].title(), "Tuesday");
}

// The day a step is filed under is the date its start has in UTC, at day ends, leap days, century
// years and the edges of the years written with four digits, and before the Gregorian reform (where
// the calendar names the day). Each step's temperature is its row of the table.
TEST_F(ZEForecastConnectionTest, StepsAreFiledUnderTheirDateInUTC)
{
    // The start time as written in the document, and the key it must be filed under.
    struct Case {
        const char* from;
        const char* day;
    };
    // 1600 and 2000 are leap years while 1900 and 2100 are not, which catches a rule that looks
    // only at division by four. The rows with 23:59:59 and 00:00:00 catch rounding across
    // midnight.
    const Case cases[] = {
        {"1969-12-31T23:59:59", "1969-12-31"},
        {"1970-01-01T00:00:00", "1970-01-01"},
        {"2000-02-29T12:00:00", "2000-02-29"},
        {"2023-03-01T00:00:00", "2023-03-01"},
        {"2024-02-29T23:59:59", "2024-02-29"},
        {"2024-12-31T23:59:59", "2024-12-31"},
        {"2100-02-28T23:00:00", "2100-02-28"},
        {"2100-03-01T00:00:00", "2100-03-01"},
        {"1600-02-29T06:00:00", "1600-02-29"},
        {"1583-01-01T00:00:00", "1583-01-01"},
        {"1900-03-01T00:00:01", "1900-03-01"},
        {"9999-12-31T23:59:59", "9999-12-31"},
        // Before the reform the calendar counts Julian dates: this start is its 1582-10-04.
        {"1582-10-14T12:00:00", "1582-10-04"},
    };
    std::string steps;
    // The row number travels through the parser as the temperature. The map returns steps sorted
    // by day and not in table order, so this is how each one finds its row again.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        steps += platform::strCat("<time from=\"", cases[i].from, "\" to=\"", cases[i].from, "\" period=\"0\">",
            "<temperature unit=\"celsius\" value=\"", i, "\"/></time>");
    auto place = servedPlace("Days", xml("<?xml version=\"1.0\"?><weatherdata><forecast><tabular>" + steps
        + "</tabular></forecast></weatherdata>"));
    connection_->startLoadingForecastForPlace(place);
    ASSERT_TRUE(runUntilQueueDone());
    ASSERT_EQ(place->forecastState(), ZEForecastState::Loaded);

    // A second opinion on the key: the calendar works the date out from the parsed start time,
    // independently of the strings in the table. UTC and the POSIX locale keep the machine's
    // settings out of it.
    const platform::Calendar utc(platform::TimeZone::GMT(), platform::Locale::POSIXLocale());
    std::size_t filed = 0;
    for (const auto& [day, daysteps] : place->forecastDictonary()) {
        for (const ZEForecastData& step : daysteps) {
            const auto row = static_cast<std::size_t>(step.temperatureDegC());
            // Stops before a wrong temperature is used as an index into the table.
            ASSERT_LT(row, std::size(cases));
            EXPECT_EQ(day, cases[row].day) << cases[row].from;
            const platform::DateComponents date = utc.components(
                platform::CalendarUnit::Year | platform::CalendarUnit::Month | platform::CalendarUnit::Day, *step.timeFrom());
            char calendarDay[24];
            // A missing component is written as zero, which matches no expected day and so fails
            // the comparison instead of reading an empty optional.
            std::snprintf(calendarDay, sizeof calendarDay, "%04d-%02d-%02d", date.year.value_or(0), date.month.value_or(0),
                date.day.value_or(0));
            EXPECT_EQ(day, calendarDay) << cases[row].from;
            ++filed;
        }
    }
    // Without this count the loops above would also pass if steps had been dropped or the
    // dictionary were empty.
    EXPECT_EQ(filed, std::size(cases));
}

TEST_F(ZEForecastConnectionTest, EveryFailureFailsItsPlaceOffersARetryAndTheQueueGoesOn)
{
    // A valid document with eight steps. Where it is sent with a bad status or a broken transfer,
    // the failure can only come from the delivery.
    const std::string whole = forecastDocument(8);
    // The failure is the full line the observer must record, so domain and code are checked along
    // with the order.
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* failure;
    };
    // The rows differ in where the load breaks. Dropped and Truncated lose the connection and give
    // a transport error. CutOffDocument arrives in full as a reply but lacks its last 40
    // characters, the three closing tags (35) and part of the one before them, so it fails in
    // parsing. TwoSteps is well formed but too short and carries no error. TooManySteps is one
    // step over its limit; TooMuchText is over by the seven letters of its title, because titles
    // count too.
    const Case cases[] = {
        {"NotFound", xml("<error/>", 404), "failed NotFound (2) APURLConnectionErrorDomain 1"},
        {"ServerError", xml(whole, 500), "failed ServerError (2) APURLConnectionErrorDomain 1"},
        {"Dropped", xml(whole, 200, ReplyDelivery::DropAfterHead), "failed Dropped (2) NSURLErrorDomain -1005"},
        {"Truncated", xml(whole, 200, ReplyDelivery::Truncated), "failed Truncated (2) NSURLErrorDomain -1005"},
        {"CutOffDocument", xml(whole.substr(0, whole.size() - 40)), "failed CutOffDocument (2) APURLConnectionErrorDomain 0"},
        {"Malformed", xml("<weatherdata><tabular></weatherdata>"), "failed Malformed (2) APURLConnectionErrorDomain 0"},
        {"EmptyBody", xml(""), "failed EmptyBody (2) APURLConnectionErrorDomain 3"},
        {"TwoSteps", xml(forecastDocument(2)), "failed TwoSteps (2) no error"},
        {"TooManySteps", xml(largeForecastDocument(ZEForecastConnection::kMaximumForecastSteps + 1, 10)),
            "failed TooManySteps (2) APURLConnectionErrorDomain 0"},
        {"TooMuchText", xml(largeForecastDocument(3, ZEForecastConnection::kMaximumForecastTextBytes)),
            "failed TooMuchText (2) APURLConnectionErrorDomain 0"},
    };
    // Each failing place holds an earlier forecast, which must survive.
    ZEForecastData earlierStep;
    // Marker values that none of the served documents contain, so any overwriting by a failed load
    // shows up below.
    earlierStep.setPeriod("earlier");
    ZEForecastText earlierText;
    earlierText.setTitle("Earlier");
    std::vector<std::string> expected;
    std::vector<std::shared_ptr<ZEForecastPlace>> places;
    for (const Case& c : cases) {
        auto p = servedPlace(c.name, c.reply);
        p->setForecastSummary({earlierStep});
        p->setForecastDictonary({{"2016-05-01", {earlierStep}}});
        p->setForecastText({earlierText});
        p->setGeobase("earlier");
        places.push_back(p);
        // The expected lines are built in the same loop and order as the places, so a row added to
        // the table needs no other change.
        expected.push_back(platform::strCat("started ", c.name, " (1)"));
        expected.push_back(c.failure);
    }
    // Follows ten failures in a row, which proves that none of them blocks the queue. It has the
    // smallest number of steps that still loads.
    auto good = servedPlace("Good", xml(forecastDocument(3)));
    expected.push_back("started Good (1)");
    expected.push_back("finished Good (3)");
    // The largest document a place keeps.
    auto largest = servedPlace("Largest", xml(largeForecastDocument(ZEForecastConnection::kMaximumForecastSteps,
        ZEForecastConnection::kMaximumForecastTextBytes - std::string("Tuesday").size())));
    expected.push_back("started Largest (1)");
    expected.push_back("finished Largest (3)");
    expected.push_back("queue done");

    // Queued in the order in which the expected lines were built. The queue keeps that order, so
    // the lists can be compared as a whole.
    for (const auto& p : places)
        connection_->startLoadingForecastForPlace(p);
    connection_->startLoadingForecastForPlace(good);
    connection_->startLoadingForecastForPlace(largest);
    ASSERT_TRUE(runUntilQueueDone());

    std::vector<std::string> seen;
    for (const std::string& event : observer_->events) {
        // Finding the prefix at position 0 means "starts with". Queued lines are left out because
        // they all come up front, while the places are being added, and say nothing about the
        // outcomes.
        if (event.rfind("queued ", 0) != 0)
            seen.push_back(event);
    }
    EXPECT_EQ(seen, expected);
    for (const auto& p : places) {
        EXPECT_EQ(p->forecastState(), ZEForecastState::Failed) << p->name();
        ASSERT_EQ(p->forecastSummary().size(), 1u) << p->name();
        EXPECT_EQ(p->forecastSummary()[0].period(), "earlier") << p->name();
        EXPECT_EQ(p->forecastDictonary().count("2016-05-01"), 1u) << p->name();
        ASSERT_EQ(p->forecastText().size(), 1u) << p->name();
        EXPECT_EQ(p->forecastText()[0].title(), "Earlier") << p->name();
        EXPECT_EQ(p->geobase(), "earlier") << p->name();
        // The update time was never set on these places, and a failure must not stamp it: the
        // place would otherwise look freshly loaded.
        EXPECT_EQ(p->forecastLastUpdated(), std::nullopt) << p->name();
    }
    // Exactly three steps are enough.
    EXPECT_EQ(good->forecastState(), ZEForecastState::Loaded);

    // One retry alert per failed place, in order, each carrying its place.
    const auto shown = alerts();
    // The alerts add up instead of replacing each other, and TwoSteps gets one although it failed
    // without an error. The size is asserted before the loop indexes into the list.
    ASSERT_EQ(shown.size(), places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        // The visible alerts come as the platform's base type; the place is known to the derived
        // one.
        auto* alert = dynamic_cast<ZEAlertView*>(shown[i].get());
        ASSERT_NE(alert, nullptr);
        // Compares pointers: the alert must hold the very place that failed, since a retry acts on
        // that object.
        EXPECT_EQ(alert->place(), places[i]);
    }
}

// A reply of unannounced length that never ends was read up to the engine's general 32 MB before it
// failed, as a transport error. The document's own cap stops it while it streams, and the place
// fails as it does for a document that is not well-formed.
TEST_F(ZEForecastConnectionTest, AFloodingReplyIsCutOffAtTheDocumentsCapAndFailsAsAMalformedDocument)
{
    // Made with place() and not servedPlace(), because the endless reply is set up on the server
    // separately.
    auto flooded = place("Flooded", "/place/Norway/Test/Flooded/");
    server_.flood("/place/Norway/Test/Flooded/varsel.xml");
    connection_->startLoadingForecastForPlace(flooded);
    ASSERT_TRUE(runUntilQueueDone());
    // Domain and code are those of the Malformed row above. A transport failure would read
    // NSURLErrorDomain instead.
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Flooded (1)",
        "failed Flooded (2) APURLConnectionErrorDomain 0", "queue done"}));
}

TEST_F(ZEForecastConnectionTest, RetryAlertQueuesThePlaceAgain)
{
    // An error status with no body is enough to fail the place and bring up the alert.
    auto place = servedPlace("Flaky", xml("", 503));
    connection_->startLoadingForecastForPlace(place);
    ASSERT_TRUE(runUntilQueueDone());
    ASSERT_EQ(alerts().size(), 1u);
    auto alert = alerts()[0];
    EXPECT_EQ(alert->title(), "Download failed");
    EXPECT_EQ(alert->message(), "The forecast for Flaky could not be downloaded. Do you want to try again?");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Later");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Try again");

    // "Later" does nothing.
    observer_->events.clear();
    ASSERT_TRUE(alert->tapButton(0));
    EXPECT_TRUE(observer_->events.empty());
    EXPECT_EQ(place->forecastState(), ZEForecastState::Failed);

    // The first alert has been answered, so a second failure is needed to get a fresh one. Finding
    // exactly one alert afterwards also shows that the first has gone.
    connection_->startLoadingForecastForPlace(place);
    ASSERT_TRUE(runUntilQueueDone());
    ASSERT_EQ(alerts().size(), 1u);
    // Replaces the reply on the same path. It has to happen before the tap, because the tap starts
    // the download straight away.
    server_.reply("/place/Norway/Test/Flaky/varsel.xml", xml(forecastDocument(4)));
    observer_->events.clear();
    platform::ScopedLogCapture log;
    ASSERT_TRUE(alerts()[0]->tapButton(ZEForecastConnection::kRetryButtonIndex));
    EXPECT_TRUE(log.contains("ZEForecastConnection: Did restart download for place: Flaky"));
    // The connection is idle at the tap, so the place goes directly to loading. That is why the
    // list below has no "queued" line.
    EXPECT_EQ(place->forecastState(), ZEForecastState::Loading);
    ASSERT_TRUE(runUntilQueueDone());
    EXPECT_EQ(place->forecastState(), ZEForecastState::Loaded);
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Flaky (1)", "finished Flaky (3)", "queue done"}));
}

TEST_F(ZEForecastConnectionTest, OfflineFailureTellsTheObserversButShowsNoAlert)
{
    // The reply stalls after its first byte, so the download stays open and the failure below is
    // the only thing that can end it.
    ScriptedReply stalled = xml(forecastDocument(4));
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    auto place = servedPlace("Offline", stalled);
    auto next = servedPlace("Next", xml(forecastDocument(4)));
    connection_->startLoadingForecastForPlace(place);
    connection_->startLoadingForecastForPlace(next);
    // Waits for the request to reach the server, so the injected error hits a download that is
    // really under way.
    ASSERT_TRUE(runUntilStarted(1));

    // What the download object reports when the device has no network.
    ASSERT_TRUE(connection_->forecastConnection());
    // The error is handed to the connection as if its current download had reported it. Going
    // offline cannot be provoked over the loopback interface.
    connection_->didFailDownloadingWithError(*connection_->forecastConnection(),
        platform::makeURLError(platform::URLErrorCode::NotConnectedToInternet));
    // The place has failed by the time the call returns, before the run loop runs again. The queue
    // still moves on, so Next is tried even after an offline error.
    EXPECT_EQ(place->forecastState(), ZEForecastState::Failed);
    EXPECT_TRUE(alerts().empty());
    ASSERT_TRUE(runUntilQueueDone());
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Offline (1)", "queued Next (0)",
                                     "failed Offline (2) NSURLErrorDomain -1009", "started Next (1)", "finished Next (3)",
                                     "queue done"}));
}

// A run with no screens (ze-weather-headless) installs no retry offer: a failure is told to the
// observers and the queue goes on, with no alert and no interface.
TEST_F(ZEForecastConnectionTest, WithoutARetryOfferAFailureOnlyTellsTheObservers)
{
    // An empty offer removes the one installed by SetUp. The setting is static, and the next
    // test's SetUp installs it again.
    ZEForecastConnection::setRetryOffer({});
    auto place = servedPlace("Failing", xml("", 503));
    auto next = servedPlace("Next", xml(forecastDocument(4)));
    connection_->startLoadingForecastForPlace(place);
    connection_->startLoadingForecastForPlace(next);
    ASSERT_TRUE(runUntilQueueDone());
    EXPECT_EQ(place->forecastState(), ZEForecastState::Failed);
    EXPECT_EQ(next->forecastState(), ZEForecastState::Loaded);
    EXPECT_TRUE(alerts().empty());
}

// The retry alert answers on the connection that failed the place: one that is gone is not
// brought back, and its place stays failed.
TEST_F(ZEForecastConnectionTest, ARetryAfterTheConnectionIsGoneDoesNothing)
{
    auto place = servedPlace("Orphan", xml("", 503));
    connection_->startLoadingForecastForPlace(place);
    ASSERT_TRUE(runUntilQueueDone());
    ASSERT_EQ(alerts().size(), 1u);
    // Drops the connection while its alert is still on screen, so the tap below finds nobody to
    // restart the download.
    connection_.reset();
    platform::ScopedLogCapture log;
    ASSERT_TRUE(alerts()[0]->tapButton(ZEForecastConnection::kRetryButtonIndex));
    EXPECT_FALSE(log.contains("Did restart download"));
    EXPECT_EQ(place->forecastState(), ZEForecastState::Failed);
}

TEST_F(ZEForecastConnectionTest, AParseThatBringsNoDocumentFailsThePlace)
{
    // Both places get a stalled reply, so no real document can arrive and compete with the
    // injected results.
    ScriptedReply stalled = xml(forecastDocument(4));
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    auto first = servedPlace("First", stalled);
    auto second = servedPlace("Second", stalled);
    connection_->startLoadingForecastForPlace(first);
    connection_->startLoadingForecastForPlace(second);
    ASSERT_TRUE(runUntilStarted(1));
    // What the download object reports for a parser that answered without a result, or with one
    // of another type.
    connection_->didFinishParsing(*connection_->forecastConnection());
    // The first call has already failed First and started Second, so forecastConnection() now
    // returns another download than it did one line earlier. The int stands for a result of the
    // wrong type.
    connection_->didFinishParsing(*connection_->forecastConnection(), std::any(42));
    EXPECT_EQ(first->forecastState(), ZEForecastState::Failed);
    EXPECT_EQ(second->forecastState(), ZEForecastState::Failed);
    EXPECT_FALSE(connection_->isProcessingForecastPlace());
    // One alert per place: a missing document is treated like any other failure that can be
    // retried.
    EXPECT_EQ(alerts().size(), 2u);
}

TEST_F(ZEForecastConnectionTest, CancellingTheRunningPlaceStartsTheNextAndAWaitingOneIsOnlyRemoved)
{
    // Running and Last stall so that they stay active for as long as the test needs them. Waiting
    // never gets its turn.
    ScriptedReply stalled = xml(forecastDocument(4));
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    auto running = servedPlace("Running", stalled);
    auto waiting = servedPlace("Waiting", xml(forecastDocument(4)));
    auto last = servedPlace("Last", stalled);
    for (const auto& p : {running, waiting, last})
        connection_->startLoadingForecastForPlace(p);
    ASSERT_TRUE(runUntilStarted(1));
    // Clears the start and queue events, so the lists below hold just what the cancellations
    // cause.
    observer_->events.clear();

    connection_->stopLoadingForecastForPlace(waiting);
    // A place that was only waiting is taken out quietly: its state stays as it was and no
    // observer is told.
    EXPECT_EQ(waiting->forecastState(), ZEForecastState::Queued);
    EXPECT_EQ(connection_->downloadQueue(), (std::vector<std::shared_ptr<ZEForecastPlace>>{running, last}));
    EXPECT_TRUE(observer_->events.empty());

    // Keeps the download object alive beyond its cancellation, because it is passed as the sender
    // of late reports further down.
    const std::shared_ptr<APURLConnection> cancelled = connection_->forecastConnection();
    connection_->stopLoadingForecastForPlace(running);
    // Cancelling sets the state to failed but sends no failure event and offers no retry. The next
    // place starts within the same call.
    EXPECT_EQ(running->forecastState(), ZEForecastState::Failed);
    EXPECT_EQ(connection_->forecastPlaceUnderProcessing(), last);
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Last (1)"}));

    // Whatever the cancelled download could still report reaches neither its place nor the next.
    const auto document = ZEForecastDataParser().parseData(forecastDocumentBytes(4));
    ASSERT_TRUE(document.ok());
    // The document is valid and has enough steps to load, so it can only be ignored because its
    // sender is no longer the current download. The late error after it is turned away for the
    // same reason.
    connection_->didFinishParsing(*cancelled, std::any(*document));
    connection_->didFailDownloadingWithError(*cancelled, APURLConnection::errorWithCode(APURLConnectionErrorCode::ServerError, 500));
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Last (1)"}));
    EXPECT_EQ(last->forecastState(), ZEForecastState::Loading);
    EXPECT_TRUE(last->forecastSummary().empty());
    EXPECT_TRUE(running->forecastSummary().empty());
    EXPECT_TRUE(alerts().empty());

    // Nothing is left to start, so cancelling the last place reports "queue done" before the call
    // returns.
    connection_->stopLoadingForecastForPlace(last);
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Last (1)", "queue done"}));
    EXPECT_FALSE(connection_->isProcessingForecastPlace());
    EXPECT_TRUE(alerts().empty());
}

TEST_F(ZEForecastConnectionTest, APlaceQueuedAgainWhenItsCancelEmptiedTheQueueLoadsAndTheQueueDoesNotStall)
{
    // An observer that queues every stale place again once the queue runs empty: the cancelled
    // place comes straight back and must really load, not be dropped from under its new download.
    auto place = servedPlace("Again", xml(forecastDocument(4), 200, ReplyDelivery::StallAfterFirstByte));
    // Lets the observer queue the place a single time. The place ends up failed and without a
    // summary, so it would count as stale at every "queue done" and the final wait would never
    // end.
    bool queuedAgain = false;
    observer_->onEvent = [&](const std::string& event) {
        if (event == "queue done" && !queuedAgain) {
            queuedAgain = true;
            connection_->startLoadingForecastForPlacesIfNeeded({place});
        }
    };
    connection_->startLoadingForecastForPlace(place);
    ASSERT_TRUE(runUntilStarted(1));

    // The observer runs inside this call and queues the place again before it returns. The
    // connection must not go on to remove the place by identity, as the entry now belongs to the
    // new download.
    connection_->stopLoadingForecastForPlace(place);
    ASSERT_TRUE(queuedAgain);
    // The place is in the queue exactly once, as the new entry.
    EXPECT_EQ(connection_->downloadQueue(), (std::vector<std::shared_ptr<ZEForecastPlace>>{place}));
    EXPECT_EQ(place->forecastState(), ZEForecastState::Loading);
    EXPECT_NE(connection_->forecastConnection(), nullptr);

    // A place queued behind the new download is not held up once that download ends.
    auto next = servedPlace("Next", xml(forecastDocument(4)));
    connection_->startLoadingForecastForPlace(next);
    // The cancelled download made the first request, so the new one is the second.
    ASSERT_TRUE(runUntilStarted(2));
    // Ends the held download. The place fails, and Next behind it must still get its turn.
    server_.releaseStalledReplies();
    ASSERT_TRUE(runUntilQueueDone());
    EXPECT_EQ(place->forecastState(), ZEForecastState::Failed);
    EXPECT_EQ(next->forecastState(), ZEForecastState::Loaded);
    // Once the queue is empty no download object is kept.
    EXPECT_EQ(connection_->forecastConnection(), nullptr);
}

TEST_F(ZEForecastConnectionTest, FirstPriorityMovesAPlaceRightBehindTheRunningDownload)
{
    ScriptedReply stalled = xml(forecastDocument(4));
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    // The stalled replies keep A at the front, so the order of the queue stays still while it is
    // inspected.
    std::vector<std::shared_ptr<ZEForecastPlace>> places;
    for (const char* name : {"A", "B", "C", "D"})
        places.push_back(servedPlace(name, stalled));
    for (int i = 0; i < 3; ++i)
        connection_->startLoadingForecastForPlace(places[i]);
    // D is not in the queue yet. It goes to position 1, because position 0 belongs to the running
    // download, which is not interrupted: A, B, C becomes A, D, B, C.
    connection_->startLoadingForecastForPlaceWithFirstPriority(places[3]);
    EXPECT_EQ(connection_->downloadQueue(), (std::vector{places[0], places[3], places[1], places[2]}));
    // Already at position 1: stays.
    connection_->startLoadingForecastForPlaceWithFirstPriority(places[3]);
    EXPECT_EQ(connection_->downloadQueue(), (std::vector{places[0], places[3], places[1], places[2]}));
    // Empties the queue, so nothing is left running for TearDown. Stopping A starts D, B and C are
    // merely removed, and stopping D ends the queue.
    for (const auto& p : places)
        connection_->stopLoadingForecastForPlace(p);
}

TEST_F(ZEForecastConnectionTest, DuplicatesAndPlacesWithoutAddressAreSkipped)
{
    ScriptedReply stalled = xml(forecastDocument(4));
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    auto place = servedPlace("Twice", stalled);
    // The local variable hides the fixture's method of the same name, hence this->. An empty
    // address means there is nothing to download.
    auto noAddress = this->place("Nowhere", "");
    platform::ScopedLogCapture log;
    connection_->startLoadingForecastForPlace(place);
    // The place is already being loaded, so the second call adds nothing and only logs that it was
    // skipped.
    connection_->startLoadingForecastForPlace(place);
    connection_->startLoadingForecastForPlace(noAddress);
    EXPECT_EQ(connection_->downloadQueue().size(), 1u);
    EXPECT_TRUE(log.contains("ZEForecastConnection: Skipping adding place: Twice"));
    EXPECT_TRUE(log.contains("ZEForecastConnection: Skipping adding place: Nowhere"));
    // No forecast is loaded here, which would normally make a place stale, but without an address
    // it can never be updated.
    EXPECT_FALSE(ZEForecastConnection::isForecastInNeedOfUpdate(noAddress));
    connection_->stopLoadingForecastForPlace(place);
}

TEST_F(ZEForecastConnectionTest, ObserversMayRemoveThemselvesAndOthersFromACallback)
{
    // Delivery follows the order of registration: the fixture's observer, then second, then third.
    auto second = std::make_shared<RecordingObserver>();
    auto third = std::make_shared<RecordingObserver>();
    connection_->addDelegate(second);
    connection_->addDelegate(third);
    connection_->addDelegate(second); // once only
    observer_->onEvent = [&](const std::string& event) {
        if (event.rfind("started", 0) == 0) {
            // Removes the observer that is being called at this moment, and then the one due next.
            // The connection must neither lose its position in the list nor still call second for
            // the event in progress.
            connection_->removeDelegate(observer_.get());
            connection_->removeDelegate(second.get());
        }
    };
    auto place = servedPlace("Observed", xml(forecastDocument(4)));
    connection_->startLoadingForecastForPlace(place);
    ASSERT_TRUE(runUntilQueueDone());
    EXPECT_EQ(observer_->events, (std::vector<std::string>{"started Observed (1)"}));
    // Removed before its turn came, so it does not even see the "started" event that was being
    // delivered.
    EXPECT_TRUE(second->events.empty());
    // Third is called once per event in spite of the two removals ahead of it.
    EXPECT_EQ(third->events, (std::vector<std::string>{"started Observed (1)", "finished Observed (3)", "queue done"}));
    EXPECT_FALSE(connection_->hasDelegate(observer_.get()));
    EXPECT_TRUE(connection_->hasDelegate(third.get()));
}

TEST_F(ZEForecastConnectionTest, ObserverCancellingThePlaceFromItsFailureMovesTheQueueOnOnce)
{
    auto broken = servedPlace("Broken", xml("", 500));
    auto next = servedPlace("Next", xml(forecastDocument(4)));
    // The connection is already dealing with the failure when the observer cancels the same place.
    // If both moved the queue on, Next could be dropped or the end be reported twice.
    observer_->onEvent = [&](const std::string& event) {
        if (event.rfind("failed Broken", 0) == 0)
            connection_->stopLoadingForecastForPlace(broken);
    };
    connection_->startLoadingForecastForPlace(broken);
    connection_->startLoadingForecastForPlace(next);
    ASSERT_TRUE(runUntilQueueDone());
    EXPECT_EQ(next->forecastState(), ZEForecastState::Loaded);
    // Counts the events instead of comparing the whole list, because moving on twice would show as
    // a second "queue done".
    EXPECT_EQ(std::count(observer_->events.begin(), observer_->events.end(), "queue done"), 1);
}

// Fixture for the staleness rule. It has no server, since the rule depends on the place's stored
// values and the current time, not on a download.
class ZEForecastConnectionStaleRuleTest : public SettingsFixture {
protected:
    // 2016-05-03 at `hour`:`minute`:`second` in Oslo (summer time, UTC+2).
    static platform::Date osloTime(int day, int hour, int minute, int second = 0)
    {
        platform::DateComponents c;
        c.year = 2016;
        c.month = 5;
        c.day = day;
        c.hour = hour;
        c.minute = minute;
        c.second = second;
        // The time zone is given explicitly, so the result does not depend on the default zone a
        // test has set.
        return *platform::Calendar(*platform::TimeZone::timeZoneWithName("Europe/Oslo")).dateFromComponents(c);
    }
    // Has all that a fresh place needs: an address, a summary of one empty step and an update
    // time. Tests take away one of them at a time to see its effect.
    std::shared_ptr<ZEForecastPlace> loadedAt(platform::Date when)
    {
        auto place = ZEForecastPlace::create();
        place->setName("Oslo");
        place->setForecastURL(kOsloPath);
        place->setForecastSummary({ZEForecastData()});
        place->setForecastLastUpdated(when);
        return place;
    }
};

TEST_F(ZEForecastConnectionStaleRuleTest, TheLastLoadBeforeTheLatestEightMinutesPastDecides)
{
    launch("en-GB");
    // The default time zone is shared state, so it is set back at the end of the test.
    platform::TimeZone::setDefaultTimeZone(platform::TimeZone::timeZoneWithName("Europe/Oslo"));
    struct Case {
        platform::Date lastLoaded;
        platform::Date now;
        bool stale;
    };
    // A forecast is stale when it was loaded before the latest update time, at eight minutes past
    // an hour. At 10:07:59 that is still 09:08, so a load at 10:07 is fresh; one second later it
    // is 10:08 and the same load is stale.
    const Case cases[] = {
        {osloTime(3, 10, 7), osloTime(3, 10, 7, 59), false}, // previous update 09:08
        {osloTime(3, 10, 7), osloTime(3, 10, 8, 0), true},
        {osloTime(3, 10, 8), osloTime(3, 10, 30), false},     // exactly at the update time: fresh
        {osloTime(2, 23, 7), osloTime(3, 0, 5), true},        // 00:05 looks back to 23:08 the day before
        {osloTime(2, 23, 8), osloTime(3, 0, 5), false},
    };
    for (const Case& c : cases) {
        platform::ScopedManualClock clock(c.now);
        EXPECT_EQ(ZEForecastConnection::isForecastInNeedOfUpdate(loadedAt(c.lastLoaded)), c.stale)
            << c.lastLoaded.timeIntervalSince1970() << " at " << c.now.timeIntervalSince1970();
    }
    // The nights the clocks change (UTC seconds): the latest update never lies ahead of now.
    const Case clockChanges[] = {
        // 2016-03-27 03:05 summer time (01:05 UTC); 02:08 does not exist, the update was 01:08 (00:08 UTC).
        {platform::Date::fromTimeIntervalSince1970(1459040460), platform::Date::fromTimeIntervalSince1970(1459040700), false},
        {platform::Date::fromTimeIntervalSince1970(1459037220), platform::Date::fromTimeIntervalSince1970(1459040700), true},
        // 2016-10-30 02:30 summer time (00:30 UTC), before 02:00 comes again: the update was 02:08 summer time.
        {platform::Date::fromTimeIntervalSince1970(1477787340), platform::Date::fromTimeIntervalSince1970(1477787400), false},
        {platform::Date::fromTimeIntervalSince1970(1477786020), platform::Date::fromTimeIntervalSince1970(1477787400), true},
        // 2016-10-30 02:30 winter time (01:30 UTC): the update was 02:08 winter time (01:08 UTC).
        {platform::Date::fromTimeIntervalSince1970(1477789800), platform::Date::fromTimeIntervalSince1970(1477791000), false},
        {platform::Date::fromTimeIntervalSince1970(1477789620), platform::Date::fromTimeIntervalSince1970(1477791000), true},
    };
    // In the first pair now is 1459040700 and the update was at 1459037280, 57 minutes earlier. A
    // load at 1459040460 comes after it and is fresh; one at 1459037220 is a minute too early and
    // is stale.
    for (const Case& c : clockChanges) {
        platform::ScopedManualClock clock(c.now);
        // An update time ahead of now would make every forecast stale, even one loaded a moment
        // ago.
        EXPECT_LE(ZEForecastConnection::previousUpdateTime(c.now), c.now);
        EXPECT_EQ(ZEForecastConnection::isForecastInNeedOfUpdate(loadedAt(c.lastLoaded)), c.stale)
            << c.lastLoaded.timeIntervalSince1970() << " at " << c.now.timeIntervalSince1970();
    }

    platform::ScopedManualClock clock(osloTime(3, 12, 0));
    // Loaded at 11:59 with the last update at 11:08, so by time alone this place is fresh. The
    // missing summary decides.
    auto noSummary = loadedAt(osloTime(3, 11, 59));
    noSummary->setForecastSummary({});
    EXPECT_TRUE(ZEForecastConnection::isForecastInNeedOfUpdate(noSummary));
    auto neverLoaded = loadedAt(osloTime(3, 11, 59));
    // Has a summary but no update time, so there is nothing to compare and the place counts as
    // stale.
    neverLoaded->setForecastLastUpdated(std::nullopt);
    EXPECT_TRUE(ZEForecastConnection::isForecastInNeedOfUpdate(neverLoaded));
    // A null place is accepted and needs no update.
    EXPECT_FALSE(ZEForecastConnection::isForecastInNeedOfUpdate(nullptr));
    platform::TimeZone::setDefaultTimeZone(std::nullopt);
}

TEST_F(ZEForecastConnectionStaleRuleTest, OnlyStalePlacesAreQueuedAndQueuedPlacesKeepTheirState)
{
    launch("en-GB");
    platform::TimeZone::setDefaultTimeZone(platform::TimeZone::timeZoneWithName("Europe/Oslo"));
    // At 12:00 the latest update was at 11:08, so a load at 11:30 is fresh and one at 11:00 is
    // stale.
    platform::ScopedManualClock clock(osloTime(3, 12, 0));
    const std::string previousHost = ZEForecastServer::host();
    // An unroutable host keeps the stale place's download busy or failing; either way it was queued.
    ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:9"));
    auto connection = std::make_shared<ZEForecastConnection>();
    // The places' own start and stop methods used further down act on the shared connection, so it
    // has to be the one this test inspects.
    ZEForecastConnection::setSharedInstanceForTesting(connection);

    auto fresh = loadedAt(osloTime(3, 11, 30));
    // Starts from a wrong state on purpose: a fresh place is not downloaded, but asking for it
    // corrects its state to loaded.
    fresh->setForecastState(ZEForecastState::Failed);
    auto stale = loadedAt(osloTime(3, 11, 0));
    EXPECT_TRUE(connection->startLoadingForecastForPlacesIfNeeded({fresh, stale}));
    EXPECT_EQ(fresh->forecastState(), ZEForecastState::Loaded);
    // Read without running the run loop in between, so no answer or error from the host can have
    // been handled yet.
    EXPECT_EQ(stale->forecastState(), ZEForecastState::Loading);
    // A place without a forecast address has nothing loaded: a position place still waiting for
    // its position, or one whose search failed, keeps saying so.
    for (ZEForecastState waiting : {ZEForecastState::PositionPending, ZEForecastState::PositionFailed}) {
        auto position = ZEForecastPlace::create();
        position->setForecastState(waiting);
        connection->startLoadingForecastForPlacesIfNeeded({position});
        EXPECT_EQ(position->forecastState(), waiting);
    }
    // Asked again while it loads, and now fresh, the loading place keeps its state.
    stale->setForecastLastUpdated(osloTime(3, 11, 59));
    EXPECT_TRUE(connection->startLoadingForecastForPlacesIfNeeded({stale}));
    EXPECT_EQ(stale->forecastState(), ZEForecastState::Loading);

    // The place's own entries go through the shared connection.
    stale->stopLoading();
    EXPECT_EQ(stale->forecastState(), ZEForecastState::Failed);
    EXPECT_FALSE(connection->isProcessingForecastPlace());
    // The place is fresh, so asking it to load leaves the connection idle.
    fresh->startLoadingIfNeeded();
    EXPECT_FALSE(connection->isProcessingForecastPlace());
    // Moves the load time back before 11:08, which makes the place stale again and lets its own
    // method start a download.
    stale->setForecastLastUpdated(osloTime(3, 11, 0));
    stale->startLoadingIfNeeded();
    EXPECT_EQ(connection->forecastPlaceUnderProcessing(), stale);
    stale->stopLoading();

    // Takes the connection out of the shared slot, so later tests do not find this one with its
    // leftover state.
    ZEForecastConnection::setSharedInstanceForTesting(nullptr);
    ASSERT_TRUE(ZEForecastServer::setHost(previousHost));
    platform::TimeZone::setDefaultTimeZone(std::nullopt);
}

} // namespace

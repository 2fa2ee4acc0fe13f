#include "app/ZESearchLocationConnection.h"
#include "app/ZESearchTextConnection.h"

#include "app/ZEForecastSearchLocationParser.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "tests/app/SandboxServerFixture.h"
#include "tests/support/ScriptedLocationProvider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Records every callback as one line: "location <code>", "place <name>", "no place", "lookup <code>".
class RecordingDelegate : public ZESearchLocationConnectionDelegate {
public:
    void searchLocationConnectionDidFailLoadingLocationWithError(ZESearchLocationConnection&, const platform::Error& error) override
    {
        events.push_back("location " + std::to_string(error.code()));
        locationError = error;
    }
    void searchLocationConnectionDidFailLoadingLocationPlaceWithError(ZESearchLocationConnection&,
        const std::optional<platform::Error>& error) override
    {
        events.push_back(error ? "lookup " + std::to_string(error->code()) : "no place");
    }
    void searchLocationConnectionDidFinishLoadingLocationPlace(ZESearchLocationConnection&,
        const std::shared_ptr<ZEForecastPlace>& place) override
    {
        events.push_back("place " + place->name());
        types.push_back(place->type());
    }

    std::vector<std::string> events;
    std::vector<std::string> types;
    std::optional<platform::Error> locationError;
};

class ZESearchLocationConnectionTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        serveSandbox("/_/websvc/latlon2p.aspx");
        search_->setDelegate(delegate_);
    }

    void TearDown() override
    {
        search_.reset();
        SandboxServerFixture::TearDown();
    }

    // A fix at `coordinate` taken `ageSeconds` ago.
    static platform::Location fix(platform::LocationCoordinate2D coordinate, double ageSeconds)
    {
        const platform::Date now = platform::Clock::current().now();
        return {coordinate, 65, platform::Date(now.timeIntervalSinceReferenceDate() - ageSeconds)};
    }

    bool runUntil(const std::function<bool()>& done) { return platform::RunLoop::main().runUntil(done, 20); }

    std::shared_ptr<platform::testing::ScriptedLocationProvider> provider_
        = std::make_shared<platform::testing::ScriptedLocationProvider>(platform::AuthorizationStatus::AuthorizedWhenInUse);
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ZESearchLocationConnection> search_ = ZESearchLocationConnection::create(provider_);
};

TEST_F(ZESearchLocationConnectionTest, AnOldFixIsIgnoredAndAFreshOneIsLookedUp)
{
    search_->startLocationSearch();
    EXPECT_EQ(search_->locationStatus(), 1);
    EXPECT_EQ(provider_->authorizationRequests(), 1);

    // Kilometres from the fresh fix below, so the distance filter lets the fresh one through.
    provider_->deliverFix(fix({59.95, 10.75}, 5 * 60));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(search_->locationStatus(), 1);
    EXPECT_TRUE(server_.requests().empty());

    provider_->deliverFix(fix({59.9, 10.75}, 10));
    ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(search_->locationStatus(), 0);
    EXPECT_FALSE(provider_->isStarted());
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"place Oslo"}));
    ASSERT_EQ(server_.requests().size(), 1u);
    const auto query = server_.requests()[0].query;
    EXPECT_EQ(query.find("lat")->second, "59.900000");
    EXPECT_EQ(query.find("lon")->second, "10.750000");
    EXPECT_EQ(query.find("spr")->second, "eng");
}

// The lookup always asked in Bokmål: an English device's list named the kind of the place found at
// its position "By" where a place searched for reads "City". It asks in the searches' language.
TEST_F(ZESearchLocationConnectionTest, ThePlaceFoundNamesItsKindInTheSearchesLanguage)
{
    struct Case {
        const char* device;
        const char* asked;
        const char* type;
    } const cases[] = {{"en-GB", "eng", "City"}, {"nb-NO", "nob", "By"}, {"nn-NO", "nob", "By"}, {"sv-SE", "eng", "City"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        launch(c.device);
        ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(server_.port())));
        EXPECT_EQ(ZESearchLocationConnection::lookupURLForCoordinate({59.9, 10.75}),
            ZEForecastServer::baseURL() + "/_/websvc/latlon2p.aspx?lat=59.900000&lon=10.750000&spr=" + c.asked);
        EXPECT_EQ(ZESearchTextConnection::searchURLForString("Oslo"),
            ZEForecastServer::baseURL() + "/_/websvc/soek.aspx?sted=Oslo&spr=" + c.asked);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto search = ZESearchLocationConnection::create(provider_);
        search->setDelegate(delegate);
        search->startLocationSearch();
        provider_->deliverFix(fix({59.9, 10.75}, 10));
        ASSERT_TRUE(runUntil([&] { return !delegate->events.empty(); }));
        EXPECT_EQ(delegate->types, std::vector<std::string>{c.type});
    }
}

TEST_F(ZESearchLocationConnectionTest, LocationErrorsOtherThanUnknownStopTheSearch)
{
    search_->startLocationSearch();
    provider_->deliverError(platform::LocationErrorLocationUnknown);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(search_->locationStatus(), 1);
    EXPECT_TRUE(delegate_->events.empty());

    provider_->deliverError(platform::LocationErrorDenied);
    ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(search_->locationStatus(), 0);
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"location 1"}));
}

TEST_F(ZESearchLocationConnectionTest, NothingArrivesAfterAStop)
{
    // A fix after stopLocationSearch starts no lookup.
    search_->startLocationSearch();
    search_->stopLocationSearch();
    EXPECT_EQ(search_->locationStatus(), 0);
    EXPECT_FALSE(provider_->isStarted());
    provider_->deliverFix(fix({59.9, 10.75}, 10));
    provider_->deliverError(platform::LocationErrorDenied);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(delegate_->events.empty());

    // Outcomes of a download object that is not the running lookup's are ignored, and the running
    // lookup still reports.
    auto stale = std::make_shared<APURLConnection>();
    search_->startLocationSearchForLocation(fix({69.65, 18.96}, 0)); // Tromsø
    search_->didFinishParsing(*stale, std::any(ZEForecastSearchLocationParser::Places{ZEForecastPlace::create()}));
    search_->didFailDownloadingWithError(*stale, APURLConnection::errorWithCode(APURLConnectionErrorCode::ServerError, 500));
    EXPECT_TRUE(delegate_->events.empty());
    ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"place Tromsø"}));
}

// The search gave up after 20 seconds without a fix: a user who took longer to answer the question
// for the position saw an error and a failed position row. It waits for as long as the fix is
// pending, however long the clock runs.
TEST_F(ZESearchLocationConnectionTest, ASearchWaitsForItsFixHoweverLongItTakes)
{
    platform::ScopedManualClock clock(platform::SystemClock().now());
    auto& manual = static_cast<platform::ManualClock&>(platform::Clock::current());
    provider_->setAuthorizationStatus(platform::AuthorizationStatus::NotDetermined);

    search_->startLocationSearch();
    for (const double seconds : {19.5, 0.5, 60.0, 600.0}) {
        manual.advance(seconds);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_TRUE(delegate_->events.empty()) << seconds;
        EXPECT_EQ(search_->locationStatus(), 1) << seconds;
        EXPECT_TRUE(provider_->isStarted()) << seconds;
    }
    // The position is still unknown: the search goes on.
    provider_->deliverError(platform::LocationErrorLocationUnknown);
    manual.advance(60);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(delegate_->events.empty());

    // The answer comes at last, then a fix: the place there is looked up.
    provider_->setAuthorizationStatus(platform::AuthorizationStatus::AuthorizedWhenInUse);
    provider_->deliverFix(fix({59.9, 10.75}, 10));
    ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"place Oslo"}));
    EXPECT_EQ(search_->locationStatus(), 0);
    EXPECT_FALSE(provider_->isStarted());
}

TEST_F(ZESearchLocationConnectionTest, OnlyTheFirstPlaceOfTheReplyIsDelivered)
{
    server_.reply("/_/websvc/latlon2p.aspx", platform::testing::replyWith(200, R"(<latlon2p><translation name="First" path="/sted/Norge/A/" /><translation name="Second" path="/sted/Norge/B/" /></latlon2p>)"));
    search_->startLocationSearchForLocation(fix({59.9, 10.75}, 0));
    ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"place First"}));
}

TEST_F(ZESearchLocationConnectionTest, LookupFailures)
{
    server_.reply("/_/websvc/latlon2p.aspx", platform::testing::replyWith(200, "<latlon2p></latlon2p>"));
    search_->startLocationSearchForLocation(fix({59.9, 10.75}, 0));
    ASSERT_TRUE(runUntil([&] { return delegate_->events.size() == 1; }));

    server_.reply("/_/websvc/latlon2p.aspx", platform::testing::replyWith(404, "gone"));
    search_->startLocationSearchForLocation(fix({59.9, 10.75}, 0));
    ASSERT_TRUE(runUntil([&] { return delegate_->events.size() == 2; }));

    // A reply that never ends is stopped at the lookup's cap while it streams, and fails as an
    // unreadable one.
    server_.flood("/_/websvc/latlon2p.aspx");
    search_->startLocationSearchForLocation(fix({59.9, 10.75}, 0));
    ASSERT_TRUE(runUntil([&] { return delegate_->events.size() == 3; }));

    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"no place", "lookup 1", "lookup 0"}));
}

TEST_F(ZESearchLocationConnectionTest, ALaterLookupReplacesTheRunningOne)
{
    search_->startLocationSearchForLocation(fix({60.39, 5.32}, 0)); // Bergen
    search_->startLocationSearchForLocation(fix({69.65, 18.96}, 0)); // Tromsø

    ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"place Tromsø"}));
}

} // namespace

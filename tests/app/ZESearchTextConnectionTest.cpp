/*
 * Runs the place search against a sandbox HTTP server and checks which callbacks its delegate
 * receives, and in what order. A test starts a search, turns the main run loop until the delegate
 * has recorded an outcome, then compares the recorded lines with an exact list. Failure tests swap
 * the canned reply for an error status, a broken page or an endless stream. The remaining tests
 * stop, replace, restart or release the search at awkward moments, where a late reply must neither
 * reach the delegate nor disturb the search that followed.
 */
#include "app/ZESearchTextConnection.h"

#include "platform/core/RunLoop.h"
#include "tests/app/SandboxServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Places = std::vector<std::shared_ptr<ZEForecastPlace>>;

// Records every callback as one line: "start", "fail <code>", "finish <first name>|<count>".
class RecordingSearchDelegate : public ZESearchTextConnectionDelegate {
public:
    void searchTextConnectionDidStartLoading(ZESearchTextConnection&) override { events.push_back("start"); }
    void searchTextConnectionDidFailLoadingWithError(ZESearchTextConnection&, const platform::Error& error) override
    {
        events.push_back("fail " + std::to_string(error.code()));
    }
    void searchTextConnectionDidFinishLoadingWithResults(ZESearchTextConnection& connection, const Places& places) override
    {
        // front() may not be called on an empty vector, so a search without hits is written with a
        // dash: no places gives "finish -|0", one place named Tromsø gives "finish Tromsø|1".
        events.push_back("finish " + (places.empty() ? std::string("-") : places.front()->name()) + "|" + std::to_string(places.size()));
        // Stored before the hook runs, because the hook may start the next search or release the
        // connection. Nothing here touches the connection after the hook.
        results = places;
        if (onFinish)
            onFinish(connection);
    }

    // Looks at the last event alone, so a search started later makes it false again: "start",
    // "finish Bergen|1", "start" has not ended. An empty record has not ended either.
    bool hasEnded() const { return !events.empty() && events.back() != "start"; }

    std::vector<std::string> events;
    Places results;
    std::function<void(ZESearchTextConnection&)> onFinish;
};

class ZESearchTextConnectionTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        // Registered for every test, so a test that needs another answer sets its own reply for
        // the same path afterwards.
        serveSandbox("/_/websvc/soek.aspx");
        search_->setDelegate(delegate_);
    }

    // Gives up at the limit of 20 and returns false, so a callback that never comes fails the
    // caller's assertion instead of hanging the run.
    bool runUntil(const std::function<bool()>& done) { return platform::RunLoop::main().runUntil(done, 20); }

    std::shared_ptr<RecordingSearchDelegate> delegate_ = std::make_shared<RecordingSearchDelegate>();
    std::shared_ptr<ZESearchTextConnection> search_ = ZESearchTextConnection::create();
};

TEST_F(ZESearchTextConnectionTest, FindsPlacesFromTheServersReply)
{
    // Sent raw, the ampersand would end the parameter early and the space would not be valid in
    // the address. The server must read back exactly this text in sted.
    search_->startLoadingPlacesForString("Tromsø & co");
    ASSERT_TRUE(runUntil([&] { return delegate_->hasEnded(); }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "finish -|0"}));
    ASSERT_EQ(server_.requests().size(), 1u);
    const auto query = server_.requests()[0].query;
    EXPECT_EQ(query.find("sted")->second, "Tromsø & co");
    EXPECT_EQ(query.find("spr")->second, "eng");

    // Cleared so that the next comparison sees the second search alone.
    delegate_->events.clear();
    search_->startLoadingPlacesForString("Trom");
    ASSERT_TRUE(runUntil([&] { return delegate_->hasEnded(); }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "finish Tromsø|1"}));
    EXPECT_EQ(delegate_->results.front()->forecastURL(), ZEForecastServer::baseURL() + "/place/Norway/Troms/Troms%C3%B8/Troms%C3%B8/varsel.xml");
    EXPECT_FALSE(search_->isLoading());
}

TEST_F(ZESearchTextConnectionTest, ANorwegianDeviceAsksInNorwegian)
{
    launch("nb-NO");
    // Å is U+00C5, the bytes C3 85 in UTF-8, hence %C3%85. On this device spr is nob, where the
    // search above sent eng.
    EXPECT_EQ(ZESearchTextConnection::searchURLForString("Å"), ZEForecastServer::baseURL() + "/_/websvc/soek.aspx?sted=%C3%85&spr=nob");
}

TEST_F(ZESearchTextConnectionTest, AServerErrorReachesTheDelegate)
{
    server_.reply("/_/websvc/soek.aspx", platform::testing::replyWith(500, "down"));
    search_->startLoadingPlacesForString("Oslo");
    ASSERT_TRUE(runUntil([&] { return delegate_->hasEnded(); }));
    // The delegate gets code 1, not the HTTP status 500.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "fail 1"}));
}

// An unreadable reply (an error page sent with 200) was reported as a search that found nothing.
TEST_F(ZESearchTextConnectionTest, AnUnreadableReplyIsAFailureNotAnEmptyResult)
{
    // With status 200 the status gives no reason to fail, so the body itself has to be rejected.
    server_.reply("/_/websvc/soek.aspx", platform::testing::replyWith(200, "<html><body>Service Unavailable"));
    search_->startLoadingPlacesForString("Oslo");
    ASSERT_TRUE(runUntil([&] { return delegate_->hasEnded(); }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "fail " + std::to_string(static_cast<int>(APURLConnectionErrorCode::ParseFailed))}));
}

// A reply of unannounced length that never ends was read up to the engine's general 32 MB. The
// search's own cap stops it while it streams, and it fails as an unreadable reply does.
TEST_F(ZESearchTextConnectionTest, AFloodingReplyIsCutOffAtItsCapAndFailsAsAnUnreadableOne)
{
    server_.flood("/_/websvc/soek.aspx");
    search_->startLoadingPlacesForString("Oslo");
    ASSERT_TRUE(runUntil([&] { return delegate_->hasEnded(); }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "fail " + std::to_string(static_cast<int>(APURLConnectionErrorCode::ParseFailed))}));
}

TEST_F(ZESearchTextConnectionTest, AStoppedOrReplacedSearchDeliversNothing)
{
    search_->startLoadingPlacesForString("Bergen");
    // Waits until the Bergen request has reached the server, so that the stop hits a search in
    // flight and not one still unsent.
    ASSERT_TRUE(runUntil([&] { return server_.requests().size() == 1; }));
    search_->stopLoadingPlaces();
    search_->startLoadingPlacesForString("Oslo");
    // No stop comes between these two starts: the new search itself has to replace the one for
    // Oslo.
    search_->startLoadingPlacesForString("Trom");

    ASSERT_TRUE(runUntil([&] { return delegate_->hasEnded(); }));
    // The replies to the stopped searches came first and were dropped.
    ASSERT_TRUE(runUntil([&] { return server_.requests().size() >= 2; }));
    // Lets replies that are still on their way be handled before the counts are taken.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate_->events.back(), "finish Tromsø|1");
    EXPECT_EQ(std::count(delegate_->events.begin(), delegate_->events.end(), "finish Tromsø|1"), 1);
    // Together the two counts show that the only finish in the record is the one for Trom.
    EXPECT_EQ(std::count_if(delegate_->events.begin(), delegate_->events.end(), [](const std::string& e) { return e.starts_with("finish"); }), 1);
}

TEST_F(ZESearchTextConnectionTest, LateOutcomesOfAStoppedSearchAreIgnoredAndDoNotEndTheNextOne)
{
    // What a stopped search's download object could still report: its late callbacks.
    auto stale = std::make_shared<APURLConnection>();
    // Calls the download callbacks directly, as start, success and failure, with a connection that
    // the search did not create. The search has to tell by the sender that they are not about its
    // current download.
    auto late = [&] {
        search_->didStartDownloading(*stale);
        search_->didFinishParsing(*stale, std::any(Places{ZEForecastPlace::create()}));
        search_->didFailDownloadingWithError(*stale, APURLConnection::errorWithCode(APURLConnectionErrorCode::ServerError, 500));
    };

    search_->startLoadingPlacesForString("Bergen");
    search_->stopLoadingPlaces();
    late();
    // "start" is recorded inside the call that starts the search, as the loop has not turned yet.
    // The three late calls add nothing.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start"}));

    search_->startLoadingPlacesForString("Trom");
    late();
    // If a late success or failure cleared the current download, this would already be false and
    // the reply for Trom would be lost.
    EXPECT_TRUE(search_->isLoading());
    ASSERT_TRUE(runUntil([&] { return delegate_->hasEnded(); }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "start", "finish Tromsø|1"}));
}

TEST_F(ZESearchTextConnectionTest, TheDelegateMayStartTheNextSearchFromItsCallback)
{
    int finished = 0;
    delegate_->onFinish = [&](ZESearchTextConnection& connection) {
        // Only the first finish starts another search; without the guard each finish would start
        // one more, without end.
        if (++finished == 1)
            connection.startLoadingPlacesForString("Trom");
    };
    search_->startLoadingPlacesForString("Bergen");

    ASSERT_TRUE(runUntil([&] { return finished == 2; }));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "finish Bergen|1", "start", "finish Tromsø|1"}));
}

TEST_F(ZESearchTextConnectionTest, TheDelegateMayDropTheConnectionFromItsCallback)
{
    // Drops the fixture's reference while the connection is still inside its own callback, so the
    // calling code has to cope with losing its owner at that point.
    delegate_->onFinish = [&](ZESearchTextConnection&) { search_.reset(); };
    search_->startLoadingPlacesForString("Bergen");

    ASSERT_TRUE(runUntil([&] { return search_ == nullptr; }));
    // Turns the loop once more, so that a second callback after the release would show in the
    // record.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "finish Bergen|1"}));
}

} // namespace

// The reports the place store and the settings send through the analytics manager: one event per
// change that happened, none for a change refused.

#include "app/ZEAnalyticsManager.h"
#include "app/ZEForecastServer.h"
#include "app/ZEPlaceManager.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Place = ZEPlaceManager::Place;

// Writes each report as one line of text in arrival order, so a single comparison checks kind,
// content, order and number. Events stand bare as "action name"; the two other kinds carry a
// prefix and cannot be mistaken for them.
class RecordingSink : public ZEAnalyticsSink {
public:
    void trackScreenView(std::string_view name) override { reports.push_back("view " + std::string(name)); }
    void trackEvent(std::string_view action, std::string_view name) override
    {
        reports.push_back(std::string(action) + " " + std::string(name));
    }
    void trackAudienceAction(std::string_view action) override { reports.push_back("audience " + std::string(action)); }
    std::vector<std::string> reports;
};

// Takes the place of the real loader, so that adding a place to the store starts no download.
class NoLoading : public ZEPlaceLoader {
public:
    void startLoadingIfNeeded(const Place&) override {}
    void stopLoading(const Place&) override {}
};

class AnalyticsReportsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE(ZEForecastServer::setHost("weather.test"));
        // launch() resets the shared state, so the store, its loader and the sink are set after
        // it. The sink comes last, which keeps reports made during the set-up out of the list.
        launch("en-GB");
        ZEPlaceManager::resetForTesting();
        ZEPlaceManager::setPlaceLoaderForTesting(std::make_shared<NoLoading>());
        ZEAnalyticsManager::setSink(sink_);
    }
    void TearDown() override
    {
        ZEAnalyticsManager::setSink(nullptr);
        ZEPlaceManager::setPlaceLoaderForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        SettingsFixture::TearDown();
    }

    // The address is built from the name, so two calls with "A" give separate objects with the
    // same address. The duplicate case below depends on that.
    static Place place(const std::string& name)
    {
        auto place = ZEForecastPlace::create();
        place->setName(name);
        place->setForecastURL("/place/Norway/Test/Test/" + name + "/");
        return place;
    }

    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(AnalyticsReportsTest, ThePlaceStoreReportsEachEditThatChangedTheList)
{
    // Seven calls give four reports: two adds, one move and one removal. The repeated add, the
    // move of an unlisted place and the second removal change nothing and stay silent.
    Place a = place("A"), b = place("B");
    ASSERT_TRUE(ZEPlaceManager::addLastVisitedPlace(a));
    ASSERT_TRUE(ZEPlaceManager::addLastVisitedPlace(b));
    EXPECT_FALSE(ZEPlaceManager::addLastVisitedPlace(place("A"))); // already listed
    ZEPlaceManager::moveLastVisitedPlace(a, 0);
    ZEPlaceManager::moveLastVisitedPlace(place("Elsewhere"), 0);  // not listed: nothing moves
    ZEPlaceManager::removeLastVisitedPlace(b);
    ZEPlaceManager::removeLastVisitedPlace(b);                     // gone already
    const std::vector<std::string> expected{
        "editing_places added_place", "editing_places added_place", "editing_places moved_place",
        "editing_places removed_place"};
    EXPECT_EQ(sink_->reports, expected);
}

TEST_F(AnalyticsReportsTest, ChoosingTheWrittenLanguageIsReported)
{
    ZESettingsManager::shared()->setSelectedLanguage(ZESelectedLanguageNynorsk);
    EXPECT_EQ(sink_->reports, std::vector<std::string>{"settings_changed set_language"});
}

} // namespace

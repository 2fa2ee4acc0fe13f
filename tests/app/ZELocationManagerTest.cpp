/*
 * Tests the location manager against a scripted provider. The first tests call its static checks
 * on permission and on the map area, which need no manager. The others run a manager under a
 * manual clock: they start it, move time or deliver a provider event, drain the main run loop, and
 * compare the strings that Recorder has gathered. What is recorded while starting is cleared
 * first, so the lists hold only what the step under test caused.
 */
#include "app/ZELocationManager.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "tests/support/ScriptedLocationProvider.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using platform::AuthorizationStatus;
using platform::LocationCoordinate2D;
using platform::RunLoop;
using platform::testing::ScriptedLocationProvider;

// Writes each callback down as a string, such as "fix" or "fail kCLErrorDomain 0", so one
// comparison covers the kind, order and number of events.
class Recorder : public ZELocationManagerDelegate {
public:
    void locationManagerDidChangeAuthorizationStatus(ZELocationManager&, std::int32_t status) override
    {
        events.push_back("status " + std::to_string(status));
    }
    void locationManagerDidReceiveNewLocation(ZELocationManager&, const platform::Location&) override { events.push_back("fix"); }
    void locationManagerDidFailWithError(ZELocationManager&, const platform::Error& error) override
    {
        events.push_back("fail " + error.domain() + " " + std::to_string(error.code()));
    }
    std::vector<std::string> events;
};

TEST(ZELocationManagerTest, AuthorisationPredicatesByStatus)
{
    // The two predicates are not opposites. NotDetermined counts as authorised, and Restricted is
    // neither authorised nor denied, so one cannot be worked out from the other.
    struct Case {
        AuthorizationStatus status;
        bool authorised, denied;
    } const cases[] = {
        {AuthorizationStatus::NotDetermined, true, false},
        {AuthorizationStatus::Restricted, false, false},
        {AuthorizationStatus::Denied, false, true},
        {AuthorizationStatus::AuthorizedAlways, true, false},
        {AuthorizationStatus::AuthorizedWhenInUse, true, false},
    };
    auto provider = std::make_shared<ScriptedLocationProvider>();
    platform::ScopedLocationProvider scoped(provider);
    for (const Case& c : cases) {
        provider->setAuthorizationStatus(c.status);
        EXPECT_EQ(ZELocationManager::isLocationServicesAutorized(), c.authorised) << int(c.status);
        EXPECT_EQ(ZELocationManager::isLocationServicesDenied(), c.denied) << int(c.status);
        // Services switched off outweigh even a granted permission. They are switched on again
        // before the next check, where the status alone decides, and so that the next case starts
        // with them on.
        provider->setServicesEnabled(false);
        EXPECT_FALSE(ZELocationManager::isLocationServicesAvailable());
        provider->setServicesEnabled(true);
        EXPECT_EQ(ZELocationManager::isLocationServicesAvailable(), c.authorised);
    }
}

TEST(ZELocationManagerTest, NorthEuropeAreaIsTestedInTheMapsPlane)
{
    struct Case {
        LocationCoordinate2D coordinate;
        bool inside;
        const char* where;
    } const cases[] = {
        {{59.91, 10.75}, true, "Oslo"},
        {{64.13, -21.9}, true, "Reykjavik"},
        {{41.9, 12.5}, false, "Rome"},
        // In plain degrees the polygon's northern part lies far to the west and misses Svalbard;
        // on the map it is well inside.
        {{78.22, 15.65}, true, "Longyearbyen"},
        {{69.65, 18.96}, true, "Tromsø"},
        {{40.71, -74.0}, false, "New York"},
        {{-33.9, 151.2}, false, "Sydney"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZELocationManager::isCoordinateInsideNorthEuropeProjection(c.coordinate), c.inside) << c.where;
    // An empty boundary contains no point, not even Oslo. The NaN latitude on the next line must
    // also come out as outside.
    EXPECT_FALSE(ZELocationManager::isCoordinateInsideBoundaries({59.91, 10.75}, {}));
    EXPECT_FALSE(ZELocationManager::isCoordinateInsideNorthEuropeProjection({std::nan(""), 10.0}));
}

class ZELocationManagerRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Created here and not in a member initialiser, so the clock, provider and recorder are
        // all in place. Draining the loop then delivers what creation has queued before the test
        // body begins.
        manager_ = ZELocationManager::create(recorder_);
        RunLoop::main().runUntilIdle();
    }
    // Moving the clock is not enough by itself: what has become due is handled when the loop runs.
    void advance(double seconds)
    {
        clock_->advance(seconds);
        RunLoop::main().runUntilIdle();
    }
    // Delivers a position stamped the given number of seconds before the clock's present time. A
    // negative age puts the stamp in the future: fix(-5) is five seconds ahead.
    void fix(double ageSeconds)
    {
        provider_->deliverFix({{59.91, 10.75}, 65, clock_->now().dateByAddingTimeInterval(-ageSeconds)});
        RunLoop::main().runUntilIdle();
    }

    // The order of these members matters. scoped_ is built from provider_, and destruction runs
    // backwards, so the fixture lets go of the manager before the recorder, provider and clock.
    platform::ScopedManualClock clock_;
    std::shared_ptr<ScriptedLocationProvider> provider_ = std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    platform::ScopedLocationProvider scoped_{provider_};
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<ZELocationManager> manager_;
};

TEST_F(ZELocationManagerRunTest, OnlyFreshFixesPassAndTheFirstCancelsTheTimeOut)
{
    // Before the first position the largest possible number is returned, so a manager that has
    // found nothing looks older than any limit.
    EXPECT_EQ(manager_->minutesSinceLastLocalization(), std::numeric_limits<std::uint64_t>::max());
    manager_->startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    recorder_->events.clear();
    // Eleven seconds is too old: the fix gives no event and does not count as a localization. Five
    // seconds old and five seconds ahead both pass below.
    fix(11);
    EXPECT_TRUE(recorder_->events.empty());
    EXPECT_FALSE(manager_->lastLocalized());
    fix(5);
    fix(-5);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"fix", "fix"}));
    // The position was found: no time-out failure follows, and updates go on until stopped.
    advance(25);
    EXPECT_EQ(recorder_->events.size(), 2u);
    EXPECT_TRUE(manager_->isUpdating());
    EXPECT_EQ(manager_->minutesSinceLastLocalization(), 0u);
    // Whole minutes, rounded down. 25 + 125 = 150 seconds have passed since the last fix arrived,
    // or 145 since its stamp, and both give 2.
    advance(125);
    EXPECT_EQ(manager_->minutesSinceLastLocalization(), 2u);
    manager_->stopUpdatingLocation();
    EXPECT_FALSE(provider_->isStarted());
}

TEST_F(ZELocationManagerRunTest, TimeOutEndsASearchWithoutAFixOncePerStart)
{
    manager_->startUpdatingLocation();
    advance(10);
    manager_->startUpdatingLocation(); // the first time-out goes with the first start
    RunLoop::main().runUntilIdle();
    recorder_->events.clear();
    // The second start came at 10 seconds, so its 20-second limit ends at 30. This step reaches
    // 29.5, well past the 20 where the first start would have timed out, and nothing may be
    // reported yet.
    advance(19.5);
    EXPECT_TRUE(recorder_->events.empty());
    advance(0.5);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"fail ZELocationManager 0"}));
    EXPECT_FALSE(manager_->isUpdating());
    // A further minute brings no second failure, so the time-out does not repeat.
    advance(60);
    EXPECT_EQ(recorder_->events.size(), 1u);
}

TEST_F(ZELocationManagerRunTest, PlatformFailureStopsAndReports)
{
    manager_->startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    recorder_->events.clear();
    provider_->deliverError(platform::LocationErrorLocationUnknown);
    RunLoop::main().runUntilIdle();
    // The provider's error arrives with its own domain and code, which tells it apart from the
    // time-out's "ZELocationManager" domain.
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"fail kCLErrorDomain 0"}));
    EXPECT_FALSE(manager_->isUpdating());
    // Thirty seconds exceeds the 20-second limit, so this shows that the failure also ended the
    // pending time-out.
    advance(30);
    EXPECT_EQ(recorder_->events.size(), 1u);
}

} // namespace

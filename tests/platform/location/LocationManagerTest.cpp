/*
 * Checks how a location manager passes on what its position source reports. A scripted or fixed
 * provider supplies fixes, errors and status changes; the manager queues its reports on the main
 * run loop, and a recording delegate turns them into short strings. The tests therefore follow one
 * order: set the delegate, start, deliver, turn the loop, then compare the whole list, which
 * checks order and count together. Later tests cover lifetime, several managers on one provider,
 * the first status report, and the shared provider that a manager made without arguments uses.
 */
#include "platform/location/LocationManager.h"
#include "tests/support/ScriptedLocationProvider.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedInstances.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

using testing::ScriptedLocationProvider;

// Flattens callbacks into text so that one vector comparison shows missing, extra and reordered
// reports alike. The vectors have no lock: they are filled by callbacks from the main loop and
// read by the test on that same thread.
class Recorder : public LocationManagerDelegate {
public:
    void didUpdateLocation(LocationManager&, const Location& location) override
    {
        EXPECT_TRUE(RunLoop::isMainThread());
        // Only latitude and time enter the text, so an error in the longitude would not show up
        // here.
        events.push_back(strCat("fix ", location.coordinate.latitude, " at ", location.timestamp.timeIntervalSinceReferenceDate()));
    }
    void didFailWithError(LocationManager&, const Error& error) override
    {
        EXPECT_TRUE(RunLoop::isMainThread());
        events.push_back(strCat("error ", error.code()));
    }
    void didChangeAuthorizationStatus(LocationManager&, AuthorizationStatus status) override
    {
        // The number is the enumerator's own value. In the expectations below 0 is NotDetermined,
        // 2 is Denied and 4 is AuthorizedWhenInUse, so renumbering the enum breaks these strings.
        events.push_back(strCat("status ", static_cast<int>(status)));
    }
    void didUpdateToLocation(LocationManager&, const Location& now, const std::optional<Location>& before) override
    {
        // This older form of the report arrives in addition to didUpdateLocation for the same fix.
        // It goes into its own list so that a fix still counts once in events.
        EXPECT_TRUE(RunLoop::isMainThread());
        pairs.push_back(strCat(now.timestamp.timeIntervalSinceReferenceDate(), " after ",
                               before ? strCat(before->timestamp.timeIntervalSinceReferenceDate()) : "none"));
    }
    std::vector<std::string> events;
    std::vector<std::string> pairs;
};

TEST(LocationManagerTest, PlaysAScriptedSequenceToTheDelegateOnTheMainThread)
{
    // Made without a status, the provider starts as NotDetermined, which is where the leading
    // "status 0" comes from.
    auto provider = std::make_shared<ScriptedLocationProvider>();
    auto recorder = std::make_shared<Recorder>();
    LocationManager manager(provider);
    manager.setDelegate(recorder);
    manager.requestWhenInUseAuthorization();
    EXPECT_EQ(provider->authorizationRequests(), 1);
    manager.startUpdatingLocation();
    EXPECT_TRUE(provider->isStarted());

    // Denied, then allowed: unknown yet, a fix, then the same fix again later (stale), from a
    // provider thread.
    std::thread script([&] {
        provider->setAuthorizationStatus(AuthorizationStatus::Denied);
        provider->deliverError(LocationErrorDenied);
        provider->setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
        provider->deliverError(LocationErrorLocationUnknown);
        provider->deliverFix({{59.91, 10.75}, 65, Date(1000)});
        provider->deliverFix({{59.91, 10.75}, 65, Date(400)});
    });
    // The main thread is blocked here until the script has delivered everything, so the loop
    // cannot have turned yet and the check for an empty list does not depend on timing.
    script.join();
    EXPECT_TRUE(recorder->events.empty()); // nothing before the main loop turns
    // Seven is the initial status plus the six scripted calls. The second argument bounds the
    // wait, so a lost report fails the comparison below instead of hanging the test.
    RunLoop::main().runUntil([&] { return recorder->events.size() == 7; }, 5);
    // First the status when the delegate was set, then the script.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"status 0", "status 2", "error 1", "status 4", "error 0",
                                                          "fix 59.91 at 1000", "fix 59.91 at 400"}));
    ASSERT_TRUE(manager.location().has_value());
    // The manager keeps the fix delivered last, not the one with the newest timestamp: 400
    // replaces 1000. Judging staleness is left to the delegate.
    EXPECT_EQ(manager.location()->timestamp.timeIntervalSinceReferenceDate(), 400);
}

TEST(LocationManagerTest, FiltersByDistanceAndStaysQuietWhenStopped)
{
    auto provider = std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    auto recorder = std::make_shared<Recorder>();
    LocationManager manager(provider);
    manager.setDelegate(recorder);
    // The filter is set before the start so that it already applies to the first fixes. The first
    // one passes regardless, having nothing to be measured against.
    manager.setDistanceFilter(500);
    manager.startUpdatingLocation();
    provider->deliverFix({{59.910, 10.75}, 10, Date(1)});
    provider->deliverFix({{59.912, 10.75}, 10, Date(2)}); // about 220 m: filtered
    provider->deliverFix({{59.930, 10.75}, 10, Date(3)}); // about 2.2 km
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"status 4", "fix 59.91 at 1", "fix 59.93 at 3"}));
    // The filtered fix at time 2 leaves no trace: the fix at 3 names 1 as its predecessor, because
    // "before" is the last fix reported, not the last one received.
    EXPECT_EQ(recorder->pairs, (std::vector<std::string>{"1 after none", "3 after 1"}));

    manager.stopUpdatingLocation();
    EXPECT_FALSE(provider->isStarted());
    // This fix is far beyond the 500 m filter, so only the stop can be what holds it back.
    provider->deliverFix({{60.39, 5.32}, 10, Date(4)});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->events.size(), 3u);

    // Roughly 0.48 degrees of latitude is 53 km and 5.43 degrees of longitude at 60 north is 300
    // km, which together give about 305 km. The 3 km tolerance leaves room for a different earth
    // radius or formula.
    Location oslo{{59.91, 10.75}, 0, Date(0)}, bergen{{60.39, 5.32}, 0, Date(0)};
    EXPECT_NEAR(oslo.distanceFromLocation(bergen), 305000, 3000);
}

TEST(LocationManagerTest, ReportsNothingAfterTheManagerIsGone)
{
    auto provider = std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    auto recorder = std::make_shared<Recorder>();
    {
        // The inner scope destroys the manager while its status report and the fix are still
        // queued, since the loop has not turned. Both must be dropped when the loop reaches them;
        // running them would use a dead manager.
        LocationManager manager(provider);
        manager.setDelegate(recorder);
        manager.startUpdatingLocation();
        provider->deliverFix({{59.91, 10.75}, 10, Date(1)});
    }
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(recorder->events.empty());
}

// A one-shot lookup: the delegate drops its manager on the first fix.
class DropsManagerOnFirstFix : public Recorder {
public:
    void didUpdateLocation(LocationManager& manager, const Location& location) override
    {
        // Recording comes first because the reset destroys the manager that is making this very
        // call. After it the manager reference dangles, so nothing below may use it, and the
        // manager itself must not touch its members once the callback returns.
        Recorder::didUpdateLocation(manager, location);
        owned.reset();
    }
    void didUpdateToLocation(LocationManager& manager, const Location& now, const std::optional<Location>& before) override
    {
        Recorder::didUpdateToLocation(manager, now, before);
        EXPECT_TRUE(manager.location().has_value());
    }
    // The delegate owns its manager, the reverse of the usual arrangement, so that it can end the
    // manager's life from inside a callback.
    std::unique_ptr<LocationManager> owned;
};

TEST(LocationManagerTest, ADelegateMayDropItsManagerWhenTheFixArrives)
{
    auto provider = std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    auto delegate = std::make_shared<DropsManagerOnFirstFix>();
    delegate->owned = std::make_unique<LocationManager>(provider);
    delegate->owned->setDelegate(delegate);
    delegate->owned->startUpdatingLocation();
    // Both fixes are queued before the loop turns. The first one destroys the manager, so the
    // second is already waiting with nobody left to report it.
    provider->deliverFix({{59.91, 10.75}, 10, Date(1)});
    provider->deliverFix({{59.92, 10.75}, 10, Date(2)});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate->owned, nullptr);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"status 4", "fix 59.91 at 1"}));
    // The manager is gone: the older form of the report is not made on it.
    EXPECT_TRUE(delegate->pairs.empty());
    // No one called stopUpdatingLocation, so it is the manager's destruction that has to release
    // the provider.
    EXPECT_FALSE(provider->isStarted());
}

TEST(LocationManagerTest, FixedProviderGivesItsPositionOrDenies)
{
    auto recorder = std::make_shared<Recorder>();
    // Pins the time before the start, because the fixed provider stamps its fix from the clock:
    // "at 5000" below.
    ScopedManualClock clock(Date(5000));
    LocationManager fixed(std::make_shared<FixedLocationProvider>(LocationCoordinate2D{59.91, 10.75}));
    fixed.setDelegate(recorder);
    EXPECT_EQ(fixed.authorizationStatus(), AuthorizationStatus::AuthorizedWhenInUse);
    fixed.startUpdatingLocation();
    LocationManager none(std::make_shared<FixedLocationProvider>(kLocationCoordinate2DInvalid));
    none.setDelegate(recorder);
    EXPECT_EQ(none.authorizationStatus(), AuthorizationStatus::Denied);
    none.startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    // Both managers report to one recorder, so the list also shows that queued reports run in the
    // order they were made. The invalid coordinate gives status Denied and, on start, "error 1",
    // which is LocationErrorDenied.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"status 4", "fix 59.91 at 5000", "status 2", "error 1"}));
}

// The application has one position source; two managers on it (the position search and a map
// screen) must each get what they asked for.
TEST(LocationManagerTest, ManagersSharingAProviderEachHearWhileTheyUpdate)
{
    auto provider = std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    auto search = std::make_shared<Recorder>(), map = std::make_shared<Recorder>();
    LocationManager searching(provider), mapping(provider);
    searching.setDelegate(search);
    mapping.setDelegate(map);
    searching.startUpdatingLocation();
    mapping.startUpdatingLocation();
    provider->deliverFix({{59.91, 10.75}, 10, Date(1)});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(search->events, (std::vector<std::string>{"status 4", "fix 59.91 at 1"}));
    EXPECT_EQ(map->events, (std::vector<std::string>{"status 4", "fix 59.91 at 1"}));

    // One stopping leaves the other updating.
    mapping.stopUpdatingLocation();
    EXPECT_TRUE(provider->isStarted());
    provider->deliverFix({{60.39, 5.32}, 10, Date(2)});
    // A status change goes to both managers, even the stopped one, whereas the fix before it goes
    // only to the one still updating. That is why map gains "status 2" but no "fix 60.39".
    provider->setAuthorizationStatus(AuthorizationStatus::Denied);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(search->events, (std::vector<std::string>{"status 4", "fix 59.91 at 1", "fix 60.39 at 2", "status 2"}));
    EXPECT_EQ(map->events, (std::vector<std::string>{"status 4", "fix 59.91 at 1", "status 2"}));
    searching.stopUpdatingLocation();
    // The provider stops with its last updating manager, not with the first one to stop.
    EXPECT_FALSE(provider->isStarted());

    // The fixed provider answers the manager that starts, not the last one made.
    auto fixed = std::make_shared<FixedLocationProvider>(LocationCoordinate2D{59.91, 10.75});
    auto first = std::make_shared<Recorder>(), second = std::make_shared<Recorder>();
    LocationManager a(fixed), b(fixed);
    a.setDelegate(first);
    b.setDelegate(second);
    a.startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    // The status and the fix.
    EXPECT_EQ(first->events.size(), 2u);
    EXPECT_EQ(second->events, (std::vector<std::string>{"status 4"})) << "the status, but no fix";
}

TEST(LocationManagerTest, TellsItsFirstDelegateTheStatusOnceOnTheMainLoop)
{
    auto provider = std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    auto recorder = std::make_shared<Recorder>(), later = std::make_shared<Recorder>();
    LocationManager manager(provider);
    // Turning the loop with no delegate set must not use up the first status report; the recorder
    // set next still has to get it.
    RunLoop::main().runUntilIdle();
    manager.setDelegate(recorder);
    EXPECT_TRUE(recorder->events.empty()) << "not from inside setDelegate";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"status 4"}));
    manager.setDelegate(later);
    // The provider is already authorised, so the request changes nothing and must not produce a
    // report either.
    manager.requestWhenInUseAuthorization();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(later->events.empty()) << "once per manager; after that only changes";

    // A delegate taken away before the report: the next one hears it.
    LocationManager second(provider);
    second.setDelegate(recorder);
    // Clearing the delegate before the loop turns leaves the queued report without a receiver. It
    // must stay owed, not count as made, so that the delegate set later hears it.
    second.setDelegate({});
    RunLoop::main().runUntilIdle();
    second.setDelegate(later);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(later->events, (std::vector<std::string>{"status 4"}));

    // A change that reaches the delegate first stands for the report.
    auto undecided = std::make_shared<ScriptedLocationProvider>();
    auto heard = std::make_shared<Recorder>();
    LocationManager third(undecided);
    undecided->setAuthorizationStatus(AuthorizationStatus::Denied); // posted while no delegate is set
    third.setDelegate(heard);
    RunLoop::main().runUntilIdle();
    // One entry, not two: the queued change already carries Denied, so a separate first report
    // would only repeat it.
    EXPECT_EQ(heard->events, (std::vector<std::string>{"status 2"}));
}

// The first-run introduction asks for permission and waits for a settled status: the fixed
// provider, which never changes, must still answer.
TEST(LocationManagerTest, AWaiterOnTheFixedProviderHearsItsSettledStatus)
{
    const struct {
        std::optional<LocationCoordinate2D> position;
        const char* heard;
    } cases[] = {{LocationCoordinate2D{59.91, 10.75}, "status 4"}, {std::nullopt, "status 2"}};
    for (const auto& c : cases) {
        auto waiter = std::make_shared<Recorder>();
        LocationManager manager(std::make_shared<FixedLocationProvider>(c.position));
        manager.setDelegate(waiter);
        manager.requestWhenInUseAuthorization();
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return !waiter->events.empty(); }, 5)) << c.heard;
        // The wait above ends at the first report. This extra turn lets a duplicate arrive, which
        // the exact comparison would then catch.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(waiter->events, (std::vector<std::string>{c.heard}));
    }
}

TEST(LocationManagerTest, ClassQueriesAndPlainManagersUseTheSharedProvider)
{
    // Without a configured position the application is denied.
    EXPECT_EQ(LocationManager::authorizationStatusOfApplication(), AuthorizationStatus::Denied);
    EXPECT_TRUE(LocationManager::locationServicesEnabled());

    auto provider = std::make_shared<ScriptedLocationProvider>();
    {
        // Replaces the shared provider for this block. The manager is declared after it and so is
        // destroyed first, while the scripted provider is still in place.
        ScopedLocationProvider scoped(provider);
        EXPECT_EQ(LocationManager::authorizationStatusOfApplication(), AuthorizationStatus::NotDetermined);
        provider->setServicesEnabled(false);
        EXPECT_FALSE(LocationManager::locationServicesEnabled());
        LocationManager manager;
        manager.requestWhenInUseAuthorization();
        EXPECT_EQ(provider->authorizationRequests(), 1);
        manager.startUpdatingLocation();
        // Disabled services do not keep the manager from starting its provider.
        EXPECT_TRUE(provider->isStarted());
    }
    EXPECT_FALSE(provider->isStarted());
    EXPECT_EQ(LocationManager::sharedProvider()->authorizationStatus(), AuthorizationStatus::Denied);
}

// The application's managers stand where the device profile says (ZE_DEVICE_POSITION): authorised,
// with that position as each start's fix. Without a position they were denied whatever was set.
TEST(LocationManagerTest, TheSharedProviderStandsAtTheDeviceProfilesPosition)
{
    testing::ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", "59.91,10.75");
    // The variable has to be set before this reset: the shared provider takes its position when it
    // is next created, and one left from an earlier test would still be denied.
    SharedInstances::resetAll();
    EXPECT_EQ(LocationManager::authorizationStatusOfApplication(), AuthorizationStatus::AuthorizedWhenInUse);
    auto recorder = std::make_shared<Recorder>();
    LocationManager manager;
    manager.setDelegate(recorder);
    manager.startUpdatingLocation();
    // Asserted rather than expected, since the next line dereferences the optional.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager.location().has_value(); }, 5));
    EXPECT_EQ(manager.location()->coordinate, (LocationCoordinate2D{59.91, 10.75}));
    manager.stopUpdatingLocation();
}

} // namespace
} // namespace platform

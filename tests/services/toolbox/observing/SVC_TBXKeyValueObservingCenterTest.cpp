/*
 * Exercises the centre that connects a property of an observed object to a member function of an
 * observer. A test registers with tbx_addObserver, changes a property of a Place, and looks at
 * what a Screen has recorded; delivery happens inside set(), so no waiting is needed. All
 * registrations live in one process-wide centre, which is why the fixture checks after each of its
 * tests that none are left. The later tests deal with lifetime: observers that stop during a
 * delivery, that are destroyed while registered, that are removed on another thread, or that stop
 * while the process exits.
 */
#include "services/toolbox/observing/SVC_TBXKeyValueObservingCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

using platform::Dictionary;
using platform::ObservableProperty;
using platform::Value;

namespace {

class Place : public TBXKeyValueObservable {
public:
    ObservableProperty<Value> name{Value("Oslo")};
    ObservableProperty<Value> temperature{Value(1.5)};

    ObservableProperty<Value>* observablePropertyForKeyPath(std::string_view keyPath) override
    {
        if (keyPath == "name")
            return &name;
        if (keyPath == "temperature")
            return &temperature;
        // Null tells the caller that this object has no such key path.
        return nullptr;
    }
};

struct Screen {
    std::vector<SVC_TBXKeyValueChangeNotification> seen;
    std::vector<SVC_TBXKeyValueChangeNotification> seenByOther;
    // The notification is copied, so a test can examine it after the delivery has ended.
    void changed(const SVC_TBXKeyValueChangeNotification& n) { seen.push_back(n); }
    void otherChanged(const SVC_TBXKeyValueChangeNotification& n) { seenByOther.push_back(n); }
    void stopsInside(const SVC_TBXKeyValueChangeNotification& n)
    {
        seen.push_back(n);
        // Removes the registration that is being delivered at this moment, so the centre has to
        // cope with its records changing in the middle of a delivery.
        tbx_stopObservingAllKeyPaths(this);
    }
};

class SVC_TBXKeyValueObservingCenterTest : public testing::Test {
protected:
    void TearDown() override
    {
        tbx_stopObservingAllKeyPaths(screen.get());
        // A test may have reset other, in which case a null pointer is passed here.
        tbx_stopObservingAllKeyPaths(other.get());
        // Counts registrations of every observer in the process, so one left behind by a test
        // fails that test instead of disturbing a later one.
        EXPECT_EQ(SVC_TBXKeyValueObservingCenter::defaultCenter().registrationCountForTesting(), 0u);
    }

    std::shared_ptr<Place> place = std::make_shared<Place>();
    std::shared_ptr<Place> secondPlace = std::make_shared<Place>();
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<Screen> other = std::make_shared<Screen>();
};

} // namespace

TEST_F(SVC_TBXKeyValueObservingCenterTest, DeliversNewOldAndUserInfo)
{
    tbx_addObserver(place, screen, "name", &Screen::changed, Value("info"),
        kTBXKeyValueObservingOptionNew | kTBXKeyValueObservingOptionOld);
    place->name.set(Value("Bergen"));
    ASSERT_EQ(screen->seen.size(), 1u);
    const SVC_TBXKeyValueChangeNotification& n = screen->seen[0];
    EXPECT_EQ(n.keyPath(), "name");
    EXPECT_EQ(n.object(), place);
    EXPECT_EQ(n.userInfo(), Value("info"));
    // "old" is present because the Old option was asked for along with New.
    EXPECT_EQ(n.change(), (Dictionary{{"kind", 1}, {"new", "Bergen"}, {"old", "Oslo"}}));
    place->temperature.set(Value(3.0));
    EXPECT_EQ(screen->seen.size(), 1u) << "only the observed key path";
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, SameRegistrationTwiceDeliversOnce)
{
    tbx_addObserver(place, screen, "name", &Screen::changed, Value(1), kTBXKeyValueObservingOptionNew);
    // Same object, observer, key path and method as the line above; only the user info differs,
    // and that is not part of what identifies a registration. The second call therefore replaces
    // the first.
    tbx_addObserver(place, screen, "name", &Screen::changed, Value(2), kTBXKeyValueObservingOptionNew);
    place->name.set(Value("Tromsø"));
    ASSERT_EQ(screen->seen.size(), 1u);
    EXPECT_EQ(screen->seen[0].userInfo(), Value(2)) << "the newer registration stays";
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, StopObservingAllRemovesOnlyTheObserversOwn)
{
    // The screen is registered three times, across two places and two methods, and one call must
    // end all of them. The fourth registration shares place, key path and method with the first
    // but has another observer, so it must survive.
    tbx_addObserver(place, screen, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    tbx_addObserver(secondPlace, screen, "temperature", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    tbx_addObserver(place, screen, "name", &Screen::otherChanged, {}, kTBXKeyValueObservingOptionNew);
    tbx_addObserver(place, other, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    tbx_stopObservingAllKeyPaths(screen.get());
    place->name.set(Value("Bodø"));
    secondPlace->temperature.set(Value(-4.0));
    EXPECT_TRUE(screen->seen.empty());
    EXPECT_TRUE(screen->seenByOther.empty());
    EXPECT_EQ(other->seen.size(), 1u);
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, RemovingOneRegistrationKeepsTheOthers)
{
    tbx_addObserver(place, screen, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    tbx_addObserver(place, screen, "name", &Screen::otherChanged, {}, kTBXKeyValueObservingOptionNew);
    // The method is part of a registration's identity: removing changed leaves otherChanged in
    // place for the same object, observer and key path.
    tbx_removeObserver(place.get(), screen.get(), "name", &Screen::changed);
    tbx_removeObserver(place.get(), screen.get(), "missing", &Screen::changed); // nothing to remove
    place->name.set(Value("Molde"));
    EXPECT_TRUE(screen->seen.empty());
    EXPECT_EQ(screen->seenByOther.size(), 1u);
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, InitialDeliveryAndStoppingFromInsideADelivery)
{
    tbx_addObserver(place, screen, "name", &Screen::stopsInside, {},
        kTBXKeyValueObservingOptionNew | kTBXKeyValueObservingOptionOld | kTBXKeyValueObservingOptionInitial);
    // The initial delivery has already happened when tbx_addObserver returns. It carries the
    // current value as "new" and no "old", although Old was requested, since nothing has changed
    // yet.
    ASSERT_EQ(screen->seen.size(), 1u);
    EXPECT_EQ(screen->seen[0].change(), (Dictionary{{"kind", 1}, {"new", "Oslo"}}));
    // The first delivery stopped every observation of the screen.
    place->name.set(Value("Hamar"));
    EXPECT_EQ(screen->seen.size(), 1u);

    // Without the Initial option the first delivery comes from "Alta", which makes two in all and
    // stops the observation; "Vardø" then finds no one.
    tbx_addObserver(place, screen, "name", &Screen::stopsInside, {}, kTBXKeyValueObservingOptionNew);
    place->name.set(Value("Alta"));
    place->name.set(Value("Vardø"));
    EXPECT_EQ(screen->seen.size(), 2u);
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, ObserversAreHeldWeakly)
{
    tbx_addObserver(place, other, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    // Kept only as an address for the clean-up below; the object behind it is destroyed before
    // that call, so it must not be dereferenced.
    Screen* gone = other.get();
    std::weak_ptr<Screen> watched = other;
    other.reset();
    EXPECT_TRUE(watched.expired()) << "the centre keeps no observer alive";
    place->name.set(Value("Narvik")); // nothing to deliver to, and no crash
    tbx_stopObservingAllKeyPaths(gone);
}

// Observers and places gone without stopping leave registrations behind; an observer made later at
// a gone one's address is another observer and takes none of them over.
TEST_F(SVC_TBXKeyValueObservingCenterTest, RegistrationsOfGoneObjectsAreNotTakenForNewcomersAtTheirAddress)
{
    alignas(Screen) std::byte storage[sizeof(Screen)];
    // Placement new puts every Screen at the same address, and the deleter runs only the
    // destructor, so the memory can be used again. An ordinary allocation might or might not hand
    // back the same address.
    auto screenInStorage = [&] { return std::shared_ptr<Screen>(new (storage) Screen, [](Screen* s) { s->~Screen(); }); };
    auto first = screenInStorage();
    tbx_addObserver(place, first, "name", &Screen::changed, Value("first"), kTBXKeyValueObservingOptionNew);
    auto gonePlace = std::make_shared<Place>();
    tbx_addObserver(gonePlace, screen, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    first.reset();
    gonePlace.reset();

    auto second = screenInStorage();
    ASSERT_EQ(static_cast<void*>(second.get()), static_cast<void*>(storage));
    tbx_addObserver(place, second, "temperature", &Screen::changed, Value("second"), kTBXKeyValueObservingOptionNew);
    // Three registrations have been made by now. The observer of the first and the place of the
    // second are gone, so only the newest counts.
    EXPECT_EQ(SVC_TBXKeyValueObservingCenter::defaultCenter().registrationCountForTesting(), 1u)
        << "what the gone observer and place registered is dropped, not kept for the newcomer";
    place->name.set(Value("Bergen"));
    place->temperature.set(Value(7.0));
    // One delivery, for temperature. Had the newcomer inherited the old registration, "Bergen"
    // would have made it two.
    ASSERT_EQ(second->seen.size(), 1u);
    EXPECT_EQ(second->seen[0].userInfo(), Value("second"));
    EXPECT_TRUE(screen->seen.empty());
    // TearDown stops only screen and other, and this observer must be gone from the centre before
    // its storage goes out of scope.
    tbx_stopObservingAllKeyPaths(second.get());
}

// An observer stops on one thread while the property keeps changing on another: once the removal
// has returned, nothing more reaches the observer, and every delivery carries its object.
TEST_F(SVC_TBXKeyValueObservingCenterTest, RemovalFromAnotherThreadEndsTheDeliveries)
{
    struct Watcher {
        std::atomic<bool> removed{false};
        std::atomic<int> delivered{0};
        std::atomic<int> afterRemoval{0};
        std::atomic<int> withoutObject{0};
        void changed(const SVC_TBXKeyValueChangeNotification& n)
        {
            // The flag is raised only after tbx_removeObserver has returned, so a delivery that
            // finds it set at this point began too late.
            if (removed)
                ++afterRemoval;
            if (!n.object())
                ++withoutObject;
            ++delivered;
        }
    };
    auto watcher = std::make_shared<Watcher>();
    double temperature = 0;
    // The outcome depends on how the two threads interleave, so the race is run 100 times.
    for (int round = 0; round < 100; ++round) {
        watcher->removed = false;
        tbx_addObserver(place, watcher, "temperature", &Watcher::changed, {}, kTBXKeyValueObservingOptionNew);
        std::thread remover([&] {
            tbx_removeObserver(place.get(), watcher.get(), "temperature", &Watcher::changed);
            watcher->removed = true;
        });
        // Deliveries run on this thread, inside set(), while the other thread removes the
        // registration. The loop ends once the removal has returned.
        while (!watcher->removed)
            place->temperature.set(Value(++temperature));
        // The remover must be finished before the next round clears the flag and registers again.
        remover.join();
    }
    // Without this check the two zeros below would also hold if nothing had ever been delivered.
    EXPECT_GT(watcher->delivered, 0);
    EXPECT_EQ(watcher->afterRemoval, 0);
    EXPECT_EQ(watcher->withoutObject, 0);
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, MissingArgumentsAreProgrammingErrors)
{
    EXPECT_THROW(tbx_addObserver(place, screen, "", &Screen::changed, {}, 0), std::invalid_argument);
    EXPECT_THROW(tbx_addObserver(place, std::shared_ptr<Screen>(), "name", &Screen::changed, {}, 0), std::invalid_argument);
    // The observer type is spelled out because nullptr gives the compiler no member function type
    // to deduce it from.
    EXPECT_THROW(tbx_addObserver<Screen>(place, screen, "name", nullptr, {}, 0), std::invalid_argument);
}

// A long-lived object made before the centre was first used is destroyed after it at exit; when it
// stops observing then, the centre must still be there.
TEST(SVC_TBXKeyValueObservingCenterExitTest, StoppingDuringExitAfterTheCentreWasFirstUsed)
{
    // This style starts the test program afresh for the child process, so the centre has not been
    // used there by earlier tests. The order matters: exit handlers and static destructors run in
    // reverse order of registration, so a handler registered before the centre's first use runs
    // after the destructor of an ordinary static centre would have run. The handler's pointer is
    // static because a function passed to atexit cannot capture.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static const void* observer = nullptr;
            std::atexit([] { tbx_stopObservingAllKeyPaths(observer); });
            // Kept for the process, as such long-lived objects are.
            auto* place = new std::shared_ptr<Place>(std::make_shared<Place>());
            auto* screen = new std::shared_ptr<Screen>(std::make_shared<Screen>());
            observer = screen->get();
            tbx_addObserver(*place, *screen, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SVC_TBXKeyValueChangeNotificationTest, CopiesCompareEqual)
{
    auto place = std::make_shared<Place>();
    SVC_TBXKeyValueChangeNotification n("name", place, Value("u"), Dictionary{{"kind", 1}, {"new", "x"}});
    SVC_TBXKeyValueChangeNotification copy = n;
    EXPECT_TRUE(copy.isEqual(n));
    EXPECT_EQ(copy.hash(), n.hash());
    // User info takes part in the comparison: "v" instead of "u" is enough to make two
    // notifications unequal.
    EXPECT_FALSE(SVC_TBXKeyValueChangeNotification("name", place, Value("v"), n.change()).isEqual(n));
    EXPECT_NE(n.description().find("keypath = name"), std::string::npos);
}

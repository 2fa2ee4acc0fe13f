/*
 * Exercises key-value observing through the default centre: a test registers a screen's method for
 * a key path of a place, sets the place's property and reads what the screen collected. The centre
 * is one object shared by these tests, so the fixture removes its observers after each test and
 * checks that no registration is left. The last two tests do without the fixture: one leaves the
 * process through its exit handlers, the other builds notifications by hand.
 */
#include "services/toolbox/SVC_TBXKeyValueObservingCenter.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::Dictionary;
using platform::ObservableProperty;
using platform::Value;

namespace {

class Place : public TBXKeyValueObservable {
public:
    ObservableProperty<Value> name{Value("Oslo")};
    ObservableProperty<Value> temperature{Value(1.5)};

    // The pointer leads into this object, so it is valid only as long as the place lives. An
    // unknown key path gives null.
    ObservableProperty<Value>* observablePropertyForKeyPath(std::string_view keyPath) override
    {
        if (keyPath == "name")
            return &name;
        if (keyPath == "temperature")
            return &temperature;
        return nullptr;
    }
};

struct Screen {
    std::vector<SVC_TBXKeyValueChangeNotification> seen;
    // Kept apart from `seen` so that a test can tell which of two handlers on the same screen was
    // called.
    std::vector<SVC_TBXKeyValueChangeNotification> seenByOther;
    void changed(const SVC_TBXKeyValueChangeNotification& n) { seen.push_back(n); }
    void otherChanged(const SVC_TBXKeyValueChangeNotification& n) { seenByOther.push_back(n); }
    // Records first, then drops every registration of this screen while the centre is still in the
    // middle of delivering to it.
    void stopsInside(const SVC_TBXKeyValueChangeNotification& n)
    {
        seen.push_back(n);
        tbx_stopObservingAllKeyPaths(this);
    }
};

class SVC_TBXKeyValueObservingCenterTest : public testing::Test {
protected:
    // Also runs when a failed ASSERT ends a test early, so the next test still starts with an
    // empty centre. A test may have reset `other`, in which case the second call gets null.
    void TearDown() override
    {
        tbx_stopObservingAllKeyPaths(screen.get());
        tbx_stopObservingAllKeyPaths(other.get());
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
    // The place starts as "Oslo", so this one set gives old "Oslo" and new "Bergen".
    place->name.set(Value("Bergen"));
    ASSERT_EQ(screen->seen.size(), 1u);
    const SVC_TBXKeyValueChangeNotification& n = screen->seen[0];
    EXPECT_EQ(n.keyPath(), "name");
    EXPECT_EQ(n.object(), place);
    EXPECT_EQ(n.userInfo(), Value("info"));
    EXPECT_EQ(n.change(), (Dictionary{{"kind", 1}, {"new", "Bergen"}, {"old", "Oslo"}}));
    place->temperature.set(Value(3.0));
    EXPECT_EQ(screen->seen.size(), 1u) << "only the observed key path";
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, SameRegistrationTwiceDeliversOnce)
{
    tbx_addObserver(place, screen, "name", &Screen::changed, Value(1), kTBXKeyValueObservingOptionNew);
    // Differs from the first registration only in its user info, which is not part of a
    // registration's identity, so it replaces the first instead of adding a second delivery.
    tbx_addObserver(place, screen, "name", &Screen::changed, Value(2), kTBXKeyValueObservingOptionNew);
    place->name.set(Value("Tromsø"));
    ASSERT_EQ(screen->seen.size(), 1u);
    EXPECT_EQ(screen->seen[0].userInfo(), Value(2)) << "the newer registration stays";
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, StopObservingAllRemovesOnlyTheObserversOwn)
{
    tbx_addObserver(place, screen, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    tbx_addObserver(secondPlace, screen, "temperature", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    tbx_addObserver(place, screen, "name", &Screen::otherChanged, {}, kTBXKeyValueObservingOptionNew);
    tbx_addObserver(place, other, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    // Drops the first three registrations, across both places and both handlers. The fourth has
    // the same place, key path and handler as the first but another observer, so it must stay.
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
    // The handler is part of the match: `changed` goes, while `otherChanged` on the same place and
    // key path still hears of "Molde".
    tbx_removeObserver(place.get(), screen.get(), "name", &Screen::changed);
    tbx_removeObserver(place.get(), screen.get(), "missing", &Screen::changed); // nothing to remove
    place->name.set(Value("Molde"));
    EXPECT_TRUE(screen->seen.empty());
    EXPECT_EQ(screen->seenByOther.size(), 1u);
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, InitialDeliveryAndStoppingFromInsideADelivery)
{
    // The Initial option delivers inside this call, before any set, so the handler unregisters
    // while its own registration is still being made.
    tbx_addObserver(place, screen, "name", &Screen::stopsInside, {},
        kTBXKeyValueObservingOptionNew | kTBXKeyValueObservingOptionOld | kTBXKeyValueObservingOptionInitial);
    ASSERT_EQ(screen->seen.size(), 1u);
    // Old was asked for as well, but an initial delivery has no earlier value, so the change has
    // no "old" entry.
    EXPECT_EQ(screen->seen[0].change(), (Dictionary{{"kind", 1}, {"new", "Oslo"}}));
    // The first delivery stopped every observation of the screen.
    place->name.set(Value("Hamar"));
    EXPECT_EQ(screen->seen.size(), 1u);

    tbx_addObserver(place, screen, "name", &Screen::stopsInside, {}, kTBXKeyValueObservingOptionNew);
    place->name.set(Value("Alta"));
    place->name.set(Value("Vardø"));
    // One from the initial delivery and one from "Alta". The handler unregistered during "Alta",
    // so "Vardø" adds nothing.
    EXPECT_EQ(screen->seen.size(), 2u);
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, ObserversAreHeldWeakly)
{
    tbx_addObserver(place, other, "name", &Screen::changed, {}, kTBXKeyValueObservingOptionNew);
    // Kept only as a key for the removal at the end; after the reset it points to a destroyed
    // screen and must not be dereferenced.
    Screen* gone = other.get();
    std::weak_ptr<Screen> watched = other;
    other.reset();
    EXPECT_TRUE(watched.expired()) << "the centre keeps no observer alive";
    place->name.set(Value("Narvik")); // nothing to deliver to, and no crash
    // TearDown has only null left for `other`, so this registration must be cleared by its old
    // address here or dropped by the centre itself for the final count to be zero.
    tbx_stopObservingAllKeyPaths(gone);
}

TEST_F(SVC_TBXKeyValueObservingCenterTest, MissingArgumentsAreProgrammingErrors)
{
    EXPECT_THROW(tbx_addObserver(place, screen, "", &Screen::changed, {}, 0), std::invalid_argument);
    EXPECT_THROW(tbx_addObserver(place, std::shared_ptr<Screen>(), "name", &Screen::changed, {}, 0), std::invalid_argument);
    // The observer type is spelled out because nullptr carries no member pointer type to deduce it
    // from.
    EXPECT_THROW(tbx_addObserver<Screen>(place, screen, "name", nullptr, {}, 0), std::invalid_argument);
}

// A long-lived object made before the centre was first used is destroyed after it at exit; when it
// stops observing then, the centre must still be there.
TEST(SVC_TBXKeyValueObservingCenterExitTest, StoppingDuringExitAfterTheCentreWasFirstUsed)
{
    // The threadsafe style runs the test binary anew for the child, so no earlier test has used
    // the centre there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order inside matters. Exit handlers and static destructors run in reverse order of their
    // registration, so a handler set before the first tbx_addObserver runs after the destruction
    // of a static made by that call. The observer is static so that a lambda without captures can
    // read it.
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
    // Only the user info differs, "v" against "u", and that is enough to make two notifications
    // unequal.
    EXPECT_FALSE(SVC_TBXKeyValueChangeNotification("name", place, Value("v"), n.change()).isEqual(n));
    EXPECT_NE(n.description().find("keypath = name"), std::string::npos);
}

/*
 * Drives the static ZEPlaceManager through its favourite, its newest-first list of visited places,
 * the stored defaults and the keys shared with the widget. Places are told apart by forecast
 * address, so many tests pair distinct objects that share one address. A recording loader and a
 * notification recorder stand beside the manager and show the side effects of each change. Because
 * the manager's state is static, the fixture resets it around every test, and restart() separates
 * what is only in memory from what was stored.
 */
#include "app/ZEPlaceManager.h"

#include "Libraries/RoruDev/UserDefaults+ZE.h"
#include "app/ZEForecastServer.h"
#include "platform/core/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/FileWriteCounter.h"
#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Place = ZEPlaceManager::Place;

// Records which places the store asked to load and to stop.
class RecordingLoader : public ZEPlaceLoader {
public:
    void startLoadingIfNeeded(const Place& place) override { started.push_back(place); }
    void stopLoading(const Place& place) override { stopped.push_back(place); }

    // Both vectors keep the order of the calls and hold the very pointers passed in, so a
    // comparison checks sequence and object identity, not just equal names.
    std::vector<Place> started;
    std::vector<Place> stopped;
};

class ZEPlaceManagerTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // The host ends up in full forecast addresses: the widget test expects it in front of a
        // place's path.
        ASSERT_TRUE(ZEForecastServer::setHost("weather.test"));
        launch("en-GB");
        ZEPlaceManager::resetForTesting();
        ZEPlaceManager::setPlaceLoaderForTesting(loader_);
        // Observing starts after the reset, and the recorder is not cleared afterwards, so its
        // counts include the notifications from a test's own preparation.
        recorder_.observe(platform::NotificationCenter::defaultCenter(), kZEPlaceManagerDidAddFavouriteNotification);
    }

    void TearDown() override
    {
        // The manager would otherwise keep this test's loader after the fixture is gone, since the
        // setting is static.
        ZEPlaceManager::setPlaceLoaderForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        SettingsFixture::TearDown();
    }

    // Without a path the address is built from the name: "Oslo" gives
    // "/place/Norway/Test/Test/Oslo/". Two calls with one name therefore give separate objects
    // with the same address, which is how the tests make twins.
    static Place place(const std::string& name, std::string path = {})
    {
        auto place = ZEForecastPlace::create();
        place->setName(name);
        place->setForecastURL(path.empty() ? "/place/Norway/Test/Test/" + name + "/" : path);
        return place;
    }

    // Starts from the current profile and changes only the two fields given; the manager derives
    // the length limit of its list from them.
    static void setDevice(platform::UserInterfaceIdiom idiom, double screenHeight)
    {
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.idiom = idiom;
        profile.screenHeight = screenHeight;
        platform::DeviceProfile::setCurrent(profile);
    }

    // A new process over the same container on the same device: memory forgotten, defaults read
    // again from the files.
    void restart()
    {
        // Read before launch() and put back after it, so a device chosen with setDevice() survives
        // the restart. Places that were not saved before the restart are lost.
        const platform::DeviceProfile device = platform::DeviceProfile::current();
        launch("en-GB");
        platform::DeviceProfile::setCurrent(device);
        ZEPlaceManager::setPlaceLoaderForTesting(loader_);
    }

    static std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (const Place& listed : ZEPlaceManager::lastVisitedPlaces())
            names.push_back(listed->name());
        return names;
    }

    // Looks in the standard defaults, not in the manager, so it tells what is stored even while
    // the manager still holds the place in memory.
    static bool hasStoredKey(const char* key)
    {
        return !platform::UserDefaults::standardUserDefaults()->objectForKey(key).isNull();
    }

    std::shared_ptr<RecordingLoader> loader_ = std::make_shared<RecordingLoader>();
    platform::testing::NotificationRecorder recorder_;
};

TEST_F(ZEPlaceManagerTest, TheListKeepsTheDevicesLimitDroppingTheOldest)
{
    struct Case {
        const char* device;
        platform::UserInterfaceIdiom idiom;
        double screenHeight;
        std::int64_t limit;
    };
    const Case cases[] = {
        {"phone without widescreen", platform::UserInterfaceIdiom::Phone, 480, 4},
        {"widescreen phone", platform::UserInterfaceIdiom::Phone, 667, 6},
        {"pad", platform::UserInterfaceIdiom::Pad, 1024, ZEPlaceManager::kUnlimited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // The loop runs three devices in one test, so each pass needs an empty list. The loader
        // from SetUp stays in use after this reset, as the stops counted below still reach it.
        ZEPlaceManager::resetForTesting();
        loader_->stopped.clear();
        setDevice(c.idiom, c.screenHeight);
        EXPECT_EQ(ZEPlaceManager::numberOfMaximumLastVisitedPlaces(), c.limit);

        std::vector<Place> added;
        for (int i = 0; i < 7; ++i) {
            added.push_back(place("P" + std::to_string(i)));
            EXPECT_TRUE(ZEPlaceManager::addLastVisitedPlace(added.back()));
        }
        // With a limit of 4, the seven additions leave P6, P5, P4, P3: the last one is added[7 -
        // 4], and 3 places were stopped. A limit of 6 leaves P6 to P1 and stops one. On the pad
        // the minimum is 7, so P0 stays and nothing is stopped.
        const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(c.limit, 7));
        ASSERT_EQ(ZEPlaceManager::lastVisitedPlaces().size(), kept);
        EXPECT_EQ(ZEPlaceManager::lastVisitedPlaces().front(), added.back());
        EXPECT_EQ(ZEPlaceManager::lastVisitedPlaces().back(), added[7 - kept]);
        // Every dropped place had its loading stopped.
        EXPECT_EQ(loader_->stopped.size(), 7 - kept);
    }
}

TEST_F(ZEPlaceManagerTest, AListRestoredOverTheLimitIsTrimmedOnTheNextAdd)
{
    setDevice(platform::UserInterfaceIdiom::Pad, 1024);
    for (int i = 0; i < 6; ++i)
        ZEPlaceManager::addLastVisitedPlace(place("P" + std::to_string(i)));
    ZEPlaceManager::save();
    restart();
    // Must follow restart(), which puts the pad profile back. From here the limit is 4 while the
    // stored list holds six places.
    setDevice(platform::UserInterfaceIdiom::Phone, 480);

    // Reading the list restores all six: the limit is applied on adding, not on loading. The add
    // below then drops P2, P1 and P0 in one go, not just a single place.
    ASSERT_EQ(ZEPlaceManager::lastVisitedPlaces().size(), 6u);
    EXPECT_TRUE(ZEPlaceManager::addLastVisitedPlace(place("New")));
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"New", "P5", "P4", "P3"}));
}

TEST_F(ZEPlaceManagerTest, OnlyNamedPlacesWithANewAddressAreAdded)
{
    ASSERT_TRUE(ZEPlaceManager::addLastVisitedPlace(place("Oslo")));

    EXPECT_FALSE(ZEPlaceManager::addLastVisitedPlace(place("")));
    EXPECT_FALSE(ZEPlaceManager::addLastVisitedPlace(place("No path", "")));
    EXPECT_FALSE(ZEPlaceManager::addLastVisitedPlace(place("Elsewhere", "evil.example/place/")));
    // The name is new but the address is Oslo's, and the address decides. The last check shows the
    // same rule from the other side: a place called "Other name" counts as added.
    EXPECT_FALSE(ZEPlaceManager::addLastVisitedPlace(place("Oslo again", "/place/Norway/Test/Test/Oslo/")));
    EXPECT_FALSE(ZEPlaceManager::addLastVisitedPlace(nullptr));
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Oslo"}));
    EXPECT_TRUE(ZEPlaceManager::isPlaceAdded(*place("Other name", "/place/Norway/Test/Test/Oslo/")));
}

TEST_F(ZEPlaceManagerTest, ANewFavouritePushesTheOldOneIntoTheListAndStartsLoading)
{
    const Place oslo = place("Oslo");
    const Place bergen = place("Bergen");
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(oslo));
    ASSERT_TRUE(ZEPlaceManager::addLastVisitedPlace(bergen));
    // Clears the calls made during preparation, so that the lists below hold only what the swap
    // itself causes.
    loader_->started.clear();
    loader_->stopped.clear();

    // Bergen moves from the list to the favourite's place and Oslo takes the opposite way, so each
    // place is held once. No save() follows; the stored key checked below shows that adding a
    // favourite saves by itself.
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(bergen));

    EXPECT_EQ(ZEPlaceManager::favouritePlace(), bergen);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Oslo"}));
    EXPECT_EQ(loader_->started, (std::vector<Place>{bergen}));
    // Bergen left the list and Oslo stopped being the favourite: both stopped.
    EXPECT_EQ(loader_->stopped, (std::vector<Place>{bergen, oslo}));
    // The recorder still holds the notification for Oslo at index 0, so Bergen's is the second.
    ASSERT_EQ(recorder_.count(), 2u);
    EXPECT_EQ(recorder_.received()[1].object<ZEForecastPlace>(), bergen);
    // Saved at once, the previous favourite included.
    EXPECT_TRUE(hasStoredKey(kZEPlaceManagerPreviousFavouriteKey));
    // Section 0 holds the favourite and section 1 the list, so the two places have traded
    // sections.
    EXPECT_EQ(ZEPlaceManager::indexPathForPlace(bergen), (platform::IndexPath{0, 0}));
    EXPECT_EQ(ZEPlaceManager::indexPathForPlace(oslo), (platform::IndexPath{1, 0}));
}

TEST_F(ZEPlaceManagerTest, TheSameAddressAsTheFavouriteIsRefused)
{
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(place("Oslo")));
    // Adding Oslo has already posted, so the refusal is checked against this count and not against
    // zero.
    const std::size_t posted = recorder_.count();

    EXPECT_FALSE(ZEPlaceManager::addFavouritePlace(place("Oslo copy", "/place/Norway/Test/Test/Oslo/")));
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->name(), "Oslo");
    EXPECT_EQ(recorder_.count(), posted);
}

TEST_F(ZEPlaceManagerTest, AFavouriteEqualToAListedPlaceLeavesNoTwinInTheList)
{
    ASSERT_TRUE(ZEPlaceManager::addLastVisitedPlace(place("Oslo")));
    // A second object with the listed place's address, as a search would return it. Removal from
    // the list must go by address, since a pointer comparison would leave the first Oslo there.
    const Place searchResult = place("Oslo");

    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(searchResult));

    EXPECT_TRUE(ZEPlaceManager::isLastVisitedEmpty());
    EXPECT_EQ(ZEPlaceManager::favouritePlace(), searchResult);
}

TEST_F(ZEPlaceManagerTest, APositionPlaceAsFavouriteLeavesTheOldFavouriteOutOfTheList)
{
    const Place oslo = place("Oslo");
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(oslo));

    // Unlike a change between two named favourites, this one does not push Oslo into the list: its
    // loading is stopped and the manager no longer shows it.
    const Place position = ZEPlaceManager::setFavouriteToLocationPlace();

    EXPECT_EQ(position->forecastState(), ZEForecastState::PositionPending);
    EXPECT_EQ(ZEPlaceManager::favouritePlace(), position);
    EXPECT_TRUE(ZEPlaceManager::isLastVisitedEmpty());
    EXPECT_EQ(loader_->stopped.back(), oslo);
    // The previous favourite is still none, so save() removed its key.
    EXPECT_FALSE(hasStoredKey(kZEPlaceManagerPreviousFavouriteKey));
}

TEST_F(ZEPlaceManagerTest, ClearingTheFavouriteRemovesItsKeyAndTheWidgetKeys)
{
    const Place oslo = place("Oslo");
    oslo->setCoordinate({59.91, 10.75});
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(oslo));
    // The widget reads from the group defaults, a separate store from the standard ones. The keys
    // are already there without a save() call, and the address is whole: host, the place's path,
    // then "varsel.xml".
    auto group = groupUserDefaults();
    EXPECT_EQ(group->stringForKey(kZEPlaceManagerWidgetNameKey), "Oslo");
    EXPECT_EQ(group->stringForKey(kZEPlaceManagerWidgetURLKey), "https://weather.test/place/Norway/Test/Test/Oslo/varsel.xml");
    EXPECT_DOUBLE_EQ(group->doubleForKey(kZEPlaceManagerWidgetLatitudeKey), 59.91);
    EXPECT_DOUBLE_EQ(group->doubleForKey(kZEPlaceManagerWidgetLongitudeKey), 10.75);

    // A null favourite is a valid argument and means "none". It still posts a notification, with a
    // null sender, and the old favourite is stopped without entering the list.
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(nullptr));

    EXPECT_EQ(ZEPlaceManager::favouritePlace(), nullptr);
    EXPECT_TRUE(ZEPlaceManager::isLastVisitedEmpty());
    EXPECT_EQ(loader_->stopped.back(), oslo);
    EXPECT_EQ(recorder_.received().back().sender(), nullptr);
    EXPECT_FALSE(hasStoredKey(kZEPlaceManagerFavouriteKey));
    for (const char* key : {kZEPlaceManagerWidgetNameKey, kZEPlaceManagerWidgetURLKey, kZEPlaceManagerWidgetLatitudeKey,
             kZEPlaceManagerWidgetLongitudeKey})
        EXPECT_TRUE(group->objectForKey(key).isNull()) << key;
}

TEST_F(ZEPlaceManagerTest, APadHandsTheWidgetTheFirstListedPlace)
{
    setDevice(platform::UserInterfaceIdiom::Pad, 1024);
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(place("Oslo")));
    // On a pad the favourite does not feed the widget, so with an empty list there is no name to
    // hand over.
    EXPECT_TRUE(groupUserDefaults()->objectForKey(kZEPlaceManagerWidgetNameKey).isNull());

    ZEPlaceManager::addLastVisitedPlace(place("Tromsø"));
    // The save writes the widget's name from the front of the list, even though Oslo is still the
    // favourite.
    ZEPlaceManager::save();
    EXPECT_EQ(groupUserDefaults()->stringForKey(kZEPlaceManagerWidgetNameKey), "Tromsø");
}

TEST_F(ZEPlaceManagerTest, PlacesSurviveARestart)
{
    const Place oslo = place("Oslo");
    oslo->setCoordinate({59.91273, 10.74609});
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(oslo));
    ZEPlaceManager::addLastVisitedPlace(place("Bergen"));
    ZEPlaceManager::addLastVisitedPlace(place("Tromsø"));
    // The favourite was stored when it was added; this call is for the two list additions after
    // it.
    ZEPlaceManager::save();

    restart();

    ASSERT_NE(ZEPlaceManager::favouritePlace(), nullptr);
    // A different pointer shows that the favourite was rebuilt from the stored data. The old
    // object is still recognised further down, because its address matches.
    EXPECT_NE(ZEPlaceManager::favouritePlace(), oslo);
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->forecastURL(), oslo->forecastURL());
    // Compared at float precision, so the test asks no more than that of the stored coordinate.
    EXPECT_FLOAT_EQ(static_cast<float>(ZEPlaceManager::favouritePlace()->coordinate().latitude), 59.91273f);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Tromsø", "Bergen"}));
    EXPECT_TRUE(ZEPlaceManager::isPlaceFavourite(*oslo));
}

TEST_F(ZEPlaceManagerTest, AnUnreadableArchiveCountsAsAbsent)
{
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Two kinds of damage: data that is no archive under one key, and a string in place of data
    // under the other. Both are planted before the manager first reads them, as it reads on
    // demand, and the log capture starts in time for the same reason.
    defaults->setObject(platform::Value(platform::Data{'b', 'a', 'd'}), kZEPlaceManagerFavouriteKey);
    defaults->setObject(platform::Value("not an archive"), kZEPlaceManagerLastVisitedKey);
    platform::ScopedLogCapture log;

    EXPECT_EQ(ZEPlaceManager::favouritePlace(), nullptr);
    EXPECT_TRUE(ZEPlaceManager::isLastVisitedEmpty());
    EXPECT_TRUE(log.contains("ZEPlaceManagerFavouriteKey"));
}

TEST_F(ZEPlaceManagerTest, ResetClearsTheStoredKeysOnly)
{
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(place("Oslo")));
    // The second favourite pushes Oslo into the list, so the list key has content before the
    // reset.
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(place("Bergen")));
    ASSERT_TRUE(hasStoredKey(kZEPlaceManagerLastVisitedKey));

    ZEPlaceManager::reset();

    for (const char* key : {kZEPlaceManagerFavouriteKey, kZEPlaceManagerFavouritePathKey, kZEPlaceManagerPreviousFavouriteKey,
             kZEPlaceManagerLastVisitedKey})
        EXPECT_FALSE(hasStoredKey(key)) << key;
    // Memory is untouched by reset(): Bergen is still the favourite until the restart, after which
    // there is nothing left to read.
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->name(), "Bergen");
    restart();
    EXPECT_EQ(ZEPlaceManager::favouritePlace(), nullptr);
}

TEST_F(ZEPlaceManagerTest, TableQuestionsFollowTheLayout)
{
    const Place a = place("A"), b = place("B"), c = place("C");
    for (const Place& p : {a, b, c})
        ZEPlaceManager::addLastVisitedPlace(p); // list: C B A

    // No favourite was added, so section 0 is empty and asking for its row 0 gives null, just as
    // row 3 of the three-place list does.
    EXPECT_EQ(ZEPlaceManager::numberOfPlacesForSection(0), 0);
    EXPECT_EQ(ZEPlaceManager::numberOfPlacesForSection(1), 3);
    EXPECT_EQ(ZEPlaceManager::forecastPlaceForIndexPath({1, 2}), a);
    EXPECT_EQ(ZEPlaceManager::forecastPlaceForIndexPath({1, 3}), nullptr);
    EXPECT_EQ(ZEPlaceManager::forecastPlaceForIndexPath({0, 0}), nullptr);
    // An unlisted place still gets section 1, with kNotFound as its row, so callers must check the
    // row before using the path.
    EXPECT_EQ(ZEPlaceManager::indexPathForPlace(place("Stranger")), (platform::IndexPath{1, ZEPlaceManager::kNotFound}));
    EXPECT_EQ(ZEPlaceManager::forecastPlaceWithURL(*b->forecastURL()), b);

    // The target row counts in the list after the place is taken out: C leaves row 0 of C B A and
    // lands at row 2, giving B A C.
    ZEPlaceManager::moveLastVisitedPlaceFromIndexPath({1, 0}, {1, 2});
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"B", "A", "C"}));
    // A place taken straight from the list moves as well.
    ZEPlaceManager::moveLastVisitedPlace(ZEPlaceManager::lastVisitedPlaces()[2], 0);
    // The move above brought C to the front, making C B A; this one sends it back to the end, so
    // the list is B A C again before the moves that must change nothing.
    ZEPlaceManager::moveLastVisitedPlace(ZEPlaceManager::lastVisitedPlaces()[0], 2);
    // Moves of unlisted places and to positions past the end change nothing.
    ZEPlaceManager::moveLastVisitedPlace(place("Stranger"), 0);
    // With three places, rows 0 to 2 are valid targets; 3 is refused and not treated as an append.
    ZEPlaceManager::moveLastVisitedPlace(a, 3);
    ZEPlaceManager::moveLastVisitedPlaceFromIndexPath({1, 7}, {1, 0});
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"B", "A", "C"}));

    ZEPlaceManager::removeLastVisitedPlaceForIndexPath({1, 9});
    ZEPlaceManager::removeLastVisitedPlaceForIndexPath({1, 1});
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"B", "C"}));
    // A is the only place stopped in the whole test: neither the moves nor the removal at row 9
    // touched any loading.
    EXPECT_EQ(loader_->stopped, (std::vector<Place>{a}));
}

TEST_F(ZEPlaceManagerTest, MarkingAllStaleReachesEveryPlace)
{
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(place("Oslo")));
    // Pushes Oslo into the list, so the test covers a favourite, a former favourite and a place
    // added directly.
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(place("Bergen")));
    ZEPlaceManager::addLastVisitedPlace(place("Tromsø"));

    ZEPlaceManager::setAllPlacesInNeedOfUpdate();

    // A place is marked stale by setting its last update to 1970, not by a separate flag.
    const platform::Date epoch = platform::Date::fromTimeIntervalSince1970(0);
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->forecastLastUpdated(), epoch);
    for (const Place& listed : ZEPlaceManager::lastVisitedPlaces())
        EXPECT_EQ(listed->forecastLastUpdated(), epoch) << listed->name();
}

TEST_F(ZEPlaceManagerTest, WarningsWithOneBodyAreJoinedUnderAllTheirPlaces)
{
    // The type defaults to "gale"; an empty one marks an ordinary text, which must not show up
    // among the warnings.
    const auto warning = [](const std::string& body, const std::string& type = "gale") {
        ZEForecastText text;
        text.setTextType(type);
        text.setTitle("Original");
        text.setBody(body);
        return text;
    };
    const Place a = place("A"), b = place("B"), c = place("C"), favourite = place("Home");
    a->setForecastText({warning("Storm"), warning("Plain text", "")});
    b->setForecastText({warning("Flood", "flood"), warning("Storm")});
    c->setForecastText({warning("Storm")});
    favourite->setForecastText({warning("Storm")});
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(favourite));
    for (const Place& p : {a, b, c})
        ZEPlaceManager::addLastVisitedPlace(p); // list: C B A

    // The list is walked first, from C to A, and the favourite last. C brings "Storm" first, so it
    // leads, although B has "Flood" before its own "Storm". Each later "Storm" only adds its
    // place's name, which gives "C, B, A and Home".
    const std::vector<ZEForecastText> warnings = ZEPlaceManager::extremeForecasts();

    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].body(), "Storm");
    EXPECT_EQ(warnings[0].title(), "C, B, A and Home");
    EXPECT_EQ(warnings[1].body(), "Flood");
    EXPECT_EQ(warnings[1].title(), "B");
    // The places keep their own texts.
    EXPECT_EQ(a->forecastText()[0].title(), "Original");
    EXPECT_EQ(ZEPlaceManager::titleForPlaces({a, b}), "A and B");
}

} // namespace

namespace {

// A place that counts how often it is archived.
class CountingPlace : public ZEForecastPlace {
public:
    void encodeWithCoder(platform::KeyedArchiver& coder) const override
    {
        ++archived;
        ZEForecastPlace::encodeWithCoder(coder);
    }
    // Mutable because encodeWithCoder() is const yet has to count.
    mutable int archived = 0;
};

// Builds the subclass directly, since place() makes plain ZEForecastPlace objects; the address
// follows the same pattern.
std::shared_ptr<CountingPlace> countingPlace(const std::string& name)
{
    auto place = std::make_shared<CountingPlace>();
    place->setName(name);
    place->setForecastURL("/place/Norway/Test/Test/" + name + "/");
    return place;
}

} // namespace

TEST_F(ZEPlaceManagerTest, ASaveArchivesOnlyChangedPlacesAndWritesTheDefaultsOnce)
{
    const auto oslo = countingPlace("Oslo");
    const auto bergen = countingPlace("Bergen");
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(oslo));
    ASSERT_TRUE(ZEPlaceManager::addLastVisitedPlace(bergen));
    const std::string file = platform::UserDefaults::standardUserDefaults()->filePath();
    // Created after both additions, so writes made while adding Oslo are left out and the count
    // starts with the save below.
    platform::testing::FileWriteCounter writes;
    ZEPlaceManager::save();
    EXPECT_EQ(writes.count(file), 1);
    // Oslo was archived when it became the favourite and has not changed since, so this save
    // doesn't archive it again. Bergen is archived here for the first time.
    EXPECT_EQ(oslo->archived, 1);
    EXPECT_EQ(bergen->archived, 1);

    struct Step {
        const char* what;
        std::function<void()> change;
        // Running totals since the start of the test, not amounts per step, so a step that must
        // cause no work repeats the numbers of the row above it.
        int osloArchives, bergenArchives, fileWrites;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, 1, 1, 1},
        {"the listed place got a forecast", [&] { bergen->setForecastLastUpdated(platform::Date(1000)); }, 1, 2, 2},
        {"its state is not archived", [&] { bergen->setForecastState(ZEForecastState::Loaded); }, 1, 2, 2},
        {"the favourite was renamed", [&] { oslo->setName("Oslo sentrum"); }, 2, 2, 3},
        {"a new place joined the list", [] { ZEPlaceManager::addLastVisitedPlace(place("Molde")); }, 2, 3, 4},
    };
    // The list is archived as a whole: when Molde joins, the unchanged Bergen goes from 2 to 3,
    // while Oslo, stored apart as the favourite, stays at 2. A change of state alone raises none
    // of the counts.
    for (const Step& step : steps) {
        step.change();
        ZEPlaceManager::save();
        EXPECT_EQ(oslo->archived, step.osloArchives) << step.what;
        EXPECT_EQ(bergen->archived, step.bergenArchives) << step.what;
        EXPECT_EQ(writes.count(file), step.fileWrites) << step.what;
    }

    restart();
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->name(), "Oslo sentrum");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Molde", "Bergen"}));
    EXPECT_EQ(ZEPlaceManager::lastVisitedPlaces()[1]->forecastLastUpdated(), platform::Date(1000));
}

TEST_F(ZEPlaceManagerTest, AStoredFavouriteIsRecognisedAndKeptWithoutBeingRead)
{
    const Place oslo = place("Oslo");
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(oslo));
    restart();
    // Bytes no unarchiver can read: any attempt to read the favourite would log and drop it.
    const platform::Value unreadable(platform::Data{'n', 'o', 't', ' ', 'r', 'e', 'a', 'd'});
    // Planted after the restart, when the manager has nothing in memory, and before its first
    // question about the favourite.
    platform::UserDefaults::standardUserDefaults()->setObject(unreadable, kZEPlaceManagerFavouriteKey);
    platform::ScopedLogCapture log;

    // These answers must come without unarchiving the favourite, so they rest on what is stored
    // beside it; Oslo is matched by address although this is a new object.
    EXPECT_TRUE(ZEPlaceManager::hasFavouritePlace());
    EXPECT_TRUE(ZEPlaceManager::isPlaceFavourite(*place("Oslo")));
    EXPECT_FALSE(ZEPlaceManager::isPlaceFavourite(*place("Bergen")));
    ASSERT_TRUE(ZEPlaceManager::addLastVisitedPlace(place("Bergen")));
    // The list has changed and is saved, but the favourite that was not read must keep its bytes
    // exactly: neither rewritten nor removed.
    ZEPlaceManager::save();

    EXPECT_FALSE(log.contains(kZEPlaceManagerFavouriteKey));
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->objectForKey(kZEPlaceManagerFavouriteKey), unreadable);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Bergen"}));
    // Asked for, it is read: here it cannot be, and the next save forgets it.
    EXPECT_EQ(ZEPlaceManager::favouritePlace(), nullptr);
    EXPECT_TRUE(log.contains(kZEPlaceManagerFavouriteKey));
    // Only now, after a failed read, does a save drop the favourite, and its path key goes with
    // it, so hasFavouritePlace() turns false.
    ZEPlaceManager::save();
    EXPECT_FALSE(ZEPlaceManager::hasFavouritePlace());
    EXPECT_FALSE(hasStoredKey(kZEPlaceManagerFavouritePathKey));
}

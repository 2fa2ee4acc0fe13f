/*
 * Covers what a forecast place derives from its fields and how it is stored. Addresses, row labels
 * and the now-forecast answer depend on static state (host, language, region polygon), so the
 * fixture sets host and polygon before each test and the tests launch with the language they need.
 * The archive tests work from two sides: one sends places through the user defaults and back,
 * others open the archive as a plain property list to pin its key names, their order and the
 * number widths. The last one pins the exact bytes.
 */
#include "app/ZEForecastPlace.h"

#include "app/ZEForecastServer.h"
#include "nowforecast/LocationConstraint.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

class ZEForecastPlaceTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, so that the settings below are made on top of its state.
        SettingsFixture::SetUp();
        ASSERT_TRUE(ZEForecastServer::setHost("weather.test"));
        // The polygon is static and may still hold what another test set. With nullopt the tests
        // below expect Oslo inside the region and Copenhagen outside it.
        LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt);
    }

    // Returns a new place on each call, so a test can change its copy freely. Path and coordinate
    // are both filled in because the now forecast needs both; a test that spoils one of them
    // therefore knows which one caused a refusal.
    static std::shared_ptr<ZEForecastPlace> oslo()
    {
        auto place = ZEForecastPlace::create();
        place->setName("Oslo");
        place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
        place->setCoordinate({59.91, 10.75});
        return place;
    }
};

TEST_F(ZEForecastPlaceTest, AddressesAreComposedFromThePath)
{
    // An English device gives the segment "place", which the stored path already has, so the path
    // shows up unchanged in each address.
    launch("en-GB", ZESelectedLanguageBokmal);
    const auto place = oslo();
    const std::string base = "https://weather.test/place/Norway/Oslo/Oslo/Oslo/";
    EXPECT_EQ(place->forecastURL(), base + "varsel.xml");
    EXPECT_EQ(place->nowURL(), base + "varsel_nu.xml");
    EXPECT_EQ(place->forecastMeteogramURL(), base + "avansert_meteogram.svg");
    EXPECT_EQ(place->forecastPadLongtermURL(), base + "langtidsvarsel_nettbrett.html");
    EXPECT_EQ(place->forecastPadHourByHourURL(), base + "time_for_time_nettbrett.html");
    EXPECT_EQ(place->forecastPadOverviewURL(), base + "oversikt_nettbrett.html");
}

TEST_F(ZEForecastPlaceTest, NoValidPathGivesNoAddressesAndNoNowForecast)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    // The paths are empty, without a leading slash, starting with a dot that would lengthen the
    // host name, and climbing with "..". The coordinate is still that of Oslo, so a refused now
    // forecast can only come from the path.
    for (const char* path : {"", "varsel.example/", ".evil.example/place/Oslo/", "/place/../x/"}) {
        auto place = oslo();
        place->setForecastURL(path);
        EXPECT_EQ(place->forecastURL(), std::nullopt) << path;
        EXPECT_EQ(place->nowURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastMeteogramURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastPadLongtermURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastPadHourByHourURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastPadOverviewURL(), std::nullopt) << path;
        EXPECT_FALSE(place->shouldSearchForNowForecast()) << path;
    }
}

TEST_F(ZEForecastPlaceTest, LanguageSegmentFollowsTheApplicationLanguage)
{
    // The device language decides first: on an English device the segment is "place" whatever the
    // choice. On a Norwegian device the choice decides, "sted" for Bokmål and "stad" for Nynorsk.
    // Matching ignores case and takes each segment that is one of the three words, not just the
    // first: "/place/Norge/stad/x/place/" becomes "/sted/Norge/sted/x/sted/". Names of places are
    // left alone, so "Norge" stays "Norge" on an English device.
    struct Case {
        const char* deviceLanguage;
        std::int64_t choice;
        const char* path;
        const char* expected;
    } cases[] = {
        {"en-GB", ZESelectedLanguageBokmal, "/STED/Norge/Oslo/", "/place/Norge/Oslo/"},
        {"en-GB", ZESelectedLanguageNynorsk, "/stad/Noreg/Oslo/", "/place/Noreg/Oslo/"},
        {"nb-NO", ZESelectedLanguageBokmal, "/place/Norge/stad/x/place/", "/sted/Norge/sted/x/sted/"},
        {"nb-NO", ZESelectedLanguageBokmal, "/place/a/stad/b/", "/sted/a/sted/b/"},
        {"nb-NO", ZESelectedLanguageNynorsk, "/place/a/Sted/b/", "/stad/a/stad/b/"},
        {"nn-NO", ZESelectedLanguageNynorsk, "/sted/Noreg/", "/stad/Noreg/"},
    };
    for (const Case& c : cases) {
        launch(c.deviceLanguage, c.choice);
        EXPECT_EQ(ZEForecastPlace::replaceWithCurrentLocalization(c.path), c.expected)
            << c.deviceLanguage << " choice " << c.choice << ": " << c.path;
    }
}

TEST_F(ZEForecastPlaceTest, StatePredicates)
{
    // In each row exactly one of the three predicates is true, so a caller can use them as a
    // complete split of these states. Waiting for a position counts as processing and a failed
    // position as an error, just like the forecast's own states.
    struct Case {
        ZEForecastState state;
        bool normal, processing, error;
    } cases[] = {
        {ZEForecastState::Queued, false, true, false},
        {ZEForecastState::Loading, false, true, false},
        {ZEForecastState::Failed, false, false, true},
        {ZEForecastState::Loaded, true, false, false},
        {ZEForecastState::PositionPending, false, true, false},
        {ZEForecastState::PositionFailed, false, false, true},
    };
    for (const Case& c : cases) {
        auto place = ZEForecastPlace::create();
        place->setForecastState(c.state);
        EXPECT_EQ(place->isForecastStateNormal(), c.normal) << static_cast<int>(c.state);
        EXPECT_EQ(place->isForecastStateProcessing(), c.processing) << static_cast<int>(c.state);
        EXPECT_EQ(place->isForecastStateError(), c.error) << static_cast<int>(c.state);
    }
}

TEST_F(ZEForecastPlaceTest, NowForecastIsOfferedInsideTheRegionOnly)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    auto place = oslo();
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    // Only the coordinate differs from the place above. The path stays valid, so the answer "no"
    // comes from the region check.
    auto copenhagen = oslo();
    copenhagen->setCoordinate({55.68, 12.57});
    EXPECT_FALSE(copenhagen->shouldSearchForNowForecast());
}

// A place found by search was asked before its forecast brought the coordinate, and used to keep
// the answer "no" for its whole life.
TEST_F(ZEForecastPlaceTest, NowForecastIsDecidedAgainOnceTheCoordinateIsKnown)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    auto place = ZEForecastPlace::create();
    place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
    EXPECT_FALSE(place->shouldSearchForNowForecast());
    // The path is the same before and after, so the changed answer shows that a new coordinate
    // discards the one remembered from the call above.
    place->setCoordinate({59.91, 10.75});
    EXPECT_TRUE(place->shouldSearchForNowForecast());
}

TEST_F(ZEForecastPlaceTest, NowForecastAnswerIsKeptWhileTheCoordinateStays)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    auto place = oslo();
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    // The new polygon is a unit square far from Oslo. Asking the region again would now give "no",
    // so a "yes" below proves that the remembered answer is used.
    LocationConstraint::setNorwaySwedenFinlandPolygon(platform::BezierPath::rect(platform::Rect(0, 0, 1, 1)));
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    // Setting an equal coordinate is not a change and must not discard the answer.
    place->setCoordinate(place->coordinate());
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    // The polygon would otherwise stay in force for tests that do not use this fixture.
    LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt);
}

TEST_F(ZEForecastPlaceTest, SpokenRowLabel)
{
    // Device and choice differ on purpose: "Hentar data" is Nynorsk, so these labels follow the
    // choice made in the application and not the device language.
    launch("nb-NO", ZESelectedLanguageNynorsk);
    // The state is looked at before the row kind. While data is being fetched or has failed, the
    // label is the same for the kinds tried here; only a loaded place gets its name, with a
    // lead-in for favourites and for the own position. A kind outside the enumeration, here 7,
    // gives the error text even when the place is loaded.
    struct Case {
        ZEForecastState state;
        ZEPlaceRowKind kind;
        const char* expected;
    } cases[] = {
        {ZEForecastState::Loaded, ZEPlaceRowKind::Favourite, "Min favoritt, Oslo"},
        {ZEForecastState::Loaded, ZEPlaceRowKind::PositionForecast, "Varsel for posisjonen din, Oslo"},
        {ZEForecastState::Loaded, ZEPlaceRowKind::Place, "Oslo"},
        {ZEForecastState::Loaded, static_cast<ZEPlaceRowKind>(7), "Klarte ikkje å hente data"},
        {ZEForecastState::Queued, ZEPlaceRowKind::Favourite, "Hentar data"},
        {ZEForecastState::PositionPending, ZEPlaceRowKind::PositionForecast, "Hentar data"},
        {ZEForecastState::Failed, ZEPlaceRowKind::Place, "Klarte ikkje å hente data"},
        {ZEForecastState::PositionFailed, ZEPlaceRowKind::PositionForecast, "Klarte ikkje å hente data"},
    };
    for (const Case& c : cases) {
        auto place = oslo();
        place->setForecastState(c.state);
        EXPECT_EQ(place->accessibilityLabelForPlaceType(c.kind), c.expected)
            << "state " << static_cast<int>(c.state) << " kind " << static_cast<int>(c.kind);
    }
    // A loaded place without a name gives an empty label, not the error text.
    auto unnamed = ZEForecastPlace::create();
    unnamed->setForecastState(ZEForecastState::Loaded);
    EXPECT_EQ(unnamed->accessibilityLabelForPlaceType(ZEPlaceRowKind::Place), "");
}

TEST_F(ZEForecastPlaceTest, AggregatedDescription)
{
    // The parts are type, area and country, joined by ", " with empty ones left out. The type gets
    // a capital first letter, also outside ASCII ("øy" becomes "Øy"). The area is the municipality
    // with the region in brackets, even when both are equal: "Oslo (Oslo)". Without a municipality
    // the region stands alone, and without a region the brackets go.
    struct Case {
        const char* type;
        const char* municipality;
        const char* region;
        const char* country;
        const char* expected;
    } cases[] = {
        {"by", "Oslo", "Oslo", "Norway", "By, Oslo (Oslo), Norway"},
        {"", "", "", "", ""},
        {"", "", "", "Norway", "Norway"},
        {"", "Bærum", "", "Norway", "Bærum, Norway"},
        {"øy", "", "Nordland", "", "Øy, Nordland"},
        {"", "", "Viken", "Norway", "Viken, Norway"},
    };
    for (const Case& c : cases) {
        auto place = ZEForecastPlace::create();
        place->setType(c.type);
        place->setMunicipality(c.municipality);
        place->setRegion(c.region);
        place->setCountry(c.country);
        EXPECT_EQ(place->aggregatedDescription(), c.expected);
    }
}

TEST_F(ZEForecastPlaceTest, BaseID)
{
    auto place = ZEForecastPlace::create();
    EXPECT_EQ(place->baseID(), std::nullopt);
    // Once the geobase is set there is a value, even without an id: "ssr_" keeps its underscore. A
    // value here therefore does not prove that an id is known.
    place->setGeobase("ssr");
    EXPECT_EQ(place->baseID(), "ssr_");
    place->setGeobaseID("12345");
    EXPECT_EQ(place->baseID(), "ssr_12345");
}

TEST_F(ZEForecastPlaceTest, PlacesSurviveARestartThroughTheUserDefaults)
{
    launch("en-GB");
    auto place = oslo();
    place->setType("by");
    place->setRegion("Oslo");
    place->setCountry("Norway");
    place->setGeobase("ssr");
    place->setGeobaseID("12345");
    // This field is separate from the address composed by forecastMeteogramURL(). It is only
    // carried along, and is read back through storedForecastMeteogramURL().
    place->setForecastMeteogramURL("ignored but kept");
    place->setForecastLastUpdated(platform::Date(788961600.0));
    place->setCoordinate({59.91273, 10.74609});
    place->setForecastState(ZEForecastState::Loaded);

    ZEForecastData step;
    step.setTimeFrom(platform::Date(788961600.0));
    step.setPeriod("2");
    step.setSymbolNumber("03");
    // Numbers such as 0.1 and 3.3 have no exact binary form, so a store that rounded them on the
    // way would fail the comparison of whole steps below.
    step.setPrecipitationValueM(0.1f);
    step.setMaximumPrecipitationValueI(0.0157f);
    step.setWindSpeedMps(3.3f);
    step.setWindSpeedMph(7.38f);
    step.setPressureValue(1013.7f);
    step.setTemperatureDegC(-3);
    step.setTemperatureDegF(26);
    // The copy differs in its period only. Steps that were swapped or put under the wrong day
    // would thus show up in the comparison.
    ZEForecastData later = step;
    later.setPeriod("3");
    place->setForecastDictonary({{"2026-01-01", {step, later}}, {"2026-01-02", {later}}});
    place->setForecastSummary({step});
    ZEForecastText warning;
    warning.setTextType("gale");
    warning.setTitle("Kuling");
    warning.setBody("Sterk kuling fra vest.");
    warning.setTimeFrom(platform::Date(788961600.0));
    place->setForecastText({warning});

    // A place with nothing set has to survive too, without breaking the array or shifting its
    // neighbour.
    auto empty = ZEForecastPlace::create();
    auto data = platform::KeyedArchiver::archivedDataWithRootObject(
        platform::CodedObject::arrayOfObjects(std::vector<std::shared_ptr<ZEForecastPlace>>{place, empty}));
    ASSERT_TRUE(data) << data.error().description();
    platform::UserDefaults::standardUserDefaults()->setObject(platform::Value(*data), "ZEPlaces");
    // The defaults are written out before the next launch, which plays the part of the restart.
    ASSERT_TRUE(platform::UserDefaults::standardUserDefaults()->synchronize());

    launch("en-GB");
    // The unarchiver makes objects from the class names in the archive, so the classes are
    // registered before anything is read. The list passed below separately limits which of them it
    // may make.
    ZEForecastPlace::registerClassesForCoding();
    const auto stored = platform::UserDefaults::standardUserDefaults()->dataForKey("ZEPlaces");
    ASSERT_TRUE(stored);
    auto root = platform::KeyedUnarchiver::unarchivedObjectOfClasses(ZEForecastPlace::classesForCoding(), *stored);
    ASSERT_TRUE(root) << root.error().description();
    const auto places = root->arrayOfObjectsOfClass<ZEForecastPlace>();
    ASSERT_TRUE(places);
    ASSERT_EQ(places->size(), 2u);
    const auto& restored = *places->front();

    EXPECT_EQ(restored.name(), "Oslo");
    // The municipality was never set, so the region stands alone without brackets.
    EXPECT_EQ(restored.aggregatedDescription(), "By, Oslo, Norway");
    EXPECT_EQ(restored.baseID(), "ssr_12345");
    EXPECT_EQ(restored.forecastPath(), "/place/Norway/Oslo/Oslo/Oslo/");
    EXPECT_EQ(restored.forecastURL(), place->forecastURL());
    EXPECT_EQ(restored.storedForecastMeteogramURL(), "ignored but kept");
    EXPECT_EQ(restored.forecastLastUpdated(), platform::Date(788961600.0));
    // The coordinate is kept at single precision, as stored archives hold it.
    EXPECT_EQ(restored.coordinate().latitude, static_cast<double>(59.91273f));
    EXPECT_EQ(restored.coordinate().longitude, static_cast<double>(10.74609f));
    // Guards the two checks above: if this number happened to be exact in single precision, they
    // could not tell the widths apart. Near 60 degrees floats lie about 0.0000038 degrees apart,
    // so the loss in latitude is well below a metre.
    EXPECT_NE(restored.coordinate().latitude, 59.91273);
    // Saved as Loaded, restored as Queued: the state is not among the archived fields, so a
    // restored place counts as waiting for its forecast.
    EXPECT_EQ(restored.forecastState(), ZEForecastState::Queued);
    // Every float and both temperatures come back exactly.
    EXPECT_EQ(restored.forecastDictonary(), place->forecastDictonary());
    EXPECT_EQ(restored.forecastSummary(), place->forecastSummary());
    EXPECT_EQ(restored.forecastText(), place->forecastText());
    // The answer is worked out anew from the restored path and coordinate, and the rounding of the
    // coordinate does not change it.
    EXPECT_TRUE(restored.shouldSearchForNowForecast());

    // Fields that were never set come back as empty text, and the missing path still gives no
    // address instead of a broken one.
    EXPECT_EQ(places->back()->name(), "");
    EXPECT_EQ(places->back()->forecastURL(), std::nullopt);
}

TEST_F(ZEForecastPlaceTest, ArchiveUsesTheStoredKeyNamesAndWidths)
{
    auto place = oslo();
    platform::KeyedArchiver coder;
    coder.encodeObject(place, "place");
    auto data = coder.finishEncoding();
    ASSERT_TRUE(data);

    ZEForecastPlace::registerClassesForCoding();
    auto reader = platform::KeyedUnarchiver::initForReadingFromData(*data, ZEForecastPlace::classesForCoding());
    ASSERT_TRUE(reader);
    // The same bytes are opened as a plain property list, because the key names cannot be seen
    // through the unarchiver.
    auto archive = platform::PropertyListSerialization::propertyListWithData(*data);
    ASSERT_TRUE(archive);
    const std::string dump = archive->debugDescription();
    for (const char* key : {"cordinateLatitude", "cordinateLongitude", "forecastDictonary", "forecastURL"})
        EXPECT_NE(dump.find(key), std::string::npos) << key;
    EXPECT_NE(dump.find("/place/Norway/Oslo/Oslo/Oslo/"), std::string::npos);
    // Only the path is stored, never the composed address. Host and language segment are added
    // when the address is asked for, so places saved earlier follow a change of either.
    EXPECT_EQ(dump.find("https://"), std::string::npos);
}

// The fields of the first archived object of class `className`, in the order they were written,
// without the archive's own "$class"; nullptr when the archive holds no such object.
const platform::Value* archivedFields(const platform::Value& archive, std::string_view className)
{
    // The archive is a flat table in which objects point at each other by index. An object's
    // "$class" refers to another entry of that table, and this entry holds the class name. The
    // result points into `archive`, so the caller has to keep the archive alive while using it.
    const platform::Array* objects = archive["$objects"].asArray();
    if (!objects)
        return nullptr;
    for (const platform::Value& object : *objects) {
        const std::optional<std::int64_t> classIndex = object["$class"]["$ref"].asInteger();
        // Entries without a class reference, such as plain strings, are passed over.
        if (!classIndex)
            continue;
        const std::string* name = (*objects)[static_cast<std::size_t>(*classIndex)]["$classname"].asString();
        if (name && *name == className)
            return &object;
    }
    return nullptr;
}

std::vector<std::string> keysWithoutClass(const platform::Value& fields)
{
    // A value that is not a dictionary gives an empty list, so the caller's comparison fails with
    // a readable message.
    std::vector<std::string> keys = fields.asDictionary() ? fields.asDictionary()->keys() : std::vector<std::string>{};
    // std::erase keeps the order of the remaining keys, which the callers compare as well.
    std::erase(keys, "$class");
    return keys;
}

// Stored archives are read by these names and widths: a renamed key (the misspellings included) or
// a changed width would lose what users have saved.
TEST_F(ZEForecastPlaceTest, ArchivedRecordsKeepTheirKeyNamesOrderAndWidths)
{
    auto place = oslo();
    place->setCoordinate({59.91273, 10.74609});
    place->setForecastLastUpdated(platform::Date(788961600.0));
    ZEForecastData step;
    step.setTimeFrom(platform::Date(788961600.0));
    step.setTimeTo(platform::Date(788965200.0));
    step.setPrecipitationValueM(0.1f);
    step.setTemperatureDegC(-3);
    step.setTemperatureDegF(26);
    place->setForecastDictonary({{"2026-01-01", {step}}});
    place->setForecastSummary({step});
    ZEForecastText text;
    text.setTextType("gale");
    place->setForecastText({text});

    auto data = platform::KeyedArchiver::archivedDataWithRootObject(place);
    ASSERT_TRUE(data) << data.error().description();
    auto archive = platform::PropertyListSerialization::propertyListWithData(*data);
    ASSERT_TRUE(archive);

    const platform::Value* placeFields = archivedFields(*archive, "ZEForecastPlace");
    ASSERT_NE(placeFields, nullptr);
    // Comparing vectors checks the order along with the names. A new field changes this list, and
    // with it the stored layout.
    EXPECT_EQ(keysWithoutClass(*placeFields),
        (std::vector<std::string>{"name", "type", "region", "country", "municipality", "geobase", "geobaseID",
            "forecastURL", "forecastMeteogramURL", "forecastLastUpdated", "forecastDictonary", "forecastSummary",
            "forecastText", "cordinateLatitude", "cordinateLongitude"}));
    // The coordinate is written in place as single-precision numbers.
    EXPECT_EQ((*placeFields)["cordinateLatitude"].asDouble(), static_cast<double>(59.91273f));
    EXPECT_EQ((*placeFields)["cordinateLongitude"].asDouble(), static_cast<double>(10.74609f));
    // Text is kept as an entry of its own in the object table, so the field holds a reference,
    // unlike the coordinate numbers.
    EXPECT_TRUE((*placeFields)["forecastURL"]["$ref"].isInteger());

    const platform::Value* stepFields = archivedFields(*archive, "ZEForecastData");
    ASSERT_NE(stepFields, nullptr);
    // The step above sets only five fields, yet the full list is expected: unset fields are
    // written too.
    EXPECT_EQ(keysWithoutClass(*stepFields),
        (std::vector<std::string>{"timeFrom", "timeTo", "period", "symbolNumber", "symbolName", "windDirectionCode",
            "windDirectionName", "windSpeedName", "temperatureUnit", "pressureUnit", "precipitationValueM",
            "precipitationValueI", "minimumPrecipitationValueM", "minimumPrecipitationValueI",
            "maximumPrecipitationValueM", "maximumPrecipitationValueI", "windDirectionDeg", "windSpeedMps",
            "windSpeedMph", "temperatureDegF", "temperatureDegC", "pressureValue"}));
    // Floats are written as doubles holding the single-precision value; temperatures as integers.
    EXPECT_EQ((*stepFields)["precipitationValueM"].asDouble(), static_cast<double>(0.1f));
    EXPECT_EQ((*stepFields)["temperatureDegC"].asInteger(), -3);
    EXPECT_EQ((*stepFields)["temperatureDegF"].asInteger(), 26);
    // Dates are objects of their own as well, reached through a reference.
    EXPECT_TRUE((*stepFields)["timeFrom"]["$ref"].isInteger());

    const platform::Value* textFields = archivedFields(*archive, "ZEForecastText");
    ASSERT_NE(textFields, nullptr);
    // Only the text type was set; the other four keys are still there.
    EXPECT_EQ(keysWithoutClass(*textFields), (std::vector<std::string>{"timeFrom", "timeTo", "textType", "title", "body"}));
}

// Archives come from storage: other classes are refused, not made.
TEST_F(ZEForecastPlaceTest, ArchiveOfAnotherClassIsRefused)
{
    // The place class is registered, so the refusal below cannot come from an unknown class. It
    // comes from the list of allowed classes, which names only the step class while the root
    // object is a place.
    ZEForecastPlace::registerClassesForCoding();
    auto data = platform::KeyedArchiver::archivedDataWithRootObject(oslo());
    ASSERT_TRUE(data);
    EXPECT_FALSE(platform::KeyedUnarchiver::unarchivedObjectOfClasses({"ZEForecastData"}, *data));
}

} // namespace

// The exact bytes of a small place's archive: stored places are read back from these bytes, so a
// faster archiver must write the same ones. The digest was taken from the archiver that first
// shipped the layout.
TEST_F(ZEForecastPlaceTest, ArchiveBytesOfAPlaceStayTheSame)
{
    auto place = oslo();
    place->setForecastLastUpdated(platform::Date(800000000));
    ZEForecastPlace::ForecastDictionary days;
    // Three steps of 21600 seconds, or six hours, each starting where the one before ends: for i =
    // 2 the step runs from 800043200 to 800064800. Any change to these inputs changes the digest
    // at the end.
    for (int i = 0; i < 3; ++i) {
        ZEForecastData step;
        step.setTimeFrom(platform::Date(800000000 + i * 21600.0));
        step.setTimeTo(platform::Date(800000000 + (i + 1) * 21600.0));
        step.setPeriod(std::to_string(i));
        step.setSymbolNumber("3");
        // "Rain" comes up twice (i = 0 and 2), as do the wind and unit texts in each step, so the
        // bytes also depend on how the archiver treats equal strings.
        step.setSymbolName(i % 2 ? "Partly cloudy" : "Rain");
        step.setWindDirectionCode("SW");
        step.setWindDirectionName("Southwest");
        step.setWindSpeedName("Light breeze");
        step.setTemperatureUnit("celsius");
        step.setPressureUnit("hPa");
        step.setPrecipitationValueM(0.3f * static_cast<float>(i));
        step.setWindDirectionDeg(225.5f);
        step.setWindSpeedMps(4.2f);
        step.setTemperatureDegC(-3 + i);
        step.setPressureValue(1013.25f);
        // The first two steps share a day and the third has its own, which gives one list of two
        // and one of one.
        days[i < 2 ? "day one" : "day two"].push_back(step);
    }
    place->setForecastDictonary(std::move(days));

    auto data = platform::KeyedArchiver::archivedDataWithRootObject(place);
    ASSERT_TRUE(data);
    // The length is passed explicitly because the archive is binary and may contain zero bytes,
    // which would end a C string early.
    EXPECT_EQ(platform::Digest::hexString(platform::Digest::sha256(std::string_view(
                  reinterpret_cast<const char*>(data->data()), data->size()))),
        "0575e717a7473332c3fba0366b89c1bcbc8b6f3a2f32c2d2e824e82811e5b0ff");
    // When the digest differs, this tells whether the length changed too or only the content.
    EXPECT_EQ(data->size(), 2095u);
}

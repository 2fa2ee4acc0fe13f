/*
 * Checks how the description of the emulated device is put together: defaults first, then the JSON
 * file named by ZE_DEVICE_PROFILE, then single environment variables over it. The profile in force
 * is kept between calls, so a test that changes a variable or the file after reading it calls
 * SharedInstances::resetAll before it asks DeviceProfile::current again. Locale and TimeZone take
 * their values from that same profile. Input that cannot be used is passed over by current, while
 * environmentProblem tells what was wrong with it; applyJSON and positionFromText return the error
 * directly.
 */
#include "platform/foundation/DeviceProfile.h"
#include "platform/core/SharedInstances.h"
#include "platform/core/Result.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace platform;
using platform::testing::ScopedEnvironmentVariable;
using platform::testing::TemporaryContainer;

namespace {

// Shared instances are dropped on both sides of a test, so a profile that was loaded or set does
// not reach the next one. TearDown runs after the locals of the test body are gone, so a scoped
// variable has ended by then.
class DeviceProfileTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SharedInstances::resetAll(); }
    void TearDown() override { platform::SharedInstances::resetAll(); }
};

} // namespace

TEST_F(DeviceProfileTest, DefaultsDescribeAPhoneOnTheEmulatedSystem)
{
    DeviceProfile profile = DeviceProfile::current();
    EXPECT_EQ(profile.idiom, UserInterfaceIdiom::Phone);
    EXPECT_EQ(profile.systemVersion, "9.3");
    // The number before the first point: "9.3" gives 9.
    EXPECT_EQ(profile.systemMajorVersion(), 9);
    EXPECT_EQ(profile.scale, 2);
    // The machine and the languages are only required to be there; their values are not fixed by
    // this test.
    EXPECT_FALSE(profile.machine.empty());
    EXPECT_FALSE(profile.preferredLanguages.empty());
    EXPECT_TRUE(profile.multitaskingSupported);
    EXPECT_TRUE(profile.messageComposerAvailable);

    // Applies the members named in the text to the profile in place, here turning both defaults
    // from true to false.
    ASSERT_TRUE(DeviceProfile::applyJSON(profile, R"({"multitaskingSupported": false, "messageComposerAvailable": false})").ok());
    EXPECT_FALSE(profile.multitaskingSupported);
    EXPECT_FALSE(profile.messageComposerAvailable);
}

TEST_F(DeviceProfileTest, FileThenEnvironmentOverrideTheDefaults)
{
    // Declared before the scoped variables, so it is destroyed after them and the path they name
    // stays valid while they are set.
    TemporaryContainer container;
    const std::string path = container.path() + "/device.json";
    ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path,
        std::string_view(R"({"idiom": "pad", "preferredLanguages": ["nn-NO", "en"], "timeZone": "Europe/Oslo", "locale": "nn-NO", "systemVersion": "8.4"})")).ok());
    // Both variables are set before the first call to current, which is when they are read.
    ScopedEnvironmentVariable file("ZE_DEVICE_PROFILE", path);
    ScopedEnvironmentVariable version("ZE_SYSTEM_VERSION", "9.3");

    DeviceProfile profile = DeviceProfile::current();
    EXPECT_TRUE(profile.isPad());
    // The file names neither a model nor a screen width; both follow from the idiom "pad".
    EXPECT_EQ(profile.model, "iPad");
    EXPECT_EQ(profile.screenWidth, 768);
    EXPECT_EQ(profile.preferredLanguages, (std::vector<std::string>{"nn-NO", "en"}));
    // The file writes "nn-NO" with a hyphen; the profile holds the identifier with an underscore,
    // while the language list above keeps its hyphen.
    EXPECT_EQ(profile.localeIdentifier, "nn_NO");
    EXPECT_EQ(profile.systemVersion, "9.3") << "the environment wins over the file";
    // The profile in force drives the locale and zone facilities.
    EXPECT_EQ(Locale::preferredLanguages(), profile.preferredLanguages);
    EXPECT_EQ(Locale::currentLocale().identifier(), "nn_NO");
    EXPECT_EQ(TimeZone::defaultTimeZone().name(), "Europe/Oslo");
}

TEST_F(DeviceProfileTest, ABadFileIsIgnoredWithoutLosingTheDefaults)
{
    TemporaryContainer container;
    const std::string path = container.path() + "/device.json";
    // The text is valid JSON, but "watch" is neither phone nor pad, so the file is refused and the
    // default phone remains.
    ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path, std::string_view(R"({"idiom": "watch"})")).ok());
    ScopedEnvironmentVariable file("ZE_DEVICE_PROFILE", path);
    EXPECT_EQ(DeviceProfile::current().idiom, UserInterfaceIdiom::Phone);

    // One profile goes through all the texts, so a member changed by a refused text would also
    // show in the cases after it.
    DeviceProfile profile;
    // In order: not an object, cut short, wrong types for a member or a list element, a negative
    // width, a number or text for a truth value, then positions that are a list, lack the
    // longitude, hold text, or lie off the globe (91 is past 90, -180.5 past -180).
    const char* bad[] = {"[]", "{", R"({"scale": "two"})", R"({"preferredLanguages": [1]})", R"({"screenWidth": -1})",
        R"({"multitaskingSupported": 1})", R"({"messageComposerAvailable": "no"})", R"({"position": [59.91, 10.75]})",
        R"({"position": {"latitude": 59.91}})", R"({"position": {"latitude": "59.91", "longitude": 10.75}})",
        R"({"position": {"latitude": 91, "longitude": 10.75}})", R"({"position": {"latitude": 59.91, "longitude": -180.5}})"};
    for (const char* json : bad) {
        EXPECT_FALSE(DeviceProfile::applyJSON(profile, json).ok()) << json;
        // A refused text leaves the profile as it was, with no member half applied.
        EXPECT_EQ(profile, DeviceProfile()) << json;
    }
}

TEST_F(DeviceProfileTest, TestsSetTheProfileDirectly)
{
    DeviceProfile pad;
    pad.idiom = UserInterfaceIdiom::Pad;
    pad.preferredLanguages = {"nb-NO"};
    pad.timeZoneName = "America/New_York";
    // Puts the profile in force without a file or a variable; languages and time zone follow at
    // once, with no reset.
    DeviceProfile::setCurrent(pad);
    EXPECT_EQ(DeviceProfile::current(), pad);
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"nb-NO"});
    EXPECT_EQ(TimeZone::defaultTimeZone().name(), "America/New_York");
}

// The position "LAT,LON" as ZE_DEVICE_POSITION takes it: decimal degrees with a point, on the globe.
TEST_F(DeviceProfileTest, APositionIsWrittenAsLatitudeCommaLongitude)
{
    // Spaces around either number and a leading plus are accepted, and the limits themselves count
    // as on the globe: 90 and -180 pass, as do -90 and 180.
    const struct {
        const char* text;
        LocationCoordinate2D position;
    } good[] = {
        {"59.91,10.75", {59.91, 10.75}},
        {" -33.87 , 151.21 ", {-33.87, 151.21}},
        {"+0,-0.5", {0, -0.5}},
        {"90,-180", {90, -180}},
        {"-90,180", {-90, 180}},
    };
    for (const auto& c : good) {
        Result<LocationCoordinate2D> position = DeviceProfile::positionFromText(c.text);
        ASSERT_TRUE(position.ok()) << c.text << ": " << position.error().localizedDescription();
        EXPECT_EQ(*position, c.position) << c.text;
    }
    // Two kinds of refusal: text that is not two plain decimal numbers, and numbers out of range.
    // The words nan and inf and the exponent in 5e1, which C's own number parsing would take,
    // belong to the first kind. In the second the message repeats the number, as with 180.01.
    const struct {
        const char* text;
        const char* problem;
    } bad[] = {
        {"", "is not LAT,LON"},
        {"59.91", "is not LAT,LON"},
        {"59.91;10.75", "is not LAT,LON"},
        // A decimal comma reads as more than two numbers.
        {"59,91,10,75", "is not LAT,LON"},
        {"59.91,10.75,100", "is not LAT,LON"},
        {"north,east", "is not LAT,LON"},
        {"59.91,", "is not LAT,LON"},
        {"nan,10", "is not LAT,LON"},
        {"inf,10", "is not LAT,LON"},
        {"5e1,10", "is not LAT,LON"},
        {"1.2.3,10", "is not LAT,LON"},
        {"91,10.75", "the latitude must be from -90 to 90 degrees, not 91"},
        {"-90.5,10.75", "the latitude must be from -90 to 90 degrees, not -90.5"},
        {"59.91,180.01", "the longitude must be from -180 to 180 degrees, not 180.01"},
    };
    for (const auto& c : bad) {
        Result<LocationCoordinate2D> position = DeviceProfile::positionFromText(c.text);
        ASSERT_FALSE(position.ok()) << c.text;
        // The expected text is only a part of the message, so it is searched for and not compared
        // whole.
        EXPECT_NE(position.error().localizedDescription().find(c.problem), std::string::npos)
            << c.text << ": " << position.error().localizedDescription();
    }
}

// The device stands where the profile file says, or where ZE_DEVICE_POSITION says over it; without
// either it has no position. A position that cannot be read is ignored, and environmentProblem says
// what is wrong with it before anything meets it.
TEST_F(DeviceProfileTest, ThePositionComesFromTheFileOrTheEnvironment)
{
    // Needs both device variables to be unset in the process that runs the tests.
    EXPECT_FALSE(DeviceProfile::current().position);
    EXPECT_FALSE(DeviceProfile::environmentProblem());

    TemporaryContainer container;
    const std::string path = container.path() + "/device.json";
    ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path,
        std::string_view(R"({"idiom": "pad", "position": {"latitude": 60.39, "longitude": 5.32}})")).ok());
    ScopedEnvironmentVariable file("ZE_DEVICE_PROFILE", path);
    // The profile loaded at the top of the test has no position and would otherwise still be in
    // force.
    SharedInstances::resetAll();
    EXPECT_EQ(DeviceProfile::current().position, (LocationCoordinate2D{60.39, 5.32}));
    EXPECT_FALSE(DeviceProfile::environmentProblem());
    {
        // Set for this block only; at its end the position from the file counts again.
        ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", "59.91,10.75");
        SharedInstances::resetAll();
        EXPECT_EQ(DeviceProfile::current().position, (LocationCoordinate2D{59.91, 10.75})) << "the environment wins over the file";
    }
    {
        // Written with decimal commas this splits into four numbers, so it is refused as a whole
        // and not read as 59 and 91.
        ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", "59,91,10,75");
        SharedInstances::resetAll();
        const DeviceProfile profile = DeviceProfile::current();
        // Only the variable is passed over: the position and the idiom from the file both remain.
        EXPECT_EQ(profile.position, (LocationCoordinate2D{60.39, 5.32})) << "the file's position stands";
        EXPECT_TRUE(profile.isPad());
        // value_or turns "no problem" into an empty string, so a missing message fails the
        // comparison and no empty optional is read.
        EXPECT_EQ(DeviceProfile::environmentProblem().value_or(""),
            "ZE_DEVICE_POSITION: \u201c59,91,10,75\u201d is not LAT,LON in decimal degrees with a decimal point (such as 59.91,10.75)");
    }
    // The longitude 190 is past 180. The file is written again under the same name, so only the
    // reset makes the change seen.
    ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path,
        std::string_view(R"({"idiom": "pad", "position": {"latitude": 59.91, "longitude": 190}})")).ok());
    SharedInstances::resetAll();
    EXPECT_FALSE(DeviceProfile::current().position);
    // The message runs from the outside in: the variable, the path it holds, the member, then the
    // reason.
    EXPECT_EQ(DeviceProfile::environmentProblem().value_or(""), "ZE_DEVICE_PROFILE " + path
            + ": Device profile member \u201cposition\u201d: the longitude must be from -180 to 180 degrees, not 190");

    // Named through a link, the file is read as through its own name by both readers: the check
    // read the link without following it, found nothing wrong, and the run drew a phone.
    const std::string link = container.path() + "/linked.json";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    // Covers the earlier value of the same variable, and goes first at the end of the test because
    // it was declared last.
    ScopedEnvironmentVariable linked("ZE_DEVICE_PROFILE", link);
    SharedInstances::resetAll();
    // The path in the message is the link's, as the variable gives it, not that of the file behind
    // it.
    EXPECT_EQ(DeviceProfile::environmentProblem().value_or(""), "ZE_DEVICE_PROFILE " + link
            + ": Device profile member \u201cposition\u201d: the longitude must be from -180 to 180 degrees, not 190");
}

// Every device variable with a value it cannot take is said; load() keeps ignoring it.
TEST_F(DeviceProfileTest, AValueAVariableCannotTakeIsSaid)
{
    // No problem text means the value is accepted. Idioms are matched by case, so "Phone" is
    // refused although "phone" is one, and a zone needs its full name: "Oslo" alone is not enough.
    const struct {
        const char* variable;
        const char* value;
        std::optional<std::string> problem;
    } cases[] = {
        {"ZE_DEVICE_IDIOM", "pad", std::nullopt},
        {"ZE_DEVICE_IDIOM", "tablet", "ZE_DEVICE_IDIOM: \u201ctablet\u201d is no idiom (phone or pad)"},
        {"ZE_DEVICE_IDIOM", "Phone", "ZE_DEVICE_IDIOM: \u201cPhone\u201d is no idiom (phone or pad)"},
        {"ZE_TIME_ZONE", "Europe/Oslo", std::nullopt},
        {"ZE_TIME_ZONE", "Oslo", "ZE_TIME_ZONE: \u201cOslo\u201d is no time zone name (such as Europe/Oslo)"},
        {"ZE_DEVICE_POSITION", "59.91,10.75", std::nullopt},
    };
    for (const auto& c : cases) {
        // Lives for one round of the loop, so each value is tried with the other variables as they
        // were.
        ScopedEnvironmentVariable variable(c.variable, c.value);
        SharedInstances::resetAll();
        EXPECT_EQ(DeviceProfile::environmentProblem(), c.problem) << c.variable << "=" << c.value;
        // Only the row with "pad" gives a pad; a refused idiom such as "tablet" leaves the default
        // phone.
        EXPECT_EQ(DeviceProfile::current().isPad(), std::string_view(c.value) == "pad") << c.variable << "=" << c.value;
    }
}

// A profile file whose member is misspelt or whose idiom is none was taken as a phone in silence, or
// said the right value had the wrong type; each is said for what it is, and the file is ignored.
TEST_F(DeviceProfileTest, AnUnknownMemberOrAWrongIdiomInTheFileIsSaid)
{
    // The message lists every member in this order, so adding, renaming or moving one in the
    // profile means changing this text too.
    const std::string members = "(the members are idiom, model, systemName, systemVersion, screenWidth, screenHeight, scale, "
                                "preferredLanguages, timeZone, locale, multitaskingSupported, messageComposerAvailable, "
                                "position, installedApplications)";
    // One problem is told at a time: the first row has two misspelt members and names "idom",
    // while the second has a valid idiom and so names "screenWidht". A control character in a name
    // is written out as \x07. An idiom of the wrong type, such as 2, is told apart from text that
    // is no idiom.
    const struct {
        const char* json;
        std::string problem;
    } cases[] = {
        {R"({"idom": "pad", "screenWidht": 768})", "Device profile member \u201cidom\u201d is unknown " + members},
        {R"({"idiom": "pad", "screenWidht": 768})", "Device profile member \u201cscreenWidht\u201d is unknown " + members},
        {"{\"idiom\": \"pad\", \"\\u0007\": 1}", "Device profile member \u201c\\x07\u201d is unknown " + members},
        {R"({"idiom": "tablet"})", "Device profile member \u201cidiom\u201d: \u201ctablet\u201d is no idiom (phone or pad)"},
        {R"({"idiom": "Pad"})", "Device profile member \u201cidiom\u201d: \u201cPad\u201d is no idiom (phone or pad)"},
        {R"({"idiom": 2})", "Device profile member \u201cidiom\u201d has the wrong type"},
    };
    TemporaryContainer container;
    const std::string path = container.path() + "/device.json";
    // The variable may name the file before it exists, since nothing loads a profile until the
    // loop has written it.
    ScopedEnvironmentVariable file("ZE_DEVICE_PROFILE", path);
    for (const auto& c : cases) {
        DeviceProfile profile;
        const Result<void> applied = DeviceProfile::applyJSON(profile, c.json);
        ASSERT_FALSE(applied.ok()) << c.json;
        EXPECT_EQ(applied.error().localizedDescription(), c.problem) << c.json;
        // In the second row "idiom": "pad" is valid and stands before the bad member, yet it is
        // not applied either.
        EXPECT_EQ(profile, DeviceProfile()) << c.json;

        // The same text now goes through the file: environmentProblem must give the same reason as
        // applyJSON, with the variable and the path put before it.
        ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path, std::string_view(c.json)).ok());
        SharedInstances::resetAll();
        EXPECT_EQ(DeviceProfile::environmentProblem().value_or(""), "ZE_DEVICE_PROFILE " + path + ": " + c.problem) << c.json;
        // The valid "pad" of the second row does not count here either, as one bad member makes
        // the whole file ignored.
        EXPECT_FALSE(DeviceProfile::current().isPad()) << c.json;
    }
}

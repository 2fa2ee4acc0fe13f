/*
 * Pins down how measurement events are accepted, normalised and put into wire form, with the
 * neighbouring rules for error events, user attributes and raw event data. A bad origin or event
 * name yields no event, while a bad parameter is dropped and leaves an error code among the
 * parameters that remain. Tests build most events through one fixture helper and compare the
 * resulting parameter maps whole, so an unexpected extra entry fails too. The fixture replaces the
 * process's internal event logger for the length of a test and records what reaches it.
 */
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/model/ZVRAUserAttribute.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include <cstdio>

using platform::Value;

namespace {

class MeasurementEventTest : public MeasurementTestEnvironment {
protected:
    MeasurementEventTest()
    {
        // The lambda captures this, so it may stay installed only while the fixture lives; the
        // destructor puts the former logger back for that reason. Error events are kept in the
        // order they were logged, which SeparateErrorEvents relies on when it indexes them.
        previousLogger = zvra_setInternalEventLogger([this](const std::string& origin, const std::string& name, const ZVRAParameters& parameters) {
            EXPECT_EQ(origin, "auto");
            EXPECT_EQ(name, "_err");
            errorEvents.push_back(parameters);
        });
    }
    ~MeasurementEventTest() override { zvra_setInternalEventLogger(previousLogger); }

    // A refused event is reported as a failed expectation, and a plain internal event is returned
    // instead, so the calling test runs on rather than reading an empty optional. The origin is
    // "app" and the time 100 s, with 0 as the previous timestamp.
    static ZVRAEvent event(const platform::Dictionary& parameters, bool isPublic = true, std::string name = "share")
    {
        std::optional<ZVRAEvent> made = ZVRAEvent::initWithOrigin("app", isPublic, name, 100.0, 0.0, parameters);
        EXPECT_TRUE(made);
        return made ? *made : *ZVRAEvent::initWithOrigin("app", false, "x", 0, 0, platform::Dictionary());
    }

    std::vector<ZVRAParameters> errorEvents;
    ZVRAInternalEventLogger previousLogger;
};

// Fixes the type as int64. Values compare by type as well as number, so an expectation built from
// a double would not match.
ZVRAValue integer(std::int64_t value)
{
    return ZVRAValue(value);
}

} // namespace

TEST_F(MeasurementEventTest, ValuesCompareByTypeAndValue)
{
    EXPECT_NE(ZVRAValue(std::int64_t(5)), ZVRAValue(5.0));
    EXPECT_EQ(ZVRAValue("a"), ZVRAValue(std::string("a")));
    // Equal values must hash alike, or hashed containers would miss them.
    EXPECT_EQ(ZVRAValue(std::int64_t(5)).hash(), ZVRAValue(std::int64_t(5)).hash());
}

TEST_F(MeasurementEventTest, OriginAndNameDecideWhetherAnEventIsMade)
{
    // Each row gives the inputs and whether an event should come out. "app+tms" passes but "+tms"
    // does not: something must stand before the plus sign. Being internal lifts the ban on a
    // leading underscore, yet "x-y" is still refused for its hyphen.
    struct Case {
        const char* origin;
        bool isPublic;
        const char* name;
        bool made;
    } cases[] = {
        {"app", true, "share", true},
        {"auto", false, "_s", true},
        {"app+tms", true, "share", true},
        {"+tms", true, "share", false},
        {"", true, "share", false},
        {"app", true, "_s", false},            // internal name on a public event
        {"app", true, "first_open", false},    // reserved
        {"app", true, "zevurivi_x", false},    // reserved prefix
        {"app", true, "1share", false},
        {"app", false, "x-y", false},
        {"app", true, "abcdefghijabcdefghijabcdefghijab", true}, // 32 characters
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(ZVRAEvent::initWithOrigin(c.origin, c.isPublic, name, 1, 0, platform::Dictionary()).has_value(), c.made)
            << c.origin << " " << name;
    }
    // One character more than the longest name accepted above, which pins the limit at exactly 32.
    EXPECT_FALSE(ZVRAEvent::initWithOrigin("app", true, std::string(33, 'a'), 1, 0, platform::Dictionary()));
}

TEST_F(MeasurementEventTest, ParametersAreNormalised)
{
    // Chosen to lie between two limits: too long for a public string value, where 36 characters
    // still pass, but well within the 256 allowed on an internal event. The same string therefore
    // fails in one row and passes in another.
    const std::string forty(40, 'x');
    // A rejected parameter is missing from the expected map; "_err" holds the code, "_ev" the
    // offending name and "_el" a length where one is recorded. A 30-character name, for instance,
    // gives code 3, its first 24 characters plus "...", and 30. With two bad parameters only the
    // first is described, so the 40-character text adds neither code 4 nor a length.
    struct Case {
        const char* what;
        platform::Dictionary input;
        bool isPublic;
        ZVRAParameters expected;
    } cases[] = {
        {"kept as given", {{"a", Value("b")}, {"n", Value(std::int64_t(3))}, {"d", Value(2.5)}}, true,
            {{"a", ZVRAValue("b")}, {"n", integer(3)}, {"d", ZVRAValue(2.5)}}},
        {"a bool is an integer", {{"on", Value(true)}}, true, {{"on", integer(1)}}},
        {"reserved prefix: code 14 without _el", {{"ok", Value("v")}, {"zevurivi_a", Value("v")}}, true,
            {{"ok", ZVRAValue("v")}, {"_err", integer(14)}, {"_ev", ZVRAValue("zevurivi_a")}}},
        {"bad name: code 3", {{"1a", Value("v")}}, true, {{"_err", integer(3)}, {"_ev", ZVRAValue("1a")}}},
        {"long name: cut with _el", {{std::string(30, 'n'), Value("v")}}, true,
            {{"_err", integer(3)}, {"_ev", ZVRAValue(std::string(24, 'n') + "...")}, {"_el", integer(30)}}},
        {"long string value: code 4 with its length", {{"text", Value(forty)}}, true,
            {{"_err", integer(4)}, {"_ev", ZVRAValue("text")}, {"_el", integer(40)}}},
        {"36 characters pass on a public event", {{"t", Value(std::string(36, 'y'))}}, true, {{"t", ZVRAValue(std::string(36, 'y'))}}},
        {"an array is dropped silently", {{"list", Value(platform::Array{Value(1)})}, {"k", Value("v")}}, true, {{"k", ZVRAValue("v")}}},
        {"the first error wins", {{"1a", Value("v")}, {"text", Value(forty)}}, true, {{"_err", integer(3)}, {"_ev", ZVRAValue("1a")}}},
        {"internal events keep internal names", {{"_x", Value(forty)}}, false, {{"_x", ZVRAValue(forty)}}},
        {"internal values up to 256", {{"_x", Value(std::string(257, 'z'))}}, false,
            {{"_err", integer(4)}, {"_ev", ZVRAValue("_x")}, {"_el", integer(257)}}},
        {"internal _ev is cut", {{"_ev", Value(std::string(300, 'e'))}}, false,
            {{"_ev", ZVRAValue(std::string(256, 'e') + "...")}, {"_el", integer(300)}}},
        {"an already cut _ev stays", {{"_ev", Value(std::string(256, 'e') + "...")}}, false,
            {{"_ev", ZVRAValue(std::string(256, 'e') + "...")}}},
        {"nothing in, nothing out", {}, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVRAEvent::normalizedParametersForParameters(c.input, c.isPublic), c.expected) << c.what;
}

TEST_F(MeasurementEventTest, AtMostTwentyFivePublicParametersAreKept)
{
    platform::Dictionary input;
    // Filled from p30 down to p01, so the survivors show that names decide what is kept: p01 goes
    // in last and stays, p30 goes in first and is dropped.
    for (int i = 30; i >= 1; --i) {
        // The zero padding makes text order agree with number order; without it "p10" would sort
        // before "p2" and the kept set would not be the first 25 numbers.
        const std::string name = (i < 10 ? "p0" : "p") + std::to_string(i);
        input.set(name, Value(std::int64_t(i)));
    }
    ZVRAEvent made = event(input);
    const ZVRAParameters& parameters = made.parameters();
    EXPECT_EQ(parameters.size(), 25u + 2u); // p01…p25, "_err" and "_o"
    EXPECT_TRUE(parameters.contains("p01"));
    EXPECT_TRUE(parameters.contains("p25"));
    EXPECT_FALSE(parameters.contains("p26"));
    // The size of 27 checked above leaves no room for "_ev" or "_el": five dropped parameters are
    // recorded by this one code alone.
    EXPECT_EQ(parameters.at("_err"), integer(5));
    EXPECT_EQ(parameters.at("_o"), ZVRAValue("app"));
    EXPECT_TRUE(printedLineContaining("Event cannot contain more than 25 parameters"));

    // Five removals leave exactly 25, which shows that the limit itself is still allowed.
    input.erase("p30");
    input.erase("p29");
    input.erase("p28");
    input.erase("p27");
    input.erase("p26");
    EXPECT_FALSE(event(input).parameters().contains("_err"));
}

TEST_F(MeasurementEventTest, FlagsAndCopies)
{
    ZVRAEvent made = event({{"a", Value("b")}});
    made.setIsConversion(false);
    EXPECT_FALSE(made.parameters().contains("_err")) << "clearing an unset flag records nothing";
    made.setIsConversion(true);
    made.setIsRealtime(true);
    made.setIsDebug(true);
    EXPECT_TRUE(made.isConversion());
    EXPECT_TRUE(made.isRealtime());
    EXPECT_TRUE(made.isDebug());
    // Clearing the conversion flag after it was set leaves code 10 behind, unlike the clearing of
    // an unset flag above. Setting it again removes the error.
    made.setIsConversion(false);
    EXPECT_EQ(made.parameters().at("_err"), integer(10));
    made.setIsConversion(true);
    EXPECT_FALSE(made.parameters().contains("_err"));
    made.setIsDebug(false);
    EXPECT_FALSE(made.isDebug());

    std::optional<ZVRAEvent> copy = made.copyWithPreviousTimestamp(50.0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->previousTimestamp(), 50.0);
    EXPECT_EQ(copy->parameters(), made.parameters());
    // The new parameters replace the old ones instead of being merged: "a" and the flags
    // disappear, and only "_o" comes back, taken from the event's origin.
    std::optional<ZVRAEvent> replaced = made.copyWithParameters({{"_x", integer(1)}});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->parameters(), (ZVRAParameters{{"_x", integer(1)}, {"_o", ZVRAValue("app")}}));
    // A flag is only an int64 1.
    std::optional<ZVRAEvent> notFlag = made.copyWithParameters({{"_c", ZVRAValue(1.0)}});
    EXPECT_FALSE(notFlag->isConversion());
}

TEST_F(MeasurementEventTest, WireFormTruncatesMilliseconds)
{
    // 1.0019 s is 1001.9 ms, so rounding would give 1002 where truncation gives 1001. The
    // parameters are passed as s, i, d, and the wire must list them by name, with "_o" first, then
    // d, i and s.
    std::optional<ZVRAEvent> made = ZVRAEvent::initWithOrigin("app", true, "share", 1.0019, 0.0, platform::Dictionary{{"s", Value("v")},
        {"i", Value(std::int64_t(-7))}, {"d", Value(0.5)}});
    ASSERT_TRUE(made);
    measurement::ACPEvent wire = made->protoEvent();
    EXPECT_EQ(wire.name(), "share");
    EXPECT_EQ(wire.timestamp_millis(), 1001);
    // A previous timestamp of 0 means there is none, so the field is left unset rather than sent
    // as 0.
    EXPECT_FALSE(wire.has_previous_timestamp_millis());
    ASSERT_EQ(wire.params_size(), 4);
    EXPECT_EQ(wire.params(0).name(), "_o");
    EXPECT_EQ(wire.params(0).string_value(), "app");
    EXPECT_EQ(wire.params(1).double_value(), 0.5);
    EXPECT_EQ(wire.params(2).int_value(), -7);
    EXPECT_EQ(wire.params(3).string_value(), "v");
    EXPECT_EQ(made->copyWithPreviousTimestamp(0.5)->protoEvent().previous_timestamp_millis(), 500);
    // Truncation goes towards zero; rounding down would give -1002.
    EXPECT_EQ(zvra_millisecondsFromSeconds(-1.0019), -1001);
    // Out-of-range times are held at the int64 limit, because converting such a double directly is
    // undefined behaviour in C++.
    EXPECT_EQ(zvra_millisecondsFromSeconds(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST_F(MeasurementEventTest, SeparateErrorEvents)
{
    // Code 0 means no error and logs nothing, which is why five calls leave four events.
    zvra_logErrorEvent(0);
    zvra_logErrorEvent(ZVRAErrorEventTooManyPublicEventNames);
    // The third argument is the longest name kept whole: 33 characters are cut to 32 plus "...",
    // and "_el" gives the full 33. "session_start" in the next call has 13, so it stays whole and
    // gets no length.
    zvra_logErrorEvent(ZVRAErrorEventInvalidEventName, std::string(33, 'a'), 32, ZVRAValue(std::string(33, 'a')));
    zvra_logErrorEvent(ZVRAErrorEventReservedEventName, "session_start", 32, ZVRAValue("session_start"));
    // Here the length comes from the value, not the name: "color" fits its limit of 24, while
    // "_el" reports the 37 characters of the value.
    zvra_logErrorEvent(ZVRAErrorEventUserPropertyValueTooLong, "color", 24, ZVRAValue(std::string(37, 'c')));
    ASSERT_EQ(errorEvents.size(), 4u);
    EXPECT_EQ(errorEvents[0], (ZVRAParameters{{"_err", integer(8)}}));
    EXPECT_EQ(errorEvents[1], (ZVRAParameters{{"_err", integer(2)}, {"_ev", ZVRAValue(std::string(32, 'a') + "...")}, {"_el", integer(33)}}));
    EXPECT_EQ(errorEvents[2], (ZVRAParameters{{"_err", integer(13)}, {"_ev", ZVRAValue("session_start")}}));
    EXPECT_EQ(errorEvents[3], (ZVRAParameters{{"_err", integer(7)}, {"_ev", ZVRAValue("color")}, {"_el", integer(37)}}));

    // The event has to be internal, since a public one may not have a name that starts with an
    // underscore.
    EXPECT_TRUE(zvra_isErrorEvent(*ZVRAEvent::initWithOrigin("auto", false, "_err", 1, 0, platform::Dictionary())));
    EXPECT_FALSE(zvra_isErrorEvent(event({})));
    EXPECT_TRUE(zvra_isPublicName("a"));
    EXPECT_FALSE(zvra_isPublicName("_a"));
    EXPECT_FALSE(zvra_isPublicName(""));
}

TEST_F(MeasurementEventTest, UserAttributesAndRawEventData)
{
    EXPECT_FALSE(ZVRAUserAttribute::initWithName("", ZVRAValue("v"), 1));
    EXPECT_FALSE(ZVRAUserAttribute::initWithName("color", ZVRAValue(""), 1));
    // 37 characters is one more than a public event's string parameter may have.
    EXPECT_FALSE(ZVRAUserAttribute::initWithName("color", ZVRAValue(std::string(37, 'v')), 1));
    // Nothing marks the attribute as internal except its name with the leading underscore. Its
    // time is truncated like an event's: 2000.9 ms becomes 2000.
    std::optional<ZVRAUserAttribute> attribute = ZVRAUserAttribute::initWithName("_fot", ZVRAValue(std::int64_t(7)), 2.0009);
    ASSERT_TRUE(attribute);
    EXPECT_FALSE(attribute->isPublic());
    measurement::ACPUserAttribute wire = attribute->protoUserAttribute();
    EXPECT_EQ(wire.name(), "_fot");
    EXPECT_EQ(wire.int_value(), 7);
    EXPECT_EQ(wire.set_timestamp_millis(), 2000);
    EXPECT_TRUE(ZVRAUserAttribute::initWithName("color", ZVRAValue("red"), 1)->isPublic());

    // A negative row ID is refused with a log line, even though the event itself is valid.
    EXPECT_FALSE(ZVRARawEventData::initWithRawEvent(event({}), -1, 5));
    EXPECT_TRUE(printedLineContaining("Failed to create raw event data. Received invalid row ID."));
    std::optional<ZVRARawEventData> raw = ZVRARawEventData::initWithRawEvent(event({}), 3, 5);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->rowID(), 3);
    EXPECT_EQ(raw->metadataFingerprint(), 5);
}

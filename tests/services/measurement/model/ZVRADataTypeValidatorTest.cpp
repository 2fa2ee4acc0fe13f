/*
 * Tests the rules for names, values and plain strings, and the comparison and conversion of
 * ZVRAValue. The rule tests are tables: a case gives an input, the failure code it must produce (0
 * means accepted) and a piece of the one line the monitor must print, if it prints at all. The
 * fixture makes its own monitor the current one, because the static validators are not handed one,
 * and captures what it logs. Each round clears the captured lines, runs the rule and drains the
 * monitor before reading them.
 */
#include "services/measurement/model/ZVRADataTypeValidator.h"

#include "platform/core/Log.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class DataTypeValidatorTest : public ::testing::Test {
protected:
    DataTypeValidatorTest()
    {
        ZVRAMonitor::Environment environment;
        // The argument list and the defaults suite are given explicitly, so the monitor is set up
        // from the test's values.
        environment.arguments = std::vector<std::string>{};
        environment.userDefaults = platform::UserDefaults::initWithSuiteName("org.zeweather.measurement.test");
        monitor = std::make_shared<ZVRAMonitor>(6, std::make_shared<ZVRAASLLogger>(), 3404, environment);
        ZVRAMonitor::setCurrent(monitor);
    }
    // The current monitor is shared by the whole program; without this, a later test could still
    // report to this one's.
    ~DataTypeValidatorTest() override { ZVRAMonitor::setCurrent(nullptr); }

    // The lines the monitor printed so far.
    std::vector<std::string> printed()
    {
        // Without the drain, the lines could be read before the monitor has written them.
        monitor->drain();
        return log.lines();
    }

    // Order matters for these three: members are destroyed in reverse, so the fixture lets go of
    // the monitor first, and the log capture and container are still there while it does.
    platform::testing::TemporaryContainer container;
    platform::ScopedLogCapture log;
    std::shared_ptr<ZVRAMonitor> monitor;
};

using NameRule = std::function<bool(std::string_view, int*)>;

// The unit may be several bytes long, so count gives the number of characters, not of bytes.
std::string repeated(std::string_view unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

} // namespace

TEST_F(DataTypeValidatorTest, NameRules)
{
    // The public rule adds to the internal one: "_s" fails here with 3 but passes as an internal
    // name, and reserved names or prefixes give 4. Accented letters count as letters when
    // precomposed; the same "é" written as "e" plus U+0301 is refused, because the combining mark
    // isn't a letter.
    const NameRule publicEvent = ZVRADataTypeValidator::isValidPublicEventName;
    const NameRule internalEvent = ZVRADataTypeValidator::isValidInternalEventName;
    // Event names may have 32 characters, parameter names only 24: 25 gives code 2.
    const NameRule publicParameter = ZVRADataTypeValidator::isValidPublicEventParameterName;
    const NameRule internalParameter = ZVRADataTypeValidator::isValidInternalEventParameterName;
    const NameRule publicProperty = ZVRADataTypeValidator::isValidPublicUserAttributeName;
    // The limit counts UTF-16 units, not characters or bytes. Twelve of the four-byte letters are
    // 48 bytes but 24 units and pass; thirteen are 26 units and fail with 2.
    const NameRule internalProperty = ZVRADataTypeValidator::isValidInternalUserAttributeName;
    const NameRule internalOrigin = ZVRADataTypeValidator::isValidInternalEventOrigin;
    // A forwarded origin needs the "+tms" suffix and something before it: "app+tms" passes, "app"
    // gives 6, and "+tms" alone gives 1, like an empty origin, but with a printed line.
    const NameRule forwardedOrigin = ZVRADataTypeValidator::isValidForwardedEventOrigin;
    // The line is matched as a substring, so a case can leave out the level prefix. A null line
    // doesn't mean success: "app" as a forwarded origin is refused with 6 and prints nothing.
    struct Case {
        const char* what;
        NameRule rule;
        std::string name;
        int code;
        const char* line; // the monitor's line, or nullptr for none
    };
    const Case cases[] = {
        {"32 letters", publicEvent, repeated("a", 32), 0, nullptr},
        {"33 letters", publicEvent, repeated("a", 33), 2,
            "Event name is too long. The maximum supported length is 32"},
        {"empty", publicEvent, "", 1, "<RUZOzodidavo/ERROR> Event name is required and can't be empty"},
        {"underscore start", publicEvent, "_s", 3, "Event name must start with a letter"},
        {"digit start", publicEvent, "1abc", 3, "Event name must start with a letter"},
        {"internal underscore", internalEvent, "_s", 0, nullptr},
        {"hyphen", internalEvent, "a-b", 3, "Event name must contain only letters, numbers, or underscores"},
        {"precomposed accent", publicEvent, "\xC3\xA9t\xC3\xA9", 0, nullptr},                   // "été"
        {"combining accent", publicEvent, "e\xCC\x81t\xC3\xA9", 3, "must contain only letters"}, // "e" + U+0301
        {"ill-formed UTF-8", internalEvent, "a\xFF", 3, "must contain only letters"},
        {"reserved event", publicEvent, "first_open", 4, "Event name is reserved. Ignoring event"},
        {"reserved prefix", publicEvent, "zevurivi_x", 4, "Event name uses reserved prefix. Ignoring event"},
        {"prefix is case-sensitive", publicEvent, "Zevurivi_x", 0, nullptr},
        {"24-character parameter", publicParameter, repeated("p", 24), 0, nullptr},
        {"25-character parameter", publicParameter, repeated("p", 25), 2,
            "Event parameter name is too long. The maximum supported length is 24"},
        {"reserved parameter prefix", publicParameter, "zevurivi_error", 4,
            "Parameter name uses reserved prefix. Ignoring parameter"},
        {"reserved parameter table is not consulted", publicParameter, "debug", 0, nullptr},
        {"internal parameter", internalParameter, "_err", 0, nullptr},
        {"reserved user property", publicProperty, "user_id", 4, "User property name is reserved. Ignoring user property"},
        {"user property prefix", publicProperty, "zevurivi_a", 4,
            "User property name uses reserved prefix. Ignoring user property"},
        {"internal user property", internalProperty, "_fot", 0, nullptr},
        // 12 characters outside the basic plane are 24 UTF-16 units: exactly the limit.
        {"non-BMP letters at the limit", internalProperty, repeated("\xF0\x90\x90\x80", 12), 0, nullptr},
        {"non-BMP letters over the limit", internalProperty, repeated("\xF0\x90\x90\x80", 13), 2,
            "User property name is too long. The maximum supported length is 24"},
        {"origin", internalOrigin, "app", 0, nullptr},
        {"forwarded origin", forwardedOrigin, "app+tms", 0, nullptr},
        {"not forwarded", forwardedOrigin, "app", 6, nullptr},
        {"suffix alone", forwardedOrigin, "+tms", 1, "Event origin is required and can't be empty"},
        {"empty forwarded origin", forwardedOrigin, "", 1, nullptr},
    };
    for (const Case& c : cases) {
        // printed() returns everything captured so far, so the previous case's line would
        // otherwise be counted again.
        log.sink().clear();
        // No case expects -1, so a rule that left the code unwritten would fail here; an accepted
        // name must set it to 0.
        int code = -1;
        EXPECT_EQ(c.rule(c.name, &code), c.code == 0) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        std::vector<std::string> lines = printed();
        if (!c.line) {
            EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines[0]);
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_NE(lines[0].find(c.line), std::string::npos) << c.what << ": " << lines[0];
        }
    }
}

TEST_F(DataTypeValidatorTest, ValueRules)
{
    using ValueRule = std::function<bool(const std::optional<ZVRAValue>&, int*)>;
    // Public parameter values may have 36 characters, internal ones 256. The length applies to
    // strings only, so 1e300 passes however long it would be when written out.
    const ValueRule publicParameter = ZVRADataTypeValidator::isValidPublicEventParameterValue;
    const ValueRule internalParameter = ZVRADataTypeValidator::isValidInternalEventParameterValue;
    // An empty string is fine as a parameter value but not as a property value, where it gives 1
    // without a line. A missing parameter value also gives 1, but is reported.
    const ValueRule publicProperty = ZVRADataTypeValidator::isValidPublicUserAttributeValue;
    struct Case {
        const char* what;
        ValueRule rule;
        std::optional<ZVRAValue> value;
        int code;
        const char* line;
    };
    // The cases that spell out a level expect WARNING, while the empty event name in the name
    // table expects ERROR, so a change of level is caught.
    const Case cases[] = {
        {"36 characters", publicParameter, ZVRAValue(repeated("v", 36)), 0, nullptr},
        {"37 characters", publicParameter, ZVRAValue(repeated("v", 37)), 2,
            "<RUZOzodidavo/WARNING> Event parameter value is too long. The maximum supported length is 36"},
        {"empty parameter string", publicParameter, ZVRAValue(""), 0, nullptr},
        {"256 characters internal", internalParameter, ZVRAValue(repeated("v", 256)), 0, nullptr},
        {"257 characters internal", internalParameter, ZVRAValue(repeated("v", 257)), 2, "maximum supported length is 256"},
        {"a number has no length", publicParameter, ZVRAValue(1e300), 0, nullptr},
        {"missing", publicParameter, std::nullopt, 1, "<RUZOzodidavo/WARNING> Event parameter value cannot be nil"},
        {"empty property value is quiet", publicProperty, ZVRAValue(""), 1, nullptr},
        {"37-character property value", publicProperty, ZVRAValue(repeated("v", 37)), 2,
            "User property value is too long. The maximum supported length is 36"},
        {"integer property value", publicProperty, ZVRAValue(std::int64_t(7)), 0, nullptr},
    };
    for (const Case& c : cases) {
        log.sink().clear();
        int code = -1;
        EXPECT_EQ(c.rule(c.value, &code), c.code == 0) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        std::vector<std::string> lines = printed();
        if (!c.line) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_NE(lines[0].find(c.line), std::string::npos) << c.what << ": " << lines[0];
        }
    }
}

TEST_F(DataTypeValidatorTest, GeneralStringRule)
{
    struct Case {
        platform::Value object;
        int min;
        int code;
        const char* line;
    };
    // A missing object, a wrong type and a short string each have a code of their own: 1, 5 and 7.
    // The minimum is inclusive: "ab" fails against 3, and "abc" passes at the end of the test.
    const Case cases[] = {
        {platform::Value(), 1, 1, "Object is required and can't be nil"},
        {platform::Value(std::int64_t(3)), 1, 5, "Object must be of type NSString: 3"},
        {platform::Value("ab"), 3, 7, "Object is too short. The minimum supported length is 3: ab"},
    };
    for (const Case& c : cases) {
        log.sink().clear();
        int code = -1;
        EXPECT_FALSE(ZVRADataTypeValidator::isValidString(c.object, c.min, 10, 42, &code));
        EXPECT_EQ(code, c.code);
        std::vector<std::string> lines = printed();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
    // The failure code is optional.
    EXPECT_TRUE(ZVRADataTypeValidator::isValidString(platform::Value("abc"), 3, 10, 42));
}

TEST_F(DataTypeValidatorTest, ReservedTables)
{
    // The sizes are fixed here, so adding or removing a reserved name has to be matched in these
    // numbers.
    EXPECT_EQ(ZVRADataTypeValidator::reservedEventNames().size(), 15u);
    EXPECT_EQ(ZVRADataTypeValidator::reservedParameterNames().size(), 18u);
    EXPECT_EQ(ZVRADataTypeValidator::reservedUserPropertyNames().size(), 4u);
    // The tables map a public name to its internal short form. at() throws for a missing key, so a
    // dropped entry fails the test instead of adding an empty one.
    EXPECT_EQ(ZVRADataTypeValidator::reservedEventNames().at("session_start"), "_s");
    EXPECT_EQ(ZVRADataTypeValidator::reservedUserPropertyNames().at("first_open_time"), "_fot");
}

TEST_F(DataTypeValidatorTest, ValueTypeMattersForEquality)
{
    // The type is part of equality: an integer 5 and a floating-point 5.0 are different values.
    EXPECT_NE(ZVRAValue(std::int64_t(5)), ZVRAValue(5.0));
    EXPECT_EQ(ZVRAValue("a"), ZVRAValue(std::string("a")));
    EXPECT_EQ(ZVRAValue(std::int64_t(5)).hash(), ZVRAValue(std::int64_t(5)).hash());
    // The accessors don't convert: 2.5 read as an integer gives 0, not 2, and a number read as a
    // string gives a null pointer, so a caller has to know the type first.
    EXPECT_EQ(ZVRAValue(2.5).int64Value(), 0);
    EXPECT_EQ(ZVRAValue(std::int64_t(3)).stringValue(), nullptr);
    // Conversion keeps the kind of number: 2.5 stays floating-point and 3 stays an integer, which
    // the equality above would otherwise reject.
    EXPECT_EQ(ZVRAValue::valueFromObject(platform::Value(2.5)), ZVRAValue(2.5));
    EXPECT_EQ(ZVRAValue::valueFromObject(platform::Value(std::int64_t(3))), ZVRAValue(std::int64_t(3)));
    EXPECT_EQ(ZVRAValue::valueFromObject(platform::Value(platform::Array{})), std::nullopt);
    EXPECT_EQ(ZVRAValue::valueFromObject(platform::Value()), std::nullopt);
    std::vector<std::string> lines = printed();
    // One line comes from the array and one from the nil object; both give no value, and the other
    // calls in this test print nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "<RUZOzodidavo/ERROR> Cannot create Value type with nil value");
}

/*
 * Checks how audience events turn into request addresses, first through the static helpers of
 * AMS_Gauge and then through a live gauge. The sf helper flattens nested values into one string,
 * generateEventObject adds the client's own fields to an event, and createRequest puts the
 * serialised events after "/j0=" and the time in base 36 after "?lt=". The fixture holds the clock
 * still and supplies a host with fixed answers, so whole strings can be compared.
 */
#include "services/audience/AMS_Gauge.h"

#include "tests/support/TemporaryContainer.h"

#include "platform/core/Clock.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <gtest/gtest.h>

namespace ams {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

TEST(AMSRequestTest, SerialisesValuesInTheCompactFormat)
{
    struct Case {
        Value value;
        std::string expected;
    };
    // Arrays and dictionaries both open with a comma, join their items with a plus and close with
    // a semicolon, so each nesting level adds one such pair. The first case is "," then ",;" for
    // the empty array, "+", ",ac=Main%2FPlace;" and a closing ";". Empty containers of either kind
    // look alike, and true reads the same as the integer 1, so types cannot be recovered from the
    // text.
    const Case cases[] = {
        {Array{Array{}, Dictionary{{"ac", "Main/Place"}}}, ",,;+,ac=Main%2FPlace;;"},
        {Array{Array{Array{}, Dictionary{{"ac", "Main/Place"}}}}, ",,,;+,ac=Main%2FPlace;;;"},
        {Array{Array{1500000000, Array{Array{}, Dictionary{{"ac", "Main"}}}}}, ",,1500000000+,,;+,ac=Main;;;;"},
        {Array{}, ",;"},
        {Dictionary{}, ",;"},
        {Value(), "null"},
        {true, "1"},
        {false, "0"},
        {-42, "-42"},
        {1.5, "1.5"},
        {Dictionary{{"a", 1}, {"b", Array{"x", "y"}}}, ",a=1+b=,x+y;;"},
    };
    for (const Case& c : cases) {
        platform::Result<std::string> text = AMS_Gauge::sf(c.value);
        ASSERT_TRUE(text.ok()) << c.expected;
        EXPECT_EQ(*text, c.expected);
    }
}

TEST(AMSRequestTest, RefusesValuesTheFormatCannotCarry)
{
    // The last value hides an empty Data inside an array inside a dictionary: one unsupported
    // value at depth has to fail the whole call.
    const Value refused[] = {platform::Data{1, 2}, platform::Date(0.0), std::numeric_limits<double>::infinity(),
        Dictionary{{"nested", Array{platform::Data{}}}}};
    for (const Value& value : refused)
        EXPECT_FALSE(AMS_Gauge::sf(value).ok()) << value.debugDescription();
}

TEST(AMSRequestTest, EscapesReservedCharactersAndEverythingThatCouldBreakTheRequestLine)
{
    // Escaping goes byte by byte, so the two UTF-8 bytes of "ö" give %C3%B6. Dot, hyphen and
    // underscore stay as they are, but the tilde is escaped. Carriage return and line feed become
    // %0D%0A, so a name cannot begin a new header line. The explicit length of 4 keeps the NUL
    // byte, which a plain literal would drop.
    const std::pair<std::string, std::string> cases[] = {
        {"Main/Place/Hour by hour", "Main%2FPlace%2FHour%20by%20hour"},
        {"!*'();:@&=+$,/?%#[] ", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20"},
        {"a~b", "a%7Eb"},
        {"gauge.STARTED-_", "gauge.STARTED-_"},
        {"x\r\nHost: evil", "x%0D%0AHost%3A%20evil"},
        {"<\"{|}\\^`>", "%3C%22%7B%7C%7D%5C%5E%60%3E"},
        {std::string("nul\0", 4), "nul%00"},
        {"K\xC3\xB6ln", "K%C3%B6ln"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AMS_Gauge::encode(text), expected);
    // A null pointer yields the literal text "NULL", not an empty string.
    EXPECT_EQ(AMS_Gauge::encode(nullptr), "NULL");
}

TEST(AMSRequestTest, WritesNumbersInBase36)
{
    // 36 is the first value that needs a second digit. A negative number collapses to "0" instead
    // of carrying a sign, and INT64_MAX needs 13 digits.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"}, {35, "z"}, {36, "10"}, {1500000000000, "j5399reo"}, {-5, "0"}, {INT64_MAX, "1y2p0ij32e8e7"}};
    for (const auto& [number, expected] : cases)
        EXPECT_EQ(AMS_Gauge::convertNumberToStringWithRadix(number, 36), expected) << number;
    EXPECT_EQ(AMS_Gauge::convertNumberToStringWithRadix(5, 2), "101");
}

TEST(AMSRequestTest, HashesIdentifiersWithMD5)
{
    EXPECT_EQ(AMS_Gauge::md5HexDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(AMS_Gauge::md5HexDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// The three identifiers start out absent. Tests change them after the gauge is built, which works
// because generateEventObject asks the host again on each call.
class FixedHost : public AMSHost {
public:
    std::string userAgent() const override { return "test-agent"; }
    std::optional<std::string> identifierForVendor() const override { return ifv; }
    std::optional<std::string> advertisingIdentifier() const override { return ai; }
    std::optional<std::string> hardwareAddress() const override { return mac; }
    std::optional<std::string> systemName() const override { return "iPhone OS"; }
    std::optional<std::string> systemVersion() const override { return "9.3"; }
    platform::Value infoDictionaryValue(std::string_view key) const override
    {
        if (key == "CFBundleVersion")
            return "412";
        if (key == "CFBundleDisplayName")
            return "Ze Weather";
        return {};
    }
    bool canOpenURL(const std::string&) const override { return false; }
    BackgroundTaskId beginBackgroundTask(std::function<void()>) override { return kBackgroundTaskInvalid; }
    void endBackgroundTask(BackgroundTaskId) override {}

    std::optional<std::string> ifv;
    std::optional<std::string> ai;
    std::optional<std::string> mac;
};

class AMSGaugeRequestTest : public ::testing::Test {
protected:
    // The server override is set through static functions and would outlast a test, so it is
    // cleared both before and after.
    void SetUp() override { platform::ServiceEndpoints::clearServer(); }
    void TearDown() override
    {
        gauge.reset();
        platform::ServiceEndpoints::clearServer();
    }

    // Declaration order matters: the container, the clock and the host must exist before the
    // gauge's initialiser runs.
    platform::testing::TemporaryContainer container;
    // 2017-07-14 02:40:00.123 UTC: 1500000000123 ms.
    platform::ScopedManualClock clock{platform::Date::fromTimeIntervalSince1970(1500000000.123)};
    std::shared_ptr<FixedHost> host = std::make_shared<FixedHost>();
    std::shared_ptr<AMS_Gauge> gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, host);
};

TEST_F(AMSGaugeRequestTest, BuildsTheAddressFromSchemeSiteDomainEventsAndTime)
{
    const Array events{Array{Array{}, Dictionary{{"ac", "Main"}}}};
    // The milliseconds count: this is "j5399ri3", while the whole second 1500000000000 would give
    // "j5399reo".
    const std::string lt = AMS_Gauge::convertNumberToStringWithRadix(1500000000123, 36);
    EXPECT_EQ(*gauge->createRequest(events), std::string("https://ssl-mivo.") + AMS_GaugeDomain + "/j0=,,,;+,ac=Main;;;?lt=" + lt);
    gauge->setSSL(false);
    EXPECT_EQ(*gauge->createRequest(events), std::string("http://mivo.") + AMS_GaugeDomain + "/j0=,,,;+,ac=Main;;;?lt=" + lt);

    // An override replaces scheme, prefix, site and domain together, so https returns here
    // although SSL was just switched off. Path and query stay the same.
    ASSERT_TRUE(platform::ServiceEndpoints::setServer("https://127.0.0.1:8443"));
    EXPECT_EQ(*gauge->createRequest(events), "https://127.0.0.1:8443/j0=,,,;+,ac=Main;;;?lt=" + lt);
}

TEST_F(AMSGaugeRequestTest, CompletesEventsWithTheClientsFieldsOverwritingTheCallers)
{
    // The caller's "v" and "app" lose their values but keep their places in the dictionary,
    // whereas new keys are appended.
    Dictionary event{{"ac", "Main"}, {"v", "mine"}, {"app", "mine"}};
    Value object = gauge->generateEventObject(event);
    EXPECT_EQ(*AMS_Gauge::sf(object), ",,;+,ac=Main+v=iOS%201.9.1+app=ze;;");

    host->ifv = "6F1E0B54-4A3C-4F0B-9D55-2E8E5C3A1B2C";
    host->ai = "00000000-1111-2222-3333-444444444444";
    host->mac = "02:00:00:00:00:00"; // the placeholder the platform gives instead of a real address
    gauge->setDebug(true);
    Dictionary full{{"ac", "Main"}};
    gauge->generateEventObject(full);
    // The placeholder hardware address must not produce a "mid" key, so the exact key list is
    // compared. Each identifier is sent as the first 16 of its digest's 32 hex digits.
    EXPECT_EQ(full.keys(), (std::vector<std::string>{"ac", "ai", "ifv", "isDebug", "v", "app"}));
    EXPECT_EQ(*full.find("ifv"), Value(AMS_Gauge::md5HexDigest(*host->ifv).substr(0, 16)));
    EXPECT_EQ(*full.find("ai"), Value(AMS_Gauge::md5HexDigest(*host->ai).substr(0, 16)));
    EXPECT_EQ(*full.find("isDebug"), Value("1"));

    host->mac = "A4:83:E7:12:34:56";
    Dictionary withMac{{"ac", "Main"}};
    gauge->generateEventObject(withMac);
    EXPECT_EQ(*withMac.find("mid"), Value(AMS_Gauge::md5HexDigest("A4:83:E7:12:34:56").substr(0, 16)));
}

TEST_F(AMSGaugeRequestTest, TheConfiguredEventFieldSwitchesAddApplicationAndSystemFields)
{
    // The four switches append av, os, osv and an after the usual fields. The event is changed in
    // place, so serialising it directly shows the fields without the outer array.
    Dictionary table{{AMS_GaugeDomain, Dictionary{{"useAppVersion", true}, {"useSystemName", true}, {"useSystemVersion", true}, {"useAppName", true}}}};
    gauge->configure(table);
    Dictionary event{{"ac", "Main"}};
    gauge->generateEventObject(event);
    EXPECT_EQ(*AMS_Gauge::sf(Value(event)), ",ac=Main+v=iOS%201.9.1+app=ze+av=412+os=iPhone%20OS+osv=9.3+an=Ze%20Weather;");
}

} // namespace
} // namespace ams

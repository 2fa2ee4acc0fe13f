/*
 * Pins down what an attribute dictionary accepts, alters or refuses, and what it logs when it does
 * so. Values go in through the constructor or the add methods, and the tests read the outcome back
 * through dictionaryRepresentation() and a scoped log capture. The rules covered are the entry
 * limit, the length limit on keys and strings, the accepted value types, non-finite numbers, flags
 * stored as text and prices stored in millionths. One test goes through a whole custom event, to
 * show that refused values don't cost the event its log line.
 */
#include "services/events/TLYAttributeDictionary.h"
#include "services/events/TLYEvent.h"
#include "services/events/TLYWriteEventOperation.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::Dictionary;
using platform::Value;

TEST(TLYAttributeDictionary, KeepsAtMostTwentyOneEntriesAndLogsEachRefusal)
{
    platform::ScopedLogCapture log;
    TLYAttributeDictionary attributes;
    // Offers key0 to key24. The first 21, up to key20, are kept, and key21 to key24 are refused
    // with one message apiece.
    for (int i = 0; i < 25; ++i)
        attributes.addAttribute(Value(i), "key" + std::to_string(i));

    EXPECT_EQ(attributes.dictionaryRepresentation().size(), 21u);
    EXPECT_TRUE(attributes.dictionaryRepresentation().contains("key20"));
    EXPECT_FALSE(attributes.dictionaryRepresentation().contains("key21"));
    // Each matching line adds 1, so the total shows that the message comes once per refused key
    // and not just once overall.
    int refusals = 0;
    for (const std::string& line : log.lines())
        refusals += line.find("[Tally] Maximum number of Event attributes exceeded. Ignoring entry key") !=
                    std::string::npos;
    EXPECT_EQ(refusals, 4);

    // A full dictionary refuses a new value for a key it already holds as well.
    attributes.addAttribute(Value("changed"), "key0");
    // Still the integer 0 stored by the first pass of the loop, not the text offered later.
    EXPECT_EQ(attributes.dictionaryRepresentation().find("key0")->asInteger(), 0);
}

TEST(TLYAttributeDictionary, CutsKeysAndStringsToOneHundredUTF16Units)
{
    struct Case {
        std::string key;
        std::string value;
        std::string storedKey;
        std::string storedValue;
        // Whether the truncation message is expected. It is compared for equality below, so a
        // message for a string of exactly 100 units fails as well.
        bool logged;
    };
    const std::string hundred(100, 'v');
    const std::string hundredFifty(150, 'v');
    // "ø" is one UTF-16 unit but two UTF-8 bytes; "😀" is two units.
    std::string wide;
    // 60 units in 120 bytes. Doubled, it has 120 units, so the cut keeps these 60 and 40 more; 40
    // letters of two bytes are the 80 bytes taken in the table.
    for (int i = 0; i < 60; ++i)
        wide += "ø";
    std::string emoji;
    // 51 pairs make 102 units. The cut at 100 falls between two pairs and leaves 50 whole emoji.
    for (int i = 0; i < 51; ++i)
        emoji += "😀";
    std::string emojiCut;
    for (int i = 0; i < 50; ++i)
        emojiCut += "😀";
    const Case cases[] = {
        {"k", hundred, "k", hundred, false},
        {"k", hundredFifty, "k", hundred, true},
        {std::string(150, 'k'), "v", std::string(100, 'k'), "v", true},
        {"k", wide + wide, "k", wide + std::string(wide, 0, 80), true},
        {"k", emoji, "k", emojiCut, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedKey.size());
        platform::ScopedLogCapture log;
        TLYAttributeDictionary attributes;
        attributes.addAttribute(Value(c.value), c.key);
        // The lookup uses the shortened key, which proves that the entry is stored under it. The
        // assertion after it stops the test before a null pointer is read.
        const Value* stored = attributes.dictionaryRepresentation().find(c.storedKey);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(*stored->asString(), c.storedValue);
        EXPECT_EQ(log.contains("[Tally] Maximum length for an Event attributes exceeded. Truncating to 100 characters."),
            c.logged);
    }
}

TEST(TLYAttributeDictionary, RefusesValuesThatAreNeitherTextNorNumbers)
{
    platform::ScopedLogCapture log;
    TLYAttributeDictionary attributes;
    // A date and a nested dictionary are refused with a message that names the key, while the
    // empty Value is dropped silently.
    attributes.addAttribute(Value(platform::Date(5.0)), "when");
    attributes.addAttribute(Value(Dictionary{{"a", 1}}), "nested");
    attributes.addAttribute(Value(), "missing");
    EXPECT_TRUE(attributes.dictionaryRepresentation().empty());
    EXPECT_TRUE(log.contains("[Tally] Event attribute values must be of type NSString or NSNumber. Ignoring entry when:"));
    EXPECT_TRUE(log.contains("Ignoring entry nested:"));
    // A missing value is an optional argument left out: no message.
    EXPECT_FALSE(log.contains("missing"));
}

TEST(TLYAttributeDictionary, RefusesInfinitiesSoTheEventKeepsItsLine)
{
    platform::ScopedLogCapture log;
    TLYCustomEvent event("measured", Dictionary{{"height", std::numeric_limits<double>::infinity()},
                                         {"depth", -std::numeric_limits<double>::infinity()}, {"width", 2.5}});
    // Comparing the whole dictionary shows that both infinities are gone, the negative one
    // included, and that the finite width survives.
    EXPECT_EQ(Value(event.customAttributes().dictionaryRepresentation()), Value(Dictionary{{"width", 2.5}}));
    EXPECT_TRUE(log.contains("[Tally] Event attribute values must be finite numbers. Ignoring entry height:"));
    EXPECT_TRUE(TLYWriteEventOperation::generateFormattedLogLine(event).has_value());
}

TEST(TLYAttributeDictionary, LaterValuesReplaceAndNotANumberRemovesTheKey)
{
    TLYAttributeDictionary attributes(Dictionary{{"score", 3}, {"name", "a"}});
    attributes.addAttribute(Value(4.5), "score");
    EXPECT_EQ(attributes.dictionaryRepresentation().find("score")->asDouble(), 4.5);
    // NaN acts as a removal here: the 4.5 stored under score disappears, and the one entry left is
    // name.
    attributes.addAttribute(Value(std::numeric_limits<double>::quiet_NaN()), "score");
    EXPECT_FALSE(attributes.dictionaryRepresentation().contains("score"));
    EXPECT_EQ(attributes.dictionaryRepresentation().size(), 1u);
    EXPECT_TRUE(TLYAttributeDictionary(std::nullopt).dictionaryRepresentation().empty());
}

TEST(TLYAttributeDictionary, StoresSuccessFlagsAsText)
{
    TLYAttributeDictionary attributes;
    attributes.addBooleanAttribute(true, "yes");
    attributes.addBooleanAttribute(false, "no");
    // A flag without a value adds no entry, so the result holds two keys and not three.
    attributes.addBooleanAttribute(std::nullopt, "none");
    EXPECT_EQ(Value(attributes.dictionaryRepresentation()), Value(Dictionary{{"yes", "true"}, {"no", "false"}}));
}

TEST(TLYAttributeDictionary, StoresPricesInMillionths)
{
    struct Case {
        const char* price;
        // Without a value, the price must leave no entry under item_price.
        std::optional<Value> stored;
        const char* message;
    };
    // Prices are multiplied by 1,000,000: 9.99 becomes 9990000, and 0.0000015 becomes 1.5, which
    // is kept as a fraction. 9223372036854.775807 gives exactly the largest 64-bit integer; a
    // millionth more, or even a further digit beyond the millionths, goes over the limit and is
    // refused.
    const Case cases[] = {
        {"9.99", Value(9990000), nullptr},
        {"0", Value(0), nullptr},
        {"-1.5", Value(-1500000), nullptr},
        {"12", Value(12000000), nullptr},
        {".25", Value(250000), nullptr},
        {"0.0000015", Value(1.5), nullptr},
        {"9223372036854.775807", Value(std::numeric_limits<std::int64_t>::max()), nullptr},
        {"9223372036854.775808", std::nullopt, "[Tally] Maximum value for a price attribute exceeded."},
        {"9223372036854.7758070001", std::nullopt, "[Tally] Maximum value for a price attribute exceeded."},
        {"1e400", std::nullopt, "is not a decimal number"},
        {"", std::nullopt, "is not a decimal number"},
        {"1.2.3", std::nullopt, "is not a decimal number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        platform::ScopedLogCapture log;
        TLYAttributeDictionary attributes;
        attributes.addPriceAttribute(std::string_view(c.price), "item_price");
        const Value* stored = attributes.dictionaryRepresentation().find("item_price");
        // Checks presence in both directions: a refused price that was stored fails just as an
        // accepted one that is missing.
        ASSERT_EQ(stored != nullptr, c.stored.has_value());
        if (stored) {
            EXPECT_EQ(*stored, *c.stored);
        }
        EXPECT_TRUE(c.message == nullptr || log.contains(c.message));
    }
}

} // namespace

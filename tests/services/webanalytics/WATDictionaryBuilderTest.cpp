/*
 * Checks which wire parameters the hit builders and e-commerce objects produce, by comparing the
 * built maps with expected ones. Values go in through the create calls, setters or add calls, and
 * build() returns a WATParameters map. Comparing whole maps makes an extra key fail just as a
 * missing one does. A Null entry is distinct from an absent key, so expected maps spell out the
 * Nulls. The usage sequence is static state shared by the process, while refused input is observed
 * through a captured log.
 */
#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATDictionaryBuilder.h"
#include "services/webanalytics/WATEcommerceFields.h"
#include "services/webanalytics/WATUsageTracker.h"

#include "CommaDecimalLocale.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

namespace {

using Null = platform::Value;

TEST(WATDictionaryBuilder, Constructors)
{
    // Held for the whole test so that numbers are formatted while it is in force: 2.5 must still
    // become "2.5", with a point.
    CommaDecimalLocale locale;
    // The result is dropped on purpose. The exact string expected at the end can only match if
    // calls recorded before this point are no longer in the sequence.
    WATUsageTracker::getUsageSequence();
    struct Case {
        WATParameters built;
        WATParameters expected;
    };
    // The braced list is fully constructed, in order, before the loop body first runs, so every
    // create call has happened by the first comparison. An omitted label or a value that is not a
    // number stays in the map as Null: the transaction's shipping argument "x" gives "&ts" Null,
    // while its tax of 1 gives "&tt" "1".
    for (const Case& c : {
             Case{WATDictionaryBuilder::createAppView()->build(), {{"&t", "screenview"}}},
             Case{WATDictionaryBuilder::createScreenView()->build(), {{"&t", "screenview"}}},
             Case{WATDictionaryBuilder::createEventWithCategory("c", "a", std::nullopt, Null())->build(),
                 {{"&t", "event"}, {"&ec", "c"}, {"&ea", "a"}, {"&el", Null()}, {"&ev", Null()}}},
             Case{WATDictionaryBuilder::createEventWithCategory("c", "a", "l", 2.5)->build(),
                 {{"&t", "event"}, {"&ec", "c"}, {"&ea", "a"}, {"&el", "l"}, {"&ev", "2.5"}}},
             Case{WATDictionaryBuilder::createExceptionWithDescription("boom", true)->build(),
                 {{"&t", "exception"}, {"&exd", "boom"}, {"&exf", "1"}}},
             Case{WATDictionaryBuilder::createItemWithTransactionId("T1", "Umbrella", "U-1", "Rain", 9.99, 2, "NOK")->build(),
                 {{"&t", "item"}, {"&ti", "T1"}, {"&in", "Umbrella"}, {"&ic", "U-1"}, {"&iv", "Rain"}, {"&ip", "9.99"},
                     {"&iq", "2"}, {"&cu", "NOK"}}},
             Case{WATDictionaryBuilder::createSocialWithNetwork("n", std::nullopt, "t")->build(),
                 {{"&t", "social"}, {"&sn", "n"}, {"&sa", Null()}, {"&st", "t"}}},
             Case{WATDictionaryBuilder::createTimingWithCategory("load", 1250, "doc", "l")->build(),
                 {{"&t", "timing"}, {"&utc", "load"}, {"&utt", "1250"}, {"&utv", "doc"}, {"&utl", "l"}}},
             Case{WATDictionaryBuilder::createTransactionWithId("T1", "shop", 10.5, 1, "x", "NOK")->build(),
                 {{"&t", "transaction"}, {"&ti", "T1"}, {"&ta", "shop"}, {"&tr", "10.5"}, {"&tt", "1"}, {"&ts", Null()},
                     {"&cu", "NOK"}}},
         })
        EXPECT_EQ(c.built, c.expected);
    // This depends on the create calls in the table above, so a case added or removed there may
    // need a new string here.
    EXPECT_EQ(WATUsageTracker::getUsageSequence(), ".-9yyhzkjg");
}

TEST(WATDictionaryBuilder, SetGetAndSetAll)
{
    WATDictionaryBuilder builder;
    // Must exist before the setters run, since the warnings are looked up in what it captured.
    platform::ScopedLogCapture log;
    // The value comes first and the name second in set(), so "x" is the value that has no key. In
    // setAll(), a string and a Null are accepted, but the number 2 is refused with a warning
    // instead of being converted.
    builder.set("v", "&cd").set("x", std::nullopt).setAll({{"&a", "1"}, {"&b", 2}, {"&c", Null()}});
    EXPECT_TRUE(log.contains("nil key not allowed in setString"));
    EXPECT_TRUE(log.contains("Unexpected value type"));
    EXPECT_EQ(builder.get("&cd"), "v");
    EXPECT_EQ(builder.get("&a"), "1");
    // get() answers nullopt both for the refused "&b" and for "&c", which is stored as Null. Only
    // the built map below tells the two apart.
    EXPECT_EQ(builder.get("&b"), std::nullopt);
    EXPECT_EQ(builder.get("&c"), std::nullopt);
    EXPECT_EQ(builder.build(), (WATParameters{{"&cd", "v"}, {"&a", "1"}, {"&c", Null()}}));
}

TEST(WATDictionaryBuilder, CampaignParameters)
{
    // Every campaign key is written on each call, as Null where the link does not supply it, so a
    // builder cannot keep campaign values from an earlier link.
    const WATParameters allCleared{{"&pclid", Null()}, {"&xclid", Null()}, {"&mads_t", Null()}, {"&cs", Null()}, {"&cm", Null()},
        {"&cn", Null()}, {"&ck", Null()}, {"&cc", Null()}, {"&ci", Null()}, {"&aclid", Null()}, {"&anid", Null()}};
    struct Case {
        const char* link;
        WATParameters set;
    };
    // A bare query string and a full URL are both accepted. Decoding turns "+" into a space and
    // %C3%B8 into two UTF-8 bytes, and "anid=" gives an empty string, not Null. The literal is
    // split before "d" because that letter would otherwise be read as part of the hex escape.
    for (const Case& c : {Case{"utm_source=a&utm_medium=b", {{"&cs", "a"}, {"&cm", "b"}}},
             Case{"https://example.com/x?utm_campaign=spring+sale&utm_term=r%C3%B8d&pclid=P&anid=", {{"&cn", "spring sale"},
                 {"&ck", "r\xC3\xB8" "d"}, {"&pclid", "P"}, {"&anid", ""}}},
             Case{"https://example.com/x", {}}, Case{"", {}}}) {
        WATParameters expected = allCleared;
        expected.insert_or_assign("&t", "screenview");
        // The keys already exist with Null, so a plain insert would leave them unchanged.
        for (const auto& [name, value] : c.set)
            expected.insert_or_assign(name, value);
        auto builder = WATDictionaryBuilder::createScreenView();
        // Gives the call something to overwrite: cases without utm_source must end with "&cs"
        // Null, not "stale".
        builder->set("stale", "&cs");
        EXPECT_EQ(builder->setCampaignParametersFromUrl(c.link).build(), expected) << c.link;
    }
}

TEST(WATDictionaryBuilder, EcommerceIndexedNames)
{
    CommaDecimalLocale locale;
    WATDictionaryBuilder builder;
    WATEcommerceProduct umbrella;
    // The second price replaces the first, leaving 19.5. The quantity is passed as a string, so it
    // is stored as Null even though "2" looks numeric.
    umbrella.setId("U1").setPrice(9.99).setPrice(19.5).setCustomDimension(5, "blue").setQuantity(platform::Value("2"));
    WATEcommerceProduct boots;
    boots.setName("Boots");
    WATEcommercePromotion promotion;
    promotion.setId("P1").setCreative("banner");
    WATEcommerceProductAction action;
    action.setAction("purchase").setRevenue(29.5).setCheckoutStep(2);
    builder.addProduct(umbrella).addProduct(boots).addPromotion(promotion).setProductAction(action);
    // Impressions are grouped by list name, and positions count from 1 within each list. Both "A"
    // calls share list 1, which keeps its first source "s1", and boots becomes "&il1pi2".
    builder.addProductImpression(umbrella, "A", "s1").addProductImpression(boots, "A", "s2");
    // A missing list name opens a list of its own with an empty name and no source entry. A
    // missing product adds nothing, so list "B" never appears and takes no index.
    builder.addProductImpression(boots, std::nullopt, std::nullopt).addProductImpression(std::nullopt, "B", "s");

    const WATParameters expected{{"&pr1id", "U1"}, {"&pr1pr", "19.5"}, {"&pr1cd5", "blue"}, {"&pr1qt", Null()},
        {"&pr2nm", "Boots"}, {"&promo1id", "P1"}, {"&promo1cr", "banner"}, {"&pa", "purchase"}, {"&tr", "29.5"}, {"&cos", "2"},
        {"&il1nm", "A"}, {"&il1ls", "s1"}, {"&il1pi1id", "U1"}, {"&il1pi1pr", "19.5"}, {"&il1pi1cd5", "blue"}, {"&il1pi1qt", Null()},
        {"&il1pi2nm", "Boots"}, {"&il2nm", ""}, {"&il2pi1nm", "Boots"}};
    EXPECT_EQ(builder.build(), expected);

    // The built action is a copy: changing the action later leaves it alone.
    WATParameters built = action.build();
    action.setAction("refund");
    EXPECT_EQ(built.at("&pa"), platform::Value("purchase"));
    EXPECT_TRUE(WATEcommerceProduct().buildWithIndex(1).empty());
}

TEST(WATEcommerceFields, Names)
{
    EXPECT_EQ(WATFields::customDimensionForIndex(3), "&cd3");
    EXPECT_EQ(WATFields::customMetricForIndex(12), "&cm12");
    EXPECT_EQ(WATFields::contentGroupForIndex(1), "&cg1");
    // The field's own ampersand is dropped before the prefix goes on: "&pr2" and "&cd5" give
    // "&pr2cd5". Without a field, the bare prefix is returned.
    EXPECT_EQ(WATEcommerceFields::productFieldForIndex(2, "&cd5"), "&pr2cd5");
    EXPECT_EQ(WATEcommerceFields::productFieldForIndex(4, std::nullopt), "&pr4");
    EXPECT_EQ(WATEcommerceFields::productImpressionForList(WATEcommerceFields::impressionListForIndex(2), 3, "nm"), "&il2pi3nm");
    EXPECT_EQ(WATEcommerceFields::promotionForIndex(1, "cr"), "&promo1cr");
    // One leading ampersand is removed, not the whole run.
    EXPECT_EQ(WATEcommerceFields::stripAmpersandIfPresent("&&x"), "&x");
}

TEST(WATEcommerce, NilKeysAreRefusedWithAWarning)
{
    platform::ScopedLogCapture log;
    WATEcommerceProduct product;
    // A refused key still returns the object, so the chain goes on and both setters log their own
    // warning.
    product.setString("x", std::nullopt).setNumber(1, std::nullopt);
    EXPECT_TRUE(product.parameters().empty());
    EXPECT_TRUE(log.contains("nil key not allowed in setString"));
    EXPECT_TRUE(log.contains("nil key not allowed in setNumber"));
}

} // namespace

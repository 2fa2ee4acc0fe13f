/*
 * Checks how form-encoded analytics hits are parsed, singly and in newline-separated batches:
 * which are accepted, how their fields decode, and that one bad line fails the whole batch.
 */
#include "tools/sandbox/peers/WebAnalyticsPeer.h"

#include <gtest/gtest.h>

namespace {

using namespace sandbox;

TEST(WebAnalyticsPeer, HitsNeedVersionTrackingIdAndClientId)
{
    struct Case {
        const char* form;
        bool accepted;
    };
    // The tid WA-1 alone gets its row refused: WA-1-1 passes in the batch test with the same v,
    // cid and t.
    const Case cases[] = {
        {"v=1&tid=WA-40000000-1&cid=35009a79-1a05&t=screenview&cd=Forecast", true},
        {"v=2&tid=WA-40000000-1&cid=c&t=event", false},
        {"tid=WA-40000000-1&cid=c&t=event", false},
        {"v=1&tid=WA-1&cid=c&t=event", false},
        {"v=1&tid=&cid=c", false},
        {"v=1&tid=WA-1-1", false},
        {"v=1&tid=WA-1-1&cid=", false},
        {"v=1&tid=WA-1-1&cid=c&ea=%ZZ", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webAnalyticsHit(c.form).ok(), c.accepted) << c.form;

    // The plus sign decodes to a space, and cd without an equals sign is kept as an empty value.
    auto hit = webAnalyticsHit("v=1&tid=WA-1-1&cid=35009a79-1a05-49d7&t=event&ea=a+b&cd&uid=user-7");
    ASSERT_TRUE(hit.ok());
    EXPECT_EQ(*(*hit)["ea"].asString(), "a b");
    EXPECT_EQ(*(*hit)["cd"].asString(), "");
    EXPECT_NE(*(*hit)["cid"].asString(), "35009a79-1a05-49d7"); // identifiers are not kept in full
    EXPECT_NE(*(*hit)["uid"].asString(), "user-7");
}

TEST(WebAnalyticsPeer, BatchesAreLinesOfHits)
{
    const std::string one = "v=1&tid=WA-1-1&cid=c&t=event";
    auto two = webAnalyticsBatch(one + "\n" + one);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->size(), 2u);
    EXPECT_FALSE(webAnalyticsBatch("").ok());
    EXPECT_FALSE(webAnalyticsBatch(one + "\n\n" + one).ok());
    EXPECT_FALSE(webAnalyticsBatch(one + "%@\n" + one).ok()); // a separator slip corrupts the hit before it
    EXPECT_FALSE(webAnalyticsBatch(one + "\nv=1&tid=WA-1-1").ok());
    std::string many;
    // The newline goes before each hit but the first, so no blank line forms and only the count of
    // 21 can get the batch refused.
    for (int i = 0; i < 21; ++i)
        many += (i ? "\n" : "") + one;
    EXPECT_FALSE(webAnalyticsBatch(many).ok());
}

} // namespace

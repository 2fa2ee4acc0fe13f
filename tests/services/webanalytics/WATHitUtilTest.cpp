/*
 * Pins down the device strings, time arithmetic, hashes, value coercions and error objects used
 * when building hits. Most checks feed fixed input to a static function and compare the exact
 * result. The screen resolution test instead swaps the process-wide device profile and has to put
 * it back. The hash is compared with an independent reference implementation kept here, apart from
 * the empty string, whose result is a special case.
 */
#include "services/webanalytics/WATHitUtil.h"
#include "services/webanalytics/WATUtil.h"

#include "CommaDecimalLocale.h"

#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/Locale.h"

#include <gtest/gtest.h>

namespace {

TEST(WATHitUtil, SystemLanguageAndCountry)
{
    // The first preferred language wins and is lower-cased; an empty list falls back to "en".
    EXPECT_EQ(WATHitUtil::systemLanguageFromLanguages({"EN-GB", "nb"}), "en-gb");
    EXPECT_EQ(WATHitUtil::systemLanguageFromLanguages({}), "en");
    EXPECT_EQ(WATHitUtil::systemCountryFromLocale(platform::Locale("nb_NO")), "no");
    EXPECT_EQ(WATHitUtil::systemCountryFromLocale(platform::Locale("en")), "");
}

TEST(WATHitUtil, UserAgent)
{
    // Language and country are joined as given, so a language that already carries a region yields
    // "nb-no-no".
    EXPECT_EQ(WATHitUtil::userAgentString("P", "1.0", "iPhone", "iPhone OS", "9.3", "nb-no", "no"),
        "P/1.0 (iPhone; U; CPU iPhone OS 9.3 like Mac OS X; nb-no-no)");
}

TEST(WATHitUtil, ScreenResolutionFollowsThePointBoundsOrientation)
{
    // The profile is shared by the process, so it is saved here and restored after the loop.
    // EXPECT, unlike ASSERT, does not leave the test on a failure, so the restore is still
    // reached.
    platform::DeviceProfile saved = platform::DeviceProfile::current();
    struct Case {
        double width, height, scale;
        const char* expected;
    };
    // Points are multiplied by the scale, as in 375 * 2 = 750, and width stays first even in
    // landscape. Fractions are cut off, so 320.7 gives 320.
    for (const Case& c : {Case{375, 667, 2, "750x1334"}, Case{667, 375, 2, "1334x750"}, Case{320.7, 480, 1, "320x480"}}) {
        platform::DeviceProfile profile = saved;
        profile.screenWidth = c.width;
        profile.screenHeight = c.height;
        profile.scale = c.scale;
        platform::DeviceProfile::setCurrent(profile);
        EXPECT_EQ(WATHitUtil::systemScreenResolution(), c.expected);
    }
    platform::DeviceProfile::setCurrent(saved);
}

TEST(WATHitUtil, MillisecondsAreTruncated)
{
    const platform::Date start(1000.0);
    // 0.9999 s is 999.9 ms; rounding would give 1000.
    EXPECT_EQ(WATHitUtil::millisecondsElapsed(start, start.dateByAddingTimeInterval(0.9999)), 999);
    EXPECT_EQ(WATHitUtil::millisecondsElapsed(start, start.dateByAddingTimeInterval(-1.5)), -1500);
    // This span is far beyond 32 bits, so the result needs a 64-bit integer.
    EXPECT_EQ(WATHitUtil::millisecondsElapsed(platform::Date::distantPast(), platform::Date::distantFuture()), 126227980800000);
}

// The hash by its definition, over the given code units from last to first.
std::uint32_t referenceHash(std::u16string_view units)
{
    std::uint32_t h = 0;
    for (auto it = units.rbegin(); it != units.rend(); ++it) {
        // Masking to 22 bits before the shift keeps that part below 2^28, so adding a 16-bit unit
        // and its copy shifted by 14 cannot overflow 32 bits.
        h = ((h & 0x3FFFFF) << 6) + *it + (std::uint32_t(*it) << 14);
        // The mask covers bits 21 to 27, which are folded into the lowest seven. For "a", 97 + (97
        // << 14) = 1589345 is below 2^21, so nothing is folded.
        if (h & 0xFE00000)
            h ^= (h >> 21) & 0x7F;
    }
    return h;
}

TEST(WATHitUtil, WatHash)
{
    // The reference returns 0 for no units, so this value has to be stated directly.
    EXPECT_EQ(WATHitUtil::watHash(""), 1u);
    EXPECT_EQ(WATHitUtil::watHash("a"), 97u + (97u << 14));
    EXPECT_EQ(WATHitUtil::watHash("abc"), referenceHash(u"abc"));
    EXPECT_EQ(WATHitUtil::watHash("0d5bbdb3-45a3-4cbf-9b1e-a4d9a5e0c1f7"), referenceHash(u"0d5bbdb3-45a3-4cbf-9b1e-a4d9a5e0c1f7"));
    EXPECT_NE(WATHitUtil::watHash("ab"), WATHitUtil::watHash("ba"));
    // A combining mark belongs to the character before it: only that character's first unit counts.
    EXPECT_EQ(WATHitUtil::watHash("e\xCC\x81x"), referenceHash(u"ex"));
    // A character outside the basic plane counts with its first (high surrogate) unit.
    EXPECT_EQ(WATHitUtil::watHash("\xF0\x9F\x98\x80"), referenceHash(u"\xD83D"));
}

TEST(WATHitUtil, ClientIdsAndIdfaHash)
{
    const std::string id = WATHitUtil::generateClientId();
    // 36 is the length of a hyphenated UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_NE(id, WATHitUtil::generateClientId());
    // md5("A:b")
    EXPECT_EQ(WATHitUtil::hashIdfa("A", "b"), "93035f4332de546ad042c16fe0f47605");
}

TEST(WATUtil, ValueCoercionsUnderACommaLocale)
{
    CommaDecimalLocale locale;
    struct Case {
        platform::Value value;
        platform::Value expected;
    };
    // Booleans become "1" or "0", and whole numbers get no decimal part. A string gives Null even
    // when its text is a valid number.
    for (const Case& c : {Case{1.5, "1.5"}, Case{3, "3"}, Case{9.99, "9.99"}, Case{true, "1"}, Case{false, "0"},
             Case{"9.99", platform::Value()}, Case{platform::Value(), platform::Value()}})
        EXPECT_EQ(WATUtil::valueForNumber(c.value), c.expected) << c.value.debugDescription();
    EXPECT_EQ(WATUtil::valueForString(std::nullopt), platform::Value());
    EXPECT_EQ(WATUtil::valueForString("x"), platform::Value("x"));
}

TEST(WATUtil, ErrorDescription)
{
    EXPECT_EQ(WATUtil::descriptionFromError(std::nullopt), std::nullopt);
    EXPECT_EQ(WATUtil::descriptionFromError(platform::Error::make("D", 7, "broken")), "D 7: broken");
}

} // namespace

#include "services/webanalytics/WATError.h"

namespace {

TEST(WATError, DomainCodeAndUserInformation)
{
    EXPECT_EQ(WATError::errorWithCode(3).domain(), WATError::kDomain);
    EXPECT_EQ(WATError::errorWithCode(3).code(), 3);
    EXPECT_EQ(WATError::errorWithCode(4, "no store").localizedDescription(), "no store");
    const platform::Error withPath = WATError::errorWithCode(5, std::string("/tmp/x.sql"), "cannot open");
    EXPECT_EQ(platform::Value(withPath.userInfo())[platform::kFilePathErrorKey], platform::Value("/tmp/x.sql"));
    // The wrapped error stays reachable under the underlying-error key, while the outer
    // description is "write failed", not the inner "disk".
    const platform::Error chained = WATError::errorWithCode(6, platform::Error::make("D", 9, "disk"), "write failed");
    EXPECT_EQ(platform::Value(chained.userInfo())[platform::kUnderlyingErrorKey]["code"], platform::Value(9));
    EXPECT_EQ(chained.localizedDescription(), "write failed");
}

} // namespace

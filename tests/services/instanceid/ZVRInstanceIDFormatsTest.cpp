// The library's small formats: utilities, web-safe encoding, check-in preferences, token cache
// values and the token service's reply.

#include "services/instanceid/ZVRInstanceIDCheckinPreferences.h"
#include "services/instanceid/ZVRInstanceIDCheckinService.h"
#include "services/instanceid/ZVRInstanceIDKeyPair.h"
#include "services/instanceid/ZVRInstanceIDRegistrationClient.h"
#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDStringEncoding.h"
#include "services/instanceid/ZVRInstanceIDTokenStore.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/Clock.h"

#include <gtest/gtest.h>

using platform::Data;

// Scope checks compare the whole string, PNS without regard to case, so a longer string such as
// "pnsx" or "**" does not match.
TEST(ZVRInstanceIDUtilities, ScopesTypedTokensAndTime)
{
    EXPECT_TRUE(ZVRInstanceIDScopeIsPNS("pns"));
    EXPECT_TRUE(ZVRInstanceIDScopeIsPNS("PnS"));
    EXPECT_FALSE(ZVRInstanceIDScopeIsPNS("pnsx"));
    EXPECT_FALSE(ZVRInstanceIDScopeIsPNS("*"));
    EXPECT_TRUE(ZVRInstanceIDScopeIsWildcard("*"));
    EXPECT_FALSE(ZVRInstanceIDScopeIsWildcard("**"));

    // The flag picks the prefix, "s_" for true and "p_" for false. Hex is lower case with two
    // digits a byte, so 0x0A keeps its leading zero.
    EXPECT_EQ(ZVRInstanceIDAPNSTokenTypedHex(Data{0x0A, 0xFF}, true), "s_0aff");
    EXPECT_EQ(ZVRInstanceIDAPNSTokenTypedHex(Data{0x0A}, false), "p_0a");

    // The .987 fraction shows two things: seconds are cut off, not rounded up to 1700000001, and
    // the milliseconds are built from whole seconds, ending in 000 and not 987.
    platform::ScopedManualClock clock(platform::Date::fromTimeIntervalSince1970(1700000000.987));
    EXPECT_EQ(ZVRInstanceIDNowSeconds(), 1700000000);
    EXPECT_EQ(ZVRInstanceIDNowMillis(), 1700000000000);
    EXPECT_EQ(ZVRInstanceIDVersionString(), "1.0.9");
}

TEST(ZVRInstanceIDStringEncoding, WebSafeBase64WithoutPadding)
{
    // 0xFF splits into 111111 and 11 padded to 110000, that is 63 and 48, which are "_" and "w" in
    // the web-safe alphabet.
    EXPECT_EQ(ZVRInstanceIDWebSafeBase64String(Data{0xFF}), "_w");
    // Eight bytes are 64 bits, and at 6 bits a character that takes 11 characters.
    EXPECT_EQ(ZVRInstanceIDWebSafeBase64String(Data(8, 0xFB)).size(), 11U);
    // The bits group as 111110, 111110, 111100, or 62, 62, 60, giving "--8".
    EXPECT_EQ(ZVRInstanceIDWebSafeBase64String(Data{0xFB, 0xEF}), "--8");
    EXPECT_EQ(ZVRInstanceIDDataFromWebSafeBase64String("_w"), Data{0xFF});
    // Padding is never produced but is accepted on input.
    EXPECT_EQ(ZVRInstanceIDDataFromWebSafeBase64String("_w=="), Data{0xFF});
    // Characters of the standard alphabet are refused, not mapped to their web-safe counterparts.
    EXPECT_FALSE(ZVRInstanceIDDataFromWebSafeBase64String("+w"));
    EXPECT_FALSE(ZVRInstanceIDDataFromWebSafeBase64String("/w"));
    // An alphabet needs a power-of-two length, which "abc" lacks, and distinct characters, as a
    // repeated one could not be decoded.
    EXPECT_FALSE(ZVRInstanceIDStringEncoding::stringEncodingWithString("abc"));
    EXPECT_FALSE(ZVRInstanceIDStringEncoding::stringEncodingWithString("aa"));
}

TEST(ZVRInstanceIDKeyPair, PublicKeyBase64UsesCRLFLinesOf64)
{
    const std::string text = ZVRInstanceIDBase64PublicKey(Data(100, 0x41));
    // 100 bytes are 136 characters: two full lines and one of 8, no break after the last.
    ASSERT_EQ(text.size(), 136U + 4U);
    // The first break sits at 64 and the second at 64 + 2 + 64 = 130.
    EXPECT_EQ(text.substr(64, 2), "\r\n");
    EXPECT_EQ(text.substr(130, 2), "\r\n");
    EXPECT_NE(text.back(), '\n');
    // 48 bytes encode to exactly 64 characters, so a full last line gets no break either.
    EXPECT_EQ(ZVRInstanceIDBase64PublicKey(Data(48, 0x41)).find('\r'), std::string::npos);
    // Joining uses a bare "\n", unlike the CRLF inside a key, and an empty element stays as an
    // empty line.
    EXPECT_EQ(ZVRInstanceIDJoinLines({"a", "", "b"}), "a\n\nb");
}

TEST(ZVRInstanceIDCheckinPreferences, ValidityKeychainTextAndPlistForm)
{
    platform::ScopedManualClock clock(platform::Date::fromTimeIntervalSince1970(1700000000.0));
    const std::int64_t now = 1700000000000;
    struct Case {
        std::int64_t timestamp;
        bool valid;
    };
    // A check-in is valid while its age is below 24 hours, 86,400,000 ms: one second short of that
    // passes, exactly 24 hours fails. Timestamps a minute or two hours ahead of the clock are
    // accepted too, while 0 means no check-in.
    for (const Case& c : {Case{now, true}, Case{now - 86'400'000 + 1000, true}, Case{now - 86'400'000, false},
             Case{now + 60'000, true}, Case{now + 2 * 3'600'000, true}, Case{0, false}}) {
        ZVRInstanceIDCheckinPreferences preferences("4242", "9999");
        preferences.updateWithCheckinPlistContents({{std::string(kZVRInstanceIDLastCheckinTimestampKey), c.timestamp}});
        EXPECT_EQ(preferences.hasValidCheckinInfo(), c.valid) << c.timestamp;
    }
    EXPECT_FALSE(ZVRInstanceIDCheckinPreferences("", "9999").hasValidCheckinInfo());

    ZVRInstanceIDCheckinPreferences preferences("4242", "9999");
    EXPECT_EQ(preferences.checkinKeychainContent(), "4242|9999");
    // Half a credential pair has no keychain text. The parser is equally strict below: exactly two
    // parts, and an empty ID is refused.
    EXPECT_EQ(ZVRInstanceIDCheckinPreferences("4242", "").checkinKeychainContent(), std::nullopt);
    auto parsed = ZVRInstanceIDCheckinPreferences::preferencesFromKeychainContents("4242|9999");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->deviceID(), "4242");
    EXPECT_EQ(parsed->secretToken(), "9999");
    EXPECT_FALSE(ZVRInstanceIDCheckinPreferences::preferencesFromKeychainContents("1|2|3"));
    EXPECT_FALSE(ZVRInstanceIDCheckinPreferences::preferencesFromKeychainContents("|2"));

    // The plist form never holds the credentials, and ignores them when read back.
    const platform::Dictionary plist = preferences.checkinPlistContents();
    // All five entries are written even though this object was given nothing but its credentials.
    EXPECT_EQ(plist.size(), 5U);
    EXPECT_FALSE(plist.contains("SVCInstanceIDSecretTokenKey"));
    ZVRInstanceIDCheckinPreferences other("1", "2");
    // The secret is ignored while the digest from the same dictionary is applied, so one unwanted
    // key does not void the update.
    other.updateWithCheckinPlistContents({{"SVCInstanceIDSecretTokenKey", "leak"}, {std::string(kZVRInstanceIDDigestKey), "d"}});
    EXPECT_EQ(other.secretToken(), "2");
    EXPECT_EQ(other.digest(), "d");
}

TEST(ZVRInstanceIDTokenStore, CacheValuesAndKeys)
{
    platform::ScopedManualClock clock(platform::Date::fromTimeIntervalSince1970(1700000000.0));
    EXPECT_EQ(ZVRInstanceIDTokenStore::cacheValueForToken("tok"), "1700000000|Token|tok");
    // The split is at the first separator, so a token may itself contain "|Token|".
    EXPECT_EQ(ZVRInstanceIDTokenStore::actualTokenFromCachedToken("12|Token|a|Token|b"), "a|Token|b");
    EXPECT_EQ(ZVRInstanceIDTokenStore::actualTokenFromCachedToken("12|Token|"), std::nullopt);
    EXPECT_EQ(ZVRInstanceIDTokenStore::actualTokenFromCachedToken("no separator"), std::nullopt);
    EXPECT_EQ(ZVRInstanceIDTokenStore::cacheTimeForCachedToken("12|Token|a"), 12);
    // A missing time reads as 0, the oldest possible, and not as a failure.
    EXPECT_EQ(ZVRInstanceIDTokenStore::cacheTimeForCachedToken("|Token|a"), 0);
    EXPECT_EQ(ZVRInstanceIDTokenStore::cacheTimeForCachedToken("no separator"), 0);
    const std::string key = ZVRInstanceIDTokenStore::cacheKeyForAuthorizedEntity("sender", "*");
    EXPECT_EQ(key, "|T|sender|*");
    EXPECT_EQ(ZVRInstanceIDStore::authorizedEntityInTokenCacheKey(key), "sender");
    EXPECT_EQ(ZVRInstanceIDStore::scopeInTokenCacheKey(key), "*");
    // An extra "|" leaves it open where the entity ends and the scope begins, so there is no
    // answer rather than a guess.
    EXPECT_EQ(ZVRInstanceIDStore::scopeInTokenCacheKey("|T|a|b|c"), std::nullopt);
}

TEST(ZVRInstanceIDRegistrationClient, ReplyTextAndTokenFormats)
{
    // Lines without "=" are dropped, a later line replaces an earlier one with the same key, and a
    // value ends at a second "=": "token=def=ghi" gives "def".
    auto reply = ZVRInstanceIDRegistrationClient::parseFetchTokenResponse("token=abc\nbogus\nError=X\ntoken=def=ghi\n");
    EXPECT_EQ(reply["token"], "def");
    EXPECT_EQ(reply["Error"], "X");
    EXPECT_FALSE(reply.contains("bogus"));

    struct Case {
        const char* value;
        std::uint64_t requestID;
        std::optional<std::string> token;
        std::string command;
    };
    // Only the old format compares the request identifier: "17:tok" fails for 18, while a reply
    // starting with "|ID|" passes even for 99. The colon before a new-format token is optional.
    // When no token follows, the command stays empty although SYNC was in the text.
    const Case cases[] = {
        // old format: the request identifier and ":" prefix the token
        {"17:tok", 17, "tok", ""},
        {"17:tok", 18, std::nullopt, ""},
        {"17:", 17, std::nullopt, ""},
        // new format: |ID|<kid>|<command>|:<token>
        {"|ID|17|SYNC|:tok", 17, "tok", "SYNC"},
        {"|ID|17|RST|:tok", 99, "tok", "RST"},
        {"|ID|17|NONE|tok", 17, "tok", "NONE"},
        {"|ID|17|SYNC", 17, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::string command;
        EXPECT_EQ(ZVRInstanceIDRegistrationClient::extractToken(c.value, c.requestID, &command), c.token) << c.value;
        EXPECT_EQ(command, c.command) << c.value;
    }
}

TEST(ZVRInstanceIDRegistrationClient, FormBodyEscapesEveryValueAndSendsOnlyAllowedOptions)
{
    // Without escaping, the first value would add a "delete" field of its own to the body. "+" has
    // to be escaped as well, because form decoding turns a bare one into a space.
    EXPECT_EQ(ZVRInstanceIDRegistrationClient::formBody({{"sender", "a&delete=true"}, {"pub2", "AB+/=\r\nCD"}}),
        "sender=a%26delete%3Dtrue&pub2=AB%2B%2F%3D%0D%0ACD");
    // Five options go in and two come out; the rest are dropped silently. The checks below go by
    // position, so the order matters as well.
    auto fields = ZVRInstanceIDRegistrationClient::requestContentSuffixFromOptions(
        {{"apns_token", "p_0a"}, {"apns_sandbox", true}, {"vav_app_id", "1:2:ios:3"}, {"other", "x"}, {"apns_token2", platform::Data{1}}});
    ASSERT_EQ(fields.size(), 2U);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"apns_token", "p_0a"}));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"vav_app_id", "1:2:ios:3"}));
}

TEST(ZVRInstanceIDCheckinService, CheckinReplies)
{
    auto parse = [](std::string_view text) { return ZVRInstanceIDCheckinService::parseCheckinReply(platform::Data(text.begin(), text.end())); };
    // The JSON numbers come back as strings for the ID and secret. A setting without a value and
    // the stray 7 are skipped without failing the reply, which leaves one setting, and an absent
    // version gives an empty string.
    auto good = parse(R"({"android_id": 4242, "security_token": 9999, "time_msec": 12, "digest": "d",
        "setting": [{"name": "a", "value": "1"}, {"name": "b"}, 7]})");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->deviceID, "4242");
    EXPECT_EQ(good->secretToken, "9999");
    EXPECT_EQ(good->timeMillis, 12);
    EXPECT_EQ(good->digest, "d");
    EXPECT_EQ(good->versionInfo, "");
    EXPECT_EQ(good->settings.size(), 1U);
    // In turn: no text, an array in place of an object, no fields, no ID, a zero ID, a secret that
    // is not a number, and JSON that is cut short.
    for (const char* bad : {"", "[]", "{}", R"({"security_token": 1})", R"({"android_id": 0, "security_token": 1})",
             R"({"android_id": 1, "security_token": "x"})", "{\"android_id\": 1"}) {
        EXPECT_FALSE(parse(bad).ok()) << bad;
    }
}

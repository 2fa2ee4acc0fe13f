/*
 * Helper functions the rest of the library shares: they build its errors, look up server
 * addresses, read the clock, bundle, locale and device model, classify scopes and format
 * push-service tokens. They work independently of each other, apart from the millisecond clock,
 * which is derived from the second one.
 */
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/security/Keychain.h"

#include <cmath>
#include <sys/utsname.h>

platform::Error ZVRInstanceIDError(std::int64_t code, platform::Dictionary userInfo)
{
    return platform::Error(kZVRInstanceIDErrorDomain, code, std::move(userInfo));
}

platform::Error ZVRInstanceIDErrorMissingCheckin()
{
    return ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingCheckin, {{"msg", "Missing device credentials. Retry later."}});
}

platform::Error ZVRInstanceIDKeychainError(std::int32_t status) { return platform::Error(kZVRInstanceIDKeychainErrorDomain, status); }

std::string ZVRInstanceIDTokenServerURL()
{
    return platform::ServiceEndpoints::address(kZVRInstanceIDTokenEndpointKey, kZVRInstanceIDTokenDefaultURL);
}

std::string ZVRInstanceIDCheckinServerURL()
{
    return platform::ServiceEndpoints::address(kZVRInstanceIDCheckinEndpointKey, kZVRInstanceIDCheckinDefaultURL);
}

std::int64_t ZVRInstanceIDNowSeconds()
{
    // Rounds down explicitly because the cast alone cuts towards zero: -0.5 would become 0 instead
    // of -1.
    return static_cast<std::int64_t>(std::floor(platform::Clock::current().now().timeIntervalSince1970()));
}

// Has whole-second precision only: 12.9 seconds gives 12000, not 12900.
std::int64_t ZVRInstanceIDNowMillis() { return ZVRInstanceIDNowSeconds() * 1000; }

// A missing entry or one that is not a string gives an empty string, so callers need no separate
// check for absence.
std::string ZVRInstanceIDShortVersionString()
{
    const platform::Value value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
    const std::string* text = value.asString();
    return text ? *text : std::string();
}

std::string ZVRInstanceIDBundleIdentifier() { return platform::Bundle::mainBundle()->bundleIdentifier().value_or(""); }

bool ZVRInstanceIDScopeIsPNS(std::string_view scope)
{
    // The length test keeps the index below inside "pns" and makes the match exact, so "pns1" is
    // refused while "PnS" passes.
    if (scope.size() != 3)
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        // The cast matters because std::tolower is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(scope[i])) != "pns"[i])
            return false;
    }
    return true;
}

bool ZVRInstanceIDScopeIsWildcard(std::string_view scope) { return scope == "*"; }

// The prefix keeps tokens of the two environments distinct. Each byte gives two lowercase digits,
// high half first, so the sandbox token 0A FF becomes "s_0aff"; an empty token leaves just the
// prefix.
std::string ZVRInstanceIDAPNSTokenTypedHex(const platform::Data& token, bool isSandbox)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = isSandbox ? "s_" : "p_";
    for (std::uint8_t byte : token) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

bool ZVRInstanceIDMessagingClassExists() { return platform::ClassRegistry::shared().isRegistered("ZVRMessaging"); }

std::optional<std::string> ZVRInstanceIDLookupMessagingVersion()
{
    // The messaging library would answer its version through a class operation; no registered class
    // offers one in this system, so there is nothing to ask.
    return std::nullopt;
}

std::string ZVRInstanceIDLookupMessagingLocale()
{
    std::vector<std::string> languages = platform::Locale::preferredLanguages();
    // The list is in order of preference, so the first entry is taken; calling front() on an empty
    // list would be undefined.
    return languages.empty() ? std::string() : languages.front();
}

const std::string& ZVRInstanceIDVersionString()
{
    // Static because the function returns a reference, which must stay valid after the call.
    static const std::string version = "1.0.9";
    return version;
}

std::optional<std::string> ZVRInstanceIDDeviceModelVersion()
{
    struct utsname info {};
    // A non-zero result means the call failed and the structure holds no usable name, so nothing
    // is returned.
    if (::uname(&info) != 0) {
        ZVRInstanceIDLogDebug("Unable to get machine name from uname.");
        return std::nullopt;
    }
    return std::string(info.machine);
}

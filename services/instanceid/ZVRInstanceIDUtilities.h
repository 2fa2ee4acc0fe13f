#pragma once
// The instance-identity library's shared small pieces: its error factory and codes, and plain
// functions for the token endpoint, the time, bundle facts, scopes, the typed push-service token
// text, the messaging library's version and locale, the library version and the device model.
//
// Thread: any.

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The library's error domain, and the keychain's (whose codes are keychain statuses).
inline constexpr const char* kZVRInstanceIDErrorDomain = "ze.weather.instanceid";
inline constexpr const char* kZVRInstanceIDKeychainErrorDomain = "ze.weather.instanceid.keychain";

enum ZVRInstanceIDErrorCode : std::int64_t {
    kZVRInstanceIDErrorCodeUnknown = 0,
    kZVRInstanceIDErrorCodeAlreadyInProgress = 5,
    kZVRInstanceIDErrorCodeMissingCheckinCredentials = 6,
    kZVRInstanceIDErrorCodeInvalidRequest = 7,
    kZVRInstanceIDErrorCodeMissingCheckin = 501,
    kZVRInstanceIDErrorCodeTokenNotCached = 502,
    kZVRInstanceIDErrorCodeMissingAPNSToken = 1001,
    kZVRInstanceIDErrorCodeMissingAPNSServerType = 1002,
    kZVRInstanceIDErrorCodeInvalidAuthorizedEntity = 1003,
    kZVRInstanceIDErrorCodeInvalidScope = 1004,
    kZVRInstanceIDErrorCodeMissingKeyPairStore = 1005,
    kZVRInstanceIDErrorCodeInvalidKeyPair = 1006,
    kZVRInstanceIDErrorCodeCachedTokensNotRemoved = 1007,
    kZVRInstanceIDErrorCodeMissingKeyPair = 2001,
    kZVRInstanceIDErrorCodeInvalidKeyPairTags = 2002,
    kZVRInstanceIDErrorCodeInvalidKeyPairCreationTime = 2005,
};

platform::Error ZVRInstanceIDError(std::int64_t code, platform::Dictionary userInfo = {});
// Code 501 with {"msg": "Missing device credentials. Retry later."}.
platform::Error ZVRInstanceIDErrorMissingCheckin();
platform::Error ZVRInstanceIDKeychainError(std::int32_t status);

// The default addresses of the instance-identity service (each a ServiceEndpoints setting).
inline constexpr std::string_view kZVRInstanceIDCheckinEndpointKey = "instanceid.checkin";
inline constexpr std::string_view kZVRInstanceIDCheckinDefaultURL = "https://device-provisioning.ze-weather.example/checkin";
inline constexpr std::string_view kZVRInstanceIDTokenEndpointKey = "instanceid.register";
inline constexpr std::string_view kZVRInstanceIDTokenDefaultURL = "https://iid.ze-weather.example/psh/register4";

std::string ZVRInstanceIDTokenServerURL();
std::string ZVRInstanceIDCheckinServerURL();
// Whole seconds since 1970 on the platform's clock (fraction dropped), and that times 1000.
std::int64_t ZVRInstanceIDNowSeconds();
std::int64_t ZVRInstanceIDNowMillis();
// The main bundle's "CFBundleShortVersionString"; "" when missing or empty.
std::string ZVRInstanceIDShortVersionString();
std::string ZVRInstanceIDBundleIdentifier();
bool ZVRInstanceIDScopeIsPNS(std::string_view scope);
bool ZVRInstanceIDScopeIsWildcard(std::string_view scope);
// "s_" (sandbox) or "p_", then two lower-case hex digits per byte.
std::string ZVRInstanceIDAPNSTokenTypedHex(const platform::Data& token, bool isSandbox);
// The messaging library is not part of this system: it is looked up by the class name
// "ZVRMessaging" in the class registry, which finds it only when someone registered one.
bool ZVRInstanceIDMessagingClassExists();
std::optional<std::string> ZVRInstanceIDLookupMessagingVersion();
std::string ZVRInstanceIDLookupMessagingLocale();
// "1.0.9".
const std::string& ZVRInstanceIDVersionString();
// The machine field of uname; nothing when uname fails.
std::optional<std::string> ZVRInstanceIDDeviceModelVersion();

/*
 * Gives the parameter names and hit type words as constants, and the map type that holds a hit's
 * parameters. The map's transparent comparison lets a string_view constant be looked up without
 * building a string, though inserting one needs a std::string key. As keys sort by byte, names
 * with "&" come before those that start with a letter.
 */
#pragma once
// WATHitParameterNames: the hit vocabulary. A name beginning with "&" goes on the wire without it;
// names without "&" stay local to the hit.

#include "platform/core/Value.h"

#include <map>
#include <string>
#include <string_view>

// A hit's parameters: name to string, or the null value meaning "explicitly no value".
using WATParameters = std::map<std::string, platform::Value, std::less<>>;

namespace WATHitParameterNames {
// The views point at string literals, so they stay valid for the whole run and can be kept without
// copying.
inline constexpr std::string_view kHitType = "&t";
inline constexpr std::string_view kProtocolVersion = "&v";
inline constexpr std::string_view kTrackingId = "&tid";
inline constexpr std::string_view kClientId = "&cid";
inline constexpr std::string_view kDataSource = "&ds";
inline constexpr std::string_view kSdkVersion = "&_v";
inline constexpr std::string_view kSessionControl = "&sc";
inline constexpr std::string_view kDeviceModel = "&dm";
inline constexpr std::string_view kScreenResolution = "&sr";
inline constexpr std::string_view kLanguage = "&ul";
inline constexpr std::string_view kNonInteraction = "&ni";
// The bare stem is the screen name; with a number appended, as WATFields::customDimensionForIndex
// does, "&cd3" is a custom dimension.
inline constexpr std::string_view kScreenName = "&cd";
inline constexpr std::string_view kScreenViewNumber = "&a";
inline constexpr std::string_view kAppName = "&an";
inline constexpr std::string_view kAppVersion = "&av";
inline constexpr std::string_view kAppId = "&aid";
inline constexpr std::string_view kEventCategory = "&ec";
inline constexpr std::string_view kEventAction = "&ea";
inline constexpr std::string_view kEventLabel = "&el";
inline constexpr std::string_view kEventValue = "&ev";
inline constexpr std::string_view kSocialNetwork = "&sn";
inline constexpr std::string_view kSocialAction = "&sa";
inline constexpr std::string_view kSocialTarget = "&st";
inline constexpr std::string_view kTransactionId = "&ti";
inline constexpr std::string_view kTransactionAffiliation = "&ta";
inline constexpr std::string_view kTransactionRevenue = "&tr";
inline constexpr std::string_view kTransactionShipping = "&ts";
inline constexpr std::string_view kTransactionTax = "&tt";
inline constexpr std::string_view kCurrencyCode = "&cu";
inline constexpr std::string_view kItemPrice = "&ip";
inline constexpr std::string_view kItemQuantity = "&iq";
// The letters do not follow the constant's name: "&ic" is the SKU, while the category is "&iv".
// Use the constants rather than spelling a name from memory.
inline constexpr std::string_view kItemSku = "&ic";
inline constexpr std::string_view kItemName = "&in";
inline constexpr std::string_view kItemCategory = "&iv";
inline constexpr std::string_view kTimingCategory = "&utc";
inline constexpr std::string_view kTimingVar = "&utv";
inline constexpr std::string_view kTimingValue = "&utt";
inline constexpr std::string_view kTimingLabel = "&utl";
// WATExceptionParser::exceptionDescription produces the text meant for an exception hit's
// description.
inline constexpr std::string_view kExceptionDescription = "&exd";
inline constexpr std::string_view kExceptionFatal = "&exf";
inline constexpr std::string_view kIdfa = "&idfa";
inline constexpr std::string_view kAdTargetingEnabled = "&ate";
inline constexpr std::string_view kCacheBuster = "&z";
// The underscore is part of the wire name; only the "&" is dropped, leaving "_u".
inline constexpr std::string_view kUsage = "&_u";
inline constexpr std::string_view kIdfaChangeCount = "&_crc";

// From here on the words are values, such as the hit types that go under kHitType, and so have no
// "&". Used as a parameter name, one of them would count as local and stay off the wire.
inline constexpr std::string_view kAppView = "appview";
inline constexpr std::string_view kScreenView = "screenview";
inline constexpr std::string_view kEvent = "event";
inline constexpr std::string_view kSocial = "social";
inline constexpr std::string_view kTransaction = "transaction";
inline constexpr std::string_view kItem = "item";
inline constexpr std::string_view kException = "exception";
inline constexpr std::string_view kTiming = "timing";
inline constexpr std::string_view kData = "data";
} // namespace WATHitParameterNames

/*
 * Holds the result of a device check-in and converts it to and from its two stored forms. The
 * device ID and secret become one "ID|secret" string for the keychain, while the digest, versions,
 * time stamp and settings become a property-list dictionary. Restoring takes both:
 * preferencesFromKeychainContents makes the object from the string, then
 * updateWithCheckinPlistContents fills in the rest. hasValidCheckinInfo draws on both halves, as
 * it needs the credentials and the time stamp.
 */
#include "services/instanceid/ZVRInstanceIDCheckinPreferences.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"


ZVRInstanceIDCheckinPreferences::ZVRInstanceIDCheckinPreferences(std::string deviceID, std::string secretToken)
    : deviceID_(std::move(deviceID)), secretToken_(std::move(secretToken))
{
}

void ZVRInstanceIDCheckinPreferences::reset()
{
    // Emptying either credential is enough to make hasValidCheckinInfo false, whatever the time
    // stamp says.
    deviceID_.clear();
    secretToken_.clear();
    digest_.clear();
    versionInfo_.clear();
    deviceDataVersion_.clear();
    platformSettingsData_.clear();
    lastCheckinTimestampMillis_ = 0;
}

// Merges rather than replaces: a field whose key is absent keeps its value, while a key with a
// value of the wrong type sets its field to empty or 0. Unknown keys are logged and skipped.
void ZVRInstanceIDCheckinPreferences::updateWithCheckinPlistContents(const platform::Dictionary& contents)
{
    for (const auto& [key, value] : contents) {
        const std::string* text = value.asString();
        if (key == kZVRInstanceIDDigestKey) {
            digest_ = text ? *text : std::string();
        } else if (key == kZVRInstanceIDVersionInfoKey) {
            versionInfo_ = text ? *text : std::string();
        } else if (key == kZVRInstanceIDLastCheckinTimestampKey) {
            lastCheckinTimestampMillis_ = value.asInteger().value_or(0);
        } else if (key == kZVRInstanceIDPlatformSettingsDataKey) {
            const platform::Dictionary* settings = value.asDictionary();
            platformSettingsData_ = settings ? *settings : platform::Dictionary();
        } else if (key == kZVRInstanceIDDeviceDataVersionKey) {
            deviceDataVersion_ = text ? *text : std::string();
        } else {
            ZVRInstanceIDLogDebug("Invalid key in checkin plist: " + key);
        }
    }
}

platform::Dictionary ZVRInstanceIDCheckinPreferences::checkinPlistContents() const
{
    // All five keys are written even when their fields are empty, so reading the dictionary back
    // overwrites each of those fields. The device ID and secret are left out, as they belong to
    // the keychain string.
    platform::Dictionary contents;
    contents.set(std::string(kZVRInstanceIDDigestKey), platform::Value(digest_));
    contents.set(std::string(kZVRInstanceIDVersionInfoKey), platform::Value(versionInfo_));
    contents.set(std::string(kZVRInstanceIDDeviceDataVersionKey), platform::Value(deviceDataVersion_));
    contents.set(std::string(kZVRInstanceIDLastCheckinTimestampKey), platform::Value(lastCheckinTimestampMillis_));
    contents.set(std::string(kZVRInstanceIDPlatformSettingsDataKey), platform::Value(platformSettingsData_));
    return contents;
}

std::optional<std::string> ZVRInstanceIDCheckinPreferences::checkinKeychainContent() const
{
    if (deviceID_.empty() || secretToken_.empty())
        return std::nullopt;
    // Neither part may contain a bar, because the parser refuses a string with more than one.
    return deviceID_ + "|" + secretToken_;
}

bool ZVRInstanceIDCheckinPreferences::hasValidCheckinInfo() const
{
    if (deviceID_.empty() || secretToken_.empty())
        return false;
    // The time stamp is the server's clock, the age is counted on the device's: a device whose clock
    // runs behind sees a check-in from the future, which counts as fresh. Refusing it would never
    // end, since every new check-in is stamped ahead again and no token could be had.
    const std::int64_t age = ZVRInstanceIDNowMillis() - lastCheckinTimestampMillis_;
    // The limit itself is excluded: a check-in exactly that old is already stale.
    return age < kZVRInstanceIDCheckinValidityMillis;
}

std::optional<std::string> ZVRInstanceIDCheckinPreferences::checkinKeychainContent(std::string_view content, int index)
{
    const std::size_t bar = content.find('|');
    // Exactly one bar is required. "12|ab" has it at position 2, giving "12" for index 0 and "ab"
    // for index 1; "12ab" and "1|2|3" give nothing.
    if (bar == std::string_view::npos || content.find('|', bar + 1) != std::string_view::npos)
        return std::nullopt;
    if (index == 0)
        return std::string(content.substr(0, bar));
    if (index == 1)
        return std::string(content.substr(bar + 1));
    return std::nullopt;
}

std::shared_ptr<ZVRInstanceIDCheckinPreferences> ZVRInstanceIDCheckinPreferences::preferencesFromKeychainContents(
    std::string_view content)
{
    std::optional<std::string> deviceID = checkinKeychainContent(content, 0);
    std::optional<std::string> secret = checkinKeychainContent(content, 1);
    // The split accepts empty halves, as in "|ab", so they are refused here: an object made from
    // stored contents has both credentials or is not made at all.
    if (!deviceID || !secret || deviceID->empty() || secret->empty())
        return nullptr;
    return std::make_shared<ZVRInstanceIDCheckinPreferences>(std::move(*deviceID), std::move(*secret));
}

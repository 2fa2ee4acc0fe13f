#pragma once
// ZVROptions: the configuration of one service app, a flat dictionary of string keys read from the
// options file "RavovaService-Info.plist" or built from explicit values, plus the three analytics
// switches. ZVRBundleUtil finds the bundles to search and what they declare.
//
// The analytics switches take each key from the main bundle's information dictionary first and from
// the options dictionary second, so the application can override an options file it ships.
//
// Thread: any for an object once made (its switches are built under a once-flag). The class-level
// cache of the default options is locked.

#include "platform/core/Value.h"
#include "platform/foundation/Bundle.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zvr {

inline constexpr std::string_view kZVROptionsFileName = "RavovaService-Info";
inline constexpr std::string_view kZVROptionsFileType = "plist";

class ZVROptions {
public:
    // Options of the options file found in the relevant bundles, cached; nothing when there is no
    // readable file (then a later call looks again).
    static std::shared_ptr<ZVROptions> defaultOptions();
    static std::optional<platform::Dictionary> defaultOptionsDictionary();
    static std::optional<std::string> plistFilePathWithName(std::string_view name);
    static void resetDefaultOptions();

    // Options from the property list at `path`; nothing (and a logged error) when the path is missing
    // or the file is not a dictionary.
    static std::shared_ptr<ZVROptions> initWithContentsOfFile(const std::optional<std::string>& path);

    struct Values {
        std::optional<std::string> ravovaAppID, bundleID, PSHSenderID, APIKey, clientID, trackingID, androidClientID,
            databaseURL, storageBucket, deepLinkURLScheme;
    };
    // Options from explicit values; a missing app identifier raises the core exception.
    static std::shared_ptr<ZVROptions> initWithValues(const Values& values);

    // Options marked as coming from the default file.
    static std::shared_ptr<ZVROptions> initInternalWithOptionsDictionary(platform::Dictionary dictionary);

    ZVROptions() = default;
    explicit ZVROptions(platform::Dictionary dictionary) : optionsDictionary_(std::move(dictionary)) {}

    // A copy with the same dictionary and deep-link scheme; never marked as from the default file.
    std::shared_ptr<ZVROptions> copy() const;

    const platform::Dictionary& optionsDictionary() const { return optionsDictionary_; }
    const std::optional<std::string>& deepLinkURLScheme() const { return deepLinkURLScheme_; }
    void setDeepLinkURLScheme(std::optional<std::string> scheme) { deepLinkURLScheme_ = std::move(scheme); }
    bool usingOptionsFromDefaultPlist() const { return usingOptionsFromDefaultPlist_; }
    static std::string libraryVersionID() { return "3403000"; }

    std::optional<std::string> ravovaAppID() const { return string("RAVOVA_APP_ID"); }
    std::optional<std::string> bundleID() const { return string("BUNDLE_ID"); }
    std::optional<std::string> PSHSenderID() const { return string("PSH_SENDER_ID"); }
    std::optional<std::string> APIKey() const { return string("API_KEY"); }
    std::optional<std::string> clientID() const { return string("CLIENT_ID"); }
    std::optional<std::string> trackingID() const { return string("TRACKING_ID"); }
    std::optional<std::string> androidClientID() const { return string("ANDROID_CLIENT_ID"); }
    std::optional<std::string> databaseURL() const { return string("DATABASE_URL"); }
    std::optional<std::string> storageBucket() const { return string("STORAGE_BUCKET"); }
    bool isAnalyticsEnabled() const { return boolean(optionsDictionary_.find("IS_ANALYTICS_ENABLED")); }
    bool isSignInEnabled() const { return boolean(optionsDictionary_.find("IS_SIGNIN_ENABLED")); }

    // The analytics switches ("IS_MEASUREMENT_ENABLED", "ZEVURIVI_ANALYTICS_COLLECTION_ENABLED",
    // "ZEVURIVI_ANALYTICS_COLLECTION_DEACTIVATED"), built on first use and then fixed.
    const platform::Dictionary& analyticsOptionsDictionary() const;
    bool isMeasurementEnabled() const;
    bool isAnalyticsCollectionEnabled() const;
    bool isAnalyticsCollectionDeactivated() const;

    // The boolean value of a property-list entry: booleans as they are, numbers non-zero, strings
    // starting with Y, y, T, t or a non-zero digit.
    static bool boolean(const platform::Value* value);

private:
    std::optional<std::string> string(std::string_view key) const;

    platform::Dictionary optionsDictionary_;
    std::optional<std::string> deepLinkURLScheme_;
    bool usingOptionsFromDefaultPlist_ = false;
    mutable std::once_flag analyticsOnce_;
    mutable platform::Dictionary analyticsOptionsDictionary_;
};

class ZVRBundleUtil {
public:
    ZVRBundleUtil() = delete;
    // The main bundle, then the bundle holding the service core (the same bundle on this platform).
    static std::vector<std::shared_ptr<platform::Bundle>> relevantBundles();
    static std::optional<std::string> optionsDictionaryPathWithResourceName(
        std::string_view name, std::string_view type, const std::vector<std::shared_ptr<platform::Bundle>>& bundles);
    static std::vector<std::string> relevantURLSchemes();
    static std::set<std::string> relevantBundleIdentifiers();
    static bool hasBundleIdentifier(
        std::string_view identifier, const std::vector<std::shared_ptr<platform::Bundle>>& bundles);
};

} // namespace zvr

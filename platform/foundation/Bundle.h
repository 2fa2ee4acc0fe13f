#pragma once
// Bundle: a folder of resources with an information dictionary (Info.plist), string tables and
// localised variants in "<language>.lproj" subfolders, as the platform's bundles are laid out.
//
// The main bundle is the application's `resources/` folder, found in this order: $ZE_RESOURCES;
// "resources" beside the executable or one level above it; the source tree's "resources" (for
// programs run from the build tree). Other bundles (a library's resource bundle, such as
// "RoruDev.bundle" inside the main one) are opened with bundleWithPath.
//
// Localisation: the bundle's localisations are its ".lproj" folders. The one used is chosen from the
// device's preferred languages (DeviceProfile): the first language the bundle has exactly, else its
// language alone ("nb-NO" → "nb", "en-GB" → "en"), else the development localisation
// (CFBundleDevelopmentRegion, "en" when unset). String tables are ".strings" files (StringsTable)
// read once and kept.
//
// Thread: any. Bundles are immutable after opening; the table cache is locked.

#include "platform/core/Value.h"
#include "platform/core/ThreadAnnotations.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Bundle {
public:
    // The application's bundle; owned by the process. Never null: without a resources folder it is
    // an empty bundle whose lookups all miss.
    // Found once; after SharedInstances::resetAll() the next call finds the folder again ($ZE_RESOURCES).
    static std::shared_ptr<Bundle> mainBundle();
    // The bundle in folder `path`; nullptr when there is no such folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    explicit Bundle(std::string path);

    const std::string& bundlePath() const { return path_; }
    const std::string& resourcePath() const { return path_; }

    // The contents of Info.plist (empty when missing or unreadable; the failure is logged).
    const Dictionary& infoDictionary() const { return info_; }
    // The info dictionary's value for `key`; null when absent.
    Value objectForInfoDictionaryKey(std::string_view key) const;
    std::optional<std::string> bundleIdentifier() const;

    // The ".lproj" folder names without their suffix, sorted.
    const std::vector<std::string>& localizations() const { return localizations_; }
    std::string developmentLocalization() const;
    // The bundle's localisations for the device's languages, best first, ending with the
    // development localisation when the bundle has it.
    std::vector<std::string> preferredLocalizations() const;
    // The choice described in the class comment, for any list of localisations and preferences.
    static std::vector<std::string> preferredLocalizationsFromArray(const std::vector<std::string>& available,
        const std::vector<std::string>& preferences, std::string_view developmentLocalization);

    // The path of resource "<name>.<type>" (type may be empty or already part of the name), looked
    // for in `subdirectory`, first unlocalised, then in the preferred localisations' folders; with
    // `localization` given, only in that one's folder. Nothing when it is missing or the name tries
    // to leave the bundle (absolute, or with a ".." component).
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
        std::string_view subdirectory = {}, std::string_view localization = {}) const;

    // The text for `key` in string table `table` ("Localizable" when empty) of the preferred
    // localisations, in order; else `value` when non-empty; else the key itself.
    std::string localizedStringForKey(std::string_view key, std::string_view value = {}, std::string_view table = {}) const;

private:
    std::shared_ptr<const Dictionary> stringsTable(const std::string& localization, const std::string& table) const;

    std::string path_;
    Dictionary info_;
    std::vector<std::string> localizations_;

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    mutable std::map<std::string, std::shared_ptr<const Dictionary>> tables_ GUARDED_BY(mutex_);
};

} // namespace platform

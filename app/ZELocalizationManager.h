#pragma once
// ZELocalizationManager: turns a localisation key into the text the user reads. When the application
// runs in Nynorsk (chosen inside the application, fixed for the run by the settings manager) it
// serves the application's own Nynorsk table; otherwise it leaves the lookup to the main bundle,
// which follows the device language.
//
// Tables are read from disk once per process and kept; a table that cannot be read is not kept, so
// the next lookup tries again.
//
// Usage:
//   label->setText(ZELocalizationManager::localizedStringForKey("ZECommonMyFavourite"));
//
// Thread: any; the table cache is locked.

#include "platform/core/Value.h"

#include <memory>
#include <string>
#include <string_view>

class ZELocalizationManager {
public:
    ZELocalizationManager() = delete;

    // The text for `key`: from the Nynorsk table when the application runs in Nynorsk (the key itself
    // when that table lacks it), else the main bundle's text (the key itself when no table has it).
    static std::string localizedStringForKey(std::string_view key);

    // The whole "Localizable" table of localisation `languageCode` ("nn"), or nullptr when the bundle
    // has none or it cannot be read. Owned by the cache, valid for the process.
    static std::shared_ptr<const platform::Dictionary> localizedDictionaryForKey(const std::string& languageCode);
    static std::shared_ptr<const platform::Dictionary> localizedDictionaryForNynorsk();
};

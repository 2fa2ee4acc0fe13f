/*
 * Resolves a key through one of two sources, chosen afresh on each call: a strings table kept here
 * by language code when the settings manager reports Nynorsk, otherwise the main bundle. The table
 * is loaded at first need and then shared through one locked map, so callers hold pointers to the
 * same read-only dictionary.
 */
#include "app/ZELocalizationManager.h"

#include "app/ZESettingsManager.h"
#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringsTable.h"

#include <map>

namespace {

// Language code -> its string table.
using StringTables = std::map<std::string, std::shared_ptr<const platform::Dictionary>>;
platform::SharedState<StringTables>& cache()
{
    // The tables are read again, from the main bundle then found.
    static platform::SharedState<StringTables> tables;
    return tables;
}

} // namespace

std::string ZELocalizationManager::localizedStringForKey(std::string_view key)
{
    if (ZESettingsManager::shared()->isAppUsingNorwegianNynorsk()) {
        if (const auto table = localizedDictionaryForNynorsk()) {
            if (const platform::Value* text = table->find(key); text && text->asString())
                return *text->asString();
        }
        // A missing table, a missing key and a value that is not a string all end here; the main
        // bundle's language is not tried.
        return std::string(key);
    }
    return platform::Bundle::mainBundle()->localizedStringForKey(key);
}

std::shared_ptr<const platform::Dictionary> ZELocalizationManager::localizedDictionaryForKey(const std::string& languageCode)
{
    std::shared_ptr<const platform::Dictionary> cached = cache().with([&](StringTables& tables) {
        auto found = tables.find(languageCode);
        return found != tables.end() ? found->second : nullptr;
    });
    // The lock is already released here, so two threads that both miss may each read the file.
    if (cached)
        return cached;
    const std::optional<std::string> path =
        platform::Bundle::mainBundle()->pathForResource("Localizable", "strings", {}, languageCode);
    if (!path)
        return nullptr;
    platform::Result<platform::Dictionary> table = platform::StringsTable::tableWithContentsOfFile(*path);
    if (!table) {
        platform::Log::error("ZELocalizationManager", table.error().description());
        return nullptr;
    }
    auto shared = std::make_shared<const platform::Dictionary>(std::move(table).value());
    // emplace keeps an entry already present: if two threads both loaded "nn", the later table is
    // dropped and both return the first one.
    return cache().with([&](StringTables& tables) { return tables.emplace(languageCode, std::move(shared)).first->second; });
}

std::shared_ptr<const platform::Dictionary> ZELocalizationManager::localizedDictionaryForNynorsk()
{
    return localizedDictionaryForKey("nn");
}


/*
 * Finds files and localised text inside one resource folder. Construction reads the folder's
 * Info.plist and collects the names of its .lproj subfolders; later lookups work from those two
 * results and do not list the folder again. A text lookup ranks the localisations, loads the
 * string table of each in turn through the general resource search, and takes the first string it
 * finds. Loaded tables stay in a cache guarded by a mutex, the one state that lookups change.
 */
#include "platform/foundation/Bundle.h"

#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/SourceDirectory.h"
#include "platform/foundation/StringsTable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBundleLog = "Bundle";

bool isDirectory(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// A non-empty ZE_RESOURCES wins and is returned without checking that it exists. Otherwise an
// executable at /opt/app/bin/tool makes this try /opt/app/bin/resources, then /opt/app/resources.
// The source tree's folder is the last resort, also when the /proc link cannot be read.
std::string findResourcesFolder()
{
    if (const char* configured = std::getenv("ZE_RESOURCES"); configured && *configured)
        return configured;
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (const fs::path& candidate : {executable.parent_path() / "resources", executable.parent_path().parent_path() / "resources"})
            if (isDirectory(candidate))
                return candidate.string();
    }
    return std::string(sourceDirectory()) + "/resources";
}

// "nb_NO" and "nb-no" name the same localisation as "nb-NO".
std::string normalized(std::string_view tag)
{
    std::string out(tag);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can have.
    for (char& c : out)
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Empty passes because most parts of a lookup are optional; pathForResource tests the name for
// emptiness itself. A leading slash must be refused because fs::path's operator/ drops the left
// side when the right one is absolute. The ".." test compares whole components, so "a..b" passes
// and "a/../b" does not.
bool isSafeRelativePath(std::string_view path)
{
    if (path.empty())
        return true;
    if (path.front() == '/' || path.find('\0') != std::string_view::npos)
        return false;
    for (const auto& part : fs::path(path))
        if (part == "..")
            return false;
    return true;
}

} // namespace

std::shared_ptr<Bundle> Bundle::mainBundle()
{
    // Found again after resetAll(), from the resources folder then configured.
    static SharedDefault<Bundle> bundle([] { return std::make_shared<Bundle>(findResourcesFolder()); });
    return bundle.get();
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path)
{
    if (!isDirectory(path))
        return nullptr;
    return std::make_shared<Bundle>(path);
}

Bundle::Bundle(std::string path) : path_(std::move(path))
{
    const std::string infoPath = path_ + "/Info.plist";
    if (FileManager::defaultManager()->fileExistsAtPath(infoPath)) {
        // The application's resources may be installed as links.
        Result<Data> bytes = FileManager::defaultManager()->contentsAtPath(infoPath, FileManager::kDefaultReadLimit, SymbolicLinks::Follow);
        // A read error is carried into `info`, so the single check below reports both unreadable
        // and unparsable files. In either case info_ stays empty and the bundle is still usable.
        Result<Value> info = bytes ? PropertyListSerialization::propertyListWithData(*bytes) : Result<Value>(bytes.error());
        if (info && info->isDictionary())
            info_ = *info->asDictionary();
        else
            Log::error(kBundleLog, "Cannot read " + infoPath + ": "
                    + (info ? std::string("not a dictionary") : info.error().localizedDescription()));
    }
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // the localisations found so far are kept.
    for (fs::directory_iterator it(path_, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& entry = it->path();
        if (entry.extension() == ".lproj" && isDirectory(entry))
            localizations_.push_back(entry.stem().string());
    }
    // Directory order is unspecified. Sorting makes the choice repeatable where the first
    // available localisation is the fallback.
    std::sort(localizations_.begin(), localizations_.end());
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const
{
    const Value* value = info_.find(key);
    return value ? *value : Value();
}

std::optional<std::string> Bundle::bundleIdentifier() const
{
    const Value* identifier = info_.find("CFBundleIdentifier");
    if (identifier && identifier->isString() && !identifier->asString()->empty())
        return *identifier->asString();
    return std::nullopt;
}

std::string Bundle::developmentLocalization() const
{
    const Value* region = info_.find("CFBundleDevelopmentRegion");
    if (region && region->isString() && !region->asString()->empty())
        return *region->asString();
    return "en";
}

// Returns at most two entries, spelled as in `available`: the first preference that matches, then
// the development localisation if different. With {"en", "fr"} available, preferences {"de-DE",
// "fr-CA"} and development "en", both "de-de" and "de" fail, "fr-ca" fails, "fr" matches, and the
// result is {"fr", "en"}.
std::vector<std::string> Bundle::preferredLocalizationsFromArray(const std::vector<std::string>& available,
    const std::vector<std::string>& preferences, std::string_view developmentLocalization)
{
    std::vector<std::string> normalizedAvailable;
    normalizedAvailable.reserve(available.size());
    for (const std::string& candidate : available)
        normalizedAvailable.push_back(normalized(candidate));
    auto findNormalized = [&](std::string_view wanted) -> std::optional<std::string> {
        for (std::size_t i = 0; i < available.size(); ++i)
            if (normalizedAvailable[i] == wanted)
                return available[i];
        return std::nullopt;
    };
    std::vector<std::string> chosen;
    for (const std::string& preference : preferences) {
        const std::string wanted = normalized(preference);
        auto match = findNormalized(wanted);
        // Without a hyphen, find gives npos and substr keeps the whole tag, so this only repeats
        // the failed search.
        if (!match)
            match = findNormalized(std::string_view(wanted).substr(0, wanted.find('-')));
        if (match) {
            chosen.push_back(*match);
            break;
        }
    }
    auto development = findNormalized(normalized(developmentLocalization));
    if (development && (chosen.empty() || chosen.front() != *development))
        chosen.push_back(*development);
    // Reached when neither a preference nor the development localisation is available; the result
    // is empty only if `available` is.
    if (chosen.empty() && !available.empty())
        chosen.push_back(available.front());
    return chosen;
}

std::vector<std::string> Bundle::preferredLocalizations() const
{
    return preferredLocalizationsFromArray(localizations_, DeviceProfile::current().preferredLanguages, developmentLocalization());
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
    std::string_view subdirectory, std::string_view localization) const
{
    if (name.empty() || !isSafeRelativePath(name) || !isSafeRelativePath(subdirectory) || !isSafeRelativePath(type)
        || !isSafeRelativePath(localization))
        return std::nullopt;
    std::string file(name);
    // "Menu" with type "strings" becomes "Menu.strings", while "Menu.strings" is left as it is.
    if (!type.empty() && !file.ends_with("." + std::string(type)))
        file += "." + std::string(type);

    auto lookIn = [&](const fs::path& folder) -> std::optional<std::string> {
        fs::path candidate = folder / subdirectory / file;
        std::error_code ignored;
        if (fs::exists(candidate, ignored))
            return candidate.string();
        return std::nullopt;
    };
    // A named localisation is searched alone, with no fallback. stringsTable depends on this, or
    // it would cache another language's table under this one's key.
    if (!localization.empty())
        return lookIn(fs::path(path_) / (std::string(localization) + ".lproj"));
    // A file outside the .lproj folders hides localised files of the same name.
    if (auto found = lookIn(path_))
        return found;
    for (const std::string& language : preferredLocalizations())
        if (auto found = lookIn(fs::path(path_) / (language + ".lproj")))
            return found;
    return std::nullopt;
}

// Returns null when the table is missing or unreadable. That null is cached too, so a failed load
// is neither retried nor logged again by later lookups.
std::shared_ptr<const Dictionary> Bundle::stringsTable(const std::string& localization, const std::string& table) const
{
    const std::string cacheKey = localization + "/" + table;
    {
        std::lock_guard lock(mutex_);
        if (auto it = tables_.find(cacheKey); it != tables_.end())
            return it->second;
    }
    std::shared_ptr<const Dictionary> loaded;
    if (auto path = pathForResource(table, "strings", {}, localization)) {
        Result<Dictionary> parsed = StringsTable::tableWithContentsOfFile(*path);
        if (parsed)
            loaded = std::make_shared<const Dictionary>(std::move(parsed).value());
        else
            Log::error(kBundleLog, "Cannot read string table " + *path + ": " + parsed.error().localizedDescription());
    }
    // The lock is not held while the file is read, so two threads may load the same table. emplace
    // keeps the entry stored first, and both callers get that one.
    std::lock_guard lock(mutex_);
    return tables_.emplace(cacheKey, loaded).first->second;
}

std::string Bundle::localizedStringForKey(std::string_view key, std::string_view value, std::string_view table) const
{
    const std::string tableName = table.empty() ? std::string("Localizable") : std::string(table);
    if (isSafeRelativePath(tableName)) {
        for (const std::string& localization : preferredLocalizations()) {
            std::shared_ptr<const Dictionary> strings = stringsTable(localization, tableName);
            if (!strings)
                continue;
            // A missing key or a value that is not a string moves on to the next localisation, so
            // a partly translated table falls back string by string.
            if (const Value* text = strings->find(key); text && text->isString())
                return *text->asString();
        }
    }
    return std::string(value.empty() ? key : value);
}

} // namespace platform

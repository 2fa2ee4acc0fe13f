/*
 * Loads the service configuration from the bundled property list, a given file or values set in
 * code, and answers questions about it. The default options and their dictionary are cached for
 * the process; a failed load is not cached, so the next call tries again. Strings are read
 * straight from the options dictionary, while the analytics switches go through a second one,
 * merged on first use, in which the application's Info values override the file's. The bundle
 * helpers locate the file and collect URL schemes and identifiers.
 */
#include "services/core/ZVROptions.h"

#include "platform/core/SharedState.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "services/core/ZVRCoreErrors.h"
#include "services/core/ZVRCoreLogger.h"

#include <array>
#include <cctype>

namespace zvr {

namespace {

// The analytics getters read the merged dictionary alone, so a new switch has to be listed here
// before they can see it.
constexpr std::array<std::string_view, 3> kAnalyticsKeys = {
    "IS_MEASUREMENT_ENABLED",
    "ZEVURIVI_ANALYTICS_COLLECTION_ENABLED",
    "ZEVURIVI_ANALYTICS_COLLECTION_DEACTIVATED",
};

std::string fileName(std::string_view name) { return "'" + std::string(name) + "." + std::string(kZVROptionsFileType) + "'"; }

// The two parts fill separately: a direct call to defaultOptionsDictionary() stores the dictionary
// while the options are still empty.
struct DefaultCache {
    std::shared_ptr<ZVROptions> options;
    std::optional<platform::Dictionary> dictionary;
};

platform::SharedState<DefaultCache>& defaultCache()
{
    static platform::SharedState<DefaultCache> cache;
    return cache;
}

// An unreadable file and one whose root is not a dictionary both give nothing; the callers do the
// logging.
std::optional<platform::Dictionary> loadDictionary(const std::string& path)
{
    auto plist = platform::PropertyListSerialization::propertyListWithContentsOfFile(path);
    if (!plist || !plist->asDictionary())
        return std::nullopt;
    return *plist->asDictionary();
}

} // namespace

// The options are built between two visits to the cache, not inside one, because
// defaultOptionsDictionary() visits it as well. If two threads both build, the second visit keeps
// whichever object was stored first, and both callers get that one.
std::shared_ptr<ZVROptions> ZVROptions::defaultOptions()
{
    if (auto options = defaultCache().with([](DefaultCache& cache) { return cache.options; }))
        return options;
    auto dictionary = defaultOptionsDictionary();
    if (!dictionary)
        return nullptr;
    auto options = initInternalWithOptionsDictionary(std::move(*dictionary));
    return defaultCache().with([&](DefaultCache& cache) {
        if (!cache.options)
            cache.options = options;
        return cache.options;
    });
}

std::optional<platform::Dictionary> ZVROptions::defaultOptionsDictionary()
{
    if (auto dictionary = defaultCache().with([](DefaultCache& cache) { return cache.dictionary; }))
        return dictionary;
    auto path = plistFilePathWithName(kZVROptionsFileName);
    if (!path)
        return std::nullopt;
    auto dictionary = loadDictionary(*path);
    if (!dictionary) {
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000011",
            "The configuration file is not a dictionary: " + fileName(kZVROptionsFileName) + ".");
        return std::nullopt;
    }
    return defaultCache().with([&](DefaultCache& cache) {
        cache.dictionary = std::move(dictionary);
        // The lambda returns by value, so a caller that changes its result leaves the cached
        // dictionary as it was.
        return cache.dictionary;
    });
}

std::optional<std::string> ZVROptions::plistFilePathWithName(std::string_view name)
{
    auto path = ZVRBundleUtil::optionsDictionaryPathWithResourceName(name, kZVROptionsFileType, ZVRBundleUtil::relevantBundles());
    if (!path)
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000012", "Could not locate configuration file: " + fileName(name) + ".");
    return path;
}

// Options already handed out stay valid through their shared_ptr. The next defaultOptions() call
// reads the file again and makes a new object.
void ZVROptions::resetDefaultOptions()
{
    defaultCache().with([](DefaultCache& cache) { cache = DefaultCache(); });
}

std::shared_ptr<ZVROptions> ZVROptions::initInternalWithOptionsDictionary(platform::Dictionary dictionary)
{
    auto options = std::make_shared<ZVROptions>(std::move(dictionary));
    options->usingOptionsFromDefaultPlist_ = true;
    return options;
}

std::shared_ptr<ZVROptions> ZVROptions::initWithContentsOfFile(const std::optional<std::string>& path)
{
    if (!path) {
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000013", "The plist file path is nil.");
        return nullptr;
    }
    auto dictionary = loadDictionary(*path);
    if (!dictionary) {
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000014",
            "The configuration file at " + *path + " does not exist or is not a well-formed plist file.");
        return nullptr;
    }
    return std::make_shared<ZVROptions>(std::move(*dictionary));
}

// A missing app ID throws, but an empty string counts as given. Absent values leave no key behind,
// so string() later returns nothing for them.
std::shared_ptr<ZVROptions> ZVROptions::initWithValues(const Values& values)
{
    if (!values.ravovaAppID)
        throw ZVRCoreException("Please specify a valid Ravova App ID.");
    platform::Dictionary dictionary;
    auto put = [&dictionary](const char* key, const std::optional<std::string>& value) {
        if (value)
            dictionary.set(key, *value);
    };
    put("RAVOVA_APP_ID", values.ravovaAppID);
    put("BUNDLE_ID", values.bundleID);
    put("PSH_SENDER_ID", values.PSHSenderID);
    put("API_KEY", values.APIKey);
    put("CLIENT_ID", values.clientID);
    put("TRACKING_ID", values.trackingID);
    put("ANDROID_CLIENT_ID", values.androidClientID);
    put("DATABASE_URL", values.databaseURL);
    put("STORAGE_BUCKET", values.storageBucket);
    auto options = std::make_shared<ZVROptions>(std::move(dictionary));
    options->deepLinkURLScheme_ = values.deepLinkURLScheme;
    return options;
}

// The merged analytics dictionary is not carried over: a std::once_flag cannot be copied, so the
// new object does its own merge on first use.
std::shared_ptr<ZVROptions> ZVROptions::copy() const
{
    auto options = std::make_shared<ZVROptions>(optionsDictionary_);
    options->deepLinkURLScheme_ = deepLinkURLScheme_;
    return options;
}

// Nothing is converted: a key that holds the number 5 gives no result, just like a missing key.
std::optional<std::string> ZVROptions::string(std::string_view key) const
{
    const platform::Value* value = optionsDictionary_.find(key);
    if (!value || !value->asString())
        return std::nullopt;
    return *value->asString();
}

// For a string, leading spaces, one sign and then zeros are skipped, and the next character alone
// decides. " +007" stops at '7' and is true, "-0" runs out and is false, "no" stops at 'n' and is
// false, and "0yes" stops at 'y' and is true.
bool ZVROptions::boolean(const platform::Value* value)
{
    if (!value)
        return false;
    if (auto b = value->asBool())
        return *b;
    if (auto n = value->asNumber())
        return *n != 0;
    if (const std::string* s = value->asString()) {
        std::size_t i = 0;
        while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i])))
            ++i;
        if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-'))
            ++i;
        while (i < s->size() && (*s)[i] == '0')
            ++i;
        if (i == s->size())
            return false;
        char c = (*s)[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

// The merge runs once per object, and call_once makes simultaneous first callers wait for it.
// Precedence is decided key by key, so one switch may come from Info and another from the file.
// The reference is to a member and lasts as long as these options.
const platform::Dictionary& ZVROptions::analyticsOptionsDictionary() const
{
    std::call_once(analyticsOnce_, [this] {
        auto main = platform::Bundle::mainBundle();
        for (std::string_view key : kAnalyticsKeys) {
            platform::Value fromInfo = main ? main->objectForInfoDictionaryKey(key) : platform::Value();
            if (!fromInfo.isNull())
                analyticsOptionsDictionary_.set(std::string(key), fromInfo);
            else if (const platform::Value* fromFile = optionsDictionary_.find(key))
                analyticsOptionsDictionary_.set(std::string(key), *fromFile);
        }
    });
    return analyticsOptionsDictionary_;
}

bool ZVROptions::isAnalyticsCollectionDeactivated() const
{
    return boolean(analyticsOptionsDictionary().find("ZEVURIVI_ANALYTICS_COLLECTION_DEACTIVATED"));
}

// Without the key, measurement is on; with it, the value decides, so "NO" turns it off.
// Deactivation is checked first and wins over both.
bool ZVROptions::isMeasurementEnabled() const
{
    if (isAnalyticsCollectionDeactivated())
        return false;
    const platform::Value* value = analyticsOptionsDictionary().find("IS_MEASUREMENT_ENABLED");
    return value ? boolean(value) : true;
}

// Its own key wins over the measurement switch: with collection set to true and measurement to
// false, this returns true while isMeasurementEnabled() returns false. Without that key, the
// measurement answer is used.
bool ZVROptions::isAnalyticsCollectionEnabled() const
{
    if (isAnalyticsCollectionDeactivated())
        return false;
    if (const platform::Value* value = analyticsOptionsDictionary().find("ZEVURIVI_ANALYTICS_COLLECTION_ENABLED"))
        return boolean(value);
    return isMeasurementEnabled();
}

std::vector<std::shared_ptr<platform::Bundle>> ZVRBundleUtil::relevantBundles()
{
    // The service core is linked into the application, so its own bundle is the main bundle.
    auto main = platform::Bundle::mainBundle();
    return {main, main};
}

// List order is precedence: the first bundle that has the resource supplies the path.
std::optional<std::string> ZVRBundleUtil::optionsDictionaryPathWithResourceName(
    std::string_view name, std::string_view type, const std::vector<std::shared_ptr<platform::Bundle>>& bundles)
{
    for (const auto& bundle : bundles) {
        if (!bundle)
            continue;
        if (auto path = bundle->pathForResource(name, type))
            return path;
    }
    return std::nullopt;
}

std::vector<std::string> ZVRBundleUtil::relevantURLSchemes()
{
    std::vector<std::string> schemes;
    for (const auto& bundle : relevantBundles()) {
        if (!bundle)
            continue;
        // Kept in a named value because `types` points into it; calling asArray() on the temporary
        // would leave that pointer dangling.
        const platform::Value urlTypes = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
        const platform::Array* types = urlTypes.asArray();
        if (!types)
            continue;
        for (const platform::Value& type : *types) {
            const platform::Array* list = type["CFBundleURLSchemes"].asArray();
            if (!list)
                continue;
            for (const platform::Value& scheme : *list)
                if (const std::string* s = scheme.asString())
                    schemes.push_back(*s);
        }
    }
    return schemes;
}

std::set<std::string> ZVRBundleUtil::relevantBundleIdentifiers()
{
    // A set, so a bundle listed more than once adds its identifier once.
    std::set<std::string> identifiers;
    for (const auto& bundle : relevantBundles())
        if (bundle)
            if (auto identifier = bundle->bundleIdentifier())
                identifiers.insert(*identifier);
    return identifiers;
}

bool ZVRBundleUtil::hasBundleIdentifier(
    std::string_view identifier, const std::vector<std::shared_ptr<platform::Bundle>>& bundles)
{
    for (const auto& bundle : bundles)
        if (bundle && bundle->bundleIdentifier() == identifier)
            return true;
    return false;
}

} // namespace zvr

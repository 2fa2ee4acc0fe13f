/*
 * Holds a tracker's parameters and builds the final dictionary of a hit from stored, computed and
 * forced values. Names, defaults and the member functions that compute values live in process-wide
 * tables, built on first use from the main bundle and the class registry. A lookup tries the
 * model's own parameters first and then the table of computing functions, some of which read and
 * update the data store. The screen-view number and cache-buster counter are shared by all models
 * in the process.
 */
#include "services/webanalytics/WATTrackerModel.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAdIdAccess.h"
#include "services/webanalytics/WATDataStore.h"
#include "services/webanalytics/WATHitUtil.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATStringUtil.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SecureRandom.h"

#include <atomic>
#include <limits>
#include <mutex>

namespace names = WATHitParameterNames;

// Immutable once published through tables_, so readers need the mutex just to fetch the pointer.
struct WATTrackerModel::Tables {
    WATParameters defaultParameters;
    WATParameters forcedParameters;
    std::vector<std::pair<std::string, Compute>> methodsForKeys;
    std::vector<std::string> requiredParameters;
    std::shared_ptr<WATAdIdAccess> adIdAccess;
};

namespace {

constexpr std::int32_t kMaxScreenViewNumber = std::numeric_limits<std::int32_t>::max();

std::atomic<std::int32_t>& screenNumber()
{
    // Starts at a random value on first use; adding 1 keeps 0 out of the range.
    static std::atomic<std::int32_t> number{static_cast<std::int32_t>(platform::SecureRandom::uniform(kMaxScreenViewNumber - 1) + 1)};
    return number;
}

std::atomic<std::uint64_t>& cacheBusterCounter()
{
    static std::atomic<std::uint64_t> counter{(std::uint64_t(platform::SecureRandom::uint32()) << 32) | platform::SecureRandom::uint32()};
    return counter;
}

// Treats a missing, non-text or empty entry alike, so that callers can fall back or leave the
// parameter out.
std::optional<std::string> nonEmptyInfoString(const platform::Bundle& bundle, std::string_view key)
{
    const platform::Value value = bundle.objectForInfoDictionaryKey(key);
    const std::string* text = value.asString();
    return text && !text->empty() ? std::optional<std::string>(*text) : std::nullopt;
}

} // namespace

std::mutex WATTrackerModel::tablesMutex_;
std::shared_ptr<const WATTrackerModel::Tables> WATTrackerModel::tables_;

std::shared_ptr<const WATTrackerModel::Tables> WATTrackerModel::tables()
{
    // Held during the build so that concurrent first callers share one result. buildTables must
    // therefore not call tables() or the accessors based on it: this mutex is not recursive and
    // would deadlock.
    std::lock_guard lock(tablesMutex_);
    if (!tables_)
        tables_ = buildTables();
    return tables_;
}

std::shared_ptr<const WATTrackerModel::Tables> WATTrackerModel::buildTables()
{
    auto built = std::make_shared<Tables>();
    std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    std::optional<std::string> appName = bundle ? nonEmptyInfoString(*bundle, "CFBundleName") : std::nullopt;
    // The bundle identifier stands in when the bundle has no usable name.
    if (!appName && bundle)
        appName = nonEmptyInfoString(*bundle, "CFBundleIdentifier");
    if (appName)
        built->defaultParameters.emplace(names::kAppName, *appName);
    else
        WAT_LOG(warning, "could not load application name or identifier.");
    if (bundle) {
        if (auto version = nonEmptyInfoString(*bundle, "CFBundleShortVersionString"))
            built->defaultParameters.emplace(names::kAppVersion, *version);
        if (auto identifier = bundle->bundleIdentifier())
            built->defaultParameters.emplace(names::kAppId, *identifier);
    }
    built->defaultParameters.emplace("watVersion", "3.17");

    platform::ClassRegistry& registry = platform::ClassRegistry::shared();
    // Both methods are required before an instance is made, because idfa calls one and
    // adTargetingEnabled the other.
    if (registry.respondsTo("TMSActualAdIdAccess", "retrieveId") && registry.respondsTo("TMSActualAdIdAccess", "retrieveTrackingFlag"))
        built->adIdAccess = registry.create<WATAdIdAccess>("TMSActualAdIdAccess");
    if (!built->adIdAccess)
        WAT_LOG(verbose, "idfa class missing, won't collect idfa");

    built->forcedParameters = {{std::string(names::kSdkVersion), "mi3.1.7"}, {std::string(names::kProtocolVersion), "1"}};
    built->methodsForKeys.emplace_back(names::kLanguage, &WATTrackerModel::language);
    // Order matters here: buildDictionary computes values in this sequence, and idfa may replace
    // the client id and raise the change count in the data store. It has to precede the crc and
    // clientId entries, or the hit would carry the values from before the change.
    if (built->adIdAccess) {
        built->methodsForKeys.emplace_back(names::kIdfa, &WATTrackerModel::idfa);
        built->methodsForKeys.emplace_back(names::kAdTargetingEnabled, &WATTrackerModel::adTargetingEnabled);
    }
    built->methodsForKeys.emplace_back(names::kDeviceModel, &WATTrackerModel::deviceModelVersion);
    built->methodsForKeys.emplace_back(names::kScreenResolution, &WATTrackerModel::screenResolution);
    built->methodsForKeys.emplace_back(names::kScreenViewNumber, &WATTrackerModel::adsId);
    built->methodsForKeys.emplace_back(names::kIdfaChangeCount, &WATTrackerModel::crc);
    built->methodsForKeys.emplace_back(names::kClientId, &WATTrackerModel::clientId);
    built->methodsForKeys.emplace_back(names::kDataSource, &WATTrackerModel::dataSource);
    for (const auto& [name, compute] : built->methodsForKeys)
        built->requiredParameters.push_back(name);
    // Defaults are required too, so if setParameters drops one from a model, the name still
    // appears in the dictionary, with a null value.
    for (const auto& [name, value] : built->defaultParameters)
        built->requiredParameters.push_back(name);

    return built;
}

void WATTrackerModel::reloadClassTablesForTesting()
{
    // Built before the lock is taken, so the mutex covers just the swap.
    std::shared_ptr<const Tables> rebuilt = buildTables();
    std::lock_guard lock(tablesMutex_);
    tables_ = std::move(rebuilt);
}

const WATParameters& WATTrackerModel::defaultParameters() { return tables()->defaultParameters; }
const WATParameters& WATTrackerModel::forcedParameters() { return tables()->forcedParameters; }
const std::vector<std::string>& WATTrackerModel::requiredParameters() { return tables()->requiredParameters; }
const std::vector<std::pair<std::string, WATTrackerModel::Compute>>& WATTrackerModel::methodsForKeys() { return tables()->methodsForKeys; }

// Starts from a copy of the shared defaults, so later changes to this model leave the table
// untouched.
WATTrackerModel::WATTrackerModel(std::shared_ptr<WATDataStore> dataStore)
    : parameters_(defaultParameters()), dataStore_(std::move(dataStore))
{
    if (!dataStore_)
        WAT_LOG(warning, "nil dataStore: hits carry no client id.");
}

std::optional<platform::Value> WATTrackerModel::objectForKeyedSubscript(std::string_view name)
{
    // A stored null counts as found and is returned as such, which hides the computed value of the
    // same name.
    if (auto it = parameters_.find(name); it != parameters_.end())
        return it->second;
    for (const auto& [key, compute] : methodsForKeys())
        if (key == name) {
            std::optional<std::string> computed = (this->*compute)();
            return computed ? std::optional<platform::Value>(std::move(*computed)) : std::nullopt;
        }
    return std::nullopt;
}

// An absent value overwrites the entry with null instead of erasing it. Erasing would let
// objectForKeyedSubscript fall back to the computed value.
void WATTrackerModel::setObject(std::optional<platform::Value> value, std::string name)
{
    parameters_.insert_or_assign(std::move(name), value ? std::move(*value) : platform::Value());
}

// The copy has its own parameters and IDFA flag but shares the data store, so a client id changed
// through one model is seen by the other.
std::shared_ptr<WATTrackerModel> WATTrackerModel::copy() const
{
    return std::make_shared<WATTrackerModel>(*this);
}

std::shared_ptr<WATTrackerModel> WATTrackerModel::copyWithOverride(const WATParameters& overrides) const
{
    auto copied = copy();
    for (const auto& [name, value] : overrides)
        copied->parameters_.insert_or_assign(name, value);
    return copied;
}

// Layers the sources from weakest to strongest, later ones replacing earlier ones. It can write to
// the data store, because computing idfa and crc may update it.
WATParameters WATTrackerModel::buildDictionary()
{
    WATParameters built;
    // Names without a value are entered as null, so each required name is present in the result.
    for (const std::string& name : requiredParameters())
        built.emplace(name, objectForKeyedSubscript(name).value_or(platform::Value()));
    for (const auto& [name, value] : parameters_)
        built.insert_or_assign(name, value);
    // Laid on after the model's parameters, so neither a tracker setting nor a hit can replace
    // these values.
    for (const auto& [name, value] : forcedParameters())
        built.insert_or_assign(name, value);
    platform::Value& cid = built[std::string(names::kClientId)];
    // A null or empty client id, even one set on purpose, is replaced from the data store; it
    // stays null when the store has none.
    if (cid.isNull() || (cid.asString() && cid.asString()->empty()))
        cid = clientId() ? platform::Value(*clientId()) : platform::Value();
    // Comes last so that a value supplied by the caller cannot survive. The dereference holds
    // because cacheBuster returns a value on every path.
    built.insert_or_assign(std::string(names::kCacheBuster), *cacheBuster());
    return built;
}

void WATTrackerModel::willSendScreenView()
{
    std::int32_t current = screenNumber().load();
    std::int32_t next;
    // A failed exchange reloads current, so next is worked out again from the value another thread
    // stored. A plain atomic increment could not do the wrap: 7 becomes 8, but 2147483647 becomes
    // 1.
    do
        next = current == kMaxScreenViewNumber ? 1 : current + 1;
    while (!screenNumber().compare_exchange_weak(current, next));
}

std::int32_t WATTrackerModel::screenViewNumber() { return screenNumber().load(); }
void WATTrackerModel::setScreenViewNumberForTesting(std::int32_t number) { screenNumber().store(number); }

std::optional<std::string> WATTrackerModel::language() { return WATHitUtil::systemLanguage(); }
std::optional<std::string> WATTrackerModel::deviceModelVersion() { return WATHitUtil::deviceModelVersion(); }
std::optional<std::string> WATTrackerModel::screenResolution() { return WATHitUtil::systemScreenResolution(); }
std::optional<std::string> WATTrackerModel::dataSource() { return std::string("app"); }

std::optional<std::string> WATTrackerModel::clientId()
{
    if (!dataStore_)
        return std::nullopt;
    return dataStore_->clientId();
}

// Supplies the screen-view number, read when the dictionary is built and not when the hit was
// queued.
std::optional<std::string> WATTrackerModel::adsId()
{
    return WATStringUtil::uintString(static_cast<std::uint32_t>(screenNumber().load()));
}

// Returns the counter's value from before the increment, so concurrent calls get different
// numbers.
std::optional<std::string> WATTrackerModel::cacheBuster()
{
    return WATStringUtil::uintString(cacheBusterCounter().fetch_add(1));
}

// Supplies the IDFA change count. When more than 86400 seconds (one day) have passed since the
// stored time stamp, the count restarts at 0 and the stamp moves to now; at exactly 86400 the
// count is kept.
std::optional<std::string> WATTrackerModel::crc()
{
    if (!dataStore_)
        return std::nullopt;
    const double now = platform::Clock::current().now().timeIntervalSince1970();
    if (now - dataStore_->lastChangeTimeStamp() > 86400.0) {
        dataStore_->setLastChangeTimeStamp(now);
        dataStore_->setIdfaChangeCount(0);
    }
    return WATStringUtil::intString(dataStore_->idfaChangeCount());
}

// Returns the identifier and, as a side effect, detects that it has changed by comparing a hash of
// it, made with the client id, to the stored one. It needs permission, the access class and a data
// store; lacking one of these, it returns nothing and leaves the store alone.
std::optional<std::string> WATTrackerModel::idfa()
{
    std::shared_ptr<WATAdIdAccess> access = tables()->adIdAccess;
    if (!allowIDFACollection_ || !access || !dataStore_)
        return std::nullopt;
    std::optional<std::string> identifier = access->retrieveId();
    if (!identifier)
        return std::nullopt;
    const std::string hash = WATHitUtil::hashIdfa(*identifier, dataStore_->clientId());
    std::optional<std::string> stored = dataStore_->hashedIdfa();
    // An absent stored hash also counts as different, so the first run saves the hash but keeps
    // the client id and the change count.
    if (hash != stored) {
        std::string current = hash;
        if (stored) {
            dataStore_->setIdfaChangeCount(dataStore_->idfaChangeCount() + 1);
            dataStore_->setClientId(WATHitUtil::generateClientId());
            // The hash depends on the client id, which was just replaced. Saving the earlier hash
            // would make the next call see another change and replace the client id again.
            current = WATHitUtil::hashIdfa(*identifier, dataStore_->clientId());
        }
        dataStore_->setHashedIdfa(current);
    }
    return identifier;
}

// Nothing means the flag may not or cannot be read, which differs from "0", a flag that was read
// as off.
std::optional<std::string> WATTrackerModel::adTargetingEnabled()
{
    std::shared_ptr<WATAdIdAccess> access = tables()->adIdAccess;
    if (!allowIDFACollection_ || !access)
        return std::nullopt;
    return std::string(access->retrieveTrackingFlag() ? "1" : "0");
}

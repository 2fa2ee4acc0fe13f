/*
 * Assembles the sender's identity from the bundle, the persisted state and the advertising
 * service, and keeps it current while the engine runs. The factory loads everything that stays
 * fixed, plus the stored app instance id and the stored hash of the advertising identifier. The
 * getters for advertising facts and for the app instance id first go through updateIdentifiers,
 * which asks the service again once the cache time has passed and may replace the app instance id.
 * The members are shared without a lock, so calls must stay on the engine's worker queue.
 */
#include "services/measurement/engine/ZVRAIdentity.h"

#include "platform/adsupport/IdentifierManager.h"
#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/config/ZVRARemoteConfig.h"

#include <algorithm>
#include <cctype>

using platform::Value;

namespace {

// The measurement library's version as it is reported: major, minor and patch in three digits each.
constexpr std::string_view kZVRALibraryVersionText = "3404000";
// Changing this key would make existing installations lose their stored identifier and get a new
// one.
constexpr const char* kVendorIdentifierKey = "/ravova/measurement/identifier_for_vendor";
const std::string kAllZeroIdentifier = "00000000-0000-0000-0000-000000000000";

std::string infoString(std::string_view key)
{
    // A key that is missing or holds something other than a string reads as empty text, which
    // numericFieldsFromAppVersionNumeric turns into no fields.
    Value value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    return value.asString() ? *value.asString() : std::string();
}

// This system's vendor identifier: one random id per installation, kept with the application's
// settings (it identifies nothing beyond this installation's vendor).
std::optional<std::string> persistedVendorIdentifier()
{
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standardUserDefaults();
    if (std::optional<std::string> stored = defaults->stringForKey(kVendorIdentifierKey))
        return stored;
    std::string made = platform::UUID().UUIDString();
    // Stored before it is returned, so the next call finds the same identifier instead of making
    // another.
    defaults->setObject(Value(made), kVendorIdentifierKey);
    return made;
}

} // namespace

std::shared_ptr<ZVRAASIdentifierManager> ZVRAASIdentifierManager::sharedInstance()
{
    static platform::SharedDefault<ZVRAASIdentifierManager> instance(
        [] { return std::make_shared<ZVRAASIdentifierManager>(); }, platform::OnResetAll::KeepFirstMade);
    return instance.get();
}

ZVRAASIdentifierManager::ZVRAASIdentifierManager()
{
    const auto& registry = platform::ClassRegistry::shared();
    const char* name = platform::IdentifierManager::kClassName;
    // All three selectors must answer and an instance must really be creatable. The result is
    // fixed here: a service registered later goes unnoticed by this object.
    available_ = registry.respondsTo(name, "sharedManager") && registry.respondsTo(name, "isAdvertisingTrackingEnabled")
        && registry.respondsTo(name, "advertisingIdentifier") && registry.create<platform::IdentifierManager>(name);
    if (!available_)
        ZVRAReport(4, "The AdSupport Framework is not currently linked. Some features will not function properly. Learn more at "
                  "https://ze-weather.example/docs/measurement/advertising-identifier");
}

std::optional<std::string> ZVRAASIdentifierManager::advertisingIdentifierString() const
{
    if (!available_)
        return std::nullopt;
    std::shared_ptr<platform::IdentifierManager> manager =
        platform::ClassRegistry::shared().create<platform::IdentifierManager>(platform::IdentifierManager::kClassName);
    // available_ only records what the constructor found, and the instance is created afresh on
    // each call, so it is checked again.
    if (!manager)
        return std::nullopt;
    std::string identifier = manager->advertisingIdentifier().UUIDString();
    if (identifier.empty() || identifier == kAllZeroIdentifier)
        return std::nullopt;
    return identifier;
}

bool ZVRAASIdentifierManager::limitedAdTracking() const
{
    if (!available_)
        return false;
    std::shared_ptr<platform::IdentifierManager> manager =
        platform::ClassRegistry::shared().create<platform::IdentifierManager>(platform::IdentifierManager::kClassName);
    // Without the service or an instance the answer is false, meaning not limited;
    // hasLimitedAdTracking tells whether the service was there to ask.
    return manager && !manager->isAdvertisingTrackingEnabled();
}

std::shared_ptr<ZVRAIdentity> ZVRAIdentity::initWithPersistedConfig(std::shared_ptr<ZVRAPersistedConfig> persistedConfig,
    std::shared_ptr<zvr::ZVROptions> options, Environment environment)
{
    if (!options || !persistedConfig) {
        ZVRAReport(1, "Unable to create measurement identity, missing Ravova service information");
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<ZVRAIdentity> identity(new ZVRAIdentity());
    identity->persistedConfig_ = std::move(persistedConfig);
    identity->options_ = std::move(options);
    // updateIdentifiers and hasLimitedAdTracking dereference this pointer without a check, so it
    // has to be filled in before the identity is handed out.
    if (!environment.advertisingManager)
        environment.advertisingManager = ZVRAASIdentifierManager::sharedInstance();
    identity->environment_ = std::move(environment);
    identity->appID_ = platform::Bundle::mainBundle()->bundleIdentifier().value_or("");
    identity->appVersion_ = infoString("CFBundleShortVersionString");
    // The numeric fields come from the build version, while appVersion_ above holds the short
    // version text; the two can differ.
    identity->versionFields_ = numericFieldsFromAppVersionNumeric(infoString("CFBundleVersion"));
    // Loaded before the first refresh, so an advertising identifier that was reset between two
    // runs is still noticed as a change.
    identity->hashedIDFA_ = identity->persistedConfig_->hashedIDFA();
    // An empty stored id counts as none, and its replacement is persisted at once so that the next
    // start finds it.
    std::optional<std::string> stored = identity->persistedConfig_->appInstanceID();
    if (stored && !stored->empty()) {
        identity->appInstanceID_ = *stored;
    } else {
        identity->appInstanceID_ = newAppInstanceID();
        identity->persistedConfig_->setAppInstanceID(identity->appInstanceID_);
    }
    return identity;
}

std::string ZVRAIdentity::newAppInstanceID()
{
    std::string text = platform::UUID().UUIDString();
    // A UUID text has 36 characters; dropping its four hyphens leaves the 32 digits.
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

void ZVRAIdentity::updateIdentifiers()
{
    double current = platform::Clock::secondsSince1970();
    double cacheTime = (remoteConfig_ ? remoteConfig_ : ZVRARemoteConfig::defaultInstance())->adIDCacheTime();
    // With a cache time of 10 and a last refresh at 100, a call at 105 returns here and one at 110
    // refreshes. A call at 95, after the clock was set back, refreshes too; without the first
    // comparison the old facts would stay until the clock caught up.
    if (lastAppInstanceIDUpdateTimestamp_ && *lastAppInstanceIDUpdateTimestamp_ <= current
        && current - *lastAppInstanceIDUpdateTimestamp_ < cacheTime)
        return;
    const ZVRAASIdentifierManager& manager = *environment_.advertisingManager;
    limitedAdTracking_ = manager.limitedAdTracking();
    if (std::optional<std::string> identifier = manager.advertisingIdentifierString()) {
        resettableDeviceID_ = identifier;
        std::optional<std::string> hash = zvra_MD5String(*identifier);
        // Comparing with an empty optional counts as different, so the first hash ever seen also
        // enters this branch. It is only recorded below, and the app instance id stays as it was.
        if (hash && hash != hashedIDFA_) {
            // A new advertising identifier after an earlier one: the user reset it, so the
            // measurements must not stay linkable through the app instance id either.
            if (hashedIDFA_ && !hashedIDFA_->empty()) {
                appInstanceID_ = newAppInstanceID();
                persistedConfig_->setAppInstanceID(appInstanceID_);
            }
            hashedIDFA_ = hash;
            persistedConfig_->setHashedIDFA(hash);
        }
    }
    // Set even when no identifier was found, so its absence is also cached for the whole period.
    lastAppInstanceIDUpdateTimestamp_ = current;
}

bool ZVRAIdentity::limitedAdTracking()
{
    updateIdentifiers();
    return limitedAdTracking_;
}

std::optional<std::string> ZVRAIdentity::resettableDeviceID()
{
    updateIdentifiers();
    return resettableDeviceID_;
}

std::string ZVRAIdentity::appInstanceID()
{
    // The refresh must come before the read, because it may replace the app instance id.
    updateIdentifiers();
    return appInstanceID_;
}

std::optional<std::string> ZVRAIdentity::hashedIDFA()
{
    updateIdentifiers();
    return hashedIDFA_;
}

bool ZVRAIdentity::hasLimitedAdTracking()
{
    updateIdentifiers();
    return environment_.advertisingManager->hasLimitedAdTracking();
}

std::optional<std::string> ZVRAIdentity::identifierForVendor()
{
    // This call also refreshes the advertising facts, so the choice between the two identifiers
    // rests on the current cache period.
    std::optional<std::string> advertising = resettableDeviceID();
    if (advertising && !advertising->empty())
        return std::nullopt;
    // Once obtained, the identifier is kept for the life of this object. If the environment's
    // function gives nothing, the next call asks it again.
    if (!identifierForVendor_)
        identifierForVendor_ = environment_.identifierForVendor ? environment_.identifierForVendor() : persistedVendorIdentifier();
    return identifierForVendor_;
}

std::optional<std::string> ZVRAIdentity::zevuriviInstanceID()
{
    if (!environment_.instanceID)
        return std::nullopt;
    // A successful result may still hold no id, which is passed on without a log entry; only an
    // error is reported.
    platform::Result<std::optional<std::string>> instanceID = environment_.instanceID();
    if (!instanceID.ok()) {
        ZVRAReport(4, "Failed to get InstanceID", {instanceID.error()});
        return std::nullopt;
    }
    return *instanceID;
}

std::vector<std::optional<std::int64_t>> ZVRAIdentity::numericFieldsFromAppVersionNumeric(std::string_view version)
{
    std::vector<std::optional<std::int64_t>> fields;
    std::size_t start = 0;
    // start may equal the size after a trailing dot, as in "1."; the component is then empty and
    // the loop ends at the break. The second condition gives empty text no fields at all.
    while (start <= version.size() && !version.empty()) {
        std::size_t end = version.find('.', start);
        std::string_view component = version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Empty components are skipped without taking a place: "1..2" gives the two fields 1 and
        // 2, so the 2 is read as the minor version.
        if (!component.empty()) {
            std::string digits;
            for (char c : component) {
                if (std::isdigit(static_cast<unsigned char>(c)))
                    digits += c;
            }
            if (digits.size() != component.size())
                ZVRAReport(5, "app version numeric has non-numeric characters");
            // A component without digits still takes a place here, since only fully empty ones are
            // skipped. In "1.x.3" the 3 therefore remains the third field.
            fields.push_back(platform::parseInt64(digits));
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return fields;
}

std::int64_t ZVRAIdentity::formattedLibraryVersionFromZVROptions(const zvr::ZVROptions&)
{
    // The subtraction below is unsigned, so a text shorter than three characters would wrap
    // around; this check also leaves at least one digit to parse.
    if (kZVRALibraryVersionText.size() < 4)
        return 0;
    return platform::parseInt64(kZVRALibraryVersionText.substr(0, kZVRALibraryVersionText.size() - 3)).value_or(0);
}

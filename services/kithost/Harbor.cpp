/*
 * Holds the shared SDK object and starts the kits handed to Harbor::with(), once per process.
 * Start-up turns the references into kit classes, validates them, adds companion kits found in the
 * class registry, settles the order, initializes each kit and then hands the API key and kit
 * versions to the settings manager. The configuration comes from the information dictionary and is
 * cached after its first successful check. mutex_ covers the object's key, token, kit list and
 * configuration, and is released before kits or the manager are called.
 */
#include "services/kithost/Harbor.h"

#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRNetworkOperation.h"
#include "services/kithost/MDYUserDefaults.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/DispatchOnce.h"
#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"

#include <algorithm>
#include <exception>

namespace {

constexpr std::string_view kHarborLog = "[Harbor]";
constexpr const char* kHostClassName = "Harbor";

// The shared SDK, made on first use.
platform::SharedState<std::shared_ptr<Harbor>>& sharedSDKState()
{
    static platform::SharedState<std::shared_ptr<Harbor>> sdk;
    return sdk;
}

// Start-up runs once; the once has a lock of its own, not held while it runs.
platform::DispatchOnce& withOnce()
{
    static platform::SharedInstance<platform::DispatchOnce> once([](platform::DispatchOnce& once) { once.reset(); });
    return *once;
}

// Compares pointers, not names: two class objects of the same name count as different kits.
bool contains(const std::vector<HBRKitClassPtr>& classes, const HBRKitClassPtr& kitClass)
{
    return std::find(classes.begin(), classes.end(), kitClass) != classes.end();
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

} // namespace

void HBRRegisterKitClass(HBRKitClassPtr kitClass)
{
    std::string name = kitClass->name;
    // The factory hands out the pointer it captured instead of making a new object, so a class
    // looked up by name can be matched by pointer against the list passed to with().
    platform::ClassRegistry::shared().registerClass<const HBRKitClass>(std::move(name),
        [kitClass] { return kitClass; }, kitClass->conformsToHBRKit ? std::set<std::string, std::less<>>{"HBRKit"}
                                                                   : std::set<std::string, std::less<>>{});
}

void HBRUnregisterKitClass(const std::string& name)
{
    platform::ClassRegistry::shared().unregisterClass(name);
}

HBRKitClassPtr HBRKitClassNamed(const std::string& name)
{
    return platform::ClassRegistry::shared().create<const HBRKitClass>(name);
}

std::string Harbor::installIDKey()
{
    return std::string(kMDYReverseDomainPrefix) + ".iuuid";
}

Harbor::Harbor()
{
    auto defaults = MDYUserDefaults::standardUserDefaults();
    platform::Value stored = defaults->objectForKeyByMigratingFromNSUserDefaults(installIDKey());
    // An empty stored text counts as no identifier, so a new one is made and stored.
    if (const std::string* identifier = stored.asString(); identifier && !identifier->empty()) {
        installID_ = *identifier;
    } else {
        // A store that was there but could not be read lost the identifier: a new one is made, but
        // this is no first install, and no kit may say it is.
        isFirstInstall_ = !defaults->lostStoredValues();
        installID_ = HBRGenerateUUIDString();
        defaults->setObject(platform::Value(installID_), installIDKey());
        // Written out at once, so that the next launch finds the same identifier even if this one
        // ends early.
        defaults->synchronize();
    }
    std::string execution = HBRGenerateUUIDString();
    // Unlike the install identifier, this one is new for each Harbor object and is not stored.
    // Dashes are dropped and letters lowered, so AB-12 would become ab12. The lambda takes
    // unsigned char because std::tolower is undefined for negative values.
    execution.erase(std::remove(execution.begin(), execution.end(), '-'), execution.end());
    std::transform(execution.begin(), execution.end(), execution.begin(), [](unsigned char c) { return std::tolower(c); });
    executionIdentifier_ = std::move(execution);
    model_ = HBRApplicationIdentiferModel::initWithInstallID(installID_);
    manager_ = HBRSettingsOnboardingManager::initWithApplicationIdentifierModel(model_);
}

std::shared_ptr<Harbor> Harbor::sharedSDK()
{
    return sharedSDKState().with([](std::shared_ptr<Harbor>& sdk) {
        if (!sdk) {
            sdk = std::shared_ptr<Harbor>(new Harbor());
            // The SDK owns the manager and the manager owns this provider, so a strong pointer
            // here would form a cycle and keep all three alive. The provider asks for the token at
            // each download, so one set later is still used.
            std::weak_ptr<Harbor> weak = sdk;
            sdk->manager_->setAdvertisingTokenProvider([weak]() -> std::optional<std::string> {
                if (auto made = weak.lock())
                    return made->advertisingToken();
                return std::nullopt;
            });
        }
        return sdk;
    });
}

std::shared_ptr<Harbor> Harbor::with(const std::vector<HBRKitReference>& kits)
{
    if (withOnce().hasStarted())
        platform::Log::error(kHarborLog, "[Harbor +with] called multiple times. Only the first call is honored, "
                                           "please pass all kits you wish to initialize");
    std::exception_ptr failure;
    // A repeated call skips this block and simply gets the shared SDK back; its kits are ignored.
    withOnce().call([&] {
        // An exception ends start-up but leaves the guard spent, as any first call does.
        try {
            std::shared_ptr<Harbor> sdk = sharedSDK();
            // Without a key start-up stops here: no kit is initialized and nothing is downloaded,
            // yet the caller still receives the SDK.
            if (!sdk->APIKey())
                return;
            std::vector<HBRKitClassPtr> classes = convertToKitClassesIfNeeded(kits);
            // Validation comes before any kit is initialized, so one bad entry stops them all. It
            // also removes the null case: the steps after it use the class pointers without
            // testing them.
            validateHBRKitConformance(classes);
            classes = kitClassesByAddingPasscodeIfFound(std::move(classes));
            classes = kitClassesByAddingTallyIfFound(std::move(classes));
            classes = kitClassesByEnsuringReplayIsFirst(std::move(classes));
            {
                // The list is stored before the kits start, so kitClasses() is already complete if
                // a kit asks during its own start. The lock ends with this block, which lets kits
                // call back into the SDK.
                std::lock_guard lock(sdk->mutex_);
                sdk->kitClasses_ = classes;
            }
            for (const HBRKitClassPtr& kitClass : classes)
                initializeKit(kitClass);
            // Comes after the list is stored, because the versions sent to the service are
            // gathered from it.
            sdk->onboardAppAndDownloadSettings();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Rethrown only after the once has finished, so the caller sees the failure while a later call
    // still does not start again.
    if (failure)
        std::rethrow_exception(failure);
    return sharedSDK();
}

// The first entry whose KitName matches decides. A matching entry without a KitInfo dictionary
// gives an empty dictionary, while nothing at all means that the kit is not listed or that there
// is no "Kits" array.
std::optional<platform::Dictionary> Harbor::configurationDictionaryForKitClass(const HBRKitClass& kitClass)
{
    const platform::Dictionary config = sharedSDK()->harborConfig();
    const platform::Value* kits = config.find("Kits");
    if (!kits || !kits->isArray())
        return std::nullopt;
    for (const platform::Value& entry : *kits->asArray()) {
        const std::string* name = entry["KitName"].asString();
        if (!name || *name != kitClass.name)
            continue;
        if (const platform::Dictionary* info = entry["KitInfo"].asDictionary())
            return *info;
        return platform::Dictionary();
    }
    return std::nullopt;
}

// A null instance is kept as a null class instead of being dropped, so that validation refuses it
// under the name "(null)".
std::vector<HBRKitClassPtr> Harbor::convertToKitClassesIfNeeded(const std::vector<HBRKitReference>& kits)
{
    std::vector<HBRKitClassPtr> classes;
    for (const HBRKitReference& kit : kits) {
        if (const auto* kitClass = std::get_if<HBRKitClassPtr>(&kit))
            classes.push_back(*kitClass);
        else if (const auto& instance = std::get<std::shared_ptr<HBRKitInstance>>(kit))
            classes.push_back(instance->kitClass());
        else
            classes.push_back(nullptr);
    }
    return classes;
}

void Harbor::validateHBRKitConformance(const std::vector<HBRKitClassPtr>& kitClasses)
{
    for (const HBRKitClassPtr& kitClass : kitClasses) {
        // A current kit needs the conformance flag and both identity functions. Failing that, an
        // older kit passes if its sharedInstance() returns an object, with a log line asking for
        // an upgrade; anything else throws.
        if (kitClass && kitClass->conformsToHBRKit && kitClass->bundleIdentifier && kitClass->kitDisplayVersion)
            continue;
        const std::string name = kitClass ? kitClass->name : "(null)";
        if (kitClass && kitClass->sharedInstance) {
            platform::Log::error(kHarborLog, platform::strCat("[", kHostClassName, "] Please upgrade to the latest version of ",
                quoted(name)));
            if (kitClass->sharedInstance())
                continue;
        }
        throw HBRException(platform::strCat("[", kHostClassName, "] It appears that ", quoted(name),
            " is not a valid Harbor Kit. Please make sure you only pass Harbor Kits to [Harbor with:]."));
    }
}

std::vector<HBRKitClassPtr> Harbor::kitClassesByAddingPasscodeIfFound(std::vector<HBRKitClassPtr> kitClasses)
{
    // Added when registered, even if the caller did not pass it; the contains() test keeps it from
    // being listed twice.
    if (HBRKitClassPtr passcode = HBRKitClassNamed("Passcode"); passcode && !contains(kitClasses, passcode))
        kitClasses.push_back(passcode);
    return kitClasses;
}

std::vector<HBRKitClassPtr> Harbor::kitClassesByAddingTallyIfFound(std::vector<HBRKitClassPtr> kitClasses)
{
    HBRKitClassPtr mayday = HBRKitClassNamed("Mayday");
    HBRKitClassPtr tally = HBRKitClassNamed("Tally");
    // Tally joins only when the caller passed Mayday. Its conformance is tested here because the
    // validation step has already run.
    if (mayday && tally && contains(kitClasses, mayday) && tally->conformsToHBRKit && !contains(kitClasses, tally))
        kitClasses.push_back(tally);
    return kitClasses;
}

std::vector<HBRKitClassPtr> Harbor::kitClassesByEnsuringReplayIsFirst(std::vector<HBRKitClassPtr> kitClasses)
{
    HBRKitClassPtr replay = HBRKitClassNamed("Replay");
    auto found = replay ? std::find(kitClasses.begin(), kitClasses.end(), replay) : kitClasses.end();
    // Moves one element to the front and keeps the order of the rest: A, B, Replay, C becomes
    // Replay, A, B, C. If Replay is already first, nothing changes.
    if (found != kitClasses.end())
        std::rotate(kitClasses.begin(), found, found + 1);
    return kitClasses;
}

void Harbor::initializeKit(const HBRKitClassPtr& kitClass)
{
    // A conforming kit is started through its class function. An older kit is started through its
    // shared object, and is skipped if there is none.
    if (kitClass->conformsToHBRKit) {
        if (kitClass->initializeIfNeeded)
            kitClass->initializeIfNeeded();
    } else if (kitClass->sharedInstance) {
        if (std::shared_ptr<HBRLegacyKit> kit = kitClass->sharedInstance())
            kit->start();
    }
}

std::optional<std::string> Harbor::APIKey()
{
    {
        std::lock_guard lock(mutex_);
        if (APIKey_)
            return APIKey_;
    }
    // Called between the two locks, as harborConfig() takes mutex_ itself. It throws when the
    // configuration is missing or malformed, and that passes through to the caller.
    platform::Dictionary config = harborConfig();
    std::lock_guard lock(mutex_);
    // An empty key is no key: the service would refuse every request.
    if (const platform::Value* key = config.find("APIKey"); key && key->isString() && !key->asString()->empty())
        APIKey_ = *key->asString();
    if (!APIKey_)
        platform::Log::error(kHarborLog,
            "Harbor API Key is nil! Harbor won't work unless there is a valid API Key setup in Info.plist");
    return APIKey_;
}

void Harbor::setAPIKey(std::optional<std::string> key)
{
    std::lock_guard lock(mutex_);
    // A key set here is returned by APIKey() ahead of the configured one. Setting nothing makes
    // the next APIKey() read the configuration again.
    APIKey_ = std::move(key);
}

std::optional<std::string> Harbor::advertisingToken() const
{
    std::lock_guard lock(mutex_);
    return advertisingToken_;
}

void Harbor::setAdvertisingToken(std::optional<std::string> token)
{
    std::lock_guard lock(mutex_);
    advertisingToken_ = std::move(token);
}

std::vector<HBRKitClassPtr> Harbor::kitClasses() const
{
    std::lock_guard lock(mutex_);
    return kitClasses_;
}

platform::Dictionary Harbor::harborConfig()
{
    // The result is kept only when the checks below pass; after an exception the next call checks
    // again from the start.
    std::lock_guard lock(mutex_);
    if (harborConfig_)
        return *harborConfig_;
    const platform::Dictionary& info = platform::Bundle::mainBundle()->infoDictionary();
    if (info.empty())
        throw HBRException(platform::strCat("[", kHostClassName, "] Cannot find Info.plist."));
    const platform::Value* harbor = info.find("Harbor");
    if (!harbor || !harbor->isDictionary())
        throw HBRException(platform::strCat("[", kHostClassName, "] Value of Info.plist key \"Harbor\" must be a NSDictionary."));
    // A missing "Kits" array is only logged, because lookups then find no kit configuration. The
    // key check below tests the type alone; an empty text passes here and is turned down in
    // APIKey().
    if (!(*harbor)["Kits"].isArray())
        platform::Log::error(kHarborLog, platform::strCat("[", kHostClassName, "] Value of Info.plist[", kHostClassName,
            "][Kits] should be a NSArray."));
    if (!(*harbor)["APIKey"].isString())
        throw HBRException(platform::strCat("[", kHostClassName, "] Value of Info.plist[", kHostClassName,
            "][APIKey] must contain your ", kHostClassName, " API Key."));
    harborConfig_ = *harbor->asDictionary();
    return *harborConfig_;
}

std::optional<platform::Dictionary> Harbor::settings() const
{
    // Asks the manager's shared model, so after a download has cleared it the new document is
    // read. The result is nothing while no valid file is cached.
    return manager_->settingsModel()->settingsDictionary();
}

std::optional<std::string> Harbor::instanceIdentifier() const
{
    if (!model_)
        return std::nullopt;
    return model_->instanceIdentifier();
}

std::optional<platform::Dictionary> Harbor::configurationDictionaryForKit(const HBRKitInstance& kit) const
{
    HBRKitClassPtr kitClass = kit.kitClass();
    return kitClass ? configurationDictionaryForKitClass(*kitClass) : std::nullopt;
}

std::map<std::string, std::string> Harbor::kitVersionsByKitBundleIdentifier() const
{
    std::map<std::string, std::string> versions;
    // kitClasses() returns a copy made under the lock, so the kits' own functions run here without
    // mutex_ held.
    for (const HBRKitClassPtr& kitClass : kitClasses()) {
        if (kitClass->conformsToHBRKit) {
            versions[kitClass->bundleIdentifier()] = kitClass->kitDisplayVersion();
        } else if (kitClass->sharedInstance) {
            if (std::shared_ptr<HBRLegacyKit> kit = kitClass->sharedInstance())
                versions[kit->bundleIdentifier()] = kit->version();
        }
    }
    // Written last, so the host's own version wins if a kit reports the same identifier.
    versions[kHBRKitIdentifier] = kHBRKitDisplayVersion;
    if (debug()) {
        std::string listed;
        for (const auto& [kit, version] : versions)
            listed += (listed.empty() ? "" : ", ") + kit + " = " + version;
        platform::Log::info(kHarborLog, "Initialized with kit versions: {" + listed + "}");
    }
    return versions;
}

void Harbor::onboardAppAndDownloadSettings()
{
    manager_->beginSettingsAndOnboardingOperationsWithAPIKey(APIKey(), kitVersionsByKitBundleIdentifier());
}

void Harbor::shutdown()
{
    // Ends the settings road only. The kits are not stopped, and the once in with() stays spent,
    // so a later with() does not begin again.
    manager_->shutdown();
}

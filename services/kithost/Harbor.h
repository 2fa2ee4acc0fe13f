#pragma once
// Harbor: the one object through which the application starts its reporting kits.
//
//   Harbor::with({Mayday::sharedInstance()});   // once, at start-up
//   ...
//   Harbor::sharedSDK()->shutdown();             // at exit
//
// with() turns the list into kit classes, checks each is a kit, completes the list (Tally joins
// Mayday, Passcode joins when present, Replay goes first), initialises every kit in order, and then
// starts the settings road (HBRSettingsOnboardingManager). Only the first call in a process does
// anything; later calls are logged and ignored. Without an API key nothing is started.
//
// Kits are classes known by name: each registers an HBRKitClass (HBRRegisterKitClass), and the kit
// host looks the optional companions up by name, as the platform's run-time lookup does.
//
// Configuration errors of the application (no "Harbor" dictionary, no API key string, an element that
// is no kit) throw HBRException with the reason text; nothing catches it.
//
// The installation identifier lives in the kit defaults (MDYUserDefaults) under
// "<kMDYReverseDomainPrefix>.iuuid"; each process gets a fresh 32-digit execution identifier.
//
// Thread: sharedSDK() and with() are safe from any thread (once-only guards; a concurrent caller of
// with() waits for the first). The other properties are written during start-up and read afterwards.

#include "services/kithost/HBRApplicationIdentiferModel.h"
#include "services/kithost/HBRSettingsOnboardingManager.h"

#include "platform/core/Value.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class HBRException : public std::runtime_error {
public:
    explicit HBRException(const std::string& reason) : std::runtime_error(reason) {}
    static constexpr const char* name() { return "HBRException"; }
    std::string reason() const { return what(); }
};

// A kit that does not speak HBRKit but answers sharedInstance: its instance starts and describes itself.
class HBRLegacyKit {
public:
    virtual ~HBRLegacyKit() = default;
    virtual void start() = 0;
    virtual std::string bundleIdentifier() const = 0;
    virtual std::string version() const = 0;
};

// A kit class: its name and the class methods it answers. A class that conforms to HBRKit has
// bundleIdentifier and kitDisplayVersion (kitBuildVersion and initializeIfNeeded are optional); a
// legacy kit has only sharedInstance.
struct HBRKitClass {
    std::string name;
    bool conformsToHBRKit = true;
    std::function<std::string()> bundleIdentifier;
    std::function<std::string()> kitDisplayVersion;
    std::function<std::string()> kitBuildVersion;
    std::function<void()> initializeIfNeeded;
    std::function<std::shared_ptr<HBRLegacyKit>()> sharedInstance;
};
using HBRKitClassPtr = std::shared_ptr<const HBRKitClass>;

// A kit instance (the crash kit's shared instance): what with() receives in place of its class.
class HBRKitInstance {
public:
    virtual ~HBRKitInstance() = default;
    virtual HBRKitClassPtr kitClass() const = 0;
};

using HBRKitReference = std::variant<HBRKitClassPtr, std::shared_ptr<HBRKitInstance>>;

// Makes a kit class known by its name (replacing an earlier one of that name).
void HBRRegisterKitClass(HBRKitClassPtr kitClass);
void HBRUnregisterKitClass(const std::string& name);
// The kit class of that name, if one is known in this process.
HBRKitClassPtr HBRKitClassNamed(const std::string& name);

class Harbor {
public:
    static std::shared_ptr<Harbor> sharedSDK();
    static std::shared_ptr<Harbor> with(const std::vector<HBRKitReference>& kits);

    // The kit's "KitInfo" from the "Kits" array: empty when its entry has none, nothing when no entry
    // names the class.
    static std::optional<platform::Dictionary> configurationDictionaryForKitClass(const HBRKitClass& kitClass);
    static std::vector<HBRKitClassPtr> convertToKitClassesIfNeeded(const std::vector<HBRKitReference>& kits);
    // Throws HBRException for an element that is no kit.
    static void validateHBRKitConformance(const std::vector<HBRKitClassPtr>& kitClasses);
    static std::vector<HBRKitClassPtr> kitClassesByAddingPasscodeIfFound(std::vector<HBRKitClassPtr> kitClasses);
    static std::vector<HBRKitClassPtr> kitClassesByAddingTallyIfFound(std::vector<HBRKitClassPtr> kitClasses);
    static std::vector<HBRKitClassPtr> kitClassesByEnsuringReplayIsFirst(std::vector<HBRKitClassPtr> kitClasses);
    static void initializeKit(const HBRKitClassPtr& kitClass);

    bool debug() const { return debug_.load(); }
    void setDebug(bool debug) { debug_.store(debug); }
    // Read from the "Harbor" dictionary unless set; nothing (logged) when there is none.
    std::optional<std::string> APIKey();
    void setAPIKey(std::optional<std::string> key);
    std::optional<std::string> advertisingToken() const;
    void setAdvertisingToken(std::optional<std::string> token);

    const std::string& installID() const { return installID_; }
    bool isFirstInstall() const { return isFirstInstall_; }
    const std::string& executionIdentifier() const { return executionIdentifier_; }
    std::vector<HBRKitClassPtr> kitClasses() const;
    // The validated "Harbor" dictionary; throws HBRException when it is missing or malformed.
    platform::Dictionary harborConfig();
    const std::shared_ptr<HBRSettingsOnboardingManager>& settingsAndOnboardingManager() const { return manager_; }
    // Nothing when the executable could not be read.
    const std::shared_ptr<HBRApplicationIdentiferModel>& applicationIdentifierModel() const { return model_; }

    // The cached settings document, if any.
    std::optional<platform::Dictionary> settings() const;
    std::optional<std::string> instanceIdentifier() const;
    std::optional<platform::Dictionary> configurationDictionaryForKit(const HBRKitInstance& kit) const;
    std::map<std::string, std::string> kitVersionsByKitBundleIdentifier() const;
    void onboardAppAndDownloadSettings();
    // At exit, after the kits' own shutdown: ends a settings road that is still running (see
    // HBRSettingsOnboardingManager::shutdown), so no request outlives the application.
    void shutdown();

    // The installation identifier's key in the kit defaults.
    static std::string installIDKey();

private:
    Harbor();

    std::atomic<bool> debug_{false};
    bool isFirstInstall_ = false;
    std::string installID_;
    std::string executionIdentifier_;
    std::shared_ptr<HBRApplicationIdentiferModel> model_;
    std::shared_ptr<HBRSettingsOnboardingManager> manager_;

    mutable std::mutex mutex_;
    std::vector<HBRKitClassPtr> kitClasses_;
    std::optional<platform::Dictionary> harborConfig_;
    std::optional<std::string> APIKey_;
    std::optional<std::string> advertisingToken_;
};

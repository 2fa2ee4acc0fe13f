#pragma once
// HBRSettingsOnboardingManager: the settings road that ends the kit host's start-up. It downloads
// the settings document into the cache and then, from the new document:
//   - status "new" (first time in this process): creates the application on the service, then
//     downloads once more; that download posts the notification;
//   - otherwise posts "HBRSettingsAvailableNotification", and when "update_required" is set updates
//     the application;
// and finally invalidates its network client, so nothing more is sent in this process. A failed
// download posts nothing and keeps the cached document of an earlier launch.
//
// Endpoints: "SettingsEndpoint" and "ConfigureEndpoint" are taken from the environment variable of
// that name, then the information dictionary's "Mayday" dictionary, then the built-in default, and
// only as https addresses (anything else is refused with a log line). The result then goes through
// the endpoint table (ServiceEndpoints keys "kithost.settings" and "kithost.configure"), so a server
// set there (ze-weather --server, the tests' sandbox) takes its requests.
//
// Thread: any. Each step starts the next from the previous one's completion (on the network client's
// queue), so the road's state is touched by one step at a time; it is still kept under a lock for
// the readers of settingsModel(). The notification is posted on that queue, not the main thread.

#include "services/kithost/HBRApplicationIdentiferModel.h"
#include "services/kithost/HBRDownloadAndSaveSettingsOperation.h"
#include "services/kithost/HBRNetworkClient.h"
#include "services/kithost/HBROnboardingOperation.h"
#include "services/kithost/HBRSettings.h"

#include "platform/core/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* kHBRSettingsAvailableNotification = "HBRSettingsAvailableNotification";
inline constexpr const char* kHBRDefaultSettingsEndpoint = "https://settings.harborkit.test";
inline constexpr const char* kHBRDefaultConfigureEndpoint = "https://api.harborkit.test";

class HBRSettingsOnboardingManager final : public HBRDownloadAndSaveSettingsOperationDelegate,
                                           public HBROnboardingOperationDelegate,
                                           public std::enable_shared_from_this<HBRSettingsOnboardingManager> {
public:
    // `networkClient`: nothing for the kit host's own (pinned roots, own queue).
    static std::shared_ptr<HBRSettingsOnboardingManager> initWithApplicationIdentifierModel(
        std::shared_ptr<HBRApplicationIdentiferModel> model, std::shared_ptr<HBRNetworkClient> networkClient = nullptr);

    void beginSettingsAndOnboardingOperationsWithAPIKey(std::optional<std::string> APIKey,
        std::map<std::string, std::string> kitVersionsByKitBundleIdentifier);
    void beginSettingsDownload();
    void beginOnboarding(bool create, const std::string& endpointString);

    std::shared_ptr<HBRSettings> settingsModel();
    std::optional<std::string> settingsURL();
    std::string settingsPath() const;
    // <Caches>/<kit identifier>.data/<bundle identifier>
    static std::string settingsDirectoryPath();
    std::optional<std::string> appIconHash() const;
    // Supplies the advertising token at each download (the kit host's own, normally).
    void setAdvertisingTokenProvider(std::function<std::optional<std::string>()> provider);
    std::optional<std::string> valueForConfigurationKey(const std::string& key) const;

    // Invalidates the network client; the road has ended.
    void finishNetworkingSession();
    // Ends the road at once (at exit): a download or onboarding still running is cancelled, no step
    // starts after it and nothing is posted; the cached document of an earlier launch stays.
    void shutdown();
    // Called once the road has ended (after finishNetworkingSession), on the thread that ended it;
    // at once, on the caller's thread, when the road begun last has already ended.
    void setSessionFinishedHandler(std::function<void()> handler);
    void postSettingsDownloadCompletedNotification();

    const std::shared_ptr<HBRNetworkClient>& networkClient() const { return networkClient_; }
    bool hasAttemptedAppConfigure() const;

    void operationDidDownloadAndSaveSettingsWithError(HBRDownloadAndSaveSettingsOperation& operation,
        const std::optional<platform::Error>& error) override;
    void onboardingOperationDidCompleteAppCreationWithError(HBROnboardingOperation& operation,
        const std::optional<platform::Error>& error) override;
    void onboardingOperationDidCompleteAppUpdateWithError(HBROnboardingOperation& operation,
        const std::optional<platform::Error>& error) override;

private:
    HBRSettingsOnboardingManager() = default;
    bool isShutDown() const;

    mutable std::mutex mutex_;
    bool hasAttemptedAppConfigure_ = false;
    std::shared_ptr<HBRApplicationIdentiferModel> appIdentifierModel_;
    std::shared_ptr<HBRSettings> settingsModel_;
    std::shared_ptr<HBROnboardingOperation> onboardingOperation_;
    std::shared_ptr<HBRDownloadAndSaveSettingsOperation> downloadOperation_;
    std::optional<std::string> APIKey_;
    std::map<std::string, std::string> kitVersionsByKitBundleIdentifier_;
    std::shared_ptr<HBRNetworkClient> networkClient_;
    std::function<std::optional<std::string>()> advertisingTokenProvider_;
    std::function<void()> sessionFinishedHandler_;
    bool sessionFinished_ = false;
    bool shutDown_ = false;
};

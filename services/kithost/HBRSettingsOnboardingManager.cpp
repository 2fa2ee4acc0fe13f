/*
 * Runs the settings download and the optional create or update of the application as a chain of
 * asynchronous operations, which report back to delegate methods here that choose the next step. A
 * creation leads to a second download, an update ends the chain, and finishNetworkingSession()
 * closes the client and fires the finished handler. mutex_ guards the flags, the key and the
 * operations. It is not recursive, so it is released before starting or cancelling operations,
 * running handlers or calling methods that lock it.
 */
#include "services/kithost/HBRSettingsOnboardingManager.h"

#include "services/kithost/HBRCertificatePinner.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/URLError.h"

#include <cerrno>
#include <cstdlib>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::string_view kSettingsOnboardingManagerLog = "[Harbor]";

// The table key and built-in address of each configurable endpoint.
std::optional<std::pair<const char*, const char*>> endpointEntry(const std::string& key)
{
    if (key == "SettingsEndpoint")
        return std::make_pair("kithost.settings", kHBRDefaultSettingsEndpoint);
    if (key == "ConfigureEndpoint")
        return std::make_pair("kithost.configure", kHBRDefaultConfigureEndpoint);
    return std::nullopt;
}

// Whether `error` is a storage fault of the kit host's files (a full disk, a read-only container),
// recorded with platform::StoreFaults and said there once a launch. A download whose bytes could
// not be written, or whose file could not even be made, carries no cause of its own: the folder
// downloads are written to tells it.
bool storageFault(const platform::Error& error)
{
    // An error that already carries a storage cause is reported as it stands, without a look at
    // the folder.
    if (platform::StoreFaults::causeOf(error))
        return platform::StoreFaults::report(kSettingsOnboardingManagerLog, "", error);
    if (!error.is(platform::kURLErrorDomain, static_cast<std::int64_t>(platform::URLErrorCode::CannotWriteToFile))
        && !error.is(platform::kURLErrorDomain, static_cast<std::int64_t>(platform::URLErrorCode::CannotCreateFile)))
        return false;
    const std::string folder = platform::Container::temporaryPath();
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    const platform::Result<platform::FileSystemAttributes> system = files->attributesOfFileSystemForPath(folder);
    // Causes are tried in order: a read-only file system gives EROFS, one with 0 bytes free gives
    // ENOSPC, and only then does the write check supply its own code. If cause is still 0, the
    // folder shows no fault at this moment.
    int cause = 0;
    if (system && system->readOnly)
        cause = EROFS;
    else if (system && system->freeSize == 0)
        cause = ENOSPC;
    else if (const platform::Result<void> writable = files->checkAccessToItemAtPath(folder, platform::FileManager::Access::Write); !writable)
        cause = platform::posixCauseOf(writable.error());
    if (cause != 0 && platform::StoreFaults::report(kSettingsOnboardingManagerLog, folder, cause))
        return true;
    // With no cause found, or none that report() accepts, the answer is whether a fault was
    // already recorded under this log name. If so, the caller adds no line of its own.
    return platform::StoreFaults::hasFailed(kSettingsOnboardingManagerLog);
}

} // namespace

std::shared_ptr<HBRSettingsOnboardingManager> HBRSettingsOnboardingManager::initWithApplicationIdentifierModel(
    std::shared_ptr<HBRApplicationIdentiferModel> model, std::shared_ptr<HBRNetworkClient> networkClient)
{
    // Made with new because the constructor is private, and owned by a shared_ptr from the start
    // because weak_from_this() would otherwise give the operations an empty pointer.
    std::shared_ptr<HBRSettingsOnboardingManager> manager(new HBRSettingsOnboardingManager());
    manager->appIdentifierModel_ = std::move(model);
    if (!networkClient) {
        const HBRPinnedCertificateList& pinned = HBRPinnedCertificates();
        networkClient = HBRNetworkClient::createWithSessionConfiguration(
            MDYURLSessionConfiguration::defaultSessionConfiguration(), nullptr,
            std::make_shared<HBRCertificatePinner>(pinned.certificates, pinned.anchorsFile));
    }
    manager->networkClient_ = std::move(networkClient);
    return manager;
}

void HBRSettingsOnboardingManager::beginSettingsAndOnboardingOperationsWithAPIKey(std::optional<std::string> APIKey,
    std::map<std::string, std::string> kitVersionsByKitBundleIdentifier)
{
    {
        // The key and versions must be in place before the download starts, as later steps read
        // them from here. Clearing sessionFinished_ makes a handler set from now on wait for this
        // run. hasAttemptedAppConfigure_ is left alone, so an attempt made earlier in the process
        // still counts.
        std::lock_guard lock(mutex_);
        APIKey_ = std::move(APIKey);
        kitVersionsByKitBundleIdentifier_ = std::move(kitVersionsByKitBundleIdentifier);
        sessionFinished_ = false;
    }
    beginSettingsDownload();
}

void HBRSettingsOnboardingManager::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        // The flag goes up before the client is cancelled, so operations ended by the cancellation
        // find isShutDown() true and start nothing. In the other order, their errors could be
        // logged and handled as ordinary failures.
        shutDown_ = true;
    }
    finishNetworkingSession();
}

void HBRSettingsOnboardingManager::beginSettingsDownload()
{
    if (isShutDown())
        return;
    // Worked out before mutex_ is taken, since settingsURL() reaches settingsModel(), which takes
    // the same lock.
    std::optional<std::string> url = settingsURL();
    std::optional<std::string> token = advertisingTokenProvider_ ? advertisingTokenProvider_() : std::nullopt;
    std::optional<std::string> key;
    {
        std::lock_guard lock(mutex_);
        key = APIKey_;
    }
    // A missing URL is passed as empty text and caught just below, so such an operation is not
    // started.
    auto operation = HBRDownloadAndSaveSettingsOperation::create(key, weak_from_this(), url.value_or(""),
        settingsDirectoryPath(), settingsPath(), appIdentifierModel_ ? appIdentifierModel_->installID() : "",
        std::move(token), networkClient_);
    if (!operation || !url) {
        platform::Log::error(kSettingsOnboardingManagerLog, "failed to download settings: no API key or settings URL");
        finishNetworkingSession();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        downloadOperation_ = operation;
    }
    // Started outside the lock, so that a completion arriving right away can take mutex_.
    operation->start();
}

void HBRSettingsOnboardingManager::beginOnboarding(bool create, const std::string& endpointString)
{
    if (isShutDown())
        return;
    std::shared_ptr<HBROnboardingOperation> previous;
    std::optional<std::string> key;
    std::map<std::string, std::string> versions;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and cancelled after it, so that anything cancel() calls back
        // can lock again. The manager keeps at most one onboarding operation.
        previous = std::move(onboardingOperation_);
        key = APIKey_;
        versions = kitVersionsByKitBundleIdentifier_;
    }
    if (previous)
        previous->cancel();
    auto operation = HBROnboardingOperation::create(weak_from_this(), create, key, std::move(versions),
        appIdentifierModel_, endpointString, networkClient_);
    if (!operation) {
        platform::Log::error(kSettingsOnboardingManagerLog, "unable to complete application configure: no identity of the application");
        // Without an operation no completion will come, so the road has to end here; otherwise a
        // waiting finished handler would not be called.
        finishNetworkingSession();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        onboardingOperation_ = operation;
    }
    operation->start();
}

std::shared_ptr<HBRSettings> HBRSettingsOnboardingManager::settingsModel()
{
    // One model is shared by the manager and its callers, so clearing it after a download takes
    // effect for them too. settingsPath() takes no lock and can be called under this one.
    std::lock_guard lock(mutex_);
    if (!settingsModel_)
        settingsModel_ = std::make_shared<HBRSettings>(settingsPath());
    return settingsModel_;
}

std::optional<std::string> HBRSettingsOnboardingManager::settingsURL()
{
    std::optional<std::string> endpoint = valueForConfigurationKey("SettingsEndpoint");
    if (!endpoint)
        return std::nullopt;
    return settingsModel()->settingsURLForEndpoint(*endpoint,
        appIdentifierModel_ ? std::optional<std::string>(appIdentifierModel_->instanceIdentifier()) : std::nullopt,
        appIconHash());
}

std::string HBRSettingsOnboardingManager::settingsPath() const
{
    return settingsDirectoryPath() + "/settings.json";
}

std::string HBRSettingsOnboardingManager::settingsDirectoryPath()
{
    std::string bundleIdentifier = platform::Bundle::mainBundle()->bundleIdentifier().value_or("");
    // The identifier names one folder: one that would leave the caches folder is not used as is.
    if (!platform::Container::isSafePathComponent(bundleIdentifier))
        bundleIdentifier = "_";
    return platform::Container::cachesPath() + "/" + kHBRKitIdentifier + ".data/" + bundleIdentifier;
}

std::optional<std::string> HBRSettingsOnboardingManager::appIconHash() const
{
    // Without a model or an icon there is no hash, and the settings URL goes out without
    // icon_hash.
    if (!appIdentifierModel_ || !appIdentifierModel_->icon())
        return std::nullopt;
    return appIdentifierModel_->icon()->dataHash();
}

void HBRSettingsOnboardingManager::setAdvertisingTokenProvider(std::function<std::optional<std::string>()> provider)
{
    // Stored without the lock, and read without it in beginSettingsDownload(), so it has to be set
    // before the first download begins.
    advertisingTokenProvider_ = std::move(provider);
}

std::optional<std::string> HBRSettingsOnboardingManager::valueForConfigurationKey(const std::string& key) const
{
    std::optional<std::pair<const char*, const char*>> entry = endpointEntry(key);
    if (!entry)
        return std::nullopt;
    std::string chosen = entry->second;
    const platform::Value mayday = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("Mayday");
    const std::string* fromInfo = mayday[key].asString();
    const char* fromEnvironment = std::getenv(key.c_str());
    for (const char* candidate : {fromEnvironment, fromInfo ? fromInfo->c_str() : nullptr}) {
        if (!candidate)
            continue;
        // An override could send the API key and device facts anywhere: only https is taken.
        if (platform::ServiceEndpoints::isAcceptableAddress(candidate)) {
            chosen = candidate;
            break;
        }
        platform::Log::error(kSettingsOnboardingManagerLog, "Ignoring the " + key + " override: only https addresses are used");
    }
    // A base URL without a path comes back from the table as "https://host/"; the paths appended to
    // it bring their own "/".
    std::string address = platform::ServiceEndpoints::address(entry->first, chosen);
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

void HBRSettingsOnboardingManager::finishNetworkingSession()
{
    networkClient_->invalidateAndCancel();
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        sessionFinished_ = true;
        // Taken out as it is read, so a handler runs at most once even when shutdown() follows a
        // normal end. It is called after the lock is released and may therefore call back into the
        // manager.
        handler = std::exchange(sessionFinishedHandler_, nullptr);
    }
    if (handler)
        handler();
}

void HBRSettingsOnboardingManager::setSessionFinishedHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(mutex_);
        // Testing the flag and storing the handler under one lock leaves no gap in which the road
        // could end unnoticed. There is a single slot: a later handler replaces one still waiting.
        if (!sessionFinished_) {
            sessionFinishedHandler_ = std::move(handler);
            return;
        }
    }
    if (handler)
        handler();
}

void HBRSettingsOnboardingManager::postSettingsDownloadCompletedNotification()
{
    platform::Log::debug(kSettingsOnboardingManagerLog, "Settings are available for consumption");
    // No lock is held here, so an observer may ask for settingsModel() while it is being told.
    platform::NotificationCenter::defaultCenter().post(kHBRSettingsAvailableNotification);
}

bool HBRSettingsOnboardingManager::isShutDown() const
{
    std::lock_guard lock(mutex_);
    return shutDown_;
}

bool HBRSettingsOnboardingManager::hasAttemptedAppConfigure() const
{
    std::lock_guard lock(mutex_);
    return hasAttemptedAppConfigure_;
}

void HBRSettingsOnboardingManager::operationDidDownloadAndSaveSettingsWithError(HBRDownloadAndSaveSettingsOperation&,
    const std::optional<platform::Error>& error)
{
    // A step that ends after shutdown (a retry that found the client invalidated) starts nothing.
    if (isShutDown())
        return;
    if (error) {
        // A download that could not be written (a full disk, a read-only container) is a fault of
        // the kit host's files: said once a launch, in the one line of platform::StoreFaults, which
        // the download's own write (or another of the kit host's) may have said already.
        if (!storageFault(*error))
            platform::Log::error(kSettingsOnboardingManagerLog, "failed to download settings " + error->localizedDescription());
        finishNetworkingSession();
        return;
    }
    platform::Log::debug(kSettingsOnboardingManagerLog, "settings downloaded successfully");
    std::shared_ptr<HBRSettings> settings = settingsModel();
    // The kept document may be that of an earlier launch. Without this, the status and update
    // questions below would be answered from it instead of from the new file.
    settings->clearSettingsDictionary();

    bool alreadyConfigured;
    bool create = false;
    {
        std::lock_guard lock(mutex_);
        alreadyConfigured = hasAttemptedAppConfigure_;
    }
    // The download that follows a creation arrives here: the settings are announced and the road
    // ends, even if the status still reads "new".
    if (alreadyConfigured) {
        platform::Log::debug(kSettingsOnboardingManagerLog, "App already onboarded in this run of the app");
        postSettingsDownloadCompletedNotification();
        finishNetworkingSession();
        return;
    }
    if (settings->appNeedsOnboarding()) {
        platform::Log::debug(kSettingsOnboardingManagerLog, "Starting onboarding with app create");
        create = true;
    } else {
        // The service already knows this application, so its settings are announced before any
        // update; an update that fails later takes nothing back.
        postSettingsDownloadCompletedNotification();
        if (!settings->appUpdateRequired()) {
            finishNetworkingSession();
            return;
        }
        platform::Log::debug(kSettingsOnboardingManagerLog, "Starting onboarding with app update");
    }
    {
        std::lock_guard lock(mutex_);
        // Set before the operation starts, because the download after a creation comes back
        // through this method. Were it still false and the status still "new", create and download
        // would follow each other without end.
        hasAttemptedAppConfigure_ = true;
    }
    // endpointEntry() knows this key, so a value is present and the empty text is only a
    // formality.
    beginOnboarding(create, valueForConfigurationKey("ConfigureEndpoint").value_or(""));
}

void HBRSettingsOnboardingManager::onboardingOperationDidCompleteAppCreationWithError(HBROnboardingOperation&,
    const std::optional<platform::Error>& error)
{
    if (isShutDown())
        return;
    if (error) {
        platform::Log::error(kSettingsOnboardingManagerLog, "unable to complete application configure: " + error->localizedDescription());
        finishNetworkingSession();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        onboardingOperation_.reset();
    }
    platform::Log::debug(kSettingsOnboardingManagerLog, "completed configure");
    // Goes round once more for the document of the application just created.
    // hasAttemptedAppConfigure_ is already true, so if that download succeeds it only announces
    // the settings and ends the road.
    beginSettingsDownload();
}

void HBRSettingsOnboardingManager::onboardingOperationDidCompleteAppUpdateWithError(HBROnboardingOperation&,
    const std::optional<platform::Error>& error)
{
    if (isShutDown())
        return;
    // Success and failure both end the road here. This comes before mutex_ is taken below, as
    // finishNetworkingSession() locks it itself.
    finishNetworkingSession();
    if (error) {
        platform::Log::error(kSettingsOnboardingManagerLog, "unable to complete application update: " + error->localizedDescription());
        return;
    }
    std::lock_guard lock(mutex_);
    onboardingOperation_.reset();
    platform::Log::debug(kSettingsOnboardingManagerLog, "completed application update");
}

/*
 * Runs the measurement engine: one shared instance that stores events and user properties in a
 * database and has an uploader send them. Calls from outside post blocks to a single worker queue,
 * where the methods ending in OnWorkerQueue do the work. The first enable builds the store and
 * everything that depends on it, in dependency order; later switches only turn the existing parts
 * on or off. An event passes the blacklist, then the daily limits and the row storage in one
 * transaction, and only after the commit does it touch the lifetime value and the upload schedule.
 */
#include "services/measurement/engine/ZVRAMeasurement.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/UserDefaults.h"
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/engine/ZVRAEnvironmentInfo.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/engine/ZVRAAppDelegateProxy.h"
#include "services/measurement/engine/ZVRAInAppPurchaseTransactionReporter.h"
#include "services/measurement/store/ZVRAKeychainWrapper.h"
#include "services/measurement/engine/ZVRALifetimeValueRecorder.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/config/ZVRARemoteConfigFetcher.h"
#include "platform/ui/application/Application.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

using platform::Value;

namespace {

// Log lines take Value contexts, so the event's parameters are rebuilt as a plain dictionary for
// them.
Value parametersObject(const ZVRAParameters& parameters)
{
    platform::Dictionary dictionary;
    for (const auto& [name, value] : parameters)
        dictionary.set(name, value.object());
    return dictionary;
}

// Used both as the keychain key of the first-open count and as the parameter of the "_f" event
// that carries that count. The keychain is outside the application's container, so the count can
// outlast the stored data.
constexpr const char* kPreviousFirstOpenCount = "_pfo";
// Counts distinct names, not events: a name that already has aggregates is still accepted once the
// limit is reached.
constexpr int kMaxPublicEventNames = 500;
constexpr int kMaxPublicUserAttributes = 25;

// Guards the slot and the initialized flag together, so no caller sees one changed without the
// other.
std::mutex sharedMutex;
// Kept apart from the instance so shutdown can take it out under the lock and end it outside.
std::shared_ptr<ZVRAMeasurement>& sharedSlot()
{
    static platform::NeverDestroyed<std::shared_ptr<ZVRAMeasurement>> slot;
    return *slot;
}
// Separate from the slot because the two can differ: after a configuration without an app ID the
// flag is true and the slot is empty.
bool& sharedInitialized()
{
    static bool initialized = false;
    return initialized;
}

// A fresh install: the application's container folder and its library folder were made together,
// and recently. Both are made at the first launch, so a library folder made apart from the
// container, or a container older than 30 days, means the application ran here before.
bool isFreshInstallFromContainer()
{
    auto files = platform::FileManager::defaultManager();
    const std::string containerPath = platform::Container::applicationPath();
    auto library = files->attributesOfItemAtPath(platform::Container::libraryPath());
    auto container = files->attributesOfItemAtPath(containerPath);
    // Unreadable attributes count as not fresh, so a failed read never passes for a new install.
    if (!library || !container) {
        ZVRAReport(5, "Unable to read attributes of path. Path, error", {Value(containerPath)});
        return false;
    }
    double libraryCreated = library->creationDate.timeIntervalSince1970();
    double containerCreated = container->creationDate.timeIntervalSince1970();
    double current = platform::Clock::secondsSince1970();
    // A library folder made 10 seconds after its container, 5 days ago, is fresh. One made 2 hours
    // after the container is not, however recent both are.
    return std::fabs(libraryCreated - containerCreated) < 60 && current - libraryCreated < 2'592'000
        && current - containerCreated < 2'592'000;
}

} // namespace

// ---- The shared instance ----

void ZVRAMeasurement::initializeSharedInstanceWithOptions(std::shared_ptr<zvr::ZVROptions> options, Environment environment,
    PublicInterface publicInterface)
{
    std::lock_guard lock(sharedMutex);
    if (sharedInitialized())
        return;
    // Set before the options are checked, so the first call decides: even one without an app ID
    // uses up the attempt until shutdownSharedInstance clears the flag.
    sharedInitialized() = true;
    if (!options || options->ravovaAppID().value_or("").empty())
        return;
    // The monitor is put in place before the engine is built, because the constructor already
    // logs.
    ZVRAMonitor::setCurrent(environment.monitor ? environment.monitor
                                                : std::make_shared<ZVRAMonitor>(ZVRAIdentity::formattedLibraryVersionFromZVROptions(*options)));
    // The engine must be owned by a shared_ptr before the steps below: setIsEnabled uses
    // weak_from_this, which gives an empty pointer inside a constructor. That is why the network
    // delegate and the first enable are set here and not there.
    sharedSlot() = std::shared_ptr<ZVRAMeasurement>(new ZVRAMeasurement(std::move(options), std::move(environment), std::move(publicInterface)));
    if (sharedSlot()->network_) {
        sharedSlot()->network_->setLoggerDelegate(std::static_pointer_cast<zvr::ZVRNetworkLoggerDelegate>(sharedSlot()));
        sharedSlot()->network_->setDebugModeEnabled(ZVRAMonitor::current()->isDebugModeEnabled());
    }
    sharedSlot()->setIsEnabled(sharedSlot()->wasEnabledDuringInitialization_);
}

std::shared_ptr<ZVRAMeasurement> ZVRAMeasurement::sharedInstance()
{
    std::lock_guard lock(sharedMutex);
    if (!sharedInitialized())
        ZVRAReport(0, "Zevurivi Analytics has not been created. Please, configure Zevurivi by calling [ZVRApp configure]");
    // Can be null without a log line, when the configuration call had no app ID; callers have to
    // test it.
    return sharedSlot();
}

std::shared_ptr<ZVRARemoteConfig> ZVRAMeasurement::currentRemoteConfig()
{
    std::shared_ptr<ZVRAMeasurement> engine;
    {
        // The lock covers only the copy of the pointer. That copy keeps the engine alive while its
        // configuration is read, and the default instance serves when there is no engine or its
        // start has not made a configuration.
        std::lock_guard lock(sharedMutex);
        engine = sharedSlot();
    }
    if (engine && engine->remoteConfig_)
        return engine->remoteConfig_;
    return ZVRARemoteConfig::defaultInstance();
}

void ZVRAMeasurement::shutdownSharedInstance()
{
    std::shared_ptr<ZVRAMeasurement> engine;
    {
        std::lock_guard lock(sharedMutex);
        // Emptying the slot first means that new callers find no engine while the old one is being
        // ended, and that a later configuration can build a fresh one.
        engine = std::move(sharedSlot());
        sharedSlot().reset();
        sharedInitialized() = false;
    }
    if (!engine)
        return;
    // Unlike the other blocks, this one holds a strong reference, so the engine cannot go before
    // it has stopped. It has to be queued before the scheduler shuts down, since a scheduler that
    // has ended refuses new blocks.
    engine->scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:shutdown", [engine] { engine->stopOnWorkerQueue(); });
    engine->scheduler_->shutdown();
    if (engine->persistedConfig_)
        engine->persistedConfig_->synchronizeToDisk();
    // Drained last, so that messages logged by the stopping steps are included.
    ZVRAMonitor::current()->drain();
}

// ---- Creation and the enable switch ----

ZVRAMeasurement::ZVRAMeasurement(std::shared_ptr<zvr::ZVROptions> options, Environment environment, PublicInterface publicInterface)
    : options_(std::move(options)), environment_(std::move(environment)), publicInterface_(std::move(publicInterface)),
      initTimestamp_(platform::Clock::secondsSince1970())
{
    ZVRAReport(6, "Zevurivi Analytics v.3404000 started");
    ZVRAReport(6, "To enable debug logging set the following application argument: -RUZOzodidavoDebugEnabled "
              "(see the measurement section of the developer guide)");
    ZVRAReport(7, "Debug logging enabled");
    // Made first because the persisted configuration and the uploader below are both built on it.
    scheduler_ = std::make_shared<ZVRAScheduler>(kZVRAMeasurementWorkerQueueLabel);
    if (environment_.network) {
        network_ = environment_.network;
    } else {
        // Reachability is watched for the host the uploads actually go to.
        auto url = platform::ServiceEndpoints::url(kZVRAUploadEndpointKey, kZVRAUploadDefaultAddress);
        // An address that cannot be parsed leaves the host empty, and the default reachability
        // host is then used.
        std::string host = url ? url->host().value_or("") : std::string();
        network_ = zvr::ZVRNetwork::make(host.empty() ? std::string(zvr::kZVRNetworkReachabilityHost) : host);
    }
    if (!network_)
        ZVRAReport(1, "Failed to initialize network component");
    persistedConfig_ = ZVRAPersistedConfig::initWithSuiteName(kZVRAPersistedConfigSuiteName, scheduler_->workerQueue());
    ZVRAUploader::SerialQueueDispatcher dispatch = publicInterface_.dispatchAsyncOnSerialQueue;
    // Calling an empty std::function throws, so a missing dispatcher is replaced by one that drops
    // its block.
    if (!dispatch)
        dispatch = [](std::function<void()>) {};
    // The uploader exists from construction on, before there is a database: attach gives it the
    // store later, and detach takes it away after a failed start.
    uploader_ = ZVRAUploader::make(scheduler_, network_, persistedConfig_, std::move(dispatch));
    // Only the decision is made here. The caller applies it through setIsEnabled once the shared
    // pointer exists.
    wasEnabledDuringInitialization_ = shouldEnableMeasurement(*options_);
}

ZVRAMeasurement::~ZVRAMeasurement()
{
    // The uploader holds the scheduler too, so releasing this engine's pointer would not be
    // certain to end it; the explicit call does.
    scheduler_->shutdown();
}

// Events the engine raises itself, such as "_au" or "_cmp", leave through this callback instead of
// going straight to logEvent. Without a callback they are dropped.
void ZVRAMeasurement::logInternalEvent(const std::string& name, const platform::Dictionary& parameters) const
{
    if (publicInterface_.logInternalEvent)
        publicInterface_.logInternalEvent(name, parameters);
}

void ZVRAMeasurement::notifyEventListeners(const std::optional<ZVRAEvent>& event) const
{
    if (publicInterface_.notifyEventListeners)
        publicInterface_.notifyEventListeners(event);
}

// Deactivation in the options wins over everything, then the persisted choice (1 on, 2 off), and
// any other state falls back to the options' default. A persisted 1 therefore enables collection
// even when the default is off, but not when it is deactivated.
bool ZVRAMeasurement::shouldEnableMeasurement(const zvr::ZVROptions& options)
{
    if (options.isAnalyticsCollectionDeactivated())
        return false;
    switch (ZVRAPersistedConfig::measurementEnabledState()) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return options.isAnalyticsCollectionEnabled();
    }
}

void ZVRAMeasurement::setIsEnabled(bool enabled)
{
    // Queued blocks hold the engine weakly, so waiting work does not prolong its life; a block
    // that runs after the engine has gone does nothing.
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:442", [weak, enabled] {
        if (auto engine = weak.lock())
            engine->setIsEnabledOnWorkerQueue(enabled);
    });
}

void ZVRAMeasurement::setIsEnabledOnWorkerQueue(bool enabled)
{
    ZVRAScheduler::checkOnBackgroundThreadWithMethodName("setIsEnabledOnWorkerQueue");
    // A deactivated application cannot be switched on, while switching off still goes through.
    if (options_->isAnalyticsCollectionDeactivated() && enabled)
        return;
    // Set before the start, because reportFirstOpenOnWorkerQueue runs during it and reports
    // nothing while this flag is false.
    isEnabled_ = enabled;
    uploader_->setIsEnabled(enabled);
    if (enabled) {
        if (!startMeasurementOnWorkerQueue()) {
            ZVRAReport(7, "Failed to start Zevurivi Analytics. Zevurivi Analytics is disabled");
            // Queued as a block of its own, so isEnabled_ stays true for a short time after a
            // failed start while database_ is empty. This is one reason why the event and property
            // methods test both.
            setIsEnabled(false);
            return;
        }
        sessionReporter_->setIsReportingEnabled(true);
        ZVRAReport(6, "Zevurivi Analytics enabled");
    } else {
        // Disabling can come before any successful start, when there is no session reporter yet.
        // The enabling branch needs no such test, since a successful start has made one.
        if (sessionReporter_)
            sessionReporter_->setIsReportingEnabled(false);
        ZVRAReport(6, "Zevurivi Analytics disabled");
    }
}

void ZVRAMeasurement::setMinimumSessionInterval(double seconds)
{
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:861", [weak, seconds] {
        // Takes effect only while a session reporter exists; the interval is not kept for a later
        // start.
        if (auto engine = weak.lock(); engine && engine->sessionReporter_)
            engine->sessionReporter_->setMinimumSessionInterval(seconds);
    });
}

void ZVRAMeasurement::setSessionTimeoutInterval(double seconds)
{
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:869", [weak, seconds] {
        if (auto engine = weak.lock(); engine && engine->sessionReporter_)
            engine->sessionReporter_->setTimeoutSessionInterval(seconds);
    });
}

bool ZVRAMeasurement::startMeasurementOnWorkerQueue()
{
    // Disabling leaves the components in place, so enabling again only needs the upload schedule
    // brought up to date.
    if (started_) {
        uploader_->updateSchedule();
        return true;
    }
    // A failed start leaves nothing half made: the next enable starts from the beginning.
    if (!startComponentsOnWorkerQueue()) {
        // The uploader outlives a failed start and must let go of the parts attached to it, or the
        // half-made store would stay open. The lifecycle observers are registered after the last
        // failure exit, so there are none to remove here.
        uploader_->detach();
        bundler_.reset();
        database_.reset();
        audience_.reset();
        identity_.reset();
        remoteConfig_.reset();
        sessionReporter_.reset();
        return false;
    }
    started_ = true;
    uploader_->updateSchedule();
    return true;
}

bool ZVRAMeasurement::startComponentsOnWorkerQueue()
{
    // Checked before anything is changed, so a start refused here leaves the persisted app ID and
    // the old database untouched.
    if (!persistedConfig_ || !network_ || !uploader_->alarm())
        return false;
    std::string appID = options_->ravovaAppID().value_or("");
    std::string persistedAppID = persistedConfig_->vavAppID().value_or("");
    // Both IDs must be known and differ, so a first run, or a configuration without an ID, wipes
    // nothing. When "A" is stored and "B" is configured, the data kept for "A" is removed, and "A"
    // is remembered to be sent as "_papp" with the first open.
    if (!persistedAppID.empty() && !appID.empty() && persistedAppID != appID) {
        previousVAVAppID_ = persistedAppID;
        persistedConfig_->clearValues();
        ZVRAMonitor::current()->clearMonitoringData();
        if (auto removed = ZVRADatabase::deleteDatabaseFileWithName(kZVRAMeasurementDatabaseName); !removed)
            ZVRAReport(4, "Failed to delete old database file. Error", {removed.error()});
    }
    // Has to follow clearValues, which would otherwise clear the new ID along with the old values.
    persistedConfig_->setVAVAppID(appID);

    // The callback handed to the database holds the persisted configuration weakly, and gives an
    // offset of 0 once that has gone.
    std::weak_ptr<ZVRAPersistedConfig> persisted = persistedConfig_;
    auto midnightOffset = [persisted] {
        auto strong = persisted.lock();
        return strong ? strong->midnightOffset() : 0.0;
    };
    // The store's marks are named by the store, and know the app they are for: the store another
    // app's id left is removed above, and the marks it left are made anew for this app, whose empty
    // store is no loss.
    const std::string marksName = "measurement";
    database_ = ZVRADatabase::initWithDatabaseName(kZVRAMeasurementDatabaseName, midnightOffset, marksName, appID);
    // Tried once more, but not after a fault of the disk or a lock another process holds past the
    // bounded wait: said once already, it would be met again, and waited for as long again.
    if (!database_ && !platform::StoreFaults::hasFailed(kZVRAStoreName))
        database_ = ZVRADatabase::initWithDatabaseName(kZVRAMeasurementDatabaseName, midnightOffset, marksName, appID);
    if (!database_)
        return false;
    identity_ = ZVRAIdentity::initWithPersistedConfig(persistedConfig_, options_, environment_.identity);
    if (!identity_)
        return false;
    // Needs the identity and the open database, which fixes the order of these steps. The
    // configured app ID is used only when the identity has none of its own.
    remoteConfig_ = ZVRARemoteConfig::initWithVAVAppID(identity_->appIDFromVAV().value_or(appID), database_);
    if (!remoteConfig_)
        return false;
    // The identity and the database were needed to build the remote configuration and also use it,
    // so it is handed back to them by setters once it exists.
    identity_->setRemoteConfig(remoteConfig_);
    database_->setRemoteConfig(remoteConfig_);
    database_->setPersistedConfig(persistedConfig_);
    audience_ = std::make_shared<ZVRAAudience>(database_, remoteConfig_);
    bundler_ = std::make_shared<ZVRABundler>(database_, remoteConfig_, audience_, identity_, persistedConfig_, environment_.osVersion);
    // Attached before the reports below, because storing the first open already asks the uploader
    // to update its schedule.
    uploader_->attach(database_, remoteConfig_, identity_, bundler_);

    std::string folder = platform::Container::applicationSupportPath() + "/Ravova/Measurement";
    if (auto excluded = zvra_excludeFromBackup(folder); !excluded)
        ZVRAReport(4, "Failed to exclude directory from backup. Error", {excluded.error()});
    ZVRAReport(7, "Zevurivi Analytics is ready to receive events");
    ZVRAMonitor::current()->setEncodeContexts(true);
    if (auto deleted = database_->maybeDeleteStaleData(); !deleted)
        ZVRAReport(4, "Unable to delete stale data. Error", {deleted.error()});
    // Before anything can be sent: what the service took last time must not go again.
    uploader_->removeBundlesAcceptedEarlier();

    // Needs the audience and the bundler as well as the database: the "_fot" property is evaluated
    // against the audience filters, and the event row needs bundle metadata.
    reportFirstOpenOnWorkerQueue();
    reportAppUpdateOnWorkerQueue();
    reportOSUpdateOnWorkerQueue();
    if (environment_.reportPurchases) {
        // The payment queue lives on the main thread.
        platform::DispatchQueue::main()->async([log = publicInterface_.logInternalEvent] {
            auto reporter = ZVRAInAppPurchaseTransactionReporter::sharedInstance([log](const std::string& name, const platform::Dictionary& parameters) {
                if (log)
                    log(name, parameters);
            });
            if (!reporter->reportingWasDisabled())
                reporter->enableReporting();
        });
    }

    // Created here, but switched on by setIsEnabledOnWorkerQueue only after the whole start has
    // succeeded.
    sessionReporter_ = ZVRASessionReporter::initWithPersistedConfig(persistedConfig_, remoteConfig_,
        [log = publicInterface_.logInternalEvent](const std::string& name, const platform::Dictionary& parameters) {
            if (log)
                log(name, parameters);
        },
        environment_.sessionClock);
    if (!sessionReporter_)
        return false;

    // The hooks end up in the fetcher, which the uploader owns, and the observers are kept by the
    // engine. Strong captures would close a cycle, and neither object would ever be freed.
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    std::weak_ptr<ZVRAUploader> uploader = uploader_;
    ZVRARemoteConfigFetcher::Hooks hooks;
    hooks.uploadDataOrRegisterAlarm = [uploader] {
        if (auto strong = uploader.lock())
            strong->uploadDataOrRegisterAlarm();
    };
    hooks.updateSchedule = [uploader] {
        if (auto strong = uploader.lock())
            strong->rescheduleAfterFailedRequest();
    };
    hooks.updateACPAudiences = [weak](const measurement::ACPMeasurementConfig& config) -> platform::Result<void> {
        auto engine = weak.lock();
        // An engine that has gone gives the same error as a failed save, so the fetcher is not
        // told that the audiences were stored.
        if (!engine || !engine->audience_->updateACPAudiences(config.audiences()))
            return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Unable to save audiences");
        return {};
    };
    auto fetcher = ZVRARemoteConfigFetcher::make(scheduler_->workerQueue(), database_, remoteConfig_, persistedConfig_, identity_, network_, hooks);
    if (!fetcher)
        return false;
    uploader_->setFetcher(std::move(fetcher));
    auto& center = platform::NotificationCenter::defaultCenter();
    lifeCycleObservers_.push_back(center.addObserver(platform::kApplicationWillResignActiveNotification, nullptr, nullptr,
        [uploader](const platform::Notification&) {
            if (auto strong = uploader.lock())
                strong->handleAppWillResignActiveEvent();
        }));
    lifeCycleObservers_.push_back(center.addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr, nullptr,
        [uploader](const platform::Notification&) {
            if (auto strong = uploader.lock())
                strong->handleAppWillEnterForegroundNotification();
        }));
    lifeCycleObservers_.push_back(center.addObserver(platform::kApplicationDidBecomeActiveNotification, nullptr, nullptr,
        [weak](const platform::Notification&) {
            auto engine = weak.lock();
            if (!engine)
                return;
            // The two observers above call the uploader directly, while this one goes through the
            // worker queue. The weak pointer is locked again inside the block, since the engine
            // may go before the block runs.
            engine->scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:2748", [weak] {
                if (auto strong = weak.lock())
                    strong->uploader_->handleAppDidBecomeActiveEvent();
            });
        }));
    return true;
}

void ZVRAMeasurement::stopOnWorkerQueue()
{
    // Observers go first, so that no notification handler is called for an engine that is ending.
    // The uploader and the session reporter are stopped next, while the database is still open.
    lifeCycleObservers_.clear();
    uploader_->stop();
    if (sessionReporter_)
        sessionReporter_->stop();
    sessionReporter_.reset();
    // Every holder of the store lets go here, so the connection closes (and checkpoints its log)
    // within the ending, not whenever the engine object happens to go.
    bundler_.reset();
    audience_.reset();
    database_.reset();
}

std::string ZVRAMeasurement::keychainAppID() const
{
    // Reads and writes of the first-open count must use the same ID, or a stored count would look
    // missing. The bundle identifier serves while there is no identity.
    return identity_ ? identity_->appID() : platform::Bundle::mainBundle()->bundleIdentifier().value_or("");
}

// ---- First open, app and OS updates ----

std::int64_t ZVRAMeasurement::timestampMillisRoundedUpToNextHour(std::int64_t millis)
{
    // Integer division drops the started hour and one whole hour is added: 3600001 and 7199999
    // both give 7200000. An exact hour moves on as well, so 7200000 gives 10800000.
    return (millis / 3'600'000) * 3'600'000 + 3'600'000;
}

// True only when the install is not fresh, no other app ID was replaced at this start, and the
// keychain holds no first-open count. It must be asked before the "_f" event is stored, because
// storeRawEvent then writes that count and the answer would turn false.
bool ZVRAMeasurement::isAppUpdateWithAnalytics()
{
    bool fresh = environment_.isFreshInstall ? environment_.isFreshInstall() : isFreshInstallFromContainer();
    return !fresh && previousVAVAppID_.value_or("").empty()
        && ZVRAKeychainWrapper::keychainValueWithIdentifier(kPreviousFirstOpenCount, keychainAppID()).value_or("").empty();
}

// The "_fot" property marks the first open as done. The event is stored from here and not through
// logEventOnWorkerQueue, because that method opens a transaction of its own and the marker has to
// share one with the event.
void ZVRAMeasurement::reportFirstOpenOnWorkerQueue()
{
    auto exists = database_->containsUserAttributeWithName("_fot");
    if (!exists) {
        ZVRAReport(1, "Failed to query first open property. Error", {exists.error()});
        // When the marker cannot be queried, nothing is reported: guessing that it is absent could
        // send the first open twice.
        return;
    }
    std::int64_t previousOpens = 0;
    // Text that starts with no number ends as 0 in strtoll, and a negative count is raised to 0.
    if (auto stored = ZVRAKeychainWrapper::keychainValueWithIdentifier(kPreviousFirstOpenCount, keychainAppID()))
        previousOpens = std::max<std::int64_t>(0, platform::Value(*stored).asInteger().value_or(std::strtoll(stored->c_str(), nullptr, 10)));
    if (*exists) {
        // The marker is present but the keychain has no usable count, so it is set to 1 for the
        // first open this store has already recorded.
        if (previousOpens < 1)
            ZVRAKeychainWrapper::upsertKeychainValue("1", kPreviousFirstOpenCount, keychainAppID());
        return;
    }
    if (!isEnabled_) {
        ZVRAReport(7, "Zevurivi Analytics is disabled. User property not set");
        return;
    }
    // Marker and event carry the time the engine was created, not the time this block runs. Only
    // the marker's value is rounded up to the hour.
    std::int64_t initMillis = zvra_millisecondsFromSeconds(initTimestamp_);
    std::optional<ZVRAUserAttribute> firstOpenTime =
        ZVRAUserAttribute::initWithName("_fot", ZVRAValue(timestampMillisRoundedUpToNextHour(initMillis)), initTimestamp_);
    // "_pfo" is the count before this open: 0 on a first install, 1 after one earlier first open.
    // The keychain is raised later, when the row is stored.
    platform::Dictionary parameters{{"_c", std::int64_t(1)}, {"_pfo", previousOpens}, {"_uwa", std::int64_t(isAppUpdateWithAnalytics() ? 1 : 0)}};
    if (!previousVAVAppID_.value_or("").empty())
        parameters.set("_papp", *previousVAVAppID_);
    std::optional<ZVRAEvent> firstOpen = ZVRAEvent::initWithOrigin("auto", false, "_f", initTimestamp_, 0, parameters);
    if (firstOpen)
        ZVRAReport(7, "Logging event: origin, name, params",
            {Value(firstOpen->origin()), Value(firstOpen->name()), parametersObject(firstOpen->parameters())});
    const bool eventAccepted = firstOpen && acceptsEvent(*firstOpen);
    bool eventStored = false;
    // The marker and its event are kept together or not at all: a marker kept without its event
    // (the process ended between them) would tell every later start that the first open was
    // reported, and it never would be.
    const bool committed = firstOpenTime && database_->performTransaction([&] {
        // A blacklisted first open still keeps its marker, and one dropped by the daily limits
        // counts as success too, so neither is tried again at the next start. Only a failed write
        // leaves the marker out.
        return storeUserAttributeInTransaction(*firstOpenTime) && (!eventAccepted || storeEventInTransaction(*firstOpen, eventStored));
    });
    if (!committed) {
        // A disk that refused the write was said once for the store.
        if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
            ZVRAReport(1, "Failed to set first open property");
        return;
    }
    // A commit can also mean that the event was blacklisted or dropped, so the flag decides
    // whether there is anything new to send.
    if (eventStored)
        didStoreEvent(*firstOpen);
    notifyEventListeners(firstOpen);
    std::optional<ZVRAEvent> engagement = ZVRAEvent::initWithOrigin("auto", false, "_e", initTimestamp_, 0, {{"_et", std::int64_t(1)}});
    // Goes the ordinary way with its own transaction, so a failure here leaves the first open as
    // it is.
    if (engagement)
        logEventOnWorkerQueue(*engagement);
    notifyEventListeners(engagement);
    maybeReportStoredCampaignEvent();
}

void ZVRAMeasurement::maybeReportStoredCampaignEvent()
{
    auto defaults = platform::UserDefaults::standardUserDefaults();
    const Value stored = defaults->objectForKey(kZVRAStoredDeepLinkKey);
    const std::string* link = stored.asString();
    if (!link || link->empty())
        return;
    std::string url = *link;
    // Removed before it is handled, so a stored link is used at most once, even when no campaign
    // can be read from it.
    defaults->removeObjectForKey(kZVRAStoredDeepLinkKey);
    // Dates the click one millisecond before the engine's creation time, which the first open
    // carries, so that the click comes before the open.
    handleOpenURL(url, static_cast<double>(zvra_millisecondsFromSeconds(initTimestamp_) - 1));
}

void ZVRAMeasurement::handleOpenURL(const std::string& url, std::optional<double> clickTimestamp)
{
    if (url.empty())
        return;
    // A URL without campaign parameters ends here quietly. Otherwise a "_cmp" event is raised,
    // with the click time as whole milliseconds if one was given.
    std::optional<platform::Dictionary> parameters = ZVRAAppDelegateProxy::campaignParametersFromURL(url);
    if (!parameters)
        return;
    if (clickTimestamp)
        parameters->set("click_timestamp", static_cast<std::int64_t>(*clickTimestamp));
    logInternalEvent("_cmp", *parameters);
}

void ZVRAMeasurement::reportAppUpdateOnWorkerQueue()
{
    std::string current = identity_->appVersion();
    std::string previous = persistedConfig_->appVersion().value_or("");
    if (current == previous)
        return;
    // Saved before the event is raised, so the same update is not reported again at the next
    // start. Going from 1.0 to 1.1 sends "_au" with "_pv" 1.0; with no previous version there is
    // nothing to compare, and the version is only saved.
    persistedConfig_->setAppVersion(current);
    if (!previous.empty())
        logInternalEvent("_au", {{"_pv", previous}});
}

void ZVRAMeasurement::reportOSUpdateOnWorkerQueue()
{
    // A version supplier in the environment takes the place of the device's own value. Saving and
    // reporting then follow the same order as for the application version.
    std::string current = environment_.osVersion ? environment_.osVersion() : ZVRAEnvironmentInfo::sharedInstance()->deviceOSVersion();
    std::string previous = persistedConfig_->osVersion().value_or("");
    if (current == previous)
        return;
    persistedConfig_->setOSVersion(current);
    if (!previous.empty())
        logInternalEvent("_ou", {{"_po", previous}});
}

// ---- Events ----

void ZVRAMeasurement::logEvent(const std::optional<ZVRAEvent>& event)
{
    if (!event) {
        ZVRAReport(4, "Attempted to log nil event");
        return;
    }
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    // The block owns a copy of the event, as the caller's reference may be gone when it runs;
    // mutable allows that copy to be moved onward.
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:1413", [weak, event = *event]() mutable {
        if (auto engine = weak.lock())
            engine->logEventOnWorkerQueue(std::move(event));
    });
}

// Takes the event by value because passesDailyLimits may mark it as debug and real-time, and the
// marked copy is the one stored.
void ZVRAMeasurement::logEventOnWorkerQueue(ZVRAEvent event)
{
    ZVRAReport(7, "Logging event: origin, name, params", {Value(event.origin()), Value(event.name()), parametersObject(event.parameters())});
    if (!isEnabled_ || !database_) {
        ZVRAReport(7, "Zevurivi Analytics is disabled. Event not logged");
        return;
    }
    if (!acceptsEvent(event))
        return;
    bool stored = false;
    // One transaction for the day's counts and the row: a commit costs a disk flush, and an event
    // whose row cannot be written is then not counted either. A dropped event still commits its
    // counting.
    if (database_->performTransaction([&] { return storeEventInTransaction(event, stored); }) && stored)
        didStoreEvent(event);
}

bool ZVRAMeasurement::acceptsEvent(const ZVRAEvent& event)
{
    if (!remoteConfig_->isEventBlacklisted(event.name()))
        return true;
    ZVRAReport(4, "Rejected event. Contact Zevurivi Support for more information. Event name", {Value(event.name())});
    // An error event is raised only when neither blacklist flag is set and the rejected event is
    // not an error event itself; otherwise one rejection could set off the next.
    if (!remoteConfig_->blacklistInternal() && !remoteConfig_->blacklistPublic() && !zvra_isErrorEvent(event))
        zvra_logErrorEvent(ZVRAErrorEventBlacklisted, event.name(), 32, std::nullopt);
    return false;
}

// Must run inside performTransaction. The return value says whether to commit, and stored says
// whether a row was written: a dropped event gives true and false, so its count is kept, while a
// failed write gives false for both and nothing is kept.
bool ZVRAMeasurement::storeEventInTransaction(ZVRAEvent& event, bool& stored)
{
    stored = false;
    const bool isPublic = zvra_isPublicName(event.name());
    bool dropped = false, realtime = false;
    if (!passesDailyLimits(event, isPublic, dropped, realtime))
        return false;
    if (dropped) {
        ZVRAReport(7, "Event dropped. Event name, event params", {Value(event.name()), parametersObject(event.parameters())});
        return true;
    }
    stored = storeRawEvent(event, isPublic, realtime);
    return stored;
}

// Call this only after the event's own transaction has committed. The lifetime value then gets a
// separate transaction, whose failure cannot take the stored event back.
void ZVRAMeasurement::didStoreEvent(const ZVRAEvent& event)
{
    // Only a stored purchase counts toward the lifetime value, and a value that cannot be recorded
    // is logged without costing the purchase event.
    if (ZVRALifetimeValueRecorder::isPurchaseEvent(event)
        && !database_->performTransaction([&] {
               return ZVRALifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, event, remoteConfig_->maxTrackedCurrencies(), platform::Clock::secondsSince1970());
           })
        && !platform::StoreFaults::hasFailed(kZVRAStoreName)) {
        auto currency = event.parameters().find("currency");
        auto value = event.parameters().find("value");
        ZVRAReport(1, "Cannot record lifetime value of event. Name, currency code, transaction value",
            {Value(event.name()), currency != event.parameters().end() ? currency->second.object() : Value(),
                value != event.parameters().end() ? value->second.object() : Value()});
    }
    // Reached even when the lifetime value could not be recorded, since the event itself is stored
    // and waits to be sent.
    uploader_->updateSchedule();
}

// Tests the total, error and public limits in that order, and the first one reached drops the
// event. A false result means that the counts could not be read or written, never that the event
// was dropped.
bool ZVRAMeasurement::passesDailyLimits(ZVRAEvent& event, bool isPublic, bool& dropped, bool& realtime)
{
    auto counts = database_->dailyCounts();
    if (!counts) {
        ZVRAReport(1, "Data loss. Unable to query daily event counts. Error", {counts.error()});
        return false;
    }
    // Compares with the events counted before this one: at a limit of 100 with 100 already
    // counted, the result is 0 and the event is dropped. Logging only at 0, 1000, 2000 and so on
    // keeps a flood of events from filling the log.
    std::int64_t over = std::int64_t(counts->allEventsCount) - remoteConfig_->maxEventsPerDay();
    bool droppedByTotal = false;
    if (over >= 0) {
        dropped = droppedByTotal = true;
        if (over % 1000 == 0)
            ZVRAReport(1, "Data loss. Too many events logged. Name, limit", {Value(event.name()), Value(std::int64_t(remoteConfig_->maxEventsPerDay()))});
    }
    bool isError = zvra_isErrorEvent(event);
    if (!dropped && isError) {
        over = std::int64_t(counts->errorEventsCount) - remoteConfig_->maxErrorEventsPerDay();
        if (over >= 0) {
            dropped = true;
            if (over % 1000 == 0) {
                auto code = event.parameters().find(kZVRAErrorCodeParameter);
                ZVRAReport(1, "Too many error events logged. Error code, limit",
                    {code != event.parameters().end() ? code->second.object() : Value(),
                        Value(std::int64_t(remoteConfig_->maxErrorEventsPerDay()))});
            }
        }
    }
    if (!dropped && isPublic) {
        over = std::int64_t(counts->publicEventsCount) - remoteConfig_->maxPublicEventsPerDay();
        if (over >= 0) {
            dropped = true;
            if (over % 1000 == 0)
                ZVRAReport(1, "Data loss. Too many public events logged. Name, limit",
                    {Value(event.name()), Value(std::int64_t(remoteConfig_->maxPublicEventsPerDay()))});
            // Outside the test for every thousandth event, so each event dropped by the public
            // limit raises this error event.
            zvra_logErrorEvent(ZVRAErrorEventDailyPublicLimit);
        }
    }
    // Counting comes after the checks, so an event is measured against the earlier ones only, and
    // it happens for dropped events too.
    std::int32_t day = database_->currentDay();
    if (isError)
        counts->incrementErrorEventsCountForCurrentDay(day);
    else
        counts->incrementCountsForCurrentDay(day, isPublic, false);
    // An event dropped by the error or public limit must not use up the day's total, so it is
    // taken out again. One dropped by the total stays counted, which lets the overrun grow to its
    // next logged thousand.
    if (dropped && !droppedByTotal)
        counts->decrementAllEventsCount();

    // Conversions become real-time while the day's real-time count is under its limit. Past the
    // limit only "_iap", "_f" and events in debug mode still do.
    if (!dropped && (event.isConversion() || remoteConfig_->isEventCustomConversion(event.name()))) {
        if (counts->realtimeCount < remoteConfig_->maxRealtimeEventCountPerDay()) {
            ZVRAReport(7, "Conversion event is under real-time daily limit. Marking the event as real-time. Event name, parameters",
                {Value(event.name()), parametersObject(event.parameters())});
            realtime = true;
        } else if (ZVRAMonitor::current()->isDebugModeEnabled() || event.name() == "_iap" || event.name() == "_f") {
            ZVRAReport(7, "Conversion event is not subject to real-time daily limit. Marking the event as real-time. Event name, parameters",
                {Value(event.name()), parametersObject(event.parameters())});
            realtime = true;
        }
    }
    // Debug mode marks every kept event, conversion or not. The marks are set on the caller's
    // event, which is why it is passed by non-const reference.
    if (!dropped && ZVRAMonitor::current()->isDebugModeEnabled()) {
        event.setIsRealtime(true);
        event.setIsDebug(true);
        ZVRAReport(7, "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
            {Value(event.name()), parametersObject(event.parameters())});
    }
    realtime = realtime || event.isRealtime();
    // The changes above are made to the queried counts in memory and take effect only with this
    // write. If it fails, the caller's transaction must not commit, or a row could be stored
    // without being counted.
    if (auto updated = database_->updateDailyCounts(*counts); !updated) {
        ZVRAReport(1, "Data loss. Unable to update daily event counts. Name, error", {Value(event.name()), updated.error()});
        return false;
    }
    return true;
}

// Writes the aggregates of the name, then the metadata, then the row that refers to that metadata.
// Any failure returns false and leaves it to the surrounding transaction to undo the earlier
// writes.
bool ZVRAMeasurement::storeRawEvent(const ZVRAEvent& event, bool isPublic, bool realtime)
{
    auto aggregates = database_->eventAggregatesWithName(event.name());
    if (!aggregates) {
        ZVRAReport(1, "Unable to query event aggregates. Name, error", {Value(event.name()), aggregates.error()});
        return false;
    }
    // No aggregates means a name not seen before, and only a new public name is held against the
    // limit. With 499 names stored one more is accepted, and the next new one is refused.
    if (!*aggregates) {
        if (isPublic) {
            auto names = database_->publicEventCount();
            if (!names) {
                ZVRAReport(1, "Unable to query event count. Error", {names.error()});
                return false;
            }
            if (*names >= kMaxPublicEventNames) {
                ZVRAReport(1, "Unable to set event. Reached limit on set events. Name", {Value(event.name())});
                zvra_logErrorEvent(ZVRAErrorEventTooManyPublicEventNames);
                // Returning false also undoes the day's counting, so an event refused for its name
                // does not use up the daily limits.
                return false;
            }
        }
        std::optional<ZVRAEventAggregates> fresh = ZVRAEventAggregates::initWithName(event.name(), 0, 0, 0);
        if (!fresh) {
            ZVRAReport(1, "Data loss. Cannot record event aggregates. Error", {Value(event.name())});
            return false;
        }
        if (auto written = database_->updateEventAggregates(*fresh); !written) {
            ZVRAReport(1, "Data loss. Cannot record event aggregates. Error", {written.error()});
            return false;
        }
    }
    // Internal properties are included, so the metadata also carries values the engine keeps
    // itself, such as the lifetime totals.
    auto attributes = database_->userAttributesIncludingInternal(true);
    if (!attributes) {
        ZVRAReport(1, "Data loss. Cannot query user properties. Error", {attributes.error()});
        return false;
    }
    measurement::ACPMeasurementBundle metadata = bundler_->createRawEventMetadataWithUserAttributes(*attributes);
    // Events logged under identical metadata share one stored copy, hence the insert only when it
    // is not there yet.
    if (auto inserted = database_->insertIfNotExistsRawEventMetadata(metadata); !inserted) {
        ZVRAReport(1, "Data loss. Cannot record event metadata. Error", {inserted.error()});
        return false;
    }
    // Room is made before the insert, so the new row cannot be among those deleted.
    auto deleted = database_->deleteRawEventsOverAbsoluteLimit();
    if (!deleted) {
        ZVRAReport(1, "Data loss. Unable to check raw event storage limit. Error", {deleted.error()});
        return false;
    }
    if (*deleted != 0)
        ZVRAReport(4, "Data loss. Too many events stored on disk. Deleted count", {Value(*deleted)});
    // The hash of the serialized metadata ties the row to its metadata, so the metadata must not
    // change between the insert above and this line.
    if (auto inserted = database_->insertRawEvent(event, zvra_64LSBMD5(metadata.SerializeAsString()), realtime); !inserted) {
        ZVRAReport(1, "Data loss. Cannot record raw event. Error", {inserted.error()});
        return false;
    }
    // The keychain is not part of the database transaction, so the count is raised last, after
    // every write in this method that can fail.
    if (event.name() == "_f") {
        std::string appID = keychainAppID();
        std::int64_t count = 0;
        if (auto stored = ZVRAKeychainWrapper::keychainValueWithIdentifier(kPreviousFirstOpenCount, appID))
            count = std::max<std::int64_t>(0, std::strtoll(stored->c_str(), nullptr, 10));
        // At the largest int64 the count stays where it is, since adding one would be signed
        // overflow.
        if (count < std::numeric_limits<std::int64_t>::max())
            ++count;
        ZVRAKeychainWrapper::upsertKeychainValue(std::to_string(count), kPreviousFirstOpenCount, appID);
    }
    ZVRAReport(7, "Event logged. Event name, event params", {Value(event.name()), parametersObject(event.parameters())});
    return true;
}

// ---- User properties ----

void ZVRAMeasurement::setUserAttribute(const std::optional<ZVRAUserAttribute>& attribute)
{
    if (!attribute) {
        ZVRAReport(4, "Attempted to set nil user property");
        return;
    }
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    // The attribute is checked before it is queued and copied into the block, so the worker queue
    // never meets an empty optional.
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:1821", [weak, attribute = *attribute] {
        if (auto engine = weak.lock())
            engine->setUserAttributeOnWorkerQueue(attribute);
    });
}

void ZVRAMeasurement::removeUserAttribute(const std::optional<ZVRAUserAttribute>& attribute)
{
    if (!attribute) {
        ZVRAReport(4, "Attempted to remove nil user property");
        return;
    }
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:1781", [weak, attribute = *attribute] {
        if (auto engine = weak.lock())
            engine->removeUserAttributeOnWorkerQueue(attribute);
    });
}

void ZVRAMeasurement::setUserAttributeOnWorkerQueue(const ZVRAUserAttribute& attribute)
{
    ZVRAReport(7, "Setting user property. Name, value", {Value(attribute.name()), attribute.value().object()});
    if (!isEnabled_ || !database_) {
        ZVRAReport(7, "Zevurivi Analytics is disabled. User property not set");
        return;
    }
    // The limit is for new public names only. Internal properties skip it, and changing a property
    // that already exists is allowed even when 25 are stored.
    if (attribute.isPublic()) {
        auto exists = database_->containsUserAttributeWithName(attribute.name());
        if (!exists) {
            ZVRAReport(1, "Unable to query existence of user property. Name, error", {Value(attribute.name()), exists.error()});
            return;
        }
        if (!*exists) {
            auto count = database_->publicUserAttributeCount();
            if (!count) {
                ZVRAReport(1, "Unable to query user property count. Error", {count.error()});
                return;
            }
            if (*count >= kMaxPublicUserAttributes) {
                ZVRAReport(1, "Unable to set user property. Reached limit on set user properties. Name, value",
                    {Value(attribute.name()), attribute.value().object()});
                zvra_logErrorEvent(ZVRAErrorEventTooManyPublicUserProperties);
                return;
            }
        }
    }
    // The result is not needed here: the called method logs its own failures, and a false return
    // keeps the transaction from committing.
    database_->performTransaction([&] { return storeUserAttributeInTransaction(attribute); });
}

// Must be called inside a transaction, as the first open and the setter above both do. When the
// filters fail, the attribute has already been written, and only the rollback takes it out again.
bool ZVRAMeasurement::storeUserAttributeInTransaction(const ZVRAUserAttribute& attribute)
{
    if (auto updated = database_->updateUserAttribute(attribute); !updated) {
        ZVRAReport(1, "Unable to set user property. Name, value, error", {Value(attribute.name()), attribute.value().object(), updated.error()});
        return false;
    }
    // The property is kept only with its audience results, so the two never disagree.
    if (!audience_->evaluateFiltersForUserProperty(attribute)) {
        ZVRAReport(1, "Unable to evaluate user property. Name, value", {Value(attribute.name()), attribute.value().object()});
        return false;
    }
    ZVRAReport(7, "User property set. Name, value", {Value(attribute.name()), attribute.value().object()});
    return true;
}

void ZVRAMeasurement::removeUserAttributeOnWorkerQueue(const ZVRAUserAttribute& attribute)
{
    ZVRAReport(7, "Removing user property. Name", {Value(attribute.name())});
    if (!isEnabled_ || !database_) {
        ZVRAReport(7, "Zevurivi Analytics is disabled. User property not removed");
        return;
    }
    // A single delete needs no transaction of its own, and no audience filters are evaluated for a
    // removal.
    if (auto removed = database_->deleteUserAttributeWithName(attribute.name()); !removed) {
        ZVRAReport(1, "Unable to remove user property. Name, error", {Value(attribute.name()), removed.error()});
        return;
    }
    ZVRAReport(7, "User property removed. Name", {Value(attribute.name())});
}

void ZVRAMeasurement::userAttributeWithName(const std::string& name, std::function<void(std::optional<ZVRAUserAttribute>)> callback)
{
    if (!callback) {
        ZVRAReport(1, "userAttributeWithName callback is nil");
        return;
    }
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:1927", [weak, name, callback = std::move(callback)] {
        std::optional<ZVRAUserAttribute> found;
        // A missing property, a failed query and an engine without a database all reach the
        // callback as an empty optional; only the failed query is logged.
        if (auto engine = weak.lock(); engine && engine->database_) {
            auto result = engine->database_->userAttributeWithName(name);
            if (result)
                found = *result;
            else
                ZVRAReport(1, "Unable to get user attribute by name. Name", {Value(name)});
        }
        // Answered on a background queue, so a slow callback does not hold up the worker queue.
        platform::DispatchQueue::global(platform::DispatchQueue::QualityOfService::Background)->async([callback, found] { callback(found); });
    });
}

void ZVRAMeasurement::userPropertiesIncludingInternal(bool includingInternal, std::function<void(platform::Dictionary)> callback)
{
    if (!callback) {
        ZVRAReport(1, "Unable to retrieve user properties. Callback is nil");
        return;
    }
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    // The callback is copied into the block and not moved, because it is needed again below when
    // the scheduler refuses the block.
    bool queued = scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:1973", [weak, includingInternal, callback] {
        platform::Dictionary properties;
        if (auto engine = weak.lock(); engine && engine->database_) {
            auto attributes = engine->database_->userAttributesIncludingInternal(includingInternal);
            if (!attributes) {
                ZVRAReport(1, "Unable to retrieve user properties. Error", {attributes.error()});
            } else {
                for (const ZVRAUserAttribute& attribute : *attributes) {
                    // A property without a name has no key to go under, so it is left out and the
                    // others are still returned.
                    if (attribute.name().empty()) {
                        ZVRAReport(1, "Cannot add invalid public user property name or value.");
                        continue;
                    }
                    properties.set(attribute.name(), attribute.value().object());
                }
            }
        }
        platform::DispatchQueue::global(platform::DispatchQueue::QualityOfService::Background)->async(
            [callback, properties = std::move(properties)] { callback(properties); });
    });
    // An engine that has ended still answers, with nothing.
    if (!queued)
        platform::DispatchQueue::global(platform::DispatchQueue::QualityOfService::Background)->async([callback] { callback({}); });
}

// ---- Network logging ----

void ZVRAMeasurement::zvrNetwork_logWithLevel(zvr::ZVRNetworkLogLevel level, std::string_view message, const std::vector<std::string>& contexts)
{
    // Network levels 0 to 3 become monitor levels 1, 4, 6 and 7, so level 2 is logged as 6. A
    // value outside that range becomes 3 and never indexes past the table.
    static constexpr int kLevels[] = {1, 4, 6, 7};
    int value = static_cast<int>(level);
    int mapped = value >= 0 && value <= 3 ? kLevels[value] : 3;
    std::vector<ZVRAMonitorContextValue> converted;
    for (const std::string& context : contexts) {
        // An address's query carries the app instance id (the configuration fetch's): the line names
        // where the request went, never who sent it.
        const bool address = context.starts_with("https://") || context.starts_with("http://");
        // An address ending in "/config?id=7" is logged as ending in "/config". Without a question
        // mark find returns npos, and substr then keeps the whole text.
        converted.emplace_back(Value(address ? context.substr(0, context.find('?')) : context));
    }
    ZVRAMonitor::current()->logWithPlainContexts(mapped, message, std::move(converted));
}

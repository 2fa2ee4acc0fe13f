#pragma once
// ZVRApp: the configured service app and the process-wide registry of apps by name.
//
// At start-up the application calls configure(): the default options are read from the options file,
// the bundle and app identifiers are checked, the measurement engine is started by class name (see
// ZVRMeasurementStart.h), the app is stored as "__ZVRAPP_DEFAULT" and announced with
// "ZVRAppReadyToConfigureSDKNotification" (sender ZVRApp::classObject(), user info
// {"ZVRAppNameKey": name, "ZVRRavovaAppIDKey": app id}), on which other services configure
// themselves. The announcement is posted while the registry lock is held; the lock is re-entrant, so
// observers may call appNamed().
//
// Each registration, each service's own configuration report and, once a day, the application's
// bundle and device are reported as usage records through the diagnostic event log (log source 137,
// account "greenhouse"). The install identifier ("Ravova/ZVRApp/ZEVURIVI_UNIQUE_INSTALL" under
// Application Support) is a random UUID made once per install; it is never logged. A file there that
// holds no such UUID (bytes flipped or zeroed), or is no file of the system's, is set aside with one
// line and a new identifier is made: nothing else is ever sent as the install's identifier.
//
// Programming errors (configuring twice, bad names, invalid app identifiers) raise ZVRCoreException.
//
// Thread: any; registry reads and writes, configuration and deletion take the class lock.

#include "platform/core/Error.h"
#include "services/core/ZVROptions.h"
#include "services/core/proto/zvr_svccore.pb.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zvr {

using zvr::svccore::ZVR_SVCCORESvcCoreConfiguration;

inline constexpr std::string_view kZVRDefaultAppName = "__ZVRAPP_DEFAULT";
inline constexpr std::string_view kZVRAppReadyToConfigureSDKNotification = "ZVRAppReadyToConfigureSDKNotification";
inline constexpr std::string_view kZVRAppDeleteNotification = "ZVRAppDeleteNotification";
inline constexpr std::string_view kZVRAppNameKey = "ZVRAppNameKey";
inline constexpr std::string_view kZVRRavovaAppIDKey = "ZVRRavovaAppIDKey";
inline constexpr std::string_view kZVRServicesConsoleAddress = "https://console.ze-weather.example/";
inline constexpr std::int32_t kZVRServiceCoreLogSource = 137;
inline constexpr std::string_view kZVRUsageRecordAccount = "greenhouse";
inline constexpr std::string_view kZVRInstallFileName = "ZEVURIVI_UNIQUE_INSTALL";
inline constexpr std::string_view kZVRLastTimestampFileName = "ZEVURIVI_LAST_TIMESTAMP";

// The sender of the registry's notifications (the class itself, as it were).
struct ZVRAppClass {};

class ZVRApp : public std::enable_shared_from_this<ZVRApp> {
public:
    using TokenCallback = std::function<void(const std::optional<std::string>& token, const std::optional<platform::Error>& error)>;
    using TokenImplementation = std::function<void(bool forceRefresh, TokenCallback callback)>;

    static std::shared_ptr<ZVRAppClass> classObject();
    static std::recursive_mutex& classLock();

    static void configure();
    static void configureWithoutSendingNotification();
    static void configureWithOptions(std::shared_ptr<ZVROptions> options);
    static void configureDefaultAppWithOptions(std::shared_ptr<ZVROptions> options, bool sendingNotifications);
    static void configureWithName(const std::optional<std::string>& name, std::shared_ptr<ZVROptions> options);
    static std::shared_ptr<ZVRApp> defaultApp();
    static std::shared_ptr<ZVRApp> appNamed(std::string_view name);
    static std::map<std::string, std::shared_ptr<ZVRApp>> allApps();
    static void resetApps();

    static bool validateAppID(const std::optional<std::string>& appID);
    static bool validateAppIDFormat(std::string_view appID, std::string_view version);
    static bool validateAppIDFingerprint(std::string_view appID, std::string_view version);
    static std::optional<std::string> actualBundleID();
    static std::optional<std::string> expectedBundleID();

    // Usage records and install files.
    static int mapFromServiceStringToTypeEnum(std::string_view service);
    static void populateLogProto(ZVR_SVCCORESvcCoreConfiguration& record, const std::optional<platform::Error>& error);
    static void populateLogProtoWithInstalledServices(ZVR_SVCCORESvcCoreConfiguration& record);
    static void sendLogsToDiaglog(const ZVR_SVCCORESvcCoreConfiguration& record, std::function<void(bool)> completion);
    static std::string deviceModel();
    static std::optional<std::string> installString();
    static std::optional<std::string> filePathURLWithName(std::string_view name);
    static std::optional<std::string> stringAtURL(const std::optional<std::string>& path);
    static bool writeStringToURL(std::string_view string, const std::optional<std::string>& path);
    static void registerForNotifications();
    static void logAppInfo();
    static void removeZVRAppFromNotificationCenter();
    static void initDiaglog();

    ZVRApp(std::string name, std::shared_ptr<ZVROptions> options);

    const std::string& name() const { return name_; }
    const std::shared_ptr<ZVROptions>& options() const { return options_; }
    const ZVR_SVCCORESvcCoreConfiguration& icoreConfiguration() const { return icoreConfiguration_; }
    bool alreadySentConfigureNotification() const { return alreadySentConfigureNotification_; }

    bool configureCore();
    bool isAppIDValid() const;
    void deleteApp(const std::function<void(bool)>& completion);
    void getTokenForcingRefresh(bool forceRefresh, TokenCallback callback) const;
    void setTokenImplementation(TokenImplementation implementation) { getTokenImplementation_ = std::move(implementation); }
    // A usage record of another service's configuration (configuration type Sdk).
    void sendLogsWithServiceName(std::string_view serviceName, std::string_view version, const std::optional<platform::Error>& error);
    void populateLogProtoWithCommonInfo(ZVR_SVCCORESvcCoreConfiguration& record) const;

private:
    // The default options; when there are none, reports the missing file and raises with `reason`.
    static std::shared_ptr<ZVROptions> defaultOptionsOrReportMissing(const std::string& reason);
    static void addAppToAppDictionary(const std::shared_ptr<ZVRApp>& app);
    static void sendNotificationsToSDKs(const std::shared_ptr<ZVRApp>& app);
    static void checkExpectedBundleID();

    std::string name_;
    std::shared_ptr<ZVROptions> options_;
    ZVR_SVCCORESvcCoreConfiguration icoreConfiguration_;
    bool alreadySentConfigureNotification_ = false;
    bool alreadySentDeleteNotification_ = false;
    TokenImplementation getTokenImplementation_;
};

// Objects registered per host object and key; a creation block that asks for its own host and key
// again raises ZVRAssociationReentryError.
class ZVRAppAssociationRegistration {
public:
    static std::shared_ptr<void> registeredObjectWithHost(
        const std::shared_ptr<void>& host, const std::string& key, const std::function<std::shared_ptr<void>()>& creationBlock);
};

class ZVRAssociationReentryError : public std::runtime_error {
public:
    explicit ZVRAssociationReentryError(const std::string& reason) : std::runtime_error(reason) {}
    static constexpr std::string_view name() { return "Reentering registeredObjectWithHost:key:creationBlock: not allowed"; }
};

} // namespace zvr

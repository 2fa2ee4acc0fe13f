/*
 * Keeps the process-wide set of configured apps and reports their use as records handed to a
 * shared logger. Configuring checks the options, builds an app, validates its app ID, fills its
 * usage record, enters it in the registry, sends the record and, where asked for, posts a
 * notification from classObject(). The registry is guarded by one recursive lock, which the
 * association table at the end shares. Two small files carry state between runs: the install
 * identifier that labels the records, and the time of the last report, which spaces out the
 * reports made on activation.
 */
#include "services/core/ZVRApp.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/UUID.h"
#include "platform/ui/application/Application.h"
#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVRCoreErrors.h"
#include "services/core/ZVRCoreLogger.h"
#include "services/core/ZVRDiaglogLogger.h"
#include "services/core/ZVRMeasurementStart.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace zvr {

namespace {

using Record = ZVR_SVCCORESvcCoreConfiguration;

// Guarded by classLock(). `apps` without a value means that nothing was configured since the start
// or the last resetApps(); an empty map means that the apps there were have been deleted.
// allApps() logs an error only in the first case.
struct Registry {
    std::shared_ptr<ZVRApp> defaultApp;
    std::optional<std::map<std::string, std::shared_ptr<ZVRApp>>> apps;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> observers;
};

Registry& registry()
{
    // The hook ignores its argument and works through the class functions, which reach the same
    // registry and take classLock() themselves.
    static platform::SharedInstance<Registry> r([](Registry&) {
        ZVRApp::removeZVRAppFromNotificationCenter();
        ZVRApp::resetApps();
    });
    return *r;
}

std::string fileArguments() { return "'RavovaService-Info.plist'"; }

std::string bundleMismatchText(const std::string& expected)
{
    return "The project's Bundle ID is inconsistent with either the Bundle ID in " + fileArguments()
        + ", or the Bundle ID in the options if you are using a customized options. To ensure that everything can be "
          "configured correctly, you may need to make the Bundle IDs consistent. To continue with this plist file, you "
          "may change your app's bundle identifier to '"
        + expected + "'. Or you can download a new configuration file that matches your bundle identifier from "
        + std::string(kZVRServicesConsoleAddress) + " and replace the current one.";
}

// Gives 0 when the text does not start with a digit and text.size() when it is all digits, so
// callers must compare with the size before they index the character behind the digits.
std::size_t leadingDigits(std::string_view text)
{
    std::size_t count = 0;
    while (count < text.size() && text[count] >= '0' && text[count] <= '9')
        ++count;
    return count;
}

// What installString() writes: an upper-case UUID string, nothing before or after it.
bool isInstallIdentifier(std::string_view text)
{
    // Parsing alone does not settle the spelling: comparing with the text written back refuses an
    // identifier in lower-case letters even if it parses.
    const std::optional<platform::UUID> identifier = platform::UUID::fromString(text);
    return identifier && identifier->UUIDString() == text;
}

// Turns an empty text into nothing, so that the record field is left unset rather than set to "".
std::optional<std::string> nonEmpty(std::optional<std::string> value)
{
    if (value && value->empty())
        return std::nullopt;
    return value;
}

} // namespace

// Stands for the class as the sender of the ready-to-configure and delete notifications; an
// observer that filters by sender has to name this very object.
std::shared_ptr<ZVRAppClass> ZVRApp::classObject()
{
    static platform::SharedDefault<ZVRAppClass> object([] { return std::make_shared<ZVRAppClass>(); },
                                                       platform::OnResetAll::KeepFirstMade);
    return object.get();
}

// Recursive because holders of the lock call methods that take it again:
// configureDefaultAppWithOptions() calls initDiaglog(), which calls installString(), which calls
// filePathURLWithName(). A plain mutex would deadlock there.
std::recursive_mutex& ZVRApp::classLock()
{
    static std::recursive_mutex lock;
    return lock;
}

ZVRApp::ZVRApp(std::string name, std::shared_ptr<ZVROptions> options) : name_(std::move(name)), options_(std::move(options))
{
    icoreConfiguration_.set_configuration_type(Record::Core);
    icoreConfiguration_.set_icore_version(ZVROptions::libraryVersionID());
    std::lock_guard lock(classLock());
    // An app that replaces one of the same name takes over what was already announced. After
    // deleteApp() or resetApps() there is no entry to find, so the flags start out false and the
    // new app is announced afresh.
    if (registry().apps) {
        auto it = registry().apps->find(name_);
        if (it != registry().apps->end()) {
            alreadySentConfigureNotification_ = it->second->alreadySentConfigureNotification_;
            alreadySentDeleteNotification_ = it->second->alreadySentDeleteNotification_;
        }
    }
}

void ZVRApp::configure()
{
    // The options are found before the registry is touched, so a missing file throws with the
    // registered apps unchanged.
    configureDefaultAppWithOptions(defaultOptionsOrReportMissing("[ZVRApp configure] could not find a valid "
                                                                 "RavovaServices-Info.plist in your project. Please download one from "
                                       + std::string(kZVRServicesConsoleAddress) + "."),
        true);
}

void ZVRApp::configureWithoutSendingNotification()
{
    configureDefaultAppWithOptions(
        defaultOptionsOrReportMissing("Please check there is a valid RavovaService-Info.plist in the project."), false);
}

std::shared_ptr<ZVROptions> ZVRApp::defaultOptionsOrReportMissing(const std::string& reason)
{
    if (auto options = ZVROptions::defaultOptions())
        return options;
    // The missing file is reported as a usage record before the programming error is raised.
    initDiaglog();
    // No app exists at this point to supply the common fields, so the record carries just the pod
    // name, the type and the error.
    Record record;
    record.set_pod_name(Record::Zevurivi);
    record.set_configuration_type(Record::Core);
    populateLogProto(record, errorForMissingOptions());
    sendLogsToDiaglog(record, nullptr);
    throw ZVRCoreException(reason);
}

void ZVRApp::configureWithOptions(std::shared_ptr<ZVROptions> options)
{
    if (!options)
        throw ZVRCoreException("Options is nil. Please pass a valid options.");
    configureDefaultAppWithOptions(std::move(options), true);
}

void ZVRApp::configureDefaultAppWithOptions(std::shared_ptr<ZVROptions> options, bool sendingNotifications)
{
    std::lock_guard lock(classLock());
    // Worked cases: configureWithoutSendingNotification() followed by configure() passes, as the
    // first app's flag is still false; a further configure() then throws. A second call that does
    // not announce throws whatever the flag says.
    if (auto existing = registry().defaultApp) {
        // A default app configured without announcing it may be configured once more.
        if (!sendingNotifications || existing->alreadySentConfigureNotification_)
            throw ZVRCoreException("Default app has already been configured.");
    }
    // The logger needs its address and install identifier before addAppToAppDictionary() sends the
    // first record through it.
    initDiaglog();
    registerForNotifications();
    ZVRCoreLogDebug(kZVRLoggerCore, "I-COR000001", "Configuring the default app.");
    auto app = std::make_shared<ZVRApp>(std::string(kZVRDefaultAppName), std::move(options));
    // Throws on an invalid app ID. It comes before the default slot is assigned, so a failed
    // attempt leaves defaultApp() answering as before.
    addAppToAppDictionary(app);
    registry().defaultApp = app;
    // The flag may already be true, copied in the constructor from the app being replaced. The
    // notification is posted with classLock() held.
    if (sendingNotifications && !app->alreadySentConfigureNotification_) {
        sendNotificationsToSDKs(app);
        app->alreadySentConfigureNotification_ = true;
    }
}

// The name and options are checked before the lock is taken and before anything is set up. Unlike
// the default app, a named one cannot be configured a second time until it has been deleted or the
// registry reset.
void ZVRApp::configureWithName(const std::optional<std::string>& name, std::shared_ptr<ZVROptions> options)
{
    if (!name || !options)
        throw ZVRCoreException("Neither name nor options can be nil.");
    if (name->empty())
        throw ZVRCoreException("Name cannot be empty.");
    // The reserved name consists of allowed characters, so the loop below would let it through; it
    // belongs to the configure methods without a name.
    if (*name == kZVRDefaultAppName)
        throw ZVRCoreException("Name cannot be __ZVRAPP_DEFAULT.");
    // Only ASCII letters, digits and '_' (case ignored); anything else, non-ASCII included, is refused.
    for (char c : *name) {
        // "my_app2" passes and "my-app" is refused at the '-'. The explicit ranges keep the answer
        // independent of the locale, and the cast keeps bytes above 127 from turning negative.
        auto u = static_cast<unsigned char>(c);
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'))
            throw ZVRCoreException("App name should only contain Letters, Numbers and Underscore.");
    }
    std::lock_guard lock(classLock());
    if (registry().apps && registry().apps->contains(*name))
        throw ZVRCoreException("App named " + *name + " has already been configured.");
    initDiaglog();
    registerForNotifications();
    ZVRCoreLogDebug(kZVRLoggerCore, "I-COR000002", "Configuring app named " + *name);
    auto app = std::make_shared<ZVRApp>(*name, std::move(options));
    addAppToAppDictionary(app);
    if (!app->alreadySentConfigureNotification_) {
        sendNotificationsToSDKs(app);
        app->alreadySentConfigureNotification_ = true;
    }
}

std::shared_ptr<ZVRApp> ZVRApp::defaultApp()
{
    std::lock_guard lock(classLock());
    // Not having a default app is logged but not thrown, so callers must be ready for a null
    // pointer.
    if (!registry().defaultApp)
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000003",
            "The default Zevurivi app has not yet been configured. Add [ZVRApp configure] to your application "
            "initialization. Read more: https://docs.ze-weather.example/services/core");
    return registry().defaultApp;
}

std::shared_ptr<ZVRApp> ZVRApp::appNamed(std::string_view name)
{
    // Answers null, after logging an error, both when the name is unknown and when nothing was
    // configured at all.
    std::lock_guard lock(classLock());
    if (registry().apps) {
        auto it = registry().apps->find(std::string(name));
        if (it != registry().apps->end())
            return it->second;
    }
    ZVRCoreLogError(kZVRLoggerCore, "I-COR000004", "App with name " + std::string(name) + " does not exist.");
    return nullptr;
}

std::map<std::string, std::shared_ptr<ZVRApp>> ZVRApp::allApps()
{
    std::lock_guard lock(classLock());
    if (!registry().apps) {
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000005", "No app has been configured yet.");
        return {};
    }
    // Hands out a copy of the map made under the lock, so the caller can go through it while other
    // threads add or delete apps. The apps themselves are shared, not copied.
    return *registry().apps;
}

// Drops the registry's references without posting delete notifications and leaves the observers
// registered. Apps that callers still hold live on, but appNamed() no longer finds them.
void ZVRApp::resetApps()
{
    std::lock_guard lock(classLock());
    registry().defaultApp.reset();
    registry().apps.reset();
}

void ZVRApp::addAppToAppDictionary(const std::shared_ptr<ZVRApp>& app)
{
    if (!registry().apps)
        registry().apps.emplace();
    // The app is checked before it is stored, so one with an invalid ID does not show up in
    // appNamed() or allApps().
    if (!app->configureCore())
        throw ZVRCoreException("Configuration fails. It may be caused by an invalid RAVOVA_APP_ID in "
                               "RavovaService-Info.plist or set in the customized options.");
    (*registry().apps)[app->name_] = app;
    // Counted after the insertion, so the number includes this app: the first one reports 1.
    // Replacing an app of the same name leaves the count as it was.
    app->icoreConfiguration_.set_app_count(static_cast<std::int32_t>(registry().apps->size()));
    // The time written in the callback is the one logAppInfo() reads, so a configure also holds
    // back the activation report for the next day.
    sendLogsToDiaglog(app->icoreConfiguration_, [](bool) {
        // The record is queued on disk whatever this attempt did, so the report counts as made.
        char text[64];
        std::snprintf(text, sizeof text, "%f", platform::Clock::current().now().timeIntervalSince1970());
        writeStringToURL(text, filePathURLWithName(kZVRLastTimestampFileName));
    });
}

void ZVRApp::sendNotificationsToSDKs(const std::shared_ptr<ZVRApp>& app)
{
    platform::Dictionary userInfo{{std::string(kZVRAppNameKey), app->name_}};
    if (auto appID = app->options_->ravovaAppID())
        userInfo.set(std::string(kZVRRavovaAppIDKey), *appID);
    platform::NotificationCenter::defaultCenter().post(std::string(kZVRAppReadyToConfigureSDKNotification), classObject(), userInfo);
}

void ZVRApp::checkExpectedBundleID()
{
    // A mismatch is only logged, at info level; configuration goes on. Without an expected
    // identifier there is nothing to compare and nothing is said.
    auto expected = expectedBundleID();
    if (expected && !ZVRBundleUtil::hasBundleIdentifier(*expected, ZVRBundleUtil::relevantBundles()))
        ZVRCoreLogInfo(kZVRLoggerCore, "I-COR000008", bundleMismatchText(*expected));
}

std::optional<std::string> ZVRApp::actualBundleID()
{
    auto main = platform::Bundle::mainBundle();
    return main ? main->bundleIdentifier() : std::nullopt;
}

std::optional<std::string> ZVRApp::expectedBundleID()
{
    // Reads the default options dictionary, not the options of a particular app, so the answer is
    // the same for an app with customized options. A missing or non-text BUNDLE_ID gives nothing.
    auto dictionary = ZVROptions::defaultOptionsDictionary();
    if (!dictionary)
        return std::nullopt;
    const platform::Value* value = dictionary->find("BUNDLE_ID");
    if (!value || !value->asString())
        return std::nullopt;
    return *value->asString();
}

bool ZVRApp::validateAppID(const std::optional<std::string>& appID)
{
    if (!appID || appID->empty())
        return false;
    // The version prefix: the leading digits and their colon ("1:").
    std::size_t digits = leadingDigits(*appID);
    // The size test has to come before the index: "123" is all digits and has no character behind
    // them. "1:1234:ios:ab12" has one leading digit, which makes the version "1:".
    if (digits == 0 || digits == appID->size() || (*appID)[digits] != ':')
        return false;
    std::string_view version = std::string_view(*appID).substr(0, digits + 1);
    // Only versions 1 and 2 have known rules. An ID with another numbered prefix, such as "3:abc",
    // is accepted without looking at the rest.
    if (version != "1:" && version != "2:")
        return true;
    return validateAppIDFormat(*appID, version) && validateAppIDFingerprint(*appID, version);
}

bool ZVRApp::validateAppIDFormat(std::string_view appID, std::string_view version)
{
    if (version.empty() || version.back() != ':' || appID.substr(0, version.size()) != version)
        return false;
    // The rest is "<project number>:ios:<lower-case hexadecimal>", scanned by hand: a regular
    // expression engine would recurse once per character of a file's (possibly huge) value.
    std::string_view rest = appID.substr(version.size());
    // For "1:1234:ios:ab12" the rest is "1234:ios:ab12": four digits, then ":ios:", which is five
    // characters long, so the hexadecimal part starts at index 9 and is "ab12".
    std::size_t digits = leadingDigits(rest);
    if (digits == 0 || !rest.substr(digits).starts_with(":ios:"))
        return false;
    std::string_view hex = rest.substr(digits + 5);
    return !hex.empty() && std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Splits the ID at its colons and reads the fourth part as a hexadecimal number. For version 1 it
// is enough that the number can be read; for version 2 it must also equal the hash of the running
// bundle's identifier.
bool ZVRApp::validateAppIDFingerprint(std::string_view appID, std::string_view version)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : appID) {
        if (c == ':') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last part has no colon behind it and is added here. Sixteen hexadecimal digits fill 64
    // bits exactly, so the length limit keeps the sum below from overflowing.
    parts.push_back(current);
    if (parts.size() != 4 || parts[3].empty() || parts[3].size() > 16)
        return false;
    std::uint64_t fingerprint = 0;
    for (char c : parts[3]) {
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        // "ab12" builds up as 10, 171, 2737 and 43794.
        fingerprint = fingerprint * 16 + static_cast<std::uint64_t>(digit);
    }
    if (version == "1:")
        return true;
    std::string bundleID = actualBundleID().value_or("");
    if (fingerprint != ZVRHash::calculatedFingerprintForString(bundleID)) {
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000010",
            "The fingerprint portion of RAVOVA_APP_ID in the plist file " + fileArguments()
                + " does not match the expected value for the bundle identifier '" + bundleID + "'.");
        return false;
    }
    return true;
}

bool ZVRApp::isAppIDValid() const
{
    if (validateAppID(options_->ravovaAppID()))
        return true;
    ZVRCoreLogError(kZVRLoggerCore, "I-COR000009",
        "The RAVOVA_APP_ID either in the plist file " + fileArguments()
            + " or the one set in the customized options is invalid. If you are using the plist file, use the iOS "
              "version of bundle identifier to download the file, and do not manually edit the RAVOVA_APP_ID. You may "
              "change your app's bundle identifier to '"
            + expectedBundleID().value_or("") + "'. Or you can download a new configuration file that matches your bundle identifier from "
            + std::string(kZVRServicesConsoleAddress) + " and replace the current one.");
    return false;
}

bool ZVRApp::configureCore()
{
    checkExpectedBundleID();
    // Validity comes first: an app that fails here is not described in its record and does not
    // start measurement, and the false answer makes addAppToAppDictionary() throw.
    if (!isAppIDValid()) {
        if (options_->usingOptionsFromDefaultPlist())
            populateLogProto(icoreConfiguration_, errorForInvalidAppID());
        return false;
    }
    populateLogProtoWithCommonInfo(icoreConfiguration_);
    populateLogProtoWithInstalledServices(icoreConfiguration_);
    // Ends up true only for the default app with options from the default file. A named app, or a
    // default app with customized options, reports false.
    icoreConfiguration_.set_use_default_app(false);
    if (name_ == kZVRDefaultAppName) {
        auto& classes = platform::ClassRegistry::shared();
        if (classes.isRegistered(kZVRMeasurementClassName)) {
            // The capability is asked for before an engine is created. A class that is registered
            // but lacks it is passed over without a message; the error below is for a class that
            // is not registered.
            if (classes.respondsTo(kZVRMeasurementClassName, kZVRMeasurementStartCapability))
                if (auto engine = classes.create<ZVRMeasurementEngineClass>(kZVRMeasurementClassName))
                    engine->startWithConfiguration(ZVRConfiguration::sharedInstance().analyticsConfiguration(), options_);
        } else {
            ZVRCoreLogError(kZVRLoggerCore, "I-COR000022", "Zevurivi Analytics is not available.");
        }
        if (options_->usingOptionsFromDefaultPlist())
            icoreConfiguration_.set_use_default_app(true);
    }
    return true;
}

// Removes the app by name and reports through `completion` whether it was there. The name is free
// to be configured again afterwards.
void ZVRApp::deleteApp(const std::function<void(bool)>& completion)
{
    std::lock_guard lock(classLock());
    if (registry().apps && registry().apps->contains(name_)) {
        ZVRCoreLogDebug(kZVRLoggerCore, "I-COR000006", "Deleting app named " + name_);
        // The registry gives up its references here, and members are still read below, so the
        // caller must hold a shared pointer of its own until this returns.
        registry().apps->erase(name_);
        if (name_ == kZVRDefaultAppName)
            registry().defaultApp.reset();
        if (!alreadySentDeleteNotification_) {
            platform::NotificationCenter::defaultCenter().post(std::string(kZVRAppDeleteNotification), classObject(),
                platform::Dictionary{{std::string(kZVRAppNameKey), name_}});
            alreadySentDeleteNotification_ = true;
        }
        // Runs on the calling thread, before deleteApp() returns and with classLock() still held;
        // code in it that waits for another thread needing that lock would hang.
        if (completion)
            completion(true);
        return;
    }
    ZVRCoreLogError(kZVRLoggerCore, "I-COR000007", "App does not exist.");
    if (completion)
        completion(false);
}

void ZVRApp::getTokenForcingRefresh(bool forceRefresh, TokenCallback callback) const
{
    // Without an implementation set, the callback is still called, at once and with nothing in
    // both places, so a caller waiting for an answer gets one.
    if (getTokenImplementation_) {
        getTokenImplementation_(forceRefresh, std::move(callback));
        return;
    }
    if (callback)
        callback(std::nullopt, std::nullopt);
}

void ZVRApp::initDiaglog()
{
    std::lock_guard lock(classLock());
    // Runs at every configure, which simply sets the same values again. When no identifier can be
    // read or stored, the logger is left without a new one and configuration goes on.
    auto diaglog = ZVRDiaglogLogger::sharedInstance();
    diaglog->setServerURL(std::string(kZVRDiaglogDefaultEndpoint));
    if (auto install = installString())
        diaglog->setInstallIdentifier(*install);
}

// Usage records ----------------------------------------------------------------------------------

int ZVRApp::mapFromServiceStringToTypeEnum(std::string_view service)
{
    // The lookup is case-sensitive: "Auth" is found, "auth" gives UnknownSdkService. std::less<>
    // lets a string_view be looked up without building a string.
    static const std::map<std::string, int, std::less<>> table = {
        {"Ads", Record::Ads}, {"Invites", Record::Invites}, {"Messaging", Record::Messaging}, {"Crash", Record::Crash},
        {"Measurement", Record::Measurement}, {"RemoteConfig", Record::RemoteConfig}, {"Database", Record::Database},
        {"DynamicLinks", Record::DynamicLinks}, {"Auth", Record::Auth}, {"Storage", Record::Storage},
        {"Analytics", Record::Analytics}, {"SignIn", Record::SignIn},
    };
    auto it = table.find(service);
    return it == table.end() ? Record::UnknownSdkService : it->second;
}

void ZVRApp::populateLogProto(Record& record, const std::optional<platform::Error>& error)
{
    auto* info = record.mutable_error_info();
    // Cleared first, so an error from an earlier use of the record does not remain when this call
    // has none to report.
    info->Clear();
    if (error) {
        info->set_has_error(true);
        info->set_error_code(static_cast<std::int32_t>(error->code()));
        info->set_error_domain(error->domain());
    }
}

void ZVRApp::populateLogProtoWithCommonInfo(Record& record) const
{
    // Each of the optional values is set only when it is present and not empty, so an unset field
    // tells that the value was not known.
    record.set_pod_name(Record::Zevurivi);
    if (auto appID = nonEmpty(options_->ravovaAppID()))
        record.set_app_id(*appID);
    if (auto bundleID = nonEmpty(expectedBundleID()))
        record.set_bundle_id(*bundleID);
    if (auto install = nonEmpty(installString()))
        record.set_install(*install);
    if (std::string model = deviceModel(); !model.empty())
        record.set_device_model(model);
    if (std::string version = platform::DeviceProfile::current().systemVersion; !version.empty())
        record.set_os_version(version);
    record.set_min_supported_ios_version("60000");
}

void ZVRApp::populateLogProtoWithInstalledServices(Record& record)
{
    // A service counts as installed only when every class of its probe is registered.
    struct Probe {
        std::vector<std::string_view> classes;
        Record::ServiceType service;
    };
    static const std::vector<Probe> probes = {
        {{"ADSBannerView"}, Record::Ads},
        {{"ZVRInvites"}, Record::Invites},
        {{"ZVRMessaging"}, Record::Messaging},
        {{"ZVRRemoteConfig"}, Record::RemoteConfig},
        {{"RDBClient"}, Record::Crash},
        {{"RUZOzodidavo"}, Record::Measurement},
        {{"ZVRDatabase"}, Record::Database},
        {{"ZVRDynamicLinks"}, Record::DynamicLinks},
        {{"ZVRAuth"}, Record::Auth},
        {{"ZVRStorage"}, Record::Storage},
        {{"SGNSignIn", "SGNContext"}, Record::SignIn},
        {{"WAT", "SGNContext"}, Record::Analytics},
    };
    auto& classes = platform::ClassRegistry::shared();
    for (const Probe& probe : probes) {
        // "SGNContext" alone reports nothing: SignIn needs "SGNSignIn" with it and Analytics needs
        // "WAT". With all three registered, both services are added, in the order of the table.
        bool present = true;
        for (std::string_view name : probe.classes)
            present = present && classes.isRegistered(name);
        if (present)
            record.add_sdk_service_installed(probe.service);
    }
}

void ZVRApp::sendLogsWithServiceName(
    std::string_view serviceName, std::string_view version, const std::optional<platform::Error>& error)
{
    // Starts from a fresh record, so nothing of the app's own core record is carried along, while
    // the common fields still describe this app.
    Record record;
    record.set_configuration_type(Record::Sdk);
    record.set_sdk_name(static_cast<Record::ServiceType>(mapFromServiceStringToTypeEnum(serviceName)));
    record.set_sdk_version(std::string(version));
    populateLogProtoWithCommonInfo(record);
    populateLogProto(record, error);
    sendLogsToDiaglog(record, nullptr);
}

void ZVRApp::sendLogsToDiaglog(const Record& record, std::function<void(bool)> completion)
{
    ZVR_DIAGLOGLogEvent event;
    // Serialised before the lock is taken, so the event holds its own copy and the caller's record
    // may change or go away afterwards.
    event.set_source_extension(record.SerializeAsString());
    std::lock_guard lock(classLock());
    auto diaglog = ZVRDiaglogLogger::sharedInstance();
    // The event is logged before the flush is asked for, so that the flush covers it. `completion`
    // may be null, as for records sent without a timestamp to write.
    diaglog->logEvent(std::move(event), kZVRServiceCoreLogSource, std::string(kZVRUsageRecordAccount));
    diaglog->flushWithCompletionHandler(std::move(completion));
}

std::string ZVRApp::deviceModel()
{
    // Read once for the life of the process.
    static const std::string model = platform::DeviceProfile::current().machine;
    return model;
}

// Gives the path whether or not the file exists, but creates its folder, open to the owner alone,
// on the way. Nothing comes back when the folder cannot be made; stringAtURL() and
// writeStringToURL() accept that and give up in turn.
std::optional<std::string> ZVRApp::filePathURLWithName(std::string_view name)
{
    std::lock_guard lock(classLock());
    std::string directory = platform::Container::applicationSupportPath() + "/Ravova/ZVRApp";
    if (!platform::FileManager::defaultManager()->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create, 0700))
        return std::nullopt;
    // A process killed while writing one of these files leaves its temporary copy behind; whoever
    // comes to the folder next removes those, as nothing else ever would.
    platform::TemporaryFile::removeStaleFiles(directory);
    return directory + "/" + std::string(name);
}

namespace {
// The files kept here hold an identifier or a time: anything far larger is no file of ours.
constexpr std::uint64_t kLargestFile = 64 * 1024;
} // namespace

std::optional<std::string> ZVRApp::stringAtURL(const std::optional<std::string>& path)
{
    if (!path)
        return std::nullopt;
    auto contents = platform::FileManager::defaultManager()->contentsAtPath(*path, kLargestFile);
    // Only an error that damageOf() recognises as damage moves the file; after any other failed
    // read it stays in place. installString() relies on this difference when it looks for the file
    // again.
    if (!contents) {
        // A link, a pipe or a huge file where the file belongs: set aside, as if it were missing.
        if (std::optional<std::string> why = platform::DamagedFiles::damageOf(contents.error()))
            (void)platform::DamagedFiles::setAside("ZVRApp", *path, *why, "what it held was lost");
        return std::nullopt;
    }
    // An empty file gives an empty text, not nothing, so callers can tell it from a file that is
    // missing or could not be read.
    return std::string(contents->begin(), contents->end());
}

bool ZVRApp::writeStringToURL(std::string_view string, const std::optional<std::string>& path)
{
    std::lock_guard lock(classLock());
    if (!path)
        return false;
    // What stands at the name and is no file of ours (a link, a pipe, a second name of a file
    // elsewhere, a huge file) is set aside once, with its line, rather than replaced in silence.
    if (platform::Result<void> standing = platform::ContainerFile::check(*path, kLargestFile); !standing)
        if (std::optional<std::string> why = platform::DamagedFiles::damageOf(standing.error()))
            (void)platform::DamagedFiles::setAside("ZVRApp", *path, *why, "what it held was lost");
    // Written atomically, so a reader finds either the old text or the new one in full, and
    // readable by the owner alone.
    auto files = platform::FileManager::defaultManager();
    if (!files->writeFileAtomically(*path, string, 0600))
        return false;
    (void)files->setExcludedFromBackup(*path, true);
    // Excluding the file from backup is best effort: the text is stored by now, so a failure there
    // does not make the write a failed one.
    return true;
}

// Returns the stored identifier, or makes and stores a new one. The lock covers the whole check
// and write, so two threads cannot both find the file missing and create different identifiers.
std::optional<std::string> ZVRApp::installString()
{
    std::lock_guard lock(classLock());
    auto path = filePathURLWithName(kZVRInstallFileName);
    if (!path)
        return std::nullopt;
    auto files = platform::FileManager::defaultManager();
    if (files->attributesOfItemAtPath(*path)) {
        // An existing file keeps the identity: a read that fails now must not mint a new one (unless
        // what stood there was no file of ours and went aside).
        auto contents = stringAtURL(path);
        if (contents && isInstallIdentifier(*contents))
            return contents;
        // An empty file fails this test and the next one, so it is overwritten with a new
        // identifier without being set aside.
        if (contents && !contents->empty()) {
            // Bytes flipped or zeroed, or written by something else: whatever it holds is no
            // identifier of this install, and sent as one it would name no install at all. It goes
            // aside (said once) and the install gets a new identifier; one that cannot be moved is
            // neither sent nor written over.
            if (!platform::DamagedFiles::setAside("ZVRApp", *path, "it holds no install identifier", "a new install identifier is made"))
                return std::nullopt;
        } else if (!contents && files->attributesOfItemAtPath(*path)) {
            // The read failed and the file is still there, so the identity may yet be readable
            // later; this call goes without one. Had stringAtURL() set the file aside, the second
            // look would find nothing and a new identifier would be made.
            return std::nullopt;
        }
    }
    std::string identifier = platform::UUID().UUIDString();
    // An identifier that could not be stored is not handed out: the next call would make a
    // different one, and a single install would appear as several.
    if (!writeStringToURL(identifier, path))
        return std::nullopt;
    return identifier;
}

void ZVRApp::registerForNotifications()
{
    std::lock_guard lock(classLock());
    // The token list doubles as the mark of being registered, so configuring several apps still
    // gives one report per activation. Once the tokens are cleared, the next configure registers
    // again.
    if (!registry().observers.empty())
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    registry().observers.push_back(center.addObserver(
        platform::kApplicationDidBecomeActiveNotification, nullptr, nullptr, [](const platform::Notification&) { logAppInfo(); }));
    // The tokens must be kept in the registry, since removeObserver() is called with them later.
    registry().observers.push_back(center.addObserver(platform::kApplicationWillTerminateNotification, nullptr, nullptr,
        [](const platform::Notification&) { removeZVRAppFromNotificationCenter(); }));
}

void ZVRApp::removeZVRAppFromNotificationCenter()
{
    std::lock_guard lock(classLock());
    for (const auto& token : registry().observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    registry().observers.clear();
}

// Sends a small usage record on activation, unless the stored time lies within 86400 seconds (one
// day) of now.
void ZVRApp::logAppInfo()
{
    std::lock_guard lock(classLock());
    // Stays 0 when the file is missing or holds no finite number, which puts the last report far
    // in the past and lets this one go out.
    double last = 0;
    if (auto text = stringAtURL(filePathURLWithName(kZVRLastTimestampFileName))) {
        char* end = nullptr;
        double parsed = std::strtod(text->c_str(), &end);
        // strtod() leaves `end` at the start of the text when it finds no number; that is how
        // unreadable text is told from a stored 0.
        if (end != text->c_str() && std::isfinite(parsed))
            last = parsed;
    }
    double now = platform::Clock::current().now().timeIntervalSince1970();
    // With 1000000 stored, a call at 1086400 still returns and one at 1086401 reports. The
    // absolute value matters when the clock was set back: a stored time more than a day ahead
    // would otherwise block reports until the clock caught up.
    if (std::fabs(now - last) <= 86400)
        return;
    Record record;
    if (auto bundleID = expectedBundleID())
        record.set_bundle_id(*bundleID);
    record.set_device_model(deviceModel());
    // `now` is captured, so the time written is that of this check and not of the moment the
    // logger answers.
    sendLogsToDiaglog(record, [now](bool) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", now);
        writeStringToURL(text, filePathURLWithName(kZVRLastTimestampFileName));
    });
}

// Association registry ---------------------------------------------------------------------------

std::shared_ptr<void> ZVRAppAssociationRegistration::registeredObjectWithHost(
    const std::shared_ptr<void>& host, const std::string& key, const std::function<std::shared_ptr<void>()>& creationBlock)
{
    // Holds the objects made for one host. The reference is weak, so the table does not keep the
    // host alive; the objects, though, are owned here until the entry is swept.
    struct HostEntry {
        std::weak_ptr<void> host;
        // A null entry is the placeholder of a creation under way.
        std::map<std::string, std::shared_ptr<void>> objects;
    };
    static std::map<const void*, HostEntry> table;
    std::lock_guard lock(ZVRApp::classLock());
    // Must come before the lookup: entries are keyed by address, and a new host placed where a
    // dead one stood would otherwise be given the old host's objects. Objects of a dead host are
    // therefore released at the next call, not when the host dies.
    std::erase_if(table, [](const auto& entry) { return entry.second.host.expired(); });
    HostEntry& entry = table[host.get()];
    entry.host = host;
    auto found = entry.objects.find(key);
    if (found != entry.objects.end()) {
        // The lock is recursive, so a creationBlock that asks for its own host and key gets this
        // far on the same thread. Throwing stops what would be endless recursion.
        if (!found->second)
            throw ZVRAssociationReentryError("host: " + std::to_string(reinterpret_cast<std::uintptr_t>(host.get())) + " key: " + key);
        return found->second;
    }
    entry.objects[key] = nullptr;
    std::shared_ptr<void> created;
    try {
        created = creationBlock ? creationBlock() : nullptr;
    } catch (...) {
        // Without this the placeholder would stay behind, and every later request for the key
        // would be taken for a re-entry. The caller still gets the original exception.
        table[host.get()].objects.erase(key);
        throw;
    }
    // Looked up afresh because creationBlock may have called back in for another key or host, and
    // such a call sweeps and changes the table.
    HostEntry& after = table[host.get()];
    // A null result is not remembered: the placeholder goes, and the next request runs its
    // creationBlock again.
    if (created)
        after.objects[key] = created;
    else
        after.objects.erase(key);
    return created;
}

} // namespace zvr

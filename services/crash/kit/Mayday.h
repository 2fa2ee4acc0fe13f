#pragma once
// Mayday: the crash-reporting kit's one public object. The application hands its shared instance to
// the kit host, which starts it once per process:
//
//   Mayday::sharedInstance()->setDelegate(delegate);        // optional, before starting
//   Harbor::with({Mayday::sharedInstance()});               // or Mayday::startWithAPIKey(key)
//   ...
//   Mayday::sharedInstance()->shutdown();                   // at exit: ends the kit's queues
//
// Starting makes the crash file manager, the beta controller for distribution builds with a beta
// token, and the crash reporting controller (which installs the crash handlers and hands earlier
// runs' reports to the upload), then starts the event kit, found by name so neither kit links the
// other. Afterwards the object records user identity, custom keys, errors and custom exceptions,
// and relays report and crash callbacks to the application's delegate.
//
// The debug switch only changes what is logged: setDebugMode stores its argument, and certificate
// pinning never depends on it.
//
// Thread: any; start-up runs on the thread that first starts the kit (normally the main thread).
// Delegate callbacks: see MaydayDelegate.

#include "services/crash/MDYStackFrame.h"
#include "services/crash/kit/MDYBetaController.h"
#include "services/crash/kit/MDYCrashReportingController.h"
#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYReport.h"
#include "services/kithost/Harbor.h"

#include "platform/core/Date.h"
#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Mayday;

// The application's answers, each optional: an empty function is a method the delegate does not
// implement, and the kit acts as without it.
struct MaydayDelegate {
    // A read-only snapshot of each earlier report, on the main queue; the report is sent regardless.
    std::function<void(Mayday&, std::shared_ptr<MDYReport>)> maydayDidDetectReportForLastExecution;
    // Each earlier report, on the start thread; call `submit` exactly once (any thread, any time).
    std::function<void(Mayday&, std::shared_ptr<MDYReport>, std::function<void(bool submit)>)>
        maydayDidDetectReportForLastExecutionCompletionHandler;
    std::function<bool(Mayday&)> maydayCanUseBackgroundSessions;
    // At crash time, on the crashing thread, after the record is written: must not block or allocate.
    std::function<void(Mayday&)> maydayDidDetectCrash;
    std::function<bool(Mayday&, int signal)> maydayEnsureDeliveryOfUnixSignal;
    // Older forms, on the main queue after the report was handed on.
    std::function<void(Mayday&, std::shared_ptr<MDYCrashReport>)> maydayDidDetectCrashDuringPreviousExecutionReport;
    std::function<void(Mayday&)> maydayDidDetectCrashDuringPreviousExecution;
};

class Mayday final : public HBRKitInstance,
                     public MDYCrashReportingControllerDelegate,
                     public MDYBetaControllerDelegate,
                     public std::enable_shared_from_this<Mayday> {
public:
    static constexpr const char* kClassName = "Mayday";

    static std::shared_ptr<Mayday> sharedInstance();
    // The kit class "Mayday" in the kit host's registry (registered with the shared instance).
    static HBRKitClassPtr mayDayKitClass();
    static std::string bundleIdentifier();
    static std::string kitDisplayVersion();
    static std::string kitBuildVersion();
    static void initializeIfNeeded();
    static std::shared_ptr<Mayday> startWithAPIKey(const std::string& key);
    static std::shared_ptr<Mayday> startWithAPIKey(const std::string& key, std::shared_ptr<MaydayDelegate> delegate);
    // Deprecated forms: the delay is ignored (a warning is logged) and the kit starts at once.
    static std::shared_ptr<Mayday> startWithAPIKeyAfterDelay(const std::string& key, double delay);
    static std::shared_ptr<Mayday> startWithAPIKeyDelegateAfterDelay(const std::string& key,
        std::shared_ptr<MaydayDelegate> delegate, double delay);

    HBRKitClassPtr kitClass() const override { return mayDayKitClass(); }
    std::string version() const { return kitDisplayVersion(); }

    // Runs the start block once per process.
    void start();
    // Ends the kit's background work (work queue, uploads); the handlers stay installed.
    void shutdown();

    void setDelegate(std::shared_ptr<MaydayDelegate> delegate);
    std::shared_ptr<MaydayDelegate> delegate() const;
    void setDebugMode(bool debug);
    bool debugMode() const;
    std::optional<std::string> APIKey() const;
    std::string installID() const;
    bool isFirstInstall() const;
    bool isMaydayStarted() const;
    std::shared_ptr<MDYCrashReportingController> crashReportingController() const;
    std::shared_ptr<MDYBetaController> betaController() const;

    void setUserIdentifier(const std::optional<std::string>& identifier);
    void setUserName(const std::optional<std::string>& name);
    void setUserEmail(const std::optional<std::string>& email);
    void setObjectValue(const std::optional<std::string>& value, const std::string& key);
    void setIntValue(int64_t value, const std::string& key);
    void setBoolValue(bool value, const std::string& key);
    void setFloatValue(float value, const std::string& key);
    void setDevelopmentPlatformName(const std::optional<std::string>& name);
    void setDevelopmentPlatformVersion(const std::optional<std::string>& version);
    // Write-only: logged, nothing.
    std::optional<std::string> developmentPlatformName() const;
    std::optional<std::string> developmentPlatformVersion() const;

    void recordError(const std::string& domain, int64_t code, const MDYKVEntries& userInfo = {},
        const MDYKVEntries& additionalUserInfo = {});
    void recordCustomExceptionName(const std::string& name, const std::string& reason,
        const std::vector<MDYStackFrame>& frameArray);
    // Stops the process at once with a trap instruction.
    [[noreturn]] void crash();
    [[noreturn]] void throwException();

    // A custom event of the application, handed to the event kit when one is registered (nothing
    // otherwise). The class forms send it to the shared instance.
    void logEvent(const std::string& name);
    void logEvent(const std::string& name, const std::optional<platform::Dictionary>& attributes);
    static void logEventNamed(const std::string& name);
    static void logEventNamed(const std::string& name, const std::optional<platform::Dictionary>& attributes);

    // Web pages: a load request the application's web view is about to make; true when it was the
    // error bridge's own (the web view must not load it). A message posted to the script message
    // handler "mayday"; false (logged) when it was no dictionary.
    bool handleWebViewShouldStartLoad(const std::string& address);
    bool userContentControllerDidReceiveScriptMessage(const platform::Value& body);

    // MDYBetaControllerDelegate
    std::optional<std::string> APIKeyForBetaController(MDYBetaController&) override { return APIKey(); }
    std::shared_ptr<MDYSettings> settingsForBetaController(MDYBetaController&) override;

    // MDYCrashReportingControllerDelegate
    bool shouldInstallCrashCallback() override;
    void detectedCrash() override;
    bool reportingControllerCanUseBackgroundSessions(MDYCrashReportingController&) override;
    bool reportingControllerMustInformDelegateOfReports(MDYCrashReportingController&) override;
    void reportingControllerDidDetectReportForLastExecution(MDYCrashReportingController&,
        const std::shared_ptr<MDYInternalReport>& report, std::function<void(bool submit)> completion) override;
    void reportingControllerInternalDidDetectReportForLastExecution(MDYCrashReportingController&,
        const std::shared_ptr<MDYInternalReport>& report) override;
    bool reportingControllerEnsureDeliveryOfUnixSignal(MDYCrashReportingController&, int signal) override;
    std::optional<std::string> APIKeyForCrashReportingController(MDYCrashReportingController&) override { return APIKey(); }
    std::string installIDForCrashReportingController(MDYCrashReportingController&) override { return installID(); }
    bool isFirstInstallForCrashReportingController(MDYCrashReportingController&) override { return isFirstInstall(); }
    std::string executionIdentifierForCrashReportingController(MDYCrashReportingController&) override;
    std::shared_ptr<MDYSettings> settingsForCrashReportingController(MDYCrashReportingController&) override;

    // Tells the event kit, when one is registered, that the previous run crashed on `date`.
    static void notifyEventKitOfPreviousCrash(const std::optional<platform::Date>& date);
    // Hands a custom event to the event kit, when one that takes them is registered.
    static void logEventKitCustomEvent(const std::string& name, const std::optional<platform::Dictionary>& attributes);
    // Starts the event kit, when one is registered.
    static void startEventKit(const std::optional<std::string>& betaToken);

private:
    Mayday() = default;
    void warnDelegateAboutMethods();

    mutable std::mutex mutex_;
    std::once_flag started_;
    std::shared_ptr<MaydayDelegate> delegate_;
    std::shared_ptr<MDYCrashReportingController> crashReportingController_;
    std::shared_ptr<MDYBetaController> betaController_;
    // The delegate's crash callback as it was when the handlers were installed; read at crash time.
    std::once_flag crashCallbackSet_;
    std::function<void(Mayday&)> crashCallback_;
};

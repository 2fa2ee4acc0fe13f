/*
 * Presents the crash kit to the application as one process-wide object and passes its calls on to
 * Harbor, the user log, the controllers and the event kit. The start calls set the delegate and
 * key and then hand the object to Harbor; start(), reached through the kit class's
 * initializeIfNeeded, builds the beta controller first because its token goes to both the crash
 * controller and the event kit. The controllers then call back here, and the answers come from the
 * delegate or Harbor. mutex_ guards the delegate and both controllers, whose getters copy the
 * pointer out so that calls run without the lock.
 */
#include "services/crash/kit/Mayday.h"

#include "platform/foundation/StoreFaults.h"

#include "services/crash/MDYException.h"
#include "services/crash/MDYUserLogging.h"
#include "services/crash/MDYUtilities.h"
#include "services/crash/kit/MDYApplicationFacts.h"
#include "services/crash/kit/MDYBetaToken.h"
#include "services/crash/kit/MDYWebViewErrorBridge.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYKitConstants.h"
#include "services/kithost/HBRApplicationFacts.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/SharedDefault.h"

#include <cstdio>
#include <stdexcept>

#if __has_include("services/events/TLYTallyClass.h")
#include "services/events/TLYTallyClass.h"
// Set when the event kit's header can be included. Otherwise the three functions that forward to
// that kit have empty bodies, hence their maybe_unused parameters.
#define MDY_HAS_EVENT_KIT_INTERFACE 1
#endif

// The exception throwException raises; uncaught, the terminate handler records it by this name.
class MaydayTestException : public std::runtime_error {
public:
    MaydayTestException() : std::runtime_error("This is a test exception raised by Mayday") {}
};

namespace {

// The lambdas capture nothing and call static functions, so describing the kit neither holds nor
// makes a Mayday object; running initializeIfNeeded does make it.
std::shared_ptr<const HBRKitClass> makeKitClass()
{
    auto kit = std::make_shared<HBRKitClass>();
    kit->name = Mayday::kClassName;
    kit->bundleIdentifier = [] { return Mayday::bundleIdentifier(); };
    kit->kitDisplayVersion = [] { return Mayday::kitDisplayVersion(); };
    kit->kitBuildVersion = [] { return Mayday::kitBuildVersion(); };
    kit->initializeIfNeeded = [] { Mayday::initializeIfNeeded(); };
    return kit;
}

// "%g" keeps six significant digits: 0.1f, widened to 0.10000000149, prints as "0.1", and 1234567
// as "1.23457e+06".
std::string describe(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

std::shared_ptr<Mayday> Mayday::sharedInstance()
{
    // Made once for the process: its making registers the kit's class.
    static platform::SharedDefault<Mayday> instance(
        [] {
            HBRRegisterKitClass(mayDayKitClass());
            return std::shared_ptr<Mayday>(new Mayday());
        },
        platform::OnResetAll::KeepFirstMade);
    return instance.get();
}

HBRKitClassPtr Mayday::mayDayKitClass()
{
    // Kept for the process, so each call returns the same kit object.
    static const HBRKitClassPtr kit = makeKitClass();
    return kit;
}

std::string Mayday::bundleIdentifier()
{
    return kMDYKitIdentifier;
}

std::string Mayday::kitDisplayVersion()
{
    return kMDYKitDisplayVersion;
}

std::string Mayday::kitBuildVersion()
{
    return kMDYKitBuildVersion;
}

// May be called repeatedly, since start() does its work once.
void Mayday::initializeIfNeeded()
{
    sharedInstance()->start();
}

std::shared_ptr<Mayday> Mayday::startWithAPIKey(const std::string& key)
{
    return startWithAPIKey(key, nullptr);
}

std::shared_ptr<Mayday> Mayday::startWithAPIKey(const std::string& key, std::shared_ptr<MaydayDelegate> delegate)
{
    std::shared_ptr<Mayday> mayday = sharedInstance();
    // A null delegate leaves the present one in place, so the overload without a delegate does not
    // clear one set earlier.
    if (delegate)
        mayday->setDelegate(std::move(delegate));
    // The delegate and key are in place before Harbor receives the kit, so a start that follows
    // from it finds both.
    Harbor::sharedSDK()->setAPIKey(key);
    Harbor::with({std::static_pointer_cast<HBRKitInstance>(mayday)});
    return mayday;
}

// The delay is ignored: the kit starts at once, as with startWithAPIKey().
std::shared_ptr<Mayday> Mayday::startWithAPIKeyAfterDelay(const std::string& key, double)
{
    MDYConsoleLog("[Mayday] Warning, startWithAPIKey:afterDelay: is deprecated.");
    return startWithAPIKey(key);
}

std::shared_ptr<Mayday> Mayday::startWithAPIKeyDelegateAfterDelay(const std::string& key,
    std::shared_ptr<MaydayDelegate> delegate, double)
{
    MDYConsoleLog("[Mayday] Warning, startWithAPIKey:delegate:afterDelay: is deprecated.");
    return startWithAPIKey(key, std::move(delegate));
}

void Mayday::start()
{
    // Concurrent callers wait here until the first has finished. Nothing called from this block
    // may call start() again, as it would wait on itself.
    std::call_once(started_, [this] {
        // Taken before any other work, so time measured from it includes the beta setup.
        const uint64_t mark = MDYMonotonicTimeMark();
        MDYConsoleLog(std::string("[Mayday] Version ") + kMDYKitDisplayVersion + " (" + kMDYKitBuildVersion + ")");
        if (MDYDebugEnabled()) {
            MDYConsoleLog("[Mayday] Running on " + HBRHostModelIdentifier() + ", " + HBRHostOSDisplayVersion() + " ("
                + HBRHostOSBuildVersion() + ")");
        }
        // The queued block holds a weak pointer so that waiting in the queue does not keep the
        // object alive.
        std::weak_ptr<Mayday> weak = weak_from_this();
        platform::OperationQueue::mainQueue()->addOperationWithBlock([weak] {
            if (const auto self = weak.lock())
                self->warnDelegateAboutMethods();
        });
        auto fileManager = std::make_shared<MDYFileManager>();
        std::optional<std::string> betaToken;
        if (MDYBetaController::isBetaSupported()) {
            auto beta = MDYBetaController::initWithDelegate(
                std::static_pointer_cast<MDYBetaControllerDelegate>(shared_from_this()), MDYBetaTokenRead());
            {
                // The controller is stored before it starts, so betaController() already finds it
                // during the start. The lock covers the store alone: a callback made while
                // starting may need mutex_ itself.
                std::lock_guard lock(mutex_);
                betaController_ = beta;
            }
            if (!beta->start())
                MDYConsoleLog("[Mayday] Beta could not be initialized");
            // Read whether or not the beta start succeeded; a failed beta does not hold back crash
            // reporting.
            betaToken = beta->betaToken();
        }
        auto controller = MDYCrashReportingController::create(fileManager,
            std::static_pointer_cast<MDYCrashReportingControllerDelegate>(shared_from_this()));
        {
            // From this store on isMaydayStarted() is true, so before the controller has started,
            // and it stays true if that start fails.
            std::lock_guard lock(mutex_);
            crashReportingController_ = controller;
        }
        // A storage fault (a read-only container, a full disk) has been said once already.
        if (!controller->startWithProfilingMark(mark, betaToken) && !platform::StoreFaults::hasFailed("Mayday"))
            MDYConsoleLog("[Mayday] Crash reporting could not be initialized");
        // Runs even when crash reporting could not be initialized. The token is empty where beta
        // is not supported.
        startEventKit(betaToken);
    });
}

// Does nothing before start(), when both pointers are null. The controllers are stopped but stay
// stored, so isMaydayStarted() remains true afterwards.
void Mayday::shutdown()
{
    if (const auto beta = betaController())
        beta->stop();
    if (const auto controller = crashReportingController())
        controller->shutdown();
}

void Mayday::warnDelegateAboutMethods()
{
    // The delegate is read when the queued check runs, so one set shortly after start() is still
    // looked at. An empty function member stands for a method the delegate does not implement.
    const std::shared_ptr<MaydayDelegate> d = delegate();
    if (!d)
        return;
    if (d->maydayDidDetectCrashDuringPreviousExecutionReport || d->maydayDidDetectCrashDuringPreviousExecution)
        MDYConsoleLog("[Mayday] The Mayday delegate implements deprecated methods.  Please see Mayday.h for details.");
    if (d->maydayCanUseBackgroundSessions && d->maydayCanUseBackgroundSessions(*this) && MDYApplicationIsExtension())
        MDYConsoleLog("[Mayday] Background sessions are not supported in extensions. Please see Mayday.h for details.");
}

void Mayday::setDelegate(std::shared_ptr<MaydayDelegate> delegate)
{
    {
        std::lock_guard lock(mutex_);
        // The old delegate is let go after the lock: its functions may own anything.
        delegate_.swap(delegate);
    }
    // Asked after the lock is released, because isMaydayStarted() takes mutex_ itself.
    if (isMaydayStarted()) {
        MDYConsoleLog("[Mayday] Warning, setting delegate after start. Make sure to set the Mayday delegate before "
                      "calling startWithAPIKey:.., or +[Harbor with...] to avoid missing some delegate callbacks.");
    }
}

std::shared_ptr<MaydayDelegate> Mayday::delegate() const
{
    std::lock_guard lock(mutex_);
    return delegate_;
}

void Mayday::setDebugMode(bool debug)
{
    Harbor::sharedSDK()->setDebug(debug);
    if (isMaydayStarted())
        MDYConsoleLog("[Mayday] Warning, consider enabling debug mode before starting Mayday");
}

bool Mayday::debugMode() const
{
    return Harbor::sharedSDK()->debug();
}

std::optional<std::string> Mayday::APIKey() const
{
    return Harbor::sharedSDK()->APIKey();
}

std::string Mayday::installID() const
{
    return Harbor::sharedSDK()->installID();
}

bool Mayday::isFirstInstall() const
{
    return Harbor::sharedSDK()->isFirstInstall();
}

// Tells that start() has created the crash controller, not that the controller started
// successfully.
bool Mayday::isMaydayStarted() const
{
    return crashReportingController() != nullptr;
}

// Returns a copy of the pointer, so the controller stays alive for the caller after the lock is
// released.
std::shared_ptr<MDYCrashReportingController> Mayday::crashReportingController() const
{
    std::lock_guard lock(mutex_);
    return crashReportingController_;
}

std::shared_ptr<MDYBetaController> Mayday::betaController() const
{
    std::lock_guard lock(mutex_);
    return betaController_;
}

void Mayday::setUserIdentifier(const std::optional<std::string>& identifier)
{
    // c_str() is taken within the call expression, so even a temporary key string outlives the
    // call.
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".user-id").c_str(), identifier);
}

void Mayday::setUserName(const std::optional<std::string>& name)
{
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".user-name").c_str(), name);
}

void Mayday::setUserEmail(const std::optional<std::string>& email)
{
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".user-email").c_str(), email);
}

// The typed setters below turn their value into text and end here, so values of every type share
// one set of keys: a later call with the same key passes the same key on, whatever the type.
void Mayday::setObjectValue(const std::optional<std::string>& value, const std::string& key)
{
    MDYUserLoggingRecordUserKeyValue(key.c_str(), value);
}

void Mayday::setIntValue(int64_t value, const std::string& key)
{
    setObjectValue(std::to_string(value), key);
}

void Mayday::setBoolValue(bool value, const std::string& key)
{
    // Written as a digit, so true reads the same as the integer 1 in a report.
    setObjectValue(value ? "1" : "0", key);
}

void Mayday::setFloatValue(float value, const std::string& key)
{
    setObjectValue(describe(value), key);
}

void Mayday::setDevelopmentPlatformName(const std::optional<std::string>& name)
{
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".development-platform-name").c_str(), name);
}

void Mayday::setDevelopmentPlatformVersion(const std::optional<std::string>& version)
{
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".development-platform-version").c_str(), version);
}

// The setter passes the name on to the user log and this object keeps no copy, so there is nothing
// to return.
std::optional<std::string> Mayday::developmentPlatformName() const
{
    MDYConsoleLog("[Mayday] developmentPlatformName is write-only");
    return std::nullopt;
}

std::optional<std::string> Mayday::developmentPlatformVersion() const
{
    MDYConsoleLog("[Mayday] developmentPlatformVersion is write-only");
    return std::nullopt;
}

void Mayday::recordError(const std::string& domain, int64_t code, const MDYKVEntries& userInfo,
    const MDYKVEntries& additionalUserInfo)
{
    MDYUserLoggingRecordError(domain.c_str(), code, userInfo, additionalUserInfo);
}

void Mayday::recordCustomExceptionName(const std::string& name, const std::string& reason,
    const std::vector<MDYStackFrame>& frameArray)
{
    MDYExceptionRecord(MDYExceptionTypeCustom, name.c_str(), reason.c_str(), frameArray, false);
}

void Mayday::crash()
{
    // Ends the process through a fatal signal, not a C++ exception, so no catch block can
    // intercept it.
    __builtin_trap();
}

// Unlike crash(), this can be stopped by a caller that catches std::runtime_error; it becomes a
// crash when nobody does.
void Mayday::throwException()
{
    throw MaydayTestException();
}

// The first call settles the callback for the object's life. A delegate set later does not change
// it, and if there was no delegate at that moment the answer stays false.
bool Mayday::shouldInstallCrashCallback()
{
    const auto d = delegate();
    // Copied once, before the handlers are installed: at crash time other threads are stopped, one
    // of them perhaps holding mutex_, so the callback must be reachable without it.
    std::call_once(crashCallbackSet_, [&] {
        if (d)
            crashCallback_ = d->maydayDidDetectCrash;
    });
    return static_cast<bool>(crashCallback_);
}

// Runs at crash time, so it reads the copied callback and takes no lock. That relies on
// crashCallback_ not being written after shouldInstallCrashCallback() has set it.
void Mayday::detectedCrash()
{
    if (crashCallback_)
        crashCallback_(*this);
}

// The delegate's answer wins, even in an extension, where warnDelegateAboutMethods() logs that
// such sessions are not supported. Without an answer, sessions are used everywhere but in
// extensions.
bool Mayday::reportingControllerCanUseBackgroundSessions(MDYCrashReportingController&)
{
    const auto d = delegate();
    if (d && d->maydayCanUseBackgroundSessions)
        return d->maydayCanUseBackgroundSessions(*this);
    return !MDYApplicationIsExtension();
}

// maydayDidDetectReportForLastExecution is left out on purpose of this test: it merely observes,
// so it gives no reason to hold a report back.
bool Mayday::reportingControllerMustInformDelegateOfReports(MDYCrashReportingController&)
{
    const auto d = delegate();
    return d
        && (d->maydayDidDetectReportForLastExecutionCompletionHandler || d->maydayDidDetectCrashDuringPreviousExecutionReport
            || d->maydayDidDetectCrashDuringPreviousExecution);
}

// Tells the delegate about the last run's report and settles whether it is submitted. The
// observing function is queued and has no say. If nothing else needs informing, the report is
// submitted at once; otherwise the completion handler function decides, and the two older
// functions are told afterwards.
void Mayday::reportingControllerDidDetectReportForLastExecution(MDYCrashReportingController& controller,
    const std::shared_ptr<MDYInternalReport>& report, std::function<void(bool submit)> completion)
{
    const auto d = delegate();
    std::shared_ptr<MDYReport> snapshot;
    std::weak_ptr<Mayday> weak = weak_from_this();
    if (d && d->maydayDidDetectReportForLastExecution) {
        snapshot = std::make_shared<MDYReport>(report, true);
        // The block owns the delegate, so its functions still exist when it runs even if
        // setDelegate() has replaced it; the Mayday object is held weakly and the call is skipped
        // once it is gone.
        platform::DispatchQueue::main()->async([weak, d, snapshot] {
            if (const auto self = weak.lock())
                d->maydayDidDetectReportForLastExecution(*self, snapshot);
        });
    }
    if (!reportingControllerMustInformDelegateOfReports(controller)) {
        completion(true);
        return;
    }
    // Reuses the snapshot the observing function was given, if there is one, so both see the same
    // report object.
    const std::shared_ptr<MDYReport> shown = snapshot ? snapshot : std::make_shared<MDYReport>(report);
    // This one is called directly, not queued, and takes over completion: submission waits for the
    // delegate to call it. When just the older functions are set nobody could answer, so the
    // report is submitted without asking.
    if (d->maydayDidDetectReportForLastExecutionCompletionHandler)
        d->maydayDidDetectReportForLastExecutionCompletionHandler(*this, shown, std::move(completion));
    else
        completion(true);
    // Queued whatever the submit decision is, and possibly before it is made. With both older
    // functions set, the one that receives the report runs first.
    platform::DispatchQueue::main()->async([weak, d, shown] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (d->maydayDidDetectCrashDuringPreviousExecutionReport)
            d->maydayDidDetectCrashDuringPreviousExecutionReport(*self, shown);
        if (d->maydayDidDetectCrashDuringPreviousExecution)
            d->maydayDidDetectCrashDuringPreviousExecution(*self);
    });
}

void Mayday::reportingControllerInternalDidDetectReportForLastExecution(MDYCrashReportingController&,
    const std::shared_ptr<MDYInternalReport>& report)
{
    MDYReport shown(report);
    if (!shown.isCrash())
        return;
    // The date is taken out here so that the queued block carries the date alone and does not keep
    // the report alive.
    const std::optional<platform::Date> date = shown.dateCreated();
    platform::DispatchQueue::main()->async([date] { notifyEventKitOfPreviousCrash(date); });
}

bool Mayday::reportingControllerEnsureDeliveryOfUnixSignal(MDYCrashReportingController&, int signal)
{
    const auto d = delegate();
    // False without a delegate or without this function, so delivery has to be asked for
    // explicitly.
    return d && d->maydayEnsureDeliveryOfUnixSignal && d->maydayEnsureDeliveryOfUnixSignal(*this, signal);
}

std::string Mayday::executionIdentifierForCrashReportingController(MDYCrashReportingController&)
{
    return Harbor::sharedSDK()->executionIdentifier();
}

std::shared_ptr<MDYSettings> Mayday::settingsForBetaController(MDYBetaController&)
{
    // Wraps Harbor's settings anew at each call, so nothing is cached in this object.
    return std::make_shared<MDYSettings>(Harbor::sharedSDK()->settings());
}

bool Mayday::handleWebViewShouldStartLoad(const std::string& address)
{
    return MDYWebViewErrorBridge::handleLoadRequest(address);
}

bool Mayday::userContentControllerDidReceiveScriptMessage(const platform::Value& body)
{
    // Fails when the body is not a dictionary. A message dropped by the rate limit still counts as
    // handled and is not logged here.
    if (MDYWebViewErrorBridge::handleScriptMessage(body))
        return true;
    MDYConsoleLog("[Mayday] Unable to record exception from WKWebView");
    return false;
}

std::shared_ptr<MDYSettings> Mayday::settingsForCrashReportingController(MDYCrashReportingController&)
{
    return std::make_shared<MDYSettings>(Harbor::sharedSDK()->settings());
}

void Mayday::notifyEventKitOfPreviousCrash([[maybe_unused]] const std::optional<platform::Date>& date)
{
#ifdef MDY_HAS_EVENT_KIT_INTERFACE
    platform::ClassRegistry& classes = platform::ClassRegistry::shared();
    // The capability is checked before anything is created, so an event kit that is not
    // registered, or lacks this call, is passed over without making an object.
    if (!classes.respondsTo(kTLYTallyClassName, kTLYLogPreviousSessionCrashedCapability))
        return;
    if (const std::shared_ptr<TLYTallyClass> tally = classes.create<TLYTallyClass>(kTLYTallyClassName))
        tally->logPreviousSessionCrashedOnDate(date);
#endif
}

void Mayday::logEvent(const std::string& name)
{
    logEventKitCustomEvent(name, std::nullopt);
}

void Mayday::logEvent(const std::string& name, const std::optional<platform::Dictionary>& attributes)
{
    logEventKitCustomEvent(name, attributes);
}

void Mayday::logEventNamed(const std::string& name)
{
    // Makes the shared object, and so registers the kit class, if this is the first use, but does
    // not start crash reporting.
    sharedInstance()->logEvent(name);
}

void Mayday::logEventNamed(const std::string& name, const std::optional<platform::Dictionary>& attributes)
{
    sharedInstance()->logEvent(name, attributes);
}

void Mayday::logEventKitCustomEvent([[maybe_unused]] const std::string& name,
    [[maybe_unused]] const std::optional<platform::Dictionary>& attributes)
{
#ifdef MDY_HAS_EVENT_KIT_INTERFACE
    platform::ClassRegistry& classes = platform::ClassRegistry::shared();
    // Without a capable event kit the event is dropped silently; the caller gets no sign of it.
    if (!classes.respondsTo(kTLYTallyClassName, kTLYLogCustomEventCapability))
        return;
    if (const std::shared_ptr<TLYTallyClass> tally = classes.create<TLYTallyClass>(kTLYTallyClassName))
        tally->logCustomEventWithName(name, attributes);
#endif
}

void Mayday::startEventKit([[maybe_unused]] const std::optional<std::string>& betaToken)
{
#ifdef MDY_HAS_EVENT_KIT_INTERFACE
    platform::ClassRegistry& classes = platform::ClassRegistry::shared();
    if (!classes.respondsTo(kTLYTallyClassName, kTLYStartWithBetaTokenCapability))
        return;
    // create() may yield null, in which case startup goes on without the event kit. An empty token
    // is passed on as it is.
    if (const std::shared_ptr<TLYTallyClass> tally = classes.create<TLYTallyClass>(kTLYTallyClassName))
        tally->startWithBetaToken(betaToken);
#endif
}

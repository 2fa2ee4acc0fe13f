/*
 * Checks names and values on the calling thread, then moves the work as blocks to one serial
 * queue, where the enabled switch, the interceptor and the listeners decide how an event goes on
 * to the measurement engine. A process-wide State holds that queue, the switches and the counters;
 * a mutex guards the start flag, while the switches need no lock because they stay on the queue.
 * Starting builds the engine in a queued block, so later calls line up behind it. Ending drains
 * the serial queue and the engine's worker in rounds, settles uploads, closes the engine and
 * clears the switches, after which a new start is possible.
 */
#include "services/measurement/api/RUZOzodidavo.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVROptions.h"
#include "platform/core/RunLoop.h"
#include "services/measurement/engine/ZVRAAppDelegateProxy.h"
#include "services/measurement/model/ZVRADataTypeValidator.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/toolbox/runtime/SVCClassLookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

using platform::Value;

namespace {

constexpr const char* kSerialQueueLabel = "RUZOzodidavoQueue";
constexpr const char* kWillStartNotification = "kRUZOzodidavoWillStartNotification";

// The process's state. Members after `serialQueue` are touched only on it.
struct State {
    std::shared_ptr<platform::DispatchQueue> serialQueue = platform::DispatchQueue::create(kSerialQueueLabel);
    // Stamping and queueing an event happen under this lock, so time stamps reach the queue in order.
    std::mutex stampMutex;
    // Counts the blocks handed to the serial queue through onSerialQueue. drainRounds compares two
    // readings of it to learn whether a round caused new work.
    std::atomic<std::uint64_t> submitted = 0;
    // Atomic because tokens are handed out on the caller's thread, before the listener itself
    // reaches the serial queue.
    std::atomic<std::uint64_t> nextToken = 1;

    // Guards the start flag and the observers, so that of two simultaneous starts one does the
    // work and the other returns.
    std::mutex startMutex;
    bool started = false;
    std::shared_ptr<zvr::ZVROptions> options;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> observers;

    // From here on the members have no lock: they are read and written in blocks on the serial
    // queue. Touching them from another thread would be a data race.
    bool isEnabled = false;
    RUZOzodidavo::LogEventInterceptor interceptor;
    RUZOzodidavo::OpenURLListener openURLListener;
    // Stays empty until the first listener is added, which lets a removal tell "no listeners yet"
    // from "unknown token".
    std::optional<std::map<RUZOzodidavoListenerToken, RUZOzodidavo::LogEventListener>> listeners;
};

// Never destroyed: late calls from other services may reach it while the process exits.
State& state()
{
    static State* instance = new State();
    return *instance;
}

void onSerialQueue(std::function<void()> block)
{
    // Counted before it is queued: a drain that has waited for this block is then sure to have it
    // in the count. Work put on the queue by another path would go unnoticed by drainRounds.
    State& s = state();
    ++s.submitted;
    s.serialQueue->async(std::move(block));
}

// Runs at once when already on the serial queue, else queued there.
void onSerialQueueOrNow(std::function<void()> block)
{
    if (RUZOzodidavo::isCurrentQueueSerialQueue())
        block();
    else
        onSerialQueue(std::move(block));
}

std::shared_ptr<ZVRAMeasurement> engine()
{
    return ZVRAMeasurement::sharedInstance();
}

// Ties the configuration's three switch notifications to the static handlers. Runs under
// startMutex, which protects the observer list; a null configuration leaves that list empty.
void observeNotificationsForAnalyticsConfiguration(const std::shared_ptr<zvr::RUZOzodidavoConfiguration>& configuration)
{
    State& s = state();
    s.observers.clear();
    if (!configuration)
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](std::string_view name, void (*handler)(const Value&)) {
        s.observers.push_back(center.addObserver(std::string(name), configuration.get(), nullptr,
            [handler, name = std::string(name)](const platform::Notification& notification) {
                // The value travels in the user info under the notification's own name. A missing
                // entry becomes a null Value, which the handlers report and drop like a value of
                // the wrong type.
                const Value* value = notification.userInfo().find(name);
                handler(value ? *value : Value());
            }));
    };
    observe(zvr::kRUZOzodidavoConfigurationSetEnabledNotification, &RUZOzodidavo::handleSetEnabled);
    observe(zvr::kRUZOzodidavoConfigurationSetMinimumSessionIntervalNotification, &RUZOzodidavo::handleSetMinimumSessionInterval);
    observe(zvr::kRUZOzodidavoConfigurationSetSessionTimeoutIntervalNotification, &RUZOzodidavo::handleSetSessionTimeoutInterval);
}

// A session-interval notification: its number of seconds goes to the engine on the serial queue;
// anything else is logged and dropped.
void forwardSessionInterval(const Value& value, std::string_view operation, void (ZVRAMeasurement::*setter)(double))
{
    if (!value.isNumber()) {
        ZVRAReport(4, "Received " + std::string(operation) + " notification without NSNumber", {value});
        return;
    }
    // The number is taken out of the Value here, but the engine is looked up when the block runs,
    // since it may be created or closed while the block waits in the queue.
    onSerialQueue([seconds = *value.asNumber(), setter] {
        if (auto measurement = engine())
            (*measurement.*setter)(seconds);
    });
}

void maybeEnableTagManager()
{
    // The tag manager is found by name, so this code needs no link to it: an absent class, or one
    // without the method asked for, is skipped silently.
    std::optional<std::string> name = SVCClassFromString("TMSManager");
    if (!name)
        return;
    auto& classes = platform::ClassRegistry::shared();
    if (!classes.respondsTo(*name, "initializeSharedInstance"))
        return;
    if (!classes.create<zvr::ZVRMeasurementEngineClass>(*name))
        ZVRAReport(2, "TMSManager class doesn't define initializeSharedInstance");
}

// Whether `name` may be set as a public user property; a name that may not is logged as an error
// event saying whether it is reserved or invalid.
bool acceptPublicUserPropertyName(const std::string& name)
{
    // The validator fills in the reason for a refusal, and that reason picks the error event.
    int failure = ZVRAValidationFailureNone;
    if (ZVRADataTypeValidator::isValidPublicUserAttributeName(name, &failure))
        return true;
    zvra_logErrorEvent(failure == ZVRAValidationFailureReserved ? ZVRAErrorEventReservedUserPropertyName
                                                                : ZVRAErrorEventInvalidUserPropertyName,
        name, 24, std::nullopt);
    return false;
}

} // namespace

// ---- Start and end ----

void RUZOzodidavo::registerClass()
{
    // The registry gets a factory rather than an object. The objects it makes carry no state, as
    // their methods forward to the static ones here, so it does not matter how many are made.
    platform::ClassRegistry::shared().registerClass<zvr::ZVRMeasurementEngineClass>(std::string(zvr::kZVRMeasurementClassName),
        [] { return std::make_shared<RUZOzodidavoEngineClass>(); },
        {std::string(zvr::kZVRMeasurementStartCapability), std::string(zvr::kZVRMeasurementUserPropertiesCapability)});
}

// Marks the process as started, installs the hooks, then queues the building of the engine. The
// engine need not exist yet when this returns; calls made afterwards are queued behind the block
// that builds it.
void RUZOzodidavo::startWithConfiguration(std::shared_ptr<zvr::RUZOzodidavoConfiguration> configuration,
    std::shared_ptr<zvr::ZVROptions> options, ZVRAMeasurement::Environment environment)
{
    State& s = state();
    {
        // The lock covers the flag and the observers and is released before the notification below
        // is posted. An observer that calls start again therefore finds the flag set and returns,
        // instead of blocking on the mutex.
        std::lock_guard lock(s.startMutex);
        if (s.started)
            return;
        s.started = true;
        s.options = options;
        observeNotificationsForAnalyticsConfiguration(configuration);
    }
    // Installed before the engine is built, so that error events raised during its initialization
    // already have a way into the log. They are logged as internal events and so skip the public
    // name check.
    zvra_setInternalEventLogger([](const std::string& origin, const std::string& name, const ZVRAParameters& parameters) {
        platform::Dictionary dictionary;
        for (const auto& [key, value] : parameters)
            dictionary.set(key, value.object());
        logInternalEventWithOrigin(origin, name, dictionary);
    });
    platform::NotificationCenter::defaultCenter().post(kWillStartNotification);
    // The environment is moved on into the engine, which is why the lambda is mutable; the block
    // runs once, so nothing needs it afterwards.
    onSerialQueue([options, environment = std::move(environment)]() mutable {
        ZVRAMeasurement::PublicInterface publicInterface;
        publicInterface.logInternalEvent = [](const std::string& name, const platform::Dictionary& parameters) {
            logInternalEventWithOrigin("auto", name, parameters);
        };
        publicInterface.notifyEventListeners = &notifyEventListeners;
        // The engine queues its callbacks through the same counted path as the callers here, so
        // drainRounds sees them.
        publicInterface.dispatchAsyncOnSerialQueue = &dispatchAsyncOnSerialQueue;
        ZVRAMeasurement::initializeSharedInstanceWithOptions(options, std::move(environment), std::move(publicInterface));
        auto measurement = engine();
        if (ZVRAAppDelegateProxy::isAppDelegateProxyEnabled() && options && !options->isAnalyticsCollectionDeactivated())
            // The application and its interceptors belong to the main thread.
            platform::DispatchQueue::main()->async(
                [] { ZVRAAppDelegateProxy::proxyOriginalDelegate(platform::Application::shared(), &RUZOzodidavo::handleOpenURL); });
        // Takes the engine's own view of the switch as the starting value. Without an engine it
        // stays false, and events then reach neither the interceptor nor the listeners unless the
        // enabled check is skipped.
        state().isEnabled = measurement && measurement->wasEnabledDuringInitialization();
        maybeEnableTagManager();
    });
}

namespace {

using EndingClock = std::chrono::steady_clock;

// Work goes back and forth (the engine logs its own events through the facade): rounds until one
// queued nothing new. With a deadline, a worker still busy then gives up what it has queued.
void drainRounds(std::optional<EndingClock::time_point> deadline)
{
    State& s = state();
    for (;;) {
        // The count is read before the waiting. Say it is 10 and the worker logs one event of its
        // own while draining: the count is then 11, so another round runs, reads 11, finds 11
        // again and stops.
        std::uint64_t before = s.submitted.load();
        s.serialQueue->sync([] {});
        if (auto measurement = ZVRAMeasurement::sharedInstance()) {
            // The time left is worked out anew in each round, so the rounds share one budget
            // instead of getting the full time again.
            if (!deadline)
                measurement->drainWorkerQueue();
            else if (!measurement->drainWorkerQueueWithin(std::chrono::duration<double>(*deadline - EndingClock::now()).count()))
                return;
        }
        if (s.submitted.load() == before)
            break;
    }
}

} // namespace

void RUZOzodidavo::drain()
{
    drainRounds(std::nullopt);
}

// Without a deadline the draining takes as long as the queued work needs; `seconds` limits the
// wait for an upload's reply.
bool RUZOzodidavo::shutdown(double seconds)
{
    return shutdownWithin(seconds, std::nullopt);
}

// The deadline is fixed on entry, so time spent draining is taken from the time left for the
// upload.
bool RUZOzodidavo::end(double seconds)
{
    return shutdownWithin(seconds, EndingClock::now() + std::chrono::duration_cast<EndingClock::duration>(std::chrono::duration<double>(seconds)));
}

// The order matters: drain, settle uploads, drain again, remove the proxy, close the engine, clear
// the switches, and lastly allow a new start. Must not be called on the serial queue, because it
// waits for that queue.
bool RUZOzodidavo::shutdownWithin(double seconds, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    State& s = state();
    {
        // Ending without a start counts as settled. The lock is not held during the waits below,
        // since drained work that calls start would otherwise block on it and never finish.
        std::lock_guard lock(s.startMutex);
        if (!s.started)
            return true;
    }
    drainRounds(deadline);
    bool settled = true;
    if (auto measurement = ZVRAMeasurement::sharedInstance()) {
        // With a deadline the upload gets what the first drain left over: of 2 seconds with 1.5
        // used, 0.5 remain, and an overrun gives 0 rather than a negative wait. Without one it
        // gets `seconds` in full.
        const double left = deadline ? std::max(0.0, std::chrono::duration<double>(*deadline - EndingClock::now()).count()) : seconds;
        settled = measurement->stopUploadsAndSettle(left);
    }
    // What was logged while the reply was awaited is stored too.
    drainRounds(deadline);
    // The proxy is removed on the main thread, where it was installed. On that thread it is called
    // directly, because a synchronous call to the main queue would wait for itself.
    if (platform::RunLoop::isMainThread())
        ZVRAAppDelegateProxy::removeProxy();
    else
        platform::DispatchQueue::main()->sync(&ZVRAAppDelegateProxy::removeProxy);
    ZVRAMeasurement::shutdownSharedInstance();
    // Taken away after the engine has closed, so error events raised while it closes still find
    // their logger.
    zvra_setInternalEventLogger(nullptr);
    // Waits its turn behind the blocks already queued, then clears the members on the queue they
    // belong to. Capturing by reference is fine because the call returns after the block has run.
    s.serialQueue->sync([&] {
        s.isEnabled = false;
        s.interceptor = nullptr;
        s.openURLListener = nullptr;
        s.listeners.reset();
    });
    // The flag falls last: a start that arrives while the ending is under way still sees it set
    // and returns without effect.
    std::lock_guard lock(s.startMutex);
    s.observers.clear();
    s.options.reset();
    s.started = false;
    return settled;
}

// ---- Switches ----

void RUZOzodidavo::dispatchAsyncOnSerialQueue(std::function<void()> block)
{
    onSerialQueue(std::move(block));
}

// Compares labels, not queue objects, so no other queue in the process may carry this label.
bool RUZOzodidavo::isCurrentQueueSerialQueue()
{
    return platform::DispatchQueue::currentLabel() == kSerialQueueLabel;
}

// Waits behind the blocks already queued, so a switch set just before is seen. Must not be called
// on the serial queue.
bool RUZOzodidavo::isEnabledForTesting()
{
    bool enabled = false;
    state().serialQueue->sync([&] { enabled = state().isEnabled; });
    return enabled;
}

void RUZOzodidavo::setIsAnalyticsEnabled(bool enabled)
{
    onSerialQueue([enabled] {
        State& s = state();
        // Deactivation in the options blocks switching on but not switching off.
        if (enabled && s.options && s.options->isAnalyticsCollectionDeactivated())
            return;
        s.isEnabled = enabled;
        if (auto measurement = engine())
            measurement->setIsEnabled(enabled);
    });
}

void RUZOzodidavo::handleSetEnabled(const Value& value)
{
    if (!value.isNumber() && !value.asBool()) {
        ZVRAReport(4, "Received setEnabled notification without NSNumber", {value});
        return;
    }
    // A boolean is taken as it is; a number counts as on unless it is 0, so 1 and 2 both switch
    // on.
    setIsAnalyticsEnabled(value.asBool() ? *value.asBool() : *value.asNumber() != 0);
}

void RUZOzodidavo::handleSetMinimumSessionInterval(const Value& value)
{
    forwardSessionInterval(value, "setMinimumSessionInterval", &ZVRAMeasurement::setMinimumSessionInterval);
}

void RUZOzodidavo::handleSetSessionTimeoutInterval(const Value& value)
{
    forwardSessionInterval(value, "setSessionTimeoutInterval", &ZVRAMeasurement::setSessionTimeoutInterval);
}

// ---- Events ----

void RUZOzodidavo::logEventWithName(const std::string& name, const platform::Dictionary& parameters)
{
    logEventWithOrigin("app", name, parameters);
}

// The check for public names: a bad name is replaced by an error event that tells reserved from
// invalid, and the event itself is dropped. A good name goes on marked as public.
void RUZOzodidavo::logEventWithOrigin(const std::string& origin, const std::string& name, const platform::Dictionary& parameters)
{
    int failure = ZVRAValidationFailureNone;
    if (!ZVRADataTypeValidator::isValidPublicEventName(name, &failure)) {
        zvra_logErrorEvent(failure == ZVRAValidationFailureReserved ? ZVRAErrorEventReservedEventName : ZVRAErrorEventInvalidEventName,
            name, 32, ZVRAValue(name));
        return;
    }
    logEventWithOrigin(origin, true, name, parameters);
}

// Skips the public name check, so reserved names can pass. Marked as not public, such an event
// never goes to the interceptor.
void RUZOzodidavo::logInternalEventWithOrigin(const std::string& origin, const std::string& name, const platform::Dictionary& parameters)
{
    logEventWithOrigin(origin, false, name, parameters);
}

void RUZOzodidavo::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name, const platform::Dictionary& parameters)
{
    State& s = state();
    std::lock_guard lock(s.stampMutex);
    double timestamp = platform::Clock::secondsSince1970();
    onSerialQueue([origin, isPublicEvent, name, parameters, timestamp] {
        logEventOnSerialQueue(origin, isPublicEvent, name, parameters, timestamp, false, false);
    });
}

// Keeps the caller's time stamp and does not take the stamp lock, so the order of time stamps is
// up to the caller. An interceptor that hands its event back must set ignoreInterceptor, or the
// event would come round to it again.
void RUZOzodidavo::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
    const platform::Dictionary& parameters, double timestamp, bool ignoreEnabled, bool ignoreInterceptor)
{
    onSerialQueue([=] { logEventOnSerialQueue(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled, ignoreInterceptor); });
}

// Decides where an event goes, in this order: switched off, intercepted, or logged and announced.
// Runs on the serial queue, as it reads the switches without a lock.
void RUZOzodidavo::logEventOnSerialQueue(const std::string& origin, bool isPublicEvent, const std::string& name,
    const platform::Dictionary& parameters, double timestamp, bool ignoreEnabled, bool ignoreInterceptor)
{
    State& s = state();
    std::optional<ZVRAEvent> event = ZVRAEvent::initWithOrigin(origin, isPublicEvent, name, timestamp, 0, parameters);
    auto measurement = engine();
    // While switched off, the event is still passed to the engine, but neither the interceptor nor
    // the listeners learn of it.
    if (!s.isEnabled && !ignoreEnabled) {
        if (measurement)
            measurement->logEvent(event);
        return;
    }
    // The interceptor takes the event's place in the log: neither engine nor listeners get it
    // afterwards.
    if (isPublicEvent && s.interceptor && !ignoreInterceptor) {
        s.interceptor(origin, name, parameters, timestamp);
        return;
    }
    if (measurement)
        measurement->logEvent(event);
    notifyEventListenersOnSerialQueue(event);
}

// ---- User properties ----

void RUZOzodidavo::setUserPropertyString(const std::optional<Value>& value, const std::string& name)
{
    if (!value || value->isNull()) {
        removeUserAttributeForName(name);
        return;
    }
    if (!acceptPublicUserPropertyName(name))
        return;
    const std::string* text = value->asString();
    if (!text) {
        ZVRAReport(0, "User property must be NSString. Value", {*value});
        return;
    }
    ZVRAValue property(*text);
    int failure = ZVRAValidationFailureNone;
    // A value that is too long is logged as an error event; one refused for another reason is
    // dropped without a trace.
    if (ZVRADataTypeValidator::isValidPublicUserAttributeValue(property, &failure))
        setInternalUserProperty(*value, name);
    else if (failure == ZVRAValidationFailureTooLong)
        zvra_logErrorEvent(ZVRAErrorEventUserPropertyValueTooLong, name, 24, property);
}

// The user ID is kept as a user property under the internal name "_id", so it is set and removed
// by the same path as the others but skips the public name check.
void RUZOzodidavo::setUserID(const std::optional<Value>& userID)
{
    if (!userID || userID->isNull()) {
        removeInternalUserAttributeForName("_id");
        return;
    }
    if (!userID->asString()) {
        ZVRAReport(0, "User ID must be NSString. User ID", {*userID});
        return;
    }
    setInternalUserProperty(*userID, "_id");
}

void RUZOzodidavo::removeUserAttributeForName(const std::string& name)
{
    if (ZVRADataTypeValidator::isValidPublicUserAttributeName(name))
        removeInternalUserAttributeForName(name);
}

void RUZOzodidavo::setUserAttributeNumber(const Value& number, const std::string& name)
{
    if (!acceptPublicUserPropertyName(name))
        return;
    // Booleans are tried first and stored as integers: true becomes 1. A number that can be read
    // as an integer is stored as one, and the rest as floating point, so 3 stays 3 and 2.5 stays
    // 2.5.
    if (std::optional<bool> flag = number.asBool())
        setInternalUserProperty(Value(std::int64_t(*flag ? 1 : 0)), name);
    else if (!number.isNumber())
        return;
    else if (std::optional<std::int64_t> integer = number.asInteger())
        setInternalUserProperty(Value(*integer), name);
    else
        setInternalUserProperty(Value(*number.asNumber()), name);
}

void RUZOzodidavo::setInternalUserProperty(const std::optional<Value>& value, const std::string& name)
{
    if (!ZVRADataTypeValidator::isValidInternalUserAttributeName(name)) {
        zvra_logErrorEvent(ZVRAErrorEventInvalidUserPropertyName, name, 24, std::nullopt);
        return;
    }
    if (!value || value->isNull()) {
        removeInternalUserAttributeForName(name);
        return;
    }
    std::optional<ZVRAValue> property = ZVRAValue::valueFromObject(*value);
    if (!property)
        return;
    int failure = ZVRAValidationFailureNone;
    if (!ZVRADataTypeValidator::isValidInternalUserAttributeValue(property, &failure)) {
        if (failure == ZVRAValidationFailureTooLong)
            zvra_logErrorEvent(ZVRAErrorEventUserPropertyValueTooLong, name, 24, property);
        return;
    }
    // Stamped on the caller's thread, so the time is that of the call and not of the block's later
    // run.
    std::optional<ZVRAUserAttribute> attribute = ZVRAUserAttribute::initWithName(name, *property, platform::Clock::secondsSince1970());
    onSerialQueue([attribute] {
        if (auto measurement = engine())
            measurement->setUserAttribute(attribute);
    });
}

void RUZOzodidavo::removeInternalUserAttributeForName(const std::string& name)
{
    // The 0.0 is a placeholder, since the attribute type wants a value.
    std::optional<ZVRAUserAttribute> attribute = ZVRAUserAttribute::initWithName(name, ZVRAValue(0.0), platform::Clock::secondsSince1970());
    onSerialQueue([attribute] {
        if (auto measurement = engine())
            measurement->removeUserAttribute(attribute);
    });
}

void RUZOzodidavo::userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<platform::DispatchQueue> queue,
    std::function<void(platform::Dictionary)> callback)
{
    // A query that cannot be answered still calls back with an empty dictionary, on the main queue
    // if no queue was given. Without a callback there is nobody to answer, so it is just reported.
    onSerialQueue([includingInternal, queue, callback = std::move(callback)] {
        if (!callback) {
            ZVRAReport(1, "Analytics userProperties callback cannot be nil");
            return;
        }
        if (!queue) {
            ZVRAReport(1, "Cannot query for Zevurivi Analytics user properties. Queue cannot be nil");
            platform::DispatchQueue::main()->async([callback] { callback({}); });
            return;
        }
        auto measurement = engine();
        if (!state().isEnabled || !measurement) {
            ZVRAReport(4, "Cannot query for public user properties when Zevurivi Analytics is disabled");
            queue->async([callback] { callback({}); });
            return;
        }
        measurement->userPropertiesIncludingInternal(includingInternal,
            [queue, callback](platform::Dictionary properties) { queue->async([callback, properties] { callback(properties); }); });
    });
}

// ---- Interceptor and listeners ----

void RUZOzodidavo::setLogEventInterceptor(LogEventInterceptor interceptor)
{
    onSerialQueueOrNow([interceptor = std::move(interceptor)] { state().interceptor = interceptor; });
}

std::optional<RUZOzodidavoListenerToken> RUZOzodidavo::addLogEventListener(LogEventListener listener)
{
    if (!listener) {
        ZVRAReport(2, "Attempted addition of nil log event listener.");
        return std::nullopt;
    }
    // The token is returned before the listener may be in the map. A removal with it is queued
    // later than the addition and so finds the entry.
    RUZOzodidavoListenerToken token{state().nextToken++};
    onSerialQueueOrNow([token, listener = std::move(listener)] {
        auto& listeners = state().listeners;
        if (!listeners)
            listeners.emplace();
        (*listeners)[token] = listener;
    });
    return token;
}

void RUZOzodidavo::removeLogEventListener(const std::optional<RUZOzodidavoListenerToken>& token)
{
    if (!token) {
        ZVRAReport(2, "Attempted removal of nil log event.");
        return;
    }
    // Queued even when called on the serial queue: a listener may thus remove itself while being
    // notified, without erasing the map entry the loop stands on.
    onSerialQueue([token = *token] {
        auto& listeners = state().listeners;
        if (!listeners)
            ZVRAReport(2, "Attempted removal of nil log event listener.");
        else if (listeners->erase(token) == 0)
            ZVRAReport(2, "Attempted removal of log event listener with invalid token.");
    });
}

void RUZOzodidavo::notifyEventListeners(const std::optional<ZVRAEvent>& event)
{
    onSerialQueue([event] { notifyEventListenersOnSerialQueue(event); });
}

void RUZOzodidavo::notifyEventListenersOnSerialQueue(const std::optional<ZVRAEvent>& event)
{
    if (!state().listeners)
        return;
    // Tokens grow, and the map is sorted by them, so listeners are called in the order of their
    // tokens. One added by a listener during this loop goes in at once, behind the current entry,
    // and hears the same event.
    for (const auto& [token, listener] : *state().listeners)
        listener(event);
}

void RUZOzodidavo::setOpenURLListener(OpenURLListener listener)
{
    onSerialQueue([listener = std::move(listener)] { state().openURLListener = listener; });
}

void RUZOzodidavo::handleOpenURL(const std::string& url)
{
    onSerialQueue([url] {
        if (auto measurement = engine())
            measurement->handleOpenURL(url);
        if (state().openURLListener)
            state().openURLListener(url);
    });
}

void RUZOzodidavo::handleUserActivity(const platform::UserActivity& activity)
{
    onSerialQueue([activity] {
        // An activity that yields no link is ignored.
        std::optional<std::string> link = ZVRAAppDelegateProxy::deepLinkFromUserActivity(activity);
        if (auto measurement = engine(); measurement && link)
            measurement->handleOpenURL(*link);
    });
}

// ---- The class by name ----

void RUZOzodidavoEngineClass::startWithConfiguration(
    std::shared_ptr<zvr::RUZOzodidavoConfiguration> configuration, std::shared_ptr<zvr::ZVROptions> options)
{
    // Leaves the environment at its default; replacing it takes a direct call to the static
    // method.
    RUZOzodidavo::startWithConfiguration(std::move(configuration), std::move(options));
}

void RUZOzodidavoEngineClass::userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<platform::DispatchQueue> queue,
    std::function<void(platform::Dictionary)> callback)
{
    RUZOzodidavo::userPropertiesIncludingInternal(includingInternal, std::move(queue), std::move(callback));
}

#pragma once
// RUZOzodidavo: the only door into the measurement engine. Class operations only, with the
// process's state behind them. Names and values are checked on the caller's thread; everything
// else moves to the serial queue "RUZOzodidavoQueue" and from there to the engine's worker queue.
//
// Start and end (for the application):
//   RUZOzodidavo::registerClass();                 // once, before zvr::ZVRApp::configure(...)
//   zvr::ZVRApp::configure(...);                   // starts the engine through the class registry
//   RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
//   RUZOzodidavo::setUserPropertyString("metric", "units");
//   ...
//   RUZOzodidavo::shutdown(seconds);               // at exit: queued work finishes, nothing runs after
//
// Events are stamped under one lock and queued in the same step, so they reach the engine in
// time-stamp order from any number of threads.
//
// Thread: any.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Value.h"
#include "platform/ui/application/Application.h"
#include "services/core/ZVRMeasurementStart.h"
#include "services/core/ZVRMeasurementUserProperties.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/engine/ZVRAMeasurement.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zvr {
class RUZOzodidavoConfiguration;
class ZVROptions;
}

// Names a log-event listener for its removal.
struct RUZOzodidavoListenerToken {
    std::uint64_t id = 0;
    friend auto operator<=>(const RUZOzodidavoListenerToken&, const RUZOzodidavoListenerToken&) = default;
};

class RUZOzodidavo {
public:
    // Takes (origin, name, parameters, timestamp) of a public event in place of logging it.
    using LogEventInterceptor = std::function<void(const std::string&, const std::string&, const platform::Dictionary&, double)>;
    // Hears every event logged; an event that could not be built arrives empty.
    using LogEventListener = std::function<void(const std::optional<ZVRAEvent>&)>;
    using OpenURLListener = std::function<void(const std::string&)>;

    RUZOzodidavo() = delete;

    // Registers the engine's class under "RUZOzodidavo", so the app registry's configure starts it
    // and the remote configuration reads its user properties. Idempotent.
    static void registerClass();

    // Once per process (until shutdown). `environment` replaces the engine's surroundings (tests).
    static void startWithConfiguration(std::shared_ptr<zvr::RUZOzodidavoConfiguration> configuration,
        std::shared_ptr<zvr::ZVROptions> options, ZVRAMeasurement::Environment environment = {});
    // Ends the engine in order: no upload starts any more, and an upload in flight gets up to
    // `seconds` for its reply (run on the main run loop when called on the main thread), so that a
    // batch the service took leaves the store instead of going again at the next launch; then
    // everything queued so far is stored, the session timers stop, the persisted state is written,
    // and no engine work runs after it returns. A later start begins afresh. Whether no upload was
    // left unanswered (what was not answered stays stored and goes at the next launch).
    static bool shutdown(double seconds = 0);
    // The application's ending: shutdown(seconds), with every wait within `seconds` in all. A worker
    // still busy when the time is up says in one line how many queued tasks it gives up (their events
    // are not stored), and the ending goes on (see ZVRAScheduler).
    static bool end(double seconds);
    // Waits until everything logged so far reached the engine's store (tests and demos).
    static void drain();

    static void dispatchAsyncOnSerialQueue(std::function<void()> block);
    static bool isCurrentQueueSerialQueue();
    static void setIsAnalyticsEnabled(bool enabled);
    // From the collection switch notifications: the value must be a number.
    static void handleSetEnabled(const platform::Value& value);
    static void handleSetMinimumSessionInterval(const platform::Value& value);
    static void handleSetSessionTimeoutInterval(const platform::Value& value);

    static void logEventWithName(const std::string& name, const platform::Dictionary& parameters = {});
    static void logEventWithOrigin(const std::string& origin, const std::string& name, const platform::Dictionary& parameters = {});
    static void logInternalEventWithOrigin(const std::string& origin, const std::string& name, const platform::Dictionary& parameters = {});
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name, const platform::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
        const platform::Dictionary& parameters, double timestamp, bool ignoreEnabled, bool ignoreInterceptor);

    // Nothing removes the property.
    static void setUserPropertyString(const std::optional<platform::Value>& value, const std::string& name);
    static void setUserID(const std::optional<platform::Value>& userID);
    static void removeUserAttributeForName(const std::string& name);
    static void setUserAttributeNumber(const platform::Value& number, const std::string& name);
    static void setInternalUserProperty(const std::optional<platform::Value>& value, const std::string& name);
    static void removeInternalUserAttributeForName(const std::string& name);
    static void userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<platform::DispatchQueue> queue,
        std::function<void(platform::Dictionary)> callback);

    static void setLogEventInterceptor(LogEventInterceptor interceptor);
    // An empty listener is refused (no token).
    static std::optional<RUZOzodidavoListenerToken> addLogEventListener(LogEventListener listener);
    static void removeLogEventListener(const std::optional<RUZOzodidavoListenerToken>& token);
    static void notifyEventListeners(const std::optional<ZVRAEvent>& event);
    static void setOpenURLListener(OpenURLListener listener);
    // An opened link, then the open-URL listener. A handed-over web link (no listener).
    static void handleOpenURL(const std::string& url);
    static void handleUserActivity(const platform::UserActivity& activity);

    static bool isEnabledForTesting();

private:
    static void logEventOnSerialQueue(const std::string& origin, bool isPublicEvent, const std::string& name,
        const platform::Dictionary& parameters, double timestamp, bool ignoreEnabled, bool ignoreInterceptor);
    static void notifyEventListenersOnSerialQueue(const std::optional<ZVRAEvent>& event);
    // shutdown() and end(): with a deadline, every wait ends by it.
    static bool shutdownWithin(double seconds, std::optional<std::chrono::steady_clock::time_point> deadline);
};

// The class the app registry and the remote configuration make by name.
class RUZOzodidavoEngineClass : public zvr::ZVRMeasurementEngineClass, public zvr::ZVRMeasurementUserProperties {
public:
    void startWithConfiguration(std::shared_ptr<zvr::RUZOzodidavoConfiguration> configuration, std::shared_ptr<zvr::ZVROptions> options) override;
    void userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<platform::DispatchQueue> queue,
        std::function<void(platform::Dictionary)> callback) override;
};

/*
 * Adds an application interceptor that passes the outcome of remote-notification registration, a
 * device token or an error, to the shared ZVRInstanceID, then lets the event continue. The
 * Info.plist switch is a separate question: installing does not consult it, so the caller must.
 */
#include "services/instanceid/ZVRInstanceIDAppDelegateProxy.h"

#include "services/instanceid/ZVRInstanceID.h"
#include "services/instanceid/ZVRInstanceIDLogger.h"

#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/application/Application.h"

#include <atomic>

namespace {

std::atomic<bool>& installed()
{
    static platform::SharedInstance<std::atomic<bool>> flag([](std::atomic<bool>& flag) { flag = false; });
    return *flag;
}

} // namespace

bool ZVRInstanceIDAppDelegateProxy::canSwizzleAppDelegate()
{
    const platform::Value value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("ZevuriviAppDelegateProxyEnabled");
    if (std::optional<bool> flag = value.asBool())
        return *flag;
    // The switch may also be a number: 0 disables the proxy, 1 or 5 enables it.
    if (std::optional<std::int64_t> number = value.asInteger())
        return *number != 0;
    // An absent key, or a value readable as neither type, counts as enabled.
    return true;
}

bool ZVRInstanceIDAppDelegateProxy::isInstalled() { return installed(); }

void ZVRInstanceIDAppDelegateProxy::swizzleOriginalAppDelegate()
{
    platform::Application* application = platform::Application::shared();
    // Testing the application first leaves the flag unset when there is none, so a later call can
    // still install; the atomic exchange admits one of several racing calls.
    if (!application || installed().exchange(true))
        return;
    application->addInterceptor([](platform::Application&, const platform::ApplicationEvent& event, const std::function<bool()>& forward) {
        using Kind = platform::ApplicationEvent::Kind;
        if (event.kind == Kind::DidRegisterForRemoteNotifications) {
            ZVRInstanceID::instanceID()->setAutoFetchedAPNSToken(event.deviceToken, std::nullopt);
        } else if (event.kind == Kind::DidFailToRegisterForRemoteNotifications) {
            ZVRInstanceID::instanceID()->setAutoFetchedAPNSToken(std::nullopt, event.error);
            if (event.error)
                ZVRInstanceIDLogError("Error in application:didFailToRegisterForRemoteNotificationsWithError: "
                    + event.error->localizedDescription());
        }
        // Reached for every event kind, so observing a registration never swallows it.
        return forward();
    });
}

/*
 * Gives configuration fetches one replaceable source of identity data and implements the default
 * source by forwarding to ZVRInstanceID. shared() and setShared() work on the same function-local
 * holder, whose factory makes an RMCInstanceIDService. Token replies go straight to the caller's
 * handler, while check-in replies are first turned into an RMCCheckinInfo, so callers do not
 * depend on the service's own type.
 */
#include "services/remoteconfig/RMCInstanceID.h"

#include "platform/core/SharedDefault.h"
#include "services/instanceid/ZVRInstanceID.h"
#include "services/instanceid/ZVRInstanceIDCheckinPreferences.h"


namespace zvr {

namespace {

platform::SharedDefault<RMCInstanceIDProvider>& sharedProvider()
{
    static platform::SharedDefault<RMCInstanceIDProvider> provider(
        [] { return std::make_shared<RMCInstanceIDService>(); });
    return provider;
}

} // namespace

std::shared_ptr<RMCInstanceIDProvider> RMCInstanceIDProvider::shared()
{
    return sharedProvider().get();
}

void RMCInstanceIDProvider::setShared(std::shared_ptr<RMCInstanceIDProvider> provider)
{
    sharedProvider().replace(std::move(provider));
}

void RMCInstanceIDService::tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, TokenHandler handler)
{
    ZVRInstanceID::instanceID()->tokenWithAuthorizedEntity(entity, scope, {}, std::move(handler));
}

std::optional<std::string> RMCInstanceIDService::appInstanceID()
{
    // A missing identity only leaves the request's instance field empty.
    return ZVRInstanceID::instanceID()->appInstanceID();
}

void RMCInstanceIDService::fetchCheckinInfo(CheckinHandler handler)
{
    ZVRInstanceID::instanceID()->fetchCheckinInfoWithHandler(
        [handler = std::move(handler)](std::shared_ptr<ZVRInstanceIDCheckinPreferences> checkin, std::optional<platform::Error> error) {
            // Preferences that arrive together with an error are discarded. If both are missing,
            // the handler gets two empty optionals, so it must test the check-in itself and not
            // just the error.
            if (!checkin || error) {
                handler(std::nullopt, error);
                return;
            }
            handler(RMCCheckinInfo{checkin->deviceID(), checkin->secretToken(), checkin->deviceDataVersion()}, std::nullopt);
        });
}

} // namespace zvr

#include "services/remoteconfig/RMCInstanceID.h"

#include "platform/core/SharedInstances.h"
#include "services/instanceid/ZVRInstanceID.h"
#include "services/instanceid/ZVRInstanceIDCheckinPreferences.h"

#include <mutex>

namespace zvr {

namespace {

struct ProviderState {
    std::mutex mutex;
    std::shared_ptr<RMCInstanceIDProvider> provider;
};

ProviderState& providerState()
{
    static platform::SharedInstance<ProviderState> state([](ProviderState& state) {
        std::lock_guard lock(state.mutex);
        state.provider.reset();
    });
    return *state;
}

} // namespace

std::shared_ptr<RMCInstanceIDProvider> RMCInstanceIDProvider::shared()
{
    ProviderState& state = providerState();
    std::lock_guard lock(state.mutex);
    if (!state.provider)
        state.provider = std::make_shared<RMCInstanceIDService>();
    return state.provider;
}

void RMCInstanceIDProvider::setShared(std::shared_ptr<RMCInstanceIDProvider> provider)
{
    ProviderState& state = providerState();
    std::lock_guard lock(state.mutex);
    state.provider = std::move(provider);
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
            if (!checkin || error) {
                handler(std::nullopt, error);
                return;
            }
            handler(RMCCheckinInfo{checkin->deviceID(), checkin->secretToken(), checkin->deviceDataVersion()}, std::nullopt);
        });
}

} // namespace zvr

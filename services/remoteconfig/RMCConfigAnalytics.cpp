/*
 * Finds a measurement engine by class name at run time, asks it for its user properties, and sends
 * either its answer or an empty dictionary through one static helper that delivers on the main
 * queue.
 */
#include "services/remoteconfig/RMCConfigAnalytics.h"

#include "services/core/ZVRMeasurementStart.h"
#include "services/core/ZVRMeasurementUserProperties.h"
#include "services/toolbox/runtime/SVCClassLookup.h"

namespace zvr {

RMCConfigAnalytics::RMCConfigAnalytics()
    : analyticOperationQueue_(platform::DispatchQueue::create("no.ze.weather.services.remoteconfig.analytics"))
{
}

void RMCConfigAnalytics::completeUserProperties(platform::Dictionary properties, std::function<void(platform::Dictionary)> completion)
{
    // An empty completion is dropped here, so callers may pass one. Otherwise delivery is
    // asynchronous even from the main queue: the completion runs after this call has returned.
    if (!completion)
        return;
    platform::DispatchQueue::main()->async(
        [properties = std::move(properties), completion = std::move(completion)] { completion(properties); });
}

void RMCConfigAnalytics::fetchUserPropertiesWithCompletionHandler(std::function<void(platform::Dictionary)> completion) const
{
    std::optional<std::string> name = SVCClassFromString(kZVRMeasurementClassName);
    platform::ClassRegistry& registry = platform::ClassRegistry::shared();
    std::shared_ptr<ZVRMeasurementUserProperties> engine;
    // A missing name, a class without the capability and a failed cast all leave engine null, so
    // the single check below covers them.
    if (name && registry.respondsTo(*name, kZVRMeasurementUserPropertiesCapability))
        engine = std::dynamic_pointer_cast<ZVRMeasurementUserProperties>(registry.create<ZVRMeasurementEngineClass>(*name));
    if (!engine) {
        completeUserProperties({}, std::move(completion));
        return;
    }
    engine->userPropertiesIncludingInternal(false, analyticOperationQueue_,
        [completion = std::move(completion)](platform::Dictionary properties) {
            completeUserProperties(std::move(properties), completion);
        });
}

} // namespace zvr

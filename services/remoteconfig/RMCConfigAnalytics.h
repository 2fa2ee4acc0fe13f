#pragma once
// RMCConfigAnalytics: the measurement engine's user properties for the next fetch request, asked of
// the engine's class "RUZOzodidavo" by name (see services/core/ZVRMeasurementUserProperties.h). When
// the engine is absent the answer is an empty dictionary.
//
// Thread: any; the completion runs on the main queue.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Value.h"

#include <functional>
#include <memory>

namespace zvr {

class RMCConfigAnalytics {
public:
    RMCConfigAnalytics();
    void fetchUserPropertiesWithCompletionHandler(std::function<void(platform::Dictionary)> completion) const;
    static void completeUserProperties(platform::Dictionary properties, std::function<void(platform::Dictionary)> completion);

private:
    std::shared_ptr<platform::DispatchQueue> analyticOperationQueue_;
};

} // namespace zvr

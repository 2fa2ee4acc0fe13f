#pragma once
// The hook through which other services read the measurement engine's user properties without
// linking it. The engine's class, registered under kZVRMeasurementClassName for
// ZVRMeasurementEngineClass (see ZVRMeasurementStart.h), also derives from this interface and lists
// kZVRMeasurementUserPropertiesCapability among its capabilities:
//
//   class EngineClass : public zvr::ZVRMeasurementEngineClass, public zvr::ZVRMeasurementUserProperties { ... };
//   platform::ClassRegistry::shared().registerClass<zvr::ZVRMeasurementEngineClass>(
//       std::string(zvr::kZVRMeasurementClassName), [] { return std::make_shared<EngineClass>(); },
//       {std::string(zvr::kZVRMeasurementStartCapability), std::string(zvr::kZVRMeasurementUserPropertiesCapability)});
//
// A caller makes an object of the class with ClassRegistry::create<ZVRMeasurementEngineClass> and
// casts it to this interface; without the class (or the capability) it goes on with no properties.
//
// Thread: any; the callback runs on the given queue.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <string_view>

namespace zvr {

inline constexpr std::string_view kZVRMeasurementUserPropertiesCapability = "userPropertiesIncludingInternal:queue:callback:";

class ZVRMeasurementUserProperties {
public:
    virtual ~ZVRMeasurementUserProperties() = default;
    // The current user properties, name → value (strings unless internal ones are included), handed
    // to `callback` on `queue`.
    virtual void userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<platform::DispatchQueue> queue,
        std::function<void(platform::Dictionary)> callback) = 0;
};

} // namespace zvr

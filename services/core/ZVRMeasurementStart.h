#pragma once
// The start-up hook through which the app registry starts the measurement engine without linking it:
// the engine registers a class under kZVRMeasurementClassName in the platform's ClassRegistry,
// made for this base and answering kZVRMeasurementStartCapability:
//
//   platform::ClassRegistry::shared().registerClass<zvr::ZVRMeasurementEngineClass>(
//       std::string(zvr::kZVRMeasurementClassName), [] { return std::make_shared<Engine>(); },
//       {std::string(zvr::kZVRMeasurementStartCapability)});
//
// configure makes one object of the class and calls startWithConfiguration once, for the default
// app. When nothing is registered, configuration goes on without measurement.
//
// Thread: called on the thread that configures the default app, with the app registry's lock held.

#include <memory>
#include <string_view>

namespace zvr {

class RUZOzodidavoConfiguration;
class ZVROptions;

inline constexpr std::string_view kZVRMeasurementClassName = "RUZOzodidavo";
inline constexpr std::string_view kZVRMeasurementStartCapability = "startWithConfiguration:options:";

class ZVRMeasurementEngineClass {
public:
    virtual ~ZVRMeasurementEngineClass() = default;
    virtual void startWithConfiguration(
        std::shared_ptr<RUZOzodidavoConfiguration> configuration, std::shared_ptr<ZVROptions> options) = 0;
};

} // namespace zvr

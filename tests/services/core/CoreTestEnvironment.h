#pragma once
// CoreTestEnvironment: a fresh container and main bundle for one service-core test. The bundle's
// Info.plist is built from `info` and, unless told otherwise, holds the fixture options file.
// Every process-wide cache of the service core is reset on entry and exit.

#include "platform/core/SharedInstances.h"
#include "platform/core/Value.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "services/core/ZVRApp.h"
#include "services/core/ZVRDiaglogLogger.h"
#include "services/core/ZVROptions.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TemporaryContainer.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace zvr::testing {

// Reachability operations that report `flags` at once when scheduled and never touch the system.
// `callback` (when given) receives the checker's callback, so a test can report later changes.
inline ZVRReachabilityApi fakeReachabilityApi(platform::ReachabilityFlags flags,
    std::shared_ptr<platform::Reachability::Callback> callback = std::make_shared<platform::Reachability::Callback>())
{
    ZVRReachabilityApi api = ZVRReachabilityApi::fixed(flags);
    api.setCallback = [callback](const ZVRReachabilityApi::Handle&, platform::Reachability::Callback cb) {
        *callback = std::move(cb);
        return true;
    };
    api.scheduleWithRunLoop = [callback, flags](const ZVRReachabilityApi::Handle&, std::shared_ptr<platform::RunLoop>) {
        (*callback)(flags);
        return true;
    };
    return api;
}

inline const std::string kFixtureOptionsPath = platform::testing::sourceTree() + "/tests/services/core/fixtures/RavovaService-Info.plist";

class CoreTestEnvironment {
public:
    explicit CoreTestEnvironment(platform::Dictionary info = {{"CFBundleIdentifier", "no.ze.weather"}},
        std::optional<std::string> optionsSource = kFixtureOptionsPath)
        : resources_(container_.path() + "/Resources"), resourcesVariable_("ZE_RESOURCES", resources_)
    {
        std::filesystem::create_directories(resources_);
        writeInfo(info);
        if (optionsSource)
            std::filesystem::copy_file(*optionsSource, resources_ + "/RavovaService-Info.plist");
        resetWithOfflineLog();
    }
    ~CoreTestEnvironment() { reset(); }

    const std::string& resourcesPath() const { return resources_; }
    const std::string& containerPath() const { return container_.path(); }

    void writeInfo(const platform::Dictionary& info)
    {
        auto written = platform::PropertyListSerialization::writePropertyList(
            platform::Value(info), resources_ + "/Info.plist", platform::PropertyListFormat::XML);
        (void)written;
        resetWithOfflineLog();
    }
    void writeOptionsText(const std::string& text)
    {
        std::ofstream(resources_ + "/RavovaService-Info.plist", std::ios::trunc) << text;
        ZVROptions::resetDefaultOptions();
    }

private:
    static void reset() { platform::SharedInstances::resetAll(); }
    // Fresh shared state with an offline event log: tests queue usage records but never post them.
    void resetWithOfflineLog()
    {
        reset();
        ZVRDiaglogLogger::setSharedInstanceForTesting(ZVRDiaglogLogger::make(
            container_.path() + "/Library/Caches/ZVRDiaglogLogger", ZVRNetwork::make("127.0.0.1", fakeReachabilityApi(0))));
    }

    platform::testing::TemporaryContainer container_;
    std::string resources_;
    platform::testing::ScopedEnvironmentVariable resourcesVariable_;
};

} // namespace zvr::testing

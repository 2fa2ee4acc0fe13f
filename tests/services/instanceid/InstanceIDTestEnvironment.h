#pragma once
// InstanceIDTestEnvironment: a fresh container, a main bundle ("no.ze.weather", version "2.0", the
// service core's fixture options with a sender identifier) and an in-memory keychain whose loads and
// saves a test can make fail. Every shared instance is reset on entry and exit.

#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/security/Keychain.h"
#include "tests/support/MemoryKeychainBackend.h"
#include "services/instanceid/ZVRInstanceIDCheckinService.h"
#include "services/instanceid/ZVRInstanceIDRegistrationClient.h"
#include "tests/services/core/CoreTestEnvironment.h"

#include <gtest/gtest.h>

namespace instanceid::testing {

inline platform::Dictionary bundleInfo(const std::string& version = "2.0")
{
    return {{"CFBundleIdentifier", "no.ze.weather"}, {"CFBundleShortVersionString", version}};
}

class InstanceIDTestEnvironment {
public:
    InstanceIDTestEnvironment() : core_(bundleInfo()) { installKeychain(); }
    ~InstanceIDTestEnvironment()
    {
        ZVRInstanceIDCheckinService::setCheckinTestBlock(nullptr);
        ZVRInstanceIDRegistrationClient::setRegistrationTestBlock(nullptr);
        platform::Keychain::setDefaultForTesting(nullptr);
    }

    platform::testing::MemoryKeychainBackend& keychainBackend() { return *backend_; }
    const std::string& containerPath() const { return core_.containerPath(); }
    // Rewrites the bundle's information dictionary; keeps the keychain, files and defaults (the
    // shared instances are made again from them).
    void writeInfo(const platform::Dictionary& info)
    {
        auto keychain = platform::Keychain::defaultKeychain();
        std::optional<std::string> server = platform::ServiceEndpoints::server();
        core_.writeInfo(info);
        platform::Keychain::setDefaultForTesting(keychain);
        if (server)
            platform::ServiceEndpoints::setServer(*server);
    }
    void setAppVersion(const std::string& version) { writeInfo(bundleInfo(version)); }
    // Pumps the main queue until `predicate` holds (fails the test after 15 s of real time).
    static bool runUntil(const std::function<bool()>& predicate)
    {
        return platform::RunLoop::main().runUntil(predicate, 15.0);
    }

private:
    void installKeychain()
    {
        auto backend = std::make_unique<platform::testing::MemoryKeychainBackend>();
        backend_ = backend.get();
        platform::Keychain::setDefaultForTesting(std::make_shared<platform::Keychain>(std::move(backend)));
    }

    zvr::testing::CoreTestEnvironment core_;
    platform::testing::MemoryKeychainBackend* backend_ = nullptr;
};

} // namespace instanceid::testing

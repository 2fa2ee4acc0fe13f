#pragma once
// RMCInstanceIDProvider: what a configuration fetch needs of the instance-identity service — a
// registration token for the sender, the installation's instance identifier and the device check-in
// credentials. By default it is the instance-identity service itself (RMCInstanceIDService); tests
// install stand-ins with setShared().
//
// Thread: any; handlers may run on any queue.

#include "platform/core/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zvr {

// A token request for the same entity and scope is already running.
inline constexpr std::int64_t kRMCInstanceIDErrorCodeRequestInProgress = 5;

struct RMCCheckinInfo {
    std::string deviceID;
    std::string secretToken;
    std::string deviceDataVersion;
};

class RMCInstanceIDProvider {
public:
    using TokenHandler = std::function<void(std::optional<std::string> token, std::optional<platform::Error> error)>;
    using CheckinHandler = std::function<void(std::optional<RMCCheckinInfo> checkin, std::optional<platform::Error> error)>;

    virtual ~RMCInstanceIDProvider() = default;
    virtual void tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, TokenHandler handler) = 0;
    virtual std::optional<std::string> appInstanceID() = 0;
    virtual void fetchCheckinInfo(CheckinHandler handler) = 0;

    // The provider in force: the one set, else the instance-identity service.
    static std::shared_ptr<RMCInstanceIDProvider> shared();
    // Replaces the provider; nothing returns to the instance-identity service.
    static void setShared(std::shared_ptr<RMCInstanceIDProvider> provider);
};

// The provider over the process's ZVRInstanceID.
class RMCInstanceIDService final : public RMCInstanceIDProvider {
public:
    void tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, TokenHandler handler) override;
    std::optional<std::string> appInstanceID() override;
    void fetchCheckinInfo(CheckinHandler handler) override;
};

} // namespace zvr

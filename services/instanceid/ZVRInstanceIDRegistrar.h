#pragma once
// ZVRInstanceIDRegistrar: keeps one registration client per authorized entity and scope, refuses a
// second request on a busy client (error 5) and any request without a valid check-in (error 501).
//
// Thread: main queue.

#include "services/instanceid/ZVRInstanceIDRegistrationClient.h"

#include <map>
#include <memory>

class ZVRInstanceIDRegistrar {
public:
    explicit ZVRInstanceIDRegistrar(std::shared_ptr<ZVRInstanceIDAuthService> authService);

    const std::shared_ptr<ZVRInstanceIDAuthService>& authService() const { return authService_; }

    void fetchTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
        const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, const platform::Dictionary& options,
        ZVRInstanceIDRegistrationClient::TokenHandler handler);
    void deleteTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
        const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, ZVRInstanceIDRegistrationClient::DeleteHandler handler);
    void stopAllRequests();

private:
    std::shared_ptr<ZVRInstanceIDRegistrationClient> clientFor(const std::string& entity, const std::string& scope,
        const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, const platform::Dictionary& options);
    std::shared_ptr<ZVRInstanceIDAuthService> authService_;
    std::map<std::string, std::shared_ptr<ZVRInstanceIDRegistrationClient>> registrationClientsByKeyMap_;
};

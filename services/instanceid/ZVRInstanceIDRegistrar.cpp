/*
 * Routes token fetches and deletions to one registration client per authorized entity and scope,
 * so that a client with a request running gets no second one. Both paths first require valid
 * check-in information, then look up or make the client, then refuse if it is busy. Refusals reach
 * the handler through the main queue, never inside the call. The client map is used without a
 * lock, so calls must not overlap.
 */
#include "services/instanceid/ZVRInstanceIDRegistrar.h"

#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/DispatchQueue.h"

ZVRInstanceIDRegistrar::ZVRInstanceIDRegistrar(std::shared_ptr<ZVRInstanceIDAuthService> authService) : authService_(std::move(authService)) {}

std::shared_ptr<ZVRInstanceIDRegistrationClient> ZVRInstanceIDRegistrar::clientFor(const std::string& entity, const std::string& scope,
    const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, const platform::Dictionary& options)
{
    const std::string key = ZVRInstanceIDRegistrationClient::registrationClientKeyWithAuthorizedEntity(entity, scope);
    // A reference into the map: for a new key it is an empty slot, and the assignment below fills
    // the map itself.
    std::shared_ptr<ZVRInstanceIDRegistrationClient>& client = registrationClientsByKeyMap_[key];
    if (!client) {
        client = std::make_shared<ZVRInstanceIDRegistrationClient>(authService_, entity, scope, keyPair);
        ZVRInstanceIDLogDebug("Added new registration client, for authorizedEntity: " + entity + " scope: " + scope);
    }
    // A running request keeps the key pair and options it started with; the callers check
    // inProgress again and refuse.
    if (!client->inProgress()) {
        // The key pair changes with an identity reset: requests carry and are signed with the
        // current one, never the one the client was made with.
        client->setKeyPair(keyPair);
        client->setOptionsForFetchingNewToken(options);
    }
    return client;
}

void ZVRInstanceIDRegistrar::fetchTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
    const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, const platform::Dictionary& options,
    ZVRInstanceIDRegistrationClient::TokenHandler handler)
{
    // Checked before clientFor, so a refused call adds no client to the map.
    if (!authService_->hasValidCheckinInfo()) {
        platform::DispatchQueue::main()->async([handler] { handler(std::nullopt, ZVRInstanceIDErrorMissingCheckin()); });
        return;
    }
    auto client = clientFor(entity, scope, keyPair, options);
    if (client->inProgress()) {
        platform::DispatchQueue::main()->async([handler] { handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeAlreadyInProgress)); });
        return;
    }
    client->fetchTokenWithHandler(std::move(handler));
}

void ZVRInstanceIDRegistrar::deleteTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
    const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, ZVRInstanceIDRegistrationClient::DeleteHandler handler)
{
    if (!authService_->hasValidCheckinInfo()) {
        platform::DispatchQueue::main()->async([handler] { handler(ZVRInstanceIDErrorMissingCheckin()); });
        return;
    }
    // Fetch and delete for the same entity and scope share a client, so either is refused while
    // the other is in progress. The empty options replace those of an earlier fetch if the client
    // is idle.
    auto client = clientFor(entity, scope, keyPair, {});
    if (client->inProgress()) {
        platform::DispatchQueue::main()->async([handler] { handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeAlreadyInProgress)); });
        return;
    }
    client->deleteTokenWithHandler(std::move(handler));
}

void ZVRInstanceIDRegistrar::stopAllRequests()
{
    // Clients are stopped but stay in the map, so a later call for the same entity and scope finds
    // its client again.
    for (auto& [key, client] : registrationClientsByKeyMap_)
        client->stopFetching();
    authService_->stopCheckinRequest();
}

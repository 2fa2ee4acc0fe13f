/*
 * Answers advertising-identifier queries from one process-wide slot that starts empty. The manager
 * keeps no state of its own: both queries read the slot, while ScopedAdvertisingIdentifier fills
 * it when constructed and puts the former content back when destroyed.
 */
#include "platform/adsupport/IdentifierManager.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/SharedState.h"

#include <utility>

namespace platform {
namespace {

using ProvidedAnswer = std::optional<ScopedAdvertisingIdentifier::Answer>;

// What a test provided; none after SharedInstances::resetAll(), as in a fresh process.
SharedState<ProvidedAnswer>& providedAnswer()
{
    static SharedState<ProvidedAnswer> answer;
    return answer;
}

} // namespace

std::shared_ptr<IdentifierManager> IdentifierManager::sharedManager()
{
    static SharedDefault<IdentifierManager> shared([] { return std::make_shared<IdentifierManager>(); },
                                                   OnResetAll::KeepFirstMade);
    return shared.get();
}

void IdentifierManager::registerClass()
{
    ClassRegistry::shared().registerClass<IdentifierManager>(
        kClassName, [] { return sharedManager(); },
        {"sharedManager", "isAdvertisingTrackingEnabled", "advertisingIdentifier"});
}

bool IdentifierManager::isAdvertisingTrackingEnabled() const
{
    return providedAnswer().with([](const ProvidedAnswer& answer) { return answer && answer->trackingEnabled; });
}

UUID IdentifierManager::advertisingIdentifier() const
{
    static const UUID zeros = *UUID::fromString("00000000-0000-0000-0000-000000000000");
    return providedAnswer().with([](const ProvidedAnswer& answer) { return answer ? answer->identifier : zeros; });
}

ScopedAdvertisingIdentifier::ScopedAdvertisingIdentifier(UUID identifier, bool trackingEnabled)
{
    // Swaps the new answer in and keeps the old one, so scopes can nest. They must end in reverse
    // order: if an outer scope ended first, the inner one would later bring the outer's answer
    // back.
    previous_ = providedAnswer().with(
        [&](ProvidedAnswer& answer) { return std::exchange(answer, Answer{identifier, trackingEnabled}); });
}

ScopedAdvertisingIdentifier::~ScopedAdvertisingIdentifier()
{
    providedAnswer().with([this](ProvidedAnswer& answer) { answer = previous_; });
}

} // namespace platform

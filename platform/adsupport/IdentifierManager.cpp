#include "platform/adsupport/IdentifierManager.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/SharedDefault.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex answerMutex;
std::optional<ScopedAdvertisingIdentifier::Answer>& providedAnswer()
{
    static std::optional<ScopedAdvertisingIdentifier::Answer> answer;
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
    std::lock_guard lock(answerMutex);
    return providedAnswer() && providedAnswer()->trackingEnabled;
}

UUID IdentifierManager::advertisingIdentifier() const
{
    std::lock_guard lock(answerMutex);
    if (providedAnswer())
        return providedAnswer()->identifier;
    static const UUID zeros = *UUID::fromString("00000000-0000-0000-0000-000000000000");
    return zeros;
}

ScopedAdvertisingIdentifier::ScopedAdvertisingIdentifier(UUID identifier, bool trackingEnabled)
{
    std::lock_guard lock(answerMutex);
    previous_ = std::exchange(providedAnswer(), Answer{identifier, trackingEnabled});
}

ScopedAdvertisingIdentifier::~ScopedAdvertisingIdentifier()
{
    std::lock_guard lock(answerMutex);
    providedAnswer() = previous_;
}

} // namespace platform

#pragma once
// IdentifierManager: this system's stand-in for the advertising-identifier service. Linux has no
// advertising identifier, so the manager answers as the platform does for a user who limited ad
// tracking: tracking disabled and the all-zero identifier. A test gives it an identifier (and a
// tracking answer) with ScopedAdvertisingIdentifier.
//
//   IdentifierManager& ids = *IdentifierManager::sharedManager();
//   if (ids.isAdvertisingTrackingEnabled()) send(ids.advertisingIdentifier().UUIDString());
//
// Services look the service up by its platform class name, "ASIdentifierManager", and work without
// it when it is missing. registerClass() puts it in the class registry under that name, as linking
// the framework does; a program that does not call it has no advertising service at all.
//
// Thread: any.

#include "platform/foundation/UUID.h"

#include <memory>
#include <optional>

namespace platform {

class IdentifierManager {
public:
    static constexpr const char* kClassName = "ASIdentifierManager";

    static std::shared_ptr<IdentifierManager> sharedManager();
    // Registers kClassName with the capabilities services ask about: "sharedManager",
    // "isAdvertisingTrackingEnabled" and "advertisingIdentifier". Instances made by name are the
    // shared manager.
    static void registerClass();

    bool isAdvertisingTrackingEnabled() const;
    // 00000000-0000-0000-0000-000000000000 unless a test provided one.
    UUID advertisingIdentifier() const;
};

// While it lives, the shared manager reports `identifier` and `trackingEnabled`, unless
// SharedInstances::resetAll() takes the answer back first.
class ScopedAdvertisingIdentifier {
public:
    ScopedAdvertisingIdentifier(UUID identifier, bool trackingEnabled);
    ~ScopedAdvertisingIdentifier();
    ScopedAdvertisingIdentifier(const ScopedAdvertisingIdentifier&) = delete;
    ScopedAdvertisingIdentifier& operator=(const ScopedAdvertisingIdentifier&) = delete;

    struct Answer {
        UUID identifier;
        bool trackingEnabled;
    };

private:
    std::optional<Answer> previous_;
};

} // namespace platform

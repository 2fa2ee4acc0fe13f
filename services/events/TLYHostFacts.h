#pragma once
// TLYHostFacts: what the event kit reads from the kit host. The controller takes them as one value
// so a test can run two launches of the kit in one process (a fresh installation, then the next
// launch) without the process-wide Harbor object.
//
// Thread: a value; the two functions are called on the event queue and on the starting thread.

#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class Harbor;

struct TLYHostFacts {
    bool debug = false;
    bool isFirstInstall = false;
    std::optional<std::string> APIKey;
    std::string installID;
    std::string executionIdentifier;
    std::optional<std::string> instanceIdentifier;
    // The kit host's current settings document, if any.
    std::function<std::optional<platform::Dictionary>()> settings;
    // Hands the advertising identifier to the kit host for its settings request.
    std::function<void(std::optional<std::string>)> setAdvertisingToken;

    // The facts of the process's kit host object.
    static TLYHostFacts fromHarbor(const std::shared_ptr<Harbor>& harbor);
};

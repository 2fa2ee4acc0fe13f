/*
 * Copies the kit host's flags and identifiers once, while settings and the advertising token go
 * back to the live host at each call.
 */
#include "services/events/TLYHostFacts.h"

#include "services/kithost/Harbor.h"

TLYHostFacts TLYHostFacts::fromHarbor(const std::shared_ptr<Harbor>& harbor)
{
    TLYHostFacts facts;
    facts.debug = harbor->debug();
    facts.isFirstInstall = harbor->isFirstInstall();
    facts.APIKey = harbor->APIKey();
    facts.installID = harbor->installID();
    facts.executionIdentifier = harbor->executionIdentifier();
    facts.instanceIdentifier = harbor->instanceIdentifier();
    // Both functions hold the host weakly, so facts kept longer do not prolong its life: once it
    // is gone, settings gives nothing and a token is dropped.
    std::weak_ptr<Harbor> weak = harbor;
    facts.settings = [weak]() -> std::optional<platform::Dictionary> {
        if (std::shared_ptr<Harbor> strong = weak.lock())
            return strong->settings();
        return std::nullopt;
    };
    facts.setAdvertisingToken = [weak](std::optional<std::string> token) {
        if (std::shared_ptr<Harbor> strong = weak.lock())
            strong->setAdvertisingToken(std::move(token));
    };
    return facts;
}

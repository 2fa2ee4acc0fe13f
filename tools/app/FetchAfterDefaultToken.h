#pragma once
// FetchAfterDefaultToken: holds remote configuration's fetch back while the instance identity fetches
// its default token.
//
// The fetch asks the identity for a token for the sender and the scope "*", the default token's own.
// The identity fetches that token by itself as it is configured at launch, and while its request is
// under way the registrar refuses a second one for the same sender and scope as busy; the fetch then
// tries again only after 5 s, and the application's ending waits on it. Started once the default
// token has its outcome (the identity's default-token or default-token-failure notification), the
// fetch finds the token cached, or after a failure asks for it itself, and goes on at once.
//
//   auto held = std::make_shared<FetchAfterDefaultToken>(fetch, [] { return identity->isFetchingDefaultToken(); });
//   held->fetch();
//
// Thread: main (the identity posts its notifications there).

#include "platform/core/NotificationCenter.h"

#include <functional>
#include <memory>
#include <vector>

namespace weather {

class FetchAfterDefaultToken : public std::enable_shared_from_this<FetchAfterDefaultToken> {
public:
    // `fetch` starts remote configuration's fetch; `defaultTokenInFlight` tells whether the identity's
    // default-token request is under way.
    FetchAfterDefaultToken(std::function<void()> fetch, std::function<bool()> defaultTokenInFlight);

    // Fetches now, or once the default token's request has its outcome. A fetch asked for while one
    // is held back joins it.
    void fetch();

private:
    std::function<void()> fetch_;
    std::function<bool()> defaultTokenInFlight_;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> outcomeObservations_;
};

} // namespace weather

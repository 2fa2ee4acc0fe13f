/*
 * Runs the stored fetch at once or parks it behind two notification observers, whose kept tokens
 * also mark that one is waiting.
 */
#include "tools/app/FetchAfterDefaultToken.h"

#include "services/instanceid/ZVRInstanceID.h"

namespace weather {

FetchAfterDefaultToken::FetchAfterDefaultToken(std::function<void()> fetch, std::function<bool()> defaultTokenInFlight)
    : fetch_(std::move(fetch)), defaultTokenInFlight_(std::move(defaultTokenInFlight))
{
}

void FetchAfterDefaultToken::fetch()
{
    if (!outcomeObservations_.empty())
        return;
    if (!defaultTokenInFlight_()) {
        fetch_();
        return;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    // Without a shared_ptr owner this is empty, and the held fetch would never run.
    std::weak_ptr<FetchAfterDefaultToken> weak = weak_from_this();
    for (const char* outcome : {kZVRInstanceIDDefaultTokenNotification, kZVRInstanceIDDefaultTokenFailureNotification})
        outcomeObservations_.push_back(center.addObserver(outcome, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) {
                // Emptied before fetching, so a fetch() called from within fetch_ is not dropped
                // as already held.
                self->outcomeObservations_.clear();
                self->fetch_();
            }
        }));
}

} // namespace weather

#include "services/instanceid/ZVRInstanceIDAuthService.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/net/Backoff.h"

#include <algorithm>

namespace {
constexpr const char* kIIDAuthTokenScope = "iid-all";
// The check-in's rule: a failed check-in is tried again for as long as the launch lasts (unless the
// keychain cannot be read); after n check-ins the next one waits 2^n seconds, 32 at most.
constexpr platform::BackoffPolicy kCheckinBackoff{.initialDelay = 1.0, .factor = 2.0, .maximumDelay = 32.0};
constexpr std::int64_t kMaximumCheckinRetryIntervalSeconds = static_cast<std::int64_t>(kCheckinBackoff.maximumDelay);
} // namespace

ZVRInstanceIDAuthService::ZVRInstanceIDAuthService(std::shared_ptr<ZVRInstanceIDCheckinService> checkinService,
    std::shared_ptr<ZVRInstanceIDStore> store)
    : checkinService_(std::move(checkinService)), store_(std::move(store))
{
    threadChecker_.detach();
}

std::shared_ptr<ZVRInstanceIDAuthService> ZVRInstanceIDAuthService::withStore(const std::shared_ptr<ZVRInstanceIDStore>& store)
{
    return std::make_shared<ZVRInstanceIDAuthService>(std::make_shared<ZVRInstanceIDCheckinService>(store), store);
}

std::int64_t ZVRInstanceIDAuthService::calculateNextCheckinRetryIntervalInSeconds() const
{
    return static_cast<std::int64_t>(platform::Backoff(kCheckinBackoff).delayForExponent(checkinRetryCount_));
}

bool ZVRInstanceIDAuthService::hasValidCheckinInfo() const
{
    auto preferences = checkinService_->checkinPreferences();
    return preferences && preferences->hasValidCheckinInfo();
}

std::shared_ptr<ZVRInstanceIDCheckinPreferences> ZVRInstanceIDAuthService::checkinPreferences() const
{
    return checkinService_->checkinPreferences();
}

void ZVRInstanceIDAuthService::scheduleCheckin(bool immediately)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (hasValidCheckinInfo())
        return;
    if (!immediately && nextScheduledCheckinIntervalSeconds_ != 0) {
        ZVRInstanceIDLogDebug("Checkin sync already scheduled. Will not schedule.");
        return;
    }
    // Only the latest schedule runs: one replaced (see fetchCheckinInfoWithHandler) does nothing.
    const std::uint64_t generation = ++scheduleGeneration_;
    std::weak_ptr<ZVRInstanceIDAuthService> weak = weak_from_this();
    auto run = [weak, generation] {
        if (auto self = weak.lock(); self && self->scheduleGeneration_ == generation)
            self->doCheckin();
    };
    nextScheduledCheckinIntervalSeconds_ = std::max<std::int64_t>(ZVRInstanceIDNowSeconds(), 1);
    scheduledImmediately_ = immediately;
    if (immediately)
        platform::DispatchQueue::main()->async(std::move(run));
    else
        platform::DispatchQueue::main()->after(static_cast<double>(calculateNextCheckinRetryIntervalInSeconds()), std::move(run));
}

void ZVRInstanceIDAuthService::doCheckin()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (hasValidCheckinInfo())
        return;
    nextScheduledCheckinIntervalSeconds_ = 0;
    std::weak_ptr<ZVRInstanceIDAuthService> weak = weak_from_this();
    fetchCheckinInfoWithHandler([weak](std::shared_ptr<ZVRInstanceIDCheckinPreferences>, std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        ++self->checkinRetryCount_;
        self->lastCheckinTimestampSeconds_ = ZVRInstanceIDNowSeconds();
        if (error) {
            ZVRInstanceIDLogDebug("Checkin error " + error->description() + ".");
            // The retry is scheduled at once, not on a later turn of the main queue: in between, a
            // request waiting on that queue would find no check-in running or scheduled and check
            // in beside the back-off.
            if (error->domain() != kZVRInstanceIDErrorDomain || error->code() != kZVRInstanceIDErrorCodeAlreadyInProgress)
                self->scheduleCheckin(false);
        } else {
            ZVRInstanceIDLogDebug("Checkin success.");
        }
    });
}

void ZVRInstanceIDAuthService::fetchCheckinInfoWithHandler(Handler handler)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (isCheckinInProgress_) {
        handler(nullptr, ZVRInstanceIDError(kZVRInstanceIDErrorCodeAlreadyInProgress));
        return;
    }
    if (hasValidCheckinInfo()) {
        handler(checkinService_->checkinPreferences(), std::nullopt);
        return;
    }
    // A check-in whose answer was lost may still have made a device on the server, which the next
    // check-in cannot name: each one sent makes another. So a request meeting a scheduled retry
    // checks in no more beside the back-off: it gets the last attempt's failure at once (its caller
    // goes on without credentials, as it would have after its own failed attempt), or, before any
    // attempt, waits for the first as for a running one.
    if (isCheckinScheduled()) {
        handler(nullptr, lastCheckinFailure_ ? *lastCheckinFailure_ : ZVRInstanceIDError(kZVRInstanceIDErrorCodeAlreadyInProgress));
        return;
    }
    isCheckinInProgress_ = true;
    std::weak_ptr<ZVRInstanceIDAuthService> weak = weak_from_this();
    checkinService_->checkinWithCompletion(
        [weak, handler = std::move(handler)](std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences, std::optional<platform::Error> error) {
            if (error)
                ZVRInstanceIDLogDebug("Failed to checkin device " + error->description());
            else
                ZVRInstanceIDLogDebug("Successfully got checkin credentials");
            auto self = weak.lock();
            if (self) {
                self->isCheckinInProgress_ = false;
                self->lastCheckinFailure_ = error;
            }
            const bool failed = error.has_value();
            handler(std::move(preferences), std::move(error));
            // A check-in another request started failed: the retry is the back-off's, as after a
            // scheduled one (whose own completion, run in `handler`, has scheduled it already), so
            // the requests that meet it do not each check in at once. A first check-in still to run
            // at once would follow the failure with no wait: the back-off's retry replaces it.
            if (failed && self && !self->isCheckinInProgress_ && (!self->isCheckinScheduled() || self->scheduledImmediately_)) {
                self->nextScheduledCheckinIntervalSeconds_ = 0;
                self->scheduleCheckin(false);
            }
        });
}

std::string ZVRInstanceIDAuthService::checkinAuthToken() const
{
    auto preferences = checkinService_->checkinPreferences();
    if (!preferences)
        return ":";
    return preferences->deviceID() + ":" + preferences->secretToken();
}

void ZVRInstanceIDAuthService::stopCheckinRequest() { checkinService_->stopFetching(); }

std::optional<std::string> ZVRInstanceIDAuthService::cachedIIDAuthTokenForAuthorizedEntity(const std::string& entity)
{
    if (auto found = IIDAuthTokenBySenderID_.find(entity); found != IIDAuthTokenBySenderID_.end())
        return found->second;
    std::optional<std::string> stored = store_ ? store_->tokenWithAuthorizedEntity(entity, kIIDAuthTokenScope) : std::nullopt;
    if (stored)
        IIDAuthTokenBySenderID_[entity] = *stored;
    return stored;
}

void ZVRInstanceIDAuthService::saveIIDAuthToken(const std::string& token, const std::string& entity)
{
    if (cachedIIDAuthTokenForAuthorizedEntity(entity) == token)
        return;
    if (store_)
        store_->saveToken(token, entity, kIIDAuthTokenScope);
    IIDAuthTokenBySenderID_[entity] = token;
}

void ZVRInstanceIDAuthService::removeIIDAuthToken(const std::string& entity)
{
    IIDAuthTokenBySenderID_.erase(entity);
    if (store_)
        store_->removeCachedTokenWithAuthorizedEntity(entity, kIIDAuthTokenScope);
}

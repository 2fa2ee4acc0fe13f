/*
 * Runs a configuration fetch as a chain of asynchronous steps and reports its result to the
 * caller. fetchAllConfigsWithExpirationDuration first answers from local state where it can;
 * otherwise the attempt passes through the token, the check-in, the user properties and the post,
 * and handleReply applies or rejects what comes back. The Attempt object is handed from step to
 * step, while the settings and the content are shared between attempts. Callbacks go back through
 * barrier before they change that shared state. The has-fetched flag in the settings marks a
 * running fetch, so a path that ends one has to clear it.
 */
#include "services/remoteconfig/RMCConfigFetch.h"

#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/net/RetryPolicy.h"
#include "services/remoteconfig/RMCDevice.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <mutex>

namespace zvr {

namespace {

constexpr std::string_view kConfigFetchLog = "RemoteConfig";

// The configuration service's statuses: any success carries a configuration; anything else is a
// failed fetch, which the fetch throttle spaces out.
constexpr platform::UploadStatusRule kFetchStatusRules[] = {
    {200, 299, platform::UploadResult::Sent},
};
// A failed fetch is not retried here: the caller fetches again when the throttle lets it, so the
// policy's back-off and limit are not read.
constexpr platform::RetryPolicy<platform::UploadResult> kFetchRetryPolicy{
    .statusRules = kFetchStatusRules,
    .otherwise = platform::UploadResult::RetryLater,
    .backoff = {},
    .retryLimit = 0,
};

} // namespace

// One fetch through the network: its completion (called once) and its own token retries, so a busy
// token service in one attempt does not use up the retries of later ones.
struct RMCConfigFetch::Attempt {
    Completion completion;
    // May be null, in which case the token and check-in steps are skipped and the request goes out
    // with the identity values already in the settings.
    std::shared_ptr<RMCInstanceIDProvider> identity;
    std::optional<std::string> sender;
    int tokenRetries = 0;
    double tokenRetryDelay = 0;
    // Needs no lock of its own: complete is called from barrier tasks, which run one at a time.
    bool completed = false;
};

// An instance must be owned by a shared_ptr before a fetch starts, because the steps call
// shared_from_this, which throws without an owner. The transport may be null; sendRequest turns
// that into a failed fetch.
RMCConfigFetch::RMCConfigFetch(std::shared_ptr<RMCConfigContent> content, std::shared_ptr<RMCConfigSettings> settings,
    std::shared_ptr<platform::DispatchQueue> lockQueue, std::shared_ptr<std::shared_mutex> stateLock,
    std::shared_ptr<RMCConfigTransport> transport)
    : content_(std::move(content)), settings_(std::move(settings)), lockQueue_(std::move(lockQueue)),
      stateLock_(std::move(stateLock)), transport_(std::move(transport))
{
}

void RMCConfigFetch::barrier(std::function<void()> task)
{
    // The queue barrier orders the task against other work on the queue, while the mutex also
    // holds off sendRequest, which reads the settings from a callback. Capturing the lock by
    // shared pointer keeps it alive until the task has run. A task must not take the state lock
    // again, as std::shared_mutex is not recursive; calling barrier from inside a task merely
    // queues more work.
    lockQueue_->asyncBarrier([lock = stateLock_, task = std::move(task)] {
        std::unique_lock exclusive(*lock);
        task();
    });
}

platform::Error RMCConfigFetch::fetchError(int code, platform::Dictionary userInfo)
{
    userInfo.set("NSLocalizedDescription",
        code == RMCConfigErrorCodeThrottled ? "The fetch is throttled." : "The configuration fetch failed.");
    return platform::Error(std::string(kRMCConfigErrorDomain), code, std::move(userInfo));
}

void RMCConfigFetch::complete(const std::shared_ptr<Attempt>& attempt, int status, std::optional<platform::Error> error)
{
    if (attempt->completed)
        return;
    // The flag is set before the completion is looked at, so an attempt without a completion also
    // counts as finished.
    attempt->completed = true;
    if (!attempt->completion)
        return;
    platform::DispatchQueue::main()->async(
        [completion = std::move(attempt->completion), status, error = std::move(error)] { completion(status, error); });
}

void RMCConfigFetch::fetchAllConfigsWithExpirationDuration(double expirationSeconds, Completion completion)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->completion = std::move(completion);
    attempt->identity = RMCInstanceIDProvider::shared();
    barrier([self = shared_from_this(), attempt, expirationSeconds] {
        RMCConfigSettings& settings = *self->settings_;
        // A negative duration is stored as 0, and with 0 a past success does not count as fresh,
        // so the call goes on to the checks below.
        settings.setExpirationInSeconds(expirationSeconds);
        bool deviceChanged = RMCDevice::hasDeviceContextChanged(settings.deviceContext(), settings.VAVProjectIdentifier);
        bool cached = settings.hasCachedData();
        if (cached && settings.isCachedDataFresh() && !deviceChanged) {
            complete(attempt, RMCConfigFetchStatusSuccess, std::nullopt);
            return;
        }
        // With a success on record, a call made while a fetch is running gets the last recorded
        // status at once and does not wait for that fetch.
        if (cached && settings.hasFetched()) {
            complete(attempt, settings.lastFetchStatus(), std::nullopt);
            return;
        }
        // When no limit is reached this is the current time, read a moment earlier, so the
        // comparison below lets the fetch through. With five successes from 1000 to 1400, a rate
        // of 5 and a window of 3600, it is 4600, and a call at 1500 is refused.
        double end = settings.cachedDataThrottledEndTimestamp();
        // A changed device skips the throttle only when there is something to refresh; without any
        // success on record the failure throttle still holds, so a service that is down is not asked
        // again at every call.
        bool throttleApplies = cached ? !deviceChanged : true;
        if (end > RMCConfigSettings::now() && throttleApplies) {
            // The status has to be set before the error: setLastFetchError stores both values
            // together and would otherwise write the previous status.
            settings.setLastFetchStatus(RMCConfigFetchStatusThrottled);
            settings.setLastFetchError(RMCConfigErrorCodeThrottled);
            complete(attempt, RMCConfigFetchStatusThrottled,
                fetchError(RMCConfigErrorCodeThrottled, platform::Dictionary{{std::string(kRMCThrottledEndTimeKey), end}}));
            return;
        }
        settings.setHasFetched(true);
        // Copied into the attempt because a token retry starts on the main queue, where the
        // settings may not be read without the state lock.
        attempt->sender = settings.senderID;
        self->refreshInstanceIDTokenAndFetchCheckInInfo(attempt);
    });
}

void RMCConfigFetch::refreshInstanceIDTokenAndFetchCheckInInfo(std::shared_ptr<Attempt> attempt)
{
    const std::optional<std::string>& sender = attempt->sender;
    if (!attempt->identity || !sender || sender->empty()) {
        fetchCheckinInfo(std::move(attempt));
        return;
    }
    std::weak_ptr<RMCConfigFetch> weak = weak_from_this();
    attempt->identity->tokenWithAuthorizedEntity(*sender, "*",
        [weak, attempt](std::optional<std::string> token, std::optional<platform::Error> error) {
            auto self = weak.lock();
            if (!self)
                return;
            self->barrier([self, attempt, token = std::move(token), error = std::move(error)] {
                // A busy token service is the one error that delays the fetch. The delay grows
                // before each wait, and the fourth busy answer makes the count 4, above the limit
                // of 3, which ends the attempt. After other errors the fetch goes on with whatever
                // token the settings hold.
                if (error && error->code() == kRMCInstanceIDErrorCodeRequestInProgress) {
                    attempt->tokenRetries += 1;
                    attempt->tokenRetryDelay += 5;
                    if (attempt->tokenRetries > kRMCMaximumTokenRetries) {
                        platform::Log::warning(kConfigFetchLog, "The instance-id token stayed busy; the fetch ends as a failure.");
                        self->fail(attempt);
                        return;
                    }
                    // Held weakly so that a waiting timer does not keep the fetcher alive.
                    std::weak_ptr<RMCConfigFetch> retry = self;
                    platform::DispatchQueue::main()->after(attempt->tokenRetryDelay, [retry, attempt] {
                        if (auto fetcher = retry.lock())
                            fetcher->refreshInstanceIDTokenAndFetchCheckInInfo(attempt);
                    });
                    return;
                }
                if (token) {
                    self->settings_->configInstanceIDToken = *token;
                    self->settings_->configInstanceID = attempt->identity->appInstanceID();
                }
                self->fetchCheckinInfo(attempt);
            });
        });
}

void RMCConfigFetch::fetchCheckinInfo(std::shared_ptr<Attempt> attempt)
{
    if (!attempt->identity) {
        fetchWithUserProperties(std::move(attempt));
        return;
    }
    std::weak_ptr<RMCConfigFetch> weak = weak_from_this();
    attempt->identity->fetchCheckinInfo([weak, attempt](std::optional<RMCCheckinInfo> checkin, std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        self->barrier([self, attempt, checkin = std::move(checkin), failed = error.has_value()] {
            // A failed check-in does not stop the fetch; the values from an earlier check-in stay
            // in place and are sent again.
            if (!failed && checkin) {
                self->settings_->deviceAuthID = checkin->deviceID;
                self->settings_->secretToken = checkin->secretToken;
                self->settings_->deviceDataVersion = checkin->deviceDataVersion;
            }
            self->fetchWithUserProperties(attempt);
        });
    });
}

void RMCConfigFetch::fetchWithUserProperties(std::shared_ptr<Attempt> attempt)
{
    std::weak_ptr<RMCConfigFetch> weak = weak_from_this();
    analytics_.fetchUserPropertiesWithCompletionHandler([weak, attempt](platform::Dictionary properties) {
        if (auto self = weak.lock())
            self->sendRequest(attempt, properties);
    });
}

void RMCConfigFetch::sendRequest(std::shared_ptr<Attempt> attempt, const platform::Dictionary& userProperties)
{
    std::string payload;
    double readTimeout = 60;
    double connectionTimeout = 60;
    {
        // The request and both time-outs are read under one shared lock, so they belong to the
        // same state. The scope ends before the post, so the lock is not held while the network
        // call is started.
        std::shared_lock shared(*stateLock_);
        payload = settings_->nextRequestWithUserProperties(userProperties).SerializeAsString();
        readTimeout = settings_->readTimeout();
        connectionTimeout = settings_->connectionTimeout();
    }
    if (!transport_) {
        // A reply made up here takes the same path as a network error, so the running flag is
        // cleared and the failure enters the throttle history.
        handleReply(std::move(attempt), RMCConfigReply{std::nullopt, std::nullopt, fetchError(RMCConfigErrorCodeFailure)});
        return;
    }
    std::weak_ptr<RMCConfigFetch> weak = weak_from_this();
    transport_->post(platform::ServiceEndpoints::address(kRMCConfigEndpointName, kRMCConfigEndpointDefault),
        platform::Data(payload.begin(), payload.end()), readTimeout, connectionTimeout, [weak, attempt](RMCConfigReply reply) {
            if (auto self = weak.lock())
                self->handleReply(attempt, std::move(reply));
        });
}

std::optional<RMCConfigFetchResponse> RMCConfigFetch::parseReply(const platform::Data& body)
{
    // The compressed size is checked before any inflating work is done; a body of exactly 1 MiB
    // still passes. The 8 MiB cap on the inflated data also keeps its size within the int that
    // ParseFromArray takes.
    if (body.size() > kRMCMaximumReplyBytes)
        return std::nullopt;
    std::optional<platform::Data> inflated = tbx_dataByInflatingData(body, kRMCMaximumInflatedReplyBytes);
    if (!inflated)
        return std::nullopt;
    RMCConfigFetchResponse response;
    if (!response.ParseFromArray(inflated->data(), static_cast<int>(inflated->size())))
        return std::nullopt;
    return response;
}

platform::UploadOutcome RMCConfigFetch::outcomeForReply(const RMCConfigReply& reply)
{
    // A missing status becomes 0, which lies outside 200 to 299 and so counts as a failure. A
    // transport error decides the result first, even when a status came with it.
    const int status = reply.statusCode.value_or(0);
    if (reply.error)
        return {platform::UploadResult::RetryLater, status, std::nullopt, reply.error};
    return {kFetchRetryPolicy.valueForStatus(status), status, std::nullopt, std::nullopt};
}

void RMCConfigFetch::handleReply(std::shared_ptr<Attempt> attempt, RMCConfigReply reply)
{
    std::optional<RMCConfigFetchResponse> response;
    const platform::UploadOutcome outcome = outcomeForReply(reply);
    const bool delivered = outcome.sent();
    // Inflating and parsing happen before the barrier, so a large reply does not hold up other
    // users of the state lock.
    if (delivered)
        response = parseReply(reply.body.value_or(platform::Data{}));
    if (!reply.error && !delivered)
        platform::Log::warning(kConfigFetchLog, "The configuration service answered with status " + std::to_string(outcome.status));
    else if (delivered && !response)
        platform::Log::warning(kConfigFetchLog, "The configuration reply does not inflate or parse.");
    barrier([self = shared_from_this(), attempt, response = std::move(response)] {
        self->settings_->setHasFetched(false);
        if (!response) {
            self->fail(attempt);
            return;
        }
        // The order matters. The content is updated first because its new digests are what
        // updateMetadata stores. The internal metadata comes next because it may change the
        // success rate, which updateMetadata uses to trim the fetch history.
        self->content_->updateConfigContentWithResponse(*response);
        self->settings_->updateInternalContentWithResponse(*response);
        self->settings_->updateMetadata(true, self->content_->namespaceToDigest());
        complete(attempt, RMCConfigFetchStatusSuccess, std::nullopt);
    });
}

void RMCConfigFetch::fail(const std::shared_ptr<Attempt>& attempt)
{
    // Cleared here as well because the token step calls this method directly, without passing
    // through handleReply.
    settings_->setHasFetched(false);
    // The content was not touched, so the digests written back still describe the configuration in
    // use.
    settings_->updateMetadata(false, content_->namespaceToDigest());
    complete(attempt, RMCConfigFetchStatusFailure, fetchError(RMCConfigErrorCodeFailure));
}

} // namespace zvr

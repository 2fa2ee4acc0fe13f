/*
 * Decides what happens to an upload once it has finished, and runs the waits between retries.
 * handleCompletedRequest() first has outcomeForUpload() sort the answer into final or retryable; a
 * final one is answered at once, a retryable one goes through the back-off timer kept under the
 * file's identifier. That timer carries the retry count from one attempt to the next, so the same
 * identifier must be passed for each attempt, and finishedIdentifier() called when the file is
 * done with. TLYTimer is separate and shares no state with the retries.
 */
#include "services/events/TLYNetworkRetryHandler.h"

#include "services/events/TLYLogger.h"

#include "platform/core/DispatchQueue.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <cassert>

namespace {

// The handler's back-off for a server that asked for `initialValue`, with this timer's jitter.
platform::BackoffPolicy backoffPolicy(double initialValue, double jitterMin, double jitterMax)
{
    platform::BackoffPolicy policy = TLYNetworkRetryHandler::kRetryPolicy.backoff.withRetryAfter(initialValue);
    policy.jitterMin = jitterMin;
    policy.jitterMax = jitterMax;
    return policy;
}

} // namespace

// The initialisers depend on the member order: validJitterCoefficient() reads jitterCoefficient_,
// and the lambda draws from random_, so backoff_ has to stay declared after both. The lambda holds
// `this`, so the timer must keep its address.
TLYBackoffTimer::TLYBackoffTimer(double initialValue, double jitterCoefficient)
    : initialValue_(initialValue)
    , jitterCoefficient_(jitterCoefficient)
    , backoff_(backoffPolicy(initialValue, 1.0 - validJitterCoefficient(), 1.0 + validJitterCoefficient()),
          [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); })
{
    // Checked in debug builds only; with asserts off, a coefficient of 1.5 runs with the default
    // jitter instead.
    assert(jitterCoefficientIsValid(jitterCoefficient) && "[TLYBackoffTimer jitterCoefficientIsValid:jitterCoefficient]");
}

// Passing one jitter as both bounds leaves nothing to chance: initial value 5, third retry and
// jitter 1 give 5^3 = 125 seconds.
double TLYBackoffTimer::computeDelay(double initialValue, std::uint64_t retryCount, double jitter)
{
    return platform::Backoff(backoffPolicy(initialValue, jitter, jitter))
        .delayForExponent(static_cast<double>(std::max<std::uint64_t>(retryCount, 1)));
}

double TLYBackoffTimer::executeBlockAfterNextInterval(std::function<void()> block, const Scheduler& scheduler)
{
    // The retry is counted before the block is handed over, so a scheduler that runs the block at
    // once already sees the new count.
    const double delay = backoff_.recordFailure();
    scheduler(delay, std::move(block));
    return delay;
}

double TLYBackoffTimer::validJitterCoefficient() const
{
    // NaN fails both comparisons of the check and so falls back as well.
    return jitterCoefficientIsValid(jitterCoefficient_) ? jitterCoefficient_ : kDefaultJitterCoefficient;
}

double TLYBackoffTimer::generateRandomJitter()
{
    const double k = validJitterCoefficient();
    return randomDoubleWithMin(1.0 - k, 1.0 + k);
}

double TLYBackoffTimer::randomDoubleWithMin(double min, double max)
{
    // The distribution leaves out 1.0, so `max` itself is not meant to be drawn. The generator is
    // the one backoff_ uses, so a call here shifts the jitter of later retries.
    return min + (max - min) * std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

TLYNetworkRetryHandler::TLYNetworkRetryHandler(TLYBackoffTimer::Scheduler scheduler) : scheduler_(std::move(scheduler))
{
    // Calling an empty std::function throws, so a missing scheduler is replaced here once and not
    // tested at each retry.
    if (!scheduler_)
        scheduler_ = [](double delay, std::function<void()> block) {
            platform::DispatchQueue::global()->after(delay, std::move(block));
        };
}

double TLYNetworkRetryHandler::retryValueForResponse(const std::optional<platform::HTTPURLResponse>& response)
{
    return HBRNetworkResponseHandler::retryValueForResponse(response);
}

TLYBackoffTimer* TLYNetworkRetryHandler::timerForIdentifier(const std::string& identifier, double initialRetryValue)
{
    // Without this, all files lacking an identifier would share one count under the empty key.
    if (identifier.empty())
        return nullptr;
    // operator[] puts a null pointer in the map for a new identifier, which is filled through the
    // reference. A file first told to wait 5 seconds keeps 5 as its base even if a later answer
    // asks for 60.
    std::unique_ptr<TLYBackoffTimer>& timer = retryTimerMap_[identifier];
    if (!timer)
        timer = std::make_unique<TLYBackoffTimer>(initialRetryValue);
    return timer.get();
}

platform::Error TLYNetworkRetryHandler::errorWithCode(std::int64_t code, const std::string& identifier,
    const platform::URLRequest& request, const std::optional<platform::Error>& handlerError)
{
    // The upload's own error wins, so `code` is reported only when the outcome brought none.
    if (handlerError)
        return *handlerError;
    platform::Dictionary info{{kTLYNetworkRetryHandlerIdentifierKey, identifier.empty() ? "(null)" : identifier}};
    if (!request.url().empty())
        info.set("NSErrorFailingURLKey", request.url());
    return HBRNetworkResponseHandler::errorForCode(code, std::move(info));
}

platform::UploadOutcome TLYNetworkRetryHandler::outcomeForUpload(const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)
{
    // An answer whose status came whole is judged by it, though its body was cut short.
    const std::optional<platform::Error> failure = platform::failureOfAnswer(response, error);
    // The error is withheld from the status rules here, so that a cut-off body cannot outweigh a
    // status that arrived whole.
    if (!failure)
        return HBRNetworkResponseHandler::outcomeForResponse(response, request, std::nullopt, kRetryPolicy.statusRules);
    // Offline, refused, unreachable, TLS: none of these says the server saw the events. Only a
    // cancelled task is not tried again.
    if (platform::isURLError(*error, platform::URLErrorCode::Cancelled))
        return {platform::UploadResult::Unexpected, 0, std::nullopt, error};
    return {platform::UploadResult::RetryLater, 0, retryValueForResponse(response), error};
}

void TLYNetworkRetryHandler::handleCompletedRequest(const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response, const std::string& identifier,
    const std::optional<platform::Error>& error, Completion completion, std::uint64_t maxRetries)
{
    const platform::UploadOutcome outcome = outcomeForUpload(request, response, error);
    switch (outcome.result) {
    case platform::UploadResult::Sent:
    case platform::UploadResult::Refused:
    case platform::UploadResult::Unexpected:
        completion(TLYRetryDecision{false, true, outcome.error});
        return;
    case platform::UploadResult::RetryLater:
        break;
    }
    // The value counts only when this call makes the timer; for a known identifier it is ignored.
    TLYBackoffTimer* timer = timerForIdentifier(identifier, outcome.retryAfterSeconds.value_or(HBRNetworkResponseHandler::kDefaultRetryAfterSeconds));
    if (!timer) {
        completion(TLYRetryDecision{false, false, errorWithCode(TLYNetworkErrorNoIdentifier, identifier, request, outcome.error)});
        return;
    }
    // The count is that of retries already scheduled. With a maximum of 10, counts 0 to 10 pass
    // and 11 is turned down; a maximum of 0 still allows one retry.
    if (timer->retryCount() > maxRetries) {
        completion(TLYRetryDecision{false, false, errorWithCode(TLYNetworkErrorRetryLimitReached, identifier, request, outcome.error)});
        return;
    }
    // The block captures the completion and the error but not the handler, so it does not depend
    // on the handler outliving the wait.
    timer->executeBlockAfterNextInterval(
        [completion = std::move(completion), error = outcome.error] { completion(TLYRetryDecision{true, false, error}); },
        scheduler_);
}

TLYTimer::TLYTimer(double timeInterval, std::shared_ptr<platform::OperationQueue> queue, std::string timerIdentifier,
    std::function<void()> block)
    : timeInterval_(timeInterval), timerIdentifier_(std::move(timerIdentifier))
{
    timerSource_ = platform::DispatchTimerSource::create(platform::DispatchQueue::global());
    // The timer does not keep the queue alive: once the queue is gone, a firing does nothing.
    std::weak_ptr<platform::OperationQueue> weakQueue = queue;
    timerSource_->setEventHandler([weakQueue, block = std::move(block)] {
        if (std::shared_ptr<platform::OperationQueue> target = weakQueue.lock())
            target->addOperationWithBlock(block);
    });
    timerSource_->schedule(timeInterval_, timeInterval_, tolerance());
    // Resumed last, when the handler and the schedule are both in place.
    timerSource_->resume();
}

TLYTimer::~TLYTimer()
{
    // Stops further firings; a block already added to the queue is not withdrawn.
    timerSource_->cancel();
}

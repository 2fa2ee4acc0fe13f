#include "services/events/TLYNetworkRetryHandler.h"

#include "services/events/TLYLogger.h"

#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/core/DispatchQueue.h"
#include "platform/net/URLError.h"

#include <cassert>
#include <cmath>

TLYBackoffTimer::TLYBackoffTimer(double initialValue, double jitterCoefficient)
    : initialValue_(initialValue), jitterCoefficient_(jitterCoefficient)
{
    assert(jitterCoefficientIsValid(jitterCoefficient) && "[TLYBackoffTimer jitterCoefficientIsValid:jitterCoefficient]");
}

double TLYBackoffTimer::computeDelay(double initialValue, std::uint64_t retryCount, double jitter)
{
    const double base = std::isfinite(initialValue) ? std::max(initialValue, kMinimumBase) : kMinimumBase;
    const double power = std::pow(base, static_cast<double>(std::max<std::uint64_t>(retryCount, 1)));
    const double delay = jitter * power;
    return std::isfinite(delay) ? std::min(delay, kMaximumDelaySeconds) : kMaximumDelaySeconds;
}

double TLYBackoffTimer::executeBlockAfterNextInterval(std::function<void()> block, const Scheduler& scheduler)
{
    ++retryCount_;
    const double delay = computeDelay(initialValue_, retryCount_, generateRandomJitter());
    scheduler(delay, std::move(block));
    return delay;
}

double TLYBackoffTimer::generateRandomJitter()
{
    const double k = jitterCoefficientIsValid(jitterCoefficient_) ? jitterCoefficient_ : kDefaultJitterCoefficient;
    return randomDoubleWithMin(1.0 - k, 1.0 + k);
}

double TLYBackoffTimer::randomDoubleWithMin(double min, double max)
{
    return min + (max - min) * std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

TLYNetworkRetryHandler::TLYNetworkRetryHandler(TLYBackoffTimer::Scheduler scheduler) : scheduler_(std::move(scheduler))
{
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
    if (identifier.empty())
        return nullptr;
    std::unique_ptr<TLYBackoffTimer>& timer = retryTimerMap_[identifier];
    if (!timer)
        timer = std::make_unique<TLYBackoffTimer>(initialRetryValue);
    return timer.get();
}

platform::Error TLYNetworkRetryHandler::errorWithCode(std::int64_t code, const std::string& identifier,
    const platform::URLRequest& request, const std::optional<platform::Error>& handlerError)
{
    if (handlerError)
        return *handlerError;
    platform::Dictionary info{{kTLYNetworkRetryHandlerIdentifierKey, identifier.empty() ? "(null)" : identifier}};
    if (!request.url().empty())
        info.set("NSErrorFailingURLKey", request.url());
    return HBRNetworkResponseHandler::errorForCode(code, std::move(info));
}

void TLYNetworkRetryHandler::handleCompletedRequest(const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response, const std::string& identifier,
    const std::optional<platform::Error>& error, Completion completion, std::uint64_t maxRetries)
{
    bool retry = false;
    bool definitive = false;
    std::optional<platform::Error> handlerError;
    if (error) {
        // Offline, refused, unreachable, TLS: none of these says the server saw the events. Only a
        // cancelled task is not tried again.
        retry = !platform::isURLError(*error, platform::URLErrorCode::Cancelled);
        handlerError = error;
    } else {
        HBRNetworkResponseHandler::handleCompletedResponse(response, request, std::nullopt,
            [&](bool wantsRetry, const std::optional<platform::Error>& classified) {
                retry = wantsRetry;
                handlerError = classified;
            });
        HBRNetworkResponseHandler::clientResponseType(response, [&](HBRNetworkResponseType type, int) {
            definitive = type == HBRNetworkResponseType::Success || type == HBRNetworkResponseType::ClientError;
        });
    }
    if (!retry) {
        completion(TLYRetryDecision{false, definitive, handlerError});
        return;
    }
    TLYBackoffTimer* timer = timerForIdentifier(identifier, retryValueForResponse(response));
    if (!timer) {
        completion(TLYRetryDecision{false, false, errorWithCode(TLYNetworkErrorNoIdentifier, identifier, request, handlerError)});
        return;
    }
    if (timer->retryCount() > maxRetries) {
        completion(TLYRetryDecision{false, false, errorWithCode(TLYNetworkErrorRetryLimitReached, identifier, request, handlerError)});
        return;
    }
    timer->executeBlockAfterNextInterval(
        [completion = std::move(completion), handlerError] { completion(TLYRetryDecision{true, false, handlerError}); },
        scheduler_);
}

TLYTimer::TLYTimer(double timeInterval, std::shared_ptr<platform::OperationQueue> queue, std::string timerIdentifier,
    std::function<void()> block)
    : timeInterval_(timeInterval), timerIdentifier_(std::move(timerIdentifier))
{
    timerSource_ = platform::DispatchTimerSource::create(platform::DispatchQueue::global());
    std::weak_ptr<platform::OperationQueue> weakQueue = queue;
    timerSource_->setEventHandler([weakQueue, block = std::move(block)] {
        if (std::shared_ptr<platform::OperationQueue> target = weakQueue.lock())
            target->addOperationWithBlock(block);
    });
    timerSource_->schedule(timeInterval_, timeInterval_, tolerance());
    timerSource_->resume();
}

TLYTimer::~TLYTimer()
{
    timerSource_->cancel();
}

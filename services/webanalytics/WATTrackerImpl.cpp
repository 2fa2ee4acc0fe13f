/*
 * Tracker that stores parameters in a model and, on each send, queues a copy of that model with
 * the hit's parameters laid over it. The public set, get and send record the call in the usage
 * tracker and then forward to their wat_ counterparts, which do the work. One mutex covers the
 * model, the IDFA flag and the rate-limit state, so a hit is checked, completed and queued as one
 * step.
 */
#include "services/webanalytics/WATTrackerImpl.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATDispatchSender.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATTrackerModel.h"

#include "platform/core/Clock.h"

namespace names = WATHitParameterNames;

std::shared_ptr<WATTrackerImpl> WATTrackerImpl::trackerWithDispatcher(std::shared_ptr<WATDispatchSender> dispatcher, std::string name)
{
    if (!dispatcher) {
        WAT_LOG(error, "initialization failed: dispatcher is required.");
        return nullptr;
    }
    return std::make_shared<WATTrackerImpl>(std::move(dispatcher), std::move(name));
}

// Reads the data store through the dispatcher_ member, since the argument has already been moved
// from; dispatcher_ must therefore stay declared before model_. The dispatcher must not be null,
// which trackerWithDispatcher checks beforehand.
WATTrackerImpl::WATTrackerImpl(std::shared_ptr<WATDispatchSender> dispatcher, std::string name)
    : name_(std::move(name)), dispatcher_(std::move(dispatcher)), model_(std::make_shared<WATTrackerModel>(dispatcher_->dataStore()))
{
}

void WATTrackerImpl::set(std::string_view parameterName, std::optional<std::string> value)
{
    usageTracker_.trackActionFor("set:value:");
    wat_set(parameterName, std::move(value));
}

std::optional<std::string> WATTrackerImpl::get(std::string_view parameterName)
{
    usageTracker_.trackActionFor("get:");
    return wat_get(parameterName);
}

void WATTrackerImpl::send(const WATParameters& parameters)
{
    usageTracker_.trackActionFor("send:");
    wat_send(parameters);
}

void WATTrackerImpl::wat_set(std::string_view parameterName, std::optional<std::string> value)
{
    std::lock_guard lock(mutex_);
    model_->setObject(value ? std::optional<platform::Value>(std::move(*value)) : std::nullopt, std::string(parameterName));
}

void WATTrackerImpl::wat_set(const WATParameters& parameters)
{
    // Held over the whole loop, so a send on another thread sees either none or all of the batch.
    std::lock_guard lock(mutex_);
    for (const auto& [name, value] : parameters)
        model_->setObject(value, name);
}

std::optional<std::string> WATTrackerImpl::wat_get(std::string_view parameterName)
{
    std::shared_ptr<WATTrackerModel> snapshot;
    {
        std::lock_guard lock(mutex_);
        // A stored entry settles the answer, even one that holds null or a non-text value: the
        // result is then nothing and no computed value is tried.
        if (auto it = model_->parameters().find(parameterName); it != model_->parameters().end()) {
            const std::string* text = it->second.asString();
            return text ? std::optional<std::string>(*text) : std::nullopt;
        }
        snapshot = model_->copy();
    }
    // A computed parameter may ask the hit store, which waits for WATThread: never under the lock.
    std::optional<platform::Value> value = snapshot->objectForKeyedSubscript(parameterName);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool WATTrackerImpl::allowIDFACollection() const
{
    std::lock_guard lock(mutex_);
    return allowIDFACollection_;
}

void WATTrackerImpl::setAllowIDFACollection(bool allow)
{
    std::lock_guard lock(mutex_);
    allowIDFACollection_ = allow;
    model_->setAllowIDFACollection(allow);
}

// Returns true when the hit must be dropped. Credits grow by 0.5 per second up to the maximum:
// with 0.4 left, a hit 2 seconds later finds 1.4, passes and leaves 0.4. A refused call also moves
// lastTrackTime_, but the fraction regained so far is kept. A time of 0 means no earlier call, and
// a clock that went backwards earns nothing.
bool WATTrackerImpl::shouldRateLimit()
{
    const double now = platform::Clock::current().now().timeIntervalSinceReferenceDate();
    if (lastTrackTime_ != 0 && trackingCredits_ < kMaxTrackingCredits && now - lastTrackTime_ > 0)
        trackingCredits_ = std::min(kMaxTrackingCredits, trackingCredits_ + (now - lastTrackTime_) * 0.5);
    lastTrackTime_ = now;
    if (trackingCredits_ >= 1.0) {
        trackingCredits_ -= 1.0;
        return false;
    }
    return true;
}

void WATTrackerImpl::wat_send(const WATParameters& parameters)
{
    auto typeIt = parameters.find(names::kHitType);
    const std::string* sentType = typeIt != parameters.end() ? typeIt->second.asString() : nullptr;
    if (!sentType || sentType->empty())
        WAT_LOG(warning, "Bad or missing hit type.");

    std::lock_guard lock(mutex_);
    const bool exempt = sentType && (*sentType == names::kTransaction || *sentType == names::kItem);
    // The exemption is tested first, so exempt hits spend no credit and leave the rate-limit time
    // alone. It looks at the sent type alone, not at a type stored in the model.
    if (!exempt && shouldRateLimit()) {
        WAT_LOG(info, "Excessive tracking detected and throttled.");
        return;
    }
    const std::string* type = sentType;
    if (!type) {
        auto modelType = model_->parameters().find(names::kHitType);
        type = modelType != model_->parameters().end() ? modelType->second.asString() : nullptr;
    }
    if (type && (*type == names::kAppView || *type == names::kScreenView))
        WATTrackerModel::willSendScreenView();
    // Stored before the copy is made so that this hit carries it.
    model_->setObject(platform::Value(WATUsageTracker::getUsageSequence()), std::string(names::kUsage));
    dispatcher_->queueModel(model_->copyWithOverride(parameters));
}

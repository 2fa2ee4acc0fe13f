#pragma once
// WATTrackerImpl: keeps a property's parameter model, lets the application set and read parameters,
// and turns each sent dictionary into a model copy handed to the dispatcher. Bursts are throttled by
// a credit rate limit on the platform clock: 60 credits, one regained every 2 seconds; "transaction"
// and "item" hits are never throttled.
//
// A hit without a type in both the sent dictionary and the model is logged and queued but does not
// count as a screen view.
//
// Thread: any. Parameter changes and sends of one tracker are serialised by its own lock; the lock is
// never held while waiting for WATThread (computed parameters are read from a copy outside the lock).

#include "services/webanalytics/WATTracker.h"
#include "services/webanalytics/WATUsageTracker.h"

#include "platform/core/ThreadAnnotations.h"

#include <memory>
#include <mutex>

class WATDispatchSender;
class WATTrackerModel;

class WATTrackerImpl final : public WATTracker {
public:
    static constexpr double kMaxTrackingCredits = 60.0;

    // Nothing (with an error log) without a dispatcher.
    static std::shared_ptr<WATTrackerImpl> trackerWithDispatcher(std::shared_ptr<WATDispatchSender> dispatcher, std::string name);

    const std::string& name() const override { return name_; }
    void set(std::string_view parameterName, std::optional<std::string> value) override;
    std::optional<std::string> get(std::string_view parameterName) override;
    void send(const WATParameters& parameters) override;
    bool allowIDFACollection() const override;
    void setAllowIDFACollection(bool allow) override;

    // The same without the usage record (the library's own callers).
    void wat_set(std::string_view parameterName, std::optional<std::string> value);
    std::optional<std::string> wat_get(std::string_view parameterName);
    void wat_set(const WATParameters& parameters);
    void wat_send(const WATParameters& parameters);

    WATTrackerImpl(std::shared_ptr<WATDispatchSender> dispatcher, std::string name);

private:
    bool shouldRateLimit() REQUIRES(mutex_);

    const std::string name_;
    const std::shared_ptr<WATDispatchSender> dispatcher_;
    WATUsageTracker usageTracker_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<WATTrackerModel> model_ GUARDED_BY(mutex_);
    bool allowIDFACollection_ GUARDED_BY(mutex_) = false;
    double trackingCredits_ GUARDED_BY(mutex_) = kMaxTrackingCredits;
    double lastTrackTime_ GUARDED_BY(mutex_) = 0;
};

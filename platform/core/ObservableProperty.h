#pragma once
// ObservableProperty<T>: a value that tells its observers when it changes, with the old and the new
// value, in the order they started observing. It stands in for key-value observation of a property.
//
// observe() returns the observation: keep it, and destroy it (or pass it to removeObserver) to stop.
// Observers may stop observing, start new observations or set the property again during a call
// (see ObserverList for the rules; observers added during a change are called for it too).
//
// Thread: the owner's.
//
// Usage:
//   ObservableProperty<bool> optOut{false};
//   auto observation = optOut.observe([](const auto& change) { if (change.newValue) stop(); });
//   optOut.set(true);

#include "platform/core/ObserverList.h"

#include <functional>
#include <memory>
#include <utility>

namespace platform {

enum class NotifyWhen { Changed, EverySet };
enum class InitialCall { No, Yes };

template <typename T>
class ObservableProperty {
public:
    struct Change {
        const T& oldValue;
        const T& newValue;
    };
    using Observer = std::function<void(const Change&)>;
    // Owned by the caller; the property holds it weakly.
    using Observation = std::shared_ptr<Observer>;

    explicit ObservableProperty(T initial = T{}, NotifyWhen when = NotifyWhen::Changed)
        : value_(std::move(initial)), when_(when)
    {
    }

    const T& get() const { return value_; }

    // Stores `value` and tells the observers, unless it equals the old value and the property only
    // notifies changes.
    void set(T value)
    {
        if (when_ == NotifyWhen::Changed && value == value_)
            return;
        T old = std::exchange(value_, std::move(value));
        // Copied: an observer may set the property again during the pass.
        const T current = value_;
        observers_.forEach([&](Observer& observer) { observer(Change{old, current}); });
    }

    // Starts observing. With InitialCall::Yes the observer is called at once with old == new.
    [[nodiscard]] Observation observe(Observer observer, InitialCall initial = InitialCall::No)
    {
        auto observation = std::make_shared<Observer>(std::move(observer));
        observers_.addObserver(observation);
        if (initial == InitialCall::Yes)
            (*observation)(Change{value_, value_});
        return observation;
    }

    void removeObserver(const Observation& observation) { observers_.removeObserver(observation.get()); }

private:
    T value_;
    const NotifyWhen when_;
    ObserverList<Observer> observers_{ObserverListPolicy::All};
};

} // namespace platform

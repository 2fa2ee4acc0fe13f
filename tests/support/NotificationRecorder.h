#pragma once
// NotificationRecorder: a test observer that keeps every notification it was sent, in order, from
// any thread. Observe with observe(center, name); it stops when the recorder is destroyed.

#include "platform/core/NotificationCenter.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::testing {

class NotificationRecorder {
public:
    // Records posts named `name` (empty: all) from `sender` (null: any) on `center`.
    void observe(platform::NotificationCenter& center, std::string name, const void* sender = nullptr)
    {
        tokens_.push_back(center.addObserver(std::move(name), sender, nullptr, [this](const platform::Notification& n) {
            std::lock_guard lock(mutex_);
            received_.push_back(n);
        }));
    }

    std::vector<platform::Notification> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> names() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const platform::Notification& n : received_)
            names.push_back(n.name());
        return names;
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::Notification> received_;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> tokens_;
};

} // namespace platform::testing

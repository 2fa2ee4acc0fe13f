/*
 * Sits between the test's thread and the client's threads, with one mutex over all its state.
 * Fields set by the test decide what the overrides answer, and the overrides record what the
 * client did. Ended tasks and finished passes also wake the two wait methods, which give up after
 * 20 seconds. The fields are public but do not lock themselves, so once a client runs, use
 * locked() to read and set() to change them.
 */
#pragma once
// AudienceTestHost: a host for the measurement client in tests: fixed identifiers and information
// dictionary, a fake URL opener that records what was opened, recorded background tasks, and a way
// to wait for the client's flush passes.

#include "services/audience/AMSHost.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace ams::testing {

class AudienceTestHost : public AMSHost {
public:
    // Returns by value, so a field handed out is a copy that outlives the lock. The mutex is not
    // recursive: body must not call another locking member.
    template <typename F>
    auto locked(F&& body) const
    {
        std::lock_guard lock(mutex_);
        return body();
    }
    std::string userAgent() const override { return "ze-test/1.0"; }
    std::optional<std::string> identifierForVendor() const override { return locked([&] { return ifv; }); }
    std::optional<std::string> advertisingIdentifier() const override { return std::nullopt; }
    platform::Value infoDictionaryValue(std::string_view key) const override
    {
        return locked([&] { return key == "CFBundleURLTypes" ? urlTypes : platform::Value(); });
    }
    bool canOpenURL(const std::string& url) const override
    {
        return locked([&] {
            // Case-sensitive prefix match. failOpening plays no part here, so an application can
            // be installed and still fail to open.
            for (const std::string& scheme : installed)
                if (url.starts_with(scheme + "://"))
                    return true;
            return false;
        });
    }
    bool openURL(const std::string& url) override
    {
        std::lock_guard lock(mutex_);
        // A failed open is not recorded; opened lists successes alone.
        if (failOpening)
            return false;
        opened.push_back(url);
        return true;
    }
    BackgroundTaskId beginBackgroundTask(std::function<void()>) override
    {
        std::lock_guard lock(mutex_);
        // Identifiers start at 1, so lastTask is also the number of tasks begun, and 0 means none.
        // The expiration handler is dropped.
        openTasks.insert(++lastTask);
        return lastTask;
    }
    void endBackgroundTask(BackgroundTaskId identifier) override
    {
        std::lock_guard lock(mutex_);
        openTasks.erase(identifier);
        ++endedTasks;
        changed_.notify_all();
    }
    void didFinishFlushPass(std::size_t sent) override
    {
        std::lock_guard lock(mutex_);
        passes.push_back(sent);
        changed_.notify_all();
    }

    // The numbers sent by the first `count` flush passes (fewer when they did not come in time).
    std::vector<std::size_t> waitForPasses(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so earlier passes count and a count of 0 returns
        // the current list at once.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return passes.size() >= count; });
        return passes;
    }
    bool waitForEndedTasks(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return endedTasks >= count; });
    }
    void set(std::function<void(AudienceTestHost&)> change)
    {
        std::lock_guard lock(mutex_);
        // Runs under the mutex, so change must write the fields directly.
        change(*this);
    }

    std::optional<std::string> ifv;
    platform::Value urlTypes;
    std::vector<std::string> installed;
    bool failOpening = false;
    std::vector<std::string> opened;
    std::set<BackgroundTaskId> openTasks;
    BackgroundTaskId lastTask = 0;
    int endedTasks = 0;
    std::vector<std::size_t> passes;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace ams::testing

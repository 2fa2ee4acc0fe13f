#pragma once
// Keeping the process at work while the kit finishes its files.
//
// TLYActivity holds a process activity and, when its options ask that the process not be ended
// (0x4000 sudden termination, 0x8000 automatic termination), a background task of the application.
// There is no application object in an app extension (TLYApplication tells), and then no task.
// TLYActivityOperation ends its activity when it runs, for a caller that makes it depend on the
// operations the activity covers. (The controller instead lets its operations hold the activity.)
//
// Thread: activities may be begun on any thread and end on whichever thread calls end(); the
// application's background tasks are safe from any thread.

#include "platform/core/OperationQueue.h"
#include "platform/core/Value.h"
#include "platform/ui/application/Application.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Facts about the host bundle read from its information dictionary.
class TLYApplication {
public:
    explicit TLYApplication(platform::Dictionary infoPlistDict) : infoPlistDict_(std::move(infoPlistDict)) {}
    // The main bundle's information dictionary.
    static TLYApplication hostApplication();

    std::optional<std::string> bundleIdentifier() const { return text("CFBundleIdentifier"); }
    std::optional<std::string> bundleVersion() const { return text("CFBundleVersion"); }
    std::optional<std::string> shortVersionString() const { return text("CFBundleShortVersionString"); }
    // The "NSExtension" dictionary; nothing when absent or malformed (logged).
    std::optional<platform::Dictionary> extensionDefinitionDictionary() const;
    std::optional<std::string> extensionPointIdentifier() const;
    bool isExtension() const { return extensionPointIdentifier().has_value(); }
    // The application object; none in an extension or a process without one.
    platform::Application* appSharedInstance() const;

private:
    std::optional<std::string> text(const char* key) const;
    platform::Dictionary infoPlistDict_;
};

class TLYActivity {
public:
    static constexpr std::uint64_t kSuddenTerminationDisabled = 0x4000;
    static constexpr std::uint64_t kAutomaticTerminationDisabled = 0x8000;

    static std::unique_ptr<TLYActivity> beginActivity(std::string reason, std::uint64_t options,
        std::function<void()> expirationHandler = {});
    // Begins an activity, runs `block` on this thread, ends the activity.
    static void performActivity(std::string reason, std::uint64_t options, const std::function<void()>& block);
    using TaskSlot = std::shared_ptr<std::atomic<platform::Application::BackgroundTaskId>>;
    // A background task whose identifier sits in the returned slot; the slot holds
    // kBackgroundTaskInvalid without multitasking or an application object, and again once the task
    // ended (its expiration ends it after running `expirationHandler`).
    static TaskSlot beginBackgroundTask(std::string name, std::function<void()> expirationHandler);

    TLYActivity(std::uint64_t options, std::string reason, TaskSlot backgroundTask)
        : options_(options), reason_(std::move(reason)), backgroundTask_(std::move(backgroundTask))
    {
    }
    ~TLYActivity() { end(); }
    TLYActivity(const TLYActivity&) = delete;
    TLYActivity& operator=(const TLYActivity&) = delete;

    // Ends the background task and the activity; a second call does nothing.
    void end();

    std::uint64_t options() const { return options_; }
    const std::string& reason() const { return reason_; }
    platform::Application::BackgroundTaskId backgroundTaskIdentifier() const { return backgroundTask_->load(); }
    bool isActive() const { return active_; }

private:
    const std::uint64_t options_;
    const std::string reason_;
    const TaskSlot backgroundTask_;
    bool active_ = true;
};

class TLYActivityOperation final : public platform::Operation {
public:
    static std::shared_ptr<TLYActivityOperation> operationByStartingActivityName(std::string name, std::uint64_t options);
    void main() override { activity_->end(); }
    const TLYActivity& activity() const { return *activity_; }

private:
    explicit TLYActivityOperation(std::unique_ptr<TLYActivity> activity) : activity_(std::move(activity)) {}
    std::unique_ptr<TLYActivity> activity_;
};

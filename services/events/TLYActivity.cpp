/*
 * Keeps a process running through work that must finish, by pairing an activity with an
 * application background task. beginActivity checks the options and asks beginBackgroundTask for a
 * slot, a shared atomic identifier that both the activity and the expiration callback can reach.
 * Whichever of them finishes first takes the identifier out through endTask, so the other finds
 * nothing left to end. The Info.plist readers decide whether there is an application object to ask
 * at all.
 */
#include "services/events/TLYActivity.h"

#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"

namespace {
constexpr std::string_view kActivityLog = "Tally";
}

TLYApplication TLYApplication::hostApplication()
{
    return TLYApplication(platform::Bundle::mainBundle()->infoDictionary());
}

std::optional<std::string> TLYApplication::text(const char* key) const
{
    const platform::Value* value = infoPlistDict_.find(key);
    const std::string* string = value ? value->asString() : nullptr;
    return string ? std::optional<std::string>(*string) : std::nullopt;
}

std::optional<platform::Dictionary> TLYApplication::extensionDefinitionDictionary() const
{
    const platform::Value* entry = infoPlistDict_.find("NSExtension");
    if (!entry)
        return std::nullopt;
    if (const platform::Dictionary* dictionary = entry->asDictionary())
        return *dictionary;
    platform::Log::error(kActivityLog, "Error: NSExtension Info.plist entry is mal-formed " + entry->debugDescription());
    return std::nullopt;
}

std::optional<std::string> TLYApplication::extensionPointIdentifier() const
{
    const std::optional<platform::Dictionary> extension = extensionDefinitionDictionary();
    if (!extension)
        return std::nullopt;
    const platform::Value* identifier = extension->find("NSExtensionPointIdentifier");
    // A missing identifier and one that is not a string both end up logged here, and isExtension()
    // then answers false, so the process is treated as an ordinary application.
    if (const std::string* text = identifier ? identifier->asString() : nullptr)
        return *text;
    platform::Log::error(kActivityLog, "Error: NSExtensionPointIdentifier Info.plist entry is mal-formed");
    return std::nullopt;
}

platform::Application* TLYApplication::appSharedInstance() const
{
    return isExtension() ? nullptr : platform::Application::shared();
}

std::unique_ptr<TLYActivity> TLYActivity::beginActivity(std::string reason, std::uint64_t options,
    std::function<void()> expirationHandler)
{
    // Either flag is enough: 0x4000 & 0xC000 is non-zero and starts a task, while 0x00FF & 0xC000
    // is 0 and does not. The second case still gets a real slot holding the invalid identifier,
    // because end() dereferences it without a null check.
    TaskSlot task = (options & (kSuddenTerminationDisabled | kAutomaticTerminationDisabled)) != 0
        ? beginBackgroundTask(reason, std::move(expirationHandler))
        : std::make_shared<std::atomic<platform::Application::BackgroundTaskId>>(platform::Application::kBackgroundTaskInvalid);
    return std::make_unique<TLYActivity>(options, std::move(reason), std::move(task));
}

void TLYActivity::performActivity(std::string reason, std::uint64_t options, const std::function<void()>& block)
{
    // If the block throws, the explicit end() is skipped and the activity's destructor ends the
    // task during unwinding.
    const std::unique_ptr<TLYActivity> activity = beginActivity(std::move(reason), options);
    block();
    activity->end();
}

namespace {

void endTask(const TLYActivity::TaskSlot& slot)
{
    // The atomic exchange lets just one caller see the valid identifier, so an expiration racing
    // with end() cannot end the same task twice.
    const auto identifier = slot->exchange(platform::Application::kBackgroundTaskInvalid);
    if (identifier == platform::Application::kBackgroundTaskInvalid)
        return;
    if (platform::Application* application = platform::Application::shared())
        application->endBackgroundTask(identifier);
}

} // namespace

TLYActivity::TaskSlot TLYActivity::beginBackgroundTask(std::string name, std::function<void()> expirationHandler)
{
    auto slot = std::make_shared<std::atomic<platform::Application::BackgroundTaskId>>(
        platform::Application::kBackgroundTaskInvalid);
    // Whether the process is an extension never changes; asking once keeps each event cheap.
    static const bool extension = TLYApplication::hostApplication().isExtension();
    platform::Application* application = extension ? nullptr : platform::Application::shared();
    if (!application)
        return slot;
    // The callback holds the slot weakly, so a registered handler does not keep it alive after its
    // owners are gone.
    std::weak_ptr<std::atomic<platform::Application::BackgroundTaskId>> weakSlot = slot;
    slot->store(application->beginBackgroundTask(std::move(name), [weakSlot, expirationHandler] {
        if (expirationHandler)
            expirationHandler();
        if (auto expired = weakSlot.lock())
            endTask(expired);
    }));
    return slot;
}

void TLYActivity::end()
{
    if (!active_)
        return;
    active_ = false;
    endTask(backgroundTask_);
}

std::shared_ptr<TLYActivityOperation> TLYActivityOperation::operationByStartingActivityName(std::string name,
    std::uint64_t options)
{
    // The activity starts here, not when the operation is queued; if main() never runs, destroying
    // the operation still ends it. The private constructor rules out make_shared.
    return std::shared_ptr<TLYActivityOperation>(new TLYActivityOperation(TLYActivity::beginActivity(std::move(name), options)));
}

/*
 * Layers a dictionary of unsaved changes, pending_, over a user-defaults suite. Reads look in
 * pending_ first and then in the suite; setters change only pending_, and synchronizeToDisk later
 * moves the whole batch across. The timer, the application notifications, the destructor and the
 * first draw of the midnight offset all write through that one method. mutex_ guards both layers
 * and is not recursive, so a method must release it before calling another that locks.
 */
#include "services/measurement/store/ZVRAPersistedConfig.h"

#include "platform/ui/application/Application.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/model/ZVRAUserAttribute.h"

#include <random>

using platform::Value;

std::shared_ptr<ZVRAPersistedConfig> ZVRAPersistedConfig::initWithSuiteName(std::string_view suiteName,
    std::shared_ptr<platform::DispatchQueue> queue, std::function<std::uint64_t(std::uint64_t)> random)
{
    if (suiteName.empty() || !queue)
        return nullptr;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::initWithSuiteName(suiteName);
    if (!defaults)
        return nullptr;
    if (!random) {
        auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
        // The distribution includes both ends, hence bound - 1; bound must be at least 1, as 0
        // would wrap to the largest value. The generator is shared because std::function needs a
        // copyable callable, and copies then continue one sequence.
        random = [generator](std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(*generator); };
    }
    // The object must be owned by a shared_ptr: the handlers below and scheduleSynchronizeToDisk
    // take weak references to it.
    std::shared_ptr<ZVRAPersistedConfig> config(
        new ZVRAPersistedConfig(std::string(suiteName), std::move(defaults), std::move(queue), std::move(random)));
    // A pending write must not wait for a timer once the application may be suspended or end.
    std::weak_ptr<ZVRAPersistedConfig> weak = config;
    auto flush = [weak](const platform::Notification&) {
        if (auto strong = weak.lock())
            strong->synchronizeToDisk();
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    config->resignObserver_ = center.addObserver(platform::kApplicationWillResignActiveNotification, nullptr, nullptr, flush);
    config->terminateObserver_ = center.addObserver(platform::kApplicationWillTerminateNotification, nullptr, nullptr, flush);
    return config;
}

ZVRAPersistedConfig::ZVRAPersistedConfig(std::string name, std::shared_ptr<platform::UserDefaults> defaults,
    std::shared_ptr<platform::DispatchQueue> queue, std::function<std::uint64_t(std::uint64_t)> random)
    : name_(std::move(name)), defaults_(std::move(defaults)), queue_(std::move(queue)), random_(std::move(random))
{
}

ZVRAPersistedConfig::~ZVRAPersistedConfig()
{
    resignObserver_.reset();
    terminateObserver_.reset();
    // The timer is moved out under the lock but cancelled after it is released, so cancel never
    // runs with mutex_ held.
    std::shared_ptr<platform::DispatchTimerSource> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(timer_);
    }
    if (timer)
        timer->cancel();
    // The weak references in the handlers can no longer be locked by now, so this call has to
    // write whatever is still pending.
    synchronizeToDisk();
}

Value ZVRAPersistedConfig::objectForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    // A pending null is returned as it is, which hides the suite's older value: a removed key
    // reads as missing even before the write.
    if (const Value* pending = pending_.find(key))
        return *pending;
    return defaults_->objectForKey(key);
}

void ZVRAPersistedConfig::setObject(Value value, std::string_view key, bool schedule)
{
    {
        std::lock_guard lock(mutex_);
        pending_.set(std::string(key), std::move(value));
    }
    // Called outside the block above because scheduling takes mutex_ again.
    if (schedule)
        scheduleSynchronizeToDisk();
}

std::int64_t ZVRAPersistedConfig::int64ForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    // The integer form is tried first because a double is exact only up to 2^53: 9007199254740993
    // would come back as 9007199254740992. Other numbers are cut toward zero.
    if (std::optional<std::int64_t> integer = value.asInteger())
        return *integer;
    return value.isNumber() ? static_cast<std::int64_t>(*value.asNumber()) : 0;
}

double ZVRAPersistedConfig::doubleForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    return value.isNumber() ? *value.asNumber() : 0.0;
}

std::optional<std::string> ZVRAPersistedConfig::stringForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (const std::string* text = value.asString())
        return *text;
    return std::nullopt;
}

void ZVRAPersistedConfig::setInt64(std::int64_t value, std::string_view key)
{
    setObject(Value(value), key, true);
}

void ZVRAPersistedConfig::setDouble(double value, std::string_view key)
{
    setObject(Value(value), key, true);
}

void ZVRAPersistedConfig::setString(const std::optional<std::string>& value, std::string_view key)
{
    setObject(value ? Value(*value) : Value(), key, true);
}

bool ZVRAPersistedConfig::startNewSession() const
{
    // Accepts a boolean or a number, where nonzero means true; a missing key or another type gives
    // false.
    Value value = objectForKey(kStartNewSession);
    if (std::optional<bool> flag = value.asBool())
        return *flag;
    return value.isNumber() && *value.asNumber() != 0;
}

void ZVRAPersistedConfig::setStartNewSession(bool value)
{
    setObject(Value(value), kStartNewSession, false);
}

double ZVRAPersistedConfig::midnightOffset()
{
    {
        // Lookup, draw and store share one hold of the lock, so two threads cannot draw different
        // offsets. objectForKey would lock again, so its lookup is repeated here, and random_ must
        // not call back into this object.
        std::lock_guard lock(mutex_);
        const Value* pending = pending_.find(kMidnightOffset);
        Value stored = pending ? *pending : defaults_->objectForKey(kMidnightOffset);
        if (stored.isNumber())
            return *stored.asNumber();
        // Whole milliseconds turned into seconds: a draw of 45'296'789 gives 45296.789, and the
        // largest, 86'399'999, gives 86399.999.
        double offset = static_cast<double>(random_(86'400'000)) / 1000.0;
        pending_.set(kMidnightOffset, Value(offset));
    }
    // Written at once: the day boundary must not move if the process ends within the next second.
    synchronizeToDisk();
    return doubleForKey(kMidnightOffset);
}

std::int64_t ZVRAPersistedConfig::measurementEnabledState()
{
    Value value = platform::UserDefaults::standardUserDefaults()->objectForKey(kZVRAMeasurementEnabledStateKey);
    if (std::optional<std::int64_t> integer = value.asInteger())
        return *integer;
    return value.isNumber() ? static_cast<std::int64_t>(*value.asNumber()) : 0;
}

void ZVRAPersistedConfig::clearValues()
{
    // Both layers are emptied under one lock. Were pending_ kept, the next write would bring old
    // values back; a timer already set now finds nothing to write. The next midnightOffset call
    // draws a new offset.
    std::lock_guard lock(mutex_);
    pending_.clear();
    defaults_->removePersistentDomainForName(name_);
}

void ZVRAPersistedConfig::scheduleSynchronizeToDisk()
{
    std::lock_guard lock(mutex_);
    // Created on the first scheduled change and reused afterwards; the handler and the delay are
    // set before resume starts it.
    if (!timer_) {
        timer_ = platform::DispatchTimerSource::create(queue_);
        std::weak_ptr<ZVRAPersistedConfig> weak = weak_from_this();
        timer_->setEventHandler([weak] {
            if (auto strong = weak.lock())
                strong->synchronizeToDisk();
        });
        timer_->schedule(kSynchronizeDelay, 0);
        timer_->resume();
        return;
    }
    // Rescheduling replaces the pending fire: a burst is written once, a second after its last change.
    timer_->schedule(kSynchronizeDelay, 0);
}

bool ZVRAPersistedConfig::synchronizeToDisk()
{
    std::lock_guard lock(mutex_);
    // A timer that fires after an earlier flush ends here, without another file write.
    if (pending_.empty())
        return true;
    // Handed over before pending_ is cleared, under the same lock, so no reader finds a changed
    // key in neither layer.
    defaults_->setObjectsForKeys(pending_);
    pending_.clear();
    // Counted before the outcome is known, so a failed write counts too.
    ++writes_;
    bool written = defaults_->synchronize();
    // A file that could not be written (said by the defaults) may not be there to be marked: it is
    // marked after the first write that reaches it.
    if (written && !excludedFromBackup_) {
        // Set before the attempt, so a failed exclusion is logged once and not tried again by this
        // object.
        excludedFromBackup_ = true;
        if (platform::Result<void> excluded = zvra_excludeFromBackup(defaults_->filePath()); !excluded.ok())
            ZVRAMonitor::current()->logWithLevel(4, "Failed to exclude preferences file from backup", {excluded.error()});
    }
    return written;
}

std::int64_t ZVRAPersistedConfig::writeCount() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

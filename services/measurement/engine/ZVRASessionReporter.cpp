/*
 * Decides on each activation whether a new session is due, then lets two alarms log the session
 * start and the recurring engagement events. The factory loads the intervals, makes that decision
 * once for the current activation and registers the observers; the alarms are first scheduled by
 * setIsReportingEnabled or by the next activation. The persisted startNewSession flag carries a
 * pending session from one visit to the next, and the persisted timestamps are the reference for
 * both the session gap and the engagement time. Methods call one another while holding the mutex,
 * which is why it is recursive.
 */
#include "services/measurement/engine/ZVRASessionReporter.h"

#include "platform/core/Clock.h"
#include "platform/foundation/OutsideFiles.h"
#include "platform/ui/application/Application.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <cstdio>
#include <optional>

namespace {

// The kernel's boot time in seconds since 1970, read once.
std::optional<double> bootTime()
{
    // The static runs the lambda on the first call only, so a failed read is remembered too and is
    // not tried again in this process.
    static const std::optional<double> boot = []() -> std::optional<double> {
        const platform::Result<platform::Data> stat = platform::OutsideFiles::contentsAtPath("/proc/stat", 1 << 20);
        if (!stat)
            return std::nullopt;
        const std::string text(stat->begin(), stat->end());
        for (std::size_t start = 0; start < text.size();) {
            // On a last line without a newline, find returns npos; the minimum turns that into the
            // text's size, so the line is still examined and the loop then ends.
            const std::size_t end = std::min(text.find('\n', start), text.size());
            long long seconds = 0;
            // The literal must match from the line's first character and the number must convert,
            // so a line such as "cpu 10 20" yields 0 and is passed over.
            if (std::sscanf(text.substr(start, end - start).c_str(), "btime %lld", &seconds) == 1)
                return static_cast<double>(seconds);
            start = end + 1;
        }
        return std::nullopt;
    }();
    return boot;
}

} // namespace

// Subtracts the cached boot time from the current wall time: a clock at 1,000,500 with a boot at
// 1,000,000 gives 500.
double ZVRASessionReporter::bootClockTime()
{
    std::optional<double> boot = bootTime();
    if (!boot)
        return -1.0;
    return platform::Clock::current().now().timeIntervalSince1970() - *boot;
}

std::shared_ptr<ZVRASessionReporter> ZVRASessionReporter::initWithPersistedConfig(std::shared_ptr<ZVRAPersistedConfig> persistedConfig,
    std::shared_ptr<ZVRARemoteConfig> remoteConfig, EventLogger logEvent, std::function<double()> currentTime)
{
    // The code below calls these three without testing them again; currentTime alone may be empty,
    // and then bootClockTime takes its place.
    if (!persistedConfig || !remoteConfig || !logEvent)
        return nullptr;
    std::shared_ptr<ZVRASessionReporter> reporter(new ZVRASessionReporter());
    reporter->persistedConfig_ = std::move(persistedConfig);
    reporter->remoteConfig_ = std::move(remoteConfig);
    reporter->logEvent_ = std::move(logEvent);
    reporter->currentTime_ = currentTime ? std::move(currentTime) : std::function<double()>(&ZVRASessionReporter::bootClockTime);
    // The timeout and the activation time must be in place before shouldStartNewSession runs,
    // since it compares the gap between activation and last use with that timeout.
    reporter->minimumSessionInterval_ = reporter->remoteConfig_->sessionDefaultMinimumInterval();
    reporter->timeoutSessionInterval_ = reporter->remoteConfig_->sessionDefaultTimeoutInterval();
    reporter->becameActiveTimestamp_ = reporter->currentTime_();
    if (reporter->shouldStartNewSession()) {
        reporter->persistedConfig_->setStartNewSession(true);
        reporter->persistedConfig_->setEngagementTimeBeforeSessionStart(0);
    }
    reporter->sessionStartTimer_ = ZVRAAlarm::initWithDispatchQueue(platform::DispatchQueue::main());
    reporter->userEngagementTimer_ = ZVRAAlarm::initWithDispatchQueue(platform::DispatchQueue::main());
    // The observers hold a weak pointer so that the notification center does not keep the reporter
    // alive; a notification that arrives after its destruction does nothing.
    std::weak_ptr<ZVRASessionReporter> weak = reporter;
    auto& center = platform::NotificationCenter::defaultCenter();
    reporter->becomeActiveObserver_ = center.addObserver(platform::kApplicationDidBecomeActiveNotification, nullptr, nullptr,
        [weak](const platform::Notification&) {
            if (auto strong = weak.lock())
                strong->handleDidBecomeActiveNotification();
        });
    reporter->resignActiveObserver_ = center.addObserver(platform::kApplicationWillResignActiveNotification, nullptr, nullptr,
        [weak](const platform::Notification&) {
            if (auto strong = weak.lock())
                strong->handleWillResignActiveNotification();
        });
    return reporter;
}

ZVRASessionReporter::~ZVRASessionReporter()
{
    stop();
}

// The alarms are tested because the destructor also comes here, and a reporter destroyed before
// the factory created them has none.
void ZVRASessionReporter::stop()
{
    becomeActiveObserver_.reset();
    resignActiveObserver_.reset();
    if (sessionStartTimer_)
        sessionStartTimer_->cancel();
    if (userEngagementTimer_)
        userEngagementTimer_->cancel();
}

bool ZVRASessionReporter::isReportingEnabled() const
{
    std::lock_guard lock(mutex_);
    return isReportingEnabled_;
}

// Enabling starts only alarms that are not already scheduled, so a repeated call does not push
// back a running countdown. Disabling leaves the alarms running: their handlers still update the
// persisted times and merely skip the event.
void ZVRASessionReporter::setIsReportingEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    isReportingEnabled_ = enabled;
    if (!enabled)
        return;
    if (persistedConfig_->startNewSession() && !sessionStartTimer_->scheduledTimestamp())
        rescheduleSessionStartTimer();
    if (!userEngagementTimer_->scheduledTimestamp())
        rescheduleUserEngagementTimer();
}

double ZVRASessionReporter::minimumSessionInterval() const
{
    std::lock_guard lock(mutex_);
    return minimumSessionInterval_;
}

void ZVRASessionReporter::setMinimumSessionInterval(double seconds)
{
    std::lock_guard lock(mutex_);
    if (seconds < 0) {
        ZVRAReport(4, "Received negative minimum session duration. Setting to 0.0 instead.");
        seconds = 0.0;
    }
    minimumSessionInterval_ = seconds;
    if (persistedConfig_->startNewSession() && sessionStartTimer_->scheduledTimestamp())
        rescheduleSessionStartTimer();
}

double ZVRASessionReporter::timeoutSessionInterval() const
{
    std::lock_guard lock(mutex_);
    return timeoutSessionInterval_;
}

// Nothing is rescheduled, because the timeout is read only when shouldStartNewSession next
// compares a gap with it.
void ZVRASessionReporter::setTimeoutSessionInterval(double seconds)
{
    std::lock_guard lock(mutex_);
    if (seconds < 0) {
        ZVRAReport(4, "Received negative timeout session duration. Setting to 0.0 instead.");
        seconds = 0.0;
    }
    timeoutSessionInterval_ = seconds;
}

// Measures the gap from the last engagement to the activation, falling back on the last session
// start when no engagement is stored. With a timeout of 1800 and an engagement at 5000, an
// activation at 6800 continues the session and one at 6801 starts a new one.
bool ZVRASessionReporter::shouldStartNewSession() const
{
    std::lock_guard lock(mutex_);
    double lastStart = persistedConfig_->lastSessionStartTimestamp();
    double lastEngagement = persistedConfig_->lastUserEngagementTimestamp();
    // Zero stands for "never recorded", so two zeros mean that no session has been seen yet.
    if (lastStart == 0 && lastEngagement == 0)
        return true;
    double reference = lastEngagement != 0 ? lastEngagement : lastStart;
    double gap = becameActiveTimestamp_ - reference;
    // A reference after the activation: the boot clock started again, so the device restarted.
    if (gap < 0)
        return true;
    return gap > timeoutSessionInterval_;
}

// Counts from the later of the activation and the last engagement, so time already reported is not
// reported twice. Active at 100, engaged at 160 and now 200 gives 40. A stored engagement later
// than now is ignored, and the count then runs from the activation. Callers hold the lock.
double ZVRASessionReporter::incurredEngagementTime() const
{
    double now = currentTime_();
    double start = becameActiveTimestamp_;
    double lastEngagement = persistedConfig_->lastUserEngagementTimestamp();
    if (now > lastEngagement && lastEngagement > start)
        start = lastEngagement;
    double time = now - start;
    if (time < 0) {
        ZVRAReport(4, "Incurred engagement time is negative. Setting to 0.0 instead");
        time = 0.0;
    }
    return time;
}

// Clears the pending flag even when reporting is off, so that session is used up without an event.
// The accumulated foreground time is left as it is; it returns to 0 when the next session becomes
// pending.
void ZVRASessionReporter::logSessionStartEvent()
{
    std::lock_guard lock(mutex_);
    if (isReportingEnabled_)
        logEvent_("_s", {});
    persistedConfig_->setStartNewSession(false);
    persistedConfig_->setLastSessionStartTimestamp(currentTime_());
}

void ZVRASessionReporter::logUserEngagementEvent()
{
    std::lock_guard lock(mutex_);
    // The time must be measured before the timestamp below moves to now, or it would come out as
    // 0. The cast drops fractions of a millisecond.
    if (isReportingEnabled_)
        logEvent_("_e", {{"_et", static_cast<std::int64_t>(incurredEngagementTime() * 1000.0)}});
    persistedConfig_->setLastUserEngagementTimestamp(currentTime_());
    // The alarm is one-shot; scheduling it again here is what makes engagement events recur.
    rescheduleUserEngagementTimer();
}

void ZVRASessionReporter::rescheduleSessionStartTimer()
{
    ZVRAReport(7, "Scheduling session start timer");
    std::weak_ptr<ZVRASessionReporter> weak = weak_from_this();
    // Waits only for what earlier visits left over: with a minimum of 10 and visits of 4 and 3
    // seconds behind it, the delay is 3.
    sessionStartTimer_->runAfterDelay(minimumSessionInterval_ - persistedConfig_->engagementTimeBeforeSessionStart(), [weak] {
        if (auto strong = weak.lock())
            strong->logSessionStartEvent();
    });
}

void ZVRASessionReporter::rescheduleUserEngagementTimer()
{
    ZVRAReport(7, "Scheduling user engagement timer");
    std::weak_ptr<ZVRASessionReporter> weak = weak_from_this();
    userEngagementTimer_->runAfterDelay(remoteConfig_->sessionEventUserEngagementInterval(), [weak] {
        if (auto strong = weak.lock())
            strong->logUserEngagementEvent();
    });
}

void ZVRASessionReporter::handleDidBecomeActiveNotification()
{
    std::lock_guard lock(mutex_);
    // Must come first, because shouldStartNewSession measures its gap from this time.
    becameActiveTimestamp_ = currentTime_();
    rescheduleUserEngagementTimer();
    if (shouldStartNewSession()) {
        persistedConfig_->setStartNewSession(true);
        persistedConfig_->setEngagementTimeBeforeSessionStart(0);
    }
    // Also true for a session left pending by an earlier short visit; its accumulated time was not
    // reset above, so the countdown resumes.
    if (persistedConfig_->startNewSession())
        rescheduleSessionStartTimer();
}

void ZVRASessionReporter::handleWillResignActiveNotification()
{
    std::lock_guard lock(mutex_);
    // This visit's foreground time counts toward a pending session: measured before the engagement
    // event moves the reference time to now, or a session made of short visits would never start.
    bool pending = persistedConfig_->startNewSession();
    double visit = pending ? incurredEngagementTime() : 0.0;
    logUserEngagementEvent();
    // Must follow the engagement event, which has just scheduled this alarm again.
    userEngagementTimer_->cancel();
    if (pending) {
        sessionStartTimer_->cancel();
        persistedConfig_->setEngagementTimeBeforeSessionStart(persistedConfig_->engagementTimeBeforeSessionStart() + visit);
    }
}

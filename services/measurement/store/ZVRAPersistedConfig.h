#pragma once
// ZVRAPersistedConfig: the engine's small state that lives outside the database (identifiers, time
// stamps of uploads, back-offs and sessions, the day-boundary offset), in a user-defaults suite of
// its own.
//
// Writes are debounced: a change is kept in memory and the suite is written one second after the
// last change in a burst, on a timer of the given queue (the engine's worker queue), so a burst of
// time stamps costs one file write. The application resigning or terminating flushes at once, so a
// pending change is not left to a timer that may never fire.
//
// Thread: any; the state is locked. The timer runs on the queue given at creation.

#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchTimerSource.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kZVRAPersistedConfigSuiteName = "org.zeweather.measurement.state";
inline constexpr const char* kZVRAMeasurementEnabledStateKey = "/ravova/measurement/measurement_enabled_state";

class ZVRAPersistedConfig : public std::enable_shared_from_this<ZVRAPersistedConfig> {
public:
    static constexpr double kSynchronizeDelay = 1.0;

    // Nothing for an empty or unusable suite name. `random` draws uniformly in [0, bound) (the
    // midnight offset); null: a generator seeded at random.
    static std::shared_ptr<ZVRAPersistedConfig> initWithSuiteName(std::string_view suiteName, std::shared_ptr<platform::DispatchQueue> queue,
        std::function<std::uint64_t(std::uint64_t bound)> random = nullptr);
    ~ZVRAPersistedConfig();

    const std::string& name() const { return name_; }
    std::string preferencesFilePath() const { return defaults_->filePath(); }

    // A missing key reads as 0, 0.0 or nothing.
    std::int64_t int64ForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    void setInt64(std::int64_t value, std::string_view key);
    void setDouble(double value, std::string_view key);
    // Nothing removes the key.
    void setString(const std::optional<std::string>& value, std::string_view key);

    std::optional<std::string> appInstanceID() const { return stringForKey(kAppInstanceID); }
    void setAppInstanceID(const std::optional<std::string>& value) { setString(value, kAppInstanceID); }
    std::optional<std::string> vavAppID() const { return stringForKey(kVAVAppID); }
    void setVAVAppID(const std::optional<std::string>& value) { setString(value, kVAVAppID); }
    std::optional<std::string> hashedIDFA() const { return stringForKey(kHashedIDFA); }
    void setHashedIDFA(const std::optional<std::string>& value) { setString(value, kHashedIDFA); }
    std::optional<std::string> appVersion() const { return stringForKey(kAppVersion); }
    void setAppVersion(const std::optional<std::string>& value) { setString(value, kAppVersion); }
    std::optional<std::string> osVersion() const { return stringForKey(kOSVersion); }
    void setOSVersion(const std::optional<std::string>& value) { setString(value, kOSVersion); }
    double lastDeleteStaleBundlesTimestamp() const { return doubleForKey(kLastDeleteStale); }
    void setLastDeleteStaleBundlesTimestamp(double value) { setDouble(value, kLastDeleteStale); }
    double lastBackoffTimestamp() const { return doubleForKey(kLastBackoff); }
    void setLastBackoffTimestamp(double value) { setDouble(value, kLastBackoff); }
    double lastSuccessfulUploadTimestamp() const { return doubleForKey(kLastSuccessfulUpload); }
    void setLastSuccessfulUploadTimestamp(double value) { setDouble(value, kLastSuccessfulUpload); }
    double lastFailedUploadTimestamp() const { return doubleForKey(kLastFailedUpload); }
    void setLastFailedUploadTimestamp(double value) { setDouble(value, kLastFailedUpload); }
    double lastMonitorDataSampledTimestamp() const { return doubleForKey(kLastMonitorDataSampled); }
    void setLastMonitorDataSampledTimestamp(double value) { setDouble(value, kLastMonitorDataSampled); }
    // The batch the service took but the store could not remove, as "rowid:end-millis" pairs
    // joined by ",": removed before anything is sent at the next launch.
    std::optional<std::string> acceptedBundles() const { return stringForKey(kAcceptedBundles); }
    void setAcceptedBundles(const std::optional<std::string>& value) { setString(value, kAcceptedBundles); }
    std::optional<std::string> lastModifiedSince() const { return stringForKey(kLastModifiedSince); }
    void setLastModifiedSince(const std::optional<std::string>& value) { setString(value, kLastModifiedSince); }
    // Set without scheduling a write: it reaches the disk with the next one.
    bool startNewSession() const;
    void setStartNewSession(bool value);
    double lastSessionStartTimestamp() const { return doubleForKey(kLastSessionStart); }
    void setLastSessionStartTimestamp(double value) { setDouble(value, kLastSessionStart); }
    double lastUserEngagementTimestamp() const { return doubleForKey(kLastUserEngagement); }
    void setLastUserEngagementTimestamp(double value) { setDouble(value, kLastUserEngagement); }
    double engagementTimeBeforeSessionStart() const { return doubleForKey(kEngagementBeforeSessionStart); }
    void setEngagementTimeBeforeSessionStart(double value) { setDouble(value, kEngagementBeforeSessionStart); }
    // This instance's offset of its day boundary in [0, 86400) seconds, in millisecond steps: chosen
    // at random on first read and written at once, so it never changes afterwards.
    double midnightOffset();
    // From the standard user defaults: the number stored there, else 0.
    static std::int64_t measurementEnabledState();

    // Removes the suite's values and its file.
    void clearValues();
    // Writes pending changes after kSynchronizeDelay, replacing a write already scheduled.
    void scheduleSynchronizeToDisk();
    // Writes pending changes now; whether everything is on disk.
    bool synchronizeToDisk();
    // Number of suite writes so far (each write is one file replacement).
    std::int64_t writeCount() const;

    static constexpr const char* kAppInstanceID = "/ravova/measurement/app_instance_id";
    static constexpr const char* kVAVAppID = "/ravova/measurement/vav_app_id";
    static constexpr const char* kHashedIDFA = "/ravova/measurement/hashed_idfa";
    static constexpr const char* kAppVersion = "/ravova/measurement/app_version";
    static constexpr const char* kOSVersion = "/ravova/measurement/os_version";
    static constexpr const char* kLastDeleteStale = "/ravova/measurement/last_delete_stale";
    static constexpr const char* kLastBackoff = "/ravova/measurement/last_backoff";
    static constexpr const char* kLastSuccessfulUpload = "/ravova/measurement/last_successful_upload";
    static constexpr const char* kLastFailedUpload = "/ravova/measurement/last_failed_upload";
    static constexpr const char* kMidnightOffset = "/ravova/measurement/midnight_offset";
    static constexpr const char* kLastMonitorDataSampled = "/ravova/measurement/last_monitor_data_sampled_timestamp";
    static constexpr const char* kLastModifiedSince = "/ravova/measurement/last_modified_since_key";
    static constexpr const char* kAcceptedBundles = "/ravova/measurement/accepted_bundles";
    static constexpr const char* kStartNewSession = "/ravova/measurement/start_new_session";
    static constexpr const char* kLastSessionStart = "/ravova/measurement/last_session_start";
    static constexpr const char* kLastUserEngagement = "/ravova/measurement/last_user_engagement";
    static constexpr const char* kEngagementBeforeSessionStart = "/ravova/measurement/et_before_session_start";

private:
    ZVRAPersistedConfig(std::string name, std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<platform::DispatchQueue> queue,
        std::function<std::uint64_t(std::uint64_t)> random);
    platform::Value objectForKey(std::string_view key) const;
    void setObject(platform::Value value, std::string_view key, bool schedule);

    const std::string name_;
    const std::shared_ptr<platform::UserDefaults> defaults_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    std::function<std::uint64_t(std::uint64_t)> random_;
    std::shared_ptr<platform::NotificationCenter::Token> resignObserver_;
    std::shared_ptr<platform::NotificationCenter::Token> terminateObserver_;

    mutable std::mutex mutex_;
    // A null value stands for a removed key.
    platform::Dictionary pending_ GUARDED_BY(mutex_);
    std::shared_ptr<platform::DispatchTimerSource> timer_ GUARDED_BY(mutex_);
    bool excludedFromBackup_ GUARDED_BY(mutex_) = false;
    std::int64_t writes_ GUARDED_BY(mutex_) = 0;
};

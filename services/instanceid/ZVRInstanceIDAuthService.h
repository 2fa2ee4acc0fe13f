#pragma once
// ZVRInstanceIDAuthService: decides when the device checks in, retries with back-off, lets one
// check-in run at a time, and keeps the per-sender instance auth tokens that token registration
// uses.
//
// Check-in state: idle -> scheduled (a timer on the main queue) -> running -> idle with valid
// credentials, or scheduled again after a failure. Delays after failed attempts: 2^n seconds for
// the n-th attempt, at most 32 (1 s is never waited: the first attempt runs at once), on the
// platform's clock. A second request while one runs gets error 5 at once (the facade then waits
// for it); one while a retry is scheduled gets the last attempt's failure at once: no request
// checks in beside the back-off.
//
// Credentials that cannot be saved (a keychain another process holds, or that cannot be read) stay
// the device's for the launch (ZVRInstanceIDCheckinService): one check-in a launch, never one
// device after another.
//
// Thread: main queue.

#include "services/instanceid/ZVRInstanceIDCheckinService.h"

#include "platform/core/ThreadChecker.h"

#include <map>
#include <memory>

class ZVRInstanceIDStore;

class ZVRInstanceIDAuthService : public std::enable_shared_from_this<ZVRInstanceIDAuthService> {
public:
    using Handler = ZVRInstanceIDCheckinService::Completion;

    ZVRInstanceIDAuthService(std::shared_ptr<ZVRInstanceIDCheckinService> checkinService, std::shared_ptr<ZVRInstanceIDStore> store);
    // Makes the check-in service over `store` as its cache.
    static std::shared_ptr<ZVRInstanceIDAuthService> withStore(const std::shared_ptr<ZVRInstanceIDStore>& store);

    void scheduleCheckin(bool immediately);
    void doCheckin();
    std::int64_t calculateNextCheckinRetryIntervalInSeconds() const;
    bool hasValidCheckinInfo() const;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> checkinPreferences() const;
    // Error 5 at once while a check-in runs; the last attempt's failure at once while a retry is
    // scheduled; the held preferences at once when valid; else checks in.
    void fetchCheckinInfoWithHandler(Handler handler);
    // "deviceID:secret" of the current preferences.
    std::string checkinAuthToken() const;
    void stopCheckinRequest();
    std::optional<std::string> cachedIIDAuthTokenForAuthorizedEntity(const std::string& entity);
    void saveIIDAuthToken(const std::string& token, const std::string& entity);
    // Forgets the entity's instance auth token (memory and keychain): the server rejected it.
    void removeIIDAuthToken(const std::string& entity);

    bool isCheckinInProgress() const { return isCheckinInProgress_; }
    std::int32_t checkinRetryCount() const { return checkinRetryCount_; }
    bool isCheckinScheduled() const { return nextScheduledCheckinIntervalSeconds_ != 0; }
    bool allowMissingAPNSToken() const { return allowMissingAPNSToken_; }
    void setAllowMissingAPNSToken(bool allow) { allowMissingAPNSToken_ = allow; }
    const std::shared_ptr<ZVRInstanceIDCheckinService>& checkinService() const { return checkinService_; }

private:
    std::shared_ptr<ZVRInstanceIDCheckinService> checkinService_;
    std::shared_ptr<ZVRInstanceIDStore> store_;
    std::map<std::string, std::string> IIDAuthTokenBySenderID_;
    bool isCheckinInProgress_ = false;
    std::int64_t lastCheckinTimestampSeconds_ = 0;
    std::int64_t nextScheduledCheckinIntervalSeconds_ = 0;
    // Which schedule is the latest (an earlier one no longer runs), and whether it runs at once.
    std::uint64_t scheduleGeneration_ = 0;
    bool scheduledImmediately_ = false;
    std::int32_t checkinRetryCount_ = 0;
    bool allowMissingAPNSToken_ = false;
    // The failure of the last check-in, given to requests while the retry after it is scheduled.
    std::optional<platform::Error> lastCheckinFailure_;
    platform::ThreadChecker threadChecker_;
};

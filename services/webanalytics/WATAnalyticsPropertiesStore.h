#pragma once
// WATAnalyticsPropertiesStore: one record per tracking id in the table "properties" of the aux SQL
// store: the client id last seen with it, the last hit number handed out, when it was written and
// whether the install-attribution hit has been handled. The dispatcher numbers every queued hit here
// ("&_s") and marks the attribution once per tracking id.
//
// Rules that keep numbering going:
//  - a record that exists can always be updated; when a new tracking id arrives at a full table
//    (storageLimit rows) the least recently written record makes room;
//  - a new client id for one tracking id restarts that id's numbering only; other ids, and this
//    id's attribution mark, are kept.
//
// Thread: WATThread, like its SQL store; the table is created or checked on each open of the file.
// Processes: one file serves every process on the container; numbering takes its write lock.

#include "services/webanalytics/WATSqlStore.h"

#include "platform/core/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WATAnalyticsPropertiesStore : public std::enable_shared_from_this<WATAnalyticsPropertiesStore> {
public:
    struct Record {
        std::string tid;
        std::string cid;
        std::int64_t hitNumber = 0;
        double lastModifiedTimeSince1970 = 0;
        bool checkedIAdCampaign = false;
    };

    static constexpr const char* kTableName = "properties";
    static constexpr std::uint64_t kStorageLimit = 1000;
    static constexpr std::int64_t kMaxHitNumber = 2147483647;

    static std::shared_ptr<WATAnalyticsPropertiesStore> sharedInstance();
    // Subscribes to the store's open notification; opens nothing.
    static std::shared_ptr<WATAnalyticsPropertiesStore> storeWithSqlStore(std::shared_ptr<WATSqlStore> sqlStore);
    ~WATAnalyticsPropertiesStore();

    // The next number for `trackingId` as decimal text ("0" for a new one), or nothing. Read and
    // written in one transaction holding the file's write lock: processes sharing the file (waiting
    // up to the store's busy time-out for each other) never hand out one number twice.
    // `lastHandedOut`, the last number handed out to this client as kept elsewhere (the hit store),
    // is never gone back to: a file that lost its last writes (a damaged write-ahead log reads as
    // if they never were) is said once and numbering goes on after it.
    std::optional<std::string> nextHitNumberForTrackingId(const std::string& trackingId, const std::string& clientId,
        std::optional<std::int64_t> lastHandedOut = std::nullopt);
    // True only when this call newly marked the tracking id.
    bool setCheckedIAdCampaignForTrackingId(const std::string& trackingId);
    std::optional<Record> propertyRecordForTrackingId(const std::string& trackingId);
    bool upsertPropertyRecord(Record& record);
    bool clearPropertiesTable();

    bool createOrValidatePropertiesTable();
    bool hasValidPropertyColumns();
    bool createPropertiesTable();

    std::uint64_t trackerIdCount();
    std::uint64_t storageLimit() const { return kStorageLimit; }
    bool isPropertiesTableFull() { return trackerIdCount() >= kStorageLimit; }

    static const std::vector<std::pair<std::string, std::string>>& propertiesTableColumns();
    static const std::string& propertiesTableSchemaSql();
    static const std::string& propertiesTableUpsertSql();
    const std::shared_ptr<WATSqlStore>& sqlStore() const { return sqlStore_; }

    explicit WATAnalyticsPropertiesStore(std::shared_ptr<WATSqlStore> sqlStore);

private:
    void onOpenDatabase(const platform::Notification&);
    bool evictLeastRecentlyModifiedRecord();
    // nextHitNumberForTrackingId's reading and writing, inside its transaction.
    std::optional<std::string> takeNextHitNumber(const std::string& trackingId, const std::string& clientId,
        std::optional<std::int64_t> lastHandedOut);

    const std::shared_ptr<WATSqlStore> sqlStore_;
    // Whether this process said that the file's numbering went back (once is enough).
    bool saidNumberingWentBack_ = false;
};

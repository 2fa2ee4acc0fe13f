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
// The last number handed out to each property and client is also kept as a high-water mark out of
// the file's reach (platform::StoreMarks, kMarksName): a file that went back (its write-ahead log
// lost, cut to 0, or put back from an older copy, alone or with the hit store's files) says so once
// and numbers on after the mark, so no hit number goes out twice.
//
// Thread: WATThread, like its SQL store; the table is created or checked on each open of the file.
// Processes: one file serves every process on the container; numbering takes its write lock.

#include "services/webanalytics/WATSqlStore.h"

#include "platform/core/NotificationCenter.h"
#include "platform/foundation/StoreMarks.h"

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
    // The numbering's marks file: its own, apart from the hit store's, as it holds a mark for every
    // property and client and is raised on this store's commits alone.
    static constexpr const char* kMarksName = "webanalytics-numbering";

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

    // The mark of `trackingId` and `clientId`: a digest, as both come from outside and a mark's name
    // has a set length and alphabet.
    static std::string hitNumberMarkName(const std::string& trackingId, const std::string& clientId);
    // The numbers handed out as last read or raised; read when the file opens, before any number is
    // read of it.
    const platform::StoreMarks::Values& numberMarks();

    const std::shared_ptr<WATSqlStore> sqlStore_;
    platform::StoreMarks marks_{"WATAnalyticsPropertiesStore", kMarksName};
    std::optional<platform::StoreMarks::Values> numberMarks_;
    bool saidMarksFailed_ = false;
    // Whether this process said that the file's numbering went back (once is enough).
    bool saidNumberingWentBack_ = false;
};

#pragma once
// ZVRADatabase: the measurement engine's store of events, bundles and derived state on one SQLite
// file in "<application support>/Ravova/Measurement". It owns the schema (nine tables; older files
// gain the columns added since in place), the single app_metadata row (rowid 1) that holds the
// bundle counter, the daily counts and the stored configuration, and the typed-row operations the
// table components build on.
//
// Thread: the engine's worker queue only.

#include "platform/core/Result.h"
#include "services/measurement/ZVRASqliteStore.h"
#include "services/measurement/proto/config.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One column (name, declaration); the pair named "PRIMARY KEY" is a table constraint.
using ZVRAColumnInfo = std::vector<std::pair<std::string, std::string>>;

struct ZVRAAppMetadata {
    std::int32_t lastBundleIndex = 0;
    double lastBundleStartTimestamp = 0;
    double lastBundleEndTimestamp = 0;

    // The index wraps to 0 after INT32_MAX (logged).
    void incrementLastBundleIndex();
};

struct ZVRADailyCounts {
    std::int32_t day = 0;
    std::int32_t conversionsCount = 0;
    std::int32_t allEventsCount = 0;
    std::int32_t publicEventsCount = 0;
    std::int32_t errorEventsCount = 0;
    std::int32_t realtimeCount = 0;

    // A day other than the stored one starts the counts afresh.
    void incrementCountsForCurrentDay(std::int32_t currentDay, bool isPublicEvent, bool isConversion);
    void incrementErrorEventsCountForCurrentDay(std::int32_t currentDay);
    void incrementRealtimeCountsForCurrentDay(std::int32_t currentDay);
    // Not below 0.
    void decrementAllEventsCount();

    friend bool operator==(const ZVRADailyCounts&, const ZVRADailyCounts&) = default;
};

class ZVRADatabase {
public:
    // `midnightOffset` (seconds) places the start of the user's day for the daily counts.
    static std::unique_ptr<ZVRADatabase> initWithDatabaseName(const std::string& name, std::function<double()> midnightOffset);
    // Removes the database file with its companions. Requires: no database open on it.
    static platform::Result<void> deleteDatabaseFileWithName(const std::string& name);
    static std::string databasePathWithName(const std::string& name);

    static const std::vector<std::pair<std::string, ZVRAColumnInfo>>& elementaryTableDefinitions();
    static const std::vector<std::pair<std::string, ZVRAColumnInfo>>& addOnTableDefinitions();
    static std::string constructCreateStatementForTable(const std::string& table, const ZVRAColumnInfo& columns);
    static std::string constructAlterStatementForTable(const std::string& table, const std::pair<std::string, std::string>& column);

    ZVRASqliteStore& store() { return *store_; }
    bool performTransaction(const std::function<bool()>& block) { return store_->performTransaction(block); }

    platform::Result<ZVRAAppMetadata> queryAppMetadata();
    platform::Result<void> updateAppMetadata(const ZVRAAppMetadata& metadata);
    platform::Result<ZVRADailyCounts> dailyCounts();
    platform::Result<void> updateDailyCounts(const ZVRADailyCounts& counts);
    // Today's day number: floor((now - midnight offset) / 86400).
    std::int32_t currentDay() const;

    platform::Result<void> updateRemoteConfig(const measurement::ACPMeasurementConfig& config);
    platform::Result<void> updateRemoteConfigSuccessfulTimestamp(double timestamp);
    // Nothing when none is stored.
    platform::Result<std::optional<measurement::ACPMeasurementConfig>> queryACPMeasurementConfig();
    platform::Result<std::optional<double>> lastRemoteConfigUpdateTimestamp();

    // Inserts or replaces the row whose `column` is `value`; a new row is refused when the table
    // already holds `tableLimit` rows.
    platform::Result<void> upsertRecord(const ZVRARecord& record, const std::string& table, const std::string& column,
        const platform::Value& value, std::int64_t tableLimit);

private:
    ZVRADatabase(std::unique_ptr<ZVRASqliteStore> store, std::function<double()> midnightOffset)
        : store_(std::move(store)), midnightOffset_(std::move(midnightOffset)) {}
    bool ensureAllTables();
    bool initializeAppMetadata();
    platform::Result<ZVRARecord> metadataRow();
    platform::Result<void> updateMetadataRow(const ZVRARecord& record);

    std::unique_ptr<ZVRASqliteStore> store_;
    std::function<double()> midnightOffset_;
};

#pragma once
// RMCConfigDBManager: the remote configuration's SQLite store, kept across launches: the three value
// layers (fetched "main", "main_active", "main_default"), one fetch_metadata row per bundle
// identifier, and the internal key/value metadata the service sends.
//
// Every statement runs on the manager's own serial queue, in the order issued: the open is queued
// first, so writes and loads issued before it finishes run after it. Writes are fire-and-forget with
// an optional completion on the main queue; loads wait for their result.
//
// Beyond a plain mirror of the layers, two writes are single transactions so a process killed half
// way leaves the earlier state whole: replacing a whole layer (activation) and replacing the metadata
// row. internal_metadata keys are unique, so rewriting a key replaces its row instead of adding one.
//
// Files: "<Application Support>/Ravova/RemoteConfig/RemoteConfig.sqlite3" (0600, folders 0700),
// excluded from backup once its tables are made (the configuration is fetched again anyway). An
// older "<Documents>/RemoteConfig.sqlite3" is removed at open. A file that is not a database, or is
// damaged, is set aside beside itself with one line (platform::DamagedFiles) and made again with
// what could be read of it, less the successful fetch times, so that the next fetch asks for the
// rest at once (the failed ones stay and keep their throttle); any other open failure leaves the manager without a database, so loads
// give empty results and writes fail, said once when the open failed. A write the disk cannot take
// (full, read-only) is said once a launch (platform::StoreFaults, as "RemoteConfig").
//
// Thread: any; statements run on the manager's queue. The synchronous loads must not be called from
// that queue.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Value.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "services/remoteconfig/ZVRRemoteConfigValue.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zvr {

// The value table a source selects.
enum RMCDBSource : int {
    RMCDBSourceActive = 0,
    RMCDBSourceDefault = 1,
    RMCDBSourceFetched = 2,
};

// namespace → key → value; lookups take string_view without making strings.
using RMCKeyValues = std::map<std::string, ZVRRemoteConfigValue, std::less<>>;
using RMCNamespaceValues = std::map<std::string, RMCKeyValues, std::less<>>;

// One row of a value table.
struct RMCMainRow {
    std::string bundleIdentifier;
    std::string configNamespace;
    std::string key;
    platform::Data value;
};

// The fetch_metadata row; the collections are JSON bytes.
struct RMCMetadataRow {
    std::string bundleIdentifier;
    double fetchTime = 0;
    platform::Data digestPerNamespace;
    platform::Data deviceContext;
    platform::Data appContext;
    platform::Data successFetchTimes;
    platform::Data failureFetchTimes;
    std::int32_t lastFetchStatus = 0;
    std::int32_t lastFetchError = 0;
    double lastApplyTime = 0;
    double lastSetDefaultsTime = 0;
};

// The single-column updates of every fetch_metadata row.
enum class RMCMetadataUpdate {
    LastApplyTime = 0,       // one value
    LastSetDefaultsTime = 1, // one value
    FetchStatus = 2,         // status and error
};

class RMCConfigDBManager : public std::enable_shared_from_this<RMCConfigDBManager> {
public:
    using Completion = std::function<void(bool success)>;

    static constexpr std::string_view kMetadataColumnsInOrder[] = {"bundle_identifier", "fetch_time", "digest_per_ns",
        "device_context", "app_context", "success_fetch_time", "failure_fetch_time", "last_fetch_status",
        "last_fetch_error", "last_apply_time", "last_set_defaults_time"};

    // A manager over the default files; the open is queued at once.
    static std::shared_ptr<RMCConfigDBManager> make();
    // A manager over `path`, removing `oldPath` first when it exists.
    static std::shared_ptr<RMCConfigDBManager> makeWithPaths(std::string path, std::optional<std::string> oldPath);

    static std::string pathForDatabase();
    static std::string oldPathForDatabase();
    // Marks the item to be left out of device backups. Where the file system cannot hold the mark
    // it is logged and left: the database works the same without it.
    static void addSkipBackupAttributeToItemAtPath(const std::string& path);
    const std::string& path() const { return path_; }

    // Writes. Each completion (when given) runs on the main queue with whether the statement ran.
    void insertMetadataTableWithValues(RMCMetadataRow row, Completion completion = {});
    // Deletes the bundle's row and inserts `row` in one transaction.
    void replaceMetadataRow(RMCMetadataRow row, Completion completion = {});
    void insertMainTableWithValues(RMCMainRow row, int source, Completion completion = {});
    void insertInternalMetadataTableWithValues(std::string key, platform::Data value, Completion completion = {});
    // Sets the column in every row of fetch_metadata.
    void updateMetadataWithOption(RMCMetadataUpdate option, std::vector<double> values, Completion completion = {});
    void deleteRecordFromMainTableWithNamespace(std::string configNamespace, std::string bundleIdentifier, int source,
        Completion completion = {});
    // With `isInternalDB`: internal rows whose key matches the LIKE pattern; else the bundle's metadata row.
    void deleteRecordWithBundleIdentifier(std::string bundleIdentifierOrPattern, bool isInternalDB, Completion completion = {});
    void deleteAllRecordsFromTableWithSource(int source, Completion completion = {});
    // Replaces namespace `configNamespace` of the bundle in table `source` with `rows`, in one transaction.
    void replaceNamespace(int source, std::string bundleIdentifier, std::string configNamespace, std::vector<RMCMainRow> rows,
        Completion completion = {});
    // Makes table `source` hold exactly `rows` and, when `clearSource` is given, empties that table
    // too, in one transaction.
    void replaceAllRecordsOfSource(int source, std::vector<RMCMainRow> rows, std::optional<int> clearSource,
        Completion completion = {});

    // Loads, waiting for the queue.
    RMCNamespaceValues loadMainWithBundleIdentifier(const std::string& bundleIdentifier, int source);
    // Keys as kMetadataColumnsInOrder; the JSON columns parsed (left out when they do not parse).
    // Empty when there is no row.
    platform::Dictionary loadMetadataWithBundleIdentifier(const std::string& bundleIdentifier);
    std::map<std::string, platform::Data> loadInternalMetadataTable();
    // Loads the internal metadata on the queue and hands it to `completion` on `queue` (main when null).
    void loadInternalMetadataTableWithCompletionHandler(
        std::function<void(bool, std::map<std::string, platform::Data>)> completion,
        std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    // Closes the database and removes its files at `path`.
    void removeDatabase(const std::string& path);
    // Runs after every statement issued so far (tests, orderly shut-down).
    void waitUntilIdle();
    bool isOpen();

private:
    RMCConfigDBManager(std::string path, std::optional<std::string> oldPath);
    void createOrOpenDatabase();
    static platform::Result<void> createTables(platform::SQLiteDatabase& database);
    // Drops the successful fetch times of every fetch_metadata row (a database recovered in part).
    static platform::Result<void> forgetSuccessfulFetches(platform::SQLiteDatabase& database);
    // Queues `work` on the database queue; its result goes to `completion` on the main queue.
    void write(std::function<platform::Result<void>(platform::SQLiteDatabase&)> work, Completion completion);
    template <typename T>
    T read(T empty, const std::function<platform::Result<T>(platform::SQLiteDatabase&)>& work);

    std::string path_;
    std::optional<std::string> oldPath_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    // Touched only on queue_ (the connection is bound to it), and closed wherever the last owner lets go.
    platform::SQLiteDatabase database_;
};

} // namespace zvr

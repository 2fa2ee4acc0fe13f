#pragma once
// WATDataStoreImpl: the hit store. Hits waiting for dispatch live in "rarazizudizivuz-o3.ruv"; the
// older file "rirezizivodarar-v2.sql" keeps the installation's properties (the client id and the
// advertising-identifier facts) and may still hold hits of the earlier layout, which are served
// first, converted, until it has none.
//
// Changes are pending until save(): the first insert or delete opens a transaction, fetches on the
// same connection see pending rows, save() prunes to maxHitCount and commits. Hit ids are never
// handed out twice, so an id held by a dispatch in flight can only ever delete its own hit.
//
// A file is replaced only when SQLite reports it damaged: what can be read of it (the hits that read
// back whole) is kept in the new file, and the damaged one is set aside beside it with one line
// saying how many hits were lost (platform::DamagedFiles); when it cannot be set aside it stays,
// unopened, for this launch. Any other failure to open leaves it in place, and the next call tries
// again. A write the disk cannot take is said once a launch (platform::StoreFaults, kStoreName).
//
// The store's high-water marks (platform::StoreMarks, kMarksName) are kept out of its files' reach:
// a current file found behind them (cut to 0, its write-ahead log lost, put back from an older copy)
// says once how many hits were lost and hands out no hit id a second time, and an old file that lost
// the client id it kept says so once before a new one is made.
//
// Thread: any. All database work runs on WATThread; callers elsewhere wait for it, calls made on
// WATThread run inline. Never call it holding a lock WATThread may take.

#include "services/webanalytics/WATDataStore.h"
#include "services/webanalytics/WATHitParameterNames.h"

#include "platform/core/Date.h"
#include "platform/core/Result.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StoreMarks.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteTransaction.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct WATHitObjectID {
    enum class Store { Current, Old };
    Store store = Store::Current;
    std::int64_t rowId = 0;
    friend bool operator==(const WATHitObjectID&, const WATHitObjectID&) = default;
};

// A stored hit as fetched. Hits of the old layout come converted: keys with "&", "useSecure" = "0"
// when their address was plain http, and their "watVersion".
struct WATHitRecord {
    WATHitObjectID objectID;
    platform::Date timestamp;
    WATParameters parameters;
};

class WATDataStoreImpl final : public WATDataStore, public std::enable_shared_from_this<WATDataStoreImpl> {
public:
    static constexpr const char* kStoreFileName = "rarazizudizivuz-o3.ruv";
    static constexpr const char* kOldStoreFileName = "rirezizivodarar-v2.sql";
    static constexpr const char* kWatVersion = "3.17";
    static constexpr std::size_t kDefaultMaxHitCount = 2000;
    static constexpr double kMaxOldHitAge = 2592000.0;
    // What the hit store is called in the one line a launch says when its files cannot be written
    // (platform::StoreFaults); from then on nothing more is stored in that launch.
    static constexpr const char* kStoreName = "WATDataStore";
    // The hit store's marks file. The numbering of hits keeps its own (WATAnalyticsPropertiesStore):
    // each store reads and raises its marks on its own connection's commits, and the numbering's
    // marks, one per property and client, would crowd the room of the hit store's.
    static constexpr const char* kMarksName = "webanalytics-hits";

    // A store in the application's Library directory (or `directory`); set-up starts on WATThread.
    static std::shared_ptr<WATDataStoreImpl> dataStore();
    static std::shared_ptr<WATDataStoreImpl> dataStoreInDirectory(std::string directory);
    // `fileName` in `directory`; nothing for an empty directory.
    static std::optional<std::string> databaseFullPath(const std::string& directory, const std::string& fileName);

    explicit WATDataStoreImpl(std::string directory);
    ~WATDataStoreImpl() override;

    // Whether the current file is open (setting up first when needed).
    bool isSetUp();
    // Whether the current file stays closed for a reason said already: damaged, and it could not be
    // set aside.
    bool hasSaidWhyItIsClosed();
    // Adds a hit to the current file; pending until save().
    platform::Result<WATHitObjectID> addHit(std::optional<platform::Date> timestamp, const WATParameters& parameters);
    platform::Result<void> save();
    // Oldest first, pending changes included; at most `limit` (0: all).
    platform::Result<std::vector<WATHitRecord>> fetchHitsWithLimit(std::size_t limit);
    // Ids that name no hit any more are skipped. Pending until save().
    platform::Result<void> deleteHitsWithIds(const std::vector<WATHitObjectID>& ids);
    platform::Result<void> deleteAllHits();
    // A hit as the record of a sending names it: its id and its time in milliseconds, so that an id
    // handed out again by a file made anew is never taken for the recorded hit.
    struct SentHitKey {
        WATHitObjectID id;
        std::int64_t timestampMillis = 0;
    };
    static SentHitKey sentHitKey(const WATHitRecord& hit);
    // Deletes the hits the keys name; a key whose id now names another hit is skipped. Pending until
    // save().
    platform::Result<void> deleteSentHits(const std::vector<SentHitKey>& keys);
    // Where the dispatcher records the hits the service took and this store could not delete
    // (platform::SendingRecord); nothing for a store without a folder.
    std::optional<std::string> sendingRecordPath() const;
    static constexpr const char* kSendingRecordSuffix = "-accepted";
    // Hits in the current file, plus the old file's while it is being drained; -1 on an error.
    std::int64_t hitCount();
    platform::Result<void> deleteExcessHits();
    bool hasChanges();
    std::size_t maxHitCount();
    void setMaxHitCount(std::size_t count);
    // Whether hits are still served from the old file.
    bool isDrainingOldStore();

    // WATDataStore.
    std::string clientId() override;
    void setClientId(std::string clientId) override;
    std::optional<std::string> hashedIdfa() override;
    void setHashedIdfa(std::string hash) override;
    std::int64_t idfaChangeCount() override;
    void setIdfaChangeCount(std::int64_t count) override;
    double lastChangeTimeStamp() override;
    void setLastChangeTimeStamp(double seconds) override;
    // The client id stored in the old file, if any.
    std::optional<std::string> fetchClientId();
    platform::Result<void> insertClientIdIfAbsent(const std::string& clientId);

    // The last hit number handed out for the property `trackingId` to `clientId`, as this store keeps
    // it beside the numbering store's own: a numbering store that lost its last writes (a damaged
    // write-ahead log is read as if they never were) is found out by it, and numbering never goes
    // back. Nothing when none is kept, or it was for another client.
    std::optional<std::int64_t> hitNumberMark(const std::string& trackingId, const std::string& clientId);
    // Keeps `number` as that mark (nothing when the properties file could not be opened, which was said).
    platform::Result<void> setHitNumberMark(const std::string& trackingId, const std::string& clientId, std::int64_t number);

    // The right to send the stored hits, held by one process at a time among those sharing the
    // store: hits are read, sent and deleted under it, so no two processes send the same hit.
    static constexpr const char* kDispatchLockFileName = "rarazizudizivuz-o3.ruv-dispatch";
    // Nothing while another process (or another store object on the same folder) holds it. Any thread.
    std::optional<platform::FileClaim> claimDispatch();

    // Saves pending hits (the application is leaving the foreground or ending).
    void onExit();
    // Saves pending hits and closes both files, so their write-ahead logs are folded into them and
    // removed: left open until the process ends, a log keeps every run's writes. A later call opens
    // the files again.
    void close();

private:
    struct Files;
    // Runs `work` on WATThread once the store is set up; `fallback` when it cannot be.
    template <typename T, typename Work>
    T perform(T fallback, Work&& work);
    // The following run on WATThread.
    bool setUpCoreData();
    platform::Result<void> setProperty(const std::string& name, const platform::Value& value);
    // Sets the property `name` to `text` and `number` both, committing the old file's changes.
    platform::Result<void> setProperty(const std::string& name, const std::optional<std::string>& text, std::optional<std::int64_t> number);
    platform::Result<std::vector<WATHitRecord>> fetchCurrentHits(std::size_t limit);
    platform::Result<std::vector<WATHitRecord>> fetchOldHits(std::size_t limit);
    platform::Result<void> removeStaleOldHits();
    platform::Result<std::int64_t> countHits(WATHitObjectID::Store store);
    // Keeps a known count of `store` in step with `delta` hits added (or, negative, removed).
    void countChanges(WATHitObjectID::Store store, std::int64_t delta);
    platform::Result<void> beginChanges(WATHitObjectID::Store store);
    // The highest id the current file ever handed out (its AUTOINCREMENT sequence).
    platform::Result<std::int64_t> highestHitId();
    // Compares the current file, just opened, with `marks` as read before it was: a file behind them
    // says once how many hits were lost (unless `setAside` said so already) and numbers on after them.
    void checkMarks(const platform::StoreMarks::Values& marks, const std::string& path, bool setAside);
    // Raises the marks to what the current file's changes just committed.
    void raiseMarks();

    const std::string directory_;
    std::unique_ptr<Files> files_; // WATThread only
    std::shared_ptr<void> observerTokens_;

    mutable std::mutex mutex_;
    std::optional<std::string> clientId_ GUARDED_BY(mutex_);
    std::optional<std::string> hashedIdfa_ GUARDED_BY(mutex_);
    std::int64_t idfaChangeCount_ GUARDED_BY(mutex_) = 0;
    double lastChangeTimeStamp_ GUARDED_BY(mutex_) = 0;
    std::size_t maxHitCount_ GUARDED_BY(mutex_) = kDefaultMaxHitCount;
};

#include "services/webanalytics/WATDataStoreImpl.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATHitStoreModel.h"
#include "services/webanalytics/WATHitUtil.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATMarks.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/sqlite/SQLiteError.h"
#include "platform/sqlite/SQLiteSalvage.h"
#include "platform/ui/application/Application.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <filesystem>

using platform::Result;
using platform::SQLiteDatabase;
using platform::SQLiteStatement;
using Store = WATHitObjectID::Store;

namespace {

constexpr int kClientIdAttempts = 5;

// What is kept of a damaged store file: the hits that read back whole (one that does not could
// never be sent), and the properties. Answers what was lost, for the line that says so: how many
// hits the file held is known when its table or its index could be read whole; else, as hits are
// numbered as they are stored and leave oldest first, a file holds the ids from its oldest hit to
// the last one handed out, and those among them that were not read back are the hits lost.
std::string reviewSalvage(platform::SQLiteSalvage& salvage, Store store)
{
    const bool old = store == Store::Old;
    salvage.dropRows("WATHit", [&](const platform::SQLiteSalvagedTable& table, const platform::SQLiteSalvagedTable::Row& row) {
        const platform::Value& stored = table.value(row, old ? "parametersData" : "parameters");
        if (old)
            return !stored.asData() || !WATHitStoreModel::decodeArchivedParameters(*stored.asData()).ok();
        return !stored.asString() || !WATHitStoreModel::decodeParameters(*stored.asString()).ok();
    });
    const platform::SQLiteSalvagedTable* hits = salvage.table("WATHit");
    const std::int64_t recovered = hits ? static_cast<std::int64_t>(hits->rows.size()) : 0;
    std::optional<std::int64_t> held = hits ? hits->heldRows : std::nullopt;
    if (!held && recovered > 0) {
        const std::int64_t last = std::max(hits->sequence.value_or(0), hits->rows.back().rowid);
        held = std::max(recovered, last - hits->rows.front().rowid + 1);
    }
    auto hitsText = [](std::int64_t count) { return platform::strCat(count, count == 1 ? " stored hit" : " stored hits"); };
    std::string lost;
    if (!held)
        lost = "the hits stored in it were lost";
    else if (*held == 0)
        lost = "it held no stored hits";
    else if (recovered == 0)
        lost = platform::strCat("its ", hitsText(*held), *held == 1 ? " was" : " were", " lost");
    else if (*held <= recovered)
        lost = platform::strCat("its ", hitsText(recovered), recovered == 1 ? " was" : " were", " recovered");
    else
        lost = platform::strCat(hitsText(recovered), recovered == 1 ? " was" : " were", " recovered, ", *held - recovered,
            *held - recovered == 1 ? " was" : " were", " lost");
    if (old) {
        const platform::SQLiteSalvagedTable* properties = salvage.table("WATProperty");
        const bool keptClientId = properties
            && std::any_of(properties->rows.begin(), properties->rows.end(), [&](const platform::SQLiteSalvagedTable::Row& row) {
                   return properties->value(row, "name") == platform::Value("ClientId");
               });
        if (!keptClientId)
            lost += "; the client id was lost with it, and a new one is made";
    }
    return lost;
}

// Opens (making when missing) one store file with its tables. A damaged file, or one that is no
// database, is set aside with one line saying how many hits were lost, what can be read of it is
// kept in a new file, `damagedLeft` tells when it could not be set aside and `setAside` when it was;
// other failures are left for a later attempt.
Result<SQLiteDatabase> openStore(const std::string& path, const WATModelDescription& model, Store store, bool& damagedLeft, bool& setAside)
{
    auto setUp = [&](SQLiteDatabase& database) -> Result<void> {
        // WAL keeps the commit of each hit cheap; a process killed at any moment keeps what was committed.
        ZE_TRY(database.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"));
        for (const std::string& statement : WATHitStoreModel::schemaStatements(model))
            ZE_TRY(database.exec(statement));
        return {};
    };
    auto onFailure = [&](const platform::SQLiteStoreFailure& failure) {
        // A damaged file is said when it is set aside, or when it could not be.
        if (failure.step == platform::SQLiteStoreFailure::Step::Remove) {
            damagedLeft = true;
            return;
        }
        if (!failure.recreated && platform::isCorruption(failure.error))
            return;
        // A full disk or a read-only container: said once a launch, and not tried again in it.
        if (platform::StoreFaults::report(WATDataStoreImpl::kStoreName, path, failure.error))
            return;
        WAT_LOG(error, "Error creating database with URL " + path + ": " + failure.error.localizedDescription());
    };
    std::optional<platform::SQLiteSalvage> salvage;
    auto onDamaged = [&](const std::string& damagedPath, const platform::Error& damage) -> Result<void> {
        // A container that cannot be written keeps the file for a launch that can set it aside.
        if (platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName))
            return damage;
        platform::SQLiteSalvage read = platform::SQLiteSalvage::read(damagedPath);
        const std::string lost = reviewSalvage(read, store);
        ZE_TRY(platform::SQLiteDatabase::setDamagedFileAside(WATDataStoreImpl::kStoreName, damagedPath, damage.localizedDescription(), lost));
        salvage = std::move(read);
        setAside = true;
        return {};
    };
    Result<SQLiteDatabase> database = SQLiteDatabase::openStore(path,
        {.busyTimeout = platform::lockWait(), .integrityCheck = platform::SQLiteIntegrityCheck::Quick, .setUp = setUp, .onFailure = onFailure,
            .onDamaged = onDamaged});
    if (database && salvage) {
        if (Result<std::int64_t> copied = salvage->copyInto(*database);
            !copied && !platform::StoreFaults::report(WATDataStoreImpl::kStoreName, path, copied.error()))
            WAT_LOG(error, "The hits read from the damaged database could not be kept in " + path + ": " + copied.error().localizedDescription());
    }
    return database;
}

platform::Error storeError(std::string description) { return platform::Error::make("WATDataStore", -1, std::move(description)); }

// A write the disk cannot take is said once a launch for the whole store (naming the file in
// `directory`); anything else as it comes.
void logStoreError(const platform::Error& error, const std::string& directory, const char* file)
{
    // A file that could not be opened was said when it was tried (a full disk, a lock another
    // process keeps): what then fails for want of it says nothing more.
    if (error.domain() == "WATDataStore" && platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName))
        return;
    if (!platform::StoreFaults::report(WATDataStoreImpl::kStoreName, WATDataStoreImpl::databaseFullPath(directory, file).value_or(""), error))
        WAT_LOG(error, "Datastore error: " + error.localizedDescription());
}

} // namespace

struct WATDataStoreImpl::Files {
    // The store's high-water marks, kept apart from its files (see checkMarks()): "stored", the
    // highest hit id the current file ever committed, and "gone", the highest id whose delete it
    // committed (sent, pruned, unreadable or cleared). Hits leave oldest first, so the ids above both
    // marks that the file no longer numbers were lost with it, while a file emptied by sending stays
    // quiet. And "clientId", 1 once the old file kept the client id: a file that then keeps none
    // lost it.
    platform::StoreMarks marks{WATDataStoreImpl::kStoreName, WATDataStoreImpl::kMarksName};
    // The highest ids added and deleted by the pending changes of the current file: raised as marks
    // once they are committed, forgotten when they are not.
    std::int64_t pendingStored = 0;
    std::int64_t pendingGone = 0;
    bool saidMarksFailed = false;
    SQLiteDatabase current;
    SQLiteDatabase old;
    // Pending changes of each file: open from the first insert or delete until save(). Declared after
    // the databases so they end first.
    std::optional<platform::SQLiteTransaction> currentChanges;
    std::optional<platform::SQLiteTransaction> oldChanges;
    // The hits in each file as its connection sees them, pending changes included: counted once,
    // then kept up to date, so saving and dispatching never scan the table. Unknown again after a
    // save that failed (its changes rolled back).
    std::optional<std::int64_t> currentCount;
    std::optional<std::int64_t> oldCount;
    // Each file's "data_version" when its count was taken: another process's commit changes it, and
    // the count is then taken again (a count kept from before would prune or report wrongly).
    std::int64_t currentDataVersion = 0;
    std::int64_t oldDataVersion = 0;
    bool drainingOld = false;
    bool propertiesLoaded = false;
    // A damaged file that could not be set aside: not opened again in this launch.
    bool currentDamagedLeft = false;
    bool oldDamagedLeft = false;
    // The old file was set aside as damaged in this launch, with its line.
    bool oldSetAside = false;
    // A file another process kept locked past the bounded wait (said once): not opened again in
    // this launch, where each try would wait as long again.
    bool lockedElsewhere = false;
};

std::shared_ptr<WATDataStoreImpl> WATDataStoreImpl::dataStore() { return dataStoreInDirectory(platform::Container::libraryPath()); }

std::shared_ptr<WATDataStoreImpl> WATDataStoreImpl::dataStoreInDirectory(std::string directory)
{
    auto store = std::make_shared<WATDataStoreImpl>(std::move(directory));
    std::weak_ptr<WATDataStoreImpl> weak = store;
    auto onExit = [weak](const platform::Notification&) {
        if (auto self = weak.lock())
            self->onExit();
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    auto tokens = std::make_shared<std::vector<std::shared_ptr<platform::NotificationCenter::Token>>>();
    tokens->push_back(center.addObserver(platform::kApplicationWillResignActiveNotification, nullptr, nullptr, onExit));
    tokens->push_back(center.addObserver(platform::kApplicationWillTerminateNotification, nullptr, nullptr, onExit));
    store->observerTokens_ = tokens;
    WAT::performOnThread([weak] {
        if (auto self = weak.lock())
            self->setUpCoreData();
    }, false);
    return store;
}

std::optional<std::string> WATDataStoreImpl::databaseFullPath(const std::string& directory, const std::string& fileName)
{
    if (directory.empty())
        return std::nullopt;
    return (std::filesystem::path(directory) / fileName).string();
}

WATDataStoreImpl::WATDataStoreImpl(std::string directory) : directory_(std::move(directory)), files_(std::make_unique<Files>()) {}

WATDataStoreImpl::~WATDataStoreImpl()
{
    observerTokens_.reset();
    // The connections belong to WATThread: pending changes are rolled back and the files closed there.
    auto files = std::make_shared<std::unique_ptr<Files>>(std::move(files_));
    WAT::performOnThread([files] { files->reset(); }, true);
}

template <typename T, typename Work>
T WATDataStoreImpl::perform(T fallback, Work&& work)
{
    std::optional<T> result;
    WAT::performOnThread([&] {
        if (!setUpCoreData())
            return;
        try {
            result.emplace(work(*files_));
        } catch (const std::exception& exception) {
            WAT_LOG(error, std::string("Datastore error: ") + exception.what());
        }
    }, true);
    return result ? std::move(*result) : std::move(fallback);
}

bool WATDataStoreImpl::hasSaidWhyItIsClosed()
{
    bool said = false;
    WAT::performOnThread([&] { said = files_->currentDamagedLeft; }, true);
    return said;
}

bool WATDataStoreImpl::setUpCoreData()
{
    Files& files = *files_;
    if (files.current.isOpen())
        return true;
    std::optional<std::string> currentPath = databaseFullPath(directory_, kStoreFileName);
    std::optional<std::string> oldPath = databaseFullPath(directory_, kOldStoreFileName);
    if (!currentPath || !oldPath) {
        WAT_LOG(error, "Can not setup Core Data stack");
        return false;
    }
    // A damaged file that could not be set aside was said; it stays as it is for this launch.
    if (files.currentDamagedLeft || files.lockedElsewhere)
        return false;
    const auto lockedElsewhere = [](const platform::Error& error) {
        return platform::isBusy(error) && platform::StoreFaults::causeOf(error).has_value();
    };
    // The marks are read before the files: a mark is raised only after the commit it marks, so a
    // file read after it holds at least what it says, also while other processes store hits.
    const platform::StoreMarks::Values marks = files.marks.read();
    if (!files.old.isOpen() && !files.oldDamagedLeft) {
        Result<SQLiteDatabase> old
            = openStore(*oldPath, WATHitStoreModel::oldModelDescription(), Store::Old, files.oldDamagedLeft, files.oldSetAside);
        if (old)
            files.old = std::move(old).value();
        else if (lockedElsewhere(old.error()))
            files.lockedElsewhere = true;
    }
    bool setAside = false;
    Result<SQLiteDatabase> current = files.lockedElsewhere
        ? Result<SQLiteDatabase>(storeError("held by another process"))
        : openStore(*currentPath, WATHitStoreModel::modelDescription(), Store::Current, files.currentDamagedLeft, setAside);
    if (!current) {
        files.lockedElsewhere = files.lockedElsewhere || lockedElsewhere(current.error());
        if (!platform::StoreFaults::hasFailed(kStoreName) && !files.currentDamagedLeft)
            WAT_LOG(error, "Can not setup Core Data stack");
        return false;
    }
    files.current = std::move(current).value();
    checkMarks(marks, *currentPath, setAside);

    files.drainingOld = false;
    if (files.old.isOpen()) {
        Result<std::int64_t> oldCount = countHits(Store::Old);
        if (!oldCount || *oldCount != 0) {
            files.drainingOld = true;
            if (Result<void> removed = removeStaleOldHits(); !removed)
                logStoreError(removed.error(), directory_, kOldStoreFileName);
        }
    }
    if (!files.propertiesLoaded && files.old.isOpen()) {
        files.propertiesLoaded = true;
        std::optional<std::string> stored = fetchClientId();
        const bool clientIdMarked = platform::StoreMarks::valueOf(marks, "clientId") > 0;
        // A file that once kept the client id and keeps none now lost it (cut to 0 or put back from
        // before the first launch); one set aside as damaged said so already.
        if (!stored && clientIdMarked && !files.oldSetAside)
            WAT_LOG(error, *oldPath + " is damaged or an older copy (it is behind what it stored): the client id was lost, and a new one is made");
        if (!stored) {
            // Saved only where no other launch on the container saved one first, then read back: launches
            // at once all take the first one saved, never one each.
            const std::string made = WATHitUtil::generateClientId();
            // A launch that meets another's commit halfway gives way (busy at once, so neither waits on
            // the other) and tries again; a lock kept past the bounded wait is not tried again.
            Result<void> kept = insertClientIdIfAbsent(made);
            for (int attempt = 1; !kept && platform::isBusy(kept.error()) && !platform::StoreFaults::causeOf(kept.error())
                 && attempt < kClientIdAttempts;
                 ++attempt)
                kept = insertClientIdIfAbsent(made);
            if (!kept)
                logStoreError(kept.error(), directory_, kOldStoreFileName);
            stored = fetchClientId();
            if (stored && !clientIdMarked)
                (void)raiseWATMarks(files.marks, {{"clientId", 1}}, files.saidMarksFailed, "the hit store");
            if (!stored)
                stored = made;
        } else if (!clientIdMarked) {
            (void)raiseWATMarks(files.marks, {{"clientId", 1}}, files.saidMarksFailed, "the hit store");
        }
        auto property = [&](const char* name) -> std::optional<platform::Value> {
            Result<SQLiteStatement> select = files.old.cached("SELECT string, number FROM WATProperty WHERE name = ? LIMIT 1");
            if (!select)
                return std::nullopt;
            Result<std::optional<platform::Value>> row = select->bind(1, name).mapFirstRow([](const SQLiteStatement& s) {
                return s.isNull(0) ? platform::Value(s.columnInt64(1)) : platform::Value(s.columnText(0));
            });
            return row ? *row : std::nullopt;
        };
        std::optional<platform::Value> idfa = property("idfa");
        std::optional<platform::Value> changes = property("numChanges");
        std::optional<platform::Value> changeTime = property("changeTS");
        std::lock_guard lock(mutex_);
        clientId_ = stored;
        if (idfa && idfa->asString())
            hashedIdfa_ = *idfa->asString();
        idfaChangeCount_ = changes ? changes->asInteger().value_or(0) : 0;
        lastChangeTimeStamp_ = changeTime ? changeTime->asNumber().value_or(0) : 0;
    } else if (!files.old.isOpen()) {
        // The properties cannot be kept; hits still work, with a client id for this process.
        std::lock_guard lock(mutex_);
        if (!clientId_)
            clientId_ = WATHitUtil::generateClientId();
    }
    return true;
}

bool WATDataStoreImpl::isSetUp()
{
    return perform(false, [](Files&) { return true; });
}

Result<std::int64_t> WATDataStoreImpl::countHits(Store store)
{
    std::optional<std::int64_t>& known = store == Store::Current ? files_->currentCount : files_->oldCount;
    std::int64_t& knownVersion = store == Store::Current ? files_->currentDataVersion : files_->oldDataVersion;
    SQLiteDatabase& database = store == Store::Current ? files_->current : files_->old;
    if (!database.isOpen())
        return storeError("the store file is not open");
    // Other processes may share the file: their commits, not this connection's, move the version.
    SQLiteStatement version = ZE_TRY(database.cached("PRAGMA data_version"));
    std::optional<std::int64_t> dataVersion = ZE_TRY(version.mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); }));
    version = SQLiteStatement();
    if (known && dataVersion.value_or(0) == knownVersion)
        return *known;
    knownVersion = dataVersion.value_or(0);
    SQLiteStatement count = ZE_TRY(database.cached("SELECT count(*) FROM WATHit"));
    std::optional<std::int64_t> value = ZE_TRY(count.mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); }));
    known = value.value_or(0);
    return *known;
}

void WATDataStoreImpl::countChanges(Store store, std::int64_t delta)
{
    std::optional<std::int64_t>& known = store == Store::Current ? files_->currentCount : files_->oldCount;
    if (known)
        *known += delta;
}

Result<void> WATDataStoreImpl::beginChanges(Store store)
{
    Files& files = *files_;
    SQLiteDatabase& database = store == Store::Current ? files.current : files.old;
    std::optional<platform::SQLiteTransaction>& changes = store == Store::Current ? files.currentChanges : files.oldChanges;
    if (!database.isOpen())
        return storeError("the store file is not open");
    if (!changes)
        changes.emplace(ZE_TRY(platform::SQLiteTransaction::begin(database)));
    return {};
}

Result<std::int64_t> WATDataStoreImpl::highestHitId()
{
    SQLiteStatement select = ZE_TRY(files_->current.cached("SELECT seq FROM sqlite_sequence WHERE name = 'WATHit'"));
    std::optional<std::int64_t> highest = ZE_TRY(select.mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); }));
    return highest.value_or(0);
}

void WATDataStoreImpl::checkMarks(const platform::StoreMarks::Values& marks, const std::string& path, bool setAside)
{
    const std::int64_t stored = platform::StoreMarks::valueOf(marks, "stored");
    const std::int64_t gone = platform::StoreMarks::valueOf(marks, "gone");
    Result<std::int64_t> highest = highestHitId();
    if (!highest) {
        logStoreError(highest.error(), directory_, kStoreFileName);
        return;
    }
    if (gone > 0) {
        // Hits leave oldest first (one process at a time dispatches): a hit the file holds at or below
        // the highest id whose delete was committed went already (sent, pruned or cleared), and the
        // file is an older copy put back. Dropped before anything is sent.
        Result<SQLiteStatement> remove = files_->current.cached("DELETE FROM WATHit WHERE id <= ?");
        Result<void> removed = remove ? remove->bind(1, gone).run() : Result<void>(remove.error());
        if (!removed) {
            logStoreError(removed.error(), directory_, kStoreFileName);
        } else if (const int dropped = files_->current.changes(); dropped > 0) {
            files_->currentCount.reset();
            WAT_LOG(error, platform::strCat(path, " is an older copy put back: ", dropped, dropped == 1 ? " hit" : " hits",
                               " sent already ", dropped == 1 ? "is" : "are", " not sent again"));
        }
    }
    if (*highest >= stored)
        return;
    // The ids above both the file's own sequence and the last one known gone were stored and never
    // deleted: the file lost them. A file set aside as damaged said already what it lost.
    const std::int64_t lost = stored - std::max(*highest, gone);
    if (lost > 0 && !setAside)
        WAT_LOG(error, platform::strCat(path, " is damaged or an older copy (it is behind the hits it stored): ", lost,
                           lost == 1 ? " stored hit was lost" : " stored hits were lost", "; hit ids go on after ", stored));
    // Numbered on after the marks: an id handed out again could be taken for a hit recorded as sent.
    Result<void> carried = files_->current.exec(platform::strCat("UPDATE sqlite_sequence SET seq = ", stored,
        " WHERE name = 'WATHit' AND seq < ", stored, "; INSERT INTO sqlite_sequence (name, seq) SELECT 'WATHit', ", stored,
        " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'WATHit')"));
    if (!carried)
        logStoreError(carried.error(), directory_, kStoreFileName);
}

void WATDataStoreImpl::raiseMarks()
{
    Files& files = *files_;
    platform::StoreMarks::Values raised;
    if (files.pendingStored > 0)
        raised.emplace("stored", files.pendingStored);
    if (files.pendingGone > 0)
        raised.emplace("gone", files.pendingGone);
    if (raised.empty())
        return;
    (void)raiseWATMarks(files.marks, raised, files.saidMarksFailed, "the hit store");
}

Result<void> WATDataStoreImpl::removeStaleOldHits()
{
    ZE_TRY(beginChanges(Store::Old));
    const double cutoff = platform::Clock::current().now().timeIntervalSinceReferenceDate() - kMaxOldHitAge;
    SQLiteStatement remove = ZE_TRY(files_->old.cached("DELETE FROM WATHit WHERE timestamp <= ?"));
    ZE_TRY(remove.bind(1, cutoff).run());
    remove = SQLiteStatement();
    std::optional<platform::SQLiteTransaction> changes = std::move(files_->oldChanges);
    files_->oldChanges.reset();
    files_->oldCount.reset();
    return changes->commit();
}

Result<WATHitObjectID> WATDataStoreImpl::addHit(std::optional<platform::Date> timestamp, const WATParameters& parameters)
{
    const platform::Date time = timestamp.value_or(platform::Clock::current().now());
    return perform(Result<WATHitObjectID>(storeError("the hit store is not set up")), [&](Files& files) -> Result<WATHitObjectID> {
        ZE_TRY(beginChanges(Store::Current));
        SQLiteStatement insert = ZE_TRY(files.current.cached("INSERT INTO WATHit (timestamp, parameters) VALUES (?, ?)"));
        ZE_TRY(insert.bind(1, time.timeIntervalSinceReferenceDate()).bind(2, WATHitStoreModel::encodeParameters(parameters)).run());
        countChanges(Store::Current, 1);
        const std::int64_t id = files.current.lastInsertRowId();
        files.pendingStored = std::max(files.pendingStored, id);
        return WATHitObjectID{Store::Current, id};
    });
}

bool WATDataStoreImpl::hasChanges()
{
    return perform(false, [](Files& files) { return files.currentChanges.has_value() || files.oldChanges.has_value(); });
}

Result<void> WATDataStoreImpl::save()
{
    return perform(Result<void>(storeError("the hit store is not set up")), [&](Files& files) -> Result<void> {
        if (!files.currentChanges && !files.oldChanges)
            return {};
        if (Result<void> pruned = deleteExcessHits(); !pruned)
            logStoreError(pruned.error(), directory_, kStoreFileName);
        std::optional<platform::Error> failure;
        for (auto* changes : {&files.currentChanges, &files.oldChanges}) {
            if (!*changes)
                continue;
            std::optional<platform::SQLiteTransaction> pending = std::move(*changes);
            changes->reset();
            Result<void> committed = pending->commit();
            if (changes == &files.currentChanges && committed)
                raiseMarks();
            if (!committed && !failure)
                failure = committed.error();
        }
        files.pendingStored = files.pendingGone = 0;
        if (failure) {
            files.currentCount.reset();
            files.oldCount.reset();
        }
        if (files.drainingOld) {
            Result<std::int64_t> oldCount = countHits(Store::Old);
            if (oldCount && *oldCount == 0)
                files.drainingOld = false; // the old file is drained for good
        }
        if (failure)
            return *failure;
        return {};
    });
}

Result<std::vector<WATHitRecord>> WATDataStoreImpl::fetchCurrentHits(std::size_t limit)
{
    SQLiteStatement select = ZE_TRY(files_->current.cached("SELECT id, timestamp, parameters FROM WATHit ORDER BY timestamp, id LIMIT ?"));
    select.bind(1, limit == 0 ? std::int64_t(-1) : static_cast<std::int64_t>(limit));
    struct Row {
        std::int64_t id;
        double timestamp;
        std::string parameters;
    };
    std::vector<Row> rows = ZE_TRY(select.mapRows([](const SQLiteStatement& s) { return Row{s.columnInt64(0), s.columnDouble(1), s.columnText(2)}; }));
    std::vector<WATHitRecord> hits;
    std::vector<WATHitObjectID> unreadable;
    for (Row& row : rows) {
        Result<WATParameters> parameters = WATHitStoreModel::decodeParameters(row.parameters);
        if (!parameters) {
            unreadable.push_back({Store::Current, row.id});
            continue;
        }
        hits.push_back({{Store::Current, row.id}, platform::Date(row.timestamp), std::move(parameters).value()});
    }
    if (!unreadable.empty()) {
        // A hit that cannot be read can never be sent; left in place it would stand first in every fetch.
        WAT_LOG(error, "Deleting " + std::to_string(unreadable.size()) + " unreadable stored hit(s)");
        ZE_TRY(deleteHitsWithIds(unreadable));
    }
    return hits;
}

Result<std::vector<WATHitRecord>> WATDataStoreImpl::fetchOldHits(std::size_t limit)
{
    SQLiteStatement select = ZE_TRY(
        files_->old.cached("SELECT id, timestamp, parametersData, dispatchUrl, watVersion FROM WATHit ORDER BY timestamp, id LIMIT ?"));
    select.bind(1, limit == 0 ? std::int64_t(-1) : static_cast<std::int64_t>(limit));
    struct Row {
        std::int64_t id;
        double timestamp;
        platform::Data archive;
        std::string dispatchUrl;
        std::string watVersion;
    };
    std::vector<Row> rows = ZE_TRY(select.mapRows([](const SQLiteStatement& s) {
        return Row{s.columnInt64(0), s.columnDouble(1), s.columnBlob(2), s.columnText(3), s.columnText(4)};
    }));
    std::vector<WATHitRecord> hits;
    std::vector<WATHitObjectID> unreadable;
    for (Row& row : rows) {
        Result<WATParameters> parameters = WATHitStoreModel::decodeArchivedParameters(row.archive);
        if (!parameters) {
            unreadable.push_back({Store::Old, row.id});
            continue;
        }
        if (row.dispatchUrl.starts_with("http:"))
            parameters->insert_or_assign("useSecure", platform::Value("0"));
        parameters->insert_or_assign("watVersion", platform::Value(row.watVersion));
        hits.push_back({{Store::Old, row.id}, platform::Date(row.timestamp), std::move(parameters).value()});
    }
    if (!unreadable.empty()) {
        WAT_LOG(error, "Deleting " + std::to_string(unreadable.size()) + " unreadable stored hit(s)");
        ZE_TRY(deleteHitsWithIds(unreadable));
    }
    return hits;
}

Result<std::vector<WATHitRecord>> WATDataStoreImpl::fetchHitsWithLimit(std::size_t limit)
{
    using Hits = std::vector<WATHitRecord>;
    return perform(Result<Hits>(Hits{}), [&](Files& files) -> Result<Hits> {
        return files.drainingOld ? fetchOldHits(limit) : fetchCurrentHits(limit);
    });
}

Result<void> WATDataStoreImpl::deleteHitsWithIds(const std::vector<WATHitObjectID>& ids)
{
    return perform(Result<void>(storeError("the hit store is not set up")), [&](Files& files) -> Result<void> {
        for (const WATHitObjectID& id : ids) {
            SQLiteDatabase& database = id.store == Store::Current ? files.current : files.old;
            if (!database.isOpen())
                continue;
            ZE_TRY(beginChanges(id.store));
            SQLiteStatement remove = ZE_TRY(database.cached("DELETE FROM WATHit WHERE id = ?"));
            ZE_TRY(remove.bind(1, id.rowId).run());
            countChanges(id.store, -database.changes());
            if (id.store == Store::Current && database.changes() > 0)
                files.pendingGone = std::max(files.pendingGone, id.rowId);
        }
        return {};
    });
}

WATDataStoreImpl::SentHitKey WATDataStoreImpl::sentHitKey(const WATHitRecord& hit)
{
    return {hit.objectID, std::llround(hit.timestamp.timeIntervalSinceReferenceDate() * 1000.0)};
}

Result<void> WATDataStoreImpl::deleteSentHits(const std::vector<SentHitKey>& keys)
{
    return perform(Result<void>(storeError("the hit store is not set up")), [&](Files& files) -> Result<void> {
        for (const SentHitKey& key : keys) {
            SQLiteDatabase& database = key.id.store == Store::Current ? files.current : files.old;
            if (!database.isOpen())
                continue;
            ZE_TRY(beginChanges(key.id.store));
            SQLiteStatement remove = ZE_TRY(database.cached("DELETE FROM WATHit WHERE id = ? AND CAST(round(timestamp * 1000) AS INTEGER) = ?"));
            ZE_TRY(remove.bind(1, key.id.rowId).bind(2, key.timestampMillis).run());
            countChanges(key.id.store, -database.changes());
            if (key.id.store == Store::Current && database.changes() > 0)
                files.pendingGone = std::max(files.pendingGone, key.id.rowId);
        }
        return {};
    });
}

std::optional<std::string> WATDataStoreImpl::sendingRecordPath() const
{
    std::optional<std::string> path = databaseFullPath(directory_, kStoreFileName);
    if (path)
        *path += kSendingRecordSuffix;
    return path;
}

Result<void> WATDataStoreImpl::deleteAllHits()
{
    return perform(Result<void>(storeError("the hit store is not set up")), [&](Files& files) -> Result<void> {
        for (Store store : {Store::Old, Store::Current}) {
            SQLiteDatabase& database = store == Store::Current ? files.current : files.old;
            if (!database.isOpen())
                continue;
            ZE_TRY(beginChanges(store));
            ZE_TRY(database.exec("DELETE FROM WATHit"));
            (store == Store::Current ? files.currentCount : files.oldCount) = 0;
            if (store == Store::Current)
                files.pendingGone = std::max(files.pendingGone, ZE_TRY(highestHitId()));
        }
        return {};
    });
}

std::int64_t WATDataStoreImpl::hitCount()
{
    return perform(std::int64_t(-1), [&](Files& files) -> std::int64_t {
        Result<std::int64_t> count = countHits(Store::Current);
        if (!count)
            return -1;
        if (!files.drainingOld)
            return *count;
        Result<std::int64_t> oldCount = countHits(Store::Old);
        return oldCount ? *count + *oldCount : -1;
    });
}

Result<void> WATDataStoreImpl::deleteExcessHits()
{
    const std::size_t limit = maxHitCount();
    return perform(Result<void>(storeError("the hit store is not set up")), [&](Files&) -> Result<void> {
        if (limit == 0)
            return {};
        // An unknown count must never read as "too many": that would delete every hit.
        const std::int64_t count = hitCount();
        if (count < 0)
            return storeError("the hits could not be counted; nothing pruned");
        if (static_cast<std::uint64_t>(count) <= limit)
            return {};
        WAT_LOG(verbose, "Deleting excess hits.");
        std::vector<WATHitRecord> oldest = ZE_TRY(fetchHitsWithLimit(static_cast<std::size_t>(count) - limit));
        std::vector<WATHitObjectID> ids;
        for (const WATHitRecord& hit : oldest)
            ids.push_back(hit.objectID);
        return deleteHitsWithIds(ids);
    });
}

std::size_t WATDataStoreImpl::maxHitCount()
{
    std::lock_guard lock(mutex_);
    return maxHitCount_;
}

void WATDataStoreImpl::setMaxHitCount(std::size_t count)
{
    std::lock_guard lock(mutex_);
    maxHitCount_ = count;
}

bool WATDataStoreImpl::isDrainingOldStore()
{
    return perform(false, [](Files& files) { return files.drainingOld; });
}

Result<void> WATDataStoreImpl::setProperty(const std::string& name, const platform::Value& value)
{
    if (const std::string* text = value.asString())
        return setProperty(name, *text, std::nullopt);
    return setProperty(name, std::nullopt, value.asInteger().value_or(0));
}

Result<void> WATDataStoreImpl::setProperty(const std::string& name, const std::optional<std::string>& text, std::optional<std::int64_t> number)
{
    Files& files = *files_;
    if (!files.old.isOpen())
        return storeError("the properties file is not open");
    ZE_TRY(beginChanges(Store::Old));
    SQLiteStatement find = ZE_TRY(files.old.cached("SELECT id FROM WATProperty WHERE name = ? LIMIT 1"));
    std::optional<std::int64_t> id = ZE_TRY(find.bind(1, name).mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); }));
    find = SQLiteStatement();
    if (!id) {
        SQLiteStatement insert = ZE_TRY(files.old.cached("INSERT INTO WATProperty (name, watVersion) VALUES (?, ?)"));
        ZE_TRY(insert.bind(1, name).bind(2, kWatVersion).run());
        id = files.old.lastInsertRowId();
    }
    if (text) {
        SQLiteStatement update = ZE_TRY(files.old.cached("UPDATE WATProperty SET string = ? WHERE id = ?"));
        ZE_TRY(update.bind(1, *text).bind(2, *id).run());
    }
    if (number) {
        SQLiteStatement update = ZE_TRY(files.old.cached("UPDATE WATProperty SET number = ? WHERE id = ?"));
        ZE_TRY(update.bind(1, *number).bind(2, *id).run());
    }
    // Saving the old file's changes, as setting a property always has.
    std::optional<platform::SQLiteTransaction> pending = std::move(files.oldChanges);
    files.oldChanges.reset();
    return pending->commit();
}

namespace {
std::string hitNumberMarkName(const std::string& trackingId) { return "HitNumber " + trackingId; }
} // namespace

std::optional<std::int64_t> WATDataStoreImpl::hitNumberMark(const std::string& trackingId, const std::string& clientId)
{
    return perform(std::optional<std::int64_t>(), [&](Files& files) -> std::optional<std::int64_t> {
        if (!files.old.isOpen())
            return std::nullopt;
        Result<SQLiteStatement> select = files.old.cached("SELECT string, number FROM WATProperty WHERE name = ? LIMIT 1");
        if (!select)
            return std::nullopt;
        Result<std::optional<std::optional<std::int64_t>>> row
            = select->bind(1, hitNumberMarkName(trackingId)).mapFirstRow([&](const SQLiteStatement& s) -> std::optional<std::int64_t> {
                  if (s.isNull(0) || s.isNull(1) || s.columnText(0) != clientId)
                      return std::nullopt;
                  return s.columnInt64(1);
              });
        return row && *row ? **row : std::nullopt;
    });
}

Result<void> WATDataStoreImpl::setHitNumberMark(const std::string& trackingId, const std::string& clientId, std::int64_t number)
{
    return perform(Result<void>(storeError("the hit store is not set up")), [&](Files& files) -> Result<void> {
        // A properties file that cannot be opened was said when it could not.
        if (!files.old.isOpen())
            return {};
        return setProperty(hitNumberMarkName(trackingId), clientId, number);
    });
}

Result<void> WATDataStoreImpl::insertClientIdIfAbsent(const std::string& clientId)
{
    Files& files = *files_;
    if (!files.old.isOpen())
        return storeError("the properties file is not open");
    // One statement, so one write under the file's lock: the check and the insert cannot be split by
    // another process's insert.
    SQLiteStatement insert = ZE_TRY(files.old.cached("INSERT INTO WATProperty (name, string, watVersion) SELECT 'ClientId', ?, ? "
                                                     "WHERE NOT EXISTS (SELECT 1 FROM WATProperty WHERE name = 'ClientId' AND string IS NOT NULL)"));
    return insert.bind(1, clientId).bind(2, kWatVersion).run();
}

std::optional<std::string> WATDataStoreImpl::fetchClientId()
{
    Files& files = *files_;
    if (!files.old.isOpen())
        return std::nullopt;
    Result<SQLiteStatement> select = files.old.cached("SELECT string FROM WATProperty WHERE name = 'ClientId' AND string IS NOT NULL LIMIT 1");
    if (!select)
        return std::nullopt;
    Result<std::optional<std::string>> row = select->mapFirstRow([](const SQLiteStatement& s) { return s.columnText(0); });
    return row ? *row : std::nullopt;
}

std::string WATDataStoreImpl::clientId()
{
    {
        std::lock_guard lock(mutex_);
        if (clientId_)
            return *clientId_;
    }
    (void)isSetUp();
    std::lock_guard lock(mutex_);
    return clientId_.value_or("");
}

namespace {
template <typename T>
void storeField(std::mutex& mutex, T& field, T value)
{
    std::lock_guard lock(mutex);
    field = std::move(value);
}
} // namespace

void WATDataStoreImpl::setClientId(std::string clientId)
{
    storeField(mutex_, clientId_, std::optional<std::string>(clientId));
    perform(0, [&](Files&) {
        if (Result<void> kept = setProperty("ClientId", platform::Value(clientId)); !kept)
            logStoreError(kept.error(), directory_, kOldStoreFileName);
        return 0;
    });
}

std::optional<std::string> WATDataStoreImpl::hashedIdfa()
{
    (void)isSetUp();
    std::lock_guard lock(mutex_);
    return hashedIdfa_;
}

void WATDataStoreImpl::setHashedIdfa(std::string hash)
{
    storeField(mutex_, hashedIdfa_, std::optional<std::string>(hash));
    perform(0, [&](Files&) {
        if (Result<void> kept = setProperty("idfa", platform::Value(hash)); !kept)
            logStoreError(kept.error(), directory_, kOldStoreFileName);
        return 0;
    });
}

std::int64_t WATDataStoreImpl::idfaChangeCount()
{
    (void)isSetUp();
    std::lock_guard lock(mutex_);
    return idfaChangeCount_;
}

void WATDataStoreImpl::setIdfaChangeCount(std::int64_t count)
{
    storeField(mutex_, idfaChangeCount_, count);
    perform(0, [&](Files&) {
        if (Result<void> kept = setProperty("numChanges", platform::Value(count)); !kept)
            logStoreError(kept.error(), directory_, kOldStoreFileName);
        return 0;
    });
}

double WATDataStoreImpl::lastChangeTimeStamp()
{
    (void)isSetUp();
    std::lock_guard lock(mutex_);
    return lastChangeTimeStamp_;
}

void WATDataStoreImpl::setLastChangeTimeStamp(double seconds)
{
    storeField(mutex_, lastChangeTimeStamp_, seconds);
    perform(0, [&](Files&) {
        if (Result<void> kept = setProperty("changeTS", platform::Value(static_cast<std::int64_t>(seconds))); !kept)
            logStoreError(kept.error(), directory_, kOldStoreFileName);
        return 0;
    });
}

void WATDataStoreImpl::onExit()
{
    // A store that could not be set up said why (a full disk, a read-only container, a damaged file
    // that stays); leaving has nothing to save.
    if (Result<void> saved = save(); !saved && !platform::StoreFaults::hasFailed(kStoreName) && !hasSaidWhyItIsClosed())
        logStoreError(saved.error(), directory_, kStoreFileName);
}

void WATDataStoreImpl::close()
{
    WAT::performOnThread([this] {
        Files& files = *files_;
        if (files.current.isOpen())
            onExit();
        files.currentChanges.reset();
        files.oldChanges.reset();
        files.pendingStored = files.pendingGone = 0;
        files.current.close();
        files.old.close();
        files.currentCount.reset();
        files.oldCount.reset();
        files.drainingOld = false;
    }, true);
}

std::optional<platform::FileClaim> WATDataStoreImpl::claimDispatch()
{
    std::optional<std::string> path = databaseFullPath(directory_, kDispatchLockFileName);
    // Without a folder there is nothing to guard with, as for a lock file that cannot be made.
    if (!path)
        return platform::FileClaim::tryClaim({});
    return platform::FileClaim::tryClaim(*path);
}

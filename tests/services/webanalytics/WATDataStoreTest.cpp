/*
 * Runs the hit store on real SQLite files in a temporary container and looks at what one launch
 * leaves for the next. A hit added is a pending change that fetches already see, save() commits
 * it, and opening a store again over the same folder plays the next launch. The damage tests share
 * one shape: launches fill the store, the files are copied, cut or replaced between them, and a
 * log capture is set up just before the reopening, so that its lines belong to that launch alone.
 * Marks kept in the container's library folder outlive the store's files, so tests that loop over
 * cases remove both.
 */
#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATDataStoreImpl.h"
#include "services/webanalytics/WATHitStoreModel.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/sqlite/SQLiteDatabase.h"

#include "tests/support/FaultInjectingVFS.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using platform::testing::Damage;
using platform::testing::damageFile;

using platform::SQLiteDatabase;

// An empty label is stored as a null "&el" and not left out, so whole parameter maps can be
// compared with what this returns.
WATParameters hit(const std::string& type, const std::string& label = "")
{
    return {{"&t", platform::Value(type)}, {"&el", label.empty() ? platform::Value() : platform::Value(label)}, {"&tid", platform::Value("WA-1-1")}};
}

class WATDataStoreTest : public ::testing::Test {
protected:
    // Opens the same folder each time. To play a next launch, a test lets go of the store it holds
    // and calls this again.
    std::shared_ptr<WATDataStoreImpl> makeStore() { return WATDataStoreImpl::dataStoreInDirectory(container_.path()); }
    std::string file(const char* name) const { return container_.path() + "/" + name; }

    platform::testing::TemporaryContainer container_;
    // Time stands still in these tests, so a hit added without a timestamp can be compared with
    // clock_->now() exactly, and ages are made by offsets from it.
    platform::ScopedManualClock clock_;
};

TEST_F(WATDataStoreTest, TablesFollowTheModelDescriptions)
{
    const std::vector<std::string> current = WATHitStoreModel::schemaStatements(WATHitStoreModel::modelDescription());
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0], "CREATE TABLE IF NOT EXISTS WATHit (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp REAL, parameters BLOB)");
    EXPECT_EQ(current[1], "CREATE INDEX IF NOT EXISTS WATHit_timestamp ON WATHit (timestamp)");
    const std::vector<std::string> old = WATHitStoreModel::schemaStatements(WATHitStoreModel::oldModelDescription());
    EXPECT_EQ(old[0],
        "CREATE TABLE IF NOT EXISTS WATProperty (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, string TEXT, number INTEGER, "
        "watVersion TEXT NOT NULL)");
    // Only the property table's place in the list is checked; the hit table may come anywhere
    // after it.
    EXPECT_NE(std::find(old.begin(), old.end(),
                  "CREATE TABLE IF NOT EXISTS WATHit (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp REAL NOT NULL, parametersData BLOB NOT "
                  "NULL, dispatchUrl TEXT NOT NULL, watVersion TEXT NOT NULL)"),
        old.end());

    auto store = makeStore();
    ASSERT_TRUE(store->isSetUp());
    EXPECT_TRUE(std::filesystem::exists(file(WATDataStoreImpl::kStoreFileName)));
    EXPECT_TRUE(std::filesystem::exists(file(WATDataStoreImpl::kOldStoreFileName)));
}

TEST_F(WATDataStoreTest, ParametersKeepTextNumbersAndNull)
{
    // A null and an empty string stand side by side: a round trip that merged the two would fail
    // the comparison.
    const WATParameters parameters{{"&t", platform::Value("event")}, {"&el", platform::Value()}, {"&cd", platform::Value("")},
        {"&ev", platform::Value(3)}};
    auto decoded = WATHitStoreModel::decodeParameters(WATHitStoreModel::encodeParameters(parameters));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, parameters);
    // Refused in turn: no text at all, a top level that is no object, an array as a value, an
    // object as a value, and a literal cut short.
    for (const char* stored : {"", "[]", "{\"a\": [1]}", "{\"a\": {}}", "nul"})
        EXPECT_FALSE(WATHitStoreModel::decodeParameters(stored).ok()) << stored;
}

TEST_F(WATDataStoreTest, PendingHitsAreVisibleUntilSavedAndLostWithoutASave)
{
    {
        auto store = makeStore();
        ASSERT_TRUE(store->addHit(std::nullopt, hit("screenview")).ok());
        EXPECT_TRUE(store->hasChanges());
        auto hits = store->fetchHitsWithLimit(0);
        ASSERT_TRUE(hits.ok());
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_EQ(hits->front().parameters, hit("screenview"));
        EXPECT_EQ(hits->front().timestamp, clock_->now());
    }
    // The first store went out of scope without save(), so the hit it could fetch a moment ago
    // never reached the file.
    auto reopened = makeStore();
    EXPECT_EQ(reopened->hitCount(), 0);
    ASSERT_TRUE(reopened->addHit(std::nullopt, hit("event")).ok());
    ASSERT_TRUE(reopened->save().ok());
    EXPECT_FALSE(reopened->hasChanges());
    reopened.reset();
    EXPECT_EQ(makeStore()->hitCount(), 1);
}

TEST_F(WATDataStoreTest, FetchesOldestFirstAndNeverReusesAnId)
{
    auto store = makeStore();
    // The hit added first gets the later time, so the fetch below can only return the second one
    // by ordering on the timestamp and not on the id.
    auto first = store->addHit(clock_->now().dateByAddingTimeInterval(5), hit("a"));
    auto second = store->addHit(clock_->now(), hit("b"));
    ASSERT_TRUE(first.ok() && second.ok() && store->save().ok());
    auto hits = store->fetchHitsWithLimit(1);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().objectID, *second);
    ASSERT_TRUE(store->deleteHitsWithIds({*first, *second}).ok());
    ASSERT_TRUE(store->save().ok());
    // The table is empty now. A plain row id would start again at 1, the id of the first hit;
    // AUTOINCREMENT remembers the highest one used and gives 3. This is what keeps an id held from
    // before from matching a newer hit.
    auto third = store->addHit(std::nullopt, hit("c"));
    ASSERT_TRUE(third.ok());
    EXPECT_GT(third->rowId, first->rowId);
    // A stale id (a hit already deleted) deletes nothing else.
    ASSERT_TRUE(store->deleteHitsWithIds({*first}).ok());
    EXPECT_EQ(store->hitCount(), 1);
}

TEST_F(WATDataStoreTest, SavingPrunesToTheNewestTwoThousand)
{
    auto store = makeStore();
    for (int i = 0; i < 2005; ++i)
        ASSERT_TRUE(store->addHit(clock_->now().dateByAddingTimeInterval(i), hit("event", std::to_string(i))).ok());
    ASSERT_TRUE(store->save().ok());
    ASSERT_TRUE(store->addHit(clock_->now().dateByAddingTimeInterval(3000), hit("event", "last")).ok());
    ASSERT_TRUE(store->save().ok());
    // Labels 0 to 2004 and "last" make 2006 hits. Keeping 2000 drops the six oldest, 0 to 5, so
    // "6" is now in front. How many were left after the first save is not checked.
    EXPECT_EQ(store->hitCount(), 2000);
    auto oldest = store->fetchHitsWithLimit(1);
    ASSERT_TRUE(oldest.ok());
    EXPECT_EQ(*oldest->front().parameters.at("&el").asString(), "6");
}

TEST_F(WATDataStoreTest, OldHitsAreServedFirstConvertedThenTheCurrentFile)
{
    const double now = clock_->now().timeIntervalSinceReferenceDate();
    {
        auto db = SQLiteDatabase::open(file(WATDataStoreImpl::kOldStoreFileName));
        ASSERT_TRUE(db.ok());
        for (const std::string& statement : WATHitStoreModel::schemaStatements(WATHitStoreModel::oldModelDescription()))
            ASSERT_TRUE(db->exec(statement).ok());
        // Writes a row as the old format holds it: the parameters archived, the address in a
        // column of its own, and the time in seconds since the reference date, moved back by the
        // age.
        auto insert = [&](double age, const char* url, WATParameters parameters) {
            auto archive = WATHitStoreModel::archiveParameters(parameters);
            ASSERT_TRUE(archive.ok());
            auto statement = db->prepare("INSERT INTO WATHit (timestamp, parametersData, dispatchUrl, watVersion) VALUES (?, ?, ?, '3.08')");
            ASSERT_TRUE(statement.ok());
            ASSERT_TRUE(statement->bind(1, now - age).bind(2, *archive).bind(3, url).run().ok());
        };
        // The ages lie on either side of the limit for old hits: 31 days is dropped and 29 days is
        // kept. The one kept has an http address, which the conversion has to carry over.
        insert(31 * 86400.0, "https://collect.example/collect", {{"t", platform::Value("event")}});
        insert(29 * 86400.0, "http://collect.example/collect", {{"t", platform::Value("appview")}, {"cd", platform::Value("Home")}});
        ASSERT_TRUE(db->exec("INSERT INTO WATProperty (name, string, watVersion) VALUES ('ClientId', 'kept-client', '3.08')").ok());
    }
    auto store = makeStore();
    EXPECT_EQ(store->clientId(), "kept-client");
    EXPECT_TRUE(store->isDrainingOldStore());
    ASSERT_TRUE(store->addHit(std::nullopt, hit("screenview")).ok());
    // While old hits remain, a fetch without a limit still returns those alone. The screen view
    // just added waits in the current file and shows only in hitCount(), which adds up both files:
    // 1 + 1 = 2.
    auto hits = store->fetchHitsWithLimit(0);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 1u); // the 31-day-old hit went at set-up
    // The conversion puts "&" before the old names, turns the http address into useSecure "0" and
    // carries the row's version along as watVersion.
    const WATParameters expected{{"&t", platform::Value("appview")}, {"&cd", platform::Value("Home")}, {"useSecure", platform::Value("0")},
        {"watVersion", platform::Value("3.08")}};
    EXPECT_EQ(hits->front().parameters, expected);
    EXPECT_EQ(hits->front().objectID.store, WATHitObjectID::Store::Old);
    EXPECT_EQ(store->hitCount(), 2);

    ASSERT_TRUE(store->deleteHitsWithIds({hits->front().objectID}).ok());
    ASSERT_TRUE(store->save().ok());
    // Deleting the last old hit and saving ends the draining, and the next fetch turns to the
    // current file.
    EXPECT_FALSE(store->isDrainingOldStore());
    hits = store->fetchHitsWithLimit(0);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().parameters, hit("screenview"));
}

TEST_F(WATDataStoreTest, TheClientIdIsMadeOnceAndKeptAcrossLaunches)
{
    std::string first = makeStore()->clientId();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(makeStore()->clientId(), first);
    auto store = makeStore();
    store->setHashedIdfa("abc");
    store->setIdfaChangeCount(2);
    store->setLastChangeTimeStamp(1234);
    // No save() comes before the store goes, so the three values have to reach the file without
    // one, unlike hits.
    store.reset();
    store = makeStore();
    EXPECT_EQ(store->hashedIdfa(), "abc");
    EXPECT_EQ(store->idfaChangeCount(), 2);
    EXPECT_EQ(store->lastChangeTimeStamp(), 1234);
}

// The last hit number handed out to a client is kept in the hit store too, across launches; a mark
// kept for another client is none for this one.
// The client id is kept in the old file: cut to 0 it is lost, which is said once before a new one is
// made; put back from an earlier launch it still holds the same one, and nothing is said.
TEST_F(WATDataStoreTest, AnOldFileThatLostTheClientIdSaysSoOnce)
{
    namespace fs = std::filesystem;
    const fs::path old = file(WATDataStoreImpl::kOldStoreFileName);
    const fs::path copy = file("earlier.sql");
    for (const char* form : {"undamaged", "cut to 0", "put back from an earlier launch"}) {
        SCOPED_TRACE(form);
        for (const fs::path& path : {old, copy})
            ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path.string()).ok());
        // The forms share one container. Marks left by the form before would make a new install
        // look like one whose client id had been lost.
        fs::remove_all(platform::Container::libraryPath() + "/Marks");
        std::string made;
        {
            auto first = makeStore();
            made = first->clientId();
            ASSERT_FALSE(made.empty());
            first->close();
        }
        // Only the main file is copied, so the first launch has to be closed by now. The second
        // launch then writes a property, which makes this copy truly older than the live file.
        fs::copy_file(old, copy);
        {
            auto second = makeStore();
            second->setHashedIdfa("hash");
            second->close();
        }
        if (form == std::string("cut to 0"))
            fs::resize_file(old, 0);
        else if (form == std::string("put back from an earlier launch"))
            fs::copy_file(copy, old, fs::copy_options::overwrite_existing);

        // The capture stays open over both launches below, so a single line in it also shows that
        // the second one had nothing to say.
        platform::ScopedLogCapture log;
        auto store = makeStore();
        const std::string taken = store->clientId();
        store->close();
        store.reset();
        auto again = makeStore();
        EXPECT_EQ(again->clientId(), taken);
        if (form == std::string("cut to 0")) {
            EXPECT_NE(taken, made);
            ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_NE(log.lines()[0].find(old.string() + " is damaged or an older copy (it is behind what it stored): the client id was lost"),
                std::string::npos)
                << log.lines()[0];
        } else {
            EXPECT_EQ(taken, made);
            EXPECT_EQ(log.lines(), std::vector<std::string>{});
        }
    }
}

TEST_F(WATDataStoreTest, TheLastHitNumberIsKeptPerPropertyAndClient)
{
    {
        auto store = makeStore();
        EXPECT_EQ(store->hitNumberMark("WA-1-1", "c1"), std::nullopt);
        // The second call for the same pair replaces 4 with 5. As no save() follows, the marks
        // have to last without one.
        ASSERT_TRUE(store->setHitNumberMark("WA-1-1", "c1", 4).ok());
        ASSERT_TRUE(store->setHitNumberMark("WA-1-1", "c1", 5).ok());
        ASSERT_TRUE(store->setHitNumberMark("WA-2-1", "c2", 9).ok());
    }
    auto store = makeStore();
    EXPECT_EQ(store->hitNumberMark("WA-1-1", "c1"), 5);
    // The tracking id is known, but its mark belongs to c1: another client starts without a mark
    // and does not take over 5.
    EXPECT_EQ(store->hitNumberMark("WA-1-1", "c2"), std::nullopt);
    EXPECT_EQ(store->hitNumberMark("WA-2-1", "c2"), 9);
}

TEST_F(WATDataStoreTest, WithoutALibraryDirectoryNothingRuns)
{
    auto store = WATDataStoreImpl::dataStoreInDirectory("");
    EXPECT_FALSE(store->isSetUp());
    // -1 tells a store that is not set up from an empty one, which counts 0. Adding a hit fails,
    // while fetching succeeds with an empty list, so a caller looking for hits to send finds none
    // and no error.
    EXPECT_EQ(store->hitCount(), -1);
    EXPECT_FALSE(store->addHit(std::nullopt, hit("event")).ok());
    auto hits = store->fetchHitsWithLimit(0);
    ASSERT_TRUE(hits.ok());
    EXPECT_TRUE(hits->empty());
}

TEST_F(WATDataStoreTest, ADamagedFileIsMadeAgainAndAnUnreadableHitIsDropped)
{
    {
        std::ofstream out(file(WATDataStoreImpl::kStoreFileName), std::ios::binary);
        // 4096 equal bytes carry no SQLite header, so the file cannot be read as a database and
        // has to be replaced before the store can be set up.
        out << std::string(4096, '\x07');
    }
    auto store = makeStore();
    ASSERT_TRUE(store->isSetUp());
    ASSERT_TRUE(store->addHit(std::nullopt, hit("good")).ok());
    ASSERT_TRUE(store->save().ok());
    store.reset();
    {
        auto db = SQLiteDatabase::open(file(WATDataStoreImpl::kStoreFileName));
        ASSERT_TRUE(db.ok());
        // Written through a separate connection, since addHit() would encode the parameters
        // properly. Timestamp 0 sorts this row before the good hit, so the fetch has to get past
        // it to reach that one.
        ASSERT_TRUE(db->exec("INSERT INTO WATHit (timestamp, parameters) VALUES (0, 'not parameters')").ok());
    }
    store = makeStore();
    auto hits = store->fetchHitsWithLimit(0);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().parameters, hit("good"));
    // The fetch alone could have merely skipped the bad row; the count of 1 after the save shows
    // that it is gone from the file.
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(store->hitCount(), 1);
}

// The labels of the stored hits that can still be read, looked up one by one in a damaged copy.
std::vector<std::string> readableLabels(const std::string& path, int hits)
{
    // Works on SQLite directly and not through makeStore(), whose opening would set the damaged
    // file aside. The result is what the test expects the store to recover.
    std::vector<std::string> labels;
    sqlite3* handle = nullptr;
    // Opened read-only so that looking leaves the damage as it is. With writable_schema on, SQLite
    // loads as much of a damaged schema as it can where it would otherwise refuse the file.
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_exec(handle, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
        // Ids run from 1 to `hits`, as the file was new and nothing was deleted. A lookup for each
        // id means an unreadable page costs only the hits that need it; a single scan would end at
        // the first error.
        for (int id = 1; id <= hits; ++id) {
            sqlite3_stmt* lookup = nullptr;
            if (sqlite3_prepare_v2(handle, "SELECT parameters FROM WATHit WHERE id = ?", -1, &lookup, nullptr) == SQLITE_OK) {
                sqlite3_bind_int(lookup, 1, id);
                if (sqlite3_step(lookup) == SQLITE_ROW) {
                    auto parameters = WATHitStoreModel::decodeParameters(reinterpret_cast<const char*>(sqlite3_column_text(lookup, 0)));
                    if (parameters.ok())
                        labels.push_back(*parameters->at("&el").asString());
                }
            }
            // Also reached when the prepare failed: the statement is null then, and finalizing
            // null does nothing.
            sqlite3_finalize(lookup);
        }
    }
    sqlite3_close_v2(handle);
    return labels;
}

// A hit store damaged three ways: the launch sets the file aside in one line that says how many
// hits were recovered and how many lost, keeps the hits that can still be read (in their order),
// and the next launch says nothing.
TEST_F(WATDataStoreTest, ADamagedFileIsSetAsideAndTheHitsThatCanBeReadAreKept)
{
    constexpr int kHits = 300;
    const std::string path = file(WATDataStoreImpl::kStoreFileName);
    for (const auto& c : platform::testing::kDamageCases) {
        SCOPED_TRACE(c.name);
        // Each case on a new install: no marks of the case before.
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".damaged");
        // Marks of the case before would speak of hits that this new install never stored.
        std::filesystem::remove_all(platform::Container::libraryPath() + "/Marks");
        {
            auto store = makeStore();
            for (int i = 0; i < kHits; ++i) {
                // Labels long enough that the hits fill many pages.
                ASSERT_TRUE(store->addHit(std::nullopt, hit("event", std::to_string(i) + std::string(300, 'x'))).ok());
                ASSERT_TRUE(store->save().ok());
            }
            // Closed before the damage, so that the hits are in the file about to be damaged and
            // not in a log beside it.
            store->close();
        }
        damageFile(path, c.kind);
        // Has to come before makeStore() below, which moves the damaged file away to ".damaged".
        const std::vector<std::string> readable = readableLabels(path, kHits);
        // Checks the damage itself before the store is judged: it must leave hits readable just
        // where the case says so, and must have taken at least one.
        ASSERT_EQ(!readable.empty(), c.someReadable);
        ASSERT_LT(readable.size(), std::size_t(kHits)) << "the damage took nothing";

        platform::ScopedLogCapture log;
        auto store = makeStore();
        auto hits = store->fetchHitsWithLimit(0);
        ASSERT_TRUE(hits.ok());
        std::vector<std::string> labels;
        for (const WATHitRecord& record : *hits)
            labels.push_back(*record.parameters.at("&el").asString());
        // The hits share one timestamp because the clock stands still, so equality here also
        // demands that the recovered ones keep the order of their ids.
        EXPECT_EQ(labels, readable);
        EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
        // If 180 of the 300 labels were readable, the line has to say "180 stored hits were
        // recovered, 120 were lost"; with none readable it gives no numbers.
        const std::string said = c.someReadable ? platform::strCat(readable.size(), " stored hits were recovered, ", kHits - readable.size(), " were lost")
                                                : std::string("the hits stored in it were lost");
        std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(path + " is damaged ("), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(said), std::string::npos) << lines[0];

        // What was kept is a sound store: it takes new hits, and the next launch finds nothing wrong.
        ASSERT_TRUE(store->addHit(std::nullopt, hit("after")).ok());
        ASSERT_TRUE(store->save().ok());
        store.reset();
        store = makeStore();
        EXPECT_EQ(store->hitCount(), static_cast<std::int64_t>(readable.size()) + 1);
        store.reset();
        // The same capture is still running, so a count that stays at 1 means the launch after the
        // recovery logged nothing.
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// The hit store's file after two launches: the first stored hits 1-5 and sent 1-2, the second
// stored 6-11 and was killed, its commits still in the write-ahead log. Put back as each kind of
// damage leaves it, a file behind what it stored says once how many hits were lost and hands out no
// id a second time; one that lost nothing (what was sent and deleted included) says nothing. The
// launch after says nothing either way.
TEST_F(WATDataStoreTest, AFileBehindWhatItStoredSaysOnceHowManyHitsWereLostAndNumbersOn)
{
    namespace fs = std::filesystem;
    enum class Put { Killed, WalCutToZero, WalLost, CutToZero, OlderCopy };
    struct Case {
        const char* name;
        Put put;
        bool allSentBeforeTheKill;
        int lost;
    };
    // How `lost` comes about: the main file holds hits 3 to 5 and the log holds 6 to 11. Without
    // the log, or with the older copy, 6 hits are missing; with the main file cut to 0 and no log,
    // 3 to 11 are, which makes 9. Hits 1 and 2 were deleted as sent and never count, and once
    // every hit was sent there is nothing left to lose.
    const Case cases[] = {
        {"undamaged", Put::Killed, false, 0},
        {"its -wal cut to 0", Put::WalCutToZero, false, 6},
        {"its -wal lost", Put::WalLost, false, 6},
        {"cut to 0", Put::CutToZero, false, 9},
        {"the copy of the launch before put back", Put::OlderCopy, false, 6},
        {"cut to 0 once every hit was sent", Put::CutToZero, true, 0},
    };
    const fs::path live = file(WATDataStoreImpl::kStoreFileName);
    const fs::path older = file("older.ruv");
    const fs::path killed = file("killed.ruv");
    // The companions have to go too: SQLite would take a -wal left from another state of the file
    // for this one's and could replay it.
    auto removeWithCompanions = [](const fs::path& path) {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(path.string() + suffix);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a new install.
        for (const fs::path& path : {live, older, killed})
            removeWithCompanions(path);
        fs::remove_all(platform::Container::libraryPath() + "/Marks");
        {
            auto first = makeStore();
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(first->addHit(std::nullopt, hit("event", std::to_string(i))).ok() && first->save().ok());
            ASSERT_TRUE(first->deleteHitsWithIds({{WATHitObjectID::Store::Current, 1}, {WATHitObjectID::Store::Current, 2}}).ok());
            ASSERT_TRUE(first->save().ok());
            // Closing folds the log into the main file, so the copy made next is complete in one
            // file.
            first->close();
        }
        fs::copy_file(live, older);
        {
            auto second = makeStore();
            for (int i = 5; i < 11; ++i)
                ASSERT_TRUE(second->addHit(std::nullopt, hit("event", std::to_string(i))).ok() && second->save().ok());
            if (c.allSentBeforeTheKill) {
                ASSERT_TRUE(second->deleteAllHits().ok() && second->save().ok());
            }
            // With an empty log, the cases that cut or lose it would change nothing and prove
            // nothing.
            ASSERT_GT(fs::file_size(live.string() + "-wal"), 0u);
            // Copied while the second store is still open, as a killed process leaves the files;
            // closing it would fold the log in. The -shm file is not needed, since SQLite builds
            // it again from the log.
            for (const char* suffix : {"", "-wal"})
                fs::copy_file(live.string() + suffix, killed.string() + suffix);
        }
        // The second store has closed normally by now and changed the live file, so that is thrown
        // away and the case's own state is put in its place.
        removeWithCompanions(live);
        switch (c.put) {
        case Put::Killed:
        case Put::WalCutToZero:
        case Put::WalLost:
            fs::copy_file(killed, live);
            if (c.put != Put::WalLost)
                fs::copy_file(killed.string() + "-wal", live.string() + "-wal");
            if (c.put == Put::WalCutToZero)
                fs::resize_file(live.string() + "-wal", 0);
            break;
        case Put::CutToZero:
            // The live file was just removed, so opening the stream creates it again with no
            // bytes, and no log lies beside it.
            std::ofstream(live.string()).flush();
            break;
        case Put::OlderCopy:
            fs::copy_file(older, live);
            break;
        }

        platform::ScopedLogCapture log;
        auto store = makeStore();
        auto next = store->addHit(std::nullopt, hit("event", "after"));
        ASSERT_TRUE(next.ok());
        // Ids 1 to 11 were handed out, so 12 comes next in every case. The file alone would not
        // know: SQLite would go on with 6 in the older copy and start from 1 in an empty file, so
        // the highest id has to be known from outside it.
        EXPECT_EQ(next->rowId, 12) << "an id was handed out a second time";
        ASSERT_TRUE(store->save().ok());
        const std::vector<std::string> lines = log.lines();
        if (c.lost == 0) {
            EXPECT_EQ(lines, std::vector<std::string>{});
        } else {
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_NE(lines[0].find(live.string() + " is damaged or an older copy (it is behind the hits it stored): "
                          + std::to_string(c.lost) + " stored hits were lost; hit ids go on after 11"),
                std::string::npos)
                << lines[0];
        }
        store->close();
        store.reset();
        // A fresh capture, so that the line allowed above does not count against the next launch.
        platform::ScopedLogCapture later;
        auto again = makeStore();
        ASSERT_TRUE(again->isSetUp());
        EXPECT_EQ(later.lines(), std::vector<std::string>{}) << "the next launch spoke of it again";
    }
}

// A file put back from a copy made while its hits waited, after some of them were sent: what was
// sent since is dropped before anything is sent, with one line, and what was not stays.
TEST_F(WATDataStoreTest, AFilePutBackDropsTheHitsSentSinceBeforeAnythingIsSent)
{
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        int sent; // of the 5 in the copy, sent since (oldest first)
        const char* said;
    } cases[] = {
        {"three of them sent since", 3, " is an older copy put back: 3 hits sent already are not sent again"},
        {"every one sent since", 5, " is an older copy put back: 5 hits sent already are not sent again"},
        {"none sent since", 0, nullptr},
    };
    const fs::path live = file(WATDataStoreImpl::kStoreFileName);
    const fs::path older = file("older.ruv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(live.string() + suffix);
            fs::remove(older.string() + suffix);
        }
        // Without this, the marks of the case before would make hits of this new install look sent
        // already.
        fs::remove_all(platform::Container::libraryPath() + "/Marks");
        {
            auto first = makeStore();
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(first->addHit(std::nullopt, hit("event", std::to_string(i))).ok() && first->save().ok());
            first->close();
        }
        fs::copy_file(live, older);
        {
            auto second = makeStore();
            std::vector<WATHitObjectID> sent;
            // Ids start at 1 in a new file, so these are the oldest hits. For the store, sent
            // means deleted and saved. This launch adds none, so the copy put back lacks no hit
            // and is behind by the deletions alone.
            for (int id = 1; id <= c.sent; ++id)
                sent.push_back({WATHitObjectID::Store::Current, id});
            if (!sent.empty()) {
                ASSERT_TRUE(second->deleteHitsWithIds(sent).ok() && second->save().ok());
            }
            second->close();
        }
        // A log left from the second launch must not meet the older main file put in its place.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(live.string() + suffix);
        fs::copy_file(older, live);

        platform::ScopedLogCapture log;
        auto store = makeStore();
        // Counted before any fetch, so the hits sent since must have gone while the store was set
        // up. With three sent, the copy brings back 1 to 5 and only 4 and 5 stay.
        EXPECT_EQ(store->hitCount(), 5 - c.sent) << "what was sent since stays in the file";
        if (c.said) {
            ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_NE(log.lines()[0].find(live.string() + c.said), std::string::npos) << log.lines()[0];
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{});
        }
        store->close();
        store.reset();
        platform::ScopedLogCapture later;
        auto again = makeStore();
        EXPECT_EQ(again->hitCount(), 5 - c.sent);
        EXPECT_EQ(later.lines(), std::vector<std::string>{}) << "the next launch spoke of it again";
    }
}

TEST_F(WATDataStoreTest, AFailedSaveKeepsWhatWasSavedAndTheStoreGoesOn)
{
    // Made before the store, because an SQLite connection keeps the file layer it was opened with;
    // a store opened earlier would never meet the fault.
    platform::testing::FaultInjectingVFS vfs;
    auto store = makeStore();
    ASSERT_TRUE(store->addHit(std::nullopt, hit("first")).ok());
    ASSERT_TRUE(store->save().ok());
    ASSERT_TRUE(store->addHit(std::nullopt, hit("second")).ok());
    // Sticky makes each write fail from the first one on until clearFaults(), so a second try
    // inside save() cannot succeed.
    vfs.failNth(platform::testing::FaultInjectingVFS::Operation::Write, 1, SQLITE_IOERR_WRITE, platform::testing::FaultInjectingVFS::Persistence::Sticky);
    EXPECT_FALSE(store->save().ok());
    vfs.clearFaults();
    // What becomes of "second" is left open: it may still be pending or be gone. So only a lower
    // bound is checked here, and only the first and last hits after the reopening.
    EXPECT_GE(store->hitCount(), 1);
    ASSERT_TRUE(store->addHit(std::nullopt, hit("third")).ok());
    ASSERT_TRUE(store->save().ok());
    store.reset();
    store = makeStore();
    auto hits = store->fetchHitsWithLimit(0);
    ASSERT_TRUE(hits.ok());
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ(hits->front().parameters, hit("first"));
    EXPECT_EQ(hits->back().parameters, hit("third"));
    store.reset();
}

TEST_F(WATDataStoreTest, CallsMadeOnWATThreadRunInline)
{
    auto store = makeStore();
    // -2 is neither a count nor the -1 of a store that is not set up, so it would show that the
    // block did not get as far as hitCount().
    std::int64_t count = -2;
    // The block already occupies WATThread. A store call that queued its work there and waited for
    // it would wait for itself, and the test would hang instead of failing. The final argument
    // makes this call wait for the block, which is why it may capture locals by reference.
    WAT::performOnThread([&] {
        ASSERT_TRUE(store->addHit(std::nullopt, hit("inline")).ok());
        count = store->hitCount();
    }, true);
    EXPECT_EQ(count, 1);
}

} // namespace

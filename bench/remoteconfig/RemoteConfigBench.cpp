// The remote configuration's two hot paths, each beside a bare baseline in the same run:
//
//   Lookup/*         configValueForKey through the layers (an active key, a key only in the
//                    defaults, a key in neither) against BareMapLookup, two map lookups and the
//                    copy of the bytes that any lookup returning a value must make. Goal: < 1 µs.
//   ApplyResponse    a 500-key reply: inflate, parse, apply to the fetched layer and store its rows
//                    (the database queue drained each time) against RawParseAndInsert, the same
//                    inflate and parse plus raw sqlite3 inserts of the same rows in one transaction.

#include "platform/core/RunLoop.h"
#include "services/remoteconfig/RMCConfigContent.h"
#include "services/remoteconfig/RMCConfigFetch.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace zvr;

// The size of the reply, of the defaults and of the key lists, and the factor for items per
// second, so changing it scales each benchmark here together.
constexpr int kKeys = 500;
// Written into the reply and also given to the client and the content object, so the fetched
// entries belong to the app that reads them.
const std::string kApp = "no.ze.weather";

class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp replaces the six X characters inside the string's own buffer, so pattern has to
        // be a writable string and afterwards holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "ze-remoteconfig-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    // Removes the folder with its contents, including side files SQLite may have left. Users
    // declare the folder before their database objects so that it is destroyed last.
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string key(int i) { return "key_" + std::to_string(i); }

// Builds one app entry with one namespace table of 500 keys and gzips the serialized message.
// RawParseAndInsert relies on that shape when it reads index 0 of both arrays. Entry 2, for
// example, is "key_2" with the value "value-15838".
platform::Data replyBytes()
{
    RMCConfigFetchResponse response;
    auto* app = response.add_appconfigarray();
    app->set_appname(kApp);
    auto* table = app->add_namespaceconfigarray();
    table->set_namespace_(std::string(kZVRNamespaceZevurivi));
    table->set_digest("digest");
    table->set_status(RMCAppNamespaceConfigTable::Update);
    for (int i = 0; i < kKeys; ++i) {
        auto* entry = table->add_entryarray();
        entry->set_key(key(i));
        entry->set_value("value-" + std::to_string(i * 7919));
    }
    std::string bytes = response.SerializeAsString();
    return *tbx_dataByGzippingBytes(bytes.data(), bytes.size());
}

// Answers every fetch with the 500-key reply at once.
class LocalTransport final : public RMCConfigTransport {
public:
    void post(const std::string&, platform::Data, double, double, std::function<void(RMCConfigReply)> handler) override
    {
        // The handler runs before post returns, and none of the request's arguments influence the
        // answer. The reply is built and compressed again for each call.
        handler(RMCConfigReply{200, replyBytes(), std::nullopt});
    }
};

// A client whose active layer holds the 500 keys and whose defaults hold 500 others.
struct LookupClient {
    LookupClient()
    {
        config = ZVRRemoteConfig::make(RMCConfigDBManager::makeWithPaths(folder.file("RemoteConfig.sqlite3"), std::nullopt),
            std::make_shared<LocalTransport>(), kApp);
        platform::Dictionary defaults;
        // These names share nothing with the "key_" names of the reply, so a lookup of one of them
        // cannot be answered by the active layer.
        for (int i = 0; i < kKeys; ++i)
            defaults.set("default_" + std::to_string(i), i);
        config->setDefaults(defaults);
        bool done = false;
        config->fetchWithExpirationDuration(0, [&](int, auto) { done = true; });
        // Runs the main loop until the completion block has set done, or for 30 seconds at most.
        // Activation comes afterwards because it needs the fetched layer to be filled.
        platform::RunLoop::main().runUntil([&] { return done; }, 30.0);
        activated = config->activateFetched();
    }
    // Members are built in this order and destroyed in reverse, so the folder exists before the
    // database file is placed in it and outlasts the client.
    ScratchFolder folder;
    std::shared_ptr<ZVRRemoteConfig> config;
    bool activated = false;
};

// Built on the first call and shared by the three lookup benchmarks, so the fetch and activation
// happen once. Lookup calls it before its loop, which keeps that setup out of the timing.
LookupClient& lookupClient()
{
    static LookupClient client;
    return client;
}

void Lookup(benchmark::State& state, const std::string& prefix)
{
    LookupClient& client = lookupClient();
    if (!client.activated) {
        state.SkipWithError("the client has no active layer");
        return;
    }
    // The key strings are made before the loop, so joining prefix and number is not measured.
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back(prefix + std::to_string(i));
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps around the list: after key 499 comes key 0 again. Walking through all
        // keys avoids timing one repeated lookup.
        ZVRRemoteConfigValue value = client.config->configValueForKey(keys[i++ % keys.size()]);
        benchmark::DoNotOptimize(value);
    }
}

void LookupActive(benchmark::State& state) { Lookup(state, "key_"); }
void LookupDefault(benchmark::State& state) { Lookup(state, "default_"); }
void LookupMissing(benchmark::State& state) { Lookup(state, "missing_"); }

void BareMapLookup(benchmark::State& state)
{
    // The transparent comparator std::less<> lets find compare with the namespace constant
    // directly, without first building a std::string for it.
    std::map<std::string, std::map<std::string, platform::Data, std::less<>>, std::less<>> layer;
    for (int i = 0; i < kKeys; ++i)
        layer[std::string(kZVRNamespaceZevurivi)][key(i)] = platform::Data(10, 'v');
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back(key(i));
    std::size_t i = 0;
    for (auto _ : state) {
        auto values = layer.find(kZVRNamespaceZevurivi);
        // Both finds are used without a check because the loop above stored this namespace and
        // each of these keys.
        platform::Data copy = values->second.find(keys[i++ % keys.size()])->second;
        benchmark::DoNotOptimize(copy);
    }
}

void ApplyResponse(benchmark::State& state)
{
    ScratchFolder folder;
    auto database = RMCConfigDBManager::makeWithPaths(folder.file("RemoteConfig.sqlite3"), std::nullopt);
    RMCConfigContent content(database, kApp);
    // Compressed once before the loop, so each round measures only the receiving side.
    const platform::Data body = replyBytes();
    for (auto _ : state) {
        std::optional<RMCConfigFetchResponse> response = RMCConfigFetch::parseReply(body);
        if (!response) {
            state.SkipWithError("the reply does not parse");
            break;
        }
        content.updateConfigContentWithResponse(*response);
        // Waiting inside the timed loop counts the queued writes as part of the work and keeps
        // them from piling up from one round to the next.
        database->waitUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void RawParseAndInsert(benchmark::State& state)
{
    ScratchFolder folder;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(folder.file("raw.sqlite3").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr) != SQLITE_OK
        || sqlite3_exec(db, "create TABLE IF NOT EXISTS main (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key TEXT, value BLOB)",
               nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* insert = nullptr;
    // Each round deletes the namespace's rows before inserting them again. The table stays at 500
    // rows instead of growing by 500 a round, which would make later rounds slower.
    sqlite3_prepare_v2(db, "DELETE FROM main WHERE bundle_identifier = ? and namespace = ?", -1, &remove, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO main (bundle_identifier, namespace, key, value) values (?, ?, ?, ?)", -1, &insert, nullptr);
    const platform::Data body = replyBytes();
    for (auto _ : state) {
        std::optional<platform::Data> inflated = tbx_dataByInflatingData(body);
        RMCConfigFetchResponse response;
        if (!inflated || !response.ParseFromArray(inflated->data(), static_cast<int>(inflated->size()))) {
            state.SkipWithError("the reply does not parse");
            break;
        }
        // A reference into response, which lives until the end of the round. The SQLITE_STATIC
        // bindings below depend on that, since SQLite then reads the strings in place without
        // copying.
        const auto& table = response.appconfigarray(0).namespaceconfigarray(0);
        // Takes the write lock at once and lets the delete and the 500 inserts share a single
        // commit.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_text(remove, 1, kApp.data(), static_cast<int>(kApp.size()), SQLITE_STATIC);
        sqlite3_bind_text(remove, 2, table.namespace_().data(), static_cast<int>(table.namespace_().size()), SQLITE_STATIC);
        sqlite3_step(remove);
        sqlite3_reset(remove);
        for (const auto& entry : table.entryarray()) {
            sqlite3_bind_text(insert, 1, kApp.data(), static_cast<int>(kApp.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, table.namespace_().data(), static_cast<int>(table.namespace_().size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, entry.key().data(), static_cast<int>(entry.key().size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 4, entry.value().data(), static_cast<int>(entry.value().size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            // The reset keeps the bindings, but the next pass replaces all four before stepping
            // again.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Also reached when the loop ends through break, so the statements and the connection are
    // released after a parse error too.
    sqlite3_finalize(remove);
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

} // namespace

BENCHMARK(LookupActive);
BENCHMARK(LookupDefault);
BENCHMARK(LookupMissing);
BENCHMARK(BareMapLookup);
// These two handle all 500 keys in each iteration and are shown in milliseconds, while the lookups
// above handle one key and keep the default nanoseconds.
BENCHMARK(ApplyResponse)->Unit(benchmark::kMillisecond);
BENCHMARK(RawParseAndInsert)->Unit(benchmark::kMillisecond);

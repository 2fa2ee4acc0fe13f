#pragma once
// What the engine's tests stand on: the measurement test environment plus an engine started through
// the public interface with a boot clock, OS version, keychain and (optionally) network of the
// test's own, and readers of what the engine stored. The container is the test's fresh one, so the
// engine sees a fresh install.

#include "services/measurement/api/RUZOzodidavo.h"
#include "services/measurement/engine/ZVRAMeasurement.h"
#include "tests/services/core/CoreTestEnvironment.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include "platform/core/RunLoop.h"
#include "platform/security/Keychain.h"
#include "tests/support/MemoryKeychainBackend.h"
#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVROptions.h"

#include <algorithm>
#include <atomic>
#include <iterator>

constexpr const char* kAppID = "1-123-ios-abc";

struct StoredEvent {
    std::string name;
    double timestamp = 0;
    ZVRAParameters parameters;
    bool realtime = false;
};

class EngineTestEnvironment : public MeasurementTestEnvironment {
protected:
    EngineTestEnvironment() { previousKeychain = platform::Keychain::setDefaultForTesting(keychain); }
    ~EngineTestEnvironment() override
    {
        RUZOzodidavo::shutdown();
        platform::Keychain::setDefaultForTesting(previousKeychain);
    }

    void start(const std::string& appID = kAppID, platform::Dictionary extraOptions = {})
    {
        platform::Dictionary options{{"RAVOVA_APP_ID", appID}};
        for (const auto& [key, value] : extraOptions)
            options.set(key, value);
        ZVRAMeasurement::Environment environment;
        environment.sessionClock = [this] { return bootClock.load(); };
        environment.identity.identifierForVendor = [] { return std::optional<std::string>("VENDOR"); };
        environment.osVersion = [this] { return osVersion; };
        environment.monitor = monitor;
        environment.network = network;
        environment.reportPurchases = reportPurchases;
        RUZOzodidavo::startWithConfiguration(zvr::RUZOzodidavoConfiguration::sharedInstance(),
            std::make_shared<zvr::ZVROptions>(options), environment);
        RUZOzodidavo::drain();
    }
    void restart(const std::string& appID = kAppID)
    {
        RUZOzodidavo::shutdown();
        start(appID);
    }

    // Runs `work` with the engine's database on its worker queue, after everything logged so far.
    template <typename Work>
    void onWorker(Work work)
    {
        RUZOzodidavo::drain();
        auto engine = ZVRAMeasurement::sharedInstance();
        ASSERT_TRUE(engine);
        bool ran = false;
        engine->scheduler()->workerQueue()->sync([&] {
            ASSERT_TRUE(engine->database());
            work(*engine->database());
            ran = true;
        });
        ASSERT_TRUE(ran);
    }

    std::vector<StoredEvent> storedEvents()
    {
        std::vector<StoredEvent> events;
        onWorker([&](ZVRADatabase& database) {
            auto rows = database.store().recordsForQuery("SELECT rowid AS rowid, * FROM raw_events ORDER BY rowid", {}, nullptr);
            ASSERT_TRUE(rows) << rows.error().description();
            for (const ZVRARecord& row : *rows) {
                auto data = ZVRADatabase::rawEventDataFromDictionary(row);
                ASSERT_TRUE(data) << data.error().description();
                const ZVRAEvent& event = data->rawEvent();
                const platform::Value* realtime = row.find("is_realtime");
                events.push_back({event.name(), event.timestamp(), event.parameters(), realtime && realtime->asInteger().value_or(0) == 1});
            }
        });
        return events;
    }
    std::vector<StoredEvent> storedEventsNamed(std::string_view name)
    {
        std::vector<StoredEvent> all = storedEvents(), named;
        std::copy_if(all.begin(), all.end(), std::back_inserter(named), [&](const StoredEvent& e) { return e.name == name; });
        return named;
    }
    std::optional<platform::Dictionary> userProperties(bool includingInternal)
    {
        RUZOzodidavo::drain();
        std::optional<platform::Dictionary> received;
        RUZOzodidavo::userPropertiesIncludingInternal(includingInternal, platform::DispatchQueue::main(),
            [&](platform::Dictionary properties) { received = std::move(properties); });
        platform::RunLoop::main().runUntil([&] { return received.has_value(); }, 10.0);
        return received;
    }

    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::Keychain>(std::make_unique<platform::testing::MemoryKeychainBackend>());
    std::shared_ptr<platform::Keychain> previousKeychain;
    std::atomic<double> bootClock = 5000.0;
    std::string osVersion = "12.0";
    // Whether the engine switches on the process's one purchase reporter, which then stays on for
    // the rest of the process.
    bool reportPurchases = false;
    // Offline unless a test connects it.
    std::shared_ptr<zvr::ZVRNetwork> network = zvr::ZVRNetwork::make("127.0.0.1", zvr::testing::fakeReachabilityApi(0));
};


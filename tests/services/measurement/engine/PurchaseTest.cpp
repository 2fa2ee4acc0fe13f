/*
 * Checks how purchases turn into stored events and running totals, at three levels. The first
 * tests log purchases through the engine and read each currency's total back from the user
 * property "_ltv_" plus its code. The next buy from a scripted store on the default payment queue
 * and look for the stored "_iap" event. The last drive the reporter and its product cache
 * directly, with a lambda standing where the engine would be. Totals are in micro-units, 1,000,000
 * to one unit of currency. Tests that wait on the store run the main loop until a condition holds
 * or ten seconds pass.
 */
#include "services/measurement/engine/ZVRAInAppPurchaseTransactionReporter.h"
#include "services/measurement/engine/ZVRALifetimeValueRecorder.h"
#include "tests/services/measurement/EngineTestEnvironment.h"
#include "tests/support/ScriptedStoreProvider.h"

#include "platform/store/DecimalNumber.h"
#include "platform/store/PaymentQueue.h"
#include "platform/store/StoreProvider.h"

#include <limits>
#include <mutex>

namespace {

// ---- Lifetime value, through the engine ----

using MeasurementLifetimeValueTest = EngineTestEnvironment;

// Empty when the property is missing, which differs from a stored total of 0, so
// EXPECT_FALSE(total(...)) means that no total was recorded.
std::optional<std::int64_t> total(const platform::Dictionary& properties, const std::string& currency)
{
    const platform::Value* value = properties.find("_ltv_" + currency);
    return value ? value->asInteger() : std::nullopt;
}

// "eur" and "EUR" share one total, and a decimal value and an integer one add up: 9.99 gives
// 9,990,000 and 10 gives 10,000,000, together 19,990,000.
TEST_F(MeasurementLifetimeValueTest, PurchasesAddUpPerCurrencyInMicroUnits)
{
    start();
    RUZOzodidavo::logEventWithName("ecommerce_purchase", {{"currency", "eur"}, {"value", 9.99}});
    RUZOzodidavo::logEventWithName("ecommerce_purchase", {{"currency", "EUR"}, {"value", std::int64_t(10)}});
    // The value of "_iap" is in micro-units already, so 1,980,000 is added as it stands, while the
    // values of "ecommerce_purchase" above are whole units and are scaled.
    RUZOzodidavo::logInternalEventWithOrigin("auto", "_iap", {{"currency", "USD"}, {"value", std::int64_t(1'980'000)}, {"_c", std::int64_t(1)}});
    std::optional<platform::Dictionary> properties = userProperties(true);
    ASSERT_TRUE(properties);
    EXPECT_EQ(total(*properties, "EUR"), 19'990'000);
    EXPECT_EQ(total(*properties, "USD"), 1'980'000);
    EXPECT_EQ(storedEventsNamed("ecommerce_purchase").size(), 2u);
}

TEST_F(MeasurementLifetimeValueTest, AFifthCurrencyReplacesTheLeastRecentlyUpdatedOne)
{
    start();
    for (const char* currency : {"AAA", "BBB", "CCC", "DDD"}) {
        RUZOzodidavo::logEventWithName("ecommerce_purchase", {{"currency", currency}, {"value", std::int64_t(1)}});
        // The purchase is worked off before the clock moves, so that each currency gets an update
        // time of its own; the order of those times decides which one is replaced.
        RUZOzodidavo::drain();
        clock->advance(1);
    }
    // This makes AAA the latest updated though it was the first created, and leaves BBB the
    // oldest. Without it the test could not tell replacement by last update from replacement by
    // creation.
    RUZOzodidavo::logEventWithName("ecommerce_purchase", {{"currency", "AAA"}, {"value", std::int64_t(1)}});
    RUZOzodidavo::drain();
    clock->advance(1);
    RUZOzodidavo::logEventWithName("ecommerce_purchase", {{"currency", "EEE"}, {"value", std::int64_t(3)}});
    std::optional<platform::Dictionary> properties = userProperties(true);
    ASSERT_TRUE(properties);
    EXPECT_FALSE(total(*properties, "BBB"));
    EXPECT_EQ(total(*properties, "AAA"), 2'000'000);
    EXPECT_EQ(total(*properties, "EEE"), 3'000'000);
    EXPECT_TRUE(total(*properties, "CCC"));
    EXPECT_TRUE(total(*properties, "DDD"));
}

// Each case leaves its event stored and no total behind. The last one overflows on scaling: 1e13
// times 1,000,000 is 1e19, above the int64 maximum of about 9.22e18.
TEST_F(MeasurementLifetimeValueTest, AValueThatCannotBeRecordedNeverCostsThePurchaseEvent)
{
    start();
    struct Case {
        const char* name;
        platform::Dictionary parameters;
    } cases[] = {
        {"four-letter currency", {{"currency", "EURO"}, {"value", std::int64_t(5)}}},
        {"text value", {{"currency", "NOK"}, {"value", "5"}}},
        {"micro-units past the int64 range", {{"currency", "NOK"}, {"value", 1e13}}},
    };
    for (const Case& c : cases)
        RUZOzodidavo::logEventWithName("ecommerce_purchase", c.parameters);
    EXPECT_EQ(storedEventsNamed("ecommerce_purchase").size(), std::size(cases));
    std::optional<platform::Dictionary> properties = userProperties(true);
    ASSERT_TRUE(properties);
    EXPECT_FALSE(total(*properties, "NOK"));
    // "EURO" must not be cut down to "EUR" and counted there.
    EXPECT_FALSE(total(*properties, "EUR"));
}

TEST_F(MeasurementLifetimeValueTest, ATotalThatWouldOverflowStaysAndTheEventIsStored)
{
    start();
    onWorker([&](ZVRADatabase& database) {
        // Leaves room for just 5 micro-units, so a purchase of one unit, 1,000,000 micro-units,
        // cannot fit. The total must then stay as it was, neither wrapping round nor stopping at
        // the maximum.
        auto nearlyFull = ZVRAUserAttribute::initWithName("_ltv_USD", ZVRAValue(std::numeric_limits<std::int64_t>::max() - 5), now());
        ASSERT_TRUE(database.updateUserAttribute(*nearlyFull));
    });
    RUZOzodidavo::logEventWithName("ecommerce_purchase", {{"currency", "USD"}, {"value", std::int64_t(1)}});
    EXPECT_EQ(storedEventsNamed("ecommerce_purchase").size(), 1u);
    EXPECT_EQ(total(*userProperties(true), "USD"), std::numeric_limits<std::int64_t>::max() - 5);
    EXPECT_TRUE(printedLineContaining("Cannot record transaction with value that is out of bounds"));
}

TEST_F(MeasurementLifetimeValueTest, APurchaseDroppedByTheDailyLimitCountsNothing)
{
    start();
    onWorker([&](ZVRADatabase& database) {
        ZVRADailyCounts counts;
        // The count has to carry the current day for it to stand against the event logged next.
        counts.day = database.currentDay();
        counts.allEventsCount = 100000;
        ASSERT_TRUE(database.updateDailyCounts(counts));
    });
    RUZOzodidavo::logEventWithName("ecommerce_purchase", {{"currency", "USD"}, {"value", std::int64_t(7)}});
    EXPECT_TRUE(storedEventsNamed("ecommerce_purchase").empty());
    EXPECT_FALSE(total(*userProperties(true), "USD"));
}

// The engine switches on the process's purchase reporter as it starts, on the default payment
// queue; what that reports reaches the store as the automatic event "_iap".
class MeasurementEnginePurchasesTest : public EngineTestEnvironment {
protected:
    // The flag is set in the constructor so that it is in place before a test calls start(). The
    // price is built from text because 0.99 has no exact binary form, and the expected micro-units
    // are exact.
    MeasurementEnginePurchasesTest()
    {
        reportPurchases = true;
        store->addProduct({"no.ze.weather.premium", "Premium", "", *platform::DecimalNumber::fromString("0.99"), platform::Locale("en_US"), "USD"});
    }

    // Buys `quantity` of the premium product on the default queue once the engine has started, and
    // answers the "_iap" events stored.
    std::vector<StoredEvent> buyPremium(int quantity)
    {
        start();
        // The reporter is switched on on the main thread.
        platform::RunLoop::main().runUntilIdle();
        platform::PaymentQueue::defaultQueue()->addPayment({"no.ze.weather.premium", quantity});
        // The payment must be pending before it can be completed, since its transaction identifier
        // is read from there. On a timeout the empty answer fails the caller's check for one
        // purchase.
        if (!platform::RunLoop::main().runUntil([&] { return !store->pendingPayments().empty(); }, 10.0))
            return {};
        store->completePayment(store->pendingPayments().front().transactionIdentifier, platform::PaymentTransactionState::Purchased);
        std::vector<StoredEvent> purchases;
        // Each poll assigns what it read, so the events that end the wait are the ones returned;
        // after a timeout the list is empty.
        platform::RunLoop::main().runUntil([&] { return !(purchases = storedEventsNamed("_iap")).empty(); }, 10.0);
        return purchases;
    }

    // Declared before the scoped provider, which is initialized from it.
    std::shared_ptr<platform::testing::ScriptedStoreProvider> store = std::make_shared<platform::testing::ScriptedStoreProvider>();
    platform::ScopedStoreProvider installed{store};
};

TEST_F(MeasurementEnginePurchasesTest, APurchaseOnTheDefaultQueueIsStoredAsAnAutomaticEvent)
{
    std::vector<StoredEvent> purchases = buyPremium(2);
    ASSERT_EQ(purchases.size(), 1u);
    EXPECT_EQ(purchases[0].parameters.at("product_id"), ZVRAValue("no.ze.weather.premium"));
    EXPECT_EQ(purchases[0].parameters.at("value"), ZVRAValue(std::int64_t(1'980'000)));
    EXPECT_EQ(purchases[0].parameters.at("currency"), ZVRAValue("USD"));
}

// The case before this one started the reporter on the queue of its own store; shared state put
// back between cases, this engine's reporter observes this case's queue as a new process's would.
TEST_F(MeasurementEnginePurchasesTest, TheNextEngineReportsOnTheQueueOfItsOwnStore)
{
    std::vector<StoredEvent> purchases = buyPremium(3);
    ASSERT_EQ(purchases.size(), 1u);
    // Three at 0.99 make 2,970,000; a quantity other than the previous case's 2 keeps the two
    // purchases apart.
    EXPECT_EQ(purchases[0].parameters.at("value"), ZVRAValue(std::int64_t(2'970'000)));
}

// ---- The payment queue's purchases ----

class MeasurementPurchaseReporterTest : public MeasurementTestEnvironment {
protected:
    MeasurementPurchaseReporterTest()
    {
        store->addProduct({"no.ze.weather.premium", "Premium", "", *platform::DecimalNumber::fromString("0.99"), platform::Locale("en_US"), "USD"});
    }
    // Reporting stops while the members still exist, because the reporter's callback captures this
    // fixture and writes to its event list under its mutex.
    ~MeasurementPurchaseReporterTest() override { reporter->disableReporting(); }

    // Answers a copy taken under the lock, so a test can look through it while the callback adds
    // more.
    std::vector<platform::Dictionary> logged()
    {
        std::lock_guard lock(mutex);
        return events;
    }

    std::shared_ptr<platform::testing::ScriptedStoreProvider> store = std::make_shared<platform::testing::ScriptedStoreProvider>();
    platform::ScopedStoreProvider installed{store};
    std::shared_ptr<ZVRAInAppPurchaseProductCache> cache = std::make_shared<ZVRAInAppPurchaseProductCache>();
    std::mutex mutex;
    std::vector<platform::Dictionary> events;
    // Declared last because it takes the cache when built and its callback uses the mutex and the
    // list; members are destroyed in reverse order, so the fixture's hold on it goes first.
    std::shared_ptr<ZVRAInAppPurchaseTransactionReporter> reporter = std::make_shared<ZVRAInAppPurchaseTransactionReporter>(
        cache, [this](const std::string& name, const platform::Dictionary& parameters) {
            EXPECT_EQ(name, "_iap");
            std::lock_guard lock(mutex);
            events.push_back(parameters);
        });
};

TEST_F(MeasurementPurchaseReporterTest, APurchasedTransactionIsReportedWithItsPriceAndValueInMicroUnits)
{
    auto queue = platform::PaymentQueue::make(store);
    reporter->enableReporting(queue);
    queue->addPayment({"no.ze.weather.premium", 2});
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !store->pendingPayments().empty(); }, 10.0));
    store->completePayment(store->pendingPayments().front().transactionIdentifier, platform::PaymentTransactionState::Purchased);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !logged().empty(); }, 10.0));
    // The price is for one item and the value is price times quantity: 990,000 times 2 is
    // 1,980,000. The whole dictionary is compared, so an extra parameter fails the test as a
    // missing one does.
    platform::Dictionary expected{{"product_id", "no.ze.weather.premium"}, {"quantity", std::int64_t(2)}, {"price", std::int64_t(990'000)},
        {"value", std::int64_t(1'980'000)}, {"currency", "USD"}, {"product_name", "Premium"}, {"_c", std::int64_t(1)}};
    EXPECT_EQ(platform::Value(logged().front()), platform::Value(expected));
    EXPECT_EQ(store->productsRequestCount(), 1);
    EXPECT_TRUE(cache->cachedProductForProductIdentifier("no.ze.weather.premium"));

    // Disabling is final for a reporter: enabling it again, even on the same queue, leaves it off.
    reporter->disableReporting();
    reporter->enableReporting(queue);
    EXPECT_FALSE(reporter->reportingEnabled());
}

TEST_F(MeasurementPurchaseReporterTest, OnlyPurchasedTransactionsOfKnownProductsAreReported)
{
    auto transaction = [](const char* product, platform::PaymentTransactionState state) {
        return std::make_shared<platform::PaymentTransaction>("t", platform::Payment{product, 1}, state);
    };
    auto queue = platform::PaymentQueue::make(store);
    // The transactions are handed straight to the reporter, one state at a time. That no product
    // request follows shows they are dropped by state, before any price is looked up.
    for (auto state : {platform::PaymentTransactionState::Restored, platform::PaymentTransactionState::Failed,
             platform::PaymentTransactionState::Purchasing, platform::PaymentTransactionState::Deferred})
        reporter->updatedTransactions(*queue, {transaction("no.ze.weather.premium", state)});
    EXPECT_EQ(store->productsRequestCount(), 0);
    // This enters past the check of the state, with a product the store does not have, so there is
    // no price to report.
    reporter->reportTransactionsFromArray({{{"product_id", "no.ze.weather.unknown"}, {"quantity", std::int64_t(1)}}});
    EXPECT_TRUE(logged().empty());
}

// The two requests hold 60 and 41 identifiers, 101 together, which is just past a hundred. The
// cache then drops the first 60 rather than trimming itself to a hundred.
TEST_F(MeasurementPurchaseReporterTest, CachePastAHundredEntriesKeepsOnlyTheLatestAnswer)
{
    std::set<std::string> first, second;
    for (int i = 0; i < 60; ++i) {
        std::string id = "first." + std::to_string(i);
        store->addProduct({id, "", "", *platform::DecimalNumber::fromString("1.00"), platform::Locale("en_US"), "USD"});
        first.insert(id);
    }
    for (int i = 0; i < 41; ++i)
        second.insert("second." + std::to_string(i)); // unknown to the store
    int answers = 0;
    auto queue = platform::DispatchQueue::main();
    // The answers come on the main queue, so the loop has to run before they can be counted.
    // Waiting for the first also makes sure its 60 entries are in place before the second request.
    cache->requestProductsWithProductIdentifiers(first, queue, [&](const auto&, const auto&, const auto&) { ++answers; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return answers == 1; }, 10.0));
    EXPECT_EQ(cache->entryCount(), 60u);
    cache->requestProductsWithProductIdentifiers(second, queue, [&](const auto&, const auto& invalid, const auto&) {
        EXPECT_EQ(invalid ? invalid->size() : 0u, 41u);
        ++answers;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return answers == 2; }, 10.0));
    // Identifiers the store called invalid take up entries too, which is why 41 remain though none
    // of them is a product.
    EXPECT_EQ(cache->entryCount(), 41u);
    EXPECT_FALSE(cache->cachedProductForProductIdentifier("first.0"));
}

} // namespace

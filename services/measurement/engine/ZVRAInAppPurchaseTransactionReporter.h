#pragma once
// In-app purchases the engine reports by itself: the transaction reporter watches the payment
// queue and, for each purchased transaction, logs "_iap" with the product, quantity, price and value
// (int64 micro-units, the amount times one million, computed in decimal) and the currency, taking
// the price from the product cache (asking the store for products it has not seen).
//
// ZVRAInAppPurchaseProductCache: the store's products by identifier, and the identifiers it does
// not know; at most 100 entries together (past that, only the latest answer is kept).
//
// Thread: the reporter hears the payment queue on the main thread and reports on a default-priority
// global queue; the cache's collections live on its own serial queue, and its answers arrive on the
// queue the caller names. Product requests are started on the main thread, as the store wants.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"
#include "platform/store/PaymentQueue.h"
#include "platform/store/StoreTypes.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ZVRAInAppPurchaseProductCache {
public:
    using Completion = std::function<void(const std::optional<std::map<std::string, platform::Product>>& valid,
        const std::optional<std::set<std::string>>& invalid, const std::optional<platform::Error>& error)>;
    static constexpr std::size_t kMaxEntries = 100;

    static std::shared_ptr<ZVRAInAppPurchaseProductCache> sharedInstance();
    ZVRAInAppPurchaseProductCache();

    std::optional<platform::Product> cachedProductForProductIdentifier(const std::string& identifier) const;
    // Nothing without a queue and a completion.
    void requestProductsWithProductIdentifiers(const std::set<std::string>& identifiers, std::shared_ptr<platform::DispatchQueue> queue,
        Completion completion);
    std::size_t entryCount() const;

private:
    void merge(const std::optional<std::map<std::string, platform::Product>>& valid, const std::optional<std::set<std::string>>& invalid);

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // On lockQueue_.
    std::map<std::string, platform::Product> validProducts_;
    std::set<std::string> invalidProductIdentifiers_;
};

class ZVRAInAppPurchaseTransactionReporter : public platform::PaymentTransactionObserver,
                                             public std::enable_shared_from_this<ZVRAInAppPurchaseTransactionReporter> {
public:
    // Takes (name, parameters) of the "_iap" event.
    using EventLogger = std::function<void(const std::string&, const platform::Dictionary&)>;

    // Made by the first call, with its `logEvent` (the engine's, which logs through the public
    // interface); later calls answer the same reporter until SharedInstances::resetAll().
    static std::shared_ptr<ZVRAInAppPurchaseTransactionReporter> sharedInstance(EventLogger logEvent);
    ZVRAInAppPurchaseTransactionReporter(std::shared_ptr<ZVRAInAppPurchaseProductCache> cache, EventLogger logEvent);
    ~ZVRAInAppPurchaseTransactionReporter() override;

    // Observes `queue` (the default payment queue when null), unless reporting was ever disabled.
    void enableReporting(std::shared_ptr<platform::PaymentQueue> queue = nullptr);
    // For good: reporting never comes back on.
    void disableReporting();
    bool reportingEnabled() const;
    bool reportingWasDisabled() const;

    void updatedTransactions(platform::PaymentQueue& queue, const platform::TransactionList& transactions) override;
    // Each description holds "product_id" and "quantity".
    void reportTransactionsFromArray(const std::vector<platform::Dictionary>& descriptions);

private:
    std::shared_ptr<ZVRAInAppPurchaseProductCache> cache_;
    EventLogger logEvent_;
    mutable std::mutex mutex_;
    std::weak_ptr<platform::PaymentQueue> queue_;
    bool reportingEnabled_ = false;
    bool reportingWasDisabled_ = false;
};

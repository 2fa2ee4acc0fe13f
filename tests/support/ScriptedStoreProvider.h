#pragma once
// ScriptedStoreProvider: a store that answers as a test tells it. It sells the products
// added to it, keeps payments pending until told how each ends, brings back the purchases marked
// restorable, and remembers which transactions the application finished.
//
//   auto store = std::make_shared<ScriptedStoreProvider>();
//   store->addProduct({"no.ze.weather.premium", "Premium", "", *DecimalNumber::fromString("29.00"),
//                      Locale("nb_NO"), "NOK"});
//   ScopedStoreProvider installed(store);
//   PaymentQueue::defaultQueue()->addPayment({"no.ze.weather.premium", 1});
//   store->completePayment(store->pendingPayments().front().transactionIdentifier,
//                          PaymentTransactionState::Purchased);
//
// Answers reach the sink synchronously from the calling thread; the payment queue moves them to
// the main run loop. Thread: any.

#include "platform/core/ThreadAnnotations.h"
#include "platform/store/StoreProvider.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::testing {

class ScriptedStoreProvider final : public StoreProvider {
public:
    struct PendingPayment {
        std::string transactionIdentifier;
        Payment payment;
    };

    void setCanMakePayments(bool canMakePayments);
    // Sells `product` from now on (replacing one with the same identifier).
    void addProduct(Product product);
    // The next products request fails with `error`.
    void failNextProductsRequest(Error error);
    // How many products requests were made.
    int productsRequestCount() const;

    // Payments submitted and not answered yet, oldest first.
    std::vector<PendingPayment> pendingPayments() const;
    // Ends a pending payment as Purchased, Failed (with `error`) or Deferred (it stays pending).
    // Returns false when no such payment is pending.
    bool completePayment(const std::string& transactionIdentifier, PaymentTransactionState state,
                         std::optional<Error> error = std::nullopt);
    // A transaction the store reports by itself: one left unfinished by an earlier run, or bought
    // on another device.
    void deliverTransaction(TransactionUpdate update);

    // A purchase restoreCompletedTransactions brings back.
    void addRestorablePurchase(Payment payment);
    // The next restore fails with `error` (after nothing was restored).
    void failNextRestore(Error error);

    // The transactions the application finished, in order.
    std::vector<std::string> finishedTransactions() const;

    bool canMakePayments() const override;
    void requestProducts(const std::set<std::string>& productIdentifiers, ProductsCompletion completion) override;
    void submitPayment(const std::string& transactionIdentifier, const Payment& payment) override;
    void restoreCompletedTransactions() override;
    void finishTransaction(const std::string& transactionIdentifier) override;

private:
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    bool canMakePayments_ GUARDED_BY(mutex_) = true;
    std::map<std::string, Product> products_ GUARDED_BY(mutex_);
    std::optional<Error> productsFailure_ GUARDED_BY(mutex_);
    int productsRequests_ GUARDED_BY(mutex_) = 0;
    std::vector<PendingPayment> pending_ GUARDED_BY(mutex_);
    std::vector<Payment> restorable_ GUARDED_BY(mutex_);
    std::optional<Error> restoreFailure_ GUARDED_BY(mutex_);
    int restoredCount_ GUARDED_BY(mutex_) = 0;
    std::vector<std::string> finished_ GUARDED_BY(mutex_);
};

} // namespace platform::testing

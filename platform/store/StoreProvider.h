#pragma once
// StoreProvider: where the in-app-purchase stand-in gets its answers. There is no store on this
// system, so the process's provider is UnavailableStoreProvider, which reports that purchases are
// unavailable; tests install a ScriptedStoreProvider (tests/support) with ScopedStoreProvider.
//
// A provider answers a payment queue (its sink: one at a time) and products requests. It may call
// back from any thread, at once or later; the queue and the requests move every answer to the main
// run loop.
//
// Thread: any.

#include "platform/core/Error.h"
#include "platform/core/Result.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/store/PaymentTransaction.h"
#include "platform/store/StoreTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform {

// What the store says about one transaction.
struct TransactionUpdate {
    std::string transactionIdentifier;
    Payment payment;
    PaymentTransactionState state = PaymentTransactionState::Purchased;
    std::optional<Error> error; // for Failed
};

class StoreProvider {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // A transaction changed state; an identifier the queue does not hold yet brings a new
        // transaction (a restored purchase, or one left unfinished by an earlier run).
        virtual void providerDidUpdateTransaction(const TransactionUpdate& update) = 0;
        // restoreCompletedTransactions has delivered everything (error: it could not).
        virtual void providerDidFinishRestore(const std::optional<Error>& error) = 0;
    };
    using ProductsCompletion = std::function<void(Result<ProductsResponse>)>;

    virtual ~StoreProvider() = default;

    // The process's provider: the one a ScopedStoreProvider installed, else the unavailable one.
    static std::shared_ptr<StoreProvider> current();

    virtual bool canMakePayments() const = 0;
    // Where transaction updates go (held weakly; replaces an earlier sink).
    void subscribe(std::weak_ptr<Sink> sink);
    // Looks the identifiers up; `completion` is called once.
    virtual void requestProducts(const std::set<std::string>& productIdentifiers, ProductsCompletion completion) = 0;
    // The queue took `payment` as transaction `transactionIdentifier`; the outcome comes to the sink.
    virtual void submitPayment(const std::string& transactionIdentifier, const Payment& payment) = 0;
    // Brings back the completed purchases of this user, then tells the sink it is done.
    virtual void restoreCompletedTransactions() = 0;
    // The application finished the transaction; the store forgets it.
    virtual void finishTransaction(const std::string& transactionIdentifier) = 0;

protected:
    // The subscribed sink; null when none or gone.
    std::shared_ptr<Sink> sink() const;

private:
    mutable std::mutex sinkMutex_;
    std::weak_ptr<Sink> sink_ GUARDED_BY(sinkMutex_);
};

// The product's provider: no store. Payments fail, products requests and restores fail, all with
// StoreErrorPaymentNotAllowed.
class UnavailableStoreProvider final : public StoreProvider {
public:
    static Error unavailableError();

    bool canMakePayments() const override { return false; }
    void requestProducts(const std::set<std::string>& productIdentifiers, ProductsCompletion completion) override;
    void submitPayment(const std::string& transactionIdentifier, const Payment& payment) override;
    void restoreCompletedTransactions() override;
    void finishTransaction(const std::string&) override {}
};

// Installs `provider` as the process's provider for the scope, then restores the previous one. The
// default payment queue follows the provider: a fresh one is made for it on first use.
class ScopedStoreProvider {
public:
    explicit ScopedStoreProvider(std::shared_ptr<StoreProvider> provider);
    ~ScopedStoreProvider();
    ScopedStoreProvider(const ScopedStoreProvider&) = delete;
    ScopedStoreProvider& operator=(const ScopedStoreProvider&) = delete;

private:
    std::shared_ptr<StoreProvider> previous_;
};

} // namespace platform

#pragma once
// PaymentQueue: this system's stand-in for the platform's in-app-purchase queue. The application
// (or a service library watching purchases) adds transaction observers; payments added to the queue
// become transactions that move through their states as the store answers; the application
// finishes each settled transaction, which takes it out of the queue. The store's side is a
// StoreProvider (see StoreProvider.h): in the product no store exists and every payment fails with
// StoreErrorPaymentNotAllowed.
//
//   std::shared_ptr<PaymentQueue> queue = PaymentQueue::defaultQueue();
//   queue->addTransactionObserver(observer);
//   queue->addPayment({"no.ze.weather.premium", 1});
//   // observer: updatedTransactions([Purchasing]), later updatedTransactions([Purchased])
//   queue->finishTransaction(transaction);     // observer: removedTransactions([...])
//
// Observer calls arrive on the main run loop, never inside the call that caused them, in the order
// the changes happened. Observers are held weakly. A payment the store could never take (no product
// identifier, a quantity below 1) becomes a transaction that has failed with StoreErrorPaymentInvalid.
//
// Thread: main thread (the provider may answer from any thread).

#include "platform/core/Error.h"
#include "platform/core/ObserverList.h"
#include "platform/core/ThreadChecker.h"
#include "platform/store/PaymentTransaction.h"
#include "platform/store/StoreProvider.h"

#include <memory>
#include <vector>

namespace platform {

class PaymentQueue;
using TransactionList = std::vector<std::shared_ptr<PaymentTransaction>>;

class PaymentTransactionObserver {
public:
    virtual ~PaymentTransactionObserver() = default;
    virtual void updatedTransactions(PaymentQueue& queue, const TransactionList& transactions) = 0;
    virtual void removedTransactions(PaymentQueue& /*queue*/, const TransactionList& /*transactions*/) {}
    virtual void restoreCompletedTransactionsFinished(PaymentQueue& /*queue*/) {}
    virtual void restoreCompletedTransactionsFailedWithError(PaymentQueue& /*queue*/, const Error& /*error*/) {}
};

class PaymentQueue : public std::enable_shared_from_this<PaymentQueue> {
public:
    static std::shared_ptr<PaymentQueue> make(std::shared_ptr<StoreProvider> provider);
    // The queue of the process's current store provider.
    static std::shared_ptr<PaymentQueue> defaultQueue();
    // Whether the current provider lets this user buy.
    static bool canMakePayments();

    PaymentQueue(const PaymentQueue&) = delete;
    PaymentQueue& operator=(const PaymentQueue&) = delete;

    // An observer added while the queue holds transactions hears of them all in one
    // updatedTransactions call. Adding an observer twice does nothing.
    void addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);
    void removeTransactionObserver(const PaymentTransactionObserver* observer);

    // The transactions not finished yet, oldest first.
    const TransactionList& transactions() const { return transactions_; }

    void addPayment(const Payment& payment);
    void restoreCompletedTransactions();
    // Takes a settled transaction out of the queue. A transaction still purchasing or deferred, or
    // one the queue does not hold, stays as it is (an error line says why).
    void finishTransaction(const std::shared_ptr<PaymentTransaction>& transaction);

private:
    class Relay;
    explicit PaymentQueue(std::shared_ptr<StoreProvider> provider);
    // The store's answers, on the main run loop.
    void apply(const TransactionUpdate& update);
    void finishRestore(const std::optional<Error>& error);
    void notifyUpdated(const TransactionList& transactions);
    // Runs `delivery` on a later turn of the main run loop, while this queue lives.
    void post(std::function<void(PaymentQueue&)> delivery);

    std::shared_ptr<StoreProvider> provider_;
    std::shared_ptr<Relay> relay_;
    ObserverList<PaymentTransactionObserver> observers_;
    TransactionList transactions_;
    // Debug builds check that the object is used on the thread that made it.
    ThreadChecker threadChecker_;
};

} // namespace platform

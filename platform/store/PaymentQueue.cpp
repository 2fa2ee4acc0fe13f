/*
 * Turns payments into transactions, hands them to the store provider and tells observers how they
 * fare. A payment goes out through addPayment; the provider's answer comes back to the Relay on
 * any thread, is posted to the main run loop and ends in apply or finishRestore. Changes that
 * start in the application's own calls are announced through post, so observers hear of them on a
 * later turn. The list of unfinished transactions is the shared state, and the methods that change
 * it check that they run on the queue's thread.
 */
#include "platform/store/PaymentQueue.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/UUID.h"

#include <algorithm>

namespace platform {

// Carries the provider's answers, from whatever thread, onto the main run loop.
class PaymentQueue::Relay final : public StoreProvider::Sink {
public:
    explicit Relay(std::weak_ptr<PaymentQueue> queue) : queue_(std::move(queue)) {}

    void providerDidUpdateTransaction(const TransactionUpdate& update) override
    {
        // Captures copies of the weak pointer and the update, not the relay itself, because the
        // relay and the provider's argument may both be gone when the task runs.
        RunLoop::main().post([queue = queue_, update] {
            // The strong pointer keeps the queue alive through apply, even if an observer drops
            // the last outside reference. An answer for a queue that is gone is dropped.
            if (std::shared_ptr<PaymentQueue> protector = queue.lock())
                protector->apply(update);
        });
    }
    void providerDidFinishRestore(const std::optional<Error>& error) override
    {
        RunLoop::main().post([queue = queue_, error] {
            if (std::shared_ptr<PaymentQueue> protector = queue.lock())
                protector->finishRestore(error);
        });
    }

private:
    std::weak_ptr<PaymentQueue> queue_;
};

PaymentQueue::PaymentQueue(std::shared_ptr<StoreProvider> provider) : provider_(std::move(provider)) {}

std::shared_ptr<PaymentQueue> PaymentQueue::make(std::shared_ptr<StoreProvider> provider)
{
    std::shared_ptr<PaymentQueue> queue(new PaymentQueue(std::move(provider)));
    // The relay needs a weak pointer to the queue, so it can be made only once a shared_ptr owns
    // the queue. The queue owns the relay, while the relay and the provider point back weakly; no
    // cycle forms, and the relay goes when the queue does.
    queue->relay_ = std::make_shared<Relay>(queue);
    queue->provider_->subscribe(queue->relay_);
    return queue;
}

std::shared_ptr<PaymentQueue> PaymentQueue::defaultQueue()
{
    static std::shared_ptr<PaymentQueue> queue;
    std::shared_ptr<StoreProvider> provider = StoreProvider::current();
    // A changed provider gets a new queue, without the old one's observers and transactions. The
    // old queue holds its provider strongly, so a new provider cannot reuse that address and pass
    // for the same one.
    if (!queue || queue->provider_ != provider)
        queue = make(std::move(provider));
    return queue;
}

// Asks the process's current provider, which need not be the one behind a queue built with make.
bool PaymentQueue::canMakePayments() { return StoreProvider::current()->canMakePayments(); }

void PaymentQueue::addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer)
{
    if (!observer || observers_.hasObserver(observer.get()))
        return;
    observers_.addObserver(observer);
    if (transactions_.empty())
        return;
    // The list is copied now, but its transactions are shared, so the observer reads the state
    // they have at delivery. The weak pointer lets the observer go away before then.
    post([weak = std::weak_ptr(observer), pending = transactions_](PaymentQueue& queue) {
        if (std::shared_ptr<PaymentTransactionObserver> protector = weak.lock())
            protector->updatedTransactions(queue, pending);
    });
}

void PaymentQueue::removeTransactionObserver(const PaymentTransactionObserver* observer)
{
    observers_.removeObserver(observer);
}

void PaymentQueue::addPayment(const Payment& payment)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    auto transaction =
        std::make_shared<PaymentTransaction>(UUID().UUIDString(), payment, PaymentTransactionState::Purchasing);
    transactions_.push_back(transaction);
    // A quantity of 0, for example, fails here: observers first see the transaction as Failed, and
    // the provider is not asked to take the payment.
    const bool valid = !payment.productIdentifier.empty() && payment.quantity >= 1;
    if (!valid) {
        transaction->update(PaymentTransactionState::Failed,
            Error::make(kStoreErrorDomain, StoreErrorPaymentInvalid, "The payment names no product or a quantity below 1."),
            std::nullopt);
    }
    // Posted before the payment is submitted, since a provider may answer at once. Its answer then
    // queues behind this task, and observers see Purchasing before the outcome.
    post([transaction](PaymentQueue& queue) { queue.notifyUpdated({transaction}); });
    if (valid)
        provider_->submitPayment(transaction->transactionIdentifier(), payment);
}

void PaymentQueue::restoreCompletedTransactions()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    provider_->restoreCompletedTransactions();
}

void PaymentQueue::finishTransaction(const std::shared_ptr<PaymentTransaction>& transaction)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Matches by object, not by identifier, so a different transaction object with the same
    // identifier counts as not in the queue.
    auto it = std::find(transactions_.begin(), transactions_.end(), transaction);
    if (it == transactions_.end()) {
        Log::error("PaymentQueue", "Cannot finish a transaction that is not in the queue");
        return;
    }
    if (!transaction->isSettled()) {
        Log::error("PaymentQueue", strCat("Cannot finish transaction ", transaction->transactionIdentifier(), " while it is ",
                                          toString(transaction->transactionState())));
        return;
    }
    transactions_.erase(it);
    provider_->finishTransaction(transaction->transactionIdentifier());
    post([transaction](PaymentQueue& queue) {
        queue.observers_.forEach([&](PaymentTransactionObserver& o) { o.removedTransactions(queue, {transaction}); });
    });
}

void PaymentQueue::apply(const TransactionUpdate& update)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // The date is read from the local clock when the answer is applied. For Failed, Deferred and
    // Purchasing it stays empty.
    const bool charged =
        update.state == PaymentTransactionState::Purchased || update.state == PaymentTransactionState::Restored;
    const std::optional<Date> date = charged ? std::optional(Clock::current().now()) : std::nullopt;
    auto it = std::find_if(transactions_.begin(), transactions_.end(),
        [&](const auto& t) { return t->transactionIdentifier() == update.transactionIdentifier; });
    std::shared_ptr<PaymentTransaction> transaction;
    // An unknown identifier joins the queue as a new transaction. One that was finished earlier is
    // no longer in the list, so a fresh report of it also lands here.
    if (it == transactions_.end()) {
        transaction = std::make_shared<PaymentTransaction>(update.transactionIdentifier, update.payment, update.state);
        transactions_.push_back(transaction);
    } else if ((*it)->isSettled()) {
        Log::warning("PaymentQueue", strCat("The store reported transaction ", update.transactionIdentifier,
                                            " again after it was settled; the report is ignored"));
        return;
    } else {
        transaction = *it;
    }
    transaction->update(update.state, update.error, date);
    // Called directly rather than through post, because the relay has already moved the answer to
    // its own turn of the run loop.
    notifyUpdated({transaction});
}

void PaymentQueue::finishRestore(const std::optional<Error>& error)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    observers_.forEach([&](PaymentTransactionObserver& o) {
        if (error)
            o.restoreCompletedTransactionsFailedWithError(*this, *error);
        else
            o.restoreCompletedTransactionsFinished(*this);
    });
}

void PaymentQueue::notifyUpdated(const TransactionList& transactions)
{
    observers_.forEach([&](PaymentTransactionObserver& o) { o.updatedTransactions(*this, transactions); });
}

void PaymentQueue::post(std::function<void(PaymentQueue&)> delivery)
{
    // weak_from_this is empty unless a shared_ptr owns the queue, and the delivery would then be
    // silently dropped. The delivery gets the queue as an argument, so it needs no pointer of its
    // own that could dangle or keep the queue alive.
    RunLoop::main().post([weak = weak_from_this(), delivery = std::move(delivery)] {
        if (std::shared_ptr<PaymentQueue> protector = weak.lock())
            delivery(*protector);
    });
}

} // namespace platform

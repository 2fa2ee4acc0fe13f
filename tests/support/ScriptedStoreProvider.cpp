/*
 * Plays a store from what the test sets up: products, pending payments, restorable purchases and
 * one-time failures, all under one mutex. A submitted payment waits in pending_ until
 * completePayment() turns it into an update; refusals and restored purchases reach the sink
 * through deliverTransaction() too. Methods that call the sink or a completion first gather what
 * they need under the mutex and release it, so the called code may use the provider again.
 */
#include "tests/support/ScriptedStoreProvider.h"

#include "platform/core/Log.h"

#include <algorithm>

namespace platform::testing {

void ScriptedStoreProvider::setCanMakePayments(bool canMakePayments)
{
    std::lock_guard lock(mutex_);
    canMakePayments_ = canMakePayments;
}

void ScriptedStoreProvider::addProduct(Product product)
{
    std::lock_guard lock(mutex_);
    // The key is a copy of its own, so moving the product into the map cannot empty it.
    std::string identifier = product.productIdentifier;
    products_.insert_or_assign(std::move(identifier), std::move(product));
}

void ScriptedStoreProvider::failNextProductsRequest(Error error)
{
    std::lock_guard lock(mutex_);
    productsFailure_ = std::move(error);
}

int ScriptedStoreProvider::productsRequestCount() const
{
    std::lock_guard lock(mutex_);
    return productsRequests_;
}

std::vector<ScriptedStoreProvider::PendingPayment> ScriptedStoreProvider::pendingPayments() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

bool ScriptedStoreProvider::completePayment(const std::string& transactionIdentifier, PaymentTransactionState state,
                                            std::optional<Error> error)
{
    Payment payment;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const PendingPayment& p) { return p.transactionIdentifier == transactionIdentifier; });
        if (it == pending_.end())
            return false;
        // The payment is copied out before the erase invalidates `it`. A Deferred payment keeps
        // its entry, so the same identifier can be completed again, first as Deferred and later as
        // Purchased.
        payment = it->payment;
        if (state != PaymentTransactionState::Deferred)
            pending_.erase(it);
    }
    deliverTransaction({transactionIdentifier, std::move(payment), state, std::move(error)});
    return true;
}

void ScriptedStoreProvider::deliverTransaction(TransactionUpdate update)
{
    // Without a sink the update is dropped, not kept for later.
    if (std::shared_ptr<Sink> target = sink())
        target->providerDidUpdateTransaction(update);
}

void ScriptedStoreProvider::addRestorablePurchase(Payment payment)
{
    std::lock_guard lock(mutex_);
    restorable_.push_back(std::move(payment));
}

void ScriptedStoreProvider::failNextRestore(Error error)
{
    std::lock_guard lock(mutex_);
    restoreFailure_ = std::move(error);
}

std::vector<std::string> ScriptedStoreProvider::finishedTransactions() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

bool ScriptedStoreProvider::canMakePayments() const
{
    std::lock_guard lock(mutex_);
    return canMakePayments_;
}

void ScriptedStoreProvider::requestProducts(const std::set<std::string>& productIdentifiers, ProductsCompletion completion)
{
    Result<ProductsResponse> answer = ProductsResponse{};
    {
        std::lock_guard lock(mutex_);
        ++productsRequests_;
        if (productsFailure_) {
            // The exchange clears the failure as it reads it, so the next request is answered from
            // products_ again.
            answer = *std::exchange(productsFailure_, std::nullopt);
        } else {
            // With only "a" on sale, a request for "a" and "b" puts "a" in products and "b" in
            // invalidProductIdentifiers. Both lists follow the set's sorted order.
            for (const std::string& identifier : productIdentifiers) {
                auto it = products_.find(identifier);
                if (it != products_.end())
                    answer->products.push_back(it->second);
                else
                    answer->invalidProductIdentifiers.push_back(identifier);
            }
        }
    }
    completion(std::move(answer));
}

void ScriptedStoreProvider::submitPayment(const std::string& transactionIdentifier, const Payment& payment)
{
    bool allowed = false;
    {
        std::lock_guard lock(mutex_);
        // The switch is read once under the mutex, so a payment is either queued or refused, even
        // if another thread changes the setting meanwhile.
        allowed = canMakePayments_;
        if (allowed)
            pending_.push_back({transactionIdentifier, payment});
    }
    // As the platform does for a user who may not buy: the payment fails at once.
    if (!allowed)
        deliverTransaction({transactionIdentifier, payment, PaymentTransactionState::Failed,
                            Error::make(kStoreErrorDomain, StoreErrorPaymentNotAllowed, "This user may not make payments.")});
}

void ScriptedStoreProvider::restoreCompletedTransactions()
{
    std::vector<TransactionUpdate> restored;
    std::optional<Error> failure;
    {
        std::lock_guard lock(mutex_);
        failure = std::exchange(restoreFailure_, std::nullopt);
        if (!failure) {
            // The purchases stay in restorable_ and the count runs on: with two of them, the first
            // restore reports restored-1 and restored-2, the second restored-3 and restored-4.
            for (const Payment& payment : restorable_)
                restored.push_back({strCat("restored-", ++restoredCount_), payment, PaymentTransactionState::Restored, {}});
        }
    }
    // The transactions go out before the finish call. After a failure the list is empty, and the
    // sink gets only the finish call with the error.
    for (const TransactionUpdate& update : restored)
        deliverTransaction(update);
    if (std::shared_ptr<Sink> target = sink())
        target->providerDidFinishRestore(failure);
}

void ScriptedStoreProvider::finishTransaction(const std::string& transactionIdentifier)
{
    std::lock_guard lock(mutex_);
    // The identifier is recorded without a look at pending_, and again if it is finished twice.
    finished_.push_back(transactionIdentifier);
}

} // namespace platform::testing

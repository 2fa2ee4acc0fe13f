#pragma once
// PaymentTransaction: one payment on its way through the payment queue. The queue owns and updates
// it; observers read it.
//
// Life cycle: Purchasing → Purchased, Failed or Deferred (→ later Purchased or Failed); Restored for
// a purchase brought back by restoreCompletedTransactions. A transaction stays in the queue until
// the application finishes it.
//
// Thread: main thread.

#include "platform/core/Date.h"
#include "platform/core/Error.h"
#include "platform/store/StoreTypes.h"

#include <optional>
#include <string>

namespace platform {

enum class PaymentTransactionState { Purchasing = 0, Purchased = 1, Failed = 2, Restored = 3, Deferred = 4 };

class PaymentTransaction {
public:
    PaymentTransaction(std::string transactionIdentifier, Payment payment, PaymentTransactionState state)
        : transactionIdentifier_(std::move(transactionIdentifier)), payment_(std::move(payment)), state_(state)
    {
    }

    const Payment& payment() const { return payment_; }
    PaymentTransactionState transactionState() const { return state_; }
    // Unique per transaction; given when the queue takes the payment.
    const std::string& transactionIdentifier() const { return transactionIdentifier_; }
    // When the store charged or restored it; nothing before that.
    const std::optional<Date>& transactionDate() const { return transactionDate_; }
    // Why it failed (Failed only).
    const std::optional<Error>& error() const { return error_; }

    // Whether the store has settled it (the application may finish it then).
    bool isSettled() const
    {
        return state_ != PaymentTransactionState::Purchasing && state_ != PaymentTransactionState::Deferred;
    }

    // Used by the payment queue as the store answers.
    void update(PaymentTransactionState state, std::optional<Error> error, std::optional<Date> date)
    {
        state_ = state;
        error_ = std::move(error);
        transactionDate_ = date;
    }

private:
    std::string transactionIdentifier_;
    Payment payment_;
    PaymentTransactionState state_;
    std::optional<Date> transactionDate_;
    std::optional<Error> error_;
};

const char* toString(PaymentTransactionState state);

} // namespace platform

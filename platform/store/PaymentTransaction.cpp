/*
 * Gives each transaction state a fixed lower-case word for log lines; a value outside the enum
 * matches no case and yields "?".
 */
#include "platform/store/PaymentTransaction.h"

namespace platform {

const char* toString(PaymentTransactionState state)
{
    switch (state) {
    case PaymentTransactionState::Purchasing: return "purchasing";
    case PaymentTransactionState::Purchased: return "purchased";
    case PaymentTransactionState::Failed: return "failed";
    case PaymentTransactionState::Restored: return "restored";
    case PaymentTransactionState::Deferred: return "deferred";
    }
    return "?";
}

} // namespace platform

/*
 * Holds the process-wide provider, the link from a provider to its sink, and the provider that
 * refuses purchases. A ScopedStoreProvider swaps the shared slot and puts the earlier provider
 * back when it ends, so nested scopes must end in reverse order.
 */
#include "platform/store/StoreProvider.h"

#include "platform/core/SharedDefault.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

SharedDefault<StoreProvider>& installedProvider()
{
    // A function-local static is built on first use, so callers do not depend on the
    // initialization order of globals.
    static SharedDefault<StoreProvider> installed([] { return std::make_shared<UnavailableStoreProvider>(); });
    return installed;
}

} // namespace

std::shared_ptr<StoreProvider> StoreProvider::current()
{
    return installedProvider().get();
}

ScopedStoreProvider::ScopedStoreProvider(std::shared_ptr<StoreProvider> provider)
    : previous_(installedProvider().replace(std::move(provider)))
{
}

ScopedStoreProvider::~ScopedStoreProvider() { installedProvider().replace(std::move(previous_)); }

void StoreProvider::subscribe(std::weak_ptr<Sink> sink)
{
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

std::shared_ptr<StoreProvider::Sink> StoreProvider::sink() const
{
    // The lock covers only the pointer. The caller gets a strong reference and calls the sink
    // after the lock is released, so a sink may subscribe again without deadlock.
    std::lock_guard lock(sinkMutex_);
    return sink_.lock();
}

Error UnavailableStoreProvider::unavailableError()
{
    return Error::make(kStoreErrorDomain, StoreErrorPaymentNotAllowed, "Purchases are unavailable on this system.");
}


void UnavailableStoreProvider::requestProducts(const std::set<std::string>&, ProductsCompletion completion)
{
    // Completes before requestProducts returns, so a caller must be ready for the answer at once.
    completion(unavailableError());
}

void UnavailableStoreProvider::submitPayment(const std::string& transactionIdentifier, const Payment& payment)
{
    if (std::shared_ptr<Sink> target = sink())
        target->providerDidUpdateTransaction(
            {transactionIdentifier, payment, PaymentTransactionState::Failed, unavailableError()});
}

void UnavailableStoreProvider::restoreCompletedTransactions()
{
    if (std::shared_ptr<Sink> target = sink())
        target->providerDidFinishRestore(unavailableError());
}

} // namespace platform

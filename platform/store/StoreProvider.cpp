#include "platform/store/StoreProvider.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex currentMutex;
std::shared_ptr<StoreProvider>& installedProvider()
{
    static std::shared_ptr<StoreProvider> installed;
    return installed;
}

} // namespace

std::shared_ptr<StoreProvider> StoreProvider::current()
{
    std::lock_guard lock(currentMutex);
    std::shared_ptr<StoreProvider>& installed = installedProvider();
    if (!installed)
        installed = std::make_shared<UnavailableStoreProvider>();
    return installed;
}

ScopedStoreProvider::ScopedStoreProvider(std::shared_ptr<StoreProvider> provider)
{
    std::lock_guard lock(currentMutex);
    previous_ = std::exchange(installedProvider(), std::move(provider));
}

ScopedStoreProvider::~ScopedStoreProvider()
{
    std::lock_guard lock(currentMutex);
    installedProvider() = std::move(previous_);
}

void StoreProvider::subscribe(std::weak_ptr<Sink> sink)
{
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

std::shared_ptr<StoreProvider::Sink> StoreProvider::sink() const
{
    std::lock_guard lock(sinkMutex_);
    return sink_.lock();
}

Error UnavailableStoreProvider::unavailableError()
{
    return Error::make(kStoreErrorDomain, StoreErrorPaymentNotAllowed, "Purchases are unavailable on this system.");
}


void UnavailableStoreProvider::requestProducts(const std::set<std::string>&, ProductsCompletion completion)
{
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

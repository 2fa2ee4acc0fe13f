/*
 * Sends one product lookup to a store provider and passes the answer to the delegate. start hands
 * over a completion that may run on any thread; it posts to the main run loop, where answer checks
 * for cancellation and makes the delegate calls.
 */
#include "platform/store/ProductsRequest.h"

#include "platform/core/RunLoop.h"

namespace platform {

std::shared_ptr<ProductsRequest> ProductsRequest::make(std::set<std::string> productIdentifiers)
{
    return make(std::move(productIdentifiers), StoreProvider::current());
}

std::shared_ptr<ProductsRequest> ProductsRequest::make(std::set<std::string> productIdentifiers,
                                                       std::shared_ptr<StoreProvider> provider)
{
    return std::shared_ptr<ProductsRequest>(new ProductsRequest(std::move(productIdentifiers), std::move(provider)));
}

void ProductsRequest::start()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // A request cancelled before it starts is not sent, and a second start does not ask the
    // provider again.
    if (started_ || cancelled_)
        return;
    started_ = true;
    // The completion holds the request, so it lives until it has answered.
    provider_->requestProducts(productIdentifiers_, [self = shared_from_this()](Result<ProductsResponse> result) {
        RunLoop::main().post([self, result = std::move(result)] { self->answer(result); });
    });
}

void ProductsRequest::answer(const Result<ProductsResponse>& result)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Locked once for the whole answer, so the delegate survives from didReceiveResponse to
    // requestDidFinish even if its owner lets go in between.
    std::shared_ptr<ProductsRequestDelegate> delegate = delegate_.lock();
    if (cancelled_ || !delegate)
        return;
    if (!result) {
        delegate->didFailWithError(*this, result.error());
        return;
    }
    delegate->didReceiveResponse(*this, *result);
    if (!cancelled_) // the delegate may cancel while it reads the response
        delegate->requestDidFinish(*this);
}

} // namespace platform


#pragma once
// ProductsRequest: asks the store for the products with the given identifiers. The answer reaches
// the delegate on the main run loop: didReceiveResponse (the products the store knows and the
// identifiers it does not) then requestDidFinish, or didFailWithError. In the product no store
// exists, so every request fails with StoreErrorPaymentNotAllowed.
//
//   auto request = ProductsRequest::make({"no.ze.weather.premium"});
//   request->setDelegate(delegate);
//   request->start();
//
// Life cycle: 1. made  2. started (the request keeps itself alive until it has answered)
// 3. answered or cancelled: no delegate call after cancel(). A request starts once.
//
// The delegate is held weakly. Thread: main thread.

#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"
#include "platform/store/StoreProvider.h"

#include <memory>
#include <set>
#include <string>

namespace platform {

class ProductsRequest;

class ProductsRequestDelegate {
public:
    virtual ~ProductsRequestDelegate() = default;
    virtual void didReceiveResponse(ProductsRequest& request, const ProductsResponse& response) = 0;
    virtual void requestDidFinish(ProductsRequest& /*request*/) {}
    virtual void didFailWithError(ProductsRequest& /*request*/, const Error& /*error*/) {}
};

class ProductsRequest : public std::enable_shared_from_this<ProductsRequest> {
public:
    // A request to the process's current store provider, or to `provider`.
    static std::shared_ptr<ProductsRequest> make(std::set<std::string> productIdentifiers);
    static std::shared_ptr<ProductsRequest> make(std::set<std::string> productIdentifiers,
                                                 std::shared_ptr<StoreProvider> provider);

    const std::set<std::string>& productIdentifiers() const { return productIdentifiers_; }
    void setDelegate(std::weak_ptr<ProductsRequestDelegate> delegate) { delegate_ = std::move(delegate); }

    void start();
    void cancel() { cancelled_ = true; }

private:
    ProductsRequest(std::set<std::string> productIdentifiers, std::shared_ptr<StoreProvider> provider)
        : productIdentifiers_(std::move(productIdentifiers)), provider_(std::move(provider))
    {
    }
    void answer(const Result<ProductsResponse>& result);

    std::set<std::string> productIdentifiers_;
    std::shared_ptr<StoreProvider> provider_;
    std::weak_ptr<ProductsRequestDelegate> delegate_;
    bool started_ = false;
    bool cancelled_ = false;
    // Debug builds check that the object is used on the thread that made it.
    ThreadChecker threadChecker_;
};

} // namespace platform

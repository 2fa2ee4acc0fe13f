/*
 * Asks a scripted store for product details and compares what the request's delegate was told. The
 * fixture stocks one product, "premium"; ask() starts a request, drops its own reference, turns
 * the main run loop and returns the delegate's log. Answers come through the loop, so a test has
 * to run it before it looks. The last test does the same with no store installed.
 */
#include "platform/store/ProductsRequest.h"

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "tests/support/ScriptedStoreProvider.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing::ScriptedStoreProvider;

class ProductsRecorder : public ProductsRequestDelegate {
public:
    void didReceiveResponse(ProductsRequest&, const ProductsResponse& response) override
    {
        // Products come first and unknown identifiers after them, whatever order they were asked
        // in. The price is written by amount, so "29.00" shows as "29".
        for (const Product& p : response.products)
            log.push_back(strCat("product ", p.productIdentifier, " ", p.price.stringValue(), " ", p.currencyCode));
        for (const std::string& identifier : response.invalidProductIdentifiers)
            log.push_back("invalid " + identifier);
    }
    void requestDidFinish(ProductsRequest&) override { log.push_back("finished"); }
    void didFailWithError(ProductsRequest&, const Error& error) override { log.push_back(strCat("failed ", error.code())); }
    std::vector<std::string> log;
};

using Strings = std::vector<std::string>;

class ProductsRequestTest : public ::testing::Test {
protected:
    ProductsRequestTest()
    {
        store->addProduct({"premium", "Premium", "Forecasts without ads", *DecimalNumber::fromString("29.00"),
                           Locale("nb_NO"), "NOK"});
    }
    // Starts a request for `identifiers` that nobody else keeps, and returns what its delegate heard.
    Strings ask(std::set<std::string> identifiers)
    {
        auto recorder = std::make_shared<ProductsRecorder>();
        auto request = ProductsRequest::make(std::move(identifiers));
        request->setDelegate(recorder);
        request->start();
        // If the request did not hold on to itself, it would be destroyed here and the log would
        // stay empty.
        request.reset(); // it keeps itself alive until it has answered
        RunLoop::main().runUntilIdle();
        return recorder->log;
    }

    std::shared_ptr<ScriptedStoreProvider> store = std::make_shared<ScriptedStoreProvider>();
    // Initialized after `store`, which it takes as the provider to install.
    ScopedStoreProvider installed{store};
};

TEST_F(ProductsRequestTest, AnswersWithTheKnownProductsAndTheUnknownIdentifiers)
{
    EXPECT_EQ(ask({"premium", "gold"}), (Strings{"product premium 29 NOK", "invalid gold", "finished"}));
    // Applies to one request: the next ask() fails and the one after it succeeds. A failure is the
    // last word, with no "finished" after it.
    store->failNextProductsRequest(Error::make(kStoreErrorDomain, StoreErrorUnknown, "offline"));
    EXPECT_EQ(ask({"premium"}), Strings{"failed 0"});
    EXPECT_EQ(ask({"premium"}), (Strings{"product premium 29 NOK", "finished"}));
    // The failed request counts as well: one mixed, one failed and one good make three.
    EXPECT_EQ(store->productsRequestCount(), 3);
}

TEST_F(ProductsRequestTest, ACancelledRequestSaysNothingAndStartsOnce)
{
    auto recorder = std::make_shared<ProductsRecorder>();
    auto request = ProductsRequest::make({"premium"});
    request->setDelegate(recorder);
    request->start();
    // Has no effect on a request that is already started, so the store is asked once.
    request->start();
    // Comes before the loop turns, so the answer is not yet delivered, and the delegate then hears
    // neither a response, an end nor an error.
    request->cancel();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(recorder->log.empty());
    EXPECT_EQ(store->productsRequestCount(), 1);
}

TEST(ProductsRequestWithoutStoreTest, FailsAsUnavailable)
{
    auto recorder = std::make_shared<ProductsRecorder>();
    auto request = ProductsRequest::make({"premium"});
    request->setDelegate(recorder);
    request->start();
    RunLoop::main().runUntilIdle();
    // With no store the request still answers, using the same error code as a payment that is not
    // allowed.
    EXPECT_EQ(recorder->log, Strings{strCat("failed ", StoreErrorPaymentNotAllowed)});
}

} // namespace
} // namespace platform

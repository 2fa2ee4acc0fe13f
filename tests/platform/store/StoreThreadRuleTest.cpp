#include "platform/store/PaymentQueue.h"
#include "platform/store/ProductsRequest.h"
#include "tests/support/ScriptedStoreProvider.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

using testing::ScriptedStoreProvider;

#ifndef NDEBUG
// The payment queue and product requests live on the thread that made them; the store may answer
// from anywhere, but callers may not. Debug builds stop a call from another thread.
TEST(StoreThreadRuleDeathTest, CallsFromAnotherThreadStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto store = std::make_shared<ScriptedStoreProvider>();
    auto queue = PaymentQueue::make(store);
    auto request = ProductsRequest::make({"premium"}, store);
    EXPECT_DEATH(std::thread([&] { queue->addPayment(Payment{"premium"}); }).join(), "calledOnValidThread");
    EXPECT_DEATH(std::thread([&] { queue->restoreCompletedTransactions(); }).join(), "calledOnValidThread");
    EXPECT_DEATH(std::thread([&] { request->start(); }).join(), "calledOnValidThread");
    request->start();
}
#endif

} // namespace
} // namespace platform

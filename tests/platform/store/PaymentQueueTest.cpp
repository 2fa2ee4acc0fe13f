/*
 * Follows payments through a PaymentQueue, from addPayment() to finishTransaction(), with a
 * scripted store in place of a real one. A test acts on the queue or the store, turns the main run
 * loop, and compares the lines a recording observer wrote meanwhile. The queue passes store
 * answers on to observers through that loop, so nothing is heard until it runs. Settled
 * transactions stay in the queue until they are finished. The last two tests run without the
 * fixture and so start with no store provider installed.
 */
#include "platform/store/PaymentQueue.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "tests/support/ScriptedStoreProvider.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing::ScriptedStoreProvider;

// Writes down what the queue tells it, one line per transaction.
class TransactionRecorder : public PaymentTransactionObserver {
public:
    void updatedTransactions(PaymentQueue&, const TransactionList& transactions) override
    {
        for (const auto& t : transactions) {
            // A line reads "updated premium purchased", or "updated premium failed error 2" when
            // the transaction carries an error.
            std::string line = strCat("updated ", t->payment().productIdentifier, " ", toString(t->transactionState()));
            if (t->error())
                line += strCat(" error ", t->error()->code());
            log.push_back(line);
        }
        // Replaced on every call, so it holds the latest batch and not a history.
        last = transactions;
    }
    void removedTransactions(PaymentQueue&, const TransactionList& transactions) override
    {
        for (const auto& t : transactions)
            log.push_back("removed " + t->payment().productIdentifier);
    }
    void restoreCompletedTransactionsFinished(PaymentQueue&) override { log.push_back("restore finished"); }
    void restoreCompletedTransactionsFailedWithError(PaymentQueue&, const Error& error) override
    {
        log.push_back(strCat("restore failed ", error.code()));
    }

    // Leaves the log empty, so successive calls return separate stretches of events and a test
    // need not repeat lines it has already checked.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    TransactionList last;
};

class PaymentQueueTest : public ::testing::Test {
protected:
    // The members below are already initialized when this body runs, so the queue and the recorder
    // both exist.
    PaymentQueueTest() { queue->addTransactionObserver(recorder); }

    // Turns the main run loop and returns what the observer heard meanwhile.
    std::vector<std::string> heard()
    {
        RunLoop::main().runUntilIdle();
        return recorder->takeLog();
    }
    // Gives the identifier of the last pending payment, or an empty string when the store has
    // none. Tests use it to answer the payment they have just added.
    std::string pendingIdentifier() const
    {
        auto pending = store->pendingPayments();
        return pending.empty() ? "" : pending.back().transactionIdentifier;
    }

    // Time stands still unless a test moves it, so a transaction date can be compared with now()
    // for exact equality.
    ScopedManualClock clock;
    ScopedLogCapture logs;
    std::shared_ptr<ScriptedStoreProvider> store = std::make_shared<ScriptedStoreProvider>();
    // Has to come before `queue`: defaultQueue() depends on the provider installed at the time of
    // the call. Members are destroyed in reverse, so the fixture lets go of the queue before this
    // provider is uninstalled.
    ScopedStoreProvider installed{store};
    std::shared_ptr<PaymentQueue> queue = PaymentQueue::defaultQueue();
    std::shared_ptr<TransactionRecorder> recorder = std::make_shared<TransactionRecorder>();
};

using Strings = std::vector<std::string>;

TEST_F(PaymentQueueTest, APurchaseGoesFromPurchasingToPurchasedAndLeavesWhenFinished)
{
    queue->addPayment({"premium", 2});
    EXPECT_TRUE(recorder->log.empty()); // never inside the call
    EXPECT_EQ(heard(), Strings{"updated premium purchasing"});
    ASSERT_EQ(queue->transactions().size(), 1u);
    // The queue updates this same object as the store answers, so the pointer taken here later
    // shows the purchased state and its date.
    std::shared_ptr<PaymentTransaction> transaction = queue->transactions().front();
    EXPECT_EQ(transaction->transactionIdentifier(), pendingIdentifier());
    EXPECT_EQ(transaction->payment().quantity, 2);
    // The date is set when the store settles the payment, not when the payment is added.
    EXPECT_FALSE(transaction->transactionDate());

    ASSERT_TRUE(store->completePayment(pendingIdentifier(), PaymentTransactionState::Purchased));
    EXPECT_EQ(heard(), Strings{"updated premium purchased"});
    EXPECT_EQ(transaction->transactionDate(), clock->now());
    EXPECT_TRUE(store->pendingPayments().empty());

    // The transaction leaves the queue and the store is told within this call; the observer hears
    // of the removal only once the loop turns.
    queue->finishTransaction(transaction);
    EXPECT_TRUE(queue->transactions().empty());
    EXPECT_EQ(store->finishedTransactions(), Strings{transaction->transactionIdentifier()});
    EXPECT_EQ(heard(), Strings{"removed premium"});
}

TEST_F(PaymentQueueTest, OnlySettledTransactionsCanBeFinished)
{
    queue->addPayment({"premium", 1});
    heard();
    std::shared_ptr<PaymentTransaction> transaction = queue->transactions().front();
    // Refused with a log line, and the transaction stays where it is. Dropping it here would lose
    // the outcome the store has yet to report.
    queue->finishTransaction(transaction); // still purchasing
    EXPECT_TRUE(logs.contains("while it is purchasing"));

    // Deferred is not a final state: the payment stays pending in the store, which is why
    // pendingIdentifier() still finds it for the failure below.
    store->completePayment(pendingIdentifier(), PaymentTransactionState::Deferred); // waits for a parent's approval
    EXPECT_EQ(heard(), Strings{"updated premium deferred"});
    queue->finishTransaction(transaction);
    EXPECT_TRUE(logs.contains("while it is deferred"));
    EXPECT_EQ(queue->transactions().size(), 1u);

    store->completePayment(pendingIdentifier(), PaymentTransactionState::Failed,
                           Error::make(kStoreErrorDomain, StoreErrorPaymentCancelled, "Cancelled"));
    EXPECT_EQ(heard(), Strings{"updated premium failed error 2"});
    queue->finishTransaction(transaction);
    // The second call finds nothing to remove and just logs, so the observer gets one "removed"
    // line and not two.
    queue->finishTransaction(transaction); // gone already
    EXPECT_TRUE(logs.contains("not in the queue"));
    EXPECT_EQ(heard(), Strings{"removed premium"});

    // The store repeating itself about a settled transaction changes nothing.
    queue->addPayment({"extra", 1});
    heard();
    std::shared_ptr<PaymentTransaction> extra = queue->transactions().back();
    store->completePayment(extra->transactionIdentifier(), PaymentTransactionState::Purchased);
    heard();
    // Claims a failure for a purchase already reported as purchased. The first outcome stands and
    // observers are not called again.
    store->deliverTransaction({extra->transactionIdentifier(), {"extra", 1}, PaymentTransactionState::Failed, {}});
    EXPECT_TRUE(heard().empty());
    EXPECT_TRUE(logs.contains("again after it was settled"));
    EXPECT_EQ(extra->transactionState(), PaymentTransactionState::Purchased);
}

TEST_F(PaymentQueueTest, PaymentsTheStoreCouldNeverTakeFailAtOnce)
{
    struct Case {
        const char* name;
        Payment payment;
    } cases[] = {{"no product", {"", 1}}, {"no quantity", {"premium", 0}}, {"negative quantity", {"premium", -3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue->addPayment(c.payment);
        // These payments are turned down before they reach the store, so there is no "purchasing"
        // line first. With an empty product identifier the expected text has two spaces after
        // "updated".
        EXPECT_EQ(heard(), Strings{strCat("updated ", c.payment.productIdentifier, " failed error ", StoreErrorPaymentInvalid)});
    }
    EXPECT_TRUE(store->pendingPayments().empty());
    EXPECT_EQ(queue->transactions().size(), 3u); // failed ones wait to be finished like any other
}

TEST_F(PaymentQueueTest, AUserWhoMayNotBuyHasPaymentsFail)
{
    EXPECT_TRUE(PaymentQueue::canMakePayments());
    store->setCanMakePayments(false);
    EXPECT_FALSE(PaymentQueue::canMakePayments());
    queue->addPayment({"premium", 1});
    // Unlike an invalid payment, this one does enter the purchasing state. Both updates arrive in
    // one turn of the loop, in order.
    EXPECT_EQ(heard(), (Strings{"updated premium purchasing", strCat("updated premium failed error ", StoreErrorPaymentNotAllowed)}));
}

TEST_F(PaymentQueueTest, RestoreBringsBackPurchasesThenSaysItIsDone)
{
    store->addRestorablePurchase({"premium", 1});
    store->addRestorablePurchase({"no-ads", 1});
    queue->restoreCompletedTransactions();
    // Restored purchases are announced before the end of the restore, so an observer can take
    // "restore finished" as the sign that it has seen them all.
    EXPECT_EQ(heard(), (Strings{"updated premium restored", "updated no-ads restored", "restore finished"}));
    EXPECT_EQ(queue->transactions().size(), 2u);
    EXPECT_TRUE(queue->transactions().front()->transactionDate());

    // Affects the next restore alone. The store still holds both purchases, yet the observer hears
    // the failure and no restored lines.
    store->failNextRestore(Error::make(kStoreErrorDomain, StoreErrorUnknown, "No connection"));
    queue->restoreCompletedTransactions();
    EXPECT_EQ(heard(), Strings{"restore failed 0"});
}

TEST_F(PaymentQueueTest, TransactionsLeftInTheQueueReachObserversAddedLater)
{
    // Observers are removed by address, so the caller passes the raw pointer of the one it added.
    queue->removeTransactionObserver(recorder.get());
    // The queue accepts a transaction for which it has no payment of its own, and keeps it
    // although nobody is listening.
    store->deliverTransaction({"from-last-run", {"premium", 1}, PaymentTransactionState::Purchased, {}});
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(recorder->log.empty()); // removed observers hear nothing
    ASSERT_EQ(queue->transactions().size(), 1u);

    auto late = std::make_shared<TransactionRecorder>();
    // Adding an observer makes the queue report the transactions it already holds, again through
    // the run loop. This is how an app learns of purchases that arrived before it was ready.
    queue->addTransactionObserver(late);
    queue->addTransactionObserver(late); // twice: once
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(late->log, Strings{"updated premium purchased"});
    EXPECT_EQ(late->last.front()->transactionIdentifier(), "from-last-run");
}

TEST(PaymentQueueWithoutStoreTest, ThePaymentsFailAsUnavailable)
{
    // No provider installed: the product's situation.
    EXPECT_FALSE(PaymentQueue::canMakePayments());
    auto recorder = std::make_shared<TransactionRecorder>();
    std::shared_ptr<PaymentQueue> queue = PaymentQueue::defaultQueue();
    queue->addTransactionObserver(recorder);
    queue->addPayment({"premium", 1});
    queue->restoreCompletedTransactions();
    RunLoop::main().runUntilIdle();
    const std::string notAllowed = strCat(StoreErrorPaymentNotAllowed);
    // Both calls are answered in one turn of the loop, in the order they were made. The restore
    // fails with the same code as the payment.
    EXPECT_EQ(recorder->log, (Strings{"updated premium purchasing", "updated premium failed error " + notAllowed,
                                      "restore failed " + notAllowed}));
    EXPECT_EQ(queue->transactions().front()->error()->localizedDescription(), "Purchases are unavailable on this system.");
    // A transaction that failed for want of a store still has to be finished before it leaves the
    // queue.
    queue->finishTransaction(queue->transactions().front());
    EXPECT_TRUE(queue->transactions().empty());
}

TEST(PaymentQueueWithoutStoreTest, TheDefaultQueueFollowsTheInstalledProvider)
{
    // Held through the whole test, so a different queue cannot reuse its address and the
    // comparisons below mean what they say.
    std::shared_ptr<PaymentQueue> product = PaymentQueue::defaultQueue();
    EXPECT_EQ(PaymentQueue::defaultQueue(), product);
    {
        ScopedStoreProvider installed(std::make_shared<ScriptedStoreProvider>());
        EXPECT_NE(PaymentQueue::defaultQueue(), product);
        EXPECT_TRUE(PaymentQueue::canMakePayments());
    }
    // The provider went with the scope above, so purchases are unavailable again.
    EXPECT_FALSE(PaymentQueue::canMakePayments());
}

} // namespace
} // namespace platform

/*
 * Runs sub-operations by wrapping two of their callbacks: the async completion records an outcome,
 * and the finished hook then checks whether all outcomes are in. Outcomes and completion attempts
 * go through one serial queue, while the mutex guards the operation list and the started flag. The
 * list must be set before main() copies it, and each operation is wrapped before it is queued.
 */
#include "services/kithost/HBRCompoundOperation.h"

#include "platform/core/Log.h"

std::shared_ptr<HBRCompoundOperation> HBRCompoundOperation::create()
{
    return std::shared_ptr<HBRCompoundOperation>(new HBRCompoundOperation());
}

HBRCompoundOperation::HBRCompoundOperation()
    : compoundQueue_(platform::OperationQueue::create("com.harborkit.HBRCompoundOperation.compound-queue")),
      countingQueue_(platform::DispatchQueue::create("com.harborkit.HBRCompoundOperation.dispatch-queue.counting-queue"))
{
}

std::vector<std::shared_ptr<HBRAsyncOperation>> HBRCompoundOperation::operations() const
{
    std::lock_guard guard(mutex_);
    return operations_;
}

void HBRCompoundOperation::setOperations(std::vector<std::shared_ptr<HBRAsyncOperation>> operations)
{
    std::lock_guard guard(mutex_);
    operations_ = std::move(operations);
}

// Reads through the counting queue, so it waits for an outcome being recorded.
// attemptCompoundCompletion reads the fields directly because it already runs there.
std::uint64_t HBRCompoundOperation::completedOperations() const
{
    std::uint64_t count = 0;
    countingQueue_->sync([&] { count = completedOperations_; });
    return count;
}

std::vector<platform::Error> HBRCompoundOperation::errors() const
{
    std::vector<platform::Error> copy;
    countingQueue_->sync([&] { copy = errors_; });
    return copy;
}

void HBRCompoundOperation::main()
{
    // Works on a copy so that the mutex isn't held while operations are queued and may already be
    // running.
    std::vector<std::shared_ptr<HBRAsyncOperation>> operations;
    {
        std::lock_guard guard(mutex_);
        started_ = true;
        operations = operations_;
    }
    for (const auto& operation : operations) {
        // Both callbacks must be in place before addOperation: an operation that finished without
        // them would never be counted, and the total would never be reached.
        injectCompoundAsyncCompletionInOperation(operation);
        injectCompoundSyncCompletionInOperation(operation);
        compoundQueue_->addOperation(operation);
    }
}

void HBRCompoundOperation::injectCompoundAsyncCompletionInOperation(const std::shared_ptr<HBRAsyncOperation>& operation)
{
    AsyncCompletion earlier = operation->asyncCompletion();
    // The compound owns its operations and they own this closure, so a strong pointer here would
    // keep them all alive in a cycle.
    std::weak_ptr<HBRCompoundOperation> weakSelf =
        std::static_pointer_cast<HBRCompoundOperation>(shared_from_this());
    operation->setAsyncCompletion([weakSelf, earlier](const std::optional<platform::Error>& error) {
        auto self = weakSelf.lock();
        if (!self) {
            if (earlier)
                earlier(error);
            return;
        }
        // The operation's own completion runs on the counting queue, so those of two siblings
        // don't overlap. Its outcome is recorded in a separate step after it returns.
        if (earlier)
            self->countingQueue_->sync([&] { earlier(error); });
        self->updateCompletionCountsWithError(error);
    });
}

void HBRCompoundOperation::injectCompoundSyncCompletionInOperation(const std::shared_ptr<HBRAsyncOperation>& operation)
{
    // The platform operation runs its own completion block inside finish(); the hook runs right after
    // it, so the sub-operation's completion block still comes before the compound's attempt.
    std::weak_ptr<HBRCompoundOperation> weakSelf =
        std::static_pointer_cast<HBRCompoundOperation>(shared_from_this());
    operation->setFinishedHook([weakSelf] {
        if (auto self = weakSelf.lock())
            self->countingQueue_->sync([&] { self->attemptCompoundCompletion(); });
    });
}

// Each report adds to exactly one of the two tallies, so their sum is the number of operations
// that have reported.
void HBRCompoundOperation::updateCompletionCountsWithError(const std::optional<platform::Error>& error)
{
    countingQueue_->sync([&] {
        if (error)
            errors_.push_back(*error);
        else
            ++completedOperations_;
    });
}

void HBRCompoundOperation::attemptCompoundCompletion()
{
    if (isCancelled()) {
        platform::Dictionary info;
        info.set(platform::kLocalizedDescriptionKey, platform::strCat(name(), " cancelled"));
        finishWithError(platform::Error(kHBRCompoundOperationErrorDomain, kHBRCompoundOperationErrorCancelled, info));
        // A later attempt finds no completion to call.
        setAsyncCompletion(nullptr);
        return;
    }
    std::size_t total = operations().size();
    // With three operations, one success and one failure give 1 + 1, so the attempt returns; a
    // second success makes 2 + 1 and the compound finishes with the one error.
    if (completedOperations_ + errors_.size() != total)
        return;
    if (errors_.empty()) {
        finishWithError(std::nullopt);
        return;
    }
    platform::Array underlying;
    // Each error is flattened to its domain, code and user info so that it can be carried inside a
    // dictionary value.
    for (const platform::Error& error : errors_) {
        platform::Dictionary entry;
        entry.set("domain", error.domain());
        entry.set("code", error.code());
        entry.set("userInfo", error.userInfo());
        underlying.push_back(std::move(entry));
    }
    platform::Dictionary info;
    info.set(kHBRCompoundOperationUnderlyingErrorsKey, std::move(underlying));
    finishWithError(platform::Error(kHBRCompoundOperationErrorDomain, kHBRCompoundOperationErrorSubOperationFailed, info));
}

void HBRCompoundOperation::cancel()
{
    bool started = false;
    std::vector<std::shared_ptr<HBRAsyncOperation>> operations;
    {
        // The flag and the list are read under one lock, matching main(), which sets the flag and
        // copies the list under the same lock.
        std::lock_guard guard(mutex_);
        started = started_;
        operations = operations_;
    }
    if (started) {
        // Mark the compound first so the attempt below, and any later one, sees the cancellation.
        Operation::cancel();
        compoundQueue_->cancelAllOperations();
        countingQueue_->sync([&] { attemptCompoundCompletion(); });
        return;
    }
    // Before the start, all operations are marked cancelled before the first is queued, so none
    // enters the queue unmarked. They carry no compound callbacks here, so their ends aren't
    // counted.
    for (const auto& operation : operations)
        operation->Operation::cancel();
    for (const auto& operation : operations)
        compoundQueue_->addOperation(operation);
    Operation::cancel();
}

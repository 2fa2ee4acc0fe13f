/*
 * Carries an operation from start to its reported end, guarding its callbacks and done flag with
 * one lock.
 */
#include "services/kithost/HBRAsyncOperation.h"

void HBRAsyncOperation::start()
{
    if (checkForCancellation())
        return;
    // Marked before main(), which may itself finish the operation before returning.
    markStarted();
    main();
}

void HBRAsyncOperation::finishWithError(const std::optional<platform::Error>& error)
{
    // The completion runs on a copy, outside the lock, and before the operation counts as
    // finished. Only markDone() ignores repeats, so a second call here would run the completion
    // again.
    if (AsyncCompletion completion = asyncCompletion())
        completion(error);
    markDone();
}

HBRAsyncOperation::AsyncCompletion HBRAsyncOperation::asyncCompletion() const
{
    std::lock_guard guard(lock_);
    return asyncCompletion_;
}

void HBRAsyncOperation::setAsyncCompletion(AsyncCompletion completion)
{
    std::lock_guard guard(lock_);
    asyncCompletion_ = std::move(completion);
}

bool HBRAsyncOperation::checkForCancellation()
{
    if (!isCancelled())
        return false;
    markDone();
    return true;
}

void HBRAsyncOperation::markStarted()
{
    setExecuting();
}

void HBRAsyncOperation::markDone()
{
    // A second finish (a late report after cancellation) changes nothing and runs no hook again.
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        if (done_)
            return;
        done_ = true;
        hook = finishedHook_;
    }
    // Called after the lock is released; done_, set under it, lets only one caller get this far.
    finish();
    if (hook)
        hook();
}

void HBRAsyncOperation::setFinishedHook(std::function<void()> hook)
{
    std::lock_guard guard(lock_);
    finishedHook_ = std::move(hook);
}

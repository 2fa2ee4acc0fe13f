#pragma once
// HBRAsyncOperation: an operation that ends when the work it started reports back, often on another
// thread, rather than when main() returns. A subclass starts its work in main() and ends, on any
// thread, with finishWithError(). An operation cancelled before it starts ends at once, without
// main() or its asyncCompletion.
//
// The executing and finished flags are the platform Operation's own, so an OperationQueue sees them.
//
// Thread: any. start() runs on the queue that starts the operation; finishWithError() may be called
// from any thread, once.

#include "platform/core/Error.h"
#include "platform/core/OperationQueue.h"

#include <functional>
#include <mutex>
#include <optional>

class HBRAsyncOperation : public platform::Operation {
public:
    using AsyncCompletion = std::function<void(const std::optional<platform::Error>&)>;

    bool isAsynchronous() const override { return true; }
    bool isConcurrent() const { return true; }

    void start() override;
    // Calls asyncCompletion (when set) with `error`, then marks the operation finished.
    void finishWithError(const std::optional<platform::Error>& error);

    AsyncCompletion asyncCompletion() const;
    void setAsyncCompletion(AsyncCompletion completion);

protected:
    HBRAsyncOperation() = default;

    // If cancelled: finishes the operation and answers true.
    bool checkForCancellation();
    void markStarted();
    void markDone();

private:
    friend class HBRCompoundOperation;
    // Runs after the operation has finished and its completion block has run; the compound operation
    // counts on it to attempt its own completion.
    void setFinishedHook(std::function<void()> hook);

    mutable std::recursive_mutex lock_;
    AsyncCompletion asyncCompletion_;
    std::function<void()> finishedHook_;
    bool done_ = false;
};

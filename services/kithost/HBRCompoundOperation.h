#pragma once
// HBRCompoundOperation: runs a list of asynchronous operations side by side on its own queue and
// finishes once every one has reported: with no error when all succeeded, else with error -3 whose
// user info holds every sub-operation's error, in the order they arrived. One failure does not stop
// the others. Cancelled, it finishes with error -2 at the first completion attempt.
//
// Each sub-operation's own asyncCompletion and completion block still run, before the compound
// counts its outcome or attempts to finish.
//
// Thread: any. Counting and completion attempts run on the serial counting queue. Sub-operations
// hold the compound weakly.

#include "services/kithost/HBRAsyncOperation.h"

#include "platform/core/DispatchQueue.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr const char* kHBRCompoundOperationErrorDomain = "com.harborkit.HBRCompoundOperation.error";
inline constexpr const char* kHBRCompoundOperationUnderlyingErrorsKey =
    "com.harborkit.HBRCompoundOperation.error.user-info-key.underlying-errors";
inline constexpr std::int64_t kHBRCompoundOperationErrorCancelled = -2;
inline constexpr std::int64_t kHBRCompoundOperationErrorSubOperationFailed = -3;

class HBRCompoundOperation : public HBRAsyncOperation {
public:
    static std::shared_ptr<HBRCompoundOperation> create();

    std::vector<std::shared_ptr<HBRAsyncOperation>> operations() const;
    // Set before the compound starts.
    void setOperations(std::vector<std::shared_ptr<HBRAsyncOperation>> operations);

    void main() override;
    // Cancels the sub-operations and then the compound. Call it on the compound itself (the base
    // Operation::cancel only marks the compound).
    void cancel();

    std::uint64_t completedOperations() const;
    std::vector<platform::Error> errors() const;

private:
    HBRCompoundOperation();
    void injectCompoundAsyncCompletionInOperation(const std::shared_ptr<HBRAsyncOperation>& operation);
    void injectCompoundSyncCompletionInOperation(const std::shared_ptr<HBRAsyncOperation>& operation);
    void updateCompletionCountsWithError(const std::optional<platform::Error>& error);
    // Runs on the counting queue.
    void attemptCompoundCompletion();

    const std::shared_ptr<platform::OperationQueue> compoundQueue_;
    const std::shared_ptr<platform::DispatchQueue> countingQueue_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<HBRAsyncOperation>> operations_;
    bool started_ = false;
    // Touched only on countingQueue_.
    std::uint64_t completedOperations_ = 0;
    std::vector<platform::Error> errors_;
};

#pragma once
// MDYThreadArrayOperation: the base of the operations that work on the frames of a report's threads
// (symbolicate, demangle, write). The three share one thread array, each thread its frames in stack
// order (innermost first), and run one after the other on the processing thread.
//
// Thread: the operations run synchronously (start()) on one thread.

#include "services/crash/MDYStackFrame.h"

#include "platform/core/OperationQueue.h"

#include <functional>
#include <memory>
#include <vector>

using MDYThreadArray = std::vector<std::vector<std::shared_ptr<MDYStackFrame>>>;

class MDYThreadArrayOperation : public platform::Operation {
public:
    explicit MDYThreadArrayOperation(std::shared_ptr<MDYThreadArray> threadArray) : threadArray_(std::move(threadArray)) {}
    const std::shared_ptr<MDYThreadArray>& threadArray() const { return threadArray_; }

    // Every frame, thread by thread. A cancelled operation abandons the rest of the current thread.
    void enumerateFramesWithBlock(const std::function<void(MDYStackFrame& frame)>& block) const;

private:
    const std::shared_ptr<MDYThreadArray> threadArray_;
};

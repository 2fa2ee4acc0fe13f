/*
 * Hands frames to the block by reference, so its changes land in the thread array the operations
 * share.
 */
#include "services/crash/kit/MDYThreadArrayOperation.h"

void MDYThreadArrayOperation::enumerateFramesWithBlock(const std::function<void(MDYStackFrame& frame)>& block) const
{
    for (const auto& thread : *threadArray_) {
        for (const auto& frame : thread) {
            block(*frame);
            if (isCancelled())
                break;
        }
    }
}

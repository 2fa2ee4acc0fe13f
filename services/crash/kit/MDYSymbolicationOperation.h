#pragma once
// MDYSymbolicationOperation: resolves every frame of the thread array with a symbol resolver.
//
// Thread: runs synchronously on the processing thread.

#include "services/crash/kit/MDYSymbolResolver.h"
#include "services/crash/kit/MDYThreadArrayOperation.h"

class MDYSymbolicationOperation final : public MDYThreadArrayOperation {
public:
    MDYSymbolicationOperation(std::shared_ptr<MDYThreadArray> threadArray, std::shared_ptr<const MDYSymbolResolver> resolver)
        : MDYThreadArrayOperation(std::move(threadArray)), symbolResolver_(std::move(resolver))
    {
    }
    void main() override
    {
        enumerateFramesWithBlock([this](MDYStackFrame& frame) { symbolResolver_->updateStackFrame(frame); });
    }

private:
    const std::shared_ptr<const MDYSymbolResolver> symbolResolver_;
};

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
        // Each thread's first frame is its own pc; the rest are return addresses.
        for (const auto& thread : *threadArray()) {
            for (size_t i = 0; i < thread.size() && !isCancelled(); ++i)
                symbolResolver_->updateStackFrame(*thread[i],
                    i == 0 ? MDYSymbolResolver::AddressKind::ProgramCounter : MDYSymbolResolver::AddressKind::ReturnAddress);
        }
    }

private:
    const std::shared_ptr<const MDYSymbolResolver> symbolResolver_;
};

#pragma once
// MDYSerializeSymbolicatedFramesOperation: writes the thread array as the companion record
//   {"threads":[[{"symbol":…,"raw_symbol":…,"offset":…,"library":…,"file":…,"line":…},…],…]}
// "raw_symbol" is left out when it equals "symbol"; "file" and "line" are there only when the
// image's debug information names them; other unresolved values are null. The file is written
// under a hidden temporary name and renamed into place, so a companion is whole or absent.
//
// Thread: runs synchronously on the processing thread.

#include "services/crash/kit/MDYThreadArrayOperation.h"

#include <string>

class MDYSerializeSymbolicatedFramesOperation final : public MDYThreadArrayOperation {
public:
    MDYSerializeSymbolicatedFramesOperation(std::shared_ptr<MDYThreadArray> threadArray, std::string outputPath)
        : MDYThreadArrayOperation(std::move(threadArray)), outputPath_(std::move(outputPath))
    {
    }
    const std::string& outputPath() const { return outputPath_; }
    void main() override;

private:
    const std::string outputPath_;
};

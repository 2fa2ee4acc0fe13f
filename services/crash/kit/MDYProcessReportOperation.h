#pragma once
// MDYProcessReportOperation: symbolicates one report of an earlier run. For each crash record of the
// report that holds thread stacks it writes "<record>.symbolicated" beside it (the format of
// MDYSerializeSymbolicatedFramesOperation), which the packager sends with the other files. A report
// whose binary-image record cannot be read is left as it is.
//
// A report moved into "processing" by a launch that ended before symbolicating it (a crash in a
// row of crashing launches) lacks its companions: isProcessed tells, so the next launch
// symbolicates it before packaging it.
//
// Thread: runs synchronously on the thread of the reports controller's pipeline.

#include "services/crash/kit/MDYInternalReport.h"
#include "services/crash/kit/MDYSymbolResolver.h"
#include "services/crash/kit/MDYThreadArrayOperation.h"

#include "platform/core/OperationQueue.h"

#include <memory>
#include <optional>
#include <string>

class MDYProcessReportOperation final : public platform::Operation {
public:
    MDYProcessReportOperation(std::shared_ptr<MDYInternalReport> report, std::shared_ptr<MDYSymbolResolver> resolver)
        : report_(std::move(report)), symbolResolver_(std::move(resolver))
    {
    }
    const std::shared_ptr<MDYInternalReport>& report() const { return report_; }
    std::string binaryImagePath() const { return report_->binaryImagePath(); }

    void main() override;

    // The threads' frames of a crash record ("threads" of its first line that has them).
    static std::shared_ptr<MDYThreadArray> threadArrayFromFile(const std::string& path);
    static std::shared_ptr<MDYThreadArray> threadArrayFromSections(const std::vector<nlohmann::json>& sections);
    // Whether every crash record of the report that holds stacks has a companion with its frames
    // (a companion cut short by the end of its process counts as missing).
    static bool isProcessed(const MDYInternalReport& report);
    static bool symbolicateFile(const std::string& path, const std::shared_ptr<MDYSymbolResolver>& resolver);

private:
    const std::shared_ptr<MDYInternalReport> report_;
    const std::shared_ptr<MDYSymbolResolver> symbolResolver_;
};

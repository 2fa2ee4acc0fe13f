#pragma once
// MDYPackageReportOperation: turns a processed report directory into one multipart MIME file in
// "prepared", the body of its upload:
//
//   api_key     (value part, when the report has a key)
//   report_id   (value part)
//   <file name> one part per visible file of the directory (not the ".gz" copies), in listing order:
//               filename "<name>.gz", type application/x-gzip, the gzip of the file. The compressed
//               copy is kept beside the source, so a later attempt finds it.
//
// A file that cannot be compressed is sent as it is, typed text/plain and named without ".gz" (a
// name ending in ".gz" would claim a compression the bytes do not have). A damaged file is either
// set aside with one line and left out (what is no file of the kit's; a crash, exception or error
// record holding no whole line: MDYInternalReport) or sent as it is (any other, a record with a
// line cut short among whole ones). Other empty files have nothing to send and are skipped.
//
// The package is written under a hidden name and renamed to "<boundary>.multipartmime" only once
// every byte is on disk: a failed write or a cancelled operation leaves no package (finalPath stays
// empty). Just before the rename the report directory gets a hidden file ".package" naming its
// package, so the directory can be kept until the server accepted that package and recognised at
// the next launch (MDYReportsController). The package is locked (MDYRunLock) before it takes its
// name; the lock goes to whoever takes the package to the server (takeClaim).
//
// Thread: runs synchronously on the thread of the reports controller's pipeline.

#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYInternalReport.h"
#include "services/crash/kit/MDYRunLock.h"

#include "platform/core/OperationQueue.h"
#include "platform/core/Value.h"

#include <memory>
#include <optional>
#include <string>

class HBRMultipartMimeStreamEncoder;

// The hidden file of a report directory that names its package in "prepared".
inline constexpr const char* kMDYPackageMarkerName = ".package";

class MDYPackageReportOperation final : public platform::Operation {
public:
    MDYPackageReportOperation(std::shared_ptr<MDYInternalReport> report, std::shared_ptr<const MDYFileManager> fileManager)
        : report_(std::move(report)), fileManager_(std::move(fileManager))
    {
    }

    void main() override;
    const std::optional<std::string>& finalPath() const { return finalPath_; }
    // The lock on the package at finalPath; empty when there is none, or once taken.
    MDYRunLock takeClaim() { return std::move(claim_); }

    const std::string& reportPath() const { return report_->path(); }
    std::string destinationDirectory() const { return fileManager_->preparedPath(); }
    std::string packagedPathWithName(const std::string& name) const
    {
        return destinationDirectory() + "/" + name + ".multipartmime";
    }

    // Adds one file part for `path` (contents `data`); false when nothing could be added.
    bool encode(HBRMultipartMimeStreamEncoder& encoder, const platform::Data& data, const std::string& path);
    // Writes the gzip of `data` to `path` (0600); false when any of it failed.
    static bool compressData(const platform::Data& data, const std::string& path);

private:
    const std::shared_ptr<MDYInternalReport> report_;
    const std::shared_ptr<const MDYFileManager> fileManager_;
    std::optional<std::string> finalPath_;
    MDYRunLock claim_;
};

#pragma once
// MDYReportsController: takes one report of an earlier run to an upload. The pipeline, on the calling
// thread:
//   1. (with processing) move the directory active → processing; symbolicate it (also without,
//      when a report found in "processing" lacks its symbolicated companions);
//   2. package it into "prepared" (when packaging is on);
//   3. hand the package to the upload client (when submission is on).
// The package and then its report directory are removed once the server accepted the package; until
// then both stay, so nothing of a report is lost to a failed upload or a killed process. What can
// never be sent goes at once, with a console line: a package that no longer reads back as it was
// written (MDYPackageReader: cut short, zeroed, changed) is set aside before it is sent and its
// report packaged again from its records; a package the server refused itself (400, 413 or
// 422, kHBRBodyRefusedStatuses) with its report directory, and an empty package (its report
// directory, if one names it, is packaged again). Any other refusal keeps both. A report
// directory in "processing" whose package (named by its ".package" file) still waits in "prepared"
// is left to that package at the next launch; one whose package is gone was sent, and is removed.
// A report is claimed by the package its directory names: another package holding the same report
// under another name (written anew with that name's boundary, or a byte copy) is set aside with one
// line saying it is a copy, whatever order the packages are listed in.
//
// Processes sharing the container take each report once: the caller claims a report directory or a
// package (MDYReportClaims) before handing it here, a package made here is claimed as it is made,
// and the claims go once the server took the package and it was removed.
//
// Upload request: POST <ReportsEndpoint>/sdk-api/v1/platforms/ios/apps/<bundle id, "/" → "_">/reports
// with the kit's fixed headers, the API key, the multipart type of the package's boundary (the
// package file's name) and its length; time-out 10 s, or 2 s for an urgent synchronous upload.
//
// The reports processed one after another on the work queue share one symbol resolver: they mostly
// come from the same build and libraries, so each image file (its symbol tables, its debug file) is
// opened and read once, not once a report. It is let go once the queue has run through what was
// waiting when it was made. A call from any other thread (the start thread's urgent report)
// symbolicates with a resolver of its own.
//
// Thread: the pipeline runs on whichever thread calls it (the start thread for the urgent report,
// the work queue otherwise); one call at a time.

#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYInternalReport.h"
#include "services/crash/kit/MDYNetworkClient.h"
#include "services/crash/kit/MDYPackageReader.h"
#include "services/crash/kit/MDYRunLock.h"
#include "services/crash/kit/MDYSettings.h"
#include "services/crash/kit/MDYSymbolResolver.h"

#include "platform/core/Error.h"
#include "platform/core/OperationQueue.h"
#include "platform/net/URLRequest.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MDYReportsController;

class MDYReportsControllerDelegate {
public:
    virtual ~MDYReportsControllerDelegate() = default;
    virtual std::shared_ptr<MDYSettings> settingsForReportsController(MDYReportsController& controller) = 0;
    virtual std::optional<std::string> APIKeyForReportsController(MDYReportsController& controller) = 0;
    virtual std::string bundleIdentifierForReportsController(MDYReportsController& controller) = 0;
    virtual void reportsControllerDidCompletePackageSubmission(MDYReportsController& controller, const std::string& path,
        const std::optional<platform::Error>& error) = 0;
    virtual void reportsControllerDidCompleteAllSubmissions(MDYReportsController&) {}
};

class MDYReportsController {
public:
    // Without `claims`, the controller keeps its own (a controller alone in its process).
    MDYReportsController(std::shared_ptr<platform::OperationQueue> queue, std::weak_ptr<MDYReportsControllerDelegate> delegate,
        std::shared_ptr<MDYNetworkClient> client, std::shared_ptr<const MDYFileManager> fileManager,
        std::shared_ptr<MDYReportClaims> claims = nullptr);

    // True when the package was handed to the upload client.
    // A report whose metadata names another run than its folder (copied in from another run's) has
    // the metadata set aside with one line and goes under its folder's name.
    bool prepareAndSubmitReport(std::shared_ptr<MDYInternalReport> report, bool asUrgent, bool withProcessing);
    bool uploadPackagedReportAtPath(const std::string& path, bool asUrgent);
    bool submitPackageMultipartMimeAtPath(const std::string& path, bool synchronously);
    // The upload request of a package: URL, headers, method, content headers; nothing when the
    // package's size cannot be read.
    std::optional<platform::URLRequest> requestForPackageAtPath(const std::string& path, bool synchronously);
    platform::URLRequest mutableRequestWithURL(const std::string& url, double timeout);
    bool fillInRequest(platform::URLRequest& request, const std::string& multipartMimeDataAtPath);
    void reportUploadAtPath(const std::string& path, const std::optional<platform::Error>& error);
    // Removes the package and the report directory it was made from.
    bool cleanUpSubmittedReportAtPath(const std::string& path);
    // The package file name the report directory at `reportPath` names, when it names one.
    static std::optional<std::string> packageNamedByReport(const std::string& reportPath);
    // A report directory whose ".package" file is damaged (it names no package) has it set aside
    // with one line and, when its package is still in "prepared" (found by the report identifier it
    // holds), written anew naming it. True when the file was damaged.
    static bool recoverPackageMarker(const std::string& reportPath, const MDYFileManager& fileManager);
    // The uploads an earlier launch staged (MDYNetworkClient) send their own copy of a package,
    // taken when they were staged: before any is sent, each copy is checked against its package. A
    // copy that differs (damaged since, or its package damaged), or whose package is gone (sent, or
    // removed as one that can never be sent), is dropped with one line; a package still waiting is
    // then sent as any other, staged anew from the package itself. Run before the upload session is
    // made; the uploads a live process holds are left to it.
    static void checkStagedUploads(const MDYFileManager& fileManager);
    // Whether the report directory at `reportPath` names a package that still exists.
    static bool packageOfReportIsWaiting(const std::string& reportPath, const MDYFileManager& fileManager);
    // Whether it names a package that is gone (and was not set aside as no package): packages are
    // removed once the server took them, so the directory is what a removal cut short left of a
    // sent report.
    static bool packageOfReportWasSent(const std::string& reportPath, const MDYFileManager& fileManager);

    std::shared_ptr<MDYSettings> settings();
    std::string appBundleIdentifier();
    std::optional<std::string> APIKey();
    std::string reportEndpoint();
    std::string reportURL();
    bool submissionEnabled();
    bool packagingEnabled();
    static std::string localeIdentifier();

    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<MDYReportClaims>& claims() const { return claims_; }

private:
    struct SharedResolver;
    // The resolver for the next report: the shared one on the (serial) work queue, else a new one.
    std::shared_ptr<MDYSymbolResolver> symbolResolver();
    void removeEmptyPackage(const std::string& path, bool asUrgent);
    // Whether the package at `path` reads back as packaged (MDYPackageReader), once per package and
    // process; a damaged one is set aside with one line and its report, where a folder in
    // "processing" still holds it, is packaged again.
    bool readsBack(const std::string& path, bool asUrgent);
    // The report directories in "processing" that name the package at `packagePath`; only those the
    // kit holds alone (MDYFileManager::reportFolderAt): another's is never repackaged or removed.
    std::vector<std::string> reportsNamingPackage(const std::string& packagePath) const;

    const std::shared_ptr<platform::OperationQueue> operationQueue_;
    const std::weak_ptr<MDYReportsControllerDelegate> delegate_;
    const std::shared_ptr<MDYNetworkClient> networkClient_;
    const std::shared_ptr<const MDYFileManager> fileManager_;
    const std::shared_ptr<MDYReportClaims> claims_;
    // Touched only on the work queue.
    const std::shared_ptr<SharedResolver> sharedResolver_;
    std::mutex mutex_;
    // The report itself, or, when its metadata names another run, the report read again under its
    // folder's name with that metadata set aside (one line).
    static std::shared_ptr<MDYInternalReport> underItsOwnName(const std::shared_ptr<MDYInternalReport>& report);
    // Why the package at `path`, read back whole as `contents`, is no package to send under its
    // name: it holds another report than the report folder naming it, a report whose folder names
    // another package as its own, or (no folder naming one) the same report as another package
    // this process sends. Nothing when it is its own.
    std::optional<std::string> heldForAnother(const std::string& path, const MDYPackageContents& contents);
    // The package file name the folder of report `identifier` in "processing" names: the one
    // package that holds the report as its own.
    std::optional<std::string> ownPackageOfReport(const std::string& identifier) const;
    // Why the package at `packagePath`, which does not read back under its name, is a copy of
    // another that is still there: its bytes read back whole as written under that one's name, or
    // hold a report whose own package that one is. Nothing otherwise.
    std::optional<std::string> copyOf(const std::string& packagePath) const;

    // The packages this process made or read back whole (under mutex_).
    std::set<std::string> vouched_;
    // The report each of those holds, by report identifier (under mutex_).
    std::map<std::string, std::string> packageOfReport_;
};

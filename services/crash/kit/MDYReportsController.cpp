#include "services/crash/kit/MDYReportsController.h"

#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYKitConstants.h"
#include "services/crash/kit/MDYKitRequest.h"
#include "services/crash/kit/MDYPackageReader.h"
#include "services/crash/kit/MDYPackageReportOperation.h"
#include "services/crash/kit/MDYProcessReportOperation.h"
#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBRNetworkOperation.h"
#include "services/kithost/HBRURLBuilder.h"

#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/BackgroundTaskStore.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr double kUploadTimeout = 10.0;
constexpr double kUrgentUploadTimeout = 2.0;

std::string fileNameWithoutExtension(const std::string& path)
{
    std::string name = platform::lastPathComponent(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

struct MDYReportsController::SharedResolver {
    std::shared_ptr<MDYSymbolResolver> resolver;
};

MDYReportsController::MDYReportsController(std::shared_ptr<platform::OperationQueue> queue,
    std::weak_ptr<MDYReportsControllerDelegate> delegate, std::shared_ptr<MDYNetworkClient> client,
    std::shared_ptr<const MDYFileManager> fileManager, std::shared_ptr<MDYReportClaims> claims)
    : operationQueue_(std::move(queue)), delegate_(std::move(delegate)), networkClient_(std::move(client)),
      fileManager_(std::move(fileManager)), claims_(claims ? std::move(claims) : std::make_shared<MDYReportClaims>()),
      sharedResolver_(std::make_shared<SharedResolver>())
{
}

std::shared_ptr<MDYSymbolResolver> MDYReportsController::symbolResolver()
{
    if (!operationQueue_ || !operationQueue_->isCurrent() || operationQueue_->maxConcurrentOperationCount() != 1)
        return std::make_shared<MDYSymbolResolver>();
    if (!sharedResolver_->resolver) {
        sharedResolver_->resolver = std::make_shared<MDYSymbolResolver>();
        // Behind the reports already waiting on the queue: the files they need stay open for them.
        operationQueue_->addOperationWithBlock([weak = std::weak_ptr<SharedResolver>(sharedResolver_)] {
            if (const std::shared_ptr<SharedResolver> shared = weak.lock())
                shared->resolver.reset();
        });
    }
    return sharedResolver_->resolver;
}

std::shared_ptr<MDYSettings> MDYReportsController::settings()
{
    const std::shared_ptr<MDYReportsControllerDelegate> delegate = delegate_.lock();
    std::shared_ptr<MDYSettings> settings = delegate ? delegate->settingsForReportsController(*this) : nullptr;
    return settings ? settings : std::make_shared<MDYSettings>(std::nullopt);
}

std::string MDYReportsController::appBundleIdentifier()
{
    const std::shared_ptr<MDYReportsControllerDelegate> delegate = delegate_.lock();
    std::string identifier = delegate ? delegate->bundleIdentifierForReportsController(*this) : std::string();
    std::replace(identifier.begin(), identifier.end(), '/', '_');
    return identifier;
}

std::optional<std::string> MDYReportsController::APIKey()
{
    const std::shared_ptr<MDYReportsControllerDelegate> delegate = delegate_.lock();
    return delegate ? delegate->APIKeyForReportsController(*this) : std::nullopt;
}

std::string MDYReportsController::reportEndpoint()
{
    return settings()->reportsEndpoint();
}

std::string MDYReportsController::reportURL()
{
    HBRURLBuilder builder = HBRURLBuilder::URLWithBase(reportEndpoint());
    builder.appendComponent("/sdk-api/v1/platforms/");
    builder.appendComponent("ios");
    builder.appendComponent("/apps/");
    builder.escapeAndAppendComponent(appBundleIdentifier());
    builder.appendComponent("/reports");
    return builder.URLString();
}

bool MDYReportsController::submissionEnabled()
{
    return settings()->shouldSubmitReports();
}

bool MDYReportsController::packagingEnabled()
{
    return settings()->shouldPackageReports();
}

std::string MDYReportsController::localeIdentifier()
{
    return HBRNetworkOperation::localeIdentifier();
}

std::shared_ptr<MDYInternalReport> MDYReportsController::underItsOwnName(const std::shared_ptr<MDYInternalReport>& report)
{
    // A run's folder bears the name of the run that writes into it, and so does its metadata: one
    // naming another run was copied in. Sent as it is, this run's crash would go under the other
    // run's report id and with its details.
    const std::string name = platform::lastPathComponent(report->path());
    if (report->identifier() == name)
        return report;
    if (!platform::DamagedFiles::setAside("Mayday", report->metadataPath(), "it names another run (" + report->identifier() + ")",
            "its report is sent under its own run's name, without the run's details"))
        return report;
    const std::shared_ptr<MDYInternalReport> own = MDYInternalReport::reportWithPath(report->path(), false);
    return own ? own : report;
}

bool MDYReportsController::prepareAndSubmitReport(std::shared_ptr<MDYInternalReport> report, bool asUrgent,
    bool withProcessing)
{
    if (!report)
        return false;
    if (withProcessing) {
        if (!fileManager_->moveItemAtPath(report->path(), fileManager_->processingPath())) {
            // A storage fault is said once for the kit (MDYFileManager).
            if (!platform::StoreFaults::hasFailed("Mayday"))
                MDYConsoleLog("[Mayday:Crash:Reports] Unable to move report for processing");
            return false;
        }
        report->setPath(fileManager_->processingPath() + "/" + report->directoryName());
    }
    report = underItsOwnName(report);
    // A report found in "processing" was symbolicated there, unless the launch that moved it ended
    // first (a crashing launch in a row of them): it would otherwise go without its symbols.
    if (withProcessing || !MDYProcessReportOperation::isProcessed(*report))
        std::make_shared<MDYProcessReportOperation>(report, symbolResolver())->start();
    if (!packagingEnabled()) {
        MDYConsoleLog("[Mayday:Crash:Reports] Report packaging disabled");
        return false;
    }
    // A report whose metadata was lost goes with the key of this application, whose it is.
    report->setFallbackAPIKey(APIKey());
    auto package = std::make_shared<MDYPackageReportOperation>(report, fileManager_);
    package->start();
    if (!package->finalPath()) {
        if (!platform::StoreFaults::hasFailed("Mayday"))
            MDYConsoleLog("[Mayday:Crash:Reports] Unable to package report");
        return false;
    }
    claims_->adopt(package->takeClaim());
    // Made now: however it is listed later among the packages waiting in "prepared", it is no
    // package an earlier launch kept, and gets its retries.
    networkClient_->packagedInThisLaunch(*package->finalPath());
    {
        std::lock_guard lock(mutex_);
        vouched_.insert(*package->finalPath());
        packageOfReport_[report->identifier()] = *package->finalPath();
    }
    MDYConsoleLog("[Mayday:Crash:Reports] Packaged report with id '" + report->identifier() + "' for submission");
    return uploadPackagedReportAtPath(*package->finalPath(), asUrgent);
}

bool MDYReportsController::uploadPackagedReportAtPath(const std::string& path, bool asUrgent)
{
    if (!submissionEnabled()) {
        MDYConsoleLog("[Mayday:Crash:Reports] Submission disabled");
        return false;
    }
    MDYConsoleDebugLog(std::string("[Mayday:Crash:Reports] Submitting report") + (asUrgent ? " as urgent" : ""));
    return submitPackageMultipartMimeAtPath(path, asUrgent);
}

bool MDYReportsController::submitPackageMultipartMimeAtPath(const std::string& path, bool synchronously)
{
    MDYConsoleDebugLog(std::string("[Mayday:Crash:Reports] Submitting ") + (synchronously ? "sync " : "async ") + path);
    const std::optional<uint64_t> size = fileManager_->fileSizeAtPath(path);
    if (!size) {
        MDYConsoleDebugLog("[Mayday:Crash:Reports] Already-submitted report being ignored");
        return false;
    }
    if (*size == 0) {
        removeEmptyPackage(path, synchronously);
        return false;
    }
    // What the server is sent is what was packaged: a package damaged on disk since is never sent.
    if (!readsBack(path, synchronously))
        return false;
    const std::optional<platform::URLRequest> request = requestForPackageAtPath(path, synchronously);
    if (!request) {
        MDYConsoleLog("[Mayday:Crash:Reports] Could not determine size of multipart mime file");
        return false;
    }
    networkClient_->startUploadRequest(*request, path, synchronously);
    return true;
}

std::optional<platform::URLRequest> MDYReportsController::requestForPackageAtPath(const std::string& path, bool synchronously)
{
    // A synchronous upload holds up the start of the application: it gets little time.
    const double timeout = synchronously && !networkClient_->supportsBackgroundRequests() ? kUrgentUploadTimeout : kUploadTimeout;
    platform::URLRequest request = mutableRequestWithURL(reportURL(), timeout);
    request.setHTTPMethod("POST");
    if (!fillInRequest(request, path))
        return std::nullopt;
    return request;
}

platform::URLRequest MDYReportsController::mutableRequestWithURL(const std::string& url, double timeout)
{
    return MDYKitRequest(url, timeout, APIKey());
}

bool MDYReportsController::fillInRequest(platform::URLRequest& request, const std::string& path)
{
    request.setValue(HBRMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(fileNameWithoutExtension(path)),
        "Content-Type");
    const std::optional<uint64_t> size = fileManager_->fileSizeAtPath(path);
    if (!size)
        return false;
    request.setValue(std::to_string(*size), "Content-Length");
    return true;
}

void MDYReportsController::reportUploadAtPath(const std::string& path, const std::optional<platform::Error>& error)
{
    MDYConsoleDebugLog("[Mayday:Crash:Reports] completed submission of " + path);
    const bool refused = MDYNetworkClient::isRefusedForGood(error);
    if (refused) {
        const platform::Value* status = error->userInfo().find("status_code");
        const std::optional<int64_t> code = status ? status->asInteger() : std::nullopt;
        MDYConsoleLog("[Mayday:Crash:Reports] Removing a report the server refused (status "
            + (code ? std::to_string(*code) : std::string("unknown")) + "): " + path);
    }
    if (!error || refused) {
        if (!cleanUpSubmittedReportAtPath(path))
            MDYConsoleLog("[Mayday:Crash:Reports] Unable to remove packaged submission");
        claims_->releaseRemoved();
    }
    if (const std::shared_ptr<MDYReportsControllerDelegate> delegate = delegate_.lock())
        delegate->reportsControllerDidCompletePackageSubmission(*this, path, error);
}

bool MDYReportsController::cleanUpSubmittedReportAtPath(const std::string& path)
{
    // The package may be gone already: it is removed the moment the server takes it.
    if (platform::FileManager::defaultManager()->fileExistsAtPath(path) && !fileManager_->removeItemAtPath(path))
        return false;
    for (const std::string& report : reportsNamingPackage(path)) {
        // Its files are not read again; what stands among them that is none of the kit's is named.
        MDYFileManager::setAsideStrangersIn(report);
        if (!fileManager_->removeItemAtPath(report))
            MDYConsoleLog("[Mayday:Crash:Reports] Unable to remove a processing item");
    }
    return true;
}

void MDYReportsController::removeEmptyPackage(const std::string& path, bool asUrgent)
{
    // Nothing to send: kept, it would be found again at every launch.
    MDYConsoleLog("[Mayday:Crash:Reports] Removing an empty report package: " + path);
    if (!fileManager_->removeItemAtPath(path))
        return;
    claims_->releaseRemoved();
    // A report directory naming it was packaged, but its package never made it: packaged again.
    for (const std::string& reportPath : reportsNamingPackage(path)) {
        (void)platform::FileManager::defaultManager()->removeItemAtPath(reportPath + "/" + kMDYPackageMarkerName);
        std::shared_ptr<MDYInternalReport> report = MDYInternalReport::reportWithPath(reportPath, false);
        if (report && claims_->claim(reportPath))
            prepareAndSubmitReport(report, asUrgent, false);
    }
}

bool MDYReportsController::readsBack(const std::string& path, bool asUrgent)
{
    {
        std::lock_guard lock(mutex_);
        if (vouched_.contains(path))
            return true;
    }
    // An upload of it staged by an earlier launch sends its own copy, taken when it was staged.
    if (networkClient_->isUnderWay(path))
        return true;
    const platform::Result<MDYPackageContents> read = MDYPackageReader::read(path);
    // One that does not read back under its name may be a byte copy of another package (written
    // with that one's boundary), whose report goes from that package: nothing of it is lost.
    const std::optional<std::string> copied = read ? std::nullopt : copyOf(path);
    const std::optional<std::string> damage =
        read ? heldForAnother(path, *read) : copied ? copied : read.error().localizedDescription();
    if (!damage) {
        std::lock_guard lock(mutex_);
        vouched_.insert(path);
        if (read->reportIdentifier)
            packageOfReport_.emplace(*read->reportIdentifier, path);
        return true;
    }
    // The records it was made from, where a report folder still has them, are packaged again.
    const std::vector<std::string> reports = reportsNamingPackage(path);
    claims_->release(path);
    if (!platform::DamagedFiles::setAside("Mayday", path, *damage,
            !reports.empty() ? "its report is packaged again from its records"
                : read || copied ? "" // the package that holds the same report sends it
                                 : "the crash report it holds is lost"))
        return false;
    for (const std::string& reportPath : reports) {
        (void)platform::FileManager::defaultManager()->removeItemAtPath(reportPath + "/" + kMDYPackageMarkerName);
        std::shared_ptr<MDYInternalReport> report = MDYInternalReport::reportWithPath(reportPath, false);
        if (report && claims_->claim(reportPath))
            prepareAndSubmitReport(report, asUrgent, false);
    }
    return false;
}

std::optional<std::string> MDYReportsController::heldForAnother(const std::string& path, const MDYPackageContents& contents)
{
    if (!contents.reportIdentifier)
        return std::nullopt;
    const std::string& held = *contents.reportIdentifier;
    // A package copied over another's name, written with that name's boundary, reads back whole:
    // sent, it would give the server its report a second time, and the report it took the place of
    // would be removed as sent without ever going.
    for (const std::string& reportPath : reportsNamingPackage(path)) {
        const std::shared_ptr<MDYInternalReport> report = MDYInternalReport::reportWithPath(reportPath, false);
        if (report && report->identifier() != held)
            return "it holds report " + held + ", not " + report->identifier() + " whose package it is named as";
    }
    // A report is claimed by the package its folder names: another holding it under another name
    // is a copy, whichever of the two is listed (and so read) first.
    if (const std::optional<std::string> own = ownPackageOfReport(held); own && *own != platform::lastPathComponent(path))
        return "it holds report " + held + ", whose own package is " + *own;
    // Without a folder naming one, the first package read claims it.
    std::lock_guard lock(mutex_);
    if (const auto other = packageOfReport_.find(held); other != packageOfReport_.end() && other->second != path)
        return "it holds report " + held + ", which " + platform::lastPathComponent(other->second) + " holds too";
    return std::nullopt;
}

std::optional<std::string> MDYReportsController::ownPackageOfReport(const std::string& identifier) const
{
    // Found by listing, never by a path made of the identifier, which comes from a package's bytes.
    for (const std::string& report : fileManager_->processingPathContents()) {
        if (platform::lastPathComponent(report) == identifier && MDYFileManager::reportFolderAt(report) == MDYFileManager::ReportFolder::Own)
            return packageNamedByReport(report);
    }
    return std::nullopt;
}

std::optional<std::string> MDYReportsController::copyOf(const std::string& packagePath) const
{
    const platform::Result<MDYPackageContents> written = MDYPackageReader::readAsWritten(packagePath);
    if (!written || !written->reportIdentifier)
        return std::nullopt;
    // The package it was made as, or the one its report's folder names, is still there to send it.
    const std::string asMade = written->boundary + ".multipartmime";
    const std::optional<std::string> own = ownPackageOfReport(*written->reportIdentifier);
    for (const std::optional<std::string>& original : {std::optional<std::string>(asMade), own}) {
        if (!original || *original == platform::lastPathComponent(packagePath))
            continue;
        const platform::Result<platform::FileAttributes> standing =
            platform::FileManager::defaultManager()->attributesOfItemAtPath(fileManager_->preparedPath() + "/" + *original);
        if (standing && standing->type == platform::FileType::Regular)
            return "it is a copy of " + *original + ", which holds report " + *written->reportIdentifier;
    }
    return std::nullopt;
}

std::vector<std::string> MDYReportsController::reportsNamingPackage(const std::string& packagePath) const
{
    const std::string package = platform::lastPathComponent(packagePath);
    std::vector<std::string> reports;
    for (const std::string& report : fileManager_->processingPathContents()) {
        if (MDYFileManager::reportFolderAt(report) != MDYFileManager::ReportFolder::Own)
            continue;
        const platform::Result<platform::Data> named =
            platform::FileManager::defaultManager()->contentsAtPath(report + "/" + kMDYPackageMarkerName);
        if (named && std::string(named->begin(), named->end()) == package)
            reports.push_back(report);
    }
    return reports;
}

std::optional<std::string> MDYReportsController::packageNamedByReport(const std::string& reportPath)
{
    const platform::Result<platform::Data> named =
        platform::FileManager::defaultManager()->contentsAtPath(reportPath + "/" + kMDYPackageMarkerName);
    if (!named || named->empty())
        return std::nullopt;
    std::string package(named->begin(), named->end());
    if (!MDYPackageReader::isPackageName(package))
        return std::nullopt;
    return package;
}

bool MDYReportsController::recoverPackageMarker(const std::string& reportPath, const MDYFileManager& fileManager)
{
    const std::string marker = reportPath + "/" + kMDYPackageMarkerName;
    if (!platform::FileManager::defaultManager()->attributesOfItemAtPath(marker) || packageNamedByReport(reportPath))
        return false;
    // Damaged (cut short, zeroed, changed): the package made from the report may still wait in
    // "prepared", where its report identifier names it. Without the marker the report would be
    // packaged and sent a second time beside it.
    const std::shared_ptr<MDYInternalReport> report = MDYInternalReport::reportWithPath(reportPath, false);
    std::optional<std::string> found;
    for (const std::string& package : fileManager.preparedPathContents()) {
        const platform::Result<MDYPackageContents> read = MDYPackageReader::read(package);
        if (report && read && read->reportIdentifier == report->identifier()) {
            found = platform::lastPathComponent(package);
            break;
        }
    }
    if (!platform::DamagedFiles::setAside("Mayday", marker, "it does not name a package",
            found ? "" : "its report is packaged again from its records"))
        return false;
    if (found)
        (void)platform::FileManager::defaultManager()->writeFileAtomically(marker, *found, 0600);
    return true;
}

void MDYReportsController::checkStagedUploads(const MDYFileManager& fileManager)
{
    const std::string staging = MDYNetworkClient::stagingDirectory(fileManager);
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    if (!files->fileExistsAtPath(staging))
        return;
    // Holds what it hands back until it goes, so no other process resumes a copy while it is checked.
    platform::BackgroundTaskStore store(staging);
    for (const platform::StagedTask& task : store.load()) {
        // A task names its package by its path below the crash tree's root.
        const std::string prepared = fileManager.preparedPath().substr(fileManager.rootPath().size() + 1) + "/";
        const std::string name = task.taskDescription.starts_with(prepared) ? task.taskDescription.substr(prepared.size()) : "";
        const std::string package = fileManager.preparedPath() + "/" + name;
        std::string why;
        if (!MDYPackageReader::isPackageName(name)) {
            why = "it names no report package";
        } else if (!files->fileExistsAtPath(package)) {
            // Packages go the moment the server takes them, or as ones that can never be sent.
            why = "its package is gone";
        } else {
            const platform::Result<platform::Data> original = files->contentsAtPath(package, MDYPackageReader::kMaximumPackageBytes);
            const platform::Result<platform::Data> copy = task.bodyFile.empty()
                ? platform::Result<platform::Data>(platform::Data())
                : files->contentsAtPath(task.bodyFile, MDYPackageReader::kMaximumPackageBytes);
            if (original && copy && *original == *copy)
                continue;
            why = "it differs from its package";
        }
        MDYConsoleLog("[Mayday:Crash:Reports] Dropping a staged upload of a crash report (" + why
            + "); a package still waiting is sent from itself: " + task.taskDescription);
        store.remove(task.identifier);
    }
}

bool MDYReportsController::packageOfReportIsWaiting(const std::string& reportPath, const MDYFileManager& fileManager)
{
    // Only a file is a package: what else stands at its name (a link) is set aside, never sent.
    const std::optional<std::string> package = packageNamedByReport(reportPath);
    if (!package)
        return false;
    const platform::Result<platform::FileAttributes> standing =
        platform::FileManager::defaultManager()->attributesOfItemAtPath(fileManager.preparedPath() + "/" + *package);
    return standing && standing->type == platform::FileType::Regular;
}

bool MDYReportsController::packageOfReportWasSent(const std::string& reportPath, const MDYFileManager& fileManager)
{
    // Nothing at its name, nor set aside there as no package (MDYFileManager::preparedPathContents):
    // the report of one set aside is packaged again.
    const std::optional<std::string> package = packageNamedByReport(reportPath);
    if (!package)
        return false;
    const std::string path = fileManager.preparedPath() + "/" + *package;
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    const auto gone = [&](const std::string& item) {
        const platform::Result<platform::FileAttributes> standing = files->attributesOfItemAtPath(item);
        return !standing && standing.error().is(platform::kCocoaErrorDomain, platform::kFileReadNoSuchFileError);
    };
    return gone(path) && gone(platform::DamagedFiles::asidePath(path));
}

#include "Libraries/RoruDev/APURLConnection.h"

#include "Libraries/RoruDev/APCrypto.h"
#include "Libraries/RoruDev/APReachability.h"
#include "Libraries/RoruDev/Bundle+Extension.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/NetworkActivityIndicator.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

constexpr const char* kURLConnectionLog = "APURLConnection";

// A digest in hexadecimal (at least 32 digits), optionally followed by "." and a short extension
// of letters and digits.
bool isDigestFileName(std::string_view name)
{
    const std::size_t dot = name.find('.');
    const std::string_view digest = name.substr(0, dot);
    if (digest.size() < 32 || !std::all_of(digest.begin(), digest.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    if (dot == std::string_view::npos)
        return true;
    const std::string_view extension = name.substr(dot + 1);
    return !extension.empty() && extension.size() <= 8
        && std::all_of(extension.begin(), extension.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// How far (in hours) a cache file may be dated after now and still count as just written: clocks
// and file time stamps may differ by a little.
constexpr double kCacheClockSkewHours = 1.0 / 60.0;

// How many download objects hold the network activity indicator on.
platform::SharedState<int>& networkActivityCount()
{
    static platform::SharedState<int> count;
    return count;
}

// The host whose reachability stands for connectivity; empty: the internet at large.
platform::SharedState<std::string>& connectivityHostName()
{
    static platform::SharedState<std::string> host;
    return host;
}

// The first byte a 206 reply carries, from its "Content-Range: bytes <first>-<last>/<length>".
std::optional<std::uint64_t> contentRangeStart(const platform::HTTPURLResponse& response)
{
    const std::optional<std::string> range = response.valueForHTTPHeaderField("Content-Range");
    constexpr std::string_view kUnit = "bytes ";
    if (!range || range->compare(0, kUnit.size(), kUnit) != 0)
        return std::nullopt;
    const char* begin = range->data() + kUnit.size();
    const char* end = range->data() + range->size();
    std::uint64_t first = 0;
    const auto [next, ec] = std::from_chars(begin, end, first);
    if (ec != std::errc() || next == end || *next != '-')
        return std::nullopt;
    return first;
}

} // namespace

platform::URLRequest APURLConnection::httpRequestForURL(const std::string& url)
{
    platform::URLRequest request(url, kTimeoutInterval, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    const std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    std::string name = infoDictionaryString(*bundle, "APBundleUserAgent");
    if (name.empty())
        name = infoDictionaryString(*bundle, "CFBundleDisplayName");
    std::string version = infoDictionaryString(*bundle, "CFBundleShortVersionString");
    if (version.empty())
        version = infoDictionaryString(*bundle, "CFBundleVersion");
    std::string agent = platform::strCat(name, " ", version);
    if (const std::string build = infoDictionaryString(*bundle, "CFBuildNumber"); !build.empty())
        agent += platform::strCat(" (BN", build, ")");
    agent += platform::strCat(";iOS ", platform::DeviceProfile::current().systemVersion);
    request.setValue(agent, "User-Agent");
    // No "Accept-Encoding" here: the HTTP client asks for gzip itself and hands over decoded bytes.
    return request;
}

std::optional<std::string> APURLConnection::cachePathForFileName(std::string_view fileName)
{
    if (!isDigestFileName(fileName))
        return std::nullopt;
    return platform::Container::documentsPath() + "/" + std::string(fileName);
}

std::optional<APURLConnection::CacheFileAge> APURLConnection::cacheDoesExistAtPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    platform::Result<platform::FileAttributes> attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    if (!attributes.ok() || attributes->type != platform::FileType::Regular)
        return std::nullopt;
    const double seconds = platform::Clock::current().now().timeIntervalSinceDate(attributes->modificationDate);
    return CacheFileAge{attributes->modificationDate, seconds / 60.0 / 60.0};
}

bool APURLConnection::willUseCacheForeFile(std::string_view fileName, std::int32_t maxCacheAge)
{
    const std::optional<std::string> path = cachePathForFileName(fileName);
    if (!path)
        return false;
    platform::Result<platform::FileAttributes> attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(*path);
    if (!attributes.ok())
        return false;
    const double seconds = std::trunc(platform::Clock::current().now().timeIntervalSinceDate(attributes->creationDate));
    const auto wholeHours = static_cast<std::int64_t>(seconds) / 3600;
    return wholeHours < maxCacheAge;
}

std::string APURLConnection::resumeFilePathForURL(std::string_view url)
{
    return platform::Container::documentsPath() + "/" + APCrypto::md5ForString(url) + ".download";
}

void APURLConnection::deleteCacheFile(std::string_view fileName)
{
    if (const std::optional<std::string> path = cachePathForFileName(fileName)) {
        auto manager = platform::FileManager::defaultManager();
        if (manager->fileExistsAtPath(*path))
            (void)manager->removeItemAtPath(*path);
    }
}

std::string APURLConnection::urlEncodeString(std::string_view text)
{
    return platform::stringByAddingPercentEncoding(text, platform::AllowedCharacters::unreserved());
}

std::map<std::string, std::string> APURLConnection::parameterDictionaryFromURL(std::string_view url)
{
    std::string text(url);
    std::replace(text.begin(), text.end(), '?', '&');
    std::map<std::string, std::string> parameters;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view piece = std::string_view(text).substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos)
            parameters[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
        start = end + 1;
    }
    return parameters;
}

bool APURLConnection::hasConnectivity()
{
    const std::string host = connectivityHostName().with([](std::string& name) { return name; });
    std::shared_ptr<APReachability> reachability = host.empty() ? APReachability::reachabilityForInternetConnection()
                                                                : APReachability::reachabilityWithHostName(host);
    return reachability && reachability->currentReachabilityStatus() != APNetworkStatus::APNotReachable;
}

void APURLConnection::setConnectivityHostName(std::string hostName)
{
    connectivityHostName().with([&](std::string& name) { name = std::move(hostName); });
}

platform::Error APURLConnection::errorWithCode(APURLConnectionErrorCode code, int statusCode)
{
    std::string text;
    switch (code) {
    case APURLConnectionErrorCode::ParseFailed:
        text = roruDevBundleLocalizedStringFromKey("An error occurred while parsing the data, please try again later.");
        break;
    case APURLConnectionErrorCode::ServerError: {
        text = roruDevBundleLocalizedStringFromKey("The server responded with an error code (%d), please try again later.");
        if (const std::size_t at = text.find("%d"); at != std::string::npos)
            text.replace(at, 2, std::to_string(statusCode));
        break;
    }
    case APURLConnectionErrorCode::AuthorizationFailed:
        text = roruDevBundleLocalizedStringFromKey("Authorization failed, please try again.");
        break;
    case APURLConnectionErrorCode::EmptyDataset:
        text = roruDevBundleLocalizedStringFromKey("The server returned an empty dataset, please try again later.");
        break;
    }
    return platform::Error::make(kAPURLConnectionErrorDomain, static_cast<std::int64_t>(code), std::move(text));
}

APURLConnection::APURLConnection()
{
    threadChecker_.detach();
}

APURLConnection::~APURLConnection()
{
    stopDownload();
}

bool APURLConnection::isConnectionResponseError() const
{
    if (!connectionResponse_)
        return false;
    const int status = connectionResponse_->statusCode();
    return status != 200 && status != 304 && !(status == 206 && responseResumes_);
}

void APURLConnection::log(std::string_view message) const
{
    if (verboseLogging_)
        platform::Log::info(kURLConnectionLog, message);
}

void APURLConnection::startDownloadingForURL(const std::string& url)
{
    startDownloadingForRequest(httpRequestForURL(url));
}

void APURLConnection::startDownloadingForRequest(platform::URLRequest request)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // The owner may drop this object from didStartDownloading.
    std::shared_ptr<APURLConnection> protector = shared_from_this();
    stopDownload();
    responseResumes_ = false;
    if (resumeDownload_) {
        resumeFilePath_ = resumeFilePathForURL(request.url());
        keepsResumableBytes_ = true;
        if (!request.valueForHTTPHeaderField("Accept-Encoding"))
            request.setValue("identity", "Accept-Encoding");
        platform::Result<platform::Data> kept = platform::FileManager::defaultManager()->contentsAtPath(*resumeFilePath_);
        if (kept.ok() && !kept->empty()) {
            downloadedData_ = std::move(kept).value();
            resumedLength_ = downloadedData_.size();
            request.setValue(platform::strCat("bytes=", resumedLength_, "-"), "Range");
        }
    }
    platform::TransferOptions options = platform::NetworkEngine::defaultTransferOptions();
    options.maximumBodySize = maximumBodySize_;
    connectionHandler_ = platform::URLConnection::make(std::move(request), weak_from_this(), platform::StartImmediately::Yes, options);
    if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
        delegate->didStartDownloading(*this);
    // The owner may have stopped or restarted this object from its callback.
    if (connectionHandler_ && showNetworkActivityIndicator_)
        setNetworkActivity(true);
}

void APURLConnection::startDownloadingForURL(const std::string& url, std::string_view cacheFile, double maxCacheAge,
    bool forceUseCache)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    cacheFilePath_ = cachePathForFileName(cacheFile);
    // What stands where the copy is kept and is no file of its own (a link, a pipe, a file larger
    // than any download) is set aside once, and the copy downloaded again.
    if (cacheFilePath_)
        if (platform::Result<void> checked = platform::ContainerFile::check(*cacheFilePath_, platform::FileManager::kDefaultReadLimit); !checked)
            if (const std::optional<std::string> why = platform::DamagedFiles::damageOf(checked.error()))
                (void)platform::DamagedFiles::setAside("APURLConnection", *cacheFilePath_, *why, "the copy is downloaded again");
    const std::optional<CacheFileAge> cache = cacheFilePath_ ? cacheDoesExistAtPath(*cacheFilePath_) : std::nullopt;
    const bool eligible = cache && (forceUseCache || !hasConnectivity());
    // A file dated after now says nothing of its age (the clock was set back since it was
    // written): it is downloaded again rather than served until the clock catches up.
    const bool young = cache && cache->hours >= -kCacheClockSkewHours && cache->hours < maxCacheAge;
    if (eligible && young) {
        platform::Result<platform::Data> bytes = platform::FileManager::defaultManager()->contentsAtPath(*cacheFilePath_);
        if (bytes.ok()) {
            cacheFilePath_.reset();
            std::shared_ptr<APURLConnection> protector = shared_from_this();
            // Like any start, the answer replaces a download still running on this object, which
            // would otherwise report a second outcome later.
            stopDownload();
            if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
                delegate->didFinishDownloadingData(*this, *bytes);
            return;
        }
    }
    startDownloadingForURL(url);
}

void APURLConnection::stopDownload()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (connectionHandler_) {
        connectionHandler_->cancel();
        connectionHandler_.reset();
    }
    setNetworkActivity(false);
    if (resumeFilePath_ && keepsResumableBytes_ && !downloadedData_.empty()) {
        platform::Result<void> written = platform::FileManager::defaultManager()->writeFileAtomically(*resumeFilePath_, downloadedData_);
        if (!written.ok())
            log("Could not keep the partial download: " + written.error().localizedDescription());
    }
    resumeFilePath_.reset();
    resumedLength_ = 0;
    keepsResumableBytes_ = false;
    downloadedData_.clear();
    downloadedData_.shrink_to_fit();
    expectedContentLength_ = -1;
    if (parserController_) {
        parserController_->stopParsingData();
        parserController_.reset();
    }
}

void APURLConnection::setNetworkActivity(bool on)
{
    if (on == holdsNetworkActivity_)
        return;
    holdsNetworkActivity_ = on;
    // The indicator is one switch for the whole application: it stays on while any download holds
    // a count, so the first of two downloads to end does not hide it for the other.
    // Shown under the lock, so a later count's answer cannot overtake an earlier one.
    networkActivityCount().with([&](int& count) {
        count += on ? 1 : -1;
        platform::NetworkActivityIndicator::setVisible(count > 0);
    });
}

void APURLConnection::connectionDidReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response)
{
    if (!isCurrent(connection))
        return;
    connectionResponse_ = response;
    const int status = response.statusCode();
    if (resumedLength_ > 0) {
        responseResumes_ = status == 206 && contentRangeStart(response) == resumedLength_;
        // A 200 is the whole document again: the kept bytes would stand in front of it twice.
        if (status == 200) {
            downloadedData_.clear();
            resumedLength_ = 0;
        }
    }
    // The body of an error reply is no part of the document: it must never land in the resume file.
    if (status != 200 && !responseResumes_)
        keepsResumableBytes_ = false;
    expectedContentLength_ = response.expectedContentLength();
    if (expectedContentLength_ >= 0)
        expectedContentLength_ += static_cast<std::int64_t>(downloadedData_.size());
}

void APURLConnection::connectionDidReceiveData(platform::URLConnection& connection, const platform::Data& data)
{
    if (!isCurrent(connection))
        return;
    downloadedData_.insert(downloadedData_.end(), data.begin(), data.end());
    if (expectedContentLength_ <= 0)
        return;
    // The announced length is of the bytes on the wire, which may be compressed: never report past 1.
    const float fraction = std::min(1.0f, float(downloadedData_.size()) / float(expectedContentLength_));
    if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
        delegate->didUpdateDownloadProgressToPercentage(*this, fraction);
}

void APURLConnection::connectionDidSendBodyData(platform::URLConnection& connection, std::int64_t /*bytesWritten*/,
    std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite)
{
    if (!isCurrent(connection) || totalBytesExpectedToWrite <= 0)
        return;
    if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
        delegate->didUpdateUploadProgressToPercentage(*this, float(totalBytesWritten) / float(totalBytesExpectedToWrite));
}

void APURLConnection::connectionDidFailWithError(platform::URLConnection& connection, const platform::Error& error)
{
    if (!isCurrent(connection))
        return;
    log(platform::strCat("Download failed: ", error.localizedDescription()));
    // What arrived is the start of a reply too large to be the document: no document, like one cut
    // off or not well-formed. Nothing of it is kept for resuming either.
    if (platform::isURLError(error, platform::URLErrorCode::DataLengthExceedsMaximum)) {
        keepsResumableBytes_ = false;
        failAsTooLarge(error);
        return;
    }
    failWithError(error);
}

void APURLConnection::connectionDidFinishLoading(platform::URLConnection& connection)
{
    if (!isCurrent(connection))
        return;
    // A reply that ended, whatever its status, leaves nothing to resume.
    if (resumeFilePath_) {
        auto files = platform::FileManager::defaultManager();
        if (files->fileExistsAtPath(*resumeFilePath_))
            (void)files->removeItemAtPath(*resumeFilePath_);
        resumeFilePath_.reset();
    }
    if (isConnectionResponseError())
        connectionDidFinishWithError();
    else
        connectionDidFinishWithSuccess();
}

void APURLConnection::connectionDidFinishWithError()
{
    const int status = connectionResponse_->statusCode();
    APURLConnectionErrorCode code = APURLConnectionErrorCode::ServerError;
    if (status == 401)
        code = APURLConnectionErrorCode::AuthorizationFailed;
    else if (status == 204)
        code = APURLConnectionErrorCode::EmptyDataset;
    failWithError(errorWithCode(code, status));
}

void APURLConnection::connectionDidFinishWithSuccess()
{
    // Keeps this object for the whole step: the owner may drop it from its callback.
    std::shared_ptr<APURLConnection> protector = shared_from_this();
    if (downloadedData_.empty() && parserDelegate_) {
        failWithError(errorWithCode(APURLConnectionErrorCode::EmptyDataset));
        return;
    }
    auto data = std::make_shared<const platform::Data>(std::move(downloadedData_));
    downloadedData_.clear();
    if (cacheFilePath_ && !data->empty()) {
        // The owner of a cached download reads the file, not the bytes: a body that did not reach
        // the file is a failure, or the older copy still there would pass for this reply.
        platform::Result<void> written = platform::FileManager::defaultManager()->writeFileAtomically(*cacheFilePath_, *data);
        if (!written.ok()) {
            // A full disk or a read-only container is said once a launch for every cache file.
            if (!platform::StoreFaults::hasFailed(kURLConnectionLog)
                && !platform::StoreFaults::report(kURLConnectionLog, *cacheFilePath_, written.error()))
                log("Could not write the cache file: " + written.error().localizedDescription());
            failWithError(written.error());
            return;
        }
    }
    if (parserDelegate_) {
        // The connection stays held, and the indicator on, until the parse reports back.
        parserController_ = std::make_shared<APParseController>();
        parserController_->setDelegate(std::weak_ptr<APParseControllerDelegate>(protector));
        parserController_->setParser(parserDelegate_);
        parserController_->startParsingData(data);
    } else {
        stopDownload();
    }
    if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
        delegate->didFinishDownloadingData(*this, *data);
}

void APURLConnection::failWithError(const platform::Error& error)
{
    std::shared_ptr<APURLConnection> protector = shared_from_this();
    stopDownload();
    if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
        delegate->didFailDownloadingWithError(*this, error);
}

void APURLConnection::didFinishParsingData(APParseController& controller, const std::any& result)
{
    if (&controller != parserController_.get())
        return;
    std::shared_ptr<APURLConnection> protector = shared_from_this();
    // The controller (and with it the result) lives until this call returns.
    std::shared_ptr<APParseController> parse = parserController_;
    stopDownload();
    if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
        delegate->didFinishParsing(*this, result);
}

void APURLConnection::didFinishParsing(APParseController& controller)
{
    if (&controller != parserController_.get())
        return;
    std::shared_ptr<APURLConnection> protector = shared_from_this();
    stopDownload();
    if (std::shared_ptr<APURLConnectionDelegate> delegate = connectionDelegate())
        delegate->didFinishParsing(*this);
}

void APURLConnection::didFailParsing(APParseController& controller, const platform::Error& error)
{
    if (&controller != parserController_.get())
        return;
    log("Parsing failed: " + error.localizedDescription());
    failAsUnparsable(error.localizedDescription());
}

void APURLConnection::failAsTooLarge(const platform::Error& error)
{
    constexpr std::int64_t kKilobyte = 1024;
    const std::string limit = maximumBodySize_ % (kKilobyte * kKilobyte) == 0
        ? platform::strCat(maximumBodySize_ / (kKilobyte * kKilobyte), " MB")
        : maximumBodySize_ % kKilobyte == 0 ? platform::strCat(maximumBodySize_ / kKilobyte, " KB")
                                            : platform::strCat(maximumBodySize_, " bytes");
    platform::Dictionary userInfo{
        {platform::kLocalizedDescriptionKey, "The server's reply is larger than the " + limit + " it may be; it was not read."},
        {platform::kLocalizedFailureReasonKey, error.localizedDescription()},
    };
    failWithError(platform::Error(kAPURLConnectionErrorDomain, static_cast<std::int64_t>(APURLConnectionErrorCode::ParseFailed),
        std::move(userInfo)));
}

void APURLConnection::failAsUnparsable(const std::string& reason)
{
    const platform::Error failure = errorWithCode(APURLConnectionErrorCode::ParseFailed);
    platform::Dictionary userInfo = failure.userInfo();
    userInfo.set(platform::kLocalizedFailureReasonKey, reason);
    failWithError(platform::Error(failure.domain(), failure.code(), std::move(userInfo)));
}

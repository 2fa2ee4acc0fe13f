#include "app/ZEMeteogramConnection.h"

#include "Libraries/RoruDev/APCrypto.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/FileManager.h"

namespace {

// Whether the file at `path` is a regular file holding at least one byte.
bool hasContents(const std::string& path)
{
    const auto attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    return attributes.ok() && attributes->type == platform::FileType::Regular && attributes->size > 0;
}

} // namespace

std::shared_ptr<ZEMeteogramConnection> ZEMeteogramConnection::create()
{
    return std::shared_ptr<ZEMeteogramConnection>(new ZEMeteogramConnection());
}

ZEMeteogramConnection::~ZEMeteogramConnection()
{
    delegate_.reset();
    stopLoadingMeteogram();
}

std::string ZEMeteogramConnection::fileName() const
{
    return APCrypto::md5ForString(stringURL_) + ".svg";
}

std::optional<std::string> ZEMeteogramConnection::filePath() const
{
    if (stringURL_.empty())
        return std::nullopt;
    return APURLConnection::cachePathForFileName(fileName());
}

void ZEMeteogramConnection::startLoadingMeteogramForURL(std::string_view url)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (url.empty())
        return;
    stopLoadingMeteogram();
    stringURL_ = std::string(url);
    // An empty copy left by an earlier failure must not be served as the meteogram.
    const auto path = filePath();
    auto fileManager = platform::FileManager::defaultManager();
    // What is no file of its own there (a link, a pipe) is left for the download to set aside with
    // a line.
    if (path && platform::ContainerFile::check(*path, platform::FileManager::kDefaultReadLimit).ok() && fileManager->fileExistsAtPath(*path)
        && !hasContents(*path))
        (void)fileManager->removeItemAtPath(*path);

    // A cached copy is reported from inside the start, which releases the download: keep it alive
    // until the start returns.
    auto download = std::make_shared<APURLConnection>();
    download->setConnectionDelegate(weak_from_this());
    download->setMaximumBodySize(kMaximumMeteogramBytes);
    meteogramConnection_ = download;
    download->startDownloadingForURL(stringURL_, fileName(), kMaximumCacheAge);
}

void ZEMeteogramConnection::stopLoadingMeteogram()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (auto download = std::move(meteogramConnection_))
        download->stopDownload();
}

void ZEMeteogramConnection::didStartDownloading(APURLConnection& connection)
{
    if (!isCurrent(connection))
        return;
    if (auto delegate = delegate_.lock())
        delegate->meteogramConnectionDidStartLoadingMeteogram(*this);
}

void ZEMeteogramConnection::didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error)
{
    if (isCurrent(connection))
        fail(error);
}

void ZEMeteogramConnection::didFinishDownloadingData(APURLConnection& connection, const platform::Data& data)
{
    if (!isCurrent(connection))
        return;
    // The reply decides: an empty one brought no meteogram, whatever an older download left in the
    // file. (A body that could not be written to the file arrives as a failure instead.)
    const auto path = filePath();
    if (data.empty() || !path || !hasContents(*path)) {
        fail(std::nullopt);
        return;
    }
    stopLoadingMeteogram();
    if (auto delegate = delegate_.lock())
        delegate->meteogramConnectionDidFinishLoadingMeteogramWithFilePath(*this, *path);
}

void ZEMeteogramConnection::fail(const std::optional<platform::Error>& error)
{
    stopLoadingMeteogram();
    if (auto delegate = delegate_.lock())
        delegate->meteogramConnectionDidFailLoadingMeteogramWithError(*this, error);
}

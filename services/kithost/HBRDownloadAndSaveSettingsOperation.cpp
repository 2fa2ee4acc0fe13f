/*
 * Fetches the settings document through the network client and puts it in the cache only after it
 * has parsed as a settings dictionary. main() builds the request and starts the transfer, and the
 * client's callback saves the file. Every path ends in completeWithError, which records the
 * outcome, tells the delegate and then finishes the operation. The delegate and the client are
 * held weakly, so either may go away first.
 */
#include "services/kithost/HBRDownloadAndSaveSettingsOperation.h"

#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRSettings.h"

#include "platform/core/Log.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/StoreFaults.h"

namespace {

constexpr std::string_view kDownloadAndSaveSettingsOperationLog = "[Harbor]";

} // namespace

// The key is tested here because a constructor can't return nothing. Only a missing key is
// refused; an empty string still makes an operation.
std::shared_ptr<HBRDownloadAndSaveSettingsOperation> HBRDownloadAndSaveSettingsOperation::create(
    const std::optional<std::string>& APIKey, std::weak_ptr<HBRDownloadAndSaveSettingsOperationDelegate> delegate,
    std::string settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
    std::string installIdentifier, std::optional<std::string> advertisingToken,
    std::weak_ptr<HBRNetworkClient> networkClient)
{
    if (!APIKey)
        return nullptr;
    return std::shared_ptr<HBRDownloadAndSaveSettingsOperation>(new HBRDownloadAndSaveSettingsOperation(*APIKey,
        std::move(delegate), std::move(settingsURL), std::move(settingsDirectoryPath), std::move(settingsFilePath),
        std::move(installIdentifier), std::move(advertisingToken), std::move(networkClient)));
}

HBRDownloadAndSaveSettingsOperation::HBRDownloadAndSaveSettingsOperation(std::string APIKey,
    std::weak_ptr<HBRDownloadAndSaveSettingsOperationDelegate> delegate, std::string settingsURL,
    std::string settingsDirectoryPath, std::string settingsFilePath, std::string installIdentifier,
    std::optional<std::string> advertisingToken, std::weak_ptr<HBRNetworkClient> networkClient)
    : HBRNetworkOperation(std::move(APIKey)), delegate_(std::move(delegate)), settingsURL_(std::move(settingsURL)),
      settingsDirectoryPath_(std::move(settingsDirectoryPath)), settingsFilePath_(std::move(settingsFilePath)),
      installIdentifier_(std::move(installIdentifier)), networkClient_(std::move(networkClient))
{
    // Decided once, at construction: without permission the token isn't stored at all, so the
    // request code only has to test whether one is present.
    if (HBRShouldReportDeviceIdentifiers())
        advertisingToken_ = std::move(advertisingToken);
    else
        platform::Log::debug(kDownloadAndSaveSettingsOperationLog, "Suppressing device identifier reporting");
}

// Starts from the base class's request and adds the headers particular to settings; main() sets
// the HTTP method afterwards.
platform::URLRequest HBRDownloadAndSaveSettingsOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
    const std::string& url) const
{
    platform::URLRequest request = HBRNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(url);
    request.setValue("application/json", "Accept");
    request.setValue(installIdentifier_, "X-Mayday-Installation-ID");
    request.setValue(HBRHostModelIdentifier(), "X-Mayday-Device-Model");
    request.setValue(HBRHostOSBuildVersion(), "X-Mayday-OS-Build-Version");
    request.setValue(HBRHostOSDisplayVersion(), "X-Mayday-OS-Display-Version");
    request.setValue(kHBRKitDisplayVersion, "X-Mayday-API-Client-Version");
    // With no token, or an empty one, the header is left out rather than sent with an empty value.
    if (advertisingToken_ && !advertisingToken_->empty())
        request.setValue(*advertisingToken_, "X-Mayday-Advertising-Token");
    return request;
}

void HBRDownloadAndSaveSettingsOperation::main()
{
    // Locking keeps the client alive until main() returns. If it is already gone, the operation
    // still completes, with an error, so whoever waits for it isn't left waiting.
    std::shared_ptr<HBRNetworkClient> client = networkClient_.lock();
    if (!client) {
        completeWithError(platform::Error::make(kHBRNetworkErrorDomain, HBRNetworkErrorNoTask, "no network client"));
        return;
    }
    platform::URLRequest request = mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(settingsURL_);
    request.setHTTPMethod("GET");
    // The callback holds the operation strongly, so it survives until the download reports even if
    // its creator has let go of it.
    auto self = std::static_pointer_cast<HBRDownloadAndSaveSettingsOperation>(shared_from_this());
    client->startDownloadTaskWithRequest(request, 1,
        [self](const std::optional<std::string>& location, const std::optional<platform::HTTPURLResponse>&,
            const std::optional<platform::Error>& error) {
            if (error) {
                self->completeWithError(error);
                return;
            }
            // A reply with neither an error nor a file is turned into an error, since there is
            // nothing to save.
            if (!location) {
                self->completeWithError(platform::Error::make(kHBRNetworkErrorDomain, HBRNetworkErrorUnexpectedResponse,
                    "the download has no file"));
                return;
            }
            std::optional<platform::Error> saved = self->saveDownloadedFile(*location);
            // A full disk or a read-only container is said once a launch for the kit host's files,
            // in the one line of platform::StoreFaults.
            if (saved && !platform::StoreFaults::report(kDownloadAndSaveSettingsOperationLog, self->settingsFilePath_, *saved))
                platform::Log::error(kDownloadAndSaveSettingsOperationLog, "Unable to complete settings download " + saved->localizedDescription());
            // `saved` is empty on success, so this one call reports either outcome; whether the
            // failure was logged above makes no difference to it.
            self->completeWithError(saved);
        });
}

// The order protects the old document: make the folder, read the download, check it, replace, and
// only then clear the folder. A failure in the first four steps returns before anything is
// deleted.
std::optional<platform::Error> HBRDownloadAndSaveSettingsOperation::saveDownloadedFile(const std::string& location) const
{
    auto files = platform::FileManager::defaultManager();
    // Mode 0700 gives access to the folder to its owner alone, and 0600 below does the same for
    // the document.
    if (auto created = files->createDirectoryAtPath(settingsDirectoryPath_, platform::IntermediateDirectories::Create, 0700);
        !created.ok())
        return created.error();
    // The whole body is read into memory, so the bytes that are checked are the very bytes that
    // are written.
    platform::Result<platform::Data> body = files->contentsAtPath(location);
    if (!body.ok())
        return body.error();
    // A reply that is not a settings document (an error page, a cut-off body) must not take the
    // place of good settings: the kits would read it, throw it away and fall back to defaults.
    if (!HBRSettings::settingsDictionaryFromData(std::string_view(reinterpret_cast<const char*>(body->data()), body->size())))
        return platform::Error::make(kHBRNetworkErrorDomain, HBRNetworkErrorUnexpectedResponse,
            "the settings reply is not a JSON object");
    // The new document replaces the old one in a single rename, so a failure before this point
    // keeps the old one readable.
    if (auto written = files->writeFileAtomically(settingsFilePath_, *body, 0600); !written.ok())
        return written.error();
    // What else is there is left over from earlier versions, but for the copy of a damaged document
    // set aside, which stays for anyone who wants to look at it.
    const std::string keep = platform::lastPathComponent(settingsFilePath_);
    // Entries are matched by name alone: for a document at "/c/kit/settings.json", `keep` is
    // "settings.json". The document must therefore sit directly in settingsDirectoryPath_, or the
    // loop wouldn't recognise it.
    const std::string setAside = platform::lastPathComponent(platform::DamagedFiles::asidePath(settingsFilePath_));
    // Clearing is best effort: a folder that can't be listed or an entry that can't be removed
    // doesn't turn a saved document into a failure.
    if (auto names = files->contentsOfDirectoryAtPath(settingsDirectoryPath_); names.ok())
        for (const std::string& name : *names)
            if (name != keep && name != setAside)
                (void)files->removeItemAtPath(settingsDirectoryPath_ + "/" + name);
    return std::nullopt;
}

// The error is stored first so that a delegate calling error() on the operation sees it, and the
// delegate is told before the operation finishes. A null error means success.
void HBRDownloadAndSaveSettingsOperation::completeWithError(const std::optional<platform::Error>& error)
{
    error_ = error;
    if (auto delegate = delegate_.lock())
        delegate->operationDidDownloadAndSaveSettingsWithError(*this, error);
    finishWithError(error);
}

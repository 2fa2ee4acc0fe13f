#pragma once
// HBRDownloadAndSaveSettingsOperation: one download of the settings document into the cache. The
// request is a GET with the common headers plus the installation, device and system facts and, when
// device identifiers may be reported and one is set, the advertising token; the network client
// retries it once.
//
// A downloaded document replaces settings.json by an atomic rename in the cache folder, after which
// every other file there is removed. A failed or interrupted download, a reply that is not a JSON
// object, or a failed write, leaves the previous document in place.
//
// Thread: main() runs where the operation is started; the completion runs on the network client's
// queue and tells the delegate there.

#include "services/kithost/HBRNetworkClient.h"
#include "services/kithost/HBRNetworkOperation.h"

#include <memory>
#include <optional>
#include <string>

class HBRDownloadAndSaveSettingsOperation;

class HBRDownloadAndSaveSettingsOperationDelegate {
public:
    virtual ~HBRDownloadAndSaveSettingsOperationDelegate() = default;
    virtual void operationDidDownloadAndSaveSettingsWithError(HBRDownloadAndSaveSettingsOperation& operation,
        const std::optional<platform::Error>& error) = 0;
};

class HBRDownloadAndSaveSettingsOperation : public HBRNetworkOperation {
public:
    // Nothing without an API key.
    static std::shared_ptr<HBRDownloadAndSaveSettingsOperation> create(const std::optional<std::string>& APIKey,
        std::weak_ptr<HBRDownloadAndSaveSettingsOperationDelegate> delegate, std::string settingsURL,
        std::string settingsDirectoryPath, std::string settingsFilePath, std::string installIdentifier,
        std::optional<std::string> advertisingToken, std::weak_ptr<HBRNetworkClient> networkClient);

    void main() override;
    platform::URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const std::string& url) const override;

    const std::optional<platform::Error>& error() const { return error_; }

private:
    HBRDownloadAndSaveSettingsOperation(std::string APIKey,
        std::weak_ptr<HBRDownloadAndSaveSettingsOperationDelegate> delegate, std::string settingsURL,
        std::string settingsDirectoryPath, std::string settingsFilePath, std::string installIdentifier,
        std::optional<std::string> advertisingToken, std::weak_ptr<HBRNetworkClient> networkClient);

    void completeWithError(const std::optional<platform::Error>& error);
    // Puts the downloaded file in place; the error when that failed.
    std::optional<platform::Error> saveDownloadedFile(const std::string& location) const;

    std::weak_ptr<HBRDownloadAndSaveSettingsOperationDelegate> delegate_;
    std::optional<platform::Error> error_;
    const std::string settingsURL_;
    const std::string settingsDirectoryPath_;
    const std::string settingsFilePath_;
    const std::string installIdentifier_;
    std::optional<std::string> advertisingToken_; // nothing when identifiers are not reported
    const std::weak_ptr<HBRNetworkClient> networkClient_;
};

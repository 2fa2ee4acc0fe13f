#pragma once
// HBROnboardingOperation: registers this build of the application with the kits' application
// service, as a create (POST <endpoint>/spi/v1/platforms/ios/apps, retried up to 10 times) or an
// update (PUT <endpoint>/spi/v1/platforms/ios/apps/<escaped bundle id>, retried once). The body is a
// multipart form describing the build: identifiers, versions, the linked kits, the executable's
// slices and, when there is one, the icon. The response body is not read.
//
// Thread: main() runs where the operation is started; the outcome reaches the delegate on the
// network client's queue.

#include "services/kithost/HBRApplicationIdentiferModel.h"
#include "services/kithost/HBRNetworkClient.h"
#include "services/kithost/HBRNetworkOperation.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kHBRSDKOnboardingErrorDomain = "HBRSDKOnboardingErrorDomain";

class HBROnboardingOperation;

class HBROnboardingOperationDelegate {
public:
    virtual ~HBROnboardingOperationDelegate() = default;
    virtual void onboardingOperationDidCompleteAppCreationWithError(HBROnboardingOperation& operation,
        const std::optional<platform::Error>& error) = 0;
    virtual void onboardingOperationDidCompleteAppUpdateWithError(HBROnboardingOperation& operation,
        const std::optional<platform::Error>& error) = 0;
};

class HBROnboardingOperation : public HBRNetworkOperation {
public:
    static constexpr unsigned kCreateRetryLimit = 10;
    static constexpr unsigned kUpdateRetryLimit = 1;

    // Nothing without an API key or identity model.
    static std::shared_ptr<HBROnboardingOperation> create(std::weak_ptr<HBROnboardingOperationDelegate> delegate,
        bool shouldCreate, const std::optional<std::string>& APIKey,
        std::map<std::string, std::string> kitVersionsByKitBundleIdentifier,
        std::shared_ptr<HBRApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
        std::weak_ptr<HBRNetworkClient> networkClient);

    void main() override;

    std::optional<std::string> appCreateURL() const;
    std::optional<std::string> appUpdateURL() const;
    // The request without its body: method, URL, default headers, 10-second time-out.
    platform::URLRequest onboardingRequestForAppCreate(bool create) const;
    // Writes the form's fields through `encoder` (between its header and footer).
    void addFormFields(class HBRMultipartMimeStreamEncoder& encoder) const;

    bool shouldCreate() const { return shouldCreate_; }
    const std::optional<platform::Error>& error() const { return error_; }
    static platform::Error errorForCode(std::int64_t code, const std::string& description);

private:
    HBROnboardingOperation(std::string APIKey, std::weak_ptr<HBROnboardingOperationDelegate> delegate, bool shouldCreate,
        std::map<std::string, std::string> kitVersionsByKitBundleIdentifier,
        std::shared_ptr<HBRApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
        std::weak_ptr<HBRNetworkClient> networkClient);

    void beginAppConfigure();
    void complete(const std::optional<platform::Error>& error);

    const bool shouldCreate_;
    std::optional<platform::Error> error_;
    const std::shared_ptr<HBRApplicationIdentiferModel> appIdentifierModel_;
    const std::string appEndpoint_;
    const std::weak_ptr<HBROnboardingOperationDelegate> delegate_;
    const std::weak_ptr<HBRNetworkClient> networkClient_;
    const std::map<std::string, std::string> kitVersionsByKitBundleIdentifier_;
};

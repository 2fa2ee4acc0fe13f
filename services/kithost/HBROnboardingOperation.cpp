/*
 * Builds a multipart form describing the application in memory, sends it through the network
 * client and reports the end to a delegate. The create flag is fixed at construction and selects
 * the URL, the HTTP method, the retry limit and the delegate call. Starting the operation encodes
 * the form first, then makes the request, and only then looks for the client, which is held weakly
 * like the delegate. From there the outcome passes through one completion step that stores the
 * error, tells the delegate and finishes the operation.
 */
#include "services/kithost/HBROnboardingOperation.h"

#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBRURLBuilder.h"

#include "platform/core/Log.h"

namespace {

constexpr std::string_view kOnboardingOperationLog = "[Harbor]";

// Turns an absent string into a default-constructed Value, so addFormFields can hand each optional
// fact to the encoder in the same way and leave the treatment of missing ones to it.
platform::Value optionalValue(const std::optional<std::string>& text)
{
    return text ? platform::Value(*text) : platform::Value();
}

} // namespace

std::shared_ptr<HBROnboardingOperation> HBROnboardingOperation::create(
    std::weak_ptr<HBROnboardingOperationDelegate> delegate, bool shouldCreate, const std::optional<std::string>& APIKey,
    std::map<std::string, std::string> kitVersionsByKitBundleIdentifier,
    std::shared_ptr<HBRApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
    std::weak_ptr<HBRNetworkClient> networkClient)
{
    // addFormFields dereferences the model without a check, so this test is what makes that valid
    // for the operation's whole life.
    if (!APIKey || !appIdentifierModel)
        return nullptr;
    // The constructor is private, which rules out std::make_shared. The operation must be owned by
    // a shared_ptr because beginAppConfigure calls shared_from_this().
    return std::shared_ptr<HBROnboardingOperation>(new HBROnboardingOperation(*APIKey, std::move(delegate), shouldCreate,
        std::move(kitVersionsByKitBundleIdentifier), std::move(appIdentifierModel), std::move(endpointString),
        std::move(networkClient)));
}

HBROnboardingOperation::HBROnboardingOperation(std::string APIKey, std::weak_ptr<HBROnboardingOperationDelegate> delegate,
    bool shouldCreate, std::map<std::string, std::string> kitVersionsByKitBundleIdentifier,
    std::shared_ptr<HBRApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
    std::weak_ptr<HBRNetworkClient> networkClient)
    : HBRNetworkOperation(std::move(APIKey)), shouldCreate_(shouldCreate),
      appIdentifierModel_(std::move(appIdentifierModel)), appEndpoint_(std::move(endpointString)),
      delegate_(std::move(delegate)), networkClient_(std::move(networkClient)),
      kitVersionsByKitBundleIdentifier_(std::move(kitVersionsByKitBundleIdentifier))
{
}

platform::Error HBROnboardingOperation::errorForCode(std::int64_t code, const std::string& description)
{
    // Codes in this domain are chosen by beginAppConfigure: 1 stands for a form that could not be
    // encoded. Failures of the network client keep their own domain.
    return platform::Error::make(kHBRSDKOnboardingErrorDomain, code, description);
}

std::optional<std::string> HBROnboardingOperation::appCreateURL() const
{
    HBRURLBuilder builder = HBRURLBuilder::URLWithBase(appEndpoint_);
    builder.appendComponent("/spi/v1/platforms/");
    builder.escapeAndAppendComponent("ios");
    builder.appendComponent("/apps");
    return builder.URL();
}

std::optional<std::string> HBROnboardingOperation::appUpdateURL() const
{
    HBRURLBuilder builder = HBRURLBuilder::URLWithBase(appEndpoint_);
    builder.appendComponent("/spi/v1/platforms/");
    builder.escapeAndAppendComponent("ios");
    // Unlike the create path, this one ends in a slash, which separates "apps" from the identifier
    // appended next.
    builder.appendComponent("/apps/");
    builder.escapeAndAppendComponent(HBREscapedBundleIdentifier());
    return builder.URL();
}

platform::URLRequest HBROnboardingOperation::onboardingRequestForAppCreate(bool create) const
{
    std::optional<std::string> url = create ? appCreateURL() : appUpdateURL();
    // The time-out is passed explicitly, so a subclass that overrides the default-time-out variant
    // does not affect this request.
    platform::URLRequest request = mutableRequestWithDefaultHTTPHeadersForURL(url.value_or(""), 10.0);
    request.setHTTPMethod(create ? "POST" : "PUT");
    return request;
}

void HBROnboardingOperation::addFormFields(HBRMultipartMimeStreamEncoder& encoder) const
{
    const HBRApplicationIdentiferModel& model = *appIdentifierModel_;
    encoder.addValue(platform::Value(HBREscapedBundleIdentifier()), "app[identifier]");
    encoder.addValue(platform::Value(model.instanceIdentifier()), "app[instance_identifier]");
    encoder.addValue(optionalValue(HBRApplicationDisplayName()), "app[name]");
    encoder.addValue(optionalValue(HBRBundleVersion()), "app[build_version]");
    encoder.addValue(optionalValue(HBRBundleShortVersionString()), "app[display_version]");
    encoder.addValue(platform::Value(std::to_string(HBRInstallationSource())), "app[source]");
    encoder.addValue(platform::Value(model.minimumSDKString()), "app[minimum_sdk_version]");
    encoder.addValue(platform::Value(model.builtSDKString()), "app[built_sdk_version]");
    // The kit's identifier becomes part of the field name: "com.example.kit" at version 1.2 is
    // sent as app[build][libraries][com.example.kit] with the value 1.2. An empty map adds no
    // fields.
    for (const auto& [kit, version] : kitVersionsByKitBundleIdentifier_)
        encoder.addValue(platform::Value(version), "app[build][libraries][" + kit + "]");
    // The field names are the same for every slice, so order alone ties a UUID to its
    // architecture. Two slices give arch, uuid, arch, uuid; writing all architectures first would
    // lose the pairing.
    for (const auto& [architecture, uuid] : model.architectureUUIDMap()) {
        encoder.addValue(platform::Value(architecture), "app[slices][][arch]");
        encoder.addValue(platform::Value(uuid), "app[slices][][uuid]");
    }
    const std::shared_ptr<HBRIcon>& icon = model.icon();
    // The icon's fields are sent together or not at all: an icon lacking its data or its hash is
    // left out, and the form goes on without it.
    if (icon && !icon->data().empty() && !icon->dataHash().empty()) {
        encoder.addValue(platform::Value(icon->dataHash()), "app[icon][hash]");
        encoder.addValue(platform::Value(icon->prerendered() ? "true" : "false"), "app[icon][prerendered]");
        // The cast makes to_string print a whole number such as 60; any fractional part of the
        // size is dropped.
        encoder.addValue(platform::Value(std::to_string(static_cast<unsigned long>(icon->size().width))), "app[icon][width]");
        encoder.addValue(platform::Value(std::to_string(static_cast<unsigned long>(icon->size().height))), "app[icon][height]");
        encoder.addFileData(icon->data(), "icon.png", "image/png", "app[icon][data]");
    }
}

void HBROnboardingOperation::main()
{
    // Returns once the request is handed to the client; the operation stays unfinished until the
    // completion callback runs.
    beginAppConfigure();
}

void HBROnboardingOperation::beginAppConfigure()
{
    auto stream = std::make_shared<HBRMemoryOutputStream>();
    auto encoder = HBRMultipartMimeStreamEncoder::encoderWithStream(stream, HBRMultipartMimeStreamEncoder::generateBoundary());
    if (!encoder) {
        platform::Log::error(kOnboardingOperationLog, "configure failed during onboarding");
        error_ = errorForCode(0, "Multipart mime encoder was nil");
        finishWithError(error_);
        return;
    }
    // A body that did not reach memory whole is never sent as if it were the form.
    if (!encoder->encode([&] { addFormFields(*encoder); })) {
        platform::Log::error(kOnboardingOperationLog, "configure failed during onboarding");
        complete(errorForCode(1, "The onboarding form could not be encoded"));
        return;
    }
    platform::URLRequest request = onboardingRequestForAppCreate(shouldCreate_);
    // The header values and the body are read after encode() has returned, so they describe the
    // finished form. The boundary named in Content-Type is the one used in the body.
    request.setValue(encoder->contentTypeHTTPHeaderValue(), "Content-Type");
    request.setValue(encoder->contentLengthHTTPHeaderValue(), "Content-Length");
    request.setHTTPBody(stream->data());

    std::shared_ptr<HBRNetworkClient> client = networkClient_.lock();
    // The client may have gone away while the form was being built. This end, like the encoding
    // failure above, reaches the delegate on the thread running main(), before this method
    // returns.
    if (!client) {
        complete(platform::Error::make(kHBRNetworkErrorDomain, HBRNetworkErrorNoTask, "no network client"));
        return;
    }
    auto self = std::static_pointer_cast<HBROnboardingOperation>(shared_from_this());
    // The callback holds a strong reference, which keeps the operation alive until the client
    // reports back, even if its creator has dropped it.
    client->startDataTaskWithRequest(request, shouldCreate_ ? kCreateRetryLimit : kUpdateRetryLimit,
        [self](const platform::Data&, const std::optional<platform::HTTPURLResponse>&,
            const std::optional<platform::Error>& error) { self->complete(error); });
}

void HBROnboardingOperation::complete(const std::optional<platform::Error>& error)
{
    // Stored before the delegate is called, so a delegate that reads error() on the operation sees
    // this outcome. No error means success.
    error_ = error;
    if (auto delegate = delegate_.lock()) {
        if (shouldCreate_)
            delegate->onboardingOperationDidCompleteAppCreationWithError(*this, error);
        else
            delegate->onboardingOperationDidCompleteAppUpdateWithError(*this, error);
    }
    // Runs whether or not the delegate still exists, and after its call, so the delegate is told
    // while the operation has yet to finish.
    finishWithError(error);
}

/*
 * Decides which kind of session configuration a caller gets and fills in the compatibility kind.
 * The factories ask NSURLSessionShouldBeUsed() on every call; platform configurations then pass
 * through keptToItsServer(), while compatibility ones start from the network engine's default
 * transfer options as they stand at construction.
 */
#include "services/kithost/MDYURLSessionConfiguration.h"

#include "services/kithost/MDYURLSession.h"

#include "platform/net/NetworkEngine.h"

MDYURLSessionConfiguration::MDYURLSessionConfiguration()
{
    const platform::TransferOptions defaults = platform::NetworkEngine::defaultTransferOptions();
    trust = defaults.trust;
    maximumBodySize = defaults.maximumBodySize;
}

// The constructor has already put the process defaults into the new object, so a field left out
// here would quietly fall back to its default: a cap of 1000 bytes would become the engine's cap
// in the copy.
std::shared_ptr<MDYURLSessionConfiguration> MDYURLSessionConfiguration::copy() const
{
    auto copied = std::make_shared<MDYURLSessionConfiguration>();
    copied->HTTPAdditionalHeaders = HTTPAdditionalHeaders;
    copied->trust = trust;
    copied->maximumBodySize = maximumBodySize;
    return copied;
}

namespace {

// Every request of the kits carries the application's key and token (and reports their device's
// identifiers): a redirect to another server is not followed. Compatibility sessions do the same.
platform::URLSessionConfiguration keptToItsServer(platform::URLSessionConfiguration configuration)
{
    configuration.followsRedirectsToOtherHosts = false;
    return configuration;
}

} // namespace

MDYAnySessionConfiguration MDYURLSessionConfiguration::defaultSessionConfiguration()
{
    if (NSURLSessionShouldBeUsed())
        return keptToItsServer(platform::URLSessionConfiguration::defaultSessionConfiguration());
    return std::make_shared<MDYURLSessionConfiguration>();
}

MDYAnySessionConfiguration MDYURLSessionConfiguration::ephemeralSessionConfiguration()
{
    if (NSURLSessionShouldBeUsed())
        return keptToItsServer(platform::URLSessionConfiguration::ephemeralSessionConfiguration());
    return std::make_shared<MDYURLSessionConfiguration>();
}

std::optional<platform::URLSessionConfiguration> MDYURLSessionConfiguration::backgroundSessionConfiguration(
    const std::string& identifier)
{
    return backgroundSessionConfigurationWithIdentifier(identifier);
}

std::optional<platform::URLSessionConfiguration> MDYURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
    const std::string& identifier)
{
    // The platform refuses identifiers outside this alphabet; they get nothing rather than a crash.
    bool valid = !identifier.empty()
        && identifier.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
            == std::string::npos;
    // "kit.upload-1" passes, while "kit upload" is refused for its space. The empty string needs
    // its own test, since find_first_not_of finds nothing wrong in it.
    if (!NSURLSessionShouldBeUsed() || !valid)
        return std::nullopt;
    return keptToItsServer(platform::URLSessionConfiguration::backgroundSessionConfiguration(identifier));
}

/*
 * Builds starting settings on one base: trust and body cap are read from the network engine at
 * each call, and other fields keep their initialisers.
 */
#include "platform/net/URLSessionConfiguration.h"

#include <cassert>

namespace platform {

URLSessionConfiguration URLSessionConfiguration::defaultSessionConfiguration()
{
    URLSessionConfiguration configuration;
    TransferOptions defaults = NetworkEngine::defaultTransferOptions();
    configuration.trust = defaults.trust;
    configuration.maximumBodySize = defaults.maximumBodySize;
    return configuration;
}

URLSessionConfiguration URLSessionConfiguration::ephemeralSessionConfiguration()
{
    return defaultSessionConfiguration();
}

URLSessionConfiguration URLSessionConfiguration::backgroundSessionConfiguration(std::string identifier)
{
    // The identifier names the default staging folder, so separators are barred: "app_1" passes,
    // "a/b" fails the assertion.
    assert(!identifier.empty() && identifier.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") == std::string::npos);
    URLSessionConfiguration configuration = defaultSessionConfiguration();
    // Having a value here is what makes isBackground() true.
    configuration.identifier = std::move(identifier);
    return configuration;
}

} // namespace platform

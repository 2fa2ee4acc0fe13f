/*
 * Checks the parsed answer and supplies the alert's texts. betaUpdateWithDictionary is the one way
 * to get an object, so an existing update has an address that passed isHTTPSAddress. Texts are
 * looked up on each call.
 */
#include "services/crash/kit/MDYBetaUpdate.h"

#include "services/kithost/HBRApplicationFacts.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLError.h"

namespace {

// The platform's "cannot parse response" code of its URL error domain.
constexpr int64_t kMDYCannotParseResponse = -1017;

std::string localized(const char* key, const char* fallback)
{
    // The fallback is returned when the "Mayday" table has no entry for the key.
    return platform::Bundle::mainBundle()->localizedStringForKey(key, fallback, "Mayday");
}

bool isHTTPSAddress(const std::string& text)
{
    const std::optional<platform::URL> url = platform::URL::URLWithString(text);
    return url && url->scheme() == "https" && url->host() && !url->host()->empty();
}

} // namespace

std::shared_ptr<MDYBetaUpdate> MDYBetaUpdate::betaUpdateWithDictionary(const platform::Value& answer,
    std::optional<platform::Error>* error)
{
    const std::string* url = answer["url"].asString();
    if (!answer.isDictionary() || !url || !isHTTPSAddress(*url)) {
        if (error)
            *error = platform::Error::make(platform::kURLErrorDomain, kMDYCannotParseResponse,
                "The beta update answer holds no https address");
        return nullptr;
    }
    // The version is optional: missing or not a string, it is left empty and the update is still
    // offered.
    const std::string* version = answer["version_string"].asString();
    return std::shared_ptr<MDYBetaUpdate>(
        new MDYBetaUpdate(*url, version ? std::optional<std::string>(*version) : std::nullopt));
}

std::string MDYBetaUpdate::promptTitle() const
{
    return localized("MaydayDistributionPromptTitle", "New Build Available");
}

std::string MDYBetaUpdate::promptMessage() const
{
    std::string format = localized("MaydayDistributionPromptMessage", "A new version of %@ is available for testing.");
    const std::string name = HBRApplicationDisplayName().value_or("");
    // Replaces the first "%@" only; a translation without one is kept as it is. With the name
    // "Demo" the fallback reads "A new version of Demo is available for testing."
    if (const size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, name);
    return format;
}

std::string MDYBetaUpdate::cancelLabel() const
{
    return localized("MaydayDistributionPromptCancelTitle", "Cancel");
}

std::string MDYBetaUpdate::installLabel() const
{
    return localized("MaydayDistributionPromptInstallTitle", "Install");
}

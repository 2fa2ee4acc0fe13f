// The configuration service's reply: a gzip- or zlib-wrapped fetch response, applied namespace by
// namespace to the fetched layer and to the internal metadata. Whatever arrives, the layers hold only
// the namespaces the reply named for this app, and reading the throttle settings stays in bounds.

#include "fuzz/FuzzSupport.h"
#include "services/remoteconfig/RMCConfigContent.h"
#include "services/remoteconfig/RMCConfigFetch.h"
#include "services/remoteconfig/RMCConfigSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    std::optional<zvr::RMCConfigFetchResponse> response = zvr::RMCConfigFetch::parseReply(fuzz::bytes(data, size));
    if (!response)
        return 0;
    zvr::RMCConfigContent content(nullptr, "no.ze.weather");
    zvr::RMCConfigSettings settings(nullptr, "no.ze.weather");
    content.updateConfigContentWithResponse(*response);
    settings.updateInternalContentWithResponse(*response);
    for (const auto& [configNamespace, values] : content.fetchedConfig()) {
        (void)values;
        bool named = false;
        for (const auto& app : response->appconfigarray())
            for (const auto& table : app.namespaceconfigarray())
                named = named || (app.appname() == "no.ze.weather" && table.namespace_() == configNamespace);
        fuzz::require(named, "a namespace the reply did not name reached the fetched layer");
    }
    fuzz::require(settings.successRate() >= 1 && settings.successRate() <= 20, "the success rate left its bounds");
    fuzz::require(settings.readTimeout() >= 30 && settings.readTimeout() <= 1800, "the read time-out left its bounds");
    (void)settings.cachedDataThrottledEndTimestamp();
    return 0;
}

// Links the application is opened with, as anyone may craft them: whatever the link holds, its
// campaign parameters are campaign names with non-empty text values, and there are some only when
// the query names a campaign.

#include "fuzz/FuzzSupport.h"
#include "services/measurement/engine/ZVRAAppDelegateProxy.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    static const std::set<std::string, std::less<>> kNames = {"aclid", "anid", "campaign", "content", "cp1", "pclid", "medium", "source", "term"};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<platform::Dictionary> parameters = ZVRAAppDelegateProxy::campaignParametersFromURL(text);
    if (parameters) {
        fuzz::require(parameters->contains("campaign") || parameters->contains("pclid") || parameters->contains("medium")
                || parameters->contains("source"),
            "campaign parameters without a campaign key");
        for (const auto& [name, value] : *parameters) {
            fuzz::require(kNames.count(name) == 1, "a parameter that is no campaign name");
            fuzz::require(value.asString() && !value.asString()->empty(), "a campaign parameter that is not non-empty text");
        }
    }
    // The lines this input made are printed before the next one, and before the exit.
    ZVRAMonitor::current()->drain();
    return 0;
}

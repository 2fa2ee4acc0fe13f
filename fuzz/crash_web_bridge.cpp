// Web pages hand their script errors to the crash kit as load requests of the bridge's own scheme
// ("mayday://exception/uiwebkit?msg=…"): any page can make any address. Reading one must never fail,
// a member never spans a "&", and the message kept is a prefix of what came, cut to the limit
// between characters.

#include "fuzz/FuzzSupport.h"
#include "services/crash/MDYFile.h"
#include "services/crash/kit/MDYWebViewErrorBridge.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string address(reinterpret_cast<const char*>(data), size);
    if (const std::optional<platform::Dictionary> members = MDYWebViewErrorBridge::parametersOfLoadRequest(address)) {
        fuzz::require(address.starts_with("mayday:"), "a member list for another scheme");
        for (const auto& [key, value] : *members) {
            fuzz::require(key.find('&') == std::string::npos, "a key spans members");
            const std::string* text = value.asString();
            fuzz::require(text && text->find('&') == std::string::npos, "a value spans members");
        }
    }
    // Small limits reach the cut, which the page's usual messages never do.
    for (const size_t limit : {size_t{0}, size_t{1}, size_t{3}, size % 17, MDYWebViewErrorBridge::kMaximumMessageBytes}) {
        const std::string kept = MDYWebViewErrorBridge::truncatedMessage(address, limit);
        fuzz::require(kept.size() <= limit, "longer than the limit");
        fuzz::require(address.compare(0, kept.size(), kept) == 0, "not a prefix of the message");
        if (MDYIsValidUTF8(address.data(), address.size()))
            fuzz::require(MDYIsValidUTF8(kept.data(), kept.size()), "a character cut in two");
    }
    return 0;
}

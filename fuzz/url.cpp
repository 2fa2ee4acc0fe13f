// Addresses from servers (paths, redirects) and their query strings, alone and resolved against a
// base address.

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/URL.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)platform::URL::URLWithString(text);
    static const std::optional<platform::URL> base = platform::URL::URLWithString("https://example.test/a/b?c=d");
    if (std::optional<platform::URL> resolved = platform::URL::URLWithString(text, *base))
        fuzz::require(!resolved->scheme().empty(), "an address resolved against a base lost its scheme");
    (void)platform::URL::queryItemsFromPercentEncodedQuery(text);
    return 0;
}

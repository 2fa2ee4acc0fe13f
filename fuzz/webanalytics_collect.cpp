// What reaches the sandbox's collection peer: a single hit (a query or a body) and a batch body of
// hit lines. Every input is either refused or gives hits that carry the fields the peer checks.

#include "fuzz/FuzzSupport.h"
#include "tools/sandbox/peers/WebAnalyticsPeer.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (platform::Result<platform::Value> hit = sandbox::webAnalyticsHit(text); hit.ok())
        fuzz::require((*hit)["v"].asString() && *(*hit)["v"].asString() == "1", "an accepted hit without version 1");
    if (platform::Result<platform::Array> hits = sandbox::webAnalyticsBatch(text); hits.ok()) {
        fuzz::require(!hits->empty() && hits->size() <= sandbox::kWebAnalyticsMaxHitsPerBatch, "a batch of a size the peer refuses");
        for (const platform::Value& one : *hits)
            fuzz::require(one["tid"].asString() != nullptr && one["cid"].asString() != nullptr, "an accepted hit without its ids");
    }
    return 0;
}

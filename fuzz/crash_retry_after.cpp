// A server's Retry-After header decides when the crash kit sends a report again: seconds, an HTTP
// date or anything else a server (or something in between) writes. Whatever it says, the wait is a
// finite number of seconds between the client's minimum and an hour.

#include "fuzz/FuzzSupport.h"
#include "services/crash/kit/MDYNetworkClient.h"

#include <cmath>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    platform::HTTPHeaderFields fields;
    fields.set("Retry-After", std::string(reinterpret_cast<const char*>(data), size));
    const platform::HTTPURLResponse response("https://reports.example.test/r", 503, fields);
    const double retryAfter = MDYNetworkClient::retryAfterForResponse(response);
    fuzz::require(std::isfinite(retryAfter) && retryAfter >= 0 && retryAfter <= 3600, "a wait outside 0 to 3600 s");
    for (unsigned attempt = 1; attempt <= MDYNetworkClient::kMaximumRetries; ++attempt) {
        const double delay = MDYNetworkClient::retryDelay(retryAfter, attempt);
        fuzz::require(delay >= 2 && delay <= MDYNetworkClient::kMaximumRetryDelaySeconds, "a retry sooner than 2 s or after an hour");
    }
    return 0;
}

/*
 * Turns a failed libcurl option call into one message, used for both the log line and the returned
 * error.
 */
#include "platform/net/CurlHandles.h"

#include "platform/net/URLError.h"

namespace platform {

Result<void> logCurlOptionFailure(const char* optionName, CURLcode code)
{
    std::string reason = strCat("curl_easy_setopt(", optionName, ") failed: ", curl_easy_strerror(code));
    Log::error("CurlHandles", reason);
    return makeURLError(URLErrorCode::Unknown, {}, reason);
}

} // namespace platform

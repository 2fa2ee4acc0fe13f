// Token-service replies: the "key=value" lines and the token inside the "token" value, in both of
// its formats. A token that comes out is never empty and never keeps the old format's prefix.

#include "fuzz/FuzzSupport.h"
#include "services/instanceid/ZVRInstanceIDRegistrationClient.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::map<std::string, std::string> reply = ZVRInstanceIDRegistrationClient::parseFetchTokenResponse(text);
    for (const auto& [key, value] : reply) {
        if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos || value.find('=') != std::string::npos)
            std::abort();
    }
    if (auto token = reply.find("token"); token != reply.end()) {
        std::string command;
        std::optional<std::string> extracted = ZVRInstanceIDRegistrationClient::extractToken(token->second, 7, &command);
        if (extracted && (extracted->empty() || (token->second.front() != '|' && extracted->size() + 2 != token->second.size())))
            std::abort();
    }
    return 0;
}

// Check-in replies from the instance-identity service: any bytes either give credentials that are
// non-empty decimal numbers or an error.

#include "fuzz/FuzzSupport.h"
#include "services/instanceid/ZVRInstanceIDCheckinService.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    platform::Result<ZVRInstanceIDCheckinReply> reply = ZVRInstanceIDCheckinService::parseCheckinReply(fuzz::bytes(data, size));
    if (reply.ok()) {
        for (const std::string* credential : {&reply->deviceID, &reply->secretToken}) {
            if (credential->empty() || credential->find_first_not_of("-0123456789") != std::string::npos || *credential == "0")
                std::abort();
        }
    }
    return 0;
}

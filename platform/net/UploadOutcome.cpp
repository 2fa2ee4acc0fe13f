#include "platform/net/UploadOutcome.h"

namespace platform {

UploadResult resultForStatus(std::span<const UploadStatusRule> rules, int status, UploadResult otherwise)
{
    for (const UploadStatusRule& rule : rules)
        if (status >= rule.first && status <= rule.last)
            return rule.result;
    return otherwise;
}

} // namespace platform

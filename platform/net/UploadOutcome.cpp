#include "platform/net/UploadOutcome.h"

#include <ostream>

namespace platform {

std::ostream& operator<<(std::ostream& out, UploadResult result)
{
    switch (result) {
    case UploadResult::Sent: return out << "Sent";
    case UploadResult::RetryLater: return out << "RetryLater";
    case UploadResult::Refused: return out << "Refused";
    case UploadResult::Unexpected: return out << "Unexpected";
    }
    return out << "UploadResult(" << static_cast<int>(result) << ")";
}

} // namespace platform

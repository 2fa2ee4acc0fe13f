/*
 * Prints upload results and decides whether a transfer error still counts once a status has
 * arrived.
 */
#include "platform/net/UploadOutcome.h"

#include "platform/net/URLError.h"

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
    // Reached only by a value outside the enumerators: 7 prints "UploadResult(7)".
    return out << "UploadResult(" << static_cast<int>(result) << ")";
}

std::optional<Error> failureOfAnswer(const std::optional<HTTPURLResponse>& response, const std::optional<Error>& error)
{
    // A lost connection without a response, or with status 0, remains a failure.
    if (error && response && response->statusCode() > 0 && isURLError(*error, URLErrorCode::NetworkConnectionLost))
        return std::nullopt;
    return error;
}

} // namespace platform

#pragma once
// URL loading errors: the codes of the "NSURLErrorDomain" that the HTTP client reports, each with the
// platform's localized description, and the failing address in the user info.
//
// Cancelled (-999) exists so that code written for the platform can name it; the client itself never
// delivers it: a cancelled load simply stops calling back.
//
// Thread: any (plain values and free functions).

#include "platform/core/Error.h"

#include <cstdint>
#include <string_view>

namespace platform {

enum class URLErrorCode : std::int64_t {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    NotConnectedToInternet = -1009,
    BadServerResponse = -1011,
    CannotDecodeContentData = -1016,
    AppTransportSecurityRequiresSecureConnection = -1022,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    ServerCertificateHasBadDate = -1201,
    // Refused for another cause than its authority or dates: a name other than the host asked for,
    // a pinning evaluator's refusal, a chain that does not hold together.
    ServerCertificateUntrusted = -1202,
    ServerCertificateHasUnknownRoot = -1203,
    ServerCertificateNotYetValid = -1204,
    CannotCreateFile = -3000,
    CannotOpenFile = -3001,
    CannotWriteToFile = -3003,
};

// The platform's description of `code`, e.g. "The request timed out." for TimedOut.
const char* localizedDescription(URLErrorCode code);

// An error in kURLErrorDomain with `code`, its localized description and, when given, the failing
// address under kURLErrorFailingURLStringErrorKey. `reason`, when given, goes under
// kLocalizedFailureReasonKey (a detail for logs, such as libcurl's own message).
Error makeURLError(URLErrorCode code, std::string_view failingURL = {}, std::string_view reason = {});

// Whether `error` is in kURLErrorDomain with `code`.
inline bool isURLError(const Error& error, URLErrorCode code)
{
    return error.is(kURLErrorDomain, static_cast<std::int64_t>(code));
}

} // namespace platform

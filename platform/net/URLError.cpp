/*
 * Turns a loading error code into its fixed English text, and packs code, text and optional
 * details into an Error. makeURLError takes the text from localizedDescription, so both give the
 * same wording for a code.
 */
#include "platform/net/URLError.h"

namespace platform {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
const char* localizedDescription(URLErrorCode code)
{
    switch (code) {
    case URLErrorCode::Unknown: return "An unknown error occurred.";
    case URLErrorCode::Cancelled: return "cancelled";
    case URLErrorCode::BadURL: return "bad URL";
    case URLErrorCode::TimedOut: return "The request timed out.";
    case URLErrorCode::UnsupportedURL: return "unsupported URL";
    case URLErrorCode::CannotFindHost: return "A server with the specified hostname could not be found.";
    case URLErrorCode::CannotConnectToHost: return "Could not connect to the server.";
    case URLErrorCode::NetworkConnectionLost: return "The network connection was lost.";
    case URLErrorCode::HTTPTooManyRedirects: return "too many HTTP redirects";
    case URLErrorCode::NotConnectedToInternet: return "The Internet connection appears to be offline.";
    case URLErrorCode::BadServerResponse: return "The server returned a bad response.";
    case URLErrorCode::CannotDecodeContentData: return "cannot decode content data";
    case URLErrorCode::AppTransportSecurityRequiresSecureConnection:
        return "The resource could not be loaded because the App Transport Security policy requires the use of a "
               "secure connection.";
    case URLErrorCode::DataLengthExceedsMaximum: return "resource exceeds maximum size";
    case URLErrorCode::SecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorCode::ServerCertificateHasBadDate: return "The certificate for this server has expired.";
    case URLErrorCode::ServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case URLErrorCode::ServerCertificateHasUnknownRoot:
        return "The certificate for this server was signed by an unknown certifying authority.";
    case URLErrorCode::ServerCertificateNotYetValid: return "The certificate for this server is not yet valid.";
    case URLErrorCode::CannotCreateFile: return "cannot create file";
    case URLErrorCode::CannotOpenFile: return "cannot open file";
    case URLErrorCode::CannotWriteToFile: return "cannot write file";
    }
    // Reached when the value matches no case, for instance a number cast to the enum. It gets the
    // same text as Unknown, so the result is never null.
    return "An unknown error occurred.";
}

// The description is present in every error, while an empty address or reason leaves its key out,
// so readers must expect either to be absent. Both views are copied into strings, so the caller's
// buffers need not outlive the call.
Error makeURLError(URLErrorCode code, std::string_view failingURL, std::string_view reason)
{
    Dictionary info{{kLocalizedDescriptionKey, localizedDescription(code)}};
    if (!failingURL.empty())
        info.set(kURLErrorFailingURLStringErrorKey, std::string(failingURL));
    if (!reason.empty())
        info.set(kLocalizedFailureReasonKey, std::string(reason));
    // The enum's own number becomes the error's code, so TimedOut is stored as -1001. isURLError
    // makes the same cast when it compares, and the two must stay alike.
    return Error(kURLErrorDomain, static_cast<std::int64_t>(code), std::move(info));
}

} // namespace platform

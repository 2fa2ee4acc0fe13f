#pragma once
// Error: what went wrong, as the platform reports it: a domain, a code within it, and user info.
// The localized description comes from the user info when one was given, and otherwise is made from
// the domain and code. Errors are plain values.

#include "platform/core/Value.h"

#include <cstdint>
#include <string>

namespace platform {

// Domains and user-info keys shared across the platform layer.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kFilePathErrorKey = "NSFilePath";
inline constexpr const char* kURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

class Error {
public:
    Error() = default;
    Error(std::string domain, std::int64_t code, Dictionary userInfo = {})
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
    {
    }
    // An error with just a description, the most common case.
    static Error make(std::string domain, std::int64_t code, std::string localizedDescription);
    // An error from a POSIX errno value, with strerror's text and, when given, the file path.
    static Error fromErrno(int err, std::string_view path = {});

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }

    // The user info's description when present; otherwise "The operation couldn't be completed.
    // (<domain> error <code>.)" as the platform words it.
    std::string localizedDescription() const;
    // "Error Domain=<domain> Code=<code> "<description>"" for logs.
    std::string description() const;

    bool is(std::string_view domain, std::int64_t code) const { return domain_ == domain && code_ == code; }
    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string domain_;
    std::int64_t code_ = 0;
    Dictionary userInfo_;
};

} // namespace platform

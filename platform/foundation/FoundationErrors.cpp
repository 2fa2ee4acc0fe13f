/*
 * Builds errors in the Cocoa domain, from a given code or from an errno value. makeFileError
 * starts from makeCocoaError and adds the POSIX cause under kUnderlyingErrorKey. posixCauseOf
 * looks for the cause in that same place.
 */
#include "platform/foundation/FoundationErrors.h"

#include <cerrno>
#include <cstring>

namespace platform {

Error makeCocoaError(std::int64_t code, std::string description, std::string_view path)
{
    Dictionary info{{kLocalizedDescriptionKey, std::move(description)}};
    if (!path.empty())
        info.set(kFilePathErrorKey, std::string(path));
    return Error(kCocoaErrorDomain, code, std::move(info));
}

Error makeFileError(int err, std::string_view path, std::string_view action, std::int64_t missingCode,
    std::int64_t otherCode)
{
    // The caller's fallback code tells reading from writing: with 256, EACCES gives 257; with 512
    // it gives 513.
    const bool writing = otherCode >= kFileWriteUnknownError;
    std::int64_t code = otherCode;
    // ENOTDIR means that a part of the path leading to the item is not a folder, so the item
    // counts as missing too.
    if (err == ENOENT || err == ENOTDIR)
        code = missingCode;
    else if (err == EACCES || err == EPERM || err == EROFS)
        code = writing ? kFileWriteNoPermissionError : kFileReadNoPermissionError;
    else if (err == ENOSPC || err == EDQUOT)
        code = kFileWriteOutOfSpaceError;
    else if (err == EEXIST)
        code = kFileWriteFileExistsError;

    std::string description = std::string("Could not ") + std::string(action) + " \u201c" + std::string(path)
        + "\u201d: " + std::strerror(err);
    Error error = makeCocoaError(code, std::move(description), path);
    // Extends a copy of the user info, so the description and path set by makeCocoaError carry
    // over into the new Error.
    Dictionary info = error.userInfo();
    info.set(kUnderlyingErrorKey,
        Dictionary{{"domain", kPOSIXErrorDomain}, {"code", err}, {"description", std::string(std::strerror(err))}});
    return Error(kCocoaErrorDomain, code, std::move(info));
}

int posixCauseOf(const Error& error)
{
    if (const Value* cause = error.userInfo().find(kUnderlyingErrorKey))
        if (const std::optional<std::int64_t> code = (*cause)["code"].asInteger())
            return static_cast<int>(*code);
    return EIO;
}

} // namespace platform

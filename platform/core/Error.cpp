/*
 * Builds errors whose message is kept in the user info, where the description methods look it up
 * again.
 */
#include "platform/core/Error.h"

#include <cstring>

namespace platform {

Error Error::make(std::string domain, std::int64_t code, std::string localizedDescription)
{
    return Error(std::move(domain), code, Dictionary{{kLocalizedDescriptionKey, std::move(localizedDescription)}});
}

Error Error::fromErrno(int err, std::string_view path)
{
    // The text is copied at once, since a later strerror call may overwrite its buffer.
    Dictionary info{{kLocalizedDescriptionKey, std::string(std::strerror(err))}};
    if (!path.empty())
        info.set(kFilePathErrorKey, std::string(path));
    return Error(kPOSIXErrorDomain, err, std::move(info));
}

std::string Error::localizedDescription() const
{
    // A value that is not a string counts as missing and falls through to the generic sentence.
    if (const Value* v = userInfo_.find(kLocalizedDescriptionKey))
        if (const std::string* s = v->asString())
            return *s;
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const
{
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}

} // namespace platform

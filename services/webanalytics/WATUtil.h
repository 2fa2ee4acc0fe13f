#pragma once
// WATUtil: value coercions for hit fields and error descriptions.
//
// Thread: any (no state).

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "services/webanalytics/WATExceptionParser.h"

#include <optional>
#include <string>

class WATUtil {
public:
    WATUtil() = delete;

    // "<domain> <code>: <description>"; nothing for no error.
    static std::optional<std::string> descriptionFromError(const std::optional<platform::Error>& error);
    // The exception's name and trace, at most 150 characters.
    static std::string descriptionFromException(const WATException& exception);
    // A number's decimal text ("1.5", "3"; a boolean gives "1"/"0"); anything else is the null value.
    static platform::Value valueForNumber(const platform::Value& value);
    // The string itself; the null value for no string.
    static platform::Value valueForString(const std::optional<std::string>& value);
};

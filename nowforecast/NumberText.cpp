/*
 * Parses the text as a double first, then refuses magnitudes beyond the float maximum, such as
 * 1e39, before narrowing the result.
 */
#include "nowforecast/NumberText.h"

#include "platform/foundation/NumberFormatting.h"

#include <cmath>
#include <limits>

namespace nowforecast {

std::optional<float> floatFromText(std::string_view text)
{
    std::optional<double> number = platform::parseDouble(text);
    if (!number || std::fabs(*number) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(*number);
}

} // namespace nowforecast

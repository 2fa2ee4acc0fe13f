/*
 * Passes the document to the platform's XML reader and rewraps a failure in the module's own type,
 * which can log itself.
 */
#include "nowforecast/XmlEventReader.h"

#include "platform/core/Log.h"

namespace nowforecast {

void XmlEventReader::Failure::log(std::string_view category) const
{
    platform::Log::info(category,
        platform::strCat("Error parsing XML: Unable to parse data. (Error code ", code, "), Line: ", line));
}

std::optional<XmlEventReader::Failure> XmlEventReader::parse(
    const platform::Data& document, Handler& handler, TextDelivery delivery)
{
    using Reader = platform::XMLEventReader;
    // The move fills the base part of Failure, which holds the code and line that log() prints.
    if (std::optional<Reader::Failure> failure = Reader::parse(document, handler, delivery))
        return Failure{std::move(*failure)};
    return std::nullopt;
}

} // namespace nowforecast

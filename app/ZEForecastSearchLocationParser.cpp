/*
 * Turns a position-lookup reply into places in one streaming pass. arrayByParsingData hands the
 * data to an event reader, whose handler builds a complete place from the attributes of a single
 * start tag and appends it to the list. No state passes between events, so nesting and element
 * text have no effect on the result.
 */
#include "app/ZEForecastSearchLocationParser.h"

#include "app/ZEForecastServer.h"
#include "nowforecast/XmlEventReader.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/StringUtils.h"

namespace {

using nowforecast::XmlEventReader;

class SearchLocationReader final : public XmlEventReader::Handler {
public:
    ZEForecastSearchLocationParser::Places places;

    void startElement(std::string_view name, const XmlEventReader::Attributes& attributes) override
    {
        if (name != "translation")
            return;
        const auto text = [&](std::string_view key) {
            // A missing attribute reads as "", so a translation without a name or type still gives
            // a place with that field empty.
            return ZEForecastSearchLocationParser::stringByTrimmingString(attributes.find(key).value_or(""));
        };
        // Escaping comes before the check, so the string tested is exactly the string stored.
        std::string path = platform::stringByAddingLegalURLPercentEscapes(text("path"));
        if (!ZEForecastServer::isValidPlacePath(path))
            return;
        auto place = ZEForecastPlace::create();
        place->setName(text("name"));
        place->setType(text("type"));
        place->setForecastURL(std::move(path));
        places.push_back(std::move(place));
    }
};

} // namespace

platform::Result<ZEForecastSearchLocationParser::Places> ZEForecastSearchLocationParser::arrayByParsingData(const platform::Data& data)
{
    if (data.empty())
        return platform::Error::make("ZEForecastSearchLocationParser", 0, "The position reply is empty.");
    SearchLocationReader reader;
    // An XML error does not fail the call, even when no place was read.
    if (auto failure = XmlEventReader::parse(data, reader))
        failure->log("ForecastSearchLocationParser");
    return std::move(reader.places);
}

std::string ZEForecastSearchLocationParser::stringByTrimmingString(std::string_view text)
{
    return platform::stringByTrimmingCharacters(text, platform::CharacterSet::WhitespaceAndNewline);
}

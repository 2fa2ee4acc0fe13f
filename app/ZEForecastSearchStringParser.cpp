/*
 * Builds places from a text-search reply by carrying state across XML events. A hit's start tag
 * opens a pending place, character data gathers in a buffer, and each end tag either moves that
 * text into a field or, for the hit itself, appends the place to the list. A null pending place
 * means that the reader is outside an accepted hit, so its end tags change nothing.
 */
#include "app/ZEForecastSearchStringParser.h"

#include "app/ZEForecastServer.h"
#include "nowforecast/XmlEventReader.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/StringUtils.h"

namespace {

using nowforecast::XmlEventReader;

class SearchStringReader final : public XmlEventReader::Handler {
public:
    ZEForecastSearchStringParser::Places places;

    void startElement(std::string_view name, const XmlEventReader::Attributes& attributes) override
    {
        if (name != "hit")
            return;
        // Resetting before the checks means that a rejected hit leaves no pending place, so its
        // children cannot overwrite fields of an earlier one.
        place_.reset();
        if (platform::boolValue(attributes.find("isRegion").value_or("")))
            return;
        const auto path = attributes.find("path");
        if (!path)
            return;
        // The attribute is expected without outer slashes: "place/Norway/Oslo" becomes
        // "/place/Norway/Oslo/". An empty path gives "//", which has an empty segment and is
        // rejected below.
        std::string forecastPath = platform::stringByAddingLegalURLPercentEscapes("/" + std::string(*path) + "/");
        if (!ZEForecastServer::isValidPlacePath(forecastPath))
            return;
        place_ = ZEForecastPlace::create();
        place_->setForecastURL(std::move(forecastPath));
    }

    // Appends, because an element's text may arrive in several pieces.
    void characters(std::string_view text) override { buffer_ += text; }

    void endElement(std::string_view name) override
    {
        std::string text = platform::stringByTrimmingCharacters(buffer_, platform::CharacterSet::WhitespaceAndNewline);
        // Cleared at every end tag, even outside a hit; otherwise text from skipped elements would
        // run into the next field.
        buffer_.clear();
        if (!place_)
            return;
        if (name == "name")
            place_->setName(std::move(text));
        else if (name == "type")
            place_->setType(std::move(text));
        else if (name == "region1")
            place_->setRegion(std::move(text));
        else if (name == "region2")
            place_->setMunicipality(std::move(text));
        else if (name == "country")
            place_->setCountry(std::move(text));
        else if (name == "hit")
            places.push_back(std::move(place_));
    }

private:
    std::shared_ptr<ZEForecastPlace> place_;
    std::string buffer_;
};

} // namespace

platform::Result<ZEForecastSearchStringParser::Places> ZEForecastSearchStringParser::arrayByParsingData(const platform::Data& data)
{
    if (data.empty())
        return platform::Error::make("ZEForecastSearchStringParser", 0, "The search reply is empty.");
    SearchStringReader reader;
    if (auto failure = XmlEventReader::parse(data, reader)) {
        // Logged before the test, so a partly read reply leaves a trace although the call
        // succeeds.
        failure->log("ForecastSearchStringParser");
        // Nothing readable at all (an error page, a cut-off head) is a failed search, not a
        // search that found nothing.
        if (reader.places.empty())
            return platform::Error::make("ZEForecastSearchStringParser", 1, "The search reply could not be read as XML.");
    }
    return std::move(reader.places);
}

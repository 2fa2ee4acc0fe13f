/*
 * Turns a stream of XML start and end events into forecast periods. parseWithData passes the
 * parser itself to the event reader as the handler, and the reader calls back into startElement
 * and endElement. A flag switched by the tabular element decides whether events count, and the
 * current period receives the values of the elements that follow it. That period is already in the
 * result list and shared with it, so nothing has to be done when it ends.
 */
#include "nowforecast/ForecastParser.h"

#include "nowforecast/DocumentDates.h"
#include "nowforecast/NumberText.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/core/Log.h"

#include <algorithm>

namespace nowforecast {

namespace {

bool isSafeSymbolCode(std::string_view code)
{
    // The empty check is needed because all_of is true for an empty range. The ranges are spelled
    // out so that the answer does not depend on the locale.
    return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::optional<platform::Date> optionalDate(std::optional<std::string_view> text)
{
    return text ? dateFromUTCText(*text) : std::nullopt;
}

} // namespace

platform::Result<std::vector<std::shared_ptr<Forecast>>> ForecastParser::parseWithData(const platform::Data& data)
{
    // A document that broke off inside a tabular section leaves the flag set, which would let
    // elements outside the section count in the next call.
    processingTabular_ = false;
    if (std::optional<XmlEventReader::Failure> failure = XmlEventReader::parse(data, *this)) {
        failure->log("ForecastParser");
        return platform::Error::make(kForecastParserErrorDomain, 1,
            platform::strCat("The forecast document could not be read: ", failure->reason, " (line ", failure->line, ")."));
    }
    return forecasts_;
}

void ForecastParser::startElement(std::string_view name, const XmlEventReader::Attributes& attributes)
{
    if (name == "tabular")
        processingTabular_ = true;
    if (!processingTabular_)
        return;
    if (name == "time") {
        forecast_ = std::make_shared<Forecast>();
        forecast_->setFrom(optionalDate(attributes.find("from")));
        forecast_->setTo(optionalDate(attributes.find("to")));
        forecasts_.push_back(forecast_);
    }
    if (!forecast_)
        return;
    if (name == "symbol") {
        forecast_->setSymbol(symbolFromAttributes(attributes));
        forecast_->setSymbolName(symbolNameFromAttributes(attributes));
    } else if (name == "temperature") {
        std::optional<std::string_view> value = attributes.find("value");
        // An absent or unreadable value is stored as no temperature, so it also clears one set
        // earlier in the same period.
        forecast_->setTemperature(value ? floatFromText(*value) : std::nullopt);
    } else if (name == "location") {
        std::optional<std::string_view> latitude = attributes.find("latitude");
        std::optional<std::string_view> longitude = attributes.find("longitude");
        std::optional<double> lat = latitude ? platform::parseDouble(*latitude) : std::nullopt;
        std::optional<double> lon = longitude ? platform::parseDouble(*longitude) : std::nullopt;
        if (lat && lon)
            forecast_->setLocation(platform::LocationCoordinate2D{*lat, *lon});
    }
}

void ForecastParser::endElement(std::string_view name)
{
    if (name == "tabular")
        processingTabular_ = false;
}

std::optional<std::string> ForecastParser::symbolFromAttributes(const XmlEventReader::Attributes& attributes)
{
    std::optional<std::string_view> raw = attributes.find("varEx");
    if (!raw)
        raw = attributes.find("var");
    if (!raw)
        return std::nullopt;
    std::string code(*raw);
    // The search resumes where the prefix was removed, so "mf/mf/03n.12" loses both prefixes and
    // the cut at the dot then leaves "03n".
    for (std::size_t at = code.find("mf/"); at != std::string::npos; at = code.find("mf/", at))
        code.erase(at, 3);
    if (std::size_t dot = code.find('.'); dot != std::string::npos)
        code.resize(dot);
    // Checked last, because a dot or slash still present would be refused; a text such as ".12" is
    // empty by now and gives no symbol.
    if (!isSafeSymbolCode(code))
        return std::nullopt;
    return code;
}

std::string ForecastParser::symbolNameFromAttributes(const XmlEventReader::Attributes& attributes)
{
    return std::string(attributes.find("name").value_or(""));
}

} // namespace nowforecast

#pragma once
// ForecastParser: reads the periods of a forecast document ("varsel.xml") into Forecast records.
//
// Only the tabular section counts, and in it, by start tag (exact names, attributes only):
//   tabular          start and end of a section; several sections read into the same list
//   time@from, @to   a new period (read as UTC), appended at once and current until the next time
//   symbol           @varEx, else @var, less every "mf/", cut at the first "." → symbol; @name → name
//   temperature      @value, a plain decimal number filling the whole text, else left absent
//   location         @latitude and @longitude, both plain decimal numbers, else left as it was
// Elements before a section's first period fill the last period of an earlier section, if any.
//
// A symbol code is also a file name of the symbol images, so a code with anything but letters, digits
// and "_" is not taken (the period has no symbol).
//
// Thread: one thread at a time; parseWithData runs to its end on the calling thread.

#include "nowforecast/Forecast.h"
#include "nowforecast/XmlEventReader.h"
#include "platform/core/Result.h"

#include <memory>
#include <vector>

namespace nowforecast {

inline constexpr const char* kForecastParserErrorDomain = "ForecastParser";

class ForecastParser : private XmlEventReader::Handler {
public:
    // Reads `data` and returns every period read so far by this parser, in document order (a second
    // call appends). Failure: malformed or truncated XML, as an error of domain "ForecastParser"
    // (code 1), with one log line "ForecastParser: Error parsing XML: ..."; the periods read before the
    // error stay in forecasts().
    platform::Result<std::vector<std::shared_ptr<Forecast>>> parseWithData(const platform::Data& data);

    bool processingTabular() const { return processingTabular_; }
    const std::shared_ptr<Forecast>& forecast() const { return forecast_; }
    const std::vector<std::shared_ptr<Forecast>>& forecasts() const { return forecasts_; }

    // The symbol code of a symbol element's attributes (see the class comment), or nothing.
    static std::optional<std::string> symbolFromAttributes(const XmlEventReader::Attributes& attributes);
    // The "name" attribute, or the empty text.
    static std::string symbolNameFromAttributes(const XmlEventReader::Attributes& attributes);

private:
    void startElement(std::string_view name, const XmlEventReader::Attributes& attributes) override;
    void endElement(std::string_view name) override;

    bool processingTabular_ = false;
    std::shared_ptr<Forecast> forecast_;
    std::vector<std::shared_ptr<Forecast>> forecasts_;
};

} // namespace nowforecast

#pragma once
// ZEForecastDataParser: reads one forecast document ("varsel.xml") into its time steps, its text
// forecasts and warnings, and the place's location fields.
//
// The parser never touches a place: it returns a ZEForecastDocument that the main thread applies to
// the place once the whole document has been accepted, so a rejected, cut-off or malformed document
// leaves the place's previous forecast and texts as they were.
//
// Times in the document are the place's local times written without a zone. They are read as if
// they were UTC, so that a step's timeFrom formatted again in UTC gives back the written date and
// hour; day grouping relies on this.
//
// Thread: any; one parseData at a time per object (the parse thread in the application).
//
//   ZEForecastDataParser parser;
//   platform::Result<ZEForecastDocument> document = parser.parseData(bytes);

#include "app/ZEForecastData.h"
#include "app/ZEForecastText.h"
#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/location/LocationCoordinate2D.h"

#include <optional>
#include <string>
#include <vector>

// What one document says about its place. Absent fields were not in the document.
struct ZEForecastDocument {
    std::vector<ZEForecastData> forecasts;    // in document order
    std::vector<ZEForecastText> forecastTexts; // only texts with both a title and a body
    std::optional<std::string> geobase;
    std::optional<std::string> geobaseID;
    std::optional<platform::LocationCoordinate2D> coordinate;
};

class ZEForecastDataParser {
public:
    static constexpr const char* kErrorDomain = "ZEForecastDataParserErrorDomain";

    // The document in `data`, or an error (logged) when the bytes are empty, cut off or not
    // well-formed XML; a partly read document is never returned.
    platform::Result<ZEForecastDocument> parseData(const platform::Data& data) const;
};

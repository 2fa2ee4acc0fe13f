#pragma once
// ZEMapLegendDocument: the forecast server's small JSON document for one map type on the pad's map:
// its legend entries, the unit of their values and the map's time stamps, already cut to the window
// the time line shows.
//
// Thread: any.

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <string>
#include <string_view>
#include <vector>

struct ZEMapLegendEntry {
    std::string color; // a hex colour text, read with colorWithHex
    std::string text;
    friend bool operator==(const ZEMapLegendEntry&, const ZEMapLegendEntry&) = default;
};

struct ZEMapLegendDocument {
    // The map type whose time line ends on its latest step instead of starting on its first.
    static constexpr std::string_view radarMapType = "radar_precipitation_intensity";
    // The most steps the time line shows.
    static constexpr std::size_t timeWindow = 24;

    std::vector<ZEMapLegendEntry> legend; // in the order shown: the reverse of the document's
    std::vector<std::string> timestamps;  // the window, left to right
    std::string unit;
    bool selectsLastTimestamp = false;     // radar: the latest step is chosen

    // Reads the reply for `mapType`. Only a body that is not JSON is an error; a reply without a
    // member for the type, or with members of other types, gives an empty legend and time line.
    static platform::Result<ZEMapLegendDocument> documentByParsingData(const platform::Data& body, std::string_view mapType);

    // The text a legend label shows for `text` with the document's `unit`: a bracketed part that
    // starts at the third character or later goes to a second line; otherwise a non-empty unit is
    // appended after a space.
    static std::string labelText(std::string_view text, std::string_view unit);
};

#pragma once
// ZEForecastSearchLocationParser: reads the forecast server's position-lookup reply into places.
//
// Each `translation` element, wherever it stands, becomes one place from its attributes: `name`
// and `type` trimmed, and `path` trimmed, percent-escaped and stored as it stands (the reply's
// paths carry their own slashes). A translation whose path could move requests off the place's own
// folder on the forecast server (ZEForecastServer::isValidPlacePath) is left out. Everything else
// in the reply is ignored.
//
// A reply that breaks off with an XML error is logged
// ("ForecastSearchLocationParser: Error parsing XML: ...") and the places completed before the
// error are the result.
//
// Thread: any; each call stands alone (the parse thread in the application).

#include "app/ZEForecastPlace.h"
#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ZEForecastSearchLocationParser {
public:
    using Places = std::vector<std::shared_ptr<ZEForecastPlace>>;

    // The places of the reply in document order (possibly none); an error for empty data.
    static platform::Result<Places> arrayByParsingData(const platform::Data& data);
    // `text` without white space and line breaks at either end.
    static std::string stringByTrimmingString(std::string_view text);
};

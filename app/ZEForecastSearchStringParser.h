#pragma once
// ZEForecastSearchStringParser: reads the forecast server's text-search reply into places.
//
// Each `hit` element that is not a region (its "isRegion" attribute does not read as true) becomes
// one place: its forecast path is "/<path>/" percent-escaped, and its `name`, `type`, `region1`
// (region), `region2` (municipality) and `country` children fill the place; texts are trimmed of
// white space and line breaks. A hit without a path, or whose path could move requests off the
// place's own folder on the forecast server (ZEForecastServer::isValidPlacePath), is left out.
//
// A reply that breaks off with an XML error is logged
// ("ForecastSearchStringParser: Error parsing XML: ...") and the places completed before the error
// are the result: a search shows what it could read. When it breaks off before any place was read,
// the reply could not be read at all, and that is an error, not an empty result.
//
// Thread: any; each call stands alone (the parse thread in the application).

#include "app/ZEForecastPlace.h"
#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <memory>
#include <vector>

class ZEForecastSearchStringParser {
public:
    using Places = std::vector<std::shared_ptr<ZEForecastPlace>>;

    // The places of the reply in document order (possibly none); an error for empty data and for a
    // reply that breaks off before its first place.
    static platform::Result<Places> arrayByParsingData(const platform::Data& data);
};

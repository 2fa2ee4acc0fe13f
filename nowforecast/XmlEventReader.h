#pragma once
// XmlEventReader: the module's document parsers read through the foundation's XMLEventReader (no
// document type declarations, nothing read outside the given bytes, namespaces off), with text joined
// so that a handler sees each run of character data once, however the underlying reader split it (at
// line breaks or entity references); a parser that must keep text a cut-off document ends in asks
// for the pieces instead.
//
// Usage:
//   struct Handler : XmlEventReader::Handler { void startElement(...) override; ... } handler;
//   if (auto failure = XmlEventReader::parse(bytes, handler)) failure->log("NowForecastParser");
//
// Thread: any; one parse runs to its end on the calling thread.

#include "platform/core/Value.h"
#include "platform/foundation/XMLEventReader.h"

#include <optional>
#include <string_view>

namespace nowforecast {

class XmlEventReader {
public:
    using Attributes = platform::XMLEventReader::Attributes;
    using Handler = platform::XMLEventReader::Handler;

    struct Failure : platform::XMLEventReader::Failure {
        // Writes "<category>: Error parsing XML: Unable to parse data. (Error code N), Line: L".
        void log(std::string_view category) const;
    };

    using TextDelivery = platform::XMLEventReader::TextDelivery;

    // Reads all of `document`, calling `handler`. Returns nothing when the document was read to its
    // end without error, otherwise what stopped it. Events before the error have been delivered; with
    // whole runs (the default) except text the error cut off, with pieces also that text's pieces.
    static std::optional<Failure> parse(
        const platform::Data& document, Handler& handler, TextDelivery delivery = TextDelivery::WholeRuns);
};

} // namespace nowforecast

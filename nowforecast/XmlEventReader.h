#pragma once
// XmlEventReader: the streaming XML reader under the module's document parsers. It hands a handler
// start, text and end events in document order and stops at the first error.
//
// Documents come from the network, so the reader is strict about what it will expand: any document
// type declaration is refused (so no entity, internal or external, is ever defined or expanded), and
// nothing outside the given bytes is ever read. Namespace processing is off: "x:time" is a name of its
// own. Consecutive pieces of text are joined, so a handler sees each run of character data once,
// however the underlying reader split it (at line breaks or entity references).
//
// Usage:
//   struct Handler : XmlEventReader::Handler { void startElement(...) override; ... } handler;
//   if (auto failure = XmlEventReader::parse(bytes, handler)) failure->log("NowForecastParser");
//
// Thread: any; one parse runs to its end on the calling thread.

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nowforecast {

class XmlEventReader {
public:
    // An element's attributes as the reader passes them: valid only during the start event.
    class Attributes {
    public:
        explicit Attributes(const char** pairs) : pairs_(pairs) {}
        // The value of attribute `name` (compared exactly), or nothing.
        std::optional<std::string_view> find(std::string_view name) const;

    private:
        const char** pairs_;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void startElement(std::string_view /*name*/, const Attributes& /*attributes*/) {}
        virtual void characters(std::string_view /*text*/) {}
        virtual void endElement(std::string_view /*name*/) {}
    };

    struct Failure {
        std::int64_t code = 0;       // the reader's error code
        std::uint64_t line = 0;      // the line the reader had reached
        std::string reason;          // the reader's own words, for errors handed on

        // Writes "<category>: Error parsing XML: Unable to parse data. (Error code N), Line: L".
        void log(std::string_view category) const;
    };

    // Reads all of `document`, calling `handler`. Returns nothing when the document was read to its
    // end without error, otherwise what stopped it. Events before the error have been delivered, except text the error cut off.
    static std::optional<Failure> parse(const platform::Data& document, Handler& handler);
};

} // namespace nowforecast

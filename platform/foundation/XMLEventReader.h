#pragma once
// XMLEventReader: a streaming XML reader that hands a handler start, text and end events in document
// order and stops at the first error. It sits under the document parsers that read what the forecast
// servers send.
//
// Documents come from the network, so the reader is strict about what it will expand: any document
// type declaration is refused (so no entity, internal or external, is ever defined or expanded), and
// nothing outside the given bytes is ever read. Namespace processing is off: "x:time" is a name of its
// own. Documents of any size are read; the reader feeds them to expat in pieces.
//
// Names, attribute values and text are handed over as views into the reader's buffers, valid only
// during the call: nothing is copied on the way. Text arrives as the underlying reader split it (at
// line breaks, entity references, buffer ends) unless TextDelivery::WholeRuns is asked, in which case
// consecutive pieces are joined and each run of character data arrives once, just before the next
// start or end event (at the cost of one copy of the text).
//
// Usage:
//   struct Reader : platform::XMLEventReader::Handler { void startElement(...) override; ... } reader;
//   if (auto failure = platform::XMLEventReader::parse(bytes, reader)) ...failure->reason...
//
// Thread: any; one parse runs to its end on the calling thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class XMLEventReader {
public:
    // An element's attributes as the reader passes them: valid only during the start event.
    class Attributes {
    public:
        // `pairs`: name, value, name, value, ..., then a null pointer (expat's layout).
        explicit Attributes(const char* const* pairs) : pairs_(pairs) {}
        // The value of attribute `name` (compared exactly), or nothing. Inline: readers look their
        // attributes up by constant names, which the compiler then compares in place.
        std::optional<std::string_view> find(std::string_view name) const
        {
            for (const char* const* pair = pairs_; pair && pair[0]; pair += 2) {
                if (namedExactly(pair[0], name))
                    return std::string_view(pair[1]);
            }
            return std::nullopt;
        }

    private:
        // Whether the null-terminated `candidate` is exactly `name`. Read only as far as the first
        // difference: most attributes an element carries are passed over, so measuring each name
        // first would be waste.
        static bool namedExactly(const char* candidate, std::string_view name)
        {
            for (const char c : name) {
                if (*candidate == '\0' || *candidate != c)
                    return false;
                ++candidate;
            }
            return *candidate == '\0';
        }

        const char* const* pairs_;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void startElement(std::string_view /*name*/, const Attributes& /*attributes*/) {}
        virtual void characters(std::string_view /*text*/) {}
        virtual void endElement(std::string_view /*name*/) {}

        bool wantsText() const { return wantsText_; }

    protected:
        // Whether characters() is called from the next event on (it is at the start). A handler that
        // reads the text of some parts of a document only turns it off elsewhere, so the underlying
        // reader does not hand over what would be dropped (the layout between tags, mostly).
        void setWantsText(bool wants) { wantsText_ = wants; }

    private:
        bool wantsText_ = true;
    };

    enum class TextDelivery { Pieces, WholeRuns };

    struct Failure {
        std::int64_t code = 0;  // expat's error code
        std::uint64_t line = 0; // the line the reader had reached
        std::string reason;     // what stopped the reader, in its own words
    };

    // Reads all of `document`, calling `handler`. Returns nothing when the document was read to its end
    // without error, otherwise what stopped it. Events before the error have been delivered, except
    // (with WholeRuns) text the error cut off. An empty document fails: it has no element.
    static std::optional<Failure> parse(std::span<const std::uint8_t> document, Handler& handler,
        TextDelivery delivery = TextDelivery::Pieces);
};

} // namespace platform

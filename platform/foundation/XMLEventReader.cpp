/*
 * Runs a whole document through one expat parser and turns its C callbacks into Handler calls.
 * parse() registers a Session on its stack as expat's user data, and the static callbacks cast
 * that pointer back to share its held text, text switch and doctype flag. Start and end callbacks
 * keep a fixed order: held text goes out, the handler gets the event, then the text switch is
 * brought up to date. A failing status ends the loop and becomes a Failure.
 */
#include "platform/foundation/XMLEventReader.h"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Expat's callbacks land here. With whole runs, text is held back until the next start or end event
// (or the document's end), so that the handler sees each run of character data once.
class Session {
public:
    Session(XML_Parser parser, XMLEventReader::Handler& handler, XML_CharacterDataHandler onText)
        : parser_(parser), handler_(handler), onText_(onText)
    {
        // textOn_ begins false, matching a new parser without a text callback, so a handler that
        // wants text from the outset gets it installed here, before any byte is parsed.
        followTextWish();
    }

    // Expat is given the text handler only while the handler wants text: without one it passes
    // character data over without a call.
    void followTextWish()
    {
        if (handler_.wantsText() == textOn_)
            return;
        textOn_ = handler_.wantsText();
        XML_SetCharacterDataHandler(parser_, textOn_ ? onText_ : nullptr);
    }

    bool refusedDoctype() const { return refusedDoctype_; }

    void flushText()
    {
        if (pendingText_.empty())
            return;
        // Moved to a local first, so the view given to characters() stays valid while pendingText_
        // is already empty. A moved-from string has no promised value, hence the clear.
        std::string text = std::move(pendingText_);
        pendingText_.clear();
        handler_.characters(text);
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto* session = static_cast<Session*>(self);
        session->flushText();
        session->handler_.startElement(name, XMLEventReader::Attributes(attributes));
        // Asked after the handler has run, since startElement() may change its wish. The flush
        // above left pendingText_ empty, so switching off cannot strand half a run.
        session->followTextWish();
    }
    static void XMLCALL onEnd(void* self, const XML_Char* name)
    {
        auto* session = static_cast<Session*>(self);
        session->flushText();
        session->handler_.endElement(name);
        session->followTextWish();
    }
    static void XMLCALL onTextPiece(void* self, const XML_Char* text, int length)
    {
        if (length > 0)
            static_cast<Session*>(self)->handler_.characters(std::string_view(text, std::size_t(length)));
    }
    static void XMLCALL onTextToJoin(void* self, const XML_Char* text, int length)
    {
        // Expat's text is not null-terminated and lasts only for the callback, so it is copied by
        // length.
        static_cast<Session*>(self)->pendingText_.append(text, static_cast<std::size_t>(length));
    }
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        auto* session = static_cast<Session*>(self);
        // Stopping makes XML_Parse fail with a general abort code; this flag lets parse() name the
        // doctype as the reason.
        session->refusedDoctype_ = true;
        XML_StopParser(session->parser_, XML_FALSE);
    }

private:
    XML_Parser parser_;
    XMLEventReader::Handler& handler_;
    const XML_CharacterDataHandler onText_;
    bool textOn_ = false;
    std::string pendingText_;
    bool refusedDoctype_ = false;
};

} // namespace

std::optional<XMLEventReader::Failure> XMLEventReader::parse(
    std::span<const std::uint8_t> document, Handler& handler, TextDelivery delivery)
{
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return Failure{XML_ERROR_NO_MEMORY, 0, XML_ErrorString(XML_ERROR_NO_MEMORY)};
    Session session(parser.get(), handler,
        delivery == TextDelivery::WholeRuns ? &Session::onTextToJoin : &Session::onTextPiece);
    XML_SetUserData(parser.get(), &session);
    XML_SetElementHandler(parser.get(), &Session::onStart, &Session::onEnd);
    XML_SetStartDoctypeDeclHandler(parser.get(), &Session::onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat takes lengths as int; feed large documents in pieces.
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t offset = 0;
    XML_Status status = XML_STATUS_OK;
    do {
        const std::size_t length = std::min(kPiece, document.size() - offset);
        // A document of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with only the third marked last. An
        // empty one still makes one call, with length 0 and last set, so expat can report the
        // missing element.
        const bool last = offset + length == document.size();
        status = XML_Parse(parser.get(), reinterpret_cast<const char*>(document.data() + offset),
            static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
        offset += length;
    } while (status == XML_STATUS_OK && offset < document.size());

    if (status == XML_STATUS_OK) {
        session.flushText();
        return std::nullopt;
    }
    const XML_Error code = XML_GetErrorCode(parser.get());
    const std::uint64_t line = XML_GetCurrentLineNumber(parser.get());
    std::string reason = session.refusedDoctype() ? "document type declarations are not accepted"
                                                  : XML_ErrorString(code);
    return Failure{code, line, std::move(reason)};
}

} // namespace platform

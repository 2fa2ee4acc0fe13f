#include "nowforecast/XmlEventReader.h"

#include "platform/core/Log.h"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace nowforecast {

std::optional<std::string_view> XmlEventReader::Attributes::find(std::string_view name) const
{
    for (const char** pair = pairs_; pair && pair[0]; pair += 2) {
        if (name == pair[0])
            return std::string_view(pair[1]);
    }
    return std::nullopt;
}

void XmlEventReader::Failure::log(std::string_view category) const
{
    platform::Log::info(category,
        platform::strCat("Error parsing XML: Unable to parse data. (Error code ", code, "), Line: ", line));
}

namespace {

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Expat's callbacks land here; text is held back until the next non-text event so that the handler
// sees each run of character data whole.
class Session {
public:
    Session(XML_Parser parser, XmlEventReader::Handler& handler) : parser_(parser), handler_(handler) {}

    bool refusedDoctype() const { return refusedDoctype_; }
    void flushText()
    {
        if (pendingText_.empty())
            return;
        std::string text = std::move(pendingText_);
        pendingText_.clear();
        handler_.characters(text);
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto* session = static_cast<Session*>(self);
        session->flushText();
        session->handler_.startElement(name, XmlEventReader::Attributes(attributes));
    }
    static void XMLCALL onEnd(void* self, const XML_Char* name)
    {
        auto* session = static_cast<Session*>(self);
        session->flushText();
        session->handler_.endElement(name);
    }
    static void XMLCALL onText(void* self, const XML_Char* text, int length)
    {
        static_cast<Session*>(self)->pendingText_.append(text, static_cast<std::size_t>(length));
    }
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        auto* session = static_cast<Session*>(self);
        session->refusedDoctype_ = true;
        XML_StopParser(session->parser_, XML_FALSE);
    }

private:
    XML_Parser parser_;
    XmlEventReader::Handler& handler_;
    std::string pendingText_;
    bool refusedDoctype_ = false;
};

} // namespace

std::optional<XmlEventReader::Failure> XmlEventReader::parse(const platform::Data& document, Handler& handler)
{
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return Failure{XML_ERROR_NO_MEMORY, 0, XML_ErrorString(XML_ERROR_NO_MEMORY)};
    Session session(parser.get(), handler);
    XML_SetUserData(parser.get(), &session);
    XML_SetElementHandler(parser.get(), &Session::onStart, &Session::onEnd);
    XML_SetCharacterDataHandler(parser.get(), &Session::onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), &Session::onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat takes lengths as int; feed large documents in pieces.
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t offset = 0;
    XML_Status status = XML_STATUS_OK;
    do {
        std::size_t length = std::min(kPiece, document.size() - offset);
        bool last = offset + length == document.size();
        status = XML_Parse(parser.get(), reinterpret_cast<const char*>(document.data() + offset),
            static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
        offset += length;
    } while (status == XML_STATUS_OK && offset < document.size());

    if (status == XML_STATUS_OK) {
        session.flushText();
        return std::nullopt;
    }
    XML_Error code = XML_GetErrorCode(parser.get());
    std::uint64_t line = XML_GetCurrentLineNumber(parser.get());
    std::string reason = session.refusedDoctype() ? "document type declarations are not accepted"
                                                  : XML_ErrorString(code);
    return Failure{code, line, std::move(reason)};
}

} // namespace nowforecast

#include "nowforecast/NowForecastErrorParser.h"

#include "nowforecast/XmlEventReader.h"

#include <array>
#include <string>

namespace nowforecast {

namespace {

// Follows the start tags error → info → message, then collects the message element's own text, piece
// by piece, so that a reply cut off inside the message still gives the part that arrived.
class ErrorReader final : public XmlEventReader::Handler {
public:
    std::optional<std::string> message;

    void startElement(std::string_view name, const XmlEventReader::Attributes&) override
    {
        ++depth_;
        if (step_ < kPath.size() && name == kPath[step_]) {
            ++step_;
            if (step_ == kPath.size()) {
                messageDepth_ = depth_;
                message = std::string();
            }
        }
    }

    void characters(std::string_view text) override
    {
        if (messageDepth_ && depth_ == *messageDepth_)
            *message += text;
    }

    void endElement(std::string_view) override
    {
        // Only the first message counts; once it ends nothing changes the result.
        if (messageDepth_ && depth_ == *messageDepth_)
            messageDepth_.reset();
        --depth_;
    }

private:
    static constexpr std::array<std::string_view, 3> kPath{"error", "info", "message"};
    std::size_t step_ = 0;
    int depth_ = 0;
    std::optional<int> messageDepth_;
};

} // namespace

std::optional<platform::Error> NowForecastErrorParser::parseWithData(const platform::Data& data, std::int64_t errorCode)
{
    ErrorReader handler;
    if (std::optional<XmlEventReader::Failure> failure
        = XmlEventReader::parse(data, handler, XmlEventReader::TextDelivery::Pieces))
        failure->log("NowForecastErrorParser");
    if (!handler.message || handler.message->empty())
        return std::nullopt;
    return platform::Error::make(kNowForecastErrorParserErrorDomain, errorCode, *handler.message);
}

} // namespace nowforecast

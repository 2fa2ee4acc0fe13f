/*
 * Turns the XML of a forecast reply into a builder by listening to reader events. A start tag
 * opens a sample or supplies its value, while text sets an update time; the builder of the current
 * sample carries the date from one start tag to the next. The first unreadable sample is kept as
 * the error and stops further samples from being added. The filled builder is handed out only when
 * neither the reader nor the handler reported a failure.
 */
#include "nowforecast/NowForecastParser.h"

#include "nowforecast/DocumentDates.h"
#include "nowforecast/LogText.h"
#include "nowforecast/NowForecastDataPointBuilder.h"
#include "nowforecast/NumberText.h"
#include "nowforecast/XmlEventReader.h"
#include "platform/core/Log.h"

namespace nowforecast {

namespace {

constexpr const char* kNowForecastParserLog = "NowForecastParser";

class NowForecastReader final : public XmlEventReader::Handler {
public:
    NowForecastBuilder forecastBuilder;
    std::optional<platform::Error> error;

    void startElement(std::string_view name, const XmlEventReader::Attributes& attributes) override
    {
        currentElementName_ = std::string(name);
        if (error)
            return;
        if (name == "time") {
            // A fresh builder drops whatever an earlier time left unfinished, so a value cannot be
            // paired with an older date.
            dataPointBuilder_ = NowForecastDataPointBuilder{};
            if (std::optional<std::string_view> from = attributes.find("from")) {
                dataPointBuilder_->date = dateFromCentralEuropeanText(*from);
                if (!dataPointBuilder_->date)
                    fail("time", *from);
            }
        } else if (name == "precipitation") {
            std::optional<std::string_view> value = attributes.find("value");
            if (!dataPointBuilder_ || !value)
                return;
            dataPointBuilder_->value = floatFromText(*value);
            if (!dataPointBuilder_->value)
                return fail("precipitation value", *value);
            if (std::optional<NowForecastDataPoint> point = dataPointBuilder_->build())
                forecastBuilder.values.push_back(*point);
        }
    }

    // Each call replaces the time instead of adding to it, so a date has to arrive in one piece.
    void characters(std::string_view text) override
    {
        if (currentElementName_ == "lastupdate")
            forecastBuilder.lastUpdate = dateFromCentralEuropeanText(trimmed(text));
        else if (currentElementName_ == "nextupdate")
            forecastBuilder.nextUpdate = dateFromCentralEuropeanText(trimmed(text));
    }

    // Forgetting the name at each end tag keeps the blanks between elements from being read as a
    // date and wiping a time already set.
    void endElement(std::string_view) override { currentElementName_.reset(); }

private:
    static std::string_view trimmed(std::string_view text)
    {
        constexpr std::string_view kSpace = " \t\r\n";
        std::size_t first = text.find_first_not_of(kSpace);
        // For text that is all blanks, substr would throw with npos as its start. For a blank,
        // "ab" and a line break, first is 1 and the last match is 2, so the length is 2 - 1 + 1 =
        // 2.
        if (first == std::string_view::npos)
            return {};
        return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    }

    void fail(std::string_view what, std::string_view text)
    {
        std::string message = platform::strCat("Unreadable ", what, ": \"", escapedForLog(text), "\"");
        platform::Log::info(kNowForecastParserLog, message);
        error = platform::Error::make(kNowForecastParserErrorDomain, NowForecastParserErrorInvalidValue, message);
    }

    std::optional<std::string> currentElementName_;
    std::optional<NowForecastDataPointBuilder> dataPointBuilder_;
};

} // namespace

platform::Result<NowForecastBuilder> NowForecastParser::parse(const platform::Data& body)
{
    NowForecastReader handler;
    // The reader's failure is checked first, so a document that is both broken and holds a bad
    // value is reported as malformed.
    if (std::optional<XmlEventReader::Failure> failure = XmlEventReader::parse(body, handler)) {
        failure->log(kNowForecastParserLog);
        return platform::Error::make(kNowForecastParserErrorDomain, NowForecastParserErrorMalformedDocument,
            platform::strCat("The now-forecast document could not be read: ", failure->reason, " (line ", failure->line, ")."));
    }
    if (handler.error)
        return *handler.error;
    return std::move(handler.forecastBuilder);
}

platform::Error NowForecastParser::incompleteDocumentError()
{
    return platform::Error::make(kNowForecastParserErrorDomain, NowForecastParserErrorIncompleteDocument,
        "The now-forecast document holds no complete forecast.");
}

} // namespace nowforecast

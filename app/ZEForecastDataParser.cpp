#include "app/ZEForecastDataParser.h"

#include "Libraries/RoruDev/String+Extension.h"
#include "platform/core/Log.h"
#include "platform/foundation/XMLEventReader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view kForecastDataParserLog = "ForecastDataParser";
constexpr double kMillimetresToInches = 0.0393700787;
// The forecast's own metres-per-mile figure, kept so speeds match what users have always seen.
constexpr double kMetresPerMileForWind = 1610.3;

using Attributes = platform::XMLEventReader::Attributes;

// A plain decimal at the start of `text` ("-12.5", "3"), when it can be read exactly the quick way:
// its digits as an integer below 2^24 and at most ten of them after the point. Both that integer and
// the power of ten are then exact in single precision, so one division rounds the quotient correctly,
// which is what from_chars gives too. Nothing for anything else (exponents, long numbers, no digits).
std::optional<float> plainDecimal(std::string_view text)
{
    constexpr std::uint32_t kExactLimit = 1u << 24;
    constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    std::size_t at = 0;
    const bool negative = !text.empty() && text.front() == '-';
    at += negative;
    std::uint32_t digits = 0;
    std::size_t integerDigits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++integerDigits) {
        digits = digits * 10 + std::uint32_t(text[at] - '0');
        if (digits >= kExactLimit)
            return std::nullopt;
    }
    std::size_t fractionDigits = 0;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++fractionDigits) {
            digits = digits * 10 + std::uint32_t(text[at] - '0');
            if (digits >= kExactLimit || fractionDigits == 10)
                return std::nullopt;
        }
    }
    if (integerDigits == 0 || (at < text.size() && (text[at] == 'e' || text[at] == 'E')))
        return std::nullopt;
    const float value = float(digits) / kPowersOfTen[fractionDigits];
    return negative ? -value : value;
}

// The leading number of `text` (0 when there is none), independent of the process's locale.
float leadingFloat(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (const std::optional<float> quick = plainDecimal(text))
        return *quick;
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && std::isfinite(value) ? value : 0.0f;
}

float floatAttribute(const Attributes& attributes, std::string_view name)
{
    const std::optional<std::string_view> text = attributes.find(name);
    return text ? leadingFloat(*text) : 0.0f;
}

// Precipitation is written with a decimal comma by some of the server's producers.
float precipitationAttribute(const Attributes& attributes, std::string_view name)
{
    const std::optional<std::string_view> text = attributes.find(name);
    if (!text)
        return 0.0f;
    if (text->find(',') == std::string_view::npos)
        return leadingFloat(*text);
    std::string dotted(*text);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    return leadingFloat(dotted);
}

// The leading integer of `text` (0 when there is none); a number beyond the 32-bit range reads as the
// nearest end of the range, as the server's other clients read it.
std::int32_t leadingInteger(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return text.front() == '-' ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    return ec == std::errc() ? value : 0;
}

// `value` brought into the range of `Number`. Server numbers are finite but may be absurdly large, and
// a derived figure (a speed in other units, a temperature in Fahrenheit) can leave the range of the
// type that stores it; converting it unclamped is undefined.
template <typename Number>
Number clampedTo(double value)
{
    constexpr double lowest = double(std::numeric_limits<Number>::lowest());
    constexpr double highest = double(std::numeric_limits<Number>::max());
    return Number(std::clamp(value, lowest, highest));
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out)
{
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// "yyyy-MM-dd" or, with `withTime`, "yyyy-MM-dd'T'HH:mm:ss", read in UTC; nothing when the text does
// not match exactly. Parsed by hand: a document holds hundreds of these and this is the hot path.
std::optional<platform::Date> documentDate(std::optional<std::string_view> text, bool withTime)
{
    if (!text)
        return std::nullopt;
    const std::string_view s = *text;
    if (s.size() != (withTime ? 19u : 10u) || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!digits(s, 0, 4, year) || !digits(s, 5, 2, month) || !digits(s, 8, 2, day))
        return std::nullopt;
    if (withTime) {
        if (s[10] != 'T' || s[13] != ':' || s[16] != ':' || !digits(s, 11, 2, hour) || !digits(s, 14, 2, minute)
            || !digits(s, 17, 2, second))
            return std::nullopt;
    }
    const std::chrono::year_month_day date{
        std::chrono::year(year), std::chrono::month(unsigned(month)), std::chrono::day(unsigned(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const double days = double(std::chrono::sys_days(date).time_since_epoch().count());
    const double seconds = days * 86400.0 + hour * 3600 + minute * 60 + second;
    return platform::Date::fromTimeIntervalSince1970(seconds);
}

// "mf/" prefixes go and any ".n" variant suffix is cut: "mf/03d.1" -> "03d".
std::string symbolCode(std::string_view code)
{
    constexpr std::string_view kPrefix = "mf/";
    std::string result;
    result.reserve(code.size());
    for (std::size_t i = 0; i < code.size();) {
        const std::size_t prefix = code.find(kPrefix, i);
        result.append(code.substr(i, prefix == std::string_view::npos ? prefix : prefix - i));
        if (prefix == std::string_view::npos)
            break;
        i = prefix + kPrefix.size();
    }
    if (auto dot = result.find('.'); dot != std::string::npos)
        result.erase(dot);
    return result;
}

// The reader's state for one document.
class DocumentReader final : public platform::XMLEventReader::Handler {
public:
    ZEForecastDocument document;

    // Only the text sections' character data is read: wanting text is also being inside one.
    DocumentReader() { setWantsText(false); }

    void startElement(std::string_view name, const Attributes& attributes) override
    {
        if (name == "text") {
            setWantsText(true);
        } else if (name == "tabular") {
            processHourByHour_ = true;
            setWantsText(false);
        }
        if (name == "location")
            readLocation(attributes);

        if (processHourByHour_) {
            if (name == "time")
                startStep(attributes);
            else if (stepOpen_)
                fillStep(name, attributes);
        } else if (wantsText() && name == "time") {
            text_.emplace();
            text_->setTimeFrom(documentDate(attributes.find("from"), false));
            text_->setTimeTo(documentDate(attributes.find("to"), false));
            if (const auto type = attributes.find("type"))
                text_->setTextType(std::string(*type));
        }
    }

    void endElement(std::string_view name) override
    {
        if (processHourByHour_ && name == "time")
            stepOpen_ = false;
        if (wantsText() && text_) {
            if (name == "title" || name == "body") {
                std::string cleaned = stringByRemovingMarkup(elementString_);
                if (name == "title")
                    text_->setTitle(std::move(cleaned));
                else
                    text_->setBody(std::move(cleaned));
            } else if (name == "time") {
                if (!text_->title().empty() && !text_->body().empty())
                    document.forecastTexts.push_back(std::move(*text_));
                text_.reset();
            }
        }
        elementString_.clear();
    }

    void characters(std::string_view chunk) override
    {
        if (wantsText())
            elementString_.append(chunk);
    }

private:
    void readLocation(const Attributes& attributes)
    {
        if (const auto geobase = attributes.find("geobase"))
            document.geobase = std::string(*geobase);
        if (const auto geobaseID = attributes.find("geobaseid"))
            document.geobaseID = std::string(*geobaseID);
        const auto latitude = attributes.find("latitude");
        const auto longitude = attributes.find("longitude");
        if (latitude && longitude)
            document.coordinate = platform::LocationCoordinate2D{double(leadingFloat(*latitude)), double(leadingFloat(*longitude))};
    }

    // A step is made in place at the end of the list; a step opened inside an open one starts it
    // again. Every step is closed by the time a document is accepted (it is well-formed).
    void startStep(const Attributes& attributes)
    {
        ZEForecastData& step = stepOpen_ ? (document.forecasts.back() = ZEForecastData()) : document.forecasts.emplace_back();
        stepOpen_ = true;
        step.setTimeFrom(documentDate(attributes.find("from"), true));
        step.setTimeTo(documentDate(attributes.find("to"), true));
        if (const auto period = attributes.find("period"))
            step.setPeriod(std::string(*period));
    }

    void fillStep(std::string_view name, const Attributes& attributes)
    {
        ZEForecastData& step = document.forecasts.back();
        if (name == "symbol") {
            if (const auto symbolName = attributes.find("name"))
                step.setSymbolName(std::string(*symbolName));
            std::optional<std::string_view> code = attributes.find("varEx");
            if (!code)
                code = attributes.find("var");
            if (code)
                step.setSymbolNumber(symbolCode(*code));
        } else if (name == "precipitation") {
            step.setPrecipitationValueM(precipitationAttribute(attributes, "value"));
            step.setMinimumPrecipitationValueM(precipitationAttribute(attributes, "minvalue"));
            step.setMaximumPrecipitationValueM(precipitationAttribute(attributes, "maxvalue"));
            step.setPrecipitationValueI(float(double(step.precipitationValueM()) * kMillimetresToInches));
            step.setMinimumPrecipitationValueI(float(double(step.minimumPrecipitationValueM()) * kMillimetresToInches));
            step.setMaximumPrecipitationValueI(float(double(step.maximumPrecipitationValueM()) * kMillimetresToInches));
        } else if (name == "windDirection") {
            step.setWindDirectionDeg(floatAttribute(attributes, "deg"));
            if (const auto text = attributes.find("name"))
                step.setWindDirectionName(std::string(*text));
            if (const auto text = attributes.find("code"))
                step.setWindDirectionCode(std::string(*text));
        } else if (name == "windSpeed") {
            const float mps = floatAttribute(attributes, "mps");
            step.setWindSpeedMps(mps);
            // The product in single precision, as the figures users know were computed; widened first
            // where single precision cannot hold it.
            const float product = mps * 3600.0f;
            const double hourly = std::isfinite(product) ? double(product) : double(mps) * 3600.0;
            step.setWindSpeedMph(clampedTo<float>(hourly / kMetresPerMileForWind));
            if (const auto text = attributes.find("name"))
                step.setWindSpeedName(std::string(*text));
        } else if (name == "temperature") {
            if (const auto unit = attributes.find("unit"))
                step.setTemperatureUnit(std::string(*unit));
            const auto value = attributes.find("value");
            const std::int32_t celsius = value ? leadingInteger(*value) : 0;
            step.setTemperatureDegC(celsius);
            step.setTemperatureDegF(clampedTo<std::int32_t>(std::trunc(celsius * 1.8 + 32.0)));
        } else if (name == "pressure") {
            if (const auto unit = attributes.find("unit"))
                step.setPressureUnit(std::string(*unit));
            step.setPressureValue(floatAttribute(attributes, "value"));
        }
    }

    bool processHourByHour_ = false;
    // The last of document.forecasts is being read.
    bool stepOpen_ = false;
    std::optional<ZEForecastText> text_;
    std::string elementString_;
};

// How many time steps the tabular section announces: an upper bound found with a fast byte search,
// so the step list is allocated once. Each step is several hundred bytes; growing the list step by
// step would copy it and touch fresh memory over and over.
// Reservations stop here: real documents hold a few hundred steps, and a body full of "<time" (it
// may be up to the transfer cap) must not reserve memory for millions.
constexpr std::size_t kMaximumReservedSteps = 4096;

std::size_t countTabularSteps(const platform::Data& data)
{
    constexpr std::string_view kStep = "<time";
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::size_t at = text.find("<tabular");
    std::size_t count = 0;
    // Every tag starts with '<', found by memchr: cheaper than a substring search, which costs about
    // as much as a tenth of the whole parse.
    while (at != std::string_view::npos && count < kMaximumReservedSteps) {
        at = text.find('<', at);
        if (at == std::string_view::npos)
            break;
        if (text.substr(at, kStep.size()) == kStep)
            ++count;
        ++at;
    }
    return count;
}

platform::Error parseError(std::int64_t code, std::string description)
{
    return platform::Error::make(ZEForecastDataParser::kErrorDomain, code, std::move(description));
}

} // namespace

platform::Result<ZEForecastDocument> ZEForecastDataParser::parseData(const platform::Data& data) const
{
    if (data.empty()) {
        platform::Log::error(kForecastDataParserLog, "The document is empty");
        return parseError(0, "The forecast document is empty.");
    }
    DocumentReader reader;
    reader.document.forecasts.reserve(countTabularSteps(data)); // at most kMaximumReservedSteps
    // The whole buffer is final: a document cut off anywhere is reported as an error.
    if (const auto failure = platform::XMLEventReader::parse(data, reader)) {
        platform::Log::error(kForecastDataParserLog,
            platform::strCat("Error parsing XML: Unable to parse data. (Error code ", failure->code,
                " ), Line: ", failure->line));
        return parseError(failure->code, platform::strCat("The forecast document is not well-formed (", failure->reason,
                                             ", line ", failure->line, ")."));
    }
    return std::move(reader.document);
}

/*
 * Derives display strings from a forecast text's stored fields and moves those fields to and from
 * a keyed archive. The type label and the period are worked out anew on each call and are not
 * archived. Both give nothing when their source fields do not support an answer, so callers must
 * handle that case.
 */
#include "app/ZEForecastText.h"

#include "Libraries/RoruDev/String+Extension.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

std::optional<std::string> ZEForecastText::displayTextType() const
{
    // Matches a case-sensitive substring, and the first hit wins: a type holding both "gale" and
    // "flood" gives "Kulingvarsel".
    if (textType_.find("gale") != std::string::npos)
        return "Kulingvarsel";
    if (textType_.find("obsforecast") != std::string::npos)
        return "Obsvarsel";
    if (textType_.find("flood") != std::string::npos)
        return "Flomvarsel";
    return std::nullopt;
}

std::optional<std::string> ZEForecastText::period() const
{
    if (!timeFrom_ || !timeTo_)
        return std::nullopt;
    // GMT keeps the day independent of the device's time zone: 23:30 GMT on 15 December shows as
    // 15.12, although it is already the 16th in Oslo.
    const platform::TimeZone gmt = platform::TimeZone::GMT();
    const platform::Locale locale = platform::Locale::currentLocale();
    const auto from = stringFromDate(*timeFrom_, "dd.MM.yyyy", gmt, locale);
    const auto to = stringFromDate(*timeTo_, "dd.MM.yyyy", gmt, locale);
    // A fixed Norwegian word in every language, as the warnings' type names ("Kulingvarsel") are:
    // the screens show the period in lines such as "Fra 15.12.2026 til 16.12.2026" whatever
    // language the server's own text is in.
    return *from + " til " + *to;
}

void ZEForecastText::encodeWithCoder(platform::KeyedArchiver& coder) const
{
    // A missing date is written as an empty value under its key.
    coder.encodeObject(timeFrom_ ? platform::Value(*timeFrom_) : platform::Value(), "timeFrom");
    coder.encodeObject(timeTo_ ? platform::Value(*timeTo_) : platform::Value(), "timeTo");
    coder.encodeObject(platform::Value(textType_), "textType");
    coder.encodeObject(platform::Value(title_), "title");
    coder.encodeObject(platform::Value(body_), "body");
}

ZEForecastText ZEForecastText::initWithCoder(platform::KeyedUnarchiver& coder)
{
    ZEForecastText text;
    // The keys must match those in encodeWithCoder. A text that cannot be read becomes "" and does
    // not stop the decoding.
    text.timeFrom_ = coder.decodeDateForKey("timeFrom");
    text.timeTo_ = coder.decodeDateForKey("timeTo");
    text.textType_ = coder.decodeStringForKey("textType").value_or("");
    text.title_ = coder.decodeStringForKey("title").value_or("");
    text.body_ = coder.decodeStringForKey("body").value_or("");
    return text;
}

/*
 * Reads a JSON object keyed by map type into legend entries, unit and time stamps, and words the
 * legend labels. The members are read through asString and asArray, whose null for another type
 * becomes an empty text or list instead of an error.
 */
#include "ui/pad/ZEMapLegendDocument.h"

#include "platform/foundation/JSONSerialization.h"

using namespace platform;

namespace {

std::string stringOf(const Value& value)
{
    const std::string* text = value.asString();
    return text ? *text : std::string();
}

// The number of characters (not bytes) of UTF-8 `text` before byte offset `end`.
std::size_t charactersBefore(std::string_view text, std::size_t end)
{
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: in "°(" the bracket is
    // at byte 2 but has one character before it.
    for (std::size_t i = 0; i < end && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace

Result<ZEMapLegendDocument> ZEMapLegendDocument::documentByParsingData(const Data& body, std::string_view mapType)
{
    Result<Value> parsed = JSONSerialization::JSONObjectWithData(body);
    if (!parsed.ok())
        return parsed.error();

    ZEMapLegendDocument document;
    document.selectsLastTimestamp = mapType == radarMapType;
    const Value& settings = (*parsed)[mapType];

    if (const Array* legend = settings["legend"].asArray()) {
        for (auto entry = legend->rbegin(); entry != legend->rend(); ++entry)
            document.legend.push_back({stringOf((*entry)["color"]), stringOf((*entry)["text"])});
    }

    std::vector<std::string> all;
    if (const Array* timestamps = settings["timestamps"].asArray()) {
        for (const Value& timestamp : *timestamps)
            if (const std::string* text = timestamp.asString())
                all.push_back(*text);
    }
    if (all.size() > timeWindow) {
        auto first = document.selectsLastTimestamp ? all.end() - timeWindow : all.begin();
        all.assign(first, first + timeWindow);
    }
    document.timestamps = std::move(all);
    document.unit = stringOf(settings["unit"]);
    return document;
}

std::string ZEMapLegendDocument::labelText(std::string_view text, std::string_view unit)
{
    const std::size_t bracket = text.find('(');
    // "Rain (mm)" breaks before the bracket, keeps the space on its first line and gets no unit,
    // while "0.5" with the unit "mm" becomes "0.5 mm". A text that starts with its bracket has
    // nothing before it to split off and takes the unit rule.
    if (bracket != std::string_view::npos && charactersBefore(text, bracket) >= 2) {
        std::string split;
        for (char c : text) {
            // Each bracket starts a new line, not just the first.
            if (c == '(')
                split += '\n';
            split += c;
        }
        return split;
    }
    if (!unit.empty() && !text.empty())
        return std::string(text) + " " + std::string(unit);
    return std::string(text);
}

/*
 * Screens what an application supplies before it enters an event's payload. Entries from the
 * constructor, flags and prices all go through addAttribute, which checks for null, the entry
 * count, the type and finiteness in that order, then writes to the one dictionary the object
 * holds. Prices are worked out on their digits as text first. A refusal is logged and the call
 * returns normally.
 */
#include "services/events/TLYAttributeDictionary.h"

#include "platform/core/Log.h"
#include "platform/foundation/StringUtils.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr std::string_view kAttributeDictionaryLog = "Tally";

void logRefusal(std::string_view message)
{
    platform::Log::warning(kAttributeDictionaryLog, message);
}

std::string describe(const platform::Value& value)
{
    if (const std::string* text = value.asString())
        return *text;
    return value.debugDescription();
}

bool isNotANumber(const platform::Value& value)
{
    const std::optional<double> number = value.asDouble();
    return number && std::isnan(*number);
}

} // namespace

// Going through addAttribute applies its checks to a ready-made dictionary too: 25 valid entries
// under distinct short keys leave the first 21 stored and four refusals in the log.
TLYAttributeDictionary::TLYAttributeDictionary(const std::optional<platform::Dictionary>& dictionary)
{
    if (!dictionary)
        return;
    for (const auto& entry : *dictionary)
        addAttribute(entry.value, entry.key);
}

void TLYAttributeDictionary::addAttribute(const platform::Value& value, std::string_view key)
{
    using Type = platform::Value::Type;
    // Tested before the count, so an argument left out logs nothing even when the dictionary is
    // full.
    if (value.isNull())
        return;
    // The count is tested before the key is looked at, so with 21 entries held a new value for a
    // key already present is refused too.
    if (rawDictionary_.size() >= kMaximumNumberOfAttributes) {
        logRefusal("[Tally] Maximum number of Event attributes exceeded. Ignoring entry " + std::string(key) + ":" +
                   describe(value));
        return;
    }
    const Type type = value.type();
    if (type != Type::String && type != Type::Integer && type != Type::Double && type != Type::Bool) {
        logRefusal("[Tally] Event attribute values must be of type NSString or NSNumber. Ignoring entry " +
                   std::string(key) + ":" + describe(value));
        return;
    }
    // Entries live under the cut key, so the erase and the sets below must use it; two keys that
    // agree in their first 100 units share one entry.
    std::string cutKey = truncateString(key);
    if (isNotANumber(value)) {
        // A not-a-number has no JSON form: it clears what the key held rather than spoil the line.
        rawDictionary_.erase(cutKey);
        return;
    }
    if (const std::optional<double> number = value.asDouble(); number && !std::isfinite(*number)) {
        // An infinity has no JSON form either; stored, it would cost the whole event its line.
        logRefusal("[Tally] Event attribute values must be finite numbers. Ignoring entry " + cutKey + ":" +
                   describe(value));
        return;
    }
    if (const std::string* text = value.asString())
        rawDictionary_.set(std::move(cutKey), truncateString(*text));
    else
        rawDictionary_.set(std::move(cutKey), value);
}

void TLYAttributeDictionary::addBooleanAttribute(std::optional<bool> success, std::string_view key)
{
    if (!success)
        return;
    addAttribute(*success ? "true" : "false", truncateString(key));
}

void TLYAttributeDictionary::addPriceAttribute(std::optional<std::string_view> price, std::string_view key)
{
    if (!price)
        return;
    if (std::optional<platform::Value> micros = serializePriceToMicros(*price))
        addAttribute(*micros, truncateString(key));
}

std::string TLYAttributeDictionary::description() const
{
    return platform::Value(rawDictionary_).debugDescription();
}

// Length is counted in UTF-16 units, not bytes: 100 letters "é" take 200 bytes in UTF-8 and still
// pass uncut.
std::string TLYAttributeDictionary::truncateString(std::string_view text)
{
    if (platform::utf16Length(text) <= kMaximumLength)
        return std::string(text);
    logRefusal("[Tally] Maximum length for an Event attributes exceeded. Truncating to " +
               std::to_string(kMaximumLength) + " characters.");
    return platform::substringToUTF16Index(text, kMaximumLength);
}

std::optional<platform::Value> TLYAttributeDictionary::serializePriceToMicros(std::string_view price)
{
    // Decimal text: an optional sign, digits, an optional point and more digits.
    std::string_view rest = price;
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+'))
        rest.remove_prefix(1);
    const std::size_t point = rest.find('.');
    const std::string_view whole = rest.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
    // Empty text passes this test, so "5." and ".5" are accepted, while the check for both parts
    // being empty turns away "-" and ".". A second point lands in the fraction and fails here.
    const auto allDigits = [](std::string_view digits) {
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        return true;
    };
    if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction)) {
        logRefusal("[Tally] Price attribute is not a decimal number. Ignoring price attribute with value: " +
                   std::string(price));
        return std::nullopt;
    }

    // Millionths: the whole digits followed by the first six fraction digits; the digits after those
    // are what is left below one millionth.
    std::string micros(whole);
    micros += fraction.substr(0, 6);
    // Padding the fraction to six digits does the scaling: "9.99" gives "9", "99" and "0000", thus
    // 9990000, with no binary rounding.
    micros.append(6 - std::min<std::size_t>(6, fraction.size()), '0');
    const std::string_view below = fraction.size() > 6 ? fraction.substr(6) : std::string_view();
    // Leading zeros must go because the limit test takes the longer text for the larger number.
    const std::size_t firstSignificant = micros.find_first_not_of('0');
    micros = firstSignificant == std::string::npos ? "0" : micros.substr(firstSignificant);

    static const std::string kLimit = std::to_string(std::numeric_limits<std::int64_t>::max());
    const bool belowIsZero = below.find_first_not_of('0') == std::string_view::npos;
    // Digit texts of equal length compare as numbers do. Testing the text first keeps std::stoll
    // from throwing on a number out of range.
    const bool overLimit = micros.size() != kLimit.size() ? micros.size() > kLimit.size()
                                                          : (micros > kLimit || (micros == kLimit && !belowIsZero));
    if (overLimit) {
        logRefusal("[Tally] Maximum value for a price attribute exceeded. Ignoring price attribute with value: " +
                   std::string(price));
        return std::nullopt;
    }
    const std::int64_t magnitude = std::stoll(micros);
    if (belowIsZero)
        return platform::Value(negative ? -magnitude : magnitude);
    // "0.0000005" has magnitude 0 and "5" below it, and is stored as the double 0.5.
    const double exact = static_cast<double>(magnitude) + std::stod("0." + std::string(below));
    return platform::Value(negative ? -exact : exact);
}

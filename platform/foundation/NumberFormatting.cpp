/*
 * Converts numbers to and from text in two ways. The free functions write and read a fixed form
 * whatever the thread's locale is: printf-style output runs under the C locale, and the rest uses
 * to_chars and from_chars, with a strict syntax check before parsing. NumberFormatter instead
 * follows the conventions of a given Locale through ICU, and falls back to plain behaviour when
 * ICU cannot supply a formatter.
 */
#include "platform/foundation/NumberFormatting.h"

#include "platform/foundation/CLocale.h"
#include "platform/foundation/IcuSupport.h"

#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

// Switches this thread to the C locale for one call and back.
class ScopedCLocale {
public:
    // uselocale changes the calling thread only and returns the locale it replaces, which the
    // destructor puts back on every way out.
    ScopedCLocale() : previous_(uselocale(cLocale())) {}
    ~ScopedCLocale() { uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

// Formats in two passes, one to measure and one to write. The C locale covers both, so the length
// stays right and the decimal point is a point even where the user's locale has a comma.
std::string vformat(const char* format, va_list args)
{
    ScopedCLocale c;
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and `args` is left for the
    // second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length is a formatting error; it gives an empty string, just as empty output
    // does.
    if (length <= 0)
        return {};
    // One extra byte takes the terminator vsnprintf writes, and the resize removes it: "3.14"
    // needs 5 bytes and ends with size 4.
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Whether `text` is exactly: sign? digits (. digits?)? or . digits, then an optional exponent.
bool isPlainDecimal(std::string_view text, bool allowFraction)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (allowFraction && i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-" do
    // not.
    if (digits == 0)
        return false;
    if (allowFraction && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++exponentDigits;
        // An exponent mark needs digits after it: "1e5" passes, "1e" and "1e+" do not.
        if (exponentDigits == 0)
            return false;
    }
    // Anything left over fails the text, such as a trailing blank, or the ".0" of "1.0" when no
    // fraction is allowed.
    return i == text.size();
}

// The syntax check comes first because from_chars alone would accept a valid start of a longer
// text and, for doubles, words such as "inf". It also ensures that the text is not empty, which
// the calls to front() need.
template <typename Number>
std::optional<Number> parseWhole(std::string_view text, bool allowFraction)
{
    if (!isPlainDecimal(text, allowFraction))
        return std::nullopt;
    // from_chars takes no leading "+".
    if (text.front() == '+')
        text.remove_prefix(1);
    // Any minus sign is refused for unsigned types, even in "-0".
    if constexpr (std::is_unsigned_v<Number>) {
        if (text.front() == '-')
            return std::nullopt;
    }
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches values out of range, such as "9223372036854775808" for a signed 64-bit number or
    // "1e999" for a double.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string formatFixed(double value, int fractionDigits)
{
    // Rounding works on the exact binary value: 1.005 lies slightly below its decimal form, so two
    // digits give "1.00".
    return formatCLocale("%.*f", fractionDigits, value);
}

std::string formatSignificant(double value, int significantDigits)
{
    // %g drops trailing zeros and switches to an exponent when the number outgrows the digits:
    // with 3 digits, 0.5 gives "0.5" and 1234567 gives "1.23e+06".
    return formatCLocale("%.*g", significantDigits, value);
}

std::string formatShortest(double value)
{
    // NaN and the infinities are handled first, so the range test below sees finite values only.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Ample for both forms: below 1e21 the fixed form has at most 21 digits before the point, and
    // the scientific form is shorter still. That is why the result's error code is not looked at.
    char buffer[64];
    // Plain notation from 1e-6 up to 1e21, as number descriptions read; beyond that, printf's exponent form.
    const double magnitude = std::fabs(value);
    // Zero is kept out of the small-number test, or it would be written with an exponent. 1e20
    // comes out in full, 1e21 as "1e+21" and 1e-7 as "1e-07".
    const auto format = (magnitude != 0.0 && (magnitude >= 1e21 || magnitude < 1e-6)) ? std::chars_format::scientific
                                                                                      : std::chars_format::fixed;
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 gives "0.1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return std::string(buffer, result.ptr);
}

// The arguments must match the conversions in `format`, as with printf; a mismatch is undefined
// behaviour.
std::string formatCLocale(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

std::optional<double> parseDouble(std::string_view text)
{
    return parseWhole<double>(text, true);
}

std::optional<std::int64_t> parseInt64(std::string_view text)
{
    // No fraction or exponent is allowed, so "1.0" and "1e3" are refused though their values are
    // whole.
    return parseWhole<std::int64_t>(text, false);
}

std::optional<std::uint64_t> parseUInt64(std::string_view text)
{
    return parseWhole<std::uint64_t>(text, false);
}

// ---- NumberFormatter --------------------------------------------------------------------------------

struct NumberFormatter::Impl {
    // Null when ICU could not create a formatter; the methods test for that before use.
    std::unique_ptr<icu::NumberFormat> format;
};

NumberFormatter::NumberFormatter(Locale locale, Style style) : locale_(std::move(locale)), impl_(std::make_unique<Impl>())
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = icu_support::icuLocale(locale_);
    impl_->format.reset(style == Style::Percent ? icu::NumberFormat::createPercentInstance(icuLocale, status)
                                                : icu::NumberFormat::createInstance(icuLocale, status));
    if (U_FAILURE(status))
        impl_->format.reset();
    else
        impl_->format->setLenient(false);
}

// Defaulted here because Impl is a complete type only from this point on. A moved-from formatter
// has no Impl and may only be destroyed or assigned to.
NumberFormatter::~NumberFormatter() = default;
NumberFormatter::NumberFormatter(NumberFormatter&&) noexcept = default;
NumberFormatter& NumberFormatter::operator=(NumberFormatter&&) noexcept = default;

void NumberFormatter::setMinimumFractionDigits(int digits)
{
    if (impl_->format)
        impl_->format->setMinimumFractionDigits(digits);
}

void NumberFormatter::setMaximumFractionDigits(int digits)
{
    if (impl_->format)
        impl_->format->setMaximumFractionDigits(digits);
}

void NumberFormatter::setUsesGroupingSeparator(bool uses)
{
    if (impl_->format)
        impl_->format->setGroupingUsed(uses);
}

std::string NumberFormatter::stringFromNumber(double value) const
{
    // Without ICU the number is written in the locale-free shortest form, and the digit and
    // grouping settings have no effect.
    if (!impl_->format)
        return formatShortest(value);
    icu::UnicodeString out;
    impl_->format->format(value, out);
    return icu_support::toUTF8(out);
}

std::optional<double> NumberFormatter::numberFromString(std::string_view text) const
{
    if (!impl_->format || text.empty())
        return std::nullopt;
    const icu::UnicodeString input = icu_support::toUnicode(text);
    icu::Formattable result;
    icu::ParsePosition position(0);
    impl_->format->parse(input, result, position);
    // The whole text must be used: "12abc" stops at index 2 of 5 and gives nothing. Both sides
    // count UTF-16 units, so the comparison holds for non-ASCII text too.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const double value = result.getDouble(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return value;
}

std::string NumberFormatter::decimalSeparator() const
{
    // The symbols belong to DecimalFormat, not to the general interface. A null formatter also
    // casts to null, so both cases give ".".
    const auto* decimal = dynamic_cast<const icu::DecimalFormat*>(impl_->format.get());
    if (!decimal)
        return ".";
    return icu_support::toUTF8(
        decimal->getDecimalFormatSymbols()->getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
}

} // namespace platform

#include "nowforecast/NumberText.h"

#include <cctype>
#include <charconv>

namespace nowforecast {

namespace {

template <typename Number>
std::optional<Number> numberFromText(std::string_view text)
{
    // from_chars alone would also read "inf" and "nan": a plain decimal number starts with a digit
    // or a point after its optional minus.
    std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (start >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[start])) || text[start] == '.'))
        return std::nullopt;
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<float> floatFromText(std::string_view text) { return numberFromText<float>(text); }
std::optional<double> doubleFromText(std::string_view text) { return numberFromText<double>(text); }

} // namespace nowforecast

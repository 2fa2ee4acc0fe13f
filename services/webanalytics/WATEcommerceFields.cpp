/*
 * Builds hit parameter names by joining a fixed prefix, a decimal index and a suffix. Suffixes
 * pass through stripAmpersandIfPresent first, so "&id" and "id" give the same name and the only
 * "&" added is the leading one.
 */
#include "services/webanalytics/WATEcommerceFields.h"

std::string WATEcommerceFields::stripAmpersandIfPresent(std::string_view text)
{
    if (!text.empty() && text.front() == '&')
        text.remove_prefix(1);
    return std::string(text);
}

std::string WATEcommerceFields::productFieldForIndex(std::uint64_t index, std::optional<std::string_view> suffix)
{
    std::string name = "&pr" + std::to_string(index);
    if (suffix)
        name += stripAmpersandIfPresent(*suffix);
    return name;
}

std::string WATEcommerceFields::impressionListForIndex(std::uint64_t index)
{
    return "&il" + std::to_string(index);
}

std::string WATEcommerceFields::productImpressionForList(std::string_view listPrefix, std::uint64_t index, std::string_view suffix)
{
    // The list prefix keeps its own "&": "&il1", 2 and "&id" give "&il1pi2id".
    return std::string(listPrefix) + "pi" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

std::string WATEcommerceFields::promotionForIndex(std::uint64_t index, std::string_view suffix)
{
    return "&promo" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

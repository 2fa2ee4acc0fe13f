/*
 * Stores header fields in a plain vector and searches it linearly, ignoring ASCII case. set() and
 * add() both go through find() before appending, which keeps one field per name and the spelling
 * that was stored first.
 */
#include "platform/net/HTTPHeaderFields.h"

#include <algorithm>

namespace platform {

namespace {
// Works on ASCII alone, so the result does not depend on the process locale as tolower() would.
char lowerASCII(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

const HTTPHeaderFields::Field* HTTPHeaderFields::find(std::string_view name) const
{
    for (const Field& field : fields_)
        if (equalsIgnoringASCIICase(field.first, name))
            return &field;
    return nullptr;
}

HTTPHeaderFields::Field* HTTPHeaderFields::find(std::string_view name)
{
    // The const_cast is allowed because this overload is chosen only for a non-const object.
    return const_cast<Field*>(std::as_const(*this).find(name));
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const
{
    if (const Field* field = find(name))
        return field->second;
    return std::nullopt;
}

void HTTPHeaderFields::set(std::string_view name, std::string_view value)
{
    if (Field* field = find(name)) {
        field->second = std::string(value);
        return;
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value)
{
    if (Field* field = find(name)) {
        // Adding "b" to a field that holds "a" gives "a, b".
        field->second.append(", ").append(value);
        return;
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

bool HTTPHeaderFields::remove(std::string_view name)
{
    auto it = std::find_if(fields_.begin(), fields_.end(),
        [&](const Field& field) { return equalsIgnoringASCIICase(field.first, name); });
    if (it == fields_.end())
        return false;
    // Erasing one match is enough, as names are unique here.
    fields_.erase(it);
    return true;
}

} // namespace platform

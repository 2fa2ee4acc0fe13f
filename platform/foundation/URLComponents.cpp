/*
 * Edits a URL part by part on one URL::Parts that is kept percent-encoded: the getters here decode
 * on the way out, and the setters escape on the way in with the character set of their part. An
 * optional part set to nullopt becomes absent, which differs from setting it to an empty text. The
 * setters do not check whether the parts fit together; that happens when url() passes them to
 * URL::URLWithParts.
 */
#include "platform/foundation/URLComponents.h"

#include "platform/foundation/PercentEncoding.h"

namespace platform {

namespace {

std::optional<std::string> decoded(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    // Text that does not decode is returned as stored, so a present part never turns into an
    // absent one.
    return stringByRemovingPercentEncoding(*text).value_or(*text);
}

std::optional<std::string> encoded(const std::optional<std::string>& text, const AllowedCharacters& allowed)
{
    if (!text)
        return std::nullopt;
    return stringByAddingPercentEncoding(*text, allowed);
}

const AllowedCharacters& queryItemAllowed()
{
    // A raw "#" would start the fragment, and many form decoders read "+" as a space, so both are
    // escaped along with the two separators.
    static const AllowedCharacters allowed = AllowedCharacters::URLQueryAllowed().removing("&=+#");
    return allowed;
}

} // namespace

std::optional<URLComponents> URLComponents::componentsWithString(std::string_view text)
{
    auto parts = URL::Parts::parse(text);
    if (!parts)
        return std::nullopt;
    URLComponents components;
    components.parts_ = std::move(*parts);
    return components;
}

std::optional<std::string> URLComponents::user() const { return decoded(parts_.user); }
void URLComponents::setUser(const std::optional<std::string>& user)
{
    parts_.user = encoded(user, AllowedCharacters::URLUserAllowed());
}

std::optional<std::string> URLComponents::password() const { return decoded(parts_.password); }
void URLComponents::setPassword(const std::optional<std::string>& password)
{
    parts_.password = encoded(password, AllowedCharacters::URLPasswordAllowed());
}

// The brackets of an IPv6 address stay in the result, unlike in URL::host().
std::optional<std::string> URLComponents::host() const { return decoded(parts_.host); }
void URLComponents::setHost(const std::optional<std::string>& host)
{
    parts_.host = encoded(host, AllowedCharacters::URLHostAllowed());
}

// The path is a plain string, so decoded() always has a value to dereference here. A trailing "/"
// is kept, unlike in URL::path().
std::string URLComponents::path() const { return *decoded(parts_.path); }
void URLComponents::setPath(std::string_view path)
{
    parts_.path = stringByAddingPercentEncoding(path, AllowedCharacters::URLPathAllowed());
}

std::optional<std::string> URLComponents::query() const { return decoded(parts_.query); }
void URLComponents::setQuery(const std::optional<std::string>& query)
{
    parts_.query = encoded(query, AllowedCharacters::URLQueryAllowed());
}

std::optional<std::string> URLComponents::fragment() const { return decoded(parts_.fragment); }
void URLComponents::setFragment(const std::optional<std::string>& fragment)
{
    parts_.fragment = encoded(fragment, AllowedCharacters::URLFragmentAllowed());
}

std::optional<std::vector<QueryItem>> URLComponents::queryItems() const
{
    if (!parts_.query)
        return std::nullopt;
    return URL::queryItemsFromPercentEncodedQuery(*parts_.query);
}

void URLComponents::setQueryItems(const std::vector<QueryItem>& items)
{
    std::string query;
    for (const QueryItem& item : items) {
        if (!query.empty())
            query += '&';
        query += stringByAddingPercentEncoding(item.name, queryItemAllowed());
        // An item without a value gets no "=", while an empty value does: a with nothing and b
        // with "" give "a&b=".
        if (item.value)
            query += "=" + stringByAddingPercentEncoding(*item.value, queryItemAllowed());
    }
    parts_.query = std::move(query);
}

} // namespace platform

/*
 * Splits URL text into percent-encoded parts, resolves relative references and derives new URLs
 * from existing ones. Text comes in through Parts::parse, which cuts off the fragment, query,
 * scheme and authority in turn and keeps the rest as the path. Parts::string joins the pieces
 * again, and the URL constructor calls it once, so a URL's text and parts agree. The getters
 * decode on each call and leave the stored parts encoded; methods that change a path edit a copy
 * of the parts and build a new URL from it.
 */
#include "platform/foundation/URL.h"

#include "platform/foundation/FilePath.h"
#include "platform/foundation/PercentEncoding.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether every character may stand in a URL and every "%" starts an escape.
bool hasOnlyURLCharacters(std::string_view text)
{
    // Brackets pass here and are confined to the host by the later hasBrackets checks; "%" passes
    // so that the loop can judge the two characters after it.
    static const AllowedCharacters allowed = AllowedCharacters::legalURLCharacters().adding("[]%");
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!allowed.contains(text[i]))
            return false;
        // The bounds test comes first, so no digit is read past the end: in "a%4" the "%" is at 1,
        // and 1 + 2 reaches the size 3.
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return false;
    }
    return true;
}

bool hasBrackets(std::string_view text) { return text.find_first_of("[]") != std::string_view::npos; }

// The first character must be a letter, so "12:30" has no scheme and Parts::parse leaves it whole
// in the path.
bool isScheme(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Parses "user:password@host:port" into `parts`; false when it is malformed.
bool parseAuthority(std::string_view authority, URL::Parts& parts)
{
    const auto at = authority.find('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (authority.find('@') != std::string_view::npos || hasBrackets(userInfo))
            return false;
        const auto colon = userInfo.find(':');
        parts.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            parts.password = std::string(userInfo.substr(colon + 1));
    }
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address holds colons of its own, so the host is taken up to "]" before a port is
    // looked for: "[::1]:80" gives host "[::1]", brackets kept, and port 80.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        if (hasBrackets(host.substr(1, host.size() - 2)))
            return false;
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
        if (hasBrackets(host))
            return false;
    }
    // An empty port, as in "host:", is accepted and leaves parts.port unset, so Parts::string
    // writes the host without the colon.
    if (!port.empty()) {
        // Five digits reach at most 99999, so the value cannot overflow before the range check.
        // Leading zeros are dropped: "00080" reads as 80.
        if (port.size() > 5)
            return false;
        int value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 65535)
            return false;
        parts.port = value;
    }
    parts.host = std::string(host);
    return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input)
{
    // For "/a/b/../c", "/a" and "/b" move to the output; then "/../" cuts the input to "/c" and
    // the output back to "/a", which gives "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto slash = output.rfind('/');
            // With an empty output there is nothing to take back, so a path cannot climb above its
            // root: "/../a" gives "/a".
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search skips a leading "/", so each round moves one segment together with its
            // opening slash and the input always gets shorter.
            const auto next = input.find('/', input.front() == '/' ? 1 : 0);
            const std::string_view segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

std::string decodedOrRaw(const std::string& text)
{
    return stringByRemovingPercentEncoding(text).value_or(text);
}

} // namespace

// The order of the cuts matters. The "#" goes first because a fragment may hold "?", then the "?"
// because a query may hold ":" and "/". Only then does a colon or slash act as a delimiter: in
// "a?b:c" the colon is part of the query, not the end of a scheme.
std::optional<URL::Parts> URL::Parts::parse(std::string_view text)
{
    if (!hasOnlyURLCharacters(text))
        return std::nullopt;
    Parts parts;
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (fragment.find('#') != std::string_view::npos || hasBrackets(fragment))
            return std::nullopt;
        parts.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        const std::string_view query = text.substr(question + 1);
        if (hasBrackets(query))
            return std::nullopt;
        parts.query = std::string(query);
        text = text.substr(0, question);
    }
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, colon);
        if (isScheme(scheme) && scheme.find('/') == std::string_view::npos) {
            parts.scheme = std::string(scheme);
            text.remove_prefix(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        if (!parseAuthority(text.substr(0, slash), parts))
            return std::nullopt;
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    if (hasBrackets(text))
        return std::nullopt;
    parts.path = std::string(text);
    return parts;
}

std::string URL::Parts::string() const
{
    std::string out;
    if (scheme)
        out += *scheme + ":";
    if (host) {
        out += "//";
        if (user) {
            out += *user;
            if (password)
                out += ":" + *password;
            out += "@";
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// parts_ is declared before string_ and so is initialised first; string_ must be built from
// parts_, since the argument has been moved from by then.
URL::URL(Parts parts) : parts_(std::move(parts)), string_(parts_.string()) {}

std::optional<URL> URL::URLWithString(std::string_view text)
{
    auto parts = Parts::parse(text);
    if (!parts)
        return std::nullopt;
    return URL(std::move(*parts));
}

// What the reference lacks comes from the base, in the order scheme, authority, path, query; the
// first part the reference brings ends the borrowing, apart from the merge of a relative path. The
// fragment never comes from the base.
std::optional<URL> URL::URLWithString(std::string_view text, const URL& base)
{
    auto reference = Parts::parse(text);
    if (!reference)
        return std::nullopt;
    const Parts& b = base.parts_;
    Parts target;
    if (reference->scheme) {
        target = std::move(*reference);
        target.path = removeDotSegments(target.path);
    } else {
        if (reference->host) {
            target = std::move(*reference);
            target.path = removeDotSegments(target.path);
        } else {
            if (reference->path.empty()) {
                target.path = b.path;
                // An empty reference keeps the base query, while "?q" replaces it. A bare "?" is a
                // present but empty query, so it replaces the base query too.
                target.query = reference->query ? reference->query : b.query;
            } else {
                if (reference->path.starts_with('/')) {
                    target.path = removeDotSegments(reference->path);
                } else {
                    // Merge: the base path up to its last "/", or "/" under an authority with no path.
                    std::string merged;
                    // Base "/a/b/c" with "../d" merges to "/a/b/../d" and ends as "/a/d". For a
                    // base path without "/", rfind gives npos, and npos + 1 wraps to 0, so nothing
                    // of the base path is kept.
                    if (b.host && b.path.empty())
                        merged = "/" + reference->path;
                    else
                        merged = b.path.substr(0, b.path.rfind('/') + 1) + reference->path;
                    target.path = removeDotSegments(merged);
                }
                target.query = reference->query;
            }
            target.user = b.user;
            target.password = b.password;
            target.host = b.host;
            target.port = b.port;
            target.fragment = reference->fragment;
        }
        target.scheme = b.scheme;
    }
    return URL(std::move(target));
}

URL URL::fileURLWithPath(std::string_view path, bool isDirectory)
{
    std::string absolute(path);
    if (!absolute.starts_with('/')) {
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size()))
            absolute = std::string(cwd.c_str()) + "/" + absolute;
    }
    if (isDirectory && !absolute.ends_with('/'))
        absolute += '/';
    Parts parts;
    parts.scheme = "file";
    parts.host = "";
    parts.path = stringByAddingPercentEncoding(absolute, AllowedCharacters::URLPathAllowed());
    return URL(std::move(parts));
}

// Writes the parts out, parses them and demands the same parts back. Host "h" with path "a" is
// written "//ha", which reads back as host "ha" and is refused. A user without a host is refused
// too, because Parts::string leaves it out.
std::optional<URL> URL::URLWithParts(Parts parts)
{
    // Parts that would read back as something else (a path without "/" after a host, a "?" inside
    // the path…) do not make a URL.
    const auto reparsed = Parts::parse(parts.string());
    if (!reparsed || *reparsed != parts)
        return std::nullopt;
    return URL(std::move(parts));
}

std::optional<std::string> URL::user() const
{
    return parts_.user ? std::optional(decodedOrRaw(*parts_.user)) : std::nullopt;
}

std::optional<std::string> URL::password() const
{
    return parts_.password ? std::optional(decodedOrRaw(*parts_.password)) : std::nullopt;
}

std::optional<std::string> URL::host() const
{
    if (!parts_.host)
        return std::nullopt;
    std::string host = *parts_.host;
    // An address in brackets is returned without percent-decoding; other hosts go through
    // decodedOrRaw.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return decodedOrRaw(host);
}

std::string URL::path() const
{
    std::string path = decodedOrRaw(parts_.path);
    if (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    return path;
}

std::vector<QueryItem> URL::queryItems() const
{
    return parts_.query ? queryItemsFromPercentEncodedQuery(*parts_.query) : std::vector<QueryItem>{};
}

// The split comes before the decoding, so "%26" and "%3D" stay inside their name or value. Empty
// pieces count as items: "a=1&&b" gives a with "1", an item with an empty name and no value, and b
// with no value.
std::vector<QueryItem> URL::queryItemsFromPercentEncodedQuery(std::string_view query)
{
    std::vector<QueryItem> items;
    if (query.empty())
        return items;
    std::string_view rest = query;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto equals = piece.find('=');
        QueryItem item{decodedOrRaw(std::string(piece.substr(0, equals))), std::nullopt};
        if (equals != std::string_view::npos)
            item.value = decodedOrRaw(std::string(piece.substr(equals + 1)));
        items.push_back(std::move(item));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

// The search ends at the first match even if that has no value: "a&a=1" gives nothing for "a". The
// value can be moved out because queryItems() returns a fresh vector that lives until the loop
// ends.
std::optional<std::string> URL::valueForQueryItem(std::string_view name) const
{
    for (QueryItem& item : queryItems()) {
        if (item.name == name)
            return std::move(item.value);
    }
    return std::nullopt;
}

std::string URL::lastPathComponent() const
{
    const std::string path = this->path();
    if (path == "/")
        return path;
    // The qualifier selects the free function; the bare name would find this member instead.
    return platform::lastPathComponent(path);
}

std::string URL::pathExtension() const
{
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    // A dot in front marks a hidden name, not an extension: ".profile" gives "", while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0)
        return {};
    return last.substr(dot + 1);
}

std::vector<std::string> URL::pathComponents() const
{
    std::vector<std::string> components;
    const std::string path = this->path();
    std::string_view rest = path;
    if (rest.starts_with('/')) {
        components.emplace_back("/");
        rest.remove_prefix(1);
    }
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // A slash at 0 means an empty segment, which is skipped: "/a//b" gives "/", "a" and "b".
        if (slash != 0)
            components.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return components;
}

URL URL::URLByAppendingPathComponent(std::string_view component) const
{
    Parts parts = parts_;
    if (!parts.path.ends_with('/') && (parts.host || !parts.path.empty()))
        parts.path += '/';
    parts.path += stringByAddingPercentEncoding(component, AllowedCharacters::URLPathAllowed());
    return URL(std::move(parts));
}

URL URL::URLByDeletingLastPathComponent() const
{
    Parts parts = parts_;
    std::string& path = parts.path;
    // A trailing "/" must go first, or it would be found as the last separator and nothing would
    // be removed: "/a/b/" becomes "/a/b", then "/a/". The path "/" stays as it is, and one without
    // a slash becomes empty.
    if (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    const auto slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    return URL(std::move(parts));
}

bool URL::isFileURL() const
{
    // Schemes compare without regard to case.
    const std::string_view file = "file";
    // This form of std::equal takes both ends and so compares lengths too: "files" does not match.
    // Only the scheme is lowered, as the literal already is lower case.
    return parts_.scheme && std::equal(parts_.scheme->begin(), parts_.scheme->end(), file.begin(), file.end(),
                                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

} // namespace platform

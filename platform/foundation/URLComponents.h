#pragma once
// URLComponents: builds a URL part by part, escaping each part with the set that suits it.
//
// The plain setters take decoded text and escape it (the path with URLPathAllowed, the query with
// URLQueryAllowed…); the percentEncoded… setters take text already escaped. Query items are escaped
// so that "&", "=", "+" and "#" inside a name or value stay data rather than splitting the query.
//
// Usage:
//   URLComponents components;
//   components.setScheme("https"); components.setHost("api.example.test");
//   components.setPath("/weather/søk");
//   components.setQueryItems({{"q", "Ål & Gol"}});
//   components.string();   // "https://api.example.test/weather/s%C3%B8k?q=%C3%85l%20%26%20Gol"
//
// Thread: one thread at a time; a value.

#include "platform/foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class URLComponents {
public:
    URLComponents() = default;
    explicit URLComponents(const URL& url) : parts_(url.parts()) {}
    // Nothing for text that is not a valid URL.
    static std::optional<URLComponents> componentsWithString(std::string_view text);

    const std::optional<std::string>& scheme() const { return parts_.scheme; }
    void setScheme(std::optional<std::string> scheme) { parts_.scheme = std::move(scheme); }
    std::optional<std::string> user() const;
    void setUser(const std::optional<std::string>& user);
    std::optional<std::string> password() const;
    void setPassword(const std::optional<std::string>& password);
    std::optional<std::string> host() const;
    void setHost(const std::optional<std::string>& host);
    const std::optional<int>& port() const { return parts_.port; }
    void setPort(std::optional<int> port) { parts_.port = port; }
    std::string path() const;
    void setPath(std::string_view path);
    std::optional<std::string> query() const;
    void setQuery(const std::optional<std::string>& query);
    std::optional<std::string> fragment() const;
    void setFragment(const std::optional<std::string>& fragment);

    const std::optional<std::string>& percentEncodedQuery() const { return parts_.query; }
    void setPercentEncodedQuery(std::optional<std::string> query) { parts_.query = std::move(query); }
    const std::string& percentEncodedPath() const { return parts_.path; }
    void setPercentEncodedPath(std::string path) { parts_.path = std::move(path); }

    // Nothing when there is no query; the decoded items otherwise.
    std::optional<std::vector<QueryItem>> queryItems() const;
    // Replaces the query; an empty list leaves an empty query ("?").
    void setQueryItems(const std::vector<QueryItem>& items);

    // The text of the parts, valid or not.
    std::string string() const { return parts_.string(); }
    // The URL, or nothing when the parts do not make one (a relative path after a host, an invalid
    // escape in a percent-encoded part).
    std::optional<URL> url() const { return URL::URLWithParts(parts_); }

private:
    URL::Parts parts_;
};

} // namespace platform

#pragma once
// URL: an absolute or relative reference in RFC 3986 syntax, parsed into scheme, user, password,
// host, port, path, query and fragment.
//
// Text that is not a valid URL gives no URL: blanks, quotes, "<>\^`{|}", control or non-ASCII
// characters, a "%" without two hex digits, a second "#", brackets outside the host, or a port that
// is not a number up to 65535. (Escape such text first: see PercentEncoding.h.)
//
// Parts keep their percent-encoding; the getters named after a part decode it, the percentEncoded…
// ones do not. A part that is absent (no "?") differs from one that is empty ("?" with nothing after).
//
// Usage:
//   auto base = URL::URLWithString("https://api.example.test/weather/v1/?lang=nb");
//   auto next = URL::URLWithString("../v2/forecast?place=Troms%C3%B8", *base);
//   next->absoluteString();                // "https://api.example.test/weather/v2/forecast?place=Troms%C3%B8"
//   next->valueForQueryItem("place");      // "Tromsø"
//
// Thread: any; URL is an immutable value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // nothing for an item without "="
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

class URL {
public:
    // The parts as they stand in the text, percent-encoded. The authority (user, password, host and
    // port) is present exactly when `host` is.
    struct Parts {
        std::optional<std::string> scheme;
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::optional<std::string> host;
        std::optional<int> port;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;

        // Nothing for text that is not a valid URL (see the class comment).
        static std::optional<Parts> parse(std::string_view text);
        // The URL text made of the parts.
        std::string string() const;
        friend bool operator==(const Parts&, const Parts&) = default;
    };

    static std::optional<URL> URLWithString(std::string_view text);
    // `text` resolved against `base` as RFC 3986 section 5 says ("../a", "?q", "//host/p", "#f").
    static std::optional<URL> URLWithString(std::string_view text, const URL& base);
    // A "file" URL for a file-system path; a relative path is taken from the working directory.
    // With isDirectory the path ends in "/".
    static URL fileURLWithPath(std::string_view path, bool isDirectory = false);
    // Nothing when the parts do not make a valid URL.
    static std::optional<URL> URLWithParts(Parts parts);

    const std::string& absoluteString() const { return string_; }
    const Parts& parts() const { return parts_; }

    std::string scheme() const { return parts_.scheme.value_or(""); }
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // Without the brackets of an IPv6 address.
    std::optional<std::string> host() const;
    std::optional<int> port() const { return parts_.port; }
    // The decoded path without a trailing "/" (except for "/" itself); the encoded text when it does
    // not decode to UTF-8.
    std::string path() const;
    const std::string& percentEncodedPath() const { return parts_.path; }
    const std::optional<std::string>& query() const { return parts_.query; }
    const std::optional<std::string>& fragment() const { return parts_.fragment; }

    // The query split at "&" and then at the first "=", each side percent-decoded ("+" stays "+").
    std::vector<QueryItem> queryItems() const;
    // The same split for a query text given alone; nothing for an empty text.
    static std::vector<QueryItem> queryItemsFromPercentEncodedQuery(std::string_view query);
    // The value of the first item named `name`; nothing when there is none or it has no value.
    std::optional<std::string> valueForQueryItem(std::string_view name) const;

    // "forecast.xml" for ".../place/forecast.xml", "place" for ".../place/", "/" for "/".
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    // "/", then each decoded segment: {"/", "a", "b"} for "/a/b".
    std::vector<std::string> pathComponents() const;
    // `component` (decoded text: it is escaped here) added after a "/".
    URL URLByAppendingPathComponent(std::string_view component) const;
    // The path up to and including the "/" before the last component.
    URL URLByDeletingLastPathComponent() const;
    bool isFileURL() const;

    friend bool operator==(const URL& a, const URL& b) { return a.string_ == b.string_; }

private:
    explicit URL(Parts parts);

    Parts parts_;
    std::string string_;
};

} // namespace platform

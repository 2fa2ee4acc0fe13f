#pragma once
// ZEForecastServer: where the forecast server lives, and the one place where addresses on it are
// composed. The scheme is always "https"; the host is configuration (the environment variable
// ZE_FORECAST_HOST, or setHost, e.g. the local sandbox "127.0.0.1:8443").
//
// Place paths come from the server's search replies and from stored archives, so they are outside
// input: an address is made from one only when it is a plain absolute path ("/sted/Norge/Oslo/"),
// so that no stored or served path can move a request to another host, into a query or up the tree.
//
// Thread: any; the host is guarded by a lock.

#include <optional>
#include <string>
#include <string_view>

class ZEForecastServer {
public:
    ZEForecastServer() = delete;

    static constexpr std::string_view kScheme = "https";

    // The configured host (with ":port" when one was configured).
    static std::string host();
    // Replaces the host. Returns false and keeps the old host when `host` is not a host name or
    // address with an optional port (isValidHost).
    static bool setHost(std::string_view host);
    // Whether `host` is a host name or IPv4 address of letters, digits, dots and dashes (not
    // beginning with a dot or a dash), with an optional port from 1 to 65535 after a colon.
    static bool isValidHost(std::string_view host);

    // "https://<host>": the start of every address on the server.
    static std::string baseURL();

    // Whether `path` may follow the host: it begins with "/", its segments are non-empty, none is
    // "." or "..", and it holds no "?", "#", "\", white space or control characters. A single
    // trailing "/" is allowed (place paths end with one).
    static bool isValidPlacePath(std::string_view path);

    // "https://<host>" + path + endPoint, or nothing when the path is not valid (isValidPlacePath)
    // or the end point is not a plain file name.
    static std::optional<std::string> urlWithPlacePath(std::string_view path, std::string_view endPoint);
};

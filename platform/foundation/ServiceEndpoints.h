#pragma once
// ServiceEndpoints: the one table of server addresses every service library talks to. Each address is
// a setting: a service names it by a key and gives its built-in address as the default, and asks for
// the address to use right before each request:
//
//   std::string url = ServiceEndpoints::address("core.diagnosticLog", "https://log.example.test/log?format=pb");
//
// What address() returns, first match wins:
//   1. the main bundle's information dictionary: a dictionary "ZEServiceEndpoints" of key -> address;
//   2. an override set through setOverride (a service's options file puts its values here);
//   3. the default.
// Then, when a server is set (ze-weather --server, the tests' sandbox), the scheme, host and port are
// replaced by the server's, keeping the path, query and fragment of the address from 1-3, so every
// service meets its own paths on that one server.
//
// Only https addresses are accepted: an override or dictionary entry with another scheme (or that is
// no URL) is refused with a log line naming the key, and the next source is used. Tests may allow
// plain http to loopback hosts (127.0.0.1, ::1, localhost) with allowHTTPForLoopback. Defaults are the
// services' own constants and are taken as given. Log lines never show an address: queries may carry
// keys.
//
// The trusted roots are not part of this table: every request that takes the platform's default
// transfer options trusts what NetworkEngine::setDefaultTransferOptions set (ze-weather --ca).
//
// Thread: any; the table is locked.

#include "platform/foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class ServiceEndpoints {
public:
    // The information dictionary key holding the dictionary of overrides.
    static constexpr std::string_view kInfoDictionaryKey = "ZEServiceEndpoints";

    ServiceEndpoints() = delete;

    // The address to use for `key` (see the class comment).
    static std::string address(std::string_view key, std::string_view defaultAddress);
    // The same as a URL; nothing when the resulting text is no URL (a broken default).
    static std::optional<URL> url(std::string_view key, std::string_view defaultAddress);

    // Sets the address for `key`, below the information dictionary. Returns false, logs and leaves the
    // table unchanged when `address` is refused.
    static bool setOverride(std::string_view key, std::string_view address);
    static void removeOverride(std::string_view key);

    // Points every address at the server at `baseURL` ("https://HOST[:PORT]", a trailing "/" allowed).
    // Returns false and leaves the table unchanged when the URL is refused or has a path, query,
    // fragment or user.
    static bool setServer(std::string_view baseURL);
    static void clearServer();
    // The base URL set by setServer ("https://HOST[:PORT]"), if any.
    static std::optional<std::string> server();

    // Whether `address` would be accepted as an override or server (https, or http to a loopback host
    // while allowed).
    static bool isAcceptableAddress(std::string_view address);

    // For tests: lets http addresses to loopback hosts through. Off by default.
    // SharedInstances::resetAll() forgets every override, the server and the loopback allowance.
    static void allowHTTPForLoopback(bool allowed);
};

} // namespace platform

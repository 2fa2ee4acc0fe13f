/*
 * Chooses the address for a service key from several sources held in one table, each call running
 * under the table's lock. Addresses from the information dictionary and from callers pass the same
 * check before they are stored, so a lookup only has to pick one and, when a server is set, move
 * it onto that server. The dictionary's entries are cached and refreshed lazily by the lookup
 * itself, while overrides and the server change only through their setters or a reset of the
 * table.
 */
#include "platform/foundation/ServiceEndpoints.h"

#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"

#include <map>
#include <memory>

namespace platform {

namespace {

constexpr std::string_view kServiceEndpointsLog = "ServiceEndpoints";

// Works on bytes and ignores the locale; anything outside A-Z, including UTF-8 sequences, passes
// through unchanged.
std::string lowercasedASCII(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "::1" || lowercasedASCII(host) == "localhost";
}

struct Table {
    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> overrides;
    std::optional<URL> server;
    bool httpForLoopback = false;
    // The accepted entries of the information dictionary of `infoBundle`, read again when the main
    // bundle changes (tests point it at another folder).
    std::shared_ptr<Bundle> infoBundle;
    std::map<std::string, std::string, std::less<>> infoEntries;
};

SharedState<Table>& table()
{
    // Never destroyed. Every override, the server and the loopback allowance forgotten, and the
    // information dictionary read again on next use.
    static NeverDestroyed<SharedState<Table>> shared;
    return *shared;
}

// The URL of `address` when it may be used: https with a host, or http to a loopback host while allowed.
std::optional<URL> acceptedURL(std::string_view address, bool httpForLoopback)
{
    std::optional<URL> url = URL::URLWithString(address);
    if (!url || !url->host() || url->host()->empty())
        return std::nullopt;
    std::string scheme = lowercasedASCII(url->scheme());
    if (scheme == "https" || (scheme == "http" && httpForLoopback && isLoopbackHost(*url->host())))
        return url;
    return std::nullopt;
}

void logRefusal(std::string_view key, std::string_view source)
{
    Log::error(kServiceEndpointsLog, "refused the " + std::string(source) + " address for \"" + std::string(key)
            + "\": only https addresses with a host are used");
}

// Called under the table's lock.
void refreshInfoEntries(Table& t)
{
    std::shared_ptr<Bundle> bundle = Bundle::mainBundle();
    // Compares identity, not content. The table's shared_ptr keeps the old bundle alive, so a new
    // one cannot appear at the same address and be taken for it.
    if (bundle == t.infoBundle)
        return;
    // Noted before the entries are read, so a missing or malformed dictionary is not read and
    // logged again at each lookup.
    t.infoBundle = bundle;
    t.infoEntries.clear();
    Value entries = bundle->objectForInfoDictionaryKey(ServiceEndpoints::kInfoDictionaryKey);
    if (entries.isNull())
        return;
    const Dictionary* dictionary = entries.asDictionary();
    if (!dictionary) {
        Log::error(kServiceEndpointsLog, std::string(ServiceEndpoints::kInfoDictionaryKey) + " in the information dictionary is not a dictionary");
        return;
    }
    for (const auto& [key, value] : *dictionary) {
        // A value that is no string gives null and is refused like a bad address; the remaining
        // entries are still read.
        const std::string* address = value.asString();
        if (address && acceptedURL(*address, t.httpForLoopback))
            t.infoEntries.emplace(key, *address);
        else
            logRefusal(key, "information dictionary");
    }
}

// `address` with the scheme, host and port of `server`.
std::string onServer(const std::string& address, const URL& server)
{
    std::optional<URL> url = URL::URLWithString(address);
    // Only a default can fail to parse here, since the other sources were checked when stored.
    if (!url)
        return address;
    URL::Parts parts = url->parts();
    parts.scheme = server.parts().scheme;
    // Credentials in the address were meant for its own host, so they do not go to the server.
    parts.user.reset();
    parts.password.reset();
    parts.host = server.parts().host;
    // Copied even when the server names no port, so the address's own port never carries over.
    parts.port = server.parts().port;
    if (parts.path.empty())
        parts.path = "/";
    return parts.string();
}

} // namespace

std::string ServiceEndpoints::address(std::string_view key, std::string_view defaultAddress)
{
    return table().with([&](Table& t) {
        refreshInfoEntries(t);
        std::string chosen;
        if (auto entry = t.infoEntries.find(key); entry != t.infoEntries.end())
            chosen = entry->second;
        else if (auto found = t.overrides.find(key); found != t.overrides.end())
            chosen = found->second;
        else
            chosen = defaultAddress;
        return t.server ? onServer(chosen, *t.server) : chosen;
    });
}

std::optional<URL> ServiceEndpoints::url(std::string_view key, std::string_view defaultAddress)
{
    // Parsed after address() has released the lock.
    return URL::URLWithString(address(key, defaultAddress));
}

bool ServiceEndpoints::setOverride(std::string_view key, std::string_view address)
{
    return table().with([&](Table& t) {
        if (!acceptedURL(address, t.httpForLoopback)) {
            logRefusal(key, "configured");
            return false;
        }
        // Replaces an earlier override for the key; a refused address returns above and leaves the
        // earlier one standing.
        t.overrides.insert_or_assign(std::string(key), std::string(address));
        return true;
    });
}

void ServiceEndpoints::removeOverride(std::string_view key)
{
    table().with([&](Table& t) {
        if (auto found = t.overrides.find(key); found != t.overrides.end())
            t.overrides.erase(found);
    });
}

bool ServiceEndpoints::setServer(std::string_view baseURL)
{
    return table().with([&](Table& t) {
        std::optional<URL> url = acceptedURL(baseURL, t.httpForLoopback);
        const bool bare = url && (url->percentEncodedPath().empty() || url->percentEncodedPath() == "/")
            && !url->query() && !url->fragment() && !url->parts().user;
        if (!bare) {
            Log::error(kServiceEndpointsLog, "refused the server address: it must be https://HOST[:PORT]");
            return false;
        }
        t.server = url;
        return true;
    });
}

void ServiceEndpoints::clearServer()
{
    table().with([](Table& t) { t.server.reset(); });
}

std::optional<std::string> ServiceEndpoints::server()
{
    return table().with([](Table& t) -> std::optional<std::string> {
        if (!t.server)
            return std::nullopt;
        URL::Parts parts = t.server->parts();
        parts.path.clear();
        return parts.string();
    });
}

bool ServiceEndpoints::isAcceptableAddress(std::string_view address)
{
    return table().with([&](Table& t) { return acceptedURL(address, t.httpForLoopback).has_value(); });
}

void ServiceEndpoints::allowHTTPForLoopback(bool allowed)
{
    // Both changes happen under one lock, so no lookup pairs the new allowance with entries
    // checked under the old one.
    table().with([&](Table& t) {
        t.httpForLoopback = allowed;
        // Dictionary entries refused before may pass now (and the other way round).
        t.infoBundle.reset();
    });
}

} // namespace platform

/*
 * Holds the forecast server's host and composes addresses on it from checked parts. The host is
 * one process-wide string behind a mutex, set up on first use from the environment or the default,
 * and replaced through setHost. Validation works on the arguments alone and takes no lock, so it
 * can run before or inside the locked sections. An address is joined together once its path and
 * end point have passed the segment rules.
 */
#include "app/ZEForecastServer.h"

#include "platform/core/Log.h"

#include <cstdlib>
#include <mutex>

namespace {

constexpr std::string_view kDefaultHost = "weather.ze.no";

bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A segment character that cannot change which resource on the host is meant.
bool isPathCharacter(char c)
{
    // The unsigned cast keeps bytes from 0x80 up, as in UTF-8 text, above the 0x20 limit where
    // char is signed.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '?' && c != '#' && c != '\\' && c != '/';
}

bool isValidSegment(std::string_view segment)
{
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (char c : segment) {
        if (!isPathCharacter(c))
            return false;
    }
    return true;
}

std::mutex& hostMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Protected by hostMutex().
std::string& configuredHost()
{
    // Runs once, on the first call, so later changes to the environment variable have no effect. A
    // first call from setHost also runs it before the new host is assigned.
    static std::string host = [] {
        const char* fromEnvironment = std::getenv("ZE_FORECAST_HOST");
        if (fromEnvironment && ZEForecastServer::isValidHost(fromEnvironment))
            return std::string(fromEnvironment);
        if (fromEnvironment)
            platform::Log::warning("ZEForecastServer", "ZE_FORECAST_HOST is not a host name; using the default");
        return std::string(kDefaultHost);
    }();
    return host;
}

} // namespace

std::string ZEForecastServer::host()
{
    std::lock_guard lock(hostMutex());
    // The return value is copied while the lock is held, so a concurrent setHost cannot change it
    // midway.
    return configuredHost();
}

bool ZEForecastServer::isValidHost(std::string_view host)
{
    const std::size_t colon = host.find(':');
    // Without a colon, the count is npos and the name is the whole string.
    const std::string_view name = host.substr(0, colon);
    if (name.empty() || name.front() == '.' || name.front() == '-')
        return false;
    for (char c : name) {
        if (!isHostCharacter(c))
            return false;
    }
    if (colon == std::string_view::npos)
        return true;
    // A TCP port: 1 to 65535. Anything else would only fail later, as every request's address.
    const std::string_view port = host.substr(colon + 1);
    // Five digits at most keeps the number at 99999 or below, so the sum cannot overflow before
    // the range test.
    if (port.empty() || port.size() > 5)
        return false;
    unsigned number = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number >= 1 && number <= 65535;
}

bool ZEForecastServer::setHost(std::string_view host)
{
    if (!isValidHost(host))
        return false;
    std::lock_guard lock(hostMutex());
    configuredHost() = std::string(host);
    return true;
}

std::string ZEForecastServer::baseURL()
{
    return std::string(kScheme) + "://" + host();
}

bool ZEForecastServer::isValidPlacePath(std::string_view path)
{
    // The minimum of two characters rejects "/" alone and leaves something for back() to read once
    // the first slash is gone.
    if (path.size() < 2 || path.front() != '/')
        return false;
    path.remove_prefix(1);
    if (path.back() == '/')
        path.remove_suffix(1);
    // "/sted/Norge/Oslo/" is now "sted/Norge/Oslo" and is checked as three segments. One trailing
    // slash was removed, so "/sted//" leaves "sted/", whose empty last segment fails.
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        if (!isValidSegment(path.substr(start, slash - start)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

std::optional<std::string> ZEForecastServer::urlWithPlacePath(std::string_view path, std::string_view endPoint)
{
    if (!isValidPlacePath(path))
        return std::nullopt;
    // An empty end point is allowed and gives the address of the place's folder itself.
    if (!endPoint.empty() && !isValidSegment(endPoint))
        return std::nullopt;
    std::string url = baseURL();
    // No separator is added here; the path's own trailing slash divides it from the end point.
    url += path;
    url += endPoint;
    return url;
}

/*
 * Turns the command line into a WeatherOptions in one pass from left to right, ending at the first
 * argument it cannot accept. Each refusal is an error built by usageError, whose description
 * usageMessage later sets above the usage text. Options that exclude each other are compared only
 * after the pass, so their order on the line does not matter. No file is opened and no host looked
 * up here: paths are kept as typed.
 */
#include "tools/app/WeatherOptions.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

namespace weather {

namespace {

platform::Error usageError(std::string description)
{
    return platform::Error::make("ze-weather", 2, std::move(description));
}

// "https://HOST[:PORT][/]" -> "HOST[:PORT]", or an error saying what is wrong with `url`.
platform::Result<std::string> hostOfServerURL(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    // Quotes the whole `url`, not `host`, which is cut down step by step below.
    const auto malformed = [&] { return usageError("--server takes https://HOST[:PORT], not \"" + std::string(url) + "\""); };
    std::string_view host = url;
    if (!host.starts_with(scheme))
        return malformed();
    host.remove_prefix(scheme.size());
    if (host.ends_with('/'))
        host.remove_suffix(1);
    if (host.empty() || host.find('/') != std::string_view::npos)
        return malformed();
    // The port follows the first colon after the host; an IPv6 address keeps its colons in brackets.
    const std::size_t bracket = host.starts_with('[') ? host.find(']') : 0;
    // In "[::1]:8443" the search starts at the bracket at index 4 and finds the colon at 5, so the
    // address's own colons are passed over. With no closing bracket it starts at the end and finds
    // no port.
    if (const std::size_t colon = host.find(':', bracket == std::string_view::npos ? host.size() : bracket);
        colon != std::string_view::npos) {
        const std::string_view digits = host.substr(colon + 1);
        int port = 0;
        // from_chars stops at the first character that is no digit, so "84x" yields 84 without an
        // error; comparing `end` catches it. A number too large for int sets `error`.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
            return usageError("--server: the port must be a number from 1 to 65535, not \"" + std::string(digits) + "\"");
    }
    return std::string(host);
}

bool isLaunchArgument(std::string_view argument)
{
    return std::find(std::begin(kLaunchArguments), std::end(kLaunchArguments), argument) != std::end(kLaunchArguments);
}

// An option nobody reads; a single-dash one may be a launch argument mistyped.
platform::Error unknownOption(const std::string& argument)
{
    std::string problem = "unknown option " + argument;
    // The length test keeps short ones such as "-x" from getting the list.
    if (argument.size() > 2 && !argument.starts_with("--")) {
        problem += " (the launch arguments the application reads are";
        for (std::size_t i = 0; i < std::size(kLaunchArguments); ++i)
            problem += (i ? ", " : " ") + std::string(kLaunchArguments[i]);
        problem += ")";
    }
    return usageError(std::move(problem));
}

} // namespace

platform::Result<WeatherOptions> parseWeatherOptions(const std::vector<std::string>& arguments)
{
    WeatherOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" everything is a place, even a second "--". Before it, a lone "-" counts as an
        // unknown option.
        if (optionsEnded || !argument.starts_with('-')) {
            if (argument.empty())
                return usageError("a place to search for cannot be empty");
            options.places.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--crash-test") {
            options.crashTest = true;
        } else if (argument == "--server" || argument == "--ca" || argument == "--tour" || argument == "--screens") {
            if (i + 1 >= arguments.size())
                return usageError(argument + " needs a value");
            // The next argument is taken whatever it looks like: "--ca --check" names a file
            // "--check". A repeated option keeps its last value.
            const std::string& value = arguments[++i];
            if (argument == "--server") {
                options.serverHost = ZE_TRY(hostOfServerURL(value));
                continue;
            }
            if (value.empty())
                return usageError(argument + " needs a value");
            if (argument == "--ca")
                options.caFile = value;
            else if (argument == "--tour")
                options.tourFile = value;
            else
                options.screensDirectory = value;
        } else if (isLaunchArgument(argument)) {
            options.launchArguments.push_back(argument);
        } else {
            return unknownOption(argument);
        }
    }
    // The crash is the crash kit's to record, and a headless run starts no services.
    if (options.crashTest && options.headless)
        return usageError("--crash-test needs the services, which --headless leaves out");
    if (!options.launchArguments.empty() && options.headless)
        return usageError(options.launchArguments.front() + " is read by the services, which --headless leaves out");
    return options;
}

std::string usageMessage(const std::string& problem)
{
    // Only the problem is escaped, so the usage keeps its line breaks.
    return "ze-weather: " + platform::escapedControlCharacters(problem) + "\n" + std::string(kUsage) + "\n";
}

} // namespace weather

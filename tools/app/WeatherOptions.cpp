#include "tools/app/WeatherOptions.h"

#include <string_view>

namespace weather {

namespace {

platform::Error usageError(std::string description)
{
    return platform::Error::make("ze-weather", 2, std::move(description));
}

// "https://HOST[:PORT][/]" -> "HOST[:PORT]", or nothing when `url` is not of that form.
std::optional<std::string> hostOfServerURL(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    if (url.ends_with('/'))
        url.remove_suffix(1);
    if (url.empty() || url.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(url);
}

} // namespace

platform::Result<WeatherOptions> parseWeatherOptions(const std::vector<std::string>& arguments)
{
    WeatherOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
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
        } else if (argument == "--server" || argument == "--ca") {
            if (i + 1 >= arguments.size())
                return usageError(argument + " needs a value");
            const std::string& value = arguments[++i];
            if (argument == "--ca") {
                options.caFile = value;
                continue;
            }
            const auto host = hostOfServerURL(value);
            if (!host)
                return usageError("--server takes https://HOST[:PORT], not \"" + value + "\"");
            options.serverHost = *host;
        } else {
            return usageError("unknown option " + argument);
        }
    }
    return options;
}

} // namespace weather

#include "tools/app/WeatherTour.h"

#include "platform/core/Log.h"

#include <charconv>
#include <cstdio>

namespace weather {

namespace {

// A tour file may come from anywhere; a line this long is no step.
constexpr std::size_t kMaximumLineLength = 4096;

constexpr std::string_view kDriverCommands[] = {
    "rotate", "background", "foreground", "resign-active", "become-active", "memory-warning",
    "open", "tap", "tap-label", "type",
};

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

platform::Error lineError(int line, const std::string& problem)
{
    return platform::Error::make("ze-weather", 2, "tour line " + std::to_string(line) + ": " + problem);
}

platform::Result<TourStep> parseLine(std::string_view text, int line)
{
    const std::size_t space = text.find_first_of(" \t");
    const std::string_view word = text.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : trimmed(text.substr(space));
    const std::string quoted = "\"" + platform::escapedControlCharacters(std::string(word)) + "\"";

    if (word == "list" || word == "back") {
        if (!rest.empty())
            return lineError(line, quoted + " takes nothing after it");
        return TourStep{word == "list" ? TourStep::Kind::List : TourStep::Kind::Back, 0, {}, line};
    }
    if (word == "detail") {
        std::size_t number = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || number == 0)
            return lineError(line, "\"detail\" takes the number of a place, from 1");
        return TourStep{TourStep::Kind::Detail, number - 1, {}, line};
    }
    for (std::string_view command : kDriverCommands) {
        if (word == command)
            return TourStep{TourStep::Kind::DriverCommand, 0, std::string(text), line};
    }
    return lineError(line, "unknown step " + quoted);
}

} // namespace

platform::Result<std::vector<TourStep>> parseTour(std::string_view text)
{
    std::vector<TourStep> steps;
    int line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (raw.size() > kMaximumLineLength)
            return lineError(line, "longer than " + std::to_string(kMaximumLineLength) + " characters");
        if (raw.find('\0') != std::string_view::npos)
            return lineError(line, "holds a NUL character");
        const std::string_view content = trimmed(raw);
        if (content.empty() || content.front() == '#')
            continue;
        steps.push_back(ZE_TRY(parseLine(content, line)));
    }
    return steps;
}

std::vector<TourStep> defaultTour(std::size_t places, bool detailBesideList)
{
    std::vector<TourStep> steps{TourStep{TourStep::Kind::List, 0, {}, 0}};
    for (std::size_t i = 0; i < places; ++i) {
        steps.push_back(TourStep{TourStep::Kind::Detail, i, {}, 0});
        if (!detailBesideList)
            steps.push_back(TourStep{TourStep::Kind::Back, 0, {}, 0});
    }
    return steps;
}

std::string screenFileName(std::size_t index, const TourStep& step)
{
    std::string what;
    switch (step.kind) {
    case TourStep::Kind::List:
        what = "list";
        break;
    case TourStep::Kind::Detail:
        what = "detail-" + std::to_string(step.place + 1);
        break;
    case TourStep::Kind::Back:
        what = "back";
        break;
    case TourStep::Kind::DriverCommand:
        // The command's first word only: the rest is free text, never part of a path.
        what = step.command.substr(0, step.command.find_first_of(" \t"));
        break;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02zu", index + 1);
    return std::string(number) + "-" + what + ".png";
}

} // namespace weather

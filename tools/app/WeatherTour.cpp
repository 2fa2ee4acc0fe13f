#include "tools/app/WeatherTour.h"

#include "platform/core/Log.h"
#include "platform/ui/application/DriverCommand.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace weather {

namespace {

// The pad detail's forecast pages, before its map.
constexpr std::size_t kPadPages = 3;

// A tour file may come from anywhere; a line this long is no step.
constexpr std::size_t kMaximumLineLength = 4096;

// The screen steps: each one's word, what it takes after the word, and the action WeatherScreens
// takes for it. The one place a screen step is named.
enum class Takes { Nothing, Number, TwoNumbers, Text };
struct ScreenStep {
    std::string_view word;
    Takes takes;
    ScreenAction action;
};
constexpr ScreenStep kScreenSteps[] = {
    {"search", Takes::Text, ScreenAction::Search},
    {"pick", Takes::Number, ScreenAction::Pick},
    {"favourite", Takes::Nothing, ScreenAction::Favourite},
    {"delete", Takes::Number, ScreenAction::Delete},
    {"edit", Takes::Nothing, ScreenAction::Edit},
    {"done", Takes::Nothing, ScreenAction::Done},
    {"move", Takes::TwoNumbers, ScreenAction::Move},
    {"texts", Takes::Nothing, ScreenAction::Texts},
    {"meteogram", Takes::Nothing, ScreenAction::Meteogram},
    {"warnings", Takes::Nothing, ScreenAction::Warnings},
    {"settings", Takes::Nothing, ScreenAction::Settings},
    {"time-zones", Takes::Nothing, ScreenAction::TimeZones},
    {"page", Takes::Number, ScreenAction::Page},
    {"map", Takes::Nothing, ScreenAction::Map},
    {"map-type", Takes::Nothing, ScreenAction::MapType},
    {"hide-master", Takes::Nothing, ScreenAction::HideMaster},
    {"position", Takes::Nothing, ScreenAction::Position},
    {"locate", Takes::Nothing, ScreenAction::Locate},
};

// The numbers a screen step's picture is named with after its word: "page-2", "move-1-2". Every
// kind of step must say (a kind left out stops the check below from compiling).
constexpr int numbersInFileName(Takes takes)
{
    switch (takes) {
    case Takes::Nothing:
    case Takes::Text: // free text, never part of a path
        return 0;
    case Takes::Number:
        return 1;
    case Takes::TwoNumbers:
        return 2;
    }
    throw "a kind of step whose picture has no name";
}
static_assert(std::ranges::all_of(kScreenSteps, [](const ScreenStep& step) { return numbersInFileName(step.takes) >= 0; }));

// The table's entry for `word`; null when no screen step is written so.
const ScreenStep* screenStepNamed(std::string_view word)
{
    for (const ScreenStep& kind : kScreenSteps)
        if (word == kind.word)
            return &kind;
    return nullptr;
}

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

// A number from 1 written alone, as its index from 0.
std::optional<std::size_t> countingNumber(std::string_view text)
{
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number == 0)
        return std::nullopt;
    return number - 1;
}

platform::Result<TourStep> parseScreenStep(const ScreenStep& kind, std::string_view rest, int line)
{
    const std::string quoted = "\"" + std::string(kind.word) + "\"";
    TourStep step{TourStep::Kind::Screen, 0, std::string(kind.word), line};
    switch (kind.takes) {
    case Takes::Nothing:
        if (!rest.empty())
            return lineError(line, quoted + " takes nothing after it");
        return step;
    case Takes::Number:
        if (const auto number = countingNumber(rest)) {
            step.place = *number;
            return step;
        }
        return lineError(line, quoted + " takes a number, from 1");
    case Takes::TwoNumbers: {
        const std::size_t space = rest.find_first_of(" \t");
        const auto from = countingNumber(rest.substr(0, space));
        const auto to = space == std::string_view::npos ? std::nullopt : countingNumber(trimmed(rest.substr(space)));
        if (!from || !to)
            return lineError(line, quoted + " takes two numbers, from 1");
        step.place = *from;
        step.to = *to;
        return step;
    }
    case Takes::Text:
        if (rest.empty())
            return lineError(line, quoted + " takes the text to type");
        step.text = std::string(rest);
        return step;
    }
    return step;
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
        const auto number = countingNumber(rest);
        if (!number)
            return lineError(line, "\"detail\" takes the number of a place, from 1");
        return TourStep{TourStep::Kind::Detail, *number, {}, line};
    }
    if (const ScreenStep* kind = screenStepNamed(word))
        return parseScreenStep(*kind, rest, line);
    if (std::ranges::find(kDriverCommands, word) != std::end(kDriverCommands)) {
        // Read as the driver will read it when its turn comes, so a bad argument ("tap 10", "rotate
        // sideways") is refused now, before any step runs, in the driver's words.
        if (platform::Result<platform::DriverCommand> command = platform::DriverCommand::parse(text); !command)
            return lineError(line, command.error().localizedDescription());
        return TourStep{TourStep::Kind::DriverCommand, 0, std::string(text), line};
    }
    return lineError(line, "unknown step " + quoted);
}

} // namespace

// The default tour's steps, before they are numbered.
static std::vector<TourStep> unnumberedDefaultTour(const std::vector<std::optional<std::string>>& places, bool detailBesideList,
                                                   bool devicePosition);

std::optional<ScreenAction> screenActionFor(std::string_view word)
{
    if (const ScreenStep* kind = screenStepNamed(word))
        return kind->action;
    return std::nullopt;
}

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

std::vector<TourStep> defaultTour(const std::vector<std::optional<std::string>>& places, bool detailBesideList, bool devicePosition)
{
    std::vector<TourStep> steps = unnumberedDefaultTour(places, detailBesideList, devicePosition);
    for (std::size_t i = 0; i < steps.size(); ++i)
        steps[i].step = static_cast<int>(i + 1);
    return steps;
}

std::vector<TourStep> unnumberedDefaultTour(const std::vector<std::optional<std::string>>& places, bool detailBesideList,
                                            bool devicePosition)
{
    std::vector<TourStep> steps;
    const auto add = [&](TourStep::Kind kind, std::string word = {}, std::size_t number = 0) {
        steps.push_back(TourStep{kind, number, std::move(word), 0});
    };
    const auto screen = [&](std::string word, std::size_t number = 0) { add(TourStep::Kind::Screen, std::move(word), number); };
    const auto search = [&](const std::string& text) {
        screen("search");
        steps.back().text = text;
        screen("pick");
    };
    // The searches are for the run's own places, which the forecast server of the run knows
    // whatever server it is. Only the places shown take part; their details are numbered as the
    // run numbers them.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < places.size(); ++i)
        if (places[i])
            shown.push_back(i);
    const bool anyPlace = !shown.empty();
    const std::string firstName = anyPlace ? *places[shown.front()] : std::string();
    const std::string lastName = anyPlace ? *places[shown.back()] : std::string();
    add(TourStep::Kind::List);
    if (!detailBesideList) {
        // The last place is searched for, picked and made the favourite; the run's first place
        // takes its place back, and the picked one, now the first recently visited place, is
        // removed.
        if (anyPlace) {
            search(lastName);
            screen("favourite");
        }
        // The warnings of the places kept (in the local server's weather, Bergen's gale).
        screen("warnings");
        add(TourStep::Kind::List);
        for (std::size_t i : shown) {
            add(TourStep::Kind::Detail, {}, i);
            if (i == shown.front())
                screen("favourite");
            else
                add(TourStep::Kind::Back);
        }
        if (anyPlace) {
            screen("delete", 0);
            add(TourStep::Kind::Detail, {}, shown.front());
            screen("texts");
            add(TourStep::Kind::List);
            add(TourStep::Kind::Detail, {}, shown.front());
            screen("meteogram");
            steps.push_back(TourStep{TourStep::Kind::DriverCommand, 0, "rotate portrait", 0});
        }
        add(TourStep::Kind::List);
        screen("settings");
        // The favourite chosen above switched the position forecast off: on again, the list shows
        // the place found at the device's position.
        if (devicePosition && anyPlace)
            screen("position");
        add(TourStep::Kind::List);
        return steps;
    }
    // The last place is searched for and picked beside the list; the list's editing mode moves the
    // first place down a row and removes it, and a search puts it back on top, so the run's places
    // stay listed in their order.
    if (anyPlace)
        search(lastName);
    screen("warnings");
    add(TourStep::Kind::List);
    if (anyPlace) {
        screen("edit");
        if (shown.size() > 1) {
            screen("move", 0);
            steps.back().to = 1;
            screen("delete", 1);
        } else {
            screen("delete", 0);
        }
        screen("done");
        search(firstName);
    }
    for (std::size_t i : shown)
        add(TourStep::Kind::Detail, {}, i);
    if (anyPlace) {
        for (std::size_t page = 0; page < kPadPages; ++page)
            screen("page", page);
        screen("map");
        if (devicePosition)
            screen("locate");
        screen("map-type");
        screen("hide-master");
    }
    add(TourStep::Kind::List);
    screen("settings");
    screen("time-zones");
    add(TourStep::Kind::List);
    return steps;
}

std::string stepName(const TourStep& step)
{
    switch (step.kind) {
    case TourStep::Kind::List:
        return "list";
    case TourStep::Kind::Detail:
        return "detail-" + std::to_string(step.place + 1);
    case TourStep::Kind::Back:
        return "back";
    case TourStep::Kind::Screen: {
        // The word as the table has it: a step's word from elsewhere is no part of a path.
        const ScreenStep* kind = screenStepNamed(step.command);
        if (!kind)
            return "screen";
        std::string name(kind->word);
        const int numbers = numbersInFileName(kind->takes);
        if (numbers >= 1)
            name += "-" + std::to_string(step.place + 1);
        if (numbers >= 2)
            name += "-" + std::to_string(step.to + 1);
        return name;
    }
    case TourStep::Kind::DriverCommand:
        // The command's first word only: the rest is free text, never part of a path.
        return step.command.substr(0, step.command.find_first_of(" \t"));
    }
    return "step";
}

std::string screenFileName(std::size_t index, const TourStep& step)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02zu", index + 1);
    return std::string(number) + "-" + stepName(step) + ".png";
}

std::string whereStepIs(const TourStep& step)
{
    if (step.line > 0)
        return "tour line " + std::to_string(step.line);
    if (step.step > 0)
        return "default tour step " + std::to_string(step.step) + " (" + stepName(step) + ")";
    return "tour step (" + stepName(step) + ")";
}

} // namespace weather

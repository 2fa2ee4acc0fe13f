/*
 * Turns one line of text into a DriverCommand, or into an error that quotes the line. parse()
 * looks the verb up in two tables, one for verbs that stand alone and one for verbs that need an
 * argument, then reads the argument as the verb requires. Nothing is performed and no state is
 * kept between calls, so a line can be checked ahead of its use.
 */
#include "platform/ui/application/DriverCommand.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace platform {
namespace {

// Uses the same domain and code as the driver's own command errors, so callers see one kind of
// error whether the reading or the performing failed.
Error commandError(std::string_view command, std::string_view why)
{
    return Error::make("ApplicationDriver", 2, strCat("Command \"", escapedControlCharacters(command), "\": ", why));
}

// Accepts the text only when the number fills all of it: "12px" stops after two characters and is
// refused, as are a leading space or plus sign. from_chars also reads "inf" and "nan", hence the
// test for a finite value.
std::optional<double> readNumber(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

using Verb = DriverCommand::Verb;

constexpr std::pair<std::string_view, Verb> kWithoutArgument[] = {
    {"background", Verb::Background},       {"foreground", Verb::Foreground},
    {"resign-active", Verb::ResignActive},  {"become-active", Verb::BecomeActive},
    {"memory-warning", Verb::MemoryWarning}, {"terminate", Verb::Terminate},
};
constexpr std::pair<std::string_view, Verb> kWithArgument[] = {
    {"open", Verb::Open}, {"tap", Verb::Tap}, {"tap-label", Verb::TapLabel},
    {"type", Verb::Type}, {"png", Verb::PNG}, {"rotate", Verb::Rotate},
};

} // namespace

// Here rather than beside Device: the command reads it, and a program checking commands links no views.
DeviceOrientation deviceOrientationFromName(std::string_view name)
{
    static constexpr std::pair<std::string_view, DeviceOrientation> kNames[] = {
        {"portrait", DeviceOrientation::Portrait},          {"upside-down", DeviceOrientation::PortraitUpsideDown},
        {"landscape-left", DeviceOrientation::LandscapeLeft}, {"landscape-right", DeviceOrientation::LandscapeRight},
        {"face-up", DeviceOrientation::FaceUp},             {"face-down", DeviceOrientation::FaceDown},
    };
    for (const auto& [known, orientation] : kNames)
        if (name == known)
            return orientation;
    return DeviceOrientation::Unknown;
}

Result<DriverCommand> DriverCommand::parse(std::string_view text)
{
    // Without a space, the whole text is the verb and the argument is empty. "tap 10 20" splits at
    // index 3 into "tap" and "10 20".
    const std::size_t space = text.find(' ');
    const std::string_view verb = text.substr(0, space);
    const std::string_view argument = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    DriverCommand command;
    for (const auto& [name, known] : kWithoutArgument) {
        if (verb != name)
            continue;
        // A trailing space leaves the argument empty, so "background " is still accepted.
        if (!argument.empty())
            return commandError(text, "takes no argument");
        command.verb = known;
        return command;
    }
    const auto named = std::ranges::find(kWithArgument, verb, &std::pair<std::string_view, Verb>::first);
    if (named == std::end(kWithArgument))
        return commandError(text, "unknown command");
    if (argument.empty())
        return commandError(text, "needs an argument");
    command.verb = named->second;
    switch (command.verb) {
    case Verb::Tap: {
        // For "10 20" the gap is at 2, giving 10 and 20. In "10 20 30" the second part is "20 30",
        // which is not one number, so it is refused.
        const std::size_t gap = argument.find(' ');
        const std::optional<double> x = readNumber(argument.substr(0, gap));
        const std::optional<double> y = gap == std::string_view::npos ? std::nullopt : readNumber(argument.substr(gap + 1));
        if (!x || !y)
            return commandError(text, "takes two numbers");
        command.location = Point{*x, *y};
        return command;
    }
    case Verb::Rotate:
        command.orientation = deviceOrientationFromName(argument);
        if (command.orientation == DeviceOrientation::Unknown)
            return commandError(text, "takes portrait, upside-down, landscape-left, landscape-right, face-up or face-down");
        return command;
    default:
        // The remaining verbs take the argument whole, further spaces included, copied because
        // `text` is only a view of the caller's characters.
        command.argument = std::string(argument);
        return command;
    }
}

} // namespace platform

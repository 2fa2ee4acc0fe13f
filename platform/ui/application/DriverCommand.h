#pragma once
// DriverCommand: one of ApplicationDriver's text commands (see ApplicationDriver.h), read but not
// performed. The driver reads each command it is given with it; a program that takes commands from
// a file reads them all with it first, so a bad argument is refused before anything runs, in the
// driver's own words, rather than found when its turn comes.
//
//   background | foreground | resign-active | become-active | memory-warning | terminate
//   open URL | tap X Y | tap-label LABEL | type TEXT | png PATH
//   rotate portrait|upside-down|landscape-left|landscape-right|face-up|face-down
//
// The verb and its argument are parted by the first space; a tap's X and Y by the next.
// It links no views: the check costs a program nothing of the interface.
//
// Thread: any (pure functions).

#include "platform/core/Result.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/application/Orientation.h"

#include <string>
#include <string_view>

namespace platform {

struct DriverCommand {
    enum class Verb {
        Background, Foreground, ResignActive, BecomeActive, MemoryWarning, Terminate,
        Open, Tap, TapLabel, Type, PNG, Rotate,
    };

    Verb verb = Verb::Background;
    std::string argument;  // Open: the URL; TapLabel: the label; Type: the text; PNG: the path
    Point location;        // Tap: where, in the key window's coordinates
    DeviceOrientation orientation = DeviceOrientation::Unknown; // Rotate: how the device is turned

    // The command written `text`, or an error (domain "ApplicationDriver", code 2) saying
    // `Command "TEXT": WHY`: an unknown command, an argument given to one that takes none, or one
    // missing or not of its kind (a tap's two finite numbers, a rotation's orientation).
    static Result<DriverCommand> parse(std::string_view text);

    friend bool operator==(const DriverCommand&, const DriverCommand&) = default;
};

} // namespace platform

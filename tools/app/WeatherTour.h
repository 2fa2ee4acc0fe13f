#pragma once
// WeatherTour: the screens ze-weather shows, as a list of steps. A tour file holds one step a line;
// blank lines and lines starting with "#" are skipped:
//
//   list                 back to the place list
//   detail N             the detail of the N-th place of the run (1 is the first)
//   back                 one screen back
//   rotate portrait|upside-down|landscape-left|landscape-right|face-up|face-down
//   background | foreground | resign-active | become-active | memory-warning
//   open URL | tap X Y | tap-label LABEL | type TEXT
//
// The last two groups are the application driver's own commands, passed on as written. A PNG of the
// screen is written after every step, so the tour file names no files; ending the application is the
// program's own last step, never the tour's.
//
// Without a file the tour is the place list, then each place's detail and back to the list; on a
// pad, where the detail sits beside the list, each place's detail in turn.
//
// Thread: any (pure functions).

#include "platform/core/Result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace weather {

struct TourStep {
    enum class Kind { List, Detail, Back, DriverCommand };

    Kind kind = Kind::List;
    std::size_t place = 0;  // Detail: the place's index in the run's places (from 0)
    std::string command;    // DriverCommand: the line as written
    int line = 0;           // where the step was written (0 for the default tour)

    friend bool operator==(const TourStep&, const TourStep&) = default;
};

// The steps of a tour file's text, or an error naming the first bad line ("line 3: ...").
platform::Result<std::vector<TourStep>> parseTour(std::string_view text);

// The list, then for each of `places` places its detail and, unless `detailBesideList`, back.
std::vector<TourStep> defaultTour(std::size_t places, bool detailBesideList = false);

// A file name for the screen shown after step `index` (from 0): "03-detail-2.png".
std::string screenFileName(std::size_t index, const TourStep& step);

} // namespace weather

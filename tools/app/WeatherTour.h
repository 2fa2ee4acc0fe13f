#pragma once
// WeatherTour: the screens ze-weather shows, as a list of steps. A tour file holds one step a line;
// blank lines and lines starting with "#" are skipped:
//
//   list                 back to the place list
//   detail N             the detail of the N-th place the run names (1 is the first), as a tap on
//                        its row opens it; a place not found, or one the list does not hold, has
//                        none (the step fails, saying so)
//   back                 one screen back
//
//   search TEXT          types TEXT into the list's search bar and waits for the places found
//   pick N               taps the N-th place found and waits for its forecast (its detail with the
//                        now-forecast graph on a phone, its pages on a pad)
//   favourite            taps the favourite button of the detail shown (phone)
//   delete N             deletes the N-th recently visited place, as its row's delete button does
//   edit | done          the pad list's Edit and Done buttons
//   move N M             drags the N-th recently visited place to row M (the pad list, editing)
//   texts                the detail's text forecasts (phone)
//   meteogram            turns the phone on its side and waits for the meteogram
//   warnings             the list's extreme-warnings button
//   settings             the settings button; time-zones then opens the time-zone list (pad)
//   position             the settings' position switch (phone); turned on, it waits for the place
//                        found at the device's position and its forecast
//   page N               the N-th page of the pad's detail, waiting for it to load
//   map                  the pad's map page with its bar, legend and time bar loaded
//   map-type             the map's type chooser
//   locate               the map's locate button, waiting for the map at the device's position
//   hide-master          slides the pad's list away
//
//   rotate portrait|upside-down|landscape-left|landscape-right|face-up|face-down
//   background | foreground | resign-active | become-active | memory-warning
//   open URL | tap X Y | tap-label LABEL | type TEXT
//
// An alert holds the screen until it is answered: "tap-label TITLE" taps its button titled so (a
// label is looked for from the front, so the alert's own button is found before any behind it).
// While one is shown, a step that would tap or type behind it fails with the alert's title and the
// steps that answer it; turning the device, leaving and coming back and opening a link are taken.
//
// The last two groups are the application driver's own commands, passed on as written and read,
// with the file, by the driver's own reader (DriverCommand): a bad argument ("tap 10", "rotate
// sideways") is refused with the file, before any step runs, as a screen step's is. A PNG of the
// screen is written after every step, also after one that failed (the screen as the step left it),
// so the tour file names no files; ending the application is the program's own last step, never the
// tour's (a step after which the application has ended itself, "tap-label Ja" on the language alert,
// is the tour's last: nothing is shown after it). A step that waits says what it waits for once the wait lasts, and gives up after a time
// and fails; one that can no longer succeed (the picked place's forecast refused) fails at once with
// the reason. A search replaces the text in the search bar; one that finds nothing ends as soon as
// its answer is in, and a pick with nothing found is skipped. A step that fails is logged, its line
// named, and the tour goes on: the tour decides no exit status (only a place that could not be shown
// does).
//
// Without a file the tour shows every screen, searching only for the run's own places (which the
// run's forecast server knows, whatever server it is): on a phone the list, a search for the last
// place with the place picked and made the favourite, the warnings, each place's detail, the first
// place made the favourite again and the picked place removed, the text forecasts, the meteogram and
// the settings; on a pad the search and pick of the last place beside the list, the warnings, the
// list's editing mode moving the first recently visited place down and removing it, a search putting
// the removed place back, each place's pages, the map with its type chooser and the list slid away,
// the settings and the time-zone list. When the device has a position, the phone's tour turns the
// position forecast on in the settings and shows the list with the place found there, and the pad's
// locates the map. Its steps are numbered, as a file's are by their lines. It fits the run as it
// finds it, saying what it leaves out or changes: a place of the run not shown has no steps (the
// others keep their numbers in the run); the warnings are skipped when no place has one; a detail
// of a place the list no longer holds (a phone keeps a few) is skipped; when the list holds fewer
// recently visited places than the run has (a place found at the device's position is the
// favourite, not a row), the move is skipped and the last row holding a place of the run is
// removed, or none when no row does; an alert that comes up on its way is answered with its
// cancel button before the next step.
//
// Thread: any (pure functions).

#include "platform/core/Result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weather {

struct TourStep {
    enum class Kind { List, Detail, Back, Screen, DriverCommand };

    TourStep() = default;
    TourStep(Kind kind, std::size_t place, std::string command, int line, std::string text = {}, std::size_t to = 0)
        : kind(kind), place(place), command(std::move(command)), line(line), text(std::move(text)), to(to)
    {
    }

    Kind kind = Kind::List;
    std::size_t place = 0;  // Detail: the place's index in the run's places; Screen: its N (from 0)
    std::string command;    // Screen: the step's word; DriverCommand: the line as written
    int line = 0;           // where the step was written (0 for the default tour)
    std::string text;       // Screen: what "search" types
    std::size_t to = 0;     // Screen: where "move" puts the row (from 0)
    int step = 0;           // the default tour's: the step's number, from 1 (0 for a file's)

    friend bool operator==(const TourStep&, const TourStep&) = default;
};

// What a screen step does, one for each screen step's word (WeatherScreens performs it).
enum class ScreenAction {
    Search, Pick, Favourite, Delete, Edit, Done, Move, Texts, Meteogram, Warnings, Settings, TimeZones, Page, Map, MapType,
    HideMaster, Position, Locate,
};
// The action of the screen step written `word`; nothing for a word that names none.
std::optional<ScreenAction> screenActionFor(std::string_view word);

// The steps of a tour file's text, or an error naming the first bad line ("line 3: ...").
platform::Result<std::vector<TourStep>> parseTour(std::string_view text);

// The tour of every screen described above for a run whose places have the names `places` (in the
// run's order; none for a place not shown, which the tour leaves out, its "detail N" still counting
// the run's places); `detailBesideList` gives the pad's, `devicePosition` the steps of a device that
// has a position.
std::vector<TourStep> defaultTour(const std::vector<std::optional<std::string>>& places, bool detailBesideList = false,
    bool devicePosition = false);

// What the step shows, as its picture is named after it: "detail-2", "move-1-2", "rotate".
std::string stepName(const TourStep& step);
// A file name for the screen shown after step `index` (from 0): "03-detail-2.png".
std::string screenFileName(std::size_t index, const TourStep& step);
// Where the step comes from, to begin what is said about it: "tour line 3", or for the default
// tour "default tour step 5 (warnings)".
std::string whereStepIs(const TourStep& step);

} // namespace weather

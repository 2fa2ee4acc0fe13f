#pragma once
// ApplicationDriver: runs an application without a phone around it. A program or a test launches
// the application with its delegate, plays the events the system would send (life-cycle steps,
// links, taps and typing), turns the main run loop, and writes what the screen shows to PNG files.
//
//   ApplicationDriver driver(std::make_shared<MyDelegate>());
//   driver.launch();
//   driver.tap("Settings");                    // the view with that accessibility label
//   driver.runUntil([&] { return loaded; }, 5.0);
//   driver.writePNG("out/settings.png");       // the key window
//   return driver.run();                       // a program: serves the loop until terminated
//
// run() is the process's life: it watches SIGINT and SIGTERM and answers either with the normal
// ending (willResignActive, didEnterBackground, willTerminate), after which the loop stops and run()
// returns 0. The application terminating by itself ends run() the same way. While it runs, a
// program can take the same steps as text commands, one a line, from a pipe or a terminal (see
// perform and watchCommands):
//
//   background | foreground | resign-active | become-active | memory-warning | terminate
//   open URL | tap X Y | tap-label LABEL | type TEXT | png PATH
//   rotate portrait|upside-down|landscape-left|landscape-right|face-up|face-down
//
// Thread: main thread.

#include "platform/core/Result.h"
#include "platform/core/RunLoop.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/application/Application.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class View;

class ApplicationDriver {
public:
    explicit ApplicationDriver(std::shared_ptr<ApplicationDelegate> delegate);
    ~ApplicationDriver();
    ApplicationDriver(const ApplicationDriver&) = delete;
    ApplicationDriver& operator=(const ApplicationDriver&) = delete;

    Application& application() { return application_; }

    // The life-cycle steps, as Application performs them; each then turns the main run loop until
    // idle, so work the delegate posted has run when the call returns.
    bool launch(const Dictionary& options = {});
    void resignActive();
    void becomeActive();
    void enterBackground();
    void enterForeground();
    bool openURL(const std::string& url, const Dictionary& options = {});
    void receiveMemoryWarning();
    void terminate();
    // The device turns: Device's orientation changes (posting its notification to those who asked),
    // then the key window's interface follows when its controllers agree.
    void rotate(DeviceOrientation orientation);

    // A tap at `location` in the key window's coordinates. Returns false when there is no key window.
    bool tap(Point location);
    // A tap at the centre of `view`, in its window. Returns false (and taps nothing) when the view is
    // in no window, or when something else would take a touch there (hidden or covered).
    bool tap(const View& view);
    // A tap on the first view of the key window, depth first, whose accessibility label is `label`.
    bool tap(std::string_view accessibilityLabel);
    // The first visible view of the key window whose accessibility label is `label`; null when none.
    std::shared_ptr<View> viewWithAccessibilityLabel(std::string_view label) const;

    // Typing into the key window's first responder; false when nothing there takes text.
    bool typeText(std::string_view text);
    bool deleteBackward();

    // Turns the main run loop while work is ready (see RunLoop::runUntilIdle).
    void runUntilIdle();
    // Turns the main run loop until `predicate` holds or `timeoutSeconds` of real time passed;
    // returns whether it held.
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);

    // Writes the key window, or `view` in its own bounds, as a PNG at the window's scale.
    // Fails when there is no key window or the file cannot be written.
    Result<void> writePNG(const std::string& path);
    Result<void> writePNG(View& view, const std::string& path);

    // Takes one command of the list above. Fails, doing nothing, for an unknown command or bad
    // arguments (as DriverCommand::parse reads it, which a program can call to check commands first); a tap that hits nothing and typing nobody takes fail too. Unlike the calls above it
    // does not turn the run loop: commands arrive while the loop runs.
    Result<void> perform(std::string_view command);
    // Reads commands from `fd` (a pipe, terminal or socket) on the main run loop until its end, and
    // performs each; failures are logged. Fails when the fd cannot be watched.
    Result<void> watchCommands(int fd);

    // Launches (when not launched yet), then serves the main run loop until the application has
    // terminated, through a signal or by itself. Returns the process's exit status: 0, or 1 when
    // the signals cannot be watched (the application is not run then).
    int run(const Dictionary& launchOptions = {});

private:
    void readCommands();
    void turnDevice(DeviceOrientation orientation);

    Application application_;
    int commandFd_ = -1;
    std::string pendingCommandText_;
    bool skippingLongCommand_ = false; // the rest of an over-long line is still arriving
    FdWatch commandWatch_;
};

} // namespace platform

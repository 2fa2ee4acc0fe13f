/*
 * Drives an application from code or from text commands by passing events to its Application and
 * to the key window. Public calls such as launch() and typeText() finish by turning the main run
 * loop until idle, while perform() takes the same steps without turning it. Text read from the
 * watched descriptor gathers in pendingCommandText_ until a newline completes a command, which
 * readCommands() hands to perform(). run() ties the main loop to the application's life: the
 * termination handler it installs stops the loop.
 */
#include "platform/ui/application/ApplicationDriver.h"

#include "platform/core/Log.h"
#include "platform/ui/application/DriverCommand.h"
#include "platform/ui/application/TerminationSignalWatch.h"
#include "platform/ui/view/Window.h"

#include <cerrno>
#include <unistd.h>

namespace platform {
namespace {

// The frontmost shown view with `label`: where two views say the same, the one in front is the one
// the user sees (an alert's button before a button of the screen behind it).
std::shared_ptr<View> findByAccessibilityLabel(const std::shared_ptr<View>& view, std::string_view label)
{
    // A hidden view hides its whole subtree, so its subviews are not searched even when one of
    // them carries the label.
    if (view->isHidden())
        return nullptr;
    // A match ends the search here, so a labelled container wins over a subview inside it with the
    // same label.
    if (view->accessibilityLabel() == label)
        return view;
    const std::vector<std::shared_ptr<View>>& children = view->subviews();
    // Later subviews lie in front of earlier ones, so the list is walked from its end. With
    // subviews A and B both labelled "OK", B is returned, and so is a match deep inside B before A
    // itself.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if (std::shared_ptr<View> found = findByAccessibilityLabel(*child, label))
            return found;
    }
    return nullptr;
}

// Whether neither the view nor any view above it is hidden.
bool isShown(const View& view)
{
    if (view.isHidden())
        return false;
    std::shared_ptr<View> superview = view.superview();
    return !superview || isShown(*superview);
}

// Leaves the run loop alone, so that perform() can share it with tap(Point), which turns the loop
// itself.
bool tapKeyWindow(Point location)
{
    std::shared_ptr<Window> window = Window::keyWindow();
    if (!window)
        return false;
    window->tap(location);
    return true;
}

// Taps through the view's own window, which need not be the key window, and only after checking
// that a touch at the centre would reach the view or its relatives.
bool tapCentre(const View& view)
{
    std::shared_ptr<Window> window = view.window();
    if (!window)
        return false;
    if (!isShown(view)) {
        Log::warning("ApplicationDriver", "Tap not made: the view is hidden");
        return false;
    }
    // Pending layout could still move or resize the view, so it is settled before the centre is
    // measured and the hit test made.
    window->layoutIfNeeded();
    const Rect bounds = view.bounds();
    // The centre is taken in the view's own coordinates and then converted, since the window taps
    // in its own: bounds of 100 by 40 at the origin give (50, 20) before conversion.
    const Point centre = view.convertPointToView({bounds.midX(), bounds.midY()}, window.get());
    // The touch may land on the view, on a part of it, or fall through it to a container when the
    // view takes no touches itself; anything else means the view is covered there.
    std::shared_ptr<View> hit = window->hitTest(centre, nullptr);
    if (!hit || !(hit.get() == &view || hit->isDescendantOfView(view) || view.isDescendantOfView(*hit))) {
        Log::warning("ApplicationDriver", "Tap not made: another view covers the centre of the view");
        return false;
    }
    window->tap(centre);
    return true;
}

// The limit, in bytes, on an unfinished line held in memory; see readCommands().
constexpr size_t kLongestCommand = 64 * 1024;

Error commandError(std::string_view command, std::string_view why)
{
    return Error::make("ApplicationDriver", 2, strCat("Command \"", escapedControlCharacters(command), "\": ", why));
}

} // namespace

ApplicationDriver::ApplicationDriver(std::shared_ptr<ApplicationDelegate> delegate) : application_(std::move(delegate))
{
}

ApplicationDriver::~ApplicationDriver() = default;

bool ApplicationDriver::launch(const Dictionary& options)
{
    // The result is kept before the loop turns, so it tells how the launch itself went, whatever
    // the posted work does afterwards.
    const bool launched = application_.launch(options);
    runUntilIdle();
    return launched;
}

void ApplicationDriver::resignActive()
{
    application_.resignActive();
    runUntilIdle();
}

void ApplicationDriver::becomeActive()
{
    application_.becomeActive();
    runUntilIdle();
}

void ApplicationDriver::enterBackground()
{
    application_.enterBackground();
    runUntilIdle();
}

void ApplicationDriver::enterForeground()
{
    application_.enterForeground();
    runUntilIdle();
}

// Device is updated first, so code that the window runs while rotating already reads the new
// orientation. It does not turn the loop, which lets rotate() and perform() share it.
void ApplicationDriver::turnDevice(DeviceOrientation orientation)
{
    Device::setOrientation(orientation);
    if (std::shared_ptr<Window> window = Window::keyWindow())
        window->deviceDidRotate(orientation);
}

void ApplicationDriver::rotate(DeviceOrientation orientation)
{
    turnDevice(orientation);
    runUntilIdle();
}

bool ApplicationDriver::openURL(const std::string& url, const Dictionary& options)
{
    const bool handled = application_.receiveOpenURL(url, options);
    runUntilIdle();
    return handled;
}

void ApplicationDriver::receiveMemoryWarning()
{
    application_.receiveMemoryWarning();
    runUntilIdle();
}

void ApplicationDriver::terminate()
{
    application_.terminate();
    runUntilIdle();
}

bool ApplicationDriver::tap(Point location)
{
    const bool tapped = tapKeyWindow(location);
    runUntilIdle();
    return tapped;
}

bool ApplicationDriver::tap(const View& view)
{
    const bool tapped = tapCentre(view);
    runUntilIdle();
    return tapped;
}

bool ApplicationDriver::tap(std::string_view accessibilityLabel)
{
    std::shared_ptr<View> view = viewWithAccessibilityLabel(accessibilityLabel);
    // When no view has the label this returns false without turning the run loop; otherwise
    // tap(const View&) turns it.
    return view && tap(*view);
}

std::shared_ptr<View> ApplicationDriver::viewWithAccessibilityLabel(std::string_view label) const
{
    std::shared_ptr<Window> window = Window::keyWindow();
    if (!window)
        return nullptr;
    // Layout may add, remove or hide views, so it is brought up to date before the search.
    window->layoutIfNeeded();
    return findByAccessibilityLabel(window, label);
}

bool ApplicationDriver::typeText(std::string_view text)
{
    std::shared_ptr<Window> window = Window::keyWindow();
    // Without a key window the text goes nowhere and the result is false, but the loop still
    // turns.
    const bool typed = window && window->insertText(text);
    runUntilIdle();
    return typed;
}

bool ApplicationDriver::deleteBackward()
{
    std::shared_ptr<Window> window = Window::keyWindow();
    const bool deleted = window && window->deleteBackward();
    runUntilIdle();
    return deleted;
}

void ApplicationDriver::runUntilIdle() { RunLoop::main().runUntilIdle(); }

bool ApplicationDriver::runUntil(const std::function<bool()>& predicate, double timeoutSeconds)
{
    return RunLoop::main().runUntil(predicate, timeoutSeconds);
}

Result<void> ApplicationDriver::writePNG(const std::string& path)
{
    std::shared_ptr<Window> window = Window::keyWindow();
    if (!window)
        return Error::make("ApplicationDriver", 1, "There is no key window to write");
    return window->snapshot().writePNG(path);
}

Result<void> ApplicationDriver::writePNG(View& view, const std::string& path)
{
    std::shared_ptr<Window> window = view.window();
    // A view in no window has no scale to follow, so it is drawn at 2.0: 100 points become 200
    // pixels.
    return snapshotView(view, window ? window->scale() : 2.0).writePNG(path);
}

Result<void> ApplicationDriver::perform(std::string_view text)
{
    // A line that does not parse returns its error from here, before anything has been performed.
    const DriverCommand command = ZE_TRY(DriverCommand::parse(text));
    using Verb = DriverCommand::Verb;
    switch (command.verb) {
    case Verb::Background: application_.enterBackground(); return {};
    case Verb::Foreground: application_.enterForeground(); return {};
    case Verb::ResignActive: application_.resignActive(); return {};
    case Verb::BecomeActive: application_.becomeActive(); return {};
    case Verb::MemoryWarning: application_.receiveMemoryWarning(); return {};
    case Verb::Terminate: application_.terminate(); return {};
    case Verb::Open:
        // The command succeeds once the URL is delivered; whether the application handled it is
        // not reported.
        application_.receiveOpenURL(command.argument);
        return {};
    case Verb::Tap:
        return tapKeyWindow(command.location) ? Result<void>() : commandError(text, "there is no key window");
    case Verb::Rotate:
        turnDevice(command.orientation);
        return {};
    case Verb::TapLabel: {
        std::shared_ptr<View> view = viewWithAccessibilityLabel(command.argument);
        // A missing label and a refused tap share one message; for a hidden or covered view,
        // tapCentre() has already logged which it was.
        return view && tapCentre(*view) ? Result<void>() : commandError(text, "no shown, uncovered view has that label");
    }
    case Verb::Type: {
        std::shared_ptr<Window> window = Window::keyWindow();
        return window && window->insertText(command.argument) ? Result<void>() : commandError(text, "nothing takes text");
    }
    case Verb::PNG:
        return writePNG(command.argument);
    }
    return commandError(text, "unknown command");
}

Result<void> ApplicationDriver::watchCommands(int fd)
{
    Result<FdWatch> watch = RunLoop::main().watchFd(fd, FdEvents::Read, [this](FdEvents) { readCommands(); });
    if (!watch)
        return watch.error();
    // The fields change only after the new watch is made, so a failure above leaves an earlier
    // command source working. Clearing the text keeps half a line from the old source from being
    // joined to the first line of the new one.
    commandFd_ = fd;
    pendingCommandText_.clear();
    skippingLongCommand_ = false;
    commandWatch_ = std::move(*watch);
    return {};
}

void ApplicationDriver::readCommands()
{
    char buffer[4096];
    const ssize_t count = read(commandFd_, buffer, sizeof buffer);
    // Nothing to read yet, or a signal interrupted the read: neither is the end of the input, so
    // the watch stays and the next event tries again.
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count <= 0) {
        // The other end is done: commands stop, the application runs on.
        commandWatch_.reset();
        return;
    }
    pendingCommandText_.append(buffer, static_cast<size_t>(count));
    // Throws away what remains of a dropped line. If "xyz\ntap" arrives, "tap" is kept and
    // skipping ends; without a newline all of it goes and skipping continues. This must come
    // before the length check and the parsing, or the tail of the dropped line would run as a
    // command.
    if (skippingLongCommand_) {
        const size_t newline = pendingCommandText_.find('\n');
        pendingCommandText_.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
        skippingLongCommand_ = newline == std::string::npos;
    }
    // Starting from an empty buffer, sixteen full reads of 4096 bytes make exactly 65536, which is
    // still allowed; one more byte without a newline drops the line.
    if (pendingCommandText_.size() > kLongestCommand && pendingCommandText_.find('\n') == std::string::npos) {
        Log::error("ApplicationDriver", "A command line longer than 64 KiB was dropped");
        pendingCommandText_.clear();
        skippingLongCommand_ = true;
        return;
    }
    size_t end = 0;
    // One read may bring several commands or part of one. Complete lines are performed in order,
    // and an unfinished tail waits for the next read.
    while ((end = pendingCommandText_.find('\n')) != std::string::npos) {
        std::string line = pendingCommandText_.substr(0, end);
        // The line is copied out and erased before it is performed, so the buffer already holds
        // only what follows it while the command runs.
        pendingCommandText_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // A failed command is logged and the lines after it are still performed.
        if (Result<void> done = perform(line); !done)
            Log::error("ApplicationDriver", done.error().localizedDescription());
    }
}

int ApplicationDriver::run(const Dictionary& launchOptions)
{
    // The watch is a local, so it is held until run() returns. It is made before the launch so
    // that a signal during launch also leads to terminate().
    Result<std::unique_ptr<TerminationSignalWatch>> watch =
        TerminationSignalWatch::start([this](int) { application_.terminate(); });
    if (!watch) {
        Log::error("ApplicationDriver", "Cannot watch for termination signals: " + watch.error().description());
        return 1;
    }
    RunLoop& loop = RunLoop::main();
    application_.setTerminationHandler([&loop] { loop.stop(); });
    application_.launch(launchOptions);
    // The application may terminate during launch. Its ending has then passed and would not come
    // again to stop the loop, so the loop is not entered.
    if (!application_.isTerminated())
        loop.run();
    // Removed so that a later termination does not stop the main loop on behalf of a run() that
    // has returned.
    application_.setTerminationHandler({});
    return 0;
}

} // namespace platform

/*
 * Drives an application from code, standing in for the user and the system. Life cycle calls go to
 * the application, taps and typing to a window, and these calls then drain the main run loop so
 * that work they queued is done before they return. Views can be found by accessibility label and
 * written out as PNG images. run is the exception: it stays in the loop until something stops it.
 */
#include "platform/ui/ApplicationDriver.h"

#include "platform/core/Log.h"
#include "platform/ui/TerminationSignalWatch.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Searches depth first, a view before its subviews, so the first match in that order wins when
// labels are duplicated. A hidden view cuts off its whole subtree.
std::shared_ptr<View> findByAccessibilityLabel(const std::shared_ptr<View>& view, std::string_view label)
{
    if (view->isHidden())
        return nullptr;
    if (view->accessibilityLabel() == label)
        return view;
    for (const std::shared_ptr<View>& child : view->subviews()) {
        if (std::shared_ptr<View> found = findByAccessibilityLabel(child, label))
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

} // namespace

ApplicationDriver::ApplicationDriver(std::shared_ptr<ApplicationDelegate> delegate) : application_(std::move(delegate))
{
}

ApplicationDriver::~ApplicationDriver() = default;

bool ApplicationDriver::launch(const Dictionary& options)
{
    // The answer is taken before the loop is drained, so it reflects the launch itself and not the
    // work queued by it.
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

bool ApplicationDriver::openURL(const std::string& url, const Dictionary& options)
{
    const bool handled = application_.openURL(url, options);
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
    std::shared_ptr<Window> window = Window::keyWindow();
    if (!window)
        return false;
    window->tap(location);
    runUntilIdle();
    // True means the tap was sent to the key window, not that a view reacted to it.
    return true;
}

bool ApplicationDriver::tap(const View& view)
{
    std::shared_ptr<Window> window = view.window();
    if (!window)
        return false;
    // A view may be visible itself and still sit inside a hidden container, so the whole chain of
    // superviews is checked.
    if (!isShown(view)) {
        Log::warning("ApplicationDriver", "Tap not made: the view is hidden");
        return false;
    }
    // Pending layout has to run first, or the centre and the hit test would be worked out from
    // outdated frames.
    window->layoutIfNeeded();
    const Rect bounds = view.bounds();
    const Point centre = view.convertPointToView({bounds.midX(), bounds.midY()}, window.get());
    // The touch may land on the view, on a part of it, or fall through it to a container when the
    // view takes no touches itself; anything else means the view is covered there.
    std::shared_ptr<View> hit = window->hitTest(centre, nullptr);
    // Checked before the tap is sent, so a covered view gives a warning and false instead of a
    // touch on whatever lies over it.
    if (!hit || !(hit.get() == &view || hit->isDescendantOfView(view) || view.isDescendantOfView(*hit))) {
        Log::warning("ApplicationDriver", "Tap not made: another view covers the centre of the view");
        return false;
    }
    window->tap(centre);
    runUntilIdle();
    return true;
}

bool ApplicationDriver::tap(std::string_view accessibilityLabel)
{
    std::shared_ptr<View> view = viewWithAccessibilityLabel(accessibilityLabel);
    // A missing view gives false without being dereferenced; a found one still goes through the
    // hidden and covered checks.
    return view && tap(*view);
}

std::shared_ptr<View> ApplicationDriver::viewWithAccessibilityLabel(std::string_view label) const
{
    std::shared_ptr<Window> window = Window::keyWindow();
    if (!window)
        return nullptr;
    // Lays out before searching, so views put in place by pending layout can be found.
    window->layoutIfNeeded();
    return findByAccessibilityLabel(window, label);
}

bool ApplicationDriver::typeText(std::string_view text)
{
    std::shared_ptr<Window> window = Window::keyWindow();
    // Without a key window the result is false, and the loop is drained all the same.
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
    // A view outside any window has no scale to take over, so it is drawn at 2.0.
    return snapshotView(view, window ? window->scale() : 2.0).writePNG(path);
}

// Returns 1 without launching when the signal watch cannot be started, otherwise 0 after the loop
// ends, whatever launch answered.
int ApplicationDriver::run(const Dictionary& launchOptions)
{
    // The watch is a local held for the whole of run, and its callback uses this, so the driver
    // must outlive the call.
    Result<std::unique_ptr<TerminationSignalWatch>> watch =
        TerminationSignalWatch::start([this](int) { application_.terminate(); });
    if (!watch) {
        Log::error("ApplicationDriver", "Cannot watch for termination signals: " + watch.error().description());
        return 1;
    }
    RunLoop& loop = RunLoop::main();
    // Set before launch, because the application may be terminated while launching.
    application_.setTerminationHandler([&loop] { loop.stop(); });
    application_.launch(launchOptions);
    // An application already terminated during launch must not enter the loop, where it would wait
    // for a stop.
    if (!application_.isTerminated())
        loop.run();
    // Taken off again so that a termination after run has returned does not stop the main loop on
    // behalf of this call.
    application_.setTerminationHandler({});
    return 0;
}

} // namespace platform

/*
 * Turns injected touches, typed text and device turns into calls on views, recognizers, responders
 * and controllers, and draws view trees to images. A touch starts in touchDown, which hit-tests
 * it, fixes its route of recognizers and stores it under an id; deliver then passes each phase
 * along that route and on to the view hit, until touchUp or cancelAllTouches drops the entries.
 * The maps of touches, start points and routes share that id. Handlers may change them in
 * mid-delivery, so the code works on copies and looks ids up again.
 */
#include "platform/ui/view/Window.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/GestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

namespace platform {

namespace {
// The process has one key window. The reference is weak, so being key keeps no window alive, and
// once that window is gone keyWindow() returns null.
std::weak_ptr<Window>& keyWindowRef()
{
    static std::weak_ptr<Window> key;
    return key;
}

// Seconds from the lift of one tap to the next touch down. The distance below, in points, also
// limits how far a tapping finger may drift.
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 10;
} // namespace

void Window::setScale(double scale)
{
    if (scale > 0 && std::isfinite(scale))
        scale_ = scale;
}

void Window::makeKeyAndVisible()
{
    keyWindowRef() = std::static_pointer_cast<Window>(shared_from_this());
    setHidden(false);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller)
{
    if (controller == rootViewController_)
        return;
    // The new controller is stored before the old one's callbacks run, so code in them that asks
    // for rootViewController() gets the new one.
    std::shared_ptr<ViewController> old = std::exchange(rootViewController_, std::move(controller));
    if (old) {
        old->beginAppearanceTransition(false, false);
        if (old->isViewLoaded())
            old->view()->removeFromSuperview();
        old->endAppearanceTransition();
    }
    if (rootViewController_) {
        rootViewController_->beginAppearanceTransition(true, false);
        const std::shared_ptr<View>& view = rootViewController_->view();
        view->setFrame(bounds());
        insertSubview(view, 0);
        rootViewController_->endAppearanceTransition();
    }
}

namespace {
// The controllers on screen in `window` from `controller` down: each before its children shown in
// the window, then what it presents.
void collectOnScreen(const std::shared_ptr<ViewController>& controller, const Window& window,
                     std::vector<std::shared_ptr<ViewController>>& out)
{
    if (!controller)
        return;
    out.push_back(controller);
    for (const std::shared_ptr<ViewController>& child : controller->childViewControllers()) {
        if (child->isViewLoaded() && child->view()->window().get() == &window)
            collectOnScreen(child, window, out);
    }
    // A child's presentation, which the container also answers for, was reached through the child.
    std::shared_ptr<ViewController> presented = controller->presentedViewController();
    if (presented && std::find(out.begin(), out.end(), presented) == out.end() && presented->isViewLoaded() &&
        presented->view()->window().get() == &window)
        collectOnScreen(presented, window, out);
}
} // namespace

// Follows the chain of presentations from the root and stops at the first one that is not full
// screen; what lies beyond it is not asked. If the root presents full-screen A, A presents B in
// another style and B presents full-screen C, the answer is A.
std::shared_ptr<ViewController> Window::controllerInCharge() const
{
    std::shared_ptr<ViewController> inCharge = rootViewController_;
    for (std::shared_ptr<ViewController> c = rootViewController_; c; c = c->presentedViewController()) {
        if (c != rootViewController_ && c->modalPresentationStyle() != ModalPresentationStyle::FullScreen &&
            c->modalPresentationStyle() != ModalPresentationStyle::OverFullScreen)
            break;
        inCharge = c;
    }
    return inCharge;
}

void Window::setInterfaceOrientation(InterfaceOrientation orientation, double duration)
{
    if (orientation == InterfaceOrientation::Unknown || orientation == orientation_)
        return;
    const InterfaceOrientation from = orientation_;
    // Collected once, before any callback, so the same controllers hear all three calls even if
    // one of them changes the hierarchy meanwhile.
    std::vector<std::shared_ptr<ViewController>> controllers;
    collectOnScreen(rootViewController_, *this, controllers);
    for (const std::shared_ptr<ViewController>& c : controllers)
        c->willRotateToInterfaceOrientation(orientation, duration);

    // Set after the willRotate calls, which still read the old orientation, and before the layout,
    // which can read the new one.
    orientation_ = orientation;
    const Rect old = frame();
    const double longSide = std::max(old.width(), old.height());
    const double shortSide = std::min(old.width(), old.height());
    // A 320 by 480 window turned to landscape becomes 480 by 320. Between the two landscape
    // orientations the sides are already in order and the size stays.
    setFrame(isLandscape(orientation) ? Rect(old.minX(), old.minY(), longSide, shortSide)
                                      : Rect(old.minX(), old.minY(), shortSide, longSide));
    if (rootViewController_ && rootViewController_->isViewLoaded())
        rootViewController_->view()->setFrame(bounds());
    for (std::shared_ptr<ViewController> c = rootViewController_ ? rootViewController_->presentedViewController() : nullptr;
         c; c = c->presentedViewController()) {
        if (c->isViewLoaded() && c->view()->window().get() == this)
            c->view()->setFrame(c->presentationFrame(*this));
    }
    layoutIfNeeded();

    for (const std::shared_ptr<ViewController>& c : controllers)
        c->willAnimateRotationToInterfaceOrientation(orientation, duration);
    for (const std::shared_ptr<ViewController>& c : controllers)
        c->didRotateFromInterfaceOrientation(from);
    if (isKeyWindow())
        NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarOrientationNotification);
}

bool Window::deviceDidRotate(DeviceOrientation orientation)
{
    const InterfaceOrientation target = interfaceOrientationForDevice(orientation);
    if (target == InterfaceOrientation::Unknown || target == orientation_)
        return false;
    // All three answers must allow the turn; without a root controller nobody is asked and the
    // window follows the device.
    if (std::shared_ptr<ViewController> c = controllerInCharge()) {
        if (!c->shouldAutorotate() || !(c->supportedInterfaceOrientations() & maskFor(target)) ||
            !c->shouldAutorotateToInterfaceOrientation(target))
            return false;
    }
    setInterfaceOrientation(target);
    return true;
}

bool Window::isKeyWindow() const { return keyWindowRef().lock().get() == this; }
std::shared_ptr<Window> Window::keyWindow() { return keyWindowRef().lock(); }

bool Window::makeFirstResponder(const std::shared_ptr<Responder>& responder)
{
    std::shared_ptr<Responder> current = firstResponder_.lock();
    if (current == responder)
        return true;
    if (current && !current->resignFirstResponder())
        return false;
    // Stored after the resignation, so a clearFirstResponder() made during it cannot wipe out the
    // new responder. Null leaves the window without one.
    firstResponder_ = responder;
    return true;
}

namespace {
// Hands `touches` to the touches... call of `target` (a responder or a gesture recognizer) for `phase`.
template <typename Target>
void sendTouches(Target& target, TouchPhase phase, const TouchSet& touches, const Event& event)
{
    switch (phase) {
    case TouchPhase::Began:
        target.touchesBegan(touches, event);
        break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary:
        target.touchesMoved(touches, event);
        break;
    case TouchPhase::Ended:
        target.touchesEnded(touches, event);
        break;
    case TouchPhase::Cancelled:
        target.touchesCancelled(touches, event);
        break;
    }
}
} // namespace

// Recognizers on the route go on seeing the phases even after one of them has taken the touch; the
// view comes last. Once the touch is taken the view hears at most one touchesCancelled, as
// viewCancelled in the stored route carries the decision over to later phases.
void Window::deliver(TouchPhase phase, int touchId, const std::shared_ptr<Touch>& touch)
{
    std::vector<std::shared_ptr<Touch>> all;
    for (const auto& [id, t] : touches_)
        all.push_back(t);
    Event event(std::move(all), touch->timestamp());
    TouchSet changed{touch};
    // Copied: a recognizer's action may change the tree or end touches.
    TouchRoute route = touchRoutes_[touchId];
    bool taken = route.viewCancelled;
    for (const auto& recognizer : route.recognizers) {
        // One taken off its view since the touch began follows it no further.
        if (!recognizer->view())
            continue;
        sendTouches(*recognizer, phase, changed, event);
        // Read after the recognizer has seen this phase, so one that begins on this very move
        // already takes the touch from the view.
        GestureRecognizerState state = recognizer->state();
        if (recognizer->cancelsTouchesInView() &&
            (state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed ||
             state == GestureRecognizerState::Ended))
            taken = true;
    }
    // An action that cancelled every touch (cancelAllTouches) has told the view already.
    if (phase != TouchPhase::Cancelled && !touches_.count(touchId))
        return;
    std::shared_ptr<View> view = touch->view();
    Responder* target = view ? static_cast<Responder*>(view.get()) : static_cast<Responder*>(this);
    if (taken) {
        if (route.viewCancelled)
            return;
        // route is a copy, so the flag goes to the stored entry, which an action may have removed
        // by now.
        if (auto it = touchRoutes_.find(touchId); it != touchRoutes_.end())
            it->second.viewCancelled = true;
        // A touch taken as it began never reached the view, so there is nothing to cancel.
        if (phase != TouchPhase::Began)
            target->touchesCancelled(changed, event);
        return;
    }
    sendTouches(*target, phase, changed, event);
}

namespace {
// The recognizers that follow a touch on `hit`: those of the view and of its ancestors, nearest
// first. A single tap on a control belongs to the control, not to tap recognizers above it.
std::vector<std::shared_ptr<GestureRecognizer>> recognizersFor(const std::shared_ptr<View>& hit)
{
    std::vector<std::shared_ptr<GestureRecognizer>> out;
    // Raised after the control's own recognizers have been looked at, so it affects those of its
    // ancestors alone. For a touch on a button in a row, the row's single-tap recognizer is left
    // out while its double-tap one still follows.
    bool belowIsControl = false;
    for (std::shared_ptr<View> v = hit; v; v = v->superview()) {
        for (const auto& r : v->gestureRecognizers()) {
            if (!r->isEnabled())
                continue;
            auto* tap = dynamic_cast<TapGestureRecognizer*>(r.get());
            if (belowIsControl && tap && tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1)
                continue;
            out.push_back(r);
        }
        if (dynamic_cast<Control*>(v.get()))
            belowIsControl = true;
    }
    return out;
}
} // namespace

int Window::touchDown(Point location)
{
    layoutIfNeeded();
    const double now = Clock::current().monotonicSeconds();
    std::shared_ptr<View> hit = hitTest(convertPointFromView(location, nullptr), nullptr);
    int count = 1;
    // hit is tested first because an empty lastTap_.view also locks to null and would equal a
    // miss. After a lift at 1.0 s, a touch down on the same view at 1.3 s, 3 by 4 points away
    // (distance 5), counts as 2; at 1.4 s it counts as 1 again.
    if (hit && lastTap_.view.lock() == hit && now - lastTap_.time <= kMultiTapInterval &&
        std::hypot(location.x - lastTap_.location.x, location.y - lastTap_.location.y) <= kMultiTapDistance)
        count = lastTap_.count + 1;
    auto touch = std::make_shared<Touch>(std::static_pointer_cast<Window>(shared_from_this()), hit, location, count, now);
    int id = nextTouchId_++;
    // The touch and its route must be stored before deliver runs, since it looks both up.
    touches_[id] = touch;
    touchStarts_[id] = location;
    touchRoutes_[id] = TouchRoute{recognizersFor(hit), false};
    deliver(TouchPhase::Began, id, touch);
    return id;
}

void Window::touchMove(int touchId, Point location)
{
    auto it = touches_.find(touchId);
    if (it == touches_.end())
        return;
    // A strong copy: a handler may call cancelAllTouches and empty the map during delivery.
    std::shared_ptr<Touch> touch = it->second;
    touch->update(TouchPhase::Moved, location, Clock::current().monotonicSeconds());
    deliver(TouchPhase::Moved, touchId, touch);
}

void Window::touchUp(int touchId, Point location)
{
    auto it = touches_.find(touchId);
    if (it == touches_.end())
        return;
    std::shared_ptr<Touch> touch = it->second;
    const double now = Clock::current().monotonicSeconds();
    touch->update(TouchPhase::Ended, location, now);
    // Only a touch that stayed near where it began is a tap that a following tap can count on.
    Point start = touchStarts_[touchId];
    // Recorded before delivery, so an action that cancels all touches also clears it. The count is
    // carried on: a tap of count 2 makes the next one in time and place count 3.
    if (std::hypot(location.x - start.x, location.y - start.y) <= kMultiTapDistance)
        lastTap_ = {touch->view(), location, now, touch->tapCount()};
    else
        lastTap_ = {};
    deliver(TouchPhase::Ended, touchId, touch);
    // Erased by key, as the iterator may no longer be valid after the handlers ran; a key already
    // gone does no harm.
    touches_.erase(touchId);
    touchStarts_.erase(touchId);
    touchRoutes_.erase(touchId);
}

void Window::cancelAllTouches()
{
    // Emptied first, so a handler that calls back in here finds nothing left to cancel. The routes
    // stay until each touch has been delivered, as deliver needs them to know which recognizers to
    // tell.
    auto touches = std::move(touches_);
    touches_.clear();
    touchStarts_.clear();
    lastTap_ = {};
    for (auto& [id, touch] : touches) {
        touch->update(TouchPhase::Cancelled, touch->locationInView(nullptr), Clock::current().monotonicSeconds());
        deliver(TouchPhase::Cancelled, id, touch);
        touchRoutes_.erase(id);
    }
}

void Window::tap(Point location)
{
    int id = touchDown(location);
    touchUp(id, location);
}

void Window::swipe(Point start, Size offset, int fingers)
{
    fingers = std::clamp(fingers, 1, 5);
    // Fingers sit side by side across the stroke.
    const bool across = std::fabs(offset.width) >= std::fabs(offset.height);
    std::vector<std::pair<int, Point>> down;
    for (int i = 0; i < fingers; ++i) {
        // An offset of {100, 0} with 2 fingers starts them at y and y + 20 and moves each through
        // x + 25, 50, 75 and 100.
        Point p{start.x + (across ? 0 : 20.0 * i), start.y + (across ? 20.0 * i : 0)};
        down.emplace_back(touchDown(p), p);
    }
    constexpr int kSteps = 4;
    for (int step = 1; step <= kSteps; ++step)
        for (const auto& [id, p] : down)
            touchMove(id, {p.x + offset.width * step / kSteps, p.y + offset.height * step / kSteps});
    for (const auto& [id, p] : down)
        touchUp(id, {p.x + offset.width, p.y + offset.height});
}

bool Window::insertText(std::string_view text)
{
    auto* input = dynamic_cast<KeyInput*>(firstResponder().get());
    if (!input)
        return false;
    input->insertText(text);
    return true;
}

bool Window::deleteBackward()
{
    auto* input = dynamic_cast<KeyInput*>(firstResponder().get());
    if (!input)
        return false;
    input->deleteBackward();
    return true;
}

Image Window::snapshot(double scale, std::optional<double> time)
{
    return snapshotView(*this, scale > 0 ? scale : scale_, time);
}

Image snapshotView(View& view, double scale, std::optional<double> time)
{
    return FrozenView(view, scale, time).draw();
}

// Time is fixed once and used for both the copy and the drawing, so animations are caught at one
// instant. Layout comes before display, since it can mark layers for redrawing, and the copy comes
// last to include both.
FrozenView::FrozenView(View& view, double scale, std::optional<double> time)
    : scale_(scale > 0 ? scale : 2.0), time_(time.value_or(Clock::current().monotonicSeconds()))
{
    view.layoutIfNeeded();
    view.layer()->displayIfNeeded();
    size_ = view.bounds().size;
    layers_ = view.layer()->frozenCopy(time_);
}

FrozenView::~FrozenView()
{
    // Off the main thread the copy is moved into a block with nothing to do; the block's end on
    // the main queue drops it there. A moved-from object has no layers_ and skips this.
    if (layers_ && !RunLoop::isMainThread())
        DispatchQueue::main()->async([layers = std::move(layers_)] {});
}

Image FrozenView::draw() const
{
    // Declared first and so destroyed last: it holds the process's one drawing turn until the
    // image is finished.
    SharedImageDrawing drawing;
    ImageRenderer renderer(size_, scale_);
    layers_->renderInContext(renderer.context(), time_);
    return renderer.finishImage();
}

namespace {
void describe(const View& view, int depth, std::ostringstream& out)
{
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << view.className() << " frame=" << toString(view.frame());
    if (view.isHidden())
        out << " hidden";
    if (view.alpha() < 1)
        out << " alpha=" << strCat(view.alpha());
    if (view.tag() != 0)
        out << " tag=" << view.tag();
    if (std::string label = view.accessibilityLabel(); !label.empty())
        out << " label=\"" << label << "\"";
    for (const std::string& attribute : view.debugAttributes())
        out << " " << attribute;
    out << "\n";
    for (const auto& child : view.subviews())
        describe(*child, depth + 1, out);
}
} // namespace

std::string describeViewTree(const View& view)
{
    std::ostringstream out;
    // A stream starts with the global locale, which could group digits and write tag 1000 as
    // 1,000; the classic one keeps the text the same everywhere.
    out.imbue(std::locale::classic());
    describe(view, 0, out);
    return out.str();
}

} // namespace platform

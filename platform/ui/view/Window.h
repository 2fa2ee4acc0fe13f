#pragma once
// Window: the root of a view tree. It owns the first responder, turns injected touches into
// touch events for the views they hit, delivers typed text to the first responder, and can be laid
// out, drawn and captured as an image at its screen scale.
//
//   auto window = Window::make(Rect(0, 0, 320, 480));
//   window->addSubview(button);
//   window->tap({160, 240});            // touchesBegan + touchesEnded on the view hit
//   window->snapshot().writePNG("out/screen.png");
//
// Thread: main thread.

#include "platform/graphics/Image.h"
#include "platform/ui/application/Orientation.h"
#include "platform/ui/view/View.h"

#include <map>
#include <memory>

namespace platform {

class ViewController;

class Window : public View {
public:
    explicit Window(const Rect& frame = {}) : View(frame) {}
    static std::shared_ptr<Window> make(const Rect& frame) { return View::make<Window>(frame); }

    // Pixels per point of snapshots (default 2).
    double scale() const { return scale_; }
    void setScale(double scale);

    void makeKeyAndVisible();
    bool isKeyWindow() const;
    static std::shared_ptr<Window> keyWindow();

    std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }

    // The controller whose view fills the window; the window owns it. Replacing it takes the old
    // view out (with its disappearance callbacks) and puts the new one in at the window's bounds
    // (with its appearance callbacks).
    const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Orientation. The window starts in portrait; its controllers decide whether it follows the
    // device (see ViewController). Turning the interface between portrait and landscape swaps the
    // window's width and height (landscape is the wider), places the root and presented views at
    // the new size, tells the controllers on screen (willRotate, then the layout, willAnimateRotation,
    // didRotate) and, for the key window, posts kApplicationDidChangeStatusBarOrientationNotification.
    InterfaceOrientation interfaceOrientation() const { return orientation_; }
    // Turns the interface; nothing for Unknown or the orientation it already has.
    void setInterfaceOrientation(InterfaceOrientation orientation, double duration = 0.4);
    // The device turned to `orientation`: the interface follows when the controller in charge
    // agrees. Returns whether the interface turned.
    bool deviceDidRotate(DeviceOrientation orientation);
    // The controller that decides the orientation: the topmost full-screen controller presented
    // over the root, else the root; null without a root.
    std::shared_ptr<ViewController> controllerInCharge() const;

    // Touch injection, in window coordinates. touchDown hit-tests and returns an id for the touch;
    // touchMove/touchUp for an unknown id do nothing. tap() is a touch down and up at one point;
    // taps within 0.35 s and 10 points of the last one on the same view count up `tapCount`.
    int touchDown(Point location);
    void touchMove(int touchId, Point location);
    void touchUp(int touchId, Point location);
    // Ends every touch in progress with touchesCancelled.
    void cancelAllTouches();
    void tap(Point location);
    // `fingers` touches (1 to 5, side by side 20 points apart across the stroke) go down at `start`,
    // move by `offset` in a few steps and lift, at the clock's current time.
    void swipe(Point start, Size offset, int fingers = 1);

    // Typing into the first responder when it takes text (KeyInput); returns whether it did.
    bool insertText(std::string_view text);
    bool deleteBackward();

    // Lays out, records what needs drawing, and draws the window at `scale` (0: the window's
    // scale) with its layers as shown at clock time `time` (default: now).
    Image snapshot(double scale = 0, std::optional<double> time = std::nullopt);

private:
    friend class View;
    bool makeFirstResponder(const std::shared_ptr<Responder>& responder);
    void clearFirstResponder() { firstResponder_.reset(); }
    // Shows the touch to the gesture recognizers following it, then to its view (touchesCancelled
    // instead, once, when a recognizer has taken the touch).
    void deliver(TouchPhase phase, int touchId, const std::shared_ptr<Touch>& touch);

    double scale_ = 2.0;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
    std::shared_ptr<ViewController> rootViewController_;
    std::weak_ptr<Responder> firstResponder_;
    std::map<int, std::shared_ptr<Touch>> touches_;
    std::map<int, Point> touchStarts_;
    struct TouchRoute {
        std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
        bool viewCancelled = false;
    };
    std::map<int, TouchRoute> touchRoutes_;
    int nextTouchId_ = 1;
    struct LastTap {
        std::weak_ptr<View> view;
        Point location;
        double time = -1;
        int count = 0;
    } lastTap_;
};

// Lays out `view`'s tree, records pending drawing, and renders the view in its own bounds (its
// position and transform left out) at `scale` pixels per point, with layers as shown at `time`.
Image snapshotView(View& view, double scale = 2.0, std::optional<double> time = std::nullopt);

// What snapshotView draws, taken in two halves: made on the main thread, it lays out and records
// the views and keeps a frozen copy of their layers (Layer::frozenCopy); draw() turns that into the
// image on any thread, while the views go on changing. Drawings run one at a time in the process
// (SharedImageDrawing). The copy shares cairo recordings with the live layers, so it is released
// on the main thread whichever thread drops it last.
class FrozenView {
public:
    explicit FrozenView(View& view, double scale = 2.0, std::optional<double> time = std::nullopt);
    ~FrozenView();
    FrozenView(FrozenView&&) noexcept = default;
    FrozenView& operator=(FrozenView&&) = delete;
    FrozenView(const FrozenView&) = delete;
    FrozenView& operator=(const FrozenView&) = delete;

    Image draw() const;

private:
    std::shared_ptr<Layer> layers_;
    Size size_;
    double scale_;
    double time_;
};

// The tree under `view` as text, one line per view, indented two spaces per level:
//   Window frame=(0, 0, 320, 480)
//     View frame=(10, 10, 100, 44) hidden alpha=0.5 tag=3 label="Oslo"
// followed by the view's debugAttributes().
std::string describeViewTree(const View& view);

} // namespace platform

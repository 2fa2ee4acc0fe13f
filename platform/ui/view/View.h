#pragma once
// View: a rectangle on screen that draws itself, holds subviews, takes part in layout and receives
// touches. Views form a retained tree (a view owns its subviews; the superview is a weak link) with
// a Window at the root. Each view is backed by a Layer: frame, bounds, centre, transform, alpha and
// hidden are the layer's geometry and appearance.
//
// Life of a view:
//   1. Made with make<T>(...): the constructor runs, then the virtual init(), where subclasses that
//      need their own overridden methods set themselves up.
//   2. Added to a superview (will/didMoveToSuperview, will/didMoveToWindow hooks). Entering a
//      window, it first takes the appearance proxies' values (Appearance.h).
//   3. Laid out on demand: setNeedsLayout marks it, layoutIfNeeded runs layoutSubviews top-down.
//      The default layoutSubviews places subviews that are positioned by constraints.
//   4. Drawn on demand: setNeedsDisplay marks it; before a snapshot, drawRect records its content,
//      which is replayed until the next setNeedsDisplay (or a resize under ContentMode::Redraw).
//
// Subclasses extend it through the virtual hooks: init, drawRect, layoutSubviews, sizeThatFits,
// intrinsicContentSize, hitTest, pointInside, the touch methods, setFrame/setBounds, the move hooks,
// accessibility getters and debugAttributes (extra text for tree dumps).
//
// Animation blocks: properties changed inside View::animate(...) (frame, bounds, centre, transform,
// alpha, background colour) take their new values at once and are shown moving there over the
// duration; the completion runs once, with finished = false when the animations were removed early.
//
// Thread: main thread.

#include "platform/core/ThreadChecker.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/view/Layer.h"
#include "platform/ui/view/Responder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class GestureRecognizer;
class Window;

enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

// Accessibility traits, as bit flags with the platform's values.
enum AccessibilityTraits : std::uint64_t {
    AccessibilityTraitNone = 0,
    AccessibilityTraitButton = 1 << 0,
    AccessibilityTraitLink = 1 << 1,
    AccessibilityTraitImage = 1 << 2,
    AccessibilityTraitSelected = 1 << 3,
    AccessibilityTraitPlaysSound = 1 << 4,
    AccessibilityTraitKeyboardKey = 1 << 5,
    AccessibilityTraitStaticText = 1 << 6,
    AccessibilityTraitSummaryElement = 1 << 7,
    AccessibilityTraitNotEnabled = 1 << 8,
    AccessibilityTraitUpdatesFrequently = 1 << 9,
    AccessibilityTraitSearchField = 1 << 10,
    AccessibilityTraitStartsMediaSession = 1 << 11,
    AccessibilityTraitAdjustable = 1 << 12,
    AccessibilityTraitAllowsDirectInteraction = 1 << 13,
    AccessibilityTraitCausesPageTurn = 1 << 14,
    AccessibilityTraitHeader = 1 << 16,
};

// Options of animation blocks, with the platform's values.
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionRepeat = 1 << 3,
    AnimationOptionAutoreverse = 1 << 4,
    AnimationOptionCurveEaseInOut = 0 << 16,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
    AnimationOptionTransitionCrossDissolve = 5 << 20,
};

// The value intrinsicContentSize gives on an axis that has no natural size.
inline constexpr double kViewNoIntrinsicMetric = -1;

class View : public Responder, public LayerDelegate, public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Requires: T derives from View. Makes the view, then calls its init().
    template <typename T, typename... Args>
    static std::shared_ptr<T> make(Args&&... args)
    {
        auto view = std::make_shared<T>(std::forward<Args>(args)...);
        view->attachLayer();
        view->init();
        return view;
    }

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    // Geometry (all through the layer).
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center);
    const AffineTransform& transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& transform);

    // Appearance.
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha);
    bool isHidden() const { return layer_->isHidden(); }
    virtual void setHidden(bool hidden);
    const std::optional<Color>& backgroundColor() const { return layer_->backgroundColor(); }
    virtual void setBackgroundColor(std::optional<Color> color);
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    ContentMode contentMode() const { return layer_->contentsGravity(); }
    void setContentMode(ContentMode mode) { layer_->setContentsGravity(mode); }
    // The view's own tint, or the nearest ancestor's, or the default blue.
    Color tintColor() const;
    // The tint this view was given itself; nothing when it follows its ancestors.
    const std::optional<Color>& ownTintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color);
    virtual void tintColorDidChange() {}
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }

    // Interaction.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }

    // Accessibility. The getters are virtual so a view can compute its label.
    virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    virtual std::string accessibilityHint() const { return accessibilityHint_; }
    void setAccessibilityHint(std::string hint) { accessibilityHint_ = std::move(hint); }
    // What the element holds now (a slider's position, a field's contents), read after its label.
    virtual std::string accessibilityValue() const { return accessibilityValue_; }
    void setAccessibilityValue(std::string value) { accessibilityValue_ = std::move(value); }
    virtual std::uint64_t accessibilityTraits() const { return accessibilityTraits_; }
    void setAccessibilityTraits(std::uint64_t traits) { accessibilityTraits_ = traits; }
    virtual bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool element) { accessibilityElement_ = element; }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }
    virtual void accessibilityElementDidBecomeFocused() {}

    // Hierarchy. Adding a view that has another superview moves it.
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<Window> window() const;
    void addSubview(const std::shared_ptr<View>& view);
    // `index` past the end appends (frontmost).
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const View& sibling);
    void bringSubviewToFront(const View& view);
    void sendSubviewToBack(const View& view);
    void removeFromSuperview();
    bool isDescendantOfView(const View& view) const;
    // This view or the first descendant (depth first, back to front) with `tag`; nullptr when none.
    std::shared_ptr<View> viewWithTag(long tag);

    virtual void willMoveToSuperview(View* /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* /*newWindow*/) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View& /*subview*/) {}
    virtual void willRemoveSubview(View& /*subview*/) {}

    // Layout.
    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view and its subtree where marked (constraints are solved first).
    void layoutIfNeeded();
    virtual void layoutSubviews();
    // The size that suits the view within `size`; the default is the current size.
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();
    // The natural size, kViewNoIntrinsicMetric on an axis without one.
    virtual Size intrinsicContentSize() const { return {kViewNoIntrinsicMetric, kViewNoIntrinsicMetric}; }
    void invalidateIntrinsicContentSize();
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool autoresizes) { autoresizesSubviews_ = autoresizes; }

    // Constraints held by this view (they may relate any views of its subtree).
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizing_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    double contentHuggingPriority(LayoutAxis axis) const { return hugging_[static_cast<int>(axis)]; }
    void setContentHuggingPriority(double priority, LayoutAxis axis);
    double contentCompressionResistancePriority(LayoutAxis axis) const { return compression_[static_cast<int>(axis)]; }
    void setContentCompressionResistancePriority(double priority, LayoutAxis axis);
    // Subclasses add or change constraints here; called before each solve after
    // setNeedsUpdateConstraints.
    virtual void updateConstraints() {}
    void setNeedsUpdateConstraints() { needsUpdateConstraints_ = true; }
    // Whether updateConstraints is still due (a layoutSubviews may adjust constraints itself only
    // when it is not).
    bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
    void updateConstraintsIfNeeded();
    // The smallest size (for LayoutFittingCompressedSize, {0, 0}) or the largest the constraints
    // inside this view allow, aiming at `target`.
    Size systemLayoutSizeFittingSize(Size target);

    // Drawing.
    void setNeedsDisplay();
    // Draws the view's content in its bounds space into GraphicsContext::current().
    virtual void drawRect(const Rect& rect);

    // Coordinates. A null `view` means the window's (or the root's) space.
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(const Rect& rect, const View* view) const;
    Rect convertRectFromView(const Rect& rect, const View* view) const;

    // Hit testing: the deepest visible, interactive subview containing `point` (in this view's
    // space), frontmost first; nullptr when the point is outside or the view takes no touches
    // (hidden, alpha below 0.01, or interaction disabled).
    virtual std::shared_ptr<View> hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;

    // Gesture recognizers watching the touches on this view and its subviews (see
    // GestureRecognizer.h). Adding one that belongs to another view moves it here.
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);

    // Responder chain.
    std::shared_ptr<Responder> nextResponder() const override;
    // Makes `responder` this view's next responder in place of the superview (what a controller of
    // this view does). Held weakly.
    void setNextResponder(const std::shared_ptr<Responder>& responder) { nextResponderOverride_ = responder; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;

    // Animation blocks.
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    // A spring with `dampingRatio` (1: no overshoot) and `initialVelocity` (distances per second).
    static void animateWithSpring(double duration, double delay, double dampingRatio, double initialVelocity,
                                  unsigned options, const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = {});
    // Runs `changes` with animation blocks switched off.
    static void performWithoutAnimation(const std::function<void()>& changes);
    // Switches every animation block off (or on again): its changes land at once and its completion
    // runs on the next frame, as having finished. For a program nobody watches, which takes its
    // screens once they are still. On by default.
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);

    // Dumps and names.
    // The class name shown in tree dumps (the C++ type, without namespaces).
    virtual std::string className() const;
    // Extra "key=value" items for this view's line in a tree dump (a label adds its text).
    virtual std::vector<std::string> debugAttributes() const { return {}; }

    // LayerDelegate.
    void drawLayer(Layer& layer, GraphicsContext& context) override;

protected:
    // For views backed by a special layer (a shape or gradient layer).
    View(const Rect& frame, std::shared_ptr<Layer> layer);
    // Set-up after construction, where virtual calls reach the subclass.
    virtual void init() {}

private:
    friend class Window;
    friend class LayoutEngine;
    void attachLayer();
    void setSuperview(View* superview);
    // The window hooks of this subtree: the will half runs before the tree changes (on removal) and
    // the did half after it, so didMoveToWindow sees the window the view is now in.
    void notifyWindowChange(Window* oldWindow, Window* newWindow);
    void notifyWillMoveToWindow(Window* oldWindow, Window* newWindow);
    void notifyDidMoveToWindow();
    void resizeSubviews(Size oldSize);
    // Records an animation of `key` from `from` when inside an animation block.
    void animateChange(const char* key, const AnimatableValue& from);
    void layoutSubtree();
    const View* rootView() const;
    // The transform from this view's space to its root's.
    AffineTransform transformToRoot() const;

    std::shared_ptr<Layer> layer_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<Responder> nextResponderOverride_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;

    bool opaque_ = true;
    std::optional<Color> tintColor_;
    long tag_ = 0;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    std::string accessibilityLabel_;
    std::string accessibilityHint_;
    std::string accessibilityValue_;
    std::string accessibilityIdentifier_;
    std::uint64_t accessibilityTraits_ = AccessibilityTraitNone;
    bool accessibilityElement_ = false;

    bool needsLayout_ = true;
    unsigned autoresizingMask_ = AutoresizingNone;
    bool autoresizesSubviews_ = true;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    bool translatesAutoresizing_ = true;
    double hugging_[2] = {250, 250};
    double compression_[2] = {750, 750};
    bool needsUpdateConstraints_ = true;
    // Debug builds check that the tree is changed on the thread that made the view.
    ThreadChecker threadChecker_;
};

// `View::make` for a plain View.
inline std::shared_ptr<View> makeView(const Rect& frame = {}) { return View::make<View>(frame); }

} // namespace platform

/*
 * Keeps the view tree and the layer tree in step, and turns property changes made inside an
 * animation block into layer animations. Setters write the model value to the layer first and then
 * call animateChange, which takes its settings from the innermost entry of a per-thread block
 * stack. Inserting or removing a view relinks both trees, runs the superview and window hooks in a
 * fixed order and asks for layout. Layout walks down from a view to its subviews, hit testing goes
 * from the front subview to the back, and coordinate conversion goes through the root's space.
 */
#include "platform/ui/view/View.h"

#include "platform/core/Clock.h"
#include "platform/core/TypeName.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/GestureRecognizer.h"
#include "platform/ui/view/Window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace platform {

namespace {

// The settings of the animation block being run, innermost last.
struct AnimationBlock {
    double duration = 0.2;
    double delay = 0;
    unsigned options = 0;
    // When set, animateChange builds a spring from it and leaves the curve bits of options unused.
    std::optional<double> springDamping;
    double springVelocity = 0;
    // False lets the block's changes apply at once: animateChange returns before it touches the
    // tracker.
    bool enabled = true;
    // Shared by the block's animations: the completion runs when the last one stops.
    struct Tracker {
        // Animations started by the block that have not yet reported their end.
        int pending = 0;
        bool finished = true;
        std::function<void(bool)> completion;
    };
    std::shared_ptr<Tracker> tracker;
};

// One stack per thread. Only the last entry is consulted, so a nested block replaces the outer
// duration, delay and options as a whole and inherits none of them.
std::vector<AnimationBlock>& blocks()
{
    thread_local std::vector<AnimationBlock> stack;
    return stack;
}

MediaTimingFunction curveFor(unsigned options)
{
    // The curve is a two-bit number in bits 16 and 17, not a set of flags, so both bits are masked
    // out and compared together. A value without a case of its own gets ease-in-ease-out.
    switch (options & (3u << 16)) {
    case AnimationOptionCurveEaseIn:
        return MediaTimingFunction::easeIn();
    case AnimationOptionCurveEaseOut:
        return MediaTimingFunction::easeOut();
    case AnimationOptionCurveLinear:
        return MediaTimingFunction::linear();
    default:
        return MediaTimingFunction::easeInEaseOut();
    }
}

bool& animationsEnabled()
{
    static bool enabled = true;
    return enabled;
}

void runBlock(AnimationBlock block, const std::function<void()>& animations, std::function<void(bool)> completion)
{
    // The tracker must exist before the push: the stack holds a copy of the block, and both copies
    // have to point at the same tracker for the count below to see what animateChange added.
    block.tracker = std::make_shared<AnimationBlock::Tracker>();
    block.tracker->completion = std::move(completion);
    blocks().push_back(block);
    if (animations)
        animations();
    std::shared_ptr<AnimationBlock::Tracker> tracker = block.tracker;
    blocks().pop_back();
    // Nothing animated: the completion still runs, on the next frame, as having finished.
    if (tracker->pending == 0 && tracker->completion) {
        // Moved out and cleared, so the tracker no longer holds a completion that could run a
        // second time.
        auto done = std::move(tracker->completion);
        tracker->completion = nullptr;
        Animator::shared().deferToNextTick([done = std::move(done)] { done(true); });
    }
}

} // namespace

View::View(const Rect& frame) : View(frame, Layer::make()) {}

// The frame goes straight to the layer, so creating a view inside an animation block animates
// nothing. The layer must not be null.
View::View(const Rect& frame, std::shared_ptr<Layer> layer) : layer_(std::move(layer))
{
    layer_->setFrame(frame);
}

View::~View() = default;

// Needs a view already owned by a shared_ptr, since shared_from_this() throws otherwise; it
// therefore cannot be called from a constructor.
void View::attachLayer()
{
    layer_->setDelegate(shared_from_this());
    layer_->setNeedsDisplay();
}

// Call it after the layer has its new value: the target is read back from the layer, and `from` is
// what the property held before. Outside a block, or in a disabled one, it does nothing and the
// new value simply stands.
void View::animateChange(const char* key, const AnimatableValue& from)
{
    if (blocks().empty() || !blocks().back().enabled)
        return;
    AnimationBlock& block = blocks().back();
    std::optional<AnimatableValue> to = layer_->valueForKeyPath(key);
    if (!to)
        return;
    const double now = Clock::current().monotonicSeconds();
    // A property already moving starts again from where it is shown, not from its old model value.
    AnimatableValue start = from;
    // For example, opacity going from 0 to 1 and shown at 0.5 when it is set back to 0 starts
    // again at 0.5; starting at the old model value 1 would make it jump.
    if (layer_->animationForKey(key))
        start = layer_->presentationLayer(now)->valueForKeyPath(key).value_or(from);
    // Equal ends are skipped only when nothing is running. With an animation in progress a new one
    // must still replace it, or the old one would go on towards its former target.
    if (start == *to && !layer_->animationForKey(key))
        return;
    std::unique_ptr<BasicAnimation> animation;
    if (block.springDamping) {
        auto spring = std::make_unique<SpringAnimation>(key);
        // The spring gets its duration through this call, so neither setDuration nor a timing
        // function is applied here.
        spring->configureForDampingRatio(*block.springDamping, block.duration, block.springVelocity);
        animation = std::move(spring);
    } else {
        animation = std::make_unique<BasicAnimation>(key);
        animation->setDuration(block.duration);
        animation->setTimingFunction(curveFor(block.options));
    }
    animation->setFromValue(start);
    animation->setToValue(*to);
    // The layer already holds the final value, so the wait has to be covered by the start value.
    // Fading from 1 to 0 with a delay of 0.5 would otherwise show 0 for half a second and then
    // jump to 1.
    if (block.delay > 0) {
        animation->setBeginTime(now + block.delay);
        animation->setFillMode(FillMode::Backwards);
    }
    // An endless animation does not end by itself, so the block's completion waits until it is
    // removed.
    if (block.options & AnimationOptionRepeat)
        animation->setRepeatCount(std::numeric_limits<double>::infinity());
    animation->setAutoreverses(block.options & AnimationOptionAutoreverse);
    std::shared_ptr<AnimationBlock::Tracker> tracker = block.tracker;
    // Counted before addAnimation. If the same property changes twice in one block, the second
    // animation replaces the first; with the count already at 2, the end of the first leaves 1 and
    // does not set off the completion early.
    ++tracker->pending;
    // The closure owns a share of the tracker, which has to outlive the block that was popped long
    // before the animation stops.
    animation->setCompletion([tracker](bool finished) {
        // One interrupted animation is enough to report the whole block as unfinished.
        tracker->finished = tracker->finished && finished;
        if (--tracker->pending == 0 && tracker->completion) {
            // Cleared before the call, so whatever the completion starts or removes cannot make it
            // run again.
            auto done = std::move(tracker->completion);
            tracker->completion = nullptr;
            done(tracker->finished);
        }
    });
    layer_->addAnimation(*animation, key);
}

// A frame change is animated as two properties, position and bounds, each with its own key. Both
// old values are read before the layer changes. Subviews are resized only when the size differs,
// so a plain move leaves them alone.
void View::setFrame(const Rect& frame)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    const Rect oldBounds = layer_->bounds();
    const Point oldPosition = layer_->position();
    layer_->setFrame(frame);
    animateChange("position", oldPosition);
    animateChange("bounds", oldBounds);
    if (layer_->bounds().size != oldBounds.size)
        resizeSubviews(oldBounds.size);
}

void View::setBounds(const Rect& bounds)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    const Rect oldBounds = layer_->bounds();
    // Position is untouched, so a size change grows or shrinks the view about its anchor point.
    // Changing just the origin, say from (0, 0) to (0, 40), shifts the content without resizing
    // subviews.
    layer_->setBounds(bounds.standardized());
    animateChange("bounds", oldBounds);
    if (layer_->bounds().size != oldBounds.size)
        resizeSubviews(oldBounds.size);
}

void View::setCenter(Point center)
{
    const Point old = layer_->position();
    layer_->setPosition(center);
    animateChange("position", old);
}

void View::setTransform(const AffineTransform& transform)
{
    const AffineTransform old = layer_->transform();
    layer_->setTransform(transform);
    animateChange("transform", old);
}

void View::setAlpha(double alpha)
{
    const double old = layer_->opacity();
    layer_->setOpacity(alpha);
    animateChange("opacity", old);
}

// Hiding takes effect at once, even inside an animation block.
void View::setHidden(bool hidden) { layer_->setHidden(hidden); }

void View::setBackgroundColor(std::optional<Color> color)
{
    // No colour counts as clear, so a first background colour fades in from transparent instead of
    // having no start value.
    const Color old = layer_->backgroundColor().value_or(Color::clear());
    layer_->setBackgroundColor(color);
    animateChange("backgroundColor", old);
}

// The nearest view up the chain with its own colour decides; the blue at the end applies when none
// has one.
Color View::tintColor() const
{
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v->tintColor_)
            return *v->tintColor_;
    return Color(0, 122 / 255.0, 1, 1);
}

void View::setTintColor(std::optional<Color> color)
{
    tintColor_ = color;
    tintColorDidChange();
    // Children without their own colour inherit it, so their effective colour changed too. Passing
    // nullopt keeps them inheriting while it runs their hook and goes on down; a child with its
    // own colour stops the walk.
    for (const auto& child : subviews_)
        if (!child->tintColor_)
            child->setTintColor(std::nullopt);
}

// Called after the layer has its new size, with the old size passed in. Each child's setFrame runs
// this again one level down when its size changes, and inside an animation block the children
// animate along with this view.
void View::resizeSubviews(Size oldSize)
{
    LayoutEngine::sizeChanged(*this);
    setNeedsLayout();
    if (contentMode() == ContentMode::Redraw)
        setNeedsDisplay();
    if (!autoresizesSubviews_)
        return;
    const Size newSize = bounds().size;
    const double dw = newSize.width - oldSize.width;
    const double dh = newSize.height - oldSize.height;
    for (const auto& child : subviews_) {
        const unsigned mask = child->autoresizingMask_;
        // Views that have given up autoresizing for constraints are left to the layout engine;
        // setting their frame here as well would compete with it.
        if (mask == AutoresizingNone || !child->translatesAutoresizing_)
            continue;
        Rect f = child->frame();
        // The change on each axis is shared among the flexible parts in proportion to their sizes.
        auto distribute = [](double delta, double& lead, double& size, double trail, bool flexLead, bool flexSize,
                             bool flexTrail) {
            double total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
            int parts = int(flexLead) + int(flexSize) + int(flexTrail);
            if (parts == 0)
                return;
            // Example: width grows from 100 to 160 and a child has left 10, width 60, right 30,
            // with width and right margin flexible. The total is 90, so width takes 60 * 60 / 90 =
            // 40 and becomes 100, and the right margin takes the other 20. When the flexible parts
            // add up to zero or less, the change is split evenly, which also avoids dividing by
            // zero.
            auto share = [&](double part) { return total > 0 ? delta * part / total : delta / parts; };
            double leadShare = flexLead ? share(lead) : 0;
            double sizeShare = flexSize ? share(size) : 0;
            lead += leadShare;
            size += sizeShare;
        };
        // The trailing margin is measured against the old size, because the child's frame still
        // belongs to it. Its new value is never stored: it is what the new leading margin and size
        // leave over.
        double left = f.origin.x, width = f.size.width, right = oldSize.width - f.maxX();
        distribute(dw, left, width, right, mask & AutoresizingFlexibleLeftMargin, mask & AutoresizingFlexibleWidth,
                   mask & AutoresizingFlexibleRightMargin);
        double top = f.origin.y, height = f.size.height, bottom = oldSize.height - f.maxY();
        distribute(dh, top, height, bottom, mask & AutoresizingFlexibleTopMargin, mask & AutoresizingFlexibleHeight,
                   mask & AutoresizingFlexibleBottomMargin);
        child->setFrame(Rect(left, top, width, height));
    }
}

std::shared_ptr<Window> View::window() const
{
    const View* root = rootView();
    // A view is in a window only when the top of its superview chain is one; a detached subtree
    // gives null.
    if (auto* w = dynamic_cast<const Window*>(root))
        return std::static_pointer_cast<Window>(std::const_pointer_cast<View>(w->shared_from_this()));
    return nullptr;
}

// The result is a bare pointer and holds no ownership, so it is good only while something else
// keeps the root alive.
const View* View::rootView() const
{
    const View* v = this;
    while (auto parent = v->superview_.lock())
        v = parent.get();
    return v;
}

void View::addSubview(const std::shared_ptr<View>& view)
{
    insertSubview(view, subviews_.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Refusing an ancestor of this view keeps the tree free of cycles, which would make the upward
    // walks endless.
    if (!view || view.get() == this || isDescendantOfView(*view))
        return;
    // `view` may refer to an element of the very list erased from below, as in
    // bringSubviewToFront, so a copy of the pointer is needed before anything is unlinked.
    std::shared_ptr<View> keep = view;
    Window* oldWindow = keep->window().get();
    // Reordering within the same superview runs the window and layout steps but none of the
    // superview hooks.
    const bool sameParent = keep->superview_.lock().get() == this;
    if (!sameParent)
        keep->willMoveToSuperview(this);
    if (auto old = keep->superview_.lock()) {
        if (!sameParent)
            old->willRemoveSubview(*keep);
        std::erase(old->subviews_, keep);
        keep->layer_->removeFromSuperlayer();
    }
    // Clamped after the erase. Bringing one of three subviews to the front passes 3, but two
    // remain by then, so the index becomes 2.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superview_ = weak_from_this();
    // Layers of subviews follow the view order; stand-alone sublayers stay below them.
    size_t layerIndex = layer_->sublayers().size();
    // The new layer goes directly below the layer of the next view. With layers [S, A, B], S
    // standing alone, a view X put between A and B finds B at 2, giving [S, A, X, B]. The moved
    // layer was taken out earlier, so it cannot shift this index. A layer that is not found gives
    // the end position.
    if (index + 1 < subviews_.size()) {
        const auto& siblings = layer_->sublayers();
        auto it = std::find(siblings.begin(), siblings.end(), subviews_[index + 1]->layer_);
        layerIndex = static_cast<size_t>(it - siblings.begin());
    }
    layer_->insertSublayer(keep->layer_, layerIndex);
    // Asked again after linking, since the answer depends on the new superview chain. Moving
    // inside one window therefore tells the subtree nothing.
    Window* newWindow = window().get();
    if (oldWindow != newWindow)
        keep->notifyWindowChange(oldWindow, newWindow);
    if (!sameParent) {
        didAddSubview(*keep);
        keep->didMoveToSuperview();
    }
    setNeedsLayout();
    LayoutEngine::subviewAdded(*this, *keep);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling)
{
    // A sibling that is not a subview here gives the end position, so the view is added in front.
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == &sibling; });
    insertSubview(view, static_cast<size_t>(it - subviews_.begin()));
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View& sibling)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == &sibling; });
    insertSubview(view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void View::bringSubviewToFront(const View& view)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == &view; });
    if (it != subviews_.end())
        insertSubview(*it, subviews_.size());
}

void View::sendSubviewToBack(const View& view)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == &view; });
    // Index 0 puts the layer just below that of the first remaining subview, so stand-alone layers
    // beneath the subviews stay at the very bottom.
    if (it != subviews_.end())
        insertSubview(*it, 0);
}

void View::removeFromSuperview()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    std::shared_ptr<View> parent = superview_.lock();
    if (!parent)
        return;
    // Keep this view alive until the hooks have run: the superview may hold the only reference.
    std::shared_ptr<View> keep = shared_from_this();
    Window* oldWindow = window().get();
    willMoveToSuperview(nullptr);
    parent->willRemoveSubview(*this);
    // Must run while the view is still linked: giving up first responder depends on
    // isFirstResponder(), which finds the window through the superview chain.
    if (oldWindow)
        notifyWillMoveToWindow(oldWindow, nullptr);
    std::erase(parent->subviews_, keep);
    layer_->removeFromSuperlayer();
    superview_.reset();
    if (oldWindow)
        notifyDidMoveToWindow();
    didMoveToSuperview();
    // Constraints between this subtree and the rest no longer apply.
    for (View* v = parent.get(); v; v = v->superview_.lock().get())
        std::erase_if(v->constraints_, [&](const std::shared_ptr<LayoutConstraint>& c) {
            auto a = c->firstItem(), b = c->secondItem();
            bool crosses = (a && (a.get() == this || a->isDescendantOfView(*this))) ||
                           (b && (b.get() == this || b->isDescendantOfView(*this)));
            if (crosses)
                c->holder_.reset();
            return crosses;
        });
    parent->setNeedsLayout();
    LayoutEngine::markTreeForLayout(*parent);
}

void View::notifyWindowChange(Window* oldWindow, Window* newWindow)
{
    notifyWillMoveToWindow(oldWindow, newWindow);
    notifyDidMoveToWindow();
}

void View::notifyWillMoveToWindow(Window* oldWindow, Window* newWindow)
{
    // Runs before willMoveToWindow, so what that hook sets comes later. Leaving a window or
    // staying in the same one skips it.
    if (newWindow && newWindow != oldWindow)
        AppearanceRegistry::shared().applyTo(*this);
    willMoveToWindow(newWindow);
    if (oldWindow && !newWindow && isFirstResponder())
        oldWindow->clearFirstResponder();
    // Copied: a hook may add or remove views beside it.
    for (const auto& child : std::vector<std::shared_ptr<View>>(subviews_))
        child->notifyWillMoveToWindow(oldWindow, newWindow);
}

// Children hear first and this view last, the reverse of notifyWillMoveToWindow, so
// didMoveToWindow can count on the subviews having been told.
void View::notifyDidMoveToWindow()
{
    for (const auto& child : std::vector<std::shared_ptr<View>>(subviews_))
        child->notifyDidMoveToWindow();
    didMoveToWindow();
}

// A view counts as its own descendant.
bool View::isDescendantOfView(const View& view) const
{
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v == &view)
            return true;
    return false;
}

// Depth first, this view before its subviews, so with duplicate tags the first one met in that
// order wins.
std::shared_ptr<View> View::viewWithTag(long tag)
{
    if (tag_ == tag)
        return shared_from_this();
    for (const auto& child : subviews_)
        if (auto found = child->viewWithTag(tag))
            return found;
    return nullptr;
}

void View::layoutIfNeeded()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    const View* root = rootView();
    // Opened on the root although only this subtree is laid out, and it lives until the function
    // returns, so it spans every layoutSubviews call below.
    LayoutEngine::Pass pass(const_cast<View&>(*root));
    layoutSubtree();
}

void View::layoutSubtree()
{
    if (needsLayout_) {
        // Cleared before the layout code runs, so a request made during layout is kept for a later
        // pass instead of being wiped out.
        needsLayout_ = false;
        // A controller hears the layout of its root view, as a controller on the phone does, so a
        // screen that places its views in viewDidLayoutSubviews works with any root view.
        const std::shared_ptr<ViewController> controller = std::dynamic_pointer_cast<ViewController>(nextResponderOverride_.lock());
        if (controller)
            controller->viewWillLayoutSubviews();
        layoutSubviews();
        if (controller)
            controller->viewDidLayoutSubviews();
    }
    // Copied: layout may add or remove subviews.
    std::vector<std::shared_ptr<View>> children = subviews_;
    // Children are visited even if this view needed no layout, since one deeper down may. They
    // come after the parent because its layout can resize them and thereby mark them.
    for (const auto& child : children)
        child->layoutSubtree();
}

void View::layoutSubviews()
{
    LayoutEngine::applyFrames(*this);
}

// The default answers with the present size, so sizeToFit changes nothing until a subclass
// overrides this.
Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit()
{
    Size fitting = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame(Rect(f.origin, fitting));
}

void View::invalidateIntrinsicContentSize()
{
    LayoutEngine::markTreeForLayout(*this);
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!constraint)
        return;
    // A constraint has one holder at a time. Leaving the old one comes first because
    // removeConstraint resets holder_, which is set to this view further down.
    if (auto holder = constraint->holder_.lock(); holder && holder.get() != this)
        holder->removeConstraint(constraint);
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end())
        constraints_.push_back(constraint);
    constraint->holder_ = weak_from_this();
    LayoutEngine::constraintsChanged(*this);
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints)
{
    for (const auto& c : constraints)
        addConstraint(c);
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint)
{
    auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
    if (it == constraints_.end())
        return;
    constraints_.erase(it);
    constraint->holder_.reset();
    LayoutEngine::constraintsChanged(*this);
}

void View::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints)
{
    for (const auto& c : constraints)
        removeConstraint(c);
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates)
{
    translatesAutoresizing_ = translates;
    LayoutEngine::markTreeForLayout(*this);
}

void View::setContentHuggingPriority(double priority, LayoutAxis axis)
{
    // Priorities are kept within 1 to 1000, so 0 is stored as 1 and 1200 as 1000.
    hugging_[static_cast<int>(axis)] = std::clamp(priority, 1.0, 1000.0);
    LayoutEngine::markTreeForLayout(*this);
}

void View::setContentCompressionResistancePriority(double priority, LayoutAxis axis)
{
    compression_[static_cast<int>(axis)] = std::clamp(priority, 1.0, 1000.0);
    LayoutEngine::markTreeForLayout(*this);
}

// Subviews go first, so this view's updateConstraints sees theirs already brought up to date. The
// flag is cleared before the hook, which may therefore ask for another round.
void View::updateConstraintsIfNeeded()
{
    for (const auto& child : std::vector<std::shared_ptr<View>>(subviews_))
        child->updateConstraintsIfNeeded();
    if (needsUpdateConstraints_) {
        needsUpdateConstraints_ = false;
        updateConstraints();
    }
}

Size View::systemLayoutSizeFittingSize(Size target)
{
    // Brings pending constraints up to date first, so the fitting size is not computed from old
    // ones.
    updateConstraintsIfNeeded();
    return LayoutEngine::fittingSize(*this, target);
}

void View::setNeedsDisplay()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!layer_->delegate())
        if (auto self = weak_from_this().lock())
            layer_->setDelegate(self);
    layer_->setNeedsDisplay();
}

void View::drawRect(const Rect&) {}

void View::drawLayer(Layer&, GraphicsContext&)
{
    drawRect(bounds());
}

// Maps this view's bounds space into the root's. The loop stops before the root, whose own
// position and transform are left out.
AffineTransform View::transformToRoot() const
{
    AffineTransform total;
    for (const View* v = this; v->superview_.lock(); v = v->superview_.lock().get()) {
        const Layer& l = *v->layer_;
        const Rect& b = l.bounds();
        // Each level moves the anchor point to the origin, applies the transform there, then moves
        // it to position. With bounds 100 by 50 at (0, 0), a centred anchor and position (60, 40),
        // the corner (0, 0) becomes (-50, -25) and then (10, 15).
        AffineTransform step = AffineTransform::makeTranslation(-(b.origin.x + l.anchorPoint().x * b.size.width),
                                                                -(b.origin.y + l.anchorPoint().y * b.size.height));
        step = AffineTransform::concat(step, l.transform());
        step = AffineTransform::concat(step, AffineTransform::makeTranslation(l.position().x, l.position().y));
        total = AffineTransform::concat(total, step);
    }
    return total;
}

// A null view stands for the root's space. Both views need the same root for the result to mean
// anything. When the target's transform cannot be inverted, as with a scale of 0, the root
// coordinates are returned.
Point View::convertPointToView(Point point, const View* view) const
{
    Point inRoot = transformToRoot().apply(point);
    if (!view)
        return inRoot;
    std::optional<AffineTransform> fromRoot = view->transformToRoot().inverted();
    return fromRoot ? fromRoot->apply(inRoot) : inRoot;
}

Point View::convertPointFromView(Point point, const View* view) const
{
    if (!view) {
        std::optional<AffineTransform> fromRoot = transformToRoot().inverted();
        return fromRoot ? fromRoot->apply(point) : point;
    }
    return view->convertPointToView(point, this);
}

Rect View::convertRectToView(const Rect& rect, const View* view) const
{
    AffineTransform t = transformToRoot();
    if (view)
        if (std::optional<AffineTransform> fromRoot = view->transformToRoot().inverted())
            t = AffineTransform::concat(t, *fromRoot);
    return t.apply(rect);
}

Rect View::convertRectFromView(const Rect& rect, const View* view) const
{
    if (view)
        return view->convertRectToView(rect, this);
    std::optional<AffineTransform> fromRoot = transformToRoot().inverted();
    return fromRoot ? fromRoot->apply(rect) : rect;
}

std::shared_ptr<View> View::hitTest(Point point, const Event* event)
{
    // A view that fails here hides its whole subtree from touches, so a subview reaching outside
    // its superview's bounds is not hit there. Alpha is checked as well as the hidden flag, so a
    // view faded to 0 lets touches through.
    if (isHidden() || alpha() < 0.01 || !userInteractionEnabled_ || !pointInside(point, event))
        return nullptr;
    // Copied: a hit test override may change the tree.
    std::vector<std::shared_ptr<View>> children = subviews_;
    // Backwards, because later subviews are drawn on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        std::optional<Point> local = (*it)->layer_->convertFromSuperlayer(point);
        // No inverse means the subview is flattened to nothing, so no point can land in it.
        if (!local)
            continue;
        if (auto hit = (*it)->hitTest(*local, event))
            return hit;
    }
    return shared_from_this();
}

bool View::pointInside(Point point, const Event*) const
{
    return bounds().contains(point);
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!recognizer)
        return;
    // The argument may refer to the old owner's list entry, which removeGestureRecognizer erases.
    // That removal also attaches null, so it has to come before attaching to this view.
    std::shared_ptr<GestureRecognizer> keep = recognizer;
    if (auto owner = keep->view(); owner && owner.get() != this)
        owner->removeGestureRecognizer(keep);
    if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), keep) == gestureRecognizers_.end())
        gestureRecognizers_.push_back(keep);
    keep->attach(shared_from_this());
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer)
{
    auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
    if (it == gestureRecognizers_.end())
        return;
    // Holds the recognizer past the erase, which may drop the last other reference and can
    // invalidate `recognizer` itself if it refers into this list.
    std::shared_ptr<GestureRecognizer> removed = *it;
    gestureRecognizers_.erase(it);
    removed->attach(nullptr);
}

std::shared_ptr<Responder> View::nextResponder() const
{
    // The override is held weakly, so once its object is gone the chain falls back to the
    // superview.
    if (auto override = nextResponderOverride_.lock())
        return override;
    return superview_.lock();
}

bool View::becomeFirstResponder()
{
    if (!canBecomeFirstResponder())
        return false;
    std::shared_ptr<Window> w = window();
    if (!w)
        return false;
    return w->makeFirstResponder(shared_from_this());
}

bool View::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    // Refusal matters only to a view that holds the role; one that does not has already returned
    // true.
    if (!canResignFirstResponder())
        return false;
    if (auto w = window())
        w->clearFirstResponder();
    return true;
}

bool View::isFirstResponder() const
{
    std::shared_ptr<Window> w = window();
    return w && w->firstResponder().get() == static_cast<const Responder*>(this);
}

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion)
{
    animate(duration, 0, AnimationOptionNone, animations, std::move(completion));
}

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                   std::function<void(bool)> completion)
{
    AnimationBlock block;
    block.duration = duration;
    block.delay = delay;
    block.options = options;
    // A duration of 0 with a delay still animates, so the change shows only after the wait. With
    // both at 0 the change is immediate and the completion runs on the next tick with true.
    block.enabled = animationsEnabled() && (duration > 0 || delay > 0);
    runBlock(block, animations, std::move(completion));
}

void View::animateWithSpring(double duration, double delay, double dampingRatio, double initialVelocity,
                             unsigned options, const std::function<void()>& animations,
                             std::function<void(bool)> completion)
{
    AnimationBlock block;
    block.duration = duration;
    block.delay = delay;
    block.options = options;
    block.springDamping = dampingRatio;
    block.springVelocity = initialVelocity;
    block.enabled = animationsEnabled() && (duration > 0 || delay > 0);
    runBlock(block, animations, std::move(completion));
}

bool View::areAnimationsEnabled() { return animationsEnabled(); }

// Read when a block begins, so a change made inside a running block affects later blocks only.
void View::setAnimationsEnabled(bool enabled) { animationsEnabled() = enabled; }

void View::performWithoutAnimation(const std::function<void()>& changes)
{
    AnimationBlock block;
    // The block needs no tracker, because animateChange returns on a disabled one before using it.
    // An animate call nested in `changes` pushes its own block and does animate.
    block.enabled = false;
    blocks().push_back(block);
    if (changes)
        changes();
    blocks().pop_back();
}

std::string View::className() const
{
    // typeid of the object, not of View, so a subclass reports its own name without overriding
    // this.
    return unqualifiedTypeName(typeid(*this));
}

} // namespace platform

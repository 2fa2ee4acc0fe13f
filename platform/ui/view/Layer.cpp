/*
 * Holds a tree of layers and draws it with cairo as it looks at a given time. A layer's own fields
 * are the model; running animations are applied to a property copy, and drawing takes properties
 * from that copy but sublayers and mask from the model. displayIfNeeded has to run before render
 * for new delegate drawing to show, since render just replays the recording it left.
 * renderComposite deals with opacity, shadow and mask, renderTree with the order of content,
 * sublayers and border. Shape and gradient layers add their drawing in drawInContext and their own
 * animatable keys.
 */
#include "platform/ui/view/Layer.h"

#include "platform/core/Clock.h"
#include "platform/ui/animation/Animator.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Null when the value holds another type, which is how the setters below refuse a mismatched value
// without throwing.
const double* asNumber(const AnimatableValue& v) { return std::get_if<double>(&v); }

// Paints a layer's recorded drawing. cairo paints a recording by first drawing it into an image of
// the part the paint covers, cleared beforehand: without a closer clip, the layer's whole bounds,
// while a layer's drawing often covers a small part of them (a line of text, a separator across a
// cell). So the paint is clipped to whole device pixels around what the recording draws (its ink):
// beyond them the recording is transparent, and within them the same pixels are drawn, only into a
// smaller image. cairo's ink box can miss the odd antialiased pixel at its edge (one was seen beside
// a line of text on a screen), hence a margin of a few pixels. Under a rotated or skewed
// transformation the recording is painted unclipped.
constexpr double kInkMargin = 8;

void paintRecording(cairo_t* cr, cairo_surface_t* recording)
{
    double x = 0, y = 0, width = 0, height = 0;
    cairo_recording_surface_ink_extents(recording, &x, &y, &width, &height);
    // A recording that draws nothing has an empty ink box, so there is nothing to paint.
    if (width <= 0 || height <= 0)
        return;
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    cairo_save(cr);
    // With no skew or rotation a box in user space stays a box on the device, so two opposite
    // corners describe it. A quarter turn has non-zero xy and yx and takes the unclipped way.
    if (matrix.xy == 0 && matrix.yx == 0) {
        double left = x, top = y, right = x + width, bottom = y + height;
        cairo_user_to_device(cr, &left, &top);
        cairo_user_to_device(cr, &right, &bottom);
        // A negative scale swaps the corners, hence min and max. At scale 2 with no offset, ink
        // from x 10.3 to 50.6 covers device 20.6 to 101.2, which rounds outwards to 20 and 102 and
        // with the margin becomes 12 to 110.
        double pixelLeft = std::floor(std::min(left, right)) - kInkMargin, pixelTop = std::floor(std::min(top, bottom)) - kInkMargin;
        double pixelRight = std::ceil(std::max(left, right)) + kInkMargin, pixelBottom = std::ceil(std::max(top, bottom)) + kInkMargin;
        // An infinite or NaN edge cannot make a usable clip, so such a recording is painted
        // without one.
        if (std::isfinite(pixelLeft) && std::isfinite(pixelTop) && std::isfinite(pixelRight) && std::isfinite(pixelBottom)) {
            // cairo_rectangle takes user coordinates, so the rounded device box is converted back
            // under the same matrix.
            cairo_device_to_user(cr, &pixelLeft, &pixelTop);
            cairo_device_to_user(cr, &pixelRight, &pixelBottom);
            cairo_rectangle(cr, std::min(pixelLeft, pixelRight), std::min(pixelTop, pixelBottom), std::abs(pixelRight - pixelLeft),
                std::abs(pixelBottom - pixelTop));
            cairo_clip(cr);
        }
    }
    cairo_set_source_surface(cr, recording, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Runs `draw` and fades what it draws by `opacity` as a whole (directly when fully opaque).
void drawFaded(GraphicsContext& context, double opacity, const std::function<void()>& draw)
{
    // The group exists so overlapping parts fade once: at 0.5, two opaque shapes on top of each
    // other come out at 0.5, where fading each would give 0.75. Full opacity needs no such
    // intermediate image.
    if (opacity >= 1) {
        draw();
        return;
    }
    cairo_t* cr = context.cairo();
    cairo_push_group(cr);
    draw();
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
}

// Rotation angle and uniform scale read from an affine transform.
double rotationOf(const AffineTransform& t) { return std::atan2(t.b, t.a); }
// The length of the transformed x axis, so it is never negative. For a = 0, b = 2 it gives 2,
// while rotationOf gives a quarter turn.
double scaleXOf(const AffineTransform& t) { return std::hypot(t.a, t.b); }
double scaleYOf(const AffineTransform& t) { return std::hypot(t.c, t.d); }

// Scales first, then rotates, so the scales act along the layer's own axes. The translation is
// written in afterwards and so is neither scaled nor turned.
AffineTransform compose(double sx, double sy, double rotation, double tx, double ty)
{
    AffineTransform t = AffineTransform::concat(AffineTransform::makeScale(sx, sy), AffineTransform::makeRotation(rotation));
    t.tx = tx;
    t.ty = ty;
    return t;
}

void recordingDestroy(cairo_surface_t* surface) { cairo_surface_destroy(surface); }

} // namespace

// Copies the properties but no sublayers, superlayer or animations, and starts its own shared
// ownership. The recording is shared with the original, not redrawn. A new property has to be
// added to this list by hand, or animated and frozen copies would show its default value.
Layer::Layer(const Layer& other)
    : std::enable_shared_from_this<Layer>(),
      bounds_(other.bounds_),
      position_(other.position_),
      anchorPoint_(other.anchorPoint_),
      transform_(other.transform_),
      opacity_(other.opacity_),
      hidden_(other.hidden_),
      backgroundColor_(other.backgroundColor_),
      cornerRadius_(other.cornerRadius_),
      borderWidth_(other.borderWidth_),
      borderColor_(other.borderColor_),
      masksToBounds_(other.masksToBounds_),
      contents_(other.contents_),
      contentsGravity_(other.contentsGravity_),
      mask_(other.mask_),
      name_(other.name_),
      shadowColor_(other.shadowColor_),
      shadowOpacity_(other.shadowOpacity_),
      shadowOffset_(other.shadowOffset_),
      shadowRadius_(other.shadowRadius_),
      shadowPath_(other.shadowPath_),
      allowsGroupOpacity_(other.allowsGroupOpacity_),
      recording_(other.recording_),
      recordedSize_(other.recordedSize_)
{
}

Layer::~Layer() = default;

void Layer::setShadowOpacity(double opacity)
{
    // NaN is caught first because its comparisons are false, so std::clamp would hand it back
    // unchanged.
    shadowOpacity_ = std::isnan(opacity) ? 0 : std::clamp(opacity, 0.0, 1.0);
}

void Layer::setBounds(const Rect& bounds)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    bounds_ = bounds;
}

// Moves the anchor to the origin, applies the transform, then moves the origin to position_. With
// bounds (0, 0, 100, 50), anchor (0.5, 0.5), position (200, 100) and no transform, the result is
// (150, 75, 100, 50).
Rect Layer::frame() const
{
    Rect local = bounds_;
    AffineTransform toSuper = AffineTransform::makeTranslation(-(bounds_.origin.x + anchorPoint_.x * bounds_.size.width),
                                                               -(bounds_.origin.y + anchorPoint_.y * bounds_.size.height));
    toSuper = AffineTransform::concat(toSuper, transform_);
    toSuper = AffineTransform::concat(toSuper, AffineTransform::makeTranslation(position_.x, position_.y));
    return toSuper.apply(local);
}

// Changes the bounds size and the position; the bounds origin and the transform stay as they are,
// so frame() gives the same rectangle back only where the transform leaves it unchanged. With
// anchor (0.5, 0.5), frame (10, 20, 100, 40) puts the position at (60, 40).
void Layer::setFrame(const Rect& frame)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    Rect f = frame.standardized();
    bounds_.size = f.size;
    position_ = {f.origin.x + anchorPoint_.x * f.size.width, f.origin.y + anchorPoint_.y * f.size.height};
}

// Follows the same steps as frame() and render(), which must agree for points to match what is
// drawn. The anchor point itself lands on position_ whatever the transform does.
Point Layer::convertToSuperlayer(Point p) const
{
    Point anchor{bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
                 bounds_.origin.y + anchorPoint_.y * bounds_.size.height};
    Point turned = transform_.apply(Point{p.x - anchor.x, p.y - anchor.y});
    return {turned.x + position_.x, turned.y + position_.y};
}

// Undoes convertToSuperlayer in reverse order. A transform that cannot be inverted, such as a
// scale of 0, gives nullopt, since many local points share one place there.
std::optional<Point> Layer::convertFromSuperlayer(Point p) const
{
    std::optional<AffineTransform> inverse = transform_.inverted();
    if (!inverse)
        return std::nullopt;
    Point local = inverse->apply(Point{p.x - position_.x, p.y - position_.y});
    return Point{local.x + bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
                 local.y + bounds_.origin.y + anchorPoint_.y * bounds_.size.height};
}

void Layer::setOpacity(double opacity)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    opacity_ = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
}

// Erasing from the superlayer's list may drop the last reference to this layer, and superlayer_ is
// still written afterwards, so callers hold a reference of their own during the call.
void Layer::detachFromSuperlayer()
{
    if (auto parent = superlayer_.lock()) {
        auto& siblings = parent->sublayers_;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& l) { return l.get() == this; }),
                       siblings.end());
    }
    superlayer_.reset();
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer)
{
    insertSublayer(layer, sublayers_.size());
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, size_t index)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!layer || layer.get() == this)
        return;
    // Keep the layer alive while it moves: its old superlayer may hold the only reference.
    std::shared_ptr<Layer> keep = layer;
    keep->detachFromSuperlayer();
    // Clamped after the detach, because moving a layer within the same superlayer shortens the
    // list first. Moving A in [A, B, C] to index 3 leaves [B, C], clamps to 2 and gives [B, C, A].
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    // A weak link upwards: superlayers own their sublayers, and a strong link back would keep both
    // alive for good.
    keep->superlayer_ = weak_from_this();
}

void Layer::removeFromSuperlayer()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // lock() gives null for a layer that no shared_ptr owns, where shared_from_this() would throw.
    std::shared_ptr<Layer> keep = weak_from_this().lock();
    detachFromSuperlayer();
}

void Layer::displayIfNeeded()
{
    if (needsDisplay_) {
        // Cleared before drawing, so a flag raised again while the delegate draws is kept for the
        // next pass. Without a delegate the earlier recording stays.
        needsDisplay_ = false;
        if (auto d = delegate()) {
            // The extents include the bounds origin, so the delegate draws in bounds coordinates;
            // renderContent takes that origin off again.
            cairo_rectangle_t extents{bounds_.origin.x, bounds_.origin.y, bounds_.size.width, bounds_.size.height};
            cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
            {
                cairo_t* cr = cairo_create(surface);
                GraphicsContext context(cr);
                // Gives up the reference from cairo_create; the context goes on drawing with cr
                // and so has to hold its own until the block ends.
                cairo_destroy(cr);
                ScopedCurrentContext current(context);
                d->drawLayer(*this, context);
            }
            // Replaces the pointer, not the surface's content: a copy made earlier keeps its old
            // recording alive and unchanged.
            recording_ = std::shared_ptr<cairo_surface_t>(surface, recordingDestroy);
            // Remembered so that renderContent can fit the recording to bounds that have changed
            // since.
            recordedSize_ = bounds_.size;
        }
    }
    // Copied: a delegate's drawing may change the tree (a view that rebuilds its layers on redraw).
    std::vector<std::shared_ptr<Layer>> children = sublayers_;
    for (const auto& child : children)
        child->displayIfNeeded();
    // The mask is not among the sublayers, so the loop above does not reach it.
    if (mask_)
        mask_->displayIfNeeded();
}

void Layer::addAnimation(const Animation& animation, const std::string& key)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    std::shared_ptr<Animation> copy = animation.clone();
    // A begin time of 0 stands for "now", so the animation starts when it is added.
    if (copy->beginTime() == 0)
        copy->setBeginTime(Clock::current().monotonicSeconds());
    // Unnamed animations get keys such as animation-1 and animation-2, so they run side by side
    // instead of replacing each other.
    std::string name = key.empty() ? "animation-" + std::to_string(++unnamedAnimations_) : key;
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& e) { return e.first == name; });
    if (it != animations_.end()) {
        // The new animation is in place before the old one is told it stopped, so a delegate
        // looking up the key then finds the new one. It also keeps the old one's place in the
        // order.
        std::shared_ptr<Animation> replaced = std::move(it->second);
        it->second = copy;
        replaced->notifyStopped(false);
    } else {
        animations_.emplace_back(name, copy);
    }
    // Hands the end time to the shared animator. A layer not owned by a shared_ptr is not tracked.
    if (auto self = weak_from_this().lock())
        Animator::shared().track(self, copy->endTime());
}

std::shared_ptr<Animation> Layer::animationForKey(std::string_view key) const
{
    for (const auto& [name, animation] : animations_)
        if (name == key)
            return animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const
{
    std::vector<std::string> keys;
    for (const auto& entry : animations_)
        keys.push_back(entry.first);
    return keys;
}

void Layer::removeAnimation(std::string_view key)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& e) { return e.first == key; });
    if (it == animations_.end())
        return;
    // Taken off the list before it is told, so its delegate may add or remove animations freely;
    // the local pointer keeps it alive for the call.
    std::shared_ptr<Animation> removed = std::move(it->second);
    animations_.erase(it);
    removed->notifyStopped(false);
}

void Layer::removeAllAnimations()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // The list is emptied first, so animations added by a delegate during the loop go into a fresh
    // list and survive.
    auto removed = std::move(animations_);
    animations_.clear();
    for (auto& entry : removed)
        entry.second->notifyStopped(false);
}

// Tells animations that they started or stopped and drops the finished ones. Returns true while
// the layer still holds one that has not stopped.
bool Layer::advanceAnimations(double now)
{
    // Copied: a delegate may add or remove animations on this layer while being told.
    auto current = animations_;
    for (auto& [key, animation] : current) {
        if (now >= animation->beginTime())
            animation->notifyStarted();
        if (now >= animation->endTime() && !animation->hasStopped()) {
            // Matched by pointer, not key: a delegate may have put another animation under the
            // same key during this pass. One that is not removed on completion stays listed and
            // goes on shaping the presentation copy.
            if (animation->isRemovedOnCompletion())
                std::erase_if(animations_, [&finished = animation](const auto& e) { return e.second == finished; });
            animation->notifyStopped(true);
        }
    }
    // Looks at the live list, not the copy, so an animation that a delegate has just added counts.
    return std::any_of(animations_.begin(), animations_.end(), [](const auto& e) { return !e.second->hasStopped(); });
}

std::optional<AnimatableValue> Layer::valueForKeyPath(std::string_view key) const
{
    if (key == "position")
        return position_;
    if (key == "position.x")
        return position_.x;
    if (key == "position.y")
        return position_.y;
    if (key == "bounds")
        return bounds_;
    if (key == "bounds.size")
        return bounds_.size;
    if (key == "bounds.size.width")
        return bounds_.size.width;
    if (key == "bounds.size.height")
        return bounds_.size.height;
    if (key == "anchorPoint")
        return anchorPoint_;
    if (key == "opacity")
        return opacity_;
    if (key == "transform")
        return transform_;
    // Uneven scales are averaged: 2 across and 4 down read as 3. Setting this key writes one value
    // to both axes.
    if (key == "transform.scale")
        return (scaleXOf(transform_) + scaleYOf(transform_)) / 2;
    if (key == "transform.scale.x")
        return scaleXOf(transform_);
    if (key == "transform.scale.y")
        return scaleYOf(transform_);
    if (key == "transform.rotation" || key == "transform.rotation.z")
        return rotationOf(transform_);
    if (key == "transform.translation.x")
        return transform_.tx;
    if (key == "transform.translation.y")
        return transform_.ty;
    // An unset colour reads as clear, so the caller still gets a Color rather than no value.
    if (key == "backgroundColor")
        return backgroundColor_.value_or(Color::clear());
    if (key == "cornerRadius")
        return cornerRadius_;
    if (key == "borderWidth")
        return borderWidth_;
    if (key == "borderColor")
        return borderColor_;
    if (key == "shadowColor")
        return shadowColor_;
    if (key == "shadowOpacity")
        return shadowOpacity_;
    if (key == "shadowOffset")
        return shadowOffset_;
    if (key == "shadowRadius")
        return shadowRadius_;
    return std::nullopt;
}

// Returns false, changing nothing, for an unknown key or a value of the wrong type. Keys whose
// properties have a limiting setter go through it, so an opacity of 1.2 is stored as 1.
bool Layer::setValueForKeyPath(std::string_view key, const AnimatableValue& value)
{
    const double* n = asNumber(value);
    // A reference to the member being replaced, which works because compose() receives plain
    // numbers read before the assignment. The scale and rotation keys rebuild the transform from
    // scales, angle and translation, so a skew is not carried over.
    const AffineTransform& t = transform_;
    if (key == "position" && std::holds_alternative<Point>(value))
        position_ = std::get<Point>(value);
    else if (key == "position.x" && n)
        position_.x = *n;
    else if (key == "position.y" && n)
        position_.y = *n;
    else if (key == "bounds" && std::holds_alternative<Rect>(value))
        setBounds(std::get<Rect>(value));
    else if (key == "bounds.size" && std::holds_alternative<Size>(value))
        setBounds(Rect(bounds_.origin, std::get<Size>(value)));
    else if (key == "bounds.size.width" && n)
        setBounds(Rect(bounds_.origin, {*n, bounds_.size.height}));
    else if (key == "bounds.size.height" && n)
        setBounds(Rect(bounds_.origin, {bounds_.size.width, *n}));
    else if (key == "anchorPoint" && std::holds_alternative<Point>(value))
        anchorPoint_ = std::get<Point>(value);
    else if (key == "opacity" && n)
        setOpacity(*n);
    else if (key == "transform" && std::holds_alternative<AffineTransform>(value))
        transform_ = std::get<AffineTransform>(value);
    else if (key == "transform.scale" && n)
        transform_ = compose(*n, *n, rotationOf(t), t.tx, t.ty);
    else if (key == "transform.scale.x" && n)
        transform_ = compose(*n, scaleYOf(t), rotationOf(t), t.tx, t.ty);
    else if (key == "transform.scale.y" && n)
        transform_ = compose(scaleXOf(t), *n, rotationOf(t), t.tx, t.ty);
    else if ((key == "transform.rotation" || key == "transform.rotation.z") && n)
        transform_ = compose(scaleXOf(t), scaleYOf(t), *n, t.tx, t.ty);
    else if (key == "transform.translation.x" && n)
        transform_.tx = *n;
    else if (key == "transform.translation.y" && n)
        transform_.ty = *n;
    else if (key == "backgroundColor" && std::holds_alternative<Color>(value))
        backgroundColor_ = std::get<Color>(value);
    else if (key == "cornerRadius" && n)
        setCornerRadius(*n);
    else if (key == "borderWidth" && n)
        setBorderWidth(*n);
    else if (key == "borderColor" && std::holds_alternative<Color>(value))
        borderColor_ = std::get<Color>(value);
    else if (key == "shadowColor" && std::holds_alternative<Color>(value))
        shadowColor_ = std::get<Color>(value);
    else if (key == "shadowOpacity" && n)
        setShadowOpacity(*n);
    else if (key == "shadowOffset" && std::holds_alternative<Size>(value))
        shadowOffset_ = std::get<Size>(value);
    else if (key == "shadowRadius" && n)
        setShadowRadius(*n);
    else
        return false;
    return true;
}

std::shared_ptr<Layer> Layer::presentationLayer(double now) const
{
    std::shared_ptr<Layer> shown = cloneProperties();
    // Applied in list order, so where two animations set the same property the later one has the
    // last word. The model layer is passed along unchanged.
    for (const auto& entry : animations_)
        entry.second->apply(*shown, *this, now);
    return shown;
}

// A snapshot of the whole tree at `now`, with animated values written in as plain properties; the
// copies carry no animations, so they look the same whenever they are rendered.
std::shared_ptr<Layer> Layer::frozenCopy(double now) const
{
    std::shared_ptr<Layer> copy = shownCopy(now);
    freezeTreeInto(*copy, now);
    return copy;
}

std::shared_ptr<Layer> Layer::shownCopy(double now) const
{
    return animations_.empty() ? cloneProperties() : presentationLayer(now);
}

void Layer::freezeTreeInto(Layer& copy, double now) const
{
    copy.sublayers_.reserve(sublayers_.size());
    for (const auto& child : sublayers_) {
        std::shared_ptr<Layer> shown = child->shownCopy(now);
        // What render() leaves out is not copied.
        if (shown->hidden_ || shown->opacity_ <= 0)
            continue;
        // Recursion goes through the model child, because the shown copy has no sublayers of its
        // own to walk.
        child->freezeTreeInto(*shown, now);
        shown->superlayer_ = copy.weak_from_this();
        copy.sublayers_.push_back(std::move(shown));
    }
    // Replaces the mask taken over with the properties, so that the snapshot does not reach into
    // the live mask.
    if (mask_)
        copy.mask_ = mask_->frozenCopy(now);
    // The copy is drawn on another thread.
    copy.threadChecker_.detach();
}

void Layer::renderContent(GraphicsContext& context) const
{
    const Rect& b = bounds_;
    if (backgroundColor_ && !backgroundColor_->isClear()) {
        context.setFillColor(*backgroundColor_);
        context.fillPath(BezierPath::roundedRect(b, cornerRadius_));
    }
    if (contents_ && !contents_->isNull())
        context.drawImage(*contents_, contentRect(contentsGravity_, contents_->size(), b));
    if (recording_) {
        context.save();
        // A recording of 100 by 50 fitted to a target of 200 by 50 is scaled by 2 across and 1
        // down.
        Rect target = contentRect(contentsGravity_, recordedSize_, b);
        context.translate(target.origin.x, target.origin.y);
        // A drawing squeezed into no width or height shows nothing (the context clips it away).
        if (recordedSize_.width > 0 && recordedSize_.height > 0)
            context.scale(target.size.width / recordedSize_.width, target.size.height / recordedSize_.height);
        // The recording starts at the bounds origin, not at zero, so this brings its top left
        // corner onto the target's.
        context.translate(-b.origin.x, -b.origin.y);
        paintRecording(context.cairo(), recording_.get());
        context.restore();
    }
    // Drawn last, so a subclass's shape or gradient lies over the background, contents and
    // recording.
    drawInContext(context);
}

void Layer::render(GraphicsContext& context, double now) const
{
    render(context, now, 1.0);
}

void Layer::render(GraphicsContext& context, double now, double inheritedOpacity) const
{
    std::shared_ptr<Layer> shown = animations_.empty() ? nullptr : presentationLayer(now);
    const Layer& p = shown ? *shown : *this;
    if (p.hidden_ || p.opacity_ <= 0)
        return;
    context.save();
    // Points pass through these calls from last to first: anchor to the origin, transform, then
    // position, as in convertToSuperlayer.
    context.translate(p.position_.x, p.position_.y);
    context.concat(p.transform_);
    context.translate(-(p.bounds_.origin.x + p.anchorPoint_.x * p.bounds_.size.width),
                      -(p.bounds_.origin.y + p.anchorPoint_.y * p.bounds_.size.height));
    renderComposite(p, context, now, inheritedOpacity);
    context.restore();
}

// Draws the layer with its bounds origin at the context's origin, leaving out position, transform
// and the hidden check. Its own opacity still applies.
void Layer::renderInContext(GraphicsContext& context, double now) const
{
    std::shared_ptr<Layer> shown = animations_.empty() ? nullptr : presentationLayer(now);
    const Layer& p = shown ? *shown : *this;
    context.save();
    context.translate(-p.bounds_.origin.x, -p.bounds_.origin.y);
    renderComposite(p, context, now, 1.0);
    context.restore();
}

void Layer::renderComposite(const Layer& p, GraphicsContext& context, double now, double inheritedOpacity) const
{
    // The inherited part is below 1 only under an ancestor without group opacity: 0.5 within 0.5
    // gives 0.25.
    const double opacity = p.opacity_ * inheritedOpacity;
    const bool shadowed = p.shadowOpacity_ > 0 && !p.shadowColor_.isClear();
    auto fillShadowPath = [&] {
        context.setFillColor(Color::black());
        context.fillPath(*p.shadowPath_);
    };
    // A shadow without a path has the shape of the composed layer, so the layer is composed first.
    // Without group opacity, the layer's own drawing and each sublayer are faded one by one.
    const bool grouped = (opacity < 1 && p.allowsGroupOpacity_) || mask_ || (shadowed && !p.shadowPath_);
    cairo_t* cr = context.cairo();
    if (!grouped) {
        // Drawn first, so it lies beneath the layer. Here the shadow is sure to have a path, as
        // one without would have made the layer grouped.
        if (shadowed)
            drawFaded(context, opacity, [&] { p.drawShadow(context, fillShadowPath); });
        renderTree(p, context, now, opacity);
        return;
    }
    cairo_push_group(cr);
    // Drawn at full strength because the opacity is applied once, to the finished group, at the
    // end; passing it down as well would fade the content twice.
    renderTree(p, context, now, 1.0);
    cairo_pattern_t* content = cairo_pop_group(cr);
    if (mask_) {
        // The mask is drawn in this layer's bounds coordinates. cairo_mask uses the alpha of the
        // result, so the mask's colours do not show.
        cairo_push_group(cr);
        mask_->render(context, now);
        cairo_pattern_t* maskPattern = cairo_pop_group(cr);
        cairo_push_group(cr);
        cairo_set_source(cr, content);
        cairo_mask(cr, maskPattern);
        // Each pattern from cairo_pop_group is owned here and released once: the unmasked content
        // goes before the variable takes the masked one.
        cairo_pattern_destroy(maskPattern);
        cairo_pattern_destroy(content);
        content = cairo_pop_group(cr);
    }
    if (shadowed) {
        // The opacity applies to the shadow and the layer together.
        auto paintContent = [&] {
            cairo_set_source(cr, content);
            cairo_paint(cr);
        };
        // Comes after the mask, so a shadow without a path follows the masked shape.
        cairo_push_group(cr);
        if (p.shadowPath_)
            p.drawShadow(context, fillShadowPath);
        else
            p.drawShadow(context, paintContent);
        paintContent();
        cairo_pattern_destroy(content);
        content = cairo_pop_group(cr);
    }
    cairo_set_source(cr, content);
    cairo_paint_with_alpha(cr, opacity);
    cairo_pattern_destroy(content);
}

void Layer::renderTree(const Layer& p, GraphicsContext& context, double now, double opacity) const
{
    // Each part drawn here is faded by `opacity` on its own (below 1 only without group opacity).
    drawFaded(context, opacity, [&] { p.drawComposed(context); });
    // The tree (sublayers, mask) belongs to this model layer; the copy `p` carries only properties.
    context.save();
    // Clips the sublayers alone: the layer's own content is clipped in drawComposed, and the
    // border is drawn after the restore.
    if (p.masksToBounds_)
        context.clipToPath(BezierPath::roundedRect(p.bounds_, p.cornerRadius_));
    for (const auto& child : sublayers_)
        child->render(context, now, opacity);
    context.restore();
    if (p.borderWidth_ > 0) {
        drawFaded(context, opacity, [&] {
            // A stroke is centred on its path, so half the width is taken off to keep the border
            // inside the bounds. Width 4 and corner radius 10 give a path inset by 2 with radius
            // 8; a radius under half the width becomes 0.
            BezierPath border = BezierPath::roundedRect(p.bounds_.insetBy(p.borderWidth_ / 2, p.borderWidth_ / 2),
                                                        std::max(0.0, p.cornerRadius_ - p.borderWidth_ / 2));
            border.setLineWidth(p.borderWidth_);
            context.setStrokeColor(p.borderColor_);
            context.strokePath(border);
        });
    }
}

// Called on the shown copy, so animated shadow values count. With masksToBounds_ the shadow is cut
// at the bounds as well. A colour alpha of 0.5 and a shadow opacity of 0.5 draw at 0.25.
void Layer::drawShadow(GraphicsContext& context, const std::function<void()>& shape) const
{
    context.save();
    if (masksToBounds_)
        context.clipToPath(BezierPath::roundedRect(bounds_, cornerRadius_));
    context.drawShadow(shape, shadowOffset_, shadowRadius_, shadowColor_.withAlpha(shadowColor_.alpha * shadowOpacity_));
    context.restore();
}

void Layer::drawComposed(GraphicsContext& context) const
{
    context.save();
    if (masksToBounds_)
        context.clipToPath(BezierPath::roundedRect(bounds_, cornerRadius_));
    renderContent(context);
    context.restore();
}

// ShapeLayer

std::optional<AnimatableValue> ShapeLayer::valueForKeyPath(std::string_view key) const
{
    if (key == "strokeStart")
        return strokeStart_;
    if (key == "strokeEnd")
        return strokeEnd_;
    if (key == "lineWidth")
        return lineWidth_;
    if (key == "fillColor")
        return fillColor_.value_or(Color::clear());
    if (key == "strokeColor")
        return strokeColor_.value_or(Color::clear());
    return Layer::valueForKeyPath(key);
}

// A key of this class with a value of the wrong type falls through to Layer, which does not know
// it and returns false.
bool ShapeLayer::setValueForKeyPath(std::string_view key, const AnimatableValue& value)
{
    const double* n = asNumber(value);
    if (key == "strokeStart" && n)
        strokeStart_ = *n;
    else if (key == "strokeEnd" && n)
        strokeEnd_ = *n;
    else if (key == "lineWidth" && n)
        setLineWidth(*n);
    else if (key == "fillColor" && std::holds_alternative<Color>(value))
        fillColor_ = std::get<Color>(value);
    else if (key == "strokeColor" && std::holds_alternative<Color>(value))
        strokeColor_ = std::get<Color>(value);
    else
        return Layer::setValueForKeyPath(key, value);
    return true;
}

void ShapeLayer::drawInContext(GraphicsContext& context) const
{
    if (!path_ || path_->isEmpty())
        return;
    if (fillColor_ && !fillColor_->isClear()) {
        // Works on a copy, since the fill rule is a setting of the path and this const method must
        // leave path_ alone.
        BezierPath fill = *path_;
        fill.setUsesEvenOddFillRule(fillRule_ == FillRule::EvenOdd);
        context.setFillColor(*fillColor_);
        context.fillPath(fill);
    }
    if (strokeColor_ && !strokeColor_->isClear() && lineWidth_ > 0) {
        // The start and end trim the stroke alone; the fill above covers the whole path.
        BezierPath stroke = path_->trimmed(strokeStart_, strokeEnd_);
        stroke.setLineWidth(lineWidth_);
        stroke.setLineCapStyle(lineCap_);
        stroke.setLineJoinStyle(lineJoin_);
        stroke.setLineDash(dash_, 0);
        context.setStrokeColor(*strokeColor_);
        context.strokePath(stroke);
    }
}

// GradientLayer

std::optional<AnimatableValue> GradientLayer::valueForKeyPath(std::string_view key) const
{
    if (key == "startPoint")
        return startPoint_;
    if (key == "endPoint")
        return endPoint_;
    return Layer::valueForKeyPath(key);
}

bool GradientLayer::setValueForKeyPath(std::string_view key, const AnimatableValue& value)
{
    if (key == "startPoint" && std::holds_alternative<Point>(value))
        startPoint_ = std::get<Point>(value);
    else if (key == "endPoint" && std::holds_alternative<Point>(value))
        endPoint_ = std::get<Point>(value);
    else
        return Layer::setValueForKeyPath(key, value);
    return true;
}

void GradientLayer::drawInContext(GraphicsContext& context) const
{
    if (colors_.empty())
        return;
    const Rect& b = bounds();
    // Start and end are given as fractions of the bounds: (0.5, 1) in bounds (0, 0, 200, 100) is
    // the point (100, 100).
    auto at = [&](Point unit) {
        return Point{b.origin.x + unit.x * b.size.width, b.origin.y + unit.y * b.size.height};
    };
    // Locations are used only when there is one for each colour; otherwise an empty list is
    // passed.
    Gradient gradient{colors_, locations_.size() == colors_.size() ? locations_ : std::vector<double>{}};
    context.save();
    // Needed because the extended end colours would otherwise paint beyond the layer.
    context.clipToRect(b);
    Point start = at(startPoint_), end = at(endPoint_);
    // The colours beyond the ends continue the end colours, as a filled layer shows no gaps.
    unsigned extend = GradientDrawsBeforeStartLocation | GradientDrawsAfterEndLocation;
    // The start point is the centre and its distance to the end point the radius: from (0.5, 0.5)
    // to (1, 0.5) in 200 by 100 gives a circle of radius 100.
    if (type_ == Type::Radial)
        context.drawRadialGradient(gradient, start, 0, start, std::hypot(end.x - start.x, end.y - start.y), extend);
    else
        context.drawLinearGradient(gradient, start, end, extend);
    context.restore();
}

} // namespace platform

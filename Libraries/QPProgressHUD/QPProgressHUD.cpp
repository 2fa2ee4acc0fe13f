/*
 * Shows a box with an indicator, texts and a button over a host view and takes it away again. A
 * show passes from showAnimated() through an optional grace delay to showUsingAnimation(); a hide
 * passes from hideAnimated() through an optional minimum display time to hideUsingAnimation() and
 * ends in done(). The two paths share finished_, showStarted_ and the timers, which settle what
 * happens when they overlap. Changes to mode or colour act on the indicator directly, while layout
 * values only mark the constraints, which updateConstraints() later builds anew. init() must run
 * first, because it creates the subviews.
 */
#include "Libraries/QPProgressHUD/QPProgressHUD.h"

#include "Libraries/QPProgressHUD/QPBarProgressView.h"
#include "Libraries/QPProgressHUD/QPRoundProgressView.h"

#include "platform/core/Clock.h"
#include "platform/ui/application/Orientation.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/view/Appearance.h"

#include <cstdio>
#include <cstdlib>

using platform::AffineTransform;
using platform::Color;
using platform::LayoutAttribute;
using platform::LayoutAxis;
using platform::LayoutConstraint;
using platform::LayoutRelation;
using platform::RunLoop;
using platform::View;

namespace {

constexpr double kPadding = 4.0;
constexpr double kAnimationDuration = 0.3;
// One below the 999 that holds the box inside the overlay's margins, so a long text is squeezed
// before the box is pushed past them.
constexpr double kIndicatorCompressionResistance = 998;

// Stops the program: the overlay's state is only ever touched from the main thread.
void assertion(bool condition, const char* message)
{
    if (condition)
        return;
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// Lets styled() ask whether a proxy sets the spinner's colour; the round and bar views bring their
// own properties for this.
const platform::AppearanceProperty<platform::ActivityIndicatorView, Color> kActivityIndicatorColor{
    "color", [](const platform::ActivityIndicatorView& v) { return std::optional<Color>(v.color()); },
    [](platform::ActivityIndicatorView& v, const Color& c) { v.setColor(c); }};

// Whether a proxy styles `property` of views of type T inside an overlay.
template <typename T, typename V>
bool styled(const platform::AppearanceProperty<T, V>& property)
{
    return platform::Appearance<T>::template appearanceWhenContainedIn<QPProgressHUD>().valueFor(property).has_value();
}

// A view without natural size, such as an empty label, counts as absent and gets no gap. One zero
// dimension alone doesn't make it absent.
bool isVisibleForPadding(const View& view)
{
    const platform::Size size = view.intrinsicContentSize();
    return !view.isHidden() && !(size.width == 0 && size.height == 0);
}

// A null view matches neither cast, so calling this without an indicator does nothing. Spinners
// and other views without a progress are passed over in the same way.
void setProgressOn(View* view, float progress)
{
    if (auto* round = dynamic_cast<QPRoundProgressView*>(view))
        round->setProgress(progress);
    else if (auto* bar = dynamic_cast<QPBarProgressView*>(view))
        bar->setProgress(progress);
}

// Builds "a's attribute = b's attribute + constant", or the inequality, with a fixed multiplier of
// 1.
std::shared_ptr<LayoutConstraint> relate(const std::shared_ptr<View>& a, LayoutAttribute attribute, LayoutRelation relation,
                                         const std::shared_ptr<View>& b, LayoutAttribute other, double constant = 0)
{
    return LayoutConstraint::make(a, attribute, relation, b, other, 1.0, constant);
}

std::vector<std::shared_ptr<LayoutConstraint>> visualFormat(const char* format, double margin, const char* name,
                                                            const std::shared_ptr<View>& view)
{
    auto constraints = LayoutConstraint::constraintsWithVisualFormat(format, 0, {{"margin", margin}}, {{name, view}});
    // Stops the program when a format yields no constraints, so value() below is reached only with
    // a result.
    assertion(static_cast<bool>(constraints), "the overlay's layout formats are fixed");
    return constraints.value();
}

} // namespace

// Unlike the standard assert, this check stays active in every build.
void QPProgressHUD::assertMainThread()
{
    assertion(RunLoop::isMainThread(), "QPProgressHUD needs to be accessed on the main thread.");
}

QPProgressHUD::QPProgressHUD(const platform::Rect& frame) : View(frame) {}

std::shared_ptr<QPProgressHUD> QPProgressHUD::initWithView(const std::shared_ptr<View>& view)
{
    assertion(view != nullptr, "View must not be nil.");
    // Takes the size of the view but doesn't add the overlay to it; that is left to the caller.
    return View::make<QPProgressHUD>(view->bounds());
}

QPProgressHUD::~QPProgressHUD()
{
    // The link's handler holds only a weak reference, so the overlay can be destroyed while the
    // link still runs.
    if (progressObjectDisplayLink_)
        progressObjectDisplayLink_->invalidate();
}

void QPProgressHUD::init()
{
    View::init();
    setOpaque(false);
    setBackgroundColor(Color::clear());
    // The overlay stays invisible until showUsingAnimation() raises this alpha, even if it's added
    // to a view earlier.
    setAlpha(0.0);
    setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    layer()->setAllowsGroupOpacity(false);
    // The subviews must exist before updateIndicators(), which puts the indicator into the box and
    // colours the labels and the button.
    setupViews();
    updateIndicators();
    // The overlay holds the observer, so a strong reference in its handler could keep the overlay
    // alive for good.
    std::weak_ptr<View> weak = weak_from_this();
    orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationDidChangeStatusBarOrientationNotification, nullptr, nullptr,
        [weak](const platform::Notification&) {
            if (auto self = std::static_pointer_cast<QPProgressHUD>(weak.lock()); self && self->superview())
                self->updateForCurrentOrientation();
        });
}

void QPProgressHUD::setupViews()
{
    backgroundView_ = QPBackgroundView::make(bounds());
    backgroundView_->setStyle(QPBackgroundView::SolidColor);
    // setStyle() has just painted the view's default colour; this makes the background transparent
    // without changing its color().
    backgroundView_->setBackgroundColor(Color::clear());
    backgroundView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    backgroundView_->setAlpha(0.0);
    addSubview(backgroundView_);

    bezelView_ = QPBackgroundView::make();
    // The box is placed by the constraints from updateConstraints(), unlike the background, which
    // follows the overlay's size through its resizing mask.
    bezelView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    bezelView_->layer()->setCornerRadius(5.0);
    bezelView_->setAlpha(0.0);
    addSubview(bezelView_);

    label_ = platform::Label::make();
    label_->setTextAlignment(platform::TextAlignment::Center);
    label_->setTextColor(contentColor_);
    label_->setFont(platform::Font::boldSystemFont(16));
    label_->setOpaque(false);
    label_->setBackgroundColor(Color::clear());

    detailsLabel_ = platform::Label::make();
    detailsLabel_->setTextAlignment(platform::TextAlignment::Center);
    detailsLabel_->setTextColor(contentColor_);
    // Zero sets no line limit, so a long details text wraps.
    detailsLabel_->setNumberOfLines(0);
    detailsLabel_->setFont(platform::Font::boldSystemFont(12));
    detailsLabel_->setOpaque(false);
    detailsLabel_->setBackgroundColor(Color::clear());

    button_ = QPProgressHUDRoundedButton::make();
    button_->setTitleFont(platform::Font::boldSystemFont(12));
    button_->setTitleColor(contentColor_, platform::ControlStateNormal);

    for (const std::shared_ptr<View>& view : {std::shared_ptr<View>(label_), std::shared_ptr<View>(detailsLabel_),
                                              std::shared_ptr<View>(button_)}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        view->setContentCompressionResistancePriority(kIndicatorCompressionResistance, LayoutAxis::Horizontal);
        view->setContentCompressionResistancePriority(kIndicatorCompressionResistance, LayoutAxis::Vertical);
        bezelView_->addSubview(view);
    }
    // The spacers are hidden but still take part in layout. Being equally high, they keep the
    // content vertically centred when a minimum size or the square rule makes the box taller than
    // its content.
    topSpacer_ = platform::makeView();
    bottomSpacer_ = platform::makeView();
    for (const auto& spacer : {topSpacer_, bottomSpacer_}) {
        spacer->setTranslatesAutoresizingMaskIntoConstraints(false);
        spacer->setHidden(true);
        bezelView_->addSubview(spacer);
    }
}

// MARK: Class operations

std::shared_ptr<QPProgressHUD> QPProgressHUD::showHUDAddedTo(const std::shared_ptr<View>& view, bool animated)
{
    auto hud = initWithView(view);
    // The overlay leaves the view by itself after hiding, so the caller needn't keep the returned
    // pointer.
    hud->setRemoveFromSuperViewOnHide(true);
    // Adding comes before showing, so that didMoveToSuperview() has fitted the frame to the host
    // when the animation starts.
    view->addSubview(hud);
    hud->showAnimated(animated);
    return hud;
}

bool QPProgressHUD::hideHUDForView(const std::shared_ptr<View>& view, bool animated)
{
    // Acts on the topmost overlay only; others under the same view stay as they are.
    auto hud = HUDForView(view);
    if (!hud)
        return false;
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hideAnimated(animated);
    return true;
}

std::shared_ptr<QPProgressHUD> QPProgressHUD::HUDForView(const std::shared_ptr<View>& view)
{
    const auto& subviews = view->subviews();
    // Searches from the back, because the last subview lies on top. With two overlays in the view,
    // the upper one is returned.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (auto hud = std::dynamic_pointer_cast<QPProgressHUD>(*it))
            return hud;
    return nullptr;
}

// MARK: Showing and hiding

platform::RunLoop::TaskToken QPProgressHUD::schedule(double seconds, std::function<void(QPProgressHUD&)> handler)
{
    // The task holds a strong reference, so the overlay outlives its last outside owner while a
    // timer is pending.
    auto self = std::static_pointer_cast<QPProgressHUD>(shared_from_this());
    return RunLoop::main().postDelayed(seconds, [self, handler = std::move(handler)] { handler(*self); });
}

void QPProgressHUD::cancel(platform::RunLoop::TaskToken& token)
{
    if (token)
        RunLoop::main().cancel(token);
    // Zero marks "no task", which makes a repeated cancel harmless.
    token = 0;
}

void QPProgressHUD::showAnimated(bool animated)
{
    assertMainThread();
    // A hide still waiting for its minimum display time belongs to the previous show and would
    // otherwise end this one.
    cancel(minShowTimer_);
    useAnimation_ = animated;
    finished_ = false;
    hiddenReported_ = false;
    if (graceTime_ > 0) {
        // With a grace time of 0.5, a hide after 0.2 cancels this timer and the box never appears,
        // which spares short tasks a flicker.
        graceTimer_ = schedule(graceTime_, [](QPProgressHUD& hud) {
            if (!hud.finished_)
                hud.showUsingAnimation(hud.useAnimation_);
        });
        return;
    }
    showUsingAnimation(animated);
}

void QPProgressHUD::showUsingAnimation(bool animated)
{
    // Stops a hide animation that is still running. If its completion arrives later, done()
    // doesn't hide the overlay, because finished_ is false again.
    bezelView_->layer()->removeAllAnimations();
    backgroundView_->layer()->removeAllAnimations();
    // A delayed hide left over from an earlier show must not end this one.
    cancel(hideDelayTimer_);
    // Start of the minimum display time, taken from a monotonic clock so that changes to the wall
    // clock don't distort it. It also tells the hide path that the box has really appeared.
    showStarted_ = platform::Clock::current().monotonicSeconds();
    setAlpha(1.0);
    setNSProgressDisplayLinkEnabled(true);
    if (animated) {
        animateIn(true, animationType_, nullptr);
    } else {
        // The fades act on the box and the background separately, so the box can stop at opacity_
        // while the overlay itself has alpha 1.
        bezelView_->setAlpha(opacity_);
        backgroundView_->setAlpha(1.0);
    }
}

void QPProgressHUD::hideAnimated(bool animated)
{
    assertMainThread();
    // Without this a show still in its grace time could appear after the hide.
    cancel(graceTimer_);
    useAnimation_ = animated;
    // Set even when the hide is postponed below, since the request already stands.
    finished_ = true;
    if (minShowTime_ > 0 && showStarted_) {
        const double shown = platform::Clock::current().monotonicSeconds() - *showStarted_;
        if (shown < minShowTime_) {
            // Waits for the rest only: with a minimum of 1.0 and 0.3 already shown, the hide
            // starts in 0.7. A box that never appeared has no start time and skips the wait.
            minShowTimer_ = schedule(minShowTime_ - shown, [](QPProgressHUD& hud) {
                hud.hideUsingAnimation(hud.useAnimation_);
            });
            return;
        }
    }
    hideUsingAnimation(animated);
}

void QPProgressHUD::hideAnimatedAfterDelay(bool animated, double delay)
{
    // Scheduled on the main run loop, which only the main thread may touch here.
    assertMainThread();
    // The handler goes through hideAnimated(), so the minimum display time still applies once the
    // delay is over.
    hideDelayTimer_ = schedule(delay, [animated](QPProgressHUD& hud) { hud.hideAnimated(animated); });
}

void QPProgressHUD::hideUsingAnimation(bool animated)
{
    if (animated && showStarted_) {
        // Cleared before the animation starts, so a second hide during the fade takes the direct
        // path below and finishes at once.
        showStarted_.reset();
        auto self = std::static_pointer_cast<QPProgressHUD>(shared_from_this());
        // The captured pointer keeps the overlay alive until the animation has ended and done()
        // has run.
        animateIn(false, animationType_, [self](bool) { self->done(); });
        return;
    }
    showStarted_.reset();
    bezelView_->setAlpha(0.0);
    // The background keeps full alpha here; done() hides it together with the whole overlay.
    backgroundView_->setAlpha(1.0);
    done();
}

void QPProgressHUD::animateIn(bool animatingIn, long type, std::function<void(bool)> completion)
{
    // Plain zoom grows in and shrinks out: the box goes from 0.5 to 1 on show and back to 0.5 on
    // hide. An explicit ZoomIn also starts from 0.5 but leaves by growing to 1.5, and ZoomOut is
    // the reverse. Other types only fade.
    if (type == QPProgressHUDAnimationZoom)
        type = animatingIn ? QPProgressHUDAnimationZoomIn : QPProgressHUDAnimationZoomOut;
    const AffineTransform small = AffineTransform::makeScale(0.5, 0.5);
    const AffineTransform large = AffineTransform::makeScale(1.5, 1.5);
    // The starting scale is set only while the box is invisible. A show that interrupts a hide
    // goes on from the current scale instead of jumping.
    if (animatingIn && bezelView_->alpha() == 0.0) {
        if (type == QPProgressHUDAnimationZoomIn)
            bezelView_->setTransform(small);
        else if (type == QPProgressHUDAnimationZoomOut)
            bezelView_->setTransform(large);
    }
    // The change block captures locals by reference, so it relies on being run before this call
    // returns, as UIKit does with its animation blocks.
    View::animateWithSpring(
        kAnimationDuration, 0, 1.0, 0, platform::AnimationOptionBeginFromCurrentState,
        [&] {
            if (animatingIn)
                bezelView_->setTransform(AffineTransform::identity());
            else if (type == QPProgressHUDAnimationZoomOut)
                bezelView_->setTransform(small);
            else if (type == QPProgressHUDAnimationZoomIn)
                bezelView_->setTransform(large);
            bezelView_->setAlpha(animatingIn ? opacity_ : 0.0);
            backgroundView_->setAlpha(animatingIn ? 1.0 : 0.0);
        },
        std::move(completion));
}

void QPProgressHUD::done()
{
    cancel(hideDelayTimer_);
    setNSProgressDisplayLinkEnabled(false);
    // Reported once per show request, and only when the overlay did hide: a show that cut the hide
    // animation short leaves it visible, and a second hide of the same cycle has nothing to add.
    if (!finished_ || hiddenReported_)
        return;
    hiddenReported_ = true;
    setAlpha(0.0);
    // Removal from the superview may drop the last outside reference, and the completion and the
    // delegate call below still need the object.
    auto self = std::static_pointer_cast<QPProgressHUD>(shared_from_this());
    if (removeFromSuperViewOnHide_)
        removeFromSuperview();
    // Runs after the removal and before the delegate is told. The block isn't cleared, so it runs
    // again when a later show of the same overlay ends.
    if (completionBlock_)
        completionBlock_();
    if (auto d = delegate())
        d->hudWasHidden(*this);
}

// MARK: Indicator and colours

void QPProgressHUD::updateIndicators()
{
    // Takes the old indicator out of the box before installing the new one; a null view leaves the
    // box without an indicator.
    auto replace = [this](std::shared_ptr<View> view) {
        if (indicator_)
            indicator_->removeFromSuperview();
        indicator_ = std::move(view);
        if (indicator_)
            bezelView_->addSubview(indicator_);
    };
    const bool isActivity = dynamic_cast<platform::ActivityIndicatorView*>(indicator_.get()) != nullptr;
    const bool isRound = dynamic_cast<QPRoundProgressView*>(indicator_.get()) != nullptr;
    switch (mode_) {
    case QPProgressHUDModeIndeterminate:
        if (!isActivity) {
            auto spinner = platform::ActivityIndicatorView::make(platform::ActivityIndicatorStyle::WhiteLarge);
            spinner->startAnimating();
            replace(spinner);
        }
        break;
    case QPProgressHUDModeDeterminate:
    case QPProgressHUDModeAnnularDeterminate:
        // Switching between the two round modes keeps the existing view and changes only how it
        // draws.
        if (!isRound)
            replace(QPRoundProgressView::make());
        // Set both ways: a round view kept from the annular mode draws a pie again.
        static_cast<QPRoundProgressView&>(*indicator_).setAnnular(mode_ == QPProgressHUDModeAnnularDeterminate);
        break;
    case QPProgressHUDModeDeterminateHorizontalBar:
        replace(QPBarProgressView::make());
        break;
    case QPProgressHUDModeCustomView:
        // A null custom view is allowed and simply removes the previous indicator.
        if (customView_ != indicator_)
            replace(customView_);
        break;
    case QPProgressHUDModeText:
        replace(nullptr);
        break;
    default:
        // An unknown mode keeps the indicator that is already there.
        break;
    }
    if (indicator_) {
        indicator_->setTranslatesAutoresizingMaskIntoConstraints(false);
        // A new indicator has to be given the stored progress here, because setProgress() ignores
        // a value equal to the stored one.
        setProgressOn(indicator_.get(), progress_);
        indicator_->setContentCompressionResistancePriority(kIndicatorCompressionResistance, LayoutAxis::Horizontal);
        indicator_->setContentCompressionResistancePriority(kIndicatorCompressionResistance, LayoutAxis::Vertical);
    }
    updateViewsForColor(contentColor_);
    // The constraints still describe the old set of views, so they must be rebuilt, not just
    // adjusted.
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void QPProgressHUD::updateViewsForColor(const Color& color)
{
    label_->setTextColor(color);
    detailsLabel_->setTextColor(color);
    button_->setTitleColor(color, platform::ControlStateNormal);
    // Three sources are ranked for the indicator: a style set through an appearance proxy wins,
    // then activityIndicatorColor_, then the content colour. The labels and the button always take
    // the content colour.
    const Color k = activityIndicatorColor_.value_or(color);
    if (auto* spinner = dynamic_cast<platform::ActivityIndicatorView*>(indicator_.get())) {
        if (!styled(kActivityIndicatorColor))
            spinner->setColor(k);
    } else if (auto* round = dynamic_cast<QPRoundProgressView*>(indicator_.get())) {
        if (!styled(QPRoundProgressView::progressTintColorProperty))
            round->setProgressTintColor(k);
        // The ring's background uses the same colour at alpha 0.1, so it stays fainter than the
        // progress.
        if (!styled(QPRoundProgressView::backgroundTintColorProperty))
            round->setBackgroundTintColor(k.withAlpha(0.1));
    } else if (auto* bar = dynamic_cast<QPBarProgressView*>(indicator_.get())) {
        if (!styled(QPBarProgressView::progressColorProperty))
            bar->setProgressColor(k);
        if (!styled(QPBarProgressView::lineColorProperty))
            bar->setLineColor(k);
    } else if (indicator_) {
        indicator_->setTintColor(k);
    }
}

// MARK: Setters

void QPProgressHUD::setMode(long mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    updateIndicators();
}

void QPProgressHUD::setCustomView(std::shared_ptr<View> view)
{
    if (view == customView_)
        return;
    customView_ = std::move(view);
    // In other modes the view is only stored; setMode() installs it when the custom mode is
    // chosen.
    if (mode_ == QPProgressHUDModeCustomView)
        updateIndicators();
}

void QPProgressHUD::setContentColor(const Color& color)
{
    if (color == contentColor_)
        return;
    contentColor_ = color;
    updateViewsForColor(color);
}

void QPProgressHUD::setOffset(platform::Point offset)
{
    if (offset == offset_)
        return;
    offset_ = offset;
    // The offset is built into the centring constraints as their constant, so moving the box needs
    // a rebuild.
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void QPProgressHUD::setMargin(double margin)
{
    if (margin == margin_)
        return;
    margin_ = margin;
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void QPProgressHUD::setMinSize(platform::Size size)
{
    if (size == minSize_)
        return;
    minSize_ = size;
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void QPProgressHUD::setSquare(bool square)
{
    if (square == square_)
        return;
    square_ = square;
    setNeedsUpdateConstraints();
    setNeedsLayout();
}

void QPProgressHUD::setProgress(float progress)
{
    if (progress == progress_)
        return;
    progress_ = progress;
    // The value is kept even when the current indicator can't show it, and updateIndicators()
    // hands it to the next one.
    setProgressOn(indicator_.get(), progress);
}

void QPProgressHUD::setProgressObject(std::shared_ptr<platform::Progress> progress)
{
    if (progress == progressObject_)
        return;
    progressObject_ = std::move(progress);
    // Passing true is right for a null object as well: the method below then stops the link
    // instead of starting it.
    setNSProgressDisplayLinkEnabled(true);
}

void QPProgressHUD::setNSProgressDisplayLinkEnabled(bool enabled)
{
    if (enabled && progressObject_) {
        // A running link is reused, since its handler reads progressObject_ afresh on each tick
        // and so follows a replaced object.
        if (!progressObjectDisplayLink_) {
            // The overlay owns the link, so the handler takes a weak reference to avoid a cycle.
            std::weak_ptr<View> weak = weak_from_this();
            progressObjectDisplayLink_ = platform::DisplayLink::make([weak](platform::DisplayLink&) {
                if (auto self = std::static_pointer_cast<QPProgressHUD>(weak.lock()))
                    self->updateProgressFromProgressObject();
            });
            progressObjectDisplayLink_->addToRunLoop(RunLoop::main());
        }
        return;
    }
    if (progressObjectDisplayLink_)
        progressObjectDisplayLink_->invalidate();
    progressObjectDisplayLink_.reset();
}

void QPProgressHUD::updateProgressFromProgressObject()
{
    // Polling from the display link keeps view updates on the main thread and limits them to one
    // per tick; setProgress() drops unchanged values.
    if (progressObject_)
        setProgress(static_cast<float>(progressObject_->fractionCompleted()));
}

// MARK: Layout

void QPProgressHUD::updateConstraints()
{
    const std::shared_ptr<View> self = shared_from_this();
    const std::shared_ptr<View> bezel = bezelView_;
    // The order is the order on screen, from top to bottom. The indicator, if there is one, goes
    // in right after the top spacer.
    std::vector<std::shared_ptr<View>> subviews{topSpacer_, label_, detailsLabel_, button_, bottomSpacer_};
    if (indicator_)
        subviews.insert(subviews.begin() + 1, indicator_);

    // Passes copies, because removing constraints changes the very list that constraints()
    // returns.
    removeConstraints(std::vector(constraints()));
    topSpacer_->removeConstraints(std::vector(topSpacer_->constraints()));
    bottomSpacer_->removeConstraints(std::vector(bottomSpacer_->constraints()));
    // Removes only what the last run added to the box, so constraints put on it from elsewhere
    // survive.
    if (!bezelConstraints_.empty())
        bezel->removeConstraints(bezelConstraints_);
    bezelConstraints_.clear();

    std::vector<std::shared_ptr<LayoutConstraint>> centring{
        relate(bezel, LayoutAttribute::CenterX, LayoutRelation::Equal, self, LayoutAttribute::CenterX, offset_.x),
        relate(bezel, LayoutAttribute::CenterY, LayoutRelation::Equal, self, LayoutAttribute::CenterY, offset_.y),
    };
    // Weaker than the margins at 999, so a large offset moves the box only until it meets the
    // margin instead of pushing it off the overlay.
    for (const auto& c : centring)
        c->setPriority(998);
    addConstraints(centring);
    for (const char* format : {"|-(>=margin)-[bezel]-(>=margin)-|", "V:|-(>=margin)-[bezel]-(>=margin)-|"}) {
        auto edges = visualFormat(format, margin_, "bezel", bezel);
        for (const auto& c : edges)
            c->setPriority(999);
        addConstraints(edges);
    }

    std::vector<std::shared_ptr<LayoutConstraint>> list;
    auto add = [&list](std::shared_ptr<LayoutConstraint> c, double priority = platform::kLayoutPriorityRequired) {
        c->setPriority(priority);
        list.push_back(std::move(c));
    };
    if (!(minSize_.width == 0 && minSize_.height == 0)) {
        // At 997 the minimum size gives way to the margins: a minimum width of 500 in an overlay
        // 320 wide with margin 20 leaves a box of at most 280.
        add(LayoutConstraint::make(bezel, LayoutAttribute::Width, LayoutRelation::GreaterThanOrEqual, nullptr,
                                   LayoutAttribute::NotAnAttribute, 1, minSize_.width), 997);
        add(LayoutConstraint::make(bezel, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, nullptr,
                                   LayoutAttribute::NotAnAttribute, 1, minSize_.height), 997);
    }
    if (square_)
        add(relate(bezel, LayoutAttribute::Height, LayoutRelation::Equal, bezel, LayoutAttribute::Width), 997);

    // The spacers supply the inner margin above and below the content, which is why they're at
    // least margin_ high.
    for (const auto& spacer : {topSpacer_, bottomSpacer_})
        spacer->addConstraint(LayoutConstraint::make(spacer, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual,
                                                     nullptr, LayoutAttribute::NotAnAttribute, 1, margin_));
    add(relate(topSpacer_, LayoutAttribute::Height, LayoutRelation::Equal, bottomSpacer_, LayoutAttribute::Height));

    std::vector<std::shared_ptr<LayoutConstraint>> padding;
    // Each view is centred in the box and hangs from the one above. The first and last are pinned
    // to the box's top and bottom, so the box's height follows from its content.
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        const std::shared_ptr<View>& view = subviews[i];
        add(relate(view, LayoutAttribute::CenterX, LayoutRelation::Equal, bezel, LayoutAttribute::CenterX));
        for (auto& c : visualFormat("|-(>=margin)-[view]-(>=margin)-|", margin_, "view", view))
            add(std::move(c));
        if (i == 0) {
            add(relate(view, LayoutAttribute::Top, LayoutRelation::Equal, bezel, LayoutAttribute::Top));
        } else {
            auto c = relate(view, LayoutAttribute::Top, LayoutRelation::Equal, subviews[i - 1], LayoutAttribute::Bottom);
            add(c);
            // The same constraint object goes into both lists, so updatePaddingConstraints() can
            // change the gap later without a rebuild.
            padding.push_back(c);
        }
        if (i == subviews.size() - 1)
            add(relate(view, LayoutAttribute::Bottom, LayoutRelation::Equal, bezel, LayoutAttribute::Bottom));
    }
    bezel->addConstraints(list);
    // Remembered so that the next run can remove exactly these.
    bezelConstraints_ = std::move(list);
    paddingConstraints_ = std::move(padding);
    updatePaddingConstraints();
    View::updateConstraints();
}

void QPProgressHUD::updatePaddingConstraints()
{
    // Relies on the constraints being in top-to-bottom order, and records whether something
    // visible lies further up. With an indicator, an empty label and a details text, the gaps are
    // 0 above the indicator, 0 above the label and 4 above the details, so the empty label leaves
    // no double gap.
    bool hasVisibleAncestors = false;
    for (const auto& padding : paddingConstraints_) {
        auto first = padding->firstItem();
        auto second = padding->secondItem();
        if (!first || !second)
            continue;
        const bool firstVisible = isVisibleForPadding(*first);
        const bool secondVisible = isVisibleForPadding(*second);
        const double constant = firstVisible && (secondVisible || hasVisibleAncestors) ? kPadding : 0.0;
        // Unchanged constants are left alone, so a layout pass doesn't needlessly invalidate the
        // layout.
        if (padding->constant() != constant)
            padding->setConstant(constant);
        hasVisibleAncestors |= secondVisible;
    }
}

void QPProgressHUD::layoutSubviews()
{
    // While a rebuild is pending, the stored constraints may refer to a replaced indicator, and
    // updateConstraints() will set the gaps itself. Otherwise they're refreshed before the base
    // class lays out, so new text sizes count in this pass.
    if (!needsUpdateConstraints())
        updatePaddingConstraints();
    View::layoutSubviews();
}

// Also reached on removal, when there is no superview and the frame stays as it is.
void QPProgressHUD::didMoveToSuperview() { updateForCurrentOrientation(); }

void QPProgressHUD::updateForCurrentOrientation()
{
    // The host's bounds are in the coordinates the overlay's frame uses, so the overlay covers the
    // host exactly.
    if (auto host = superview())
        setFrame(host->bounds());
}

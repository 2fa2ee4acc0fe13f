#pragma once
// QPProgressHUD: a heads-up progress overlay laid over a host view. It covers the host's bounds with
// a background view that can dim it, and shows in the centre a rounded blurred box (the bezel)
// holding, top to bottom, an indicator, a bold label, a multi-line details label and a button.
//
// Modes (what the indicator slot shows):
//   0 indeterminate  the large activity indicator, spinning
//   1 determinate    a round pie progress view
//   2 bar            a horizontal bar progress view
//   3 annular        a round ring progress view
//   4 custom view    customView
//   5 text           no indicator
//
// Showing and hiding is a small state machine on the run loop's clock:
//   hidden --show--> waiting for grace (graceTime > 0) --grace timer--> visible
//   visible --hide--> held by minimum time (shown < minShowTime) --timer--> hiding --> hidden
// A hide during the grace time ends the cycle without the overlay ever becoming visible. Showing and
// hiding animate the bezel and the background over 0.3 s (fade, or fade with a zoom). Once hidden,
// the overlay can remove itself from its host and tells completionBlock and the delegate, once per
// show request, and only when it really is hidden: a show that cuts a hide short is not reported.
//
// A progress object, when set, feeds `progress` once per display frame while the overlay is shown.
//
// The application's use:
//   auto hud = QPProgressHUD::showHUDAddedTo(view, true);
//   hud->backgroundView()->setColor(Color::fromWhite(0, 0.35));
//   ...
//   QPProgressHUD::hideHUDForView(view, true);
//
// Thread: main thread. Show, hide and the legacy setters stop the program with "QPProgressHUD needs
// to be accessed on the main thread." when called elsewhere; taskInProgress alone is atomic.

#include "Libraries/QPProgressHUD/QPBackgroundView.h"
#include "Libraries/QPProgressHUD/QPProgressHUDRoundedButton.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Progress.h"
#include "platform/ui/animation/DisplayLink.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/view/Window.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPProgressHUD;

enum QPProgressHUDMode : long {
    QPProgressHUDModeIndeterminate = 0,
    QPProgressHUDModeDeterminate = 1,
    QPProgressHUDModeDeterminateHorizontalBar = 2,
    QPProgressHUDModeAnnularDeterminate = 3,
    QPProgressHUDModeCustomView = 4,
    QPProgressHUDModeText = 5,
};

enum QPProgressHUDAnimation : long {
    QPProgressHUDAnimationFade = 0,
    QPProgressHUDAnimationZoom = 1,
    QPProgressHUDAnimationZoomOut = 2,
    QPProgressHUDAnimationZoomIn = 3,
};

class QPProgressHUDDelegate {
public:
    virtual ~QPProgressHUDDelegate() = default;
    // The overlay has hidden.
    virtual void hudWasHidden(QPProgressHUD&) {}
};

class QPProgressHUD : public platform::View {
public:
    explicit QPProgressHUD(const platform::Rect& frame = {});
    // An overlay covering `view`'s bounds. Requires: a view ("View must not be nil.").
    static std::shared_ptr<QPProgressHUD> initWithView(const std::shared_ptr<platform::View>& view);
    void init() override;
    ~QPProgressHUD() override;

    // Makes an overlay for `view`, puts it on top of the view's subviews and shows it; it removes
    // itself when hidden.
    static std::shared_ptr<QPProgressHUD> showHUDAddedTo(const std::shared_ptr<platform::View>& view, bool animated);
    // Hides the topmost overlay of `view` (removing it afterwards); false when there is none.
    static bool hideHUDForView(const std::shared_ptr<platform::View>& view, bool animated);
    // The topmost overlay among `view`'s subviews, also one that is already hiding.
    static std::shared_ptr<QPProgressHUD> HUDForView(const std::shared_ptr<platform::View>& view);

    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    // Hides after `delay` seconds. A later call does not call off an earlier one: each asks for a hide.
    void hideAnimatedAfterDelay(bool animated, double delay);

    std::shared_ptr<QPProgressHUDDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<QPProgressHUDDelegate>& delegate) { delegate_ = delegate; }
    const std::function<void()>& completionBlock() const { return completionBlock_; }
    void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }
    double graceTime() const { return graceTime_; }
    void setGraceTime(double seconds) { graceTime_ = seconds; }
    double minShowTime() const { return minShowTime_; }
    void setMinShowTime(double seconds) { minShowTime_ = seconds; }
    bool removeFromSuperViewOnHide() const { return removeFromSuperViewOnHide_; }
    void setRemoveFromSuperViewOnHide(bool remove) { removeFromSuperViewOnHide_ = remove; }
    long mode() const { return mode_; }
    void setMode(long mode);
    const platform::Color& contentColor() const { return contentColor_; }
    void setContentColor(const platform::Color& color);
    long animationType() const { return animationType_; }
    void setAnimationType(long type) { animationType_ = type; }
    platform::Point offset() const { return offset_; }
    void setOffset(platform::Point offset);
    double margin() const { return margin_; }
    void setMargin(double margin);
    platform::Size minSize() const { return minSize_; }
    void setMinSize(platform::Size size);
    bool isSquare() const { return square_; }
    void setSquare(bool square);
    bool areDefaultMotionEffectsEnabled() const { return defaultMotionEffectsEnabled_; }
    // Kept for callers; this system has no motion sensor, so the bezel never tilts.
    void setDefaultMotionEffectsEnabled(bool enabled) { defaultMotionEffectsEnabled_ = enabled; }
    float progress() const { return progress_; }
    void setProgress(float progress);
    const std::shared_ptr<platform::Progress>& progressObject() const { return progressObject_; }
    void setProgressObject(std::shared_ptr<platform::Progress> progress);

    const std::shared_ptr<QPBackgroundView>& bezelView() const { return bezelView_; }
    const std::shared_ptr<QPBackgroundView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::View>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<platform::View> view);
    const std::shared_ptr<platform::Label>& label() const { return label_; }
    const std::shared_ptr<platform::Label>& detailsLabel() const { return detailsLabel_; }
    const std::shared_ptr<QPProgressHUDRoundedButton>& button() const { return button_; }
    // The view now in the indicator slot; nullptr in text mode.
    const std::shared_ptr<platform::View>& indicator() const { return indicator_; }
    // The constraints between neighbouring views of the bezel, top to bottom.
    const std::vector<std::shared_ptr<platform::LayoutConstraint>>& paddingConstraints() const
    {
        return paddingConstraints_;
    }

    // --- The older interface, kept for callers written against it. ---
    static std::vector<std::shared_ptr<QPProgressHUD>> allHUDsForView(const std::shared_ptr<platform::View>& view);
    // Hides every overlay of `view` (each removed afterwards) and gives their number.
    static unsigned long hideAllHUDsForView(const std::shared_ptr<platform::View>& view, bool animated);
    static std::shared_ptr<QPProgressHUD> initWithWindow(const std::shared_ptr<platform::Window>& window);
    void show(bool animated) { showAnimated(animated); }
    void hide(bool animated) { hideAnimated(animated); }
    void hide(bool animated, double delay) { hideAnimatedAfterDelay(animated, delay); }
    bool taskInProgress() const { return taskInProgress_.load(); }
    void setTaskInProgress(bool inProgress) { taskInProgress_.store(inProgress); }
    std::string labelText() const { return label_->text(); }
    void setLabelText(std::string text);
    platform::Font labelFont() const { return label_->font(); }
    void setLabelFont(const platform::Font& font);
    platform::Color labelColor() const { return label_->textColor(); }
    void setLabelColor(const platform::Color& color);
    std::string detailsLabelText() const { return detailsLabel_->text(); }
    void setDetailsLabelText(std::string text);
    platform::Font detailsLabelFont() const { return detailsLabel_->font(); }
    void setDetailsLabelFont(const platform::Font& font);
    platform::Color detailsLabelColor() const { return detailsLabel_->textColor(); }
    void setDetailsLabelColor(const platform::Color& color);
    // The bezel's alpha when shown; a change shows from the next show.
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    platform::Color color() const { return bezelView_->color(); }
    void setColor(const platform::Color& color);
    double xOffset() const { return offset_.x; }
    void setXOffset(double x);
    double yOffset() const { return offset_.y; }
    void setYOffset(double y);
    double cornerRadius() const { return bezelView_->layer()->cornerRadius(); }
    void setCornerRadius(double radius);
    bool dimBackground() const;
    void setDimBackground(bool dim);
    platform::Size size() const { return bezelView_->frame().size; }
    const std::optional<platform::Color>& activityIndicatorColor() const { return activityIndicatorColor_; }
    void setActivityIndicatorColor(std::optional<platform::Color> color);
    // Shows the overlay, runs `work` on `queue` (the default global queue when null), then hides it
    // from the main queue; `completion` runs once the overlay has hidden. Main thread only.
    void showAnimatedWhileExecutingBlock(bool animated, std::function<void()> work,
                                         std::shared_ptr<platform::DispatchQueue> queue = nullptr,
                                         std::function<void()> completion = nullptr);
    // The same with `action` of `target` called with `object`; target and object are kept alive
    // until the work has run.
    template <typename T, typename O>
    void showWhileExecuting(void (T::*action)(const std::shared_ptr<O>&), std::shared_ptr<T> target,
                            std::shared_ptr<O> object, bool animated)
    {
        showAnimatedWhileExecutingBlock(animated, [action, target = std::move(target), object = std::move(object)] {
            ((*target).*action)(object);
        });
    }

    // View.
    void updateConstraints() override;
    void layoutSubviews() override;
    void didMoveToSuperview() override;
    std::string className() const override { return "QPProgressHUD"; }

private:
    // Aborts with the kit's message off the main thread: the HUD is main-thread only.
    static void assertMainThread();
    void setupViews();
    void updateIndicators();
    void updateViewsForColor(const platform::Color& color);
    void updatePaddingConstraints();
    void showUsingAnimation(bool animated);
    void hideUsingAnimation(bool animated);
    void animateIn(bool animatingIn, long type, std::function<void(bool)> completion);
    void done();
    void cleanUp();
    void setNSProgressDisplayLinkEnabled(bool enabled);
    void updateProgressFromProgressObject();
    void updateForCurrentOrientation();
    // A one-shot call of `handler` with this overlay after `seconds` on the main run loop; the
    // overlay stays alive until it has run or been cancelled.
    platform::RunLoop::TaskToken schedule(double seconds, std::function<void(QPProgressHUD&)> handler);
    static void cancel(platform::RunLoop::TaskToken& token);

    std::weak_ptr<QPProgressHUDDelegate> delegate_;
    std::function<void()> completionBlock_;
    double graceTime_ = 0;
    double minShowTime_ = 0;
    bool removeFromSuperViewOnHide_ = false;
    long mode_ = QPProgressHUDModeIndeterminate;
    platform::Color contentColor_ = platform::Color::fromWhite(0, 0.7);
    long animationType_ = QPProgressHUDAnimationFade;
    platform::Point offset_;
    double margin_ = 20;
    platform::Size minSize_;
    bool square_ = false;
    bool defaultMotionEffectsEnabled_ = true;
    float progress_ = 0;
    std::shared_ptr<platform::Progress> progressObject_;
    std::shared_ptr<QPBackgroundView> bezelView_;
    std::shared_ptr<QPBackgroundView> backgroundView_;
    std::shared_ptr<platform::View> customView_;
    std::shared_ptr<platform::Label> label_;
    std::shared_ptr<platform::Label> detailsLabel_;
    std::shared_ptr<QPProgressHUDRoundedButton> button_;

    double opacity_ = 1;
    std::optional<platform::Color> activityIndicatorColor_;
    std::atomic<bool> taskInProgress_{false};

    bool useAnimation_ = false;
    bool finished_ = false;
    // Whether the current show request's end was already reported to the completion and delegate.
    bool hiddenReported_ = false;
    std::shared_ptr<platform::View> indicator_;
    std::optional<double> showStarted_;
    std::vector<std::shared_ptr<platform::LayoutConstraint>> paddingConstraints_;
    std::vector<std::shared_ptr<platform::LayoutConstraint>> bezelConstraints_;
    std::shared_ptr<platform::View> topSpacer_;
    std::shared_ptr<platform::View> bottomSpacer_;
    platform::RunLoop::TaskToken graceTimer_ = 0;
    platform::RunLoop::TaskToken minShowTimer_ = 0;
    platform::RunLoop::TaskToken hideDelayTimer_ = 0;
    std::shared_ptr<platform::DisplayLink> progressObjectDisplayLink_;
    std::shared_ptr<platform::NotificationCenter::Token> orientationObserver_;
};

// The older calling interface of the overlay, mapped onto the current one.

#include "Libraries/QPProgressHUD/QPProgressHUD.h"

#include "platform/core/DispatchQueue.h"
#include "platform/ui/controls/ActivityIndicatorView.h"

using platform::Color;

namespace {

// Shared by setDimBackground() and dimBackground(), which recognises dimming by comparing with
// this exact colour.
const Color kDimColor = Color::fromWhite(0.0, 0.2);

} // namespace

// Looks at direct subviews only and includes overlays that are already hiding. The view must not
// be null.
std::vector<std::shared_ptr<QPProgressHUD>> QPProgressHUD::allHUDsForView(const std::shared_ptr<platform::View>& view)
{
    std::vector<std::shared_ptr<QPProgressHUD>> huds;
    for (const auto& subview : view->subviews())
        if (auto hud = std::dynamic_pointer_cast<QPProgressHUD>(subview))
            huds.push_back(hud);
    return huds;
}

unsigned long QPProgressHUD::hideAllHUDsForView(const std::shared_ptr<platform::View>& view, bool animated)
{
    // Walks a separate list, because a hide without animation may remove the overlay from the
    // view's subviews at once.
    auto huds = allHUDsForView(view);
    for (const auto& hud : huds) {
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hideAnimated(animated);
    }
    return huds.size();
}

std::shared_ptr<QPProgressHUD> QPProgressHUD::initWithWindow(const std::shared_ptr<platform::Window>& window)
{
    // Sizes the overlay to the window without adding it; a null window stops the program.
    return initWithView(window);
}

void QPProgressHUD::setLabelText(std::string text)
{
    assertMainThread();
    label_->setText(std::move(text));
    // The label's natural size decides whether it gets padding, which layoutSubviews() works out
    // again.
    setNeedsLayout();
}

void QPProgressHUD::setLabelFont(const platform::Font& font)
{
    assertMainThread();
    label_->setFont(font);
}

void QPProgressHUD::setLabelColor(const Color& color)
{
    assertMainThread();
    label_->setTextColor(color);
}

void QPProgressHUD::setDetailsLabelText(std::string text)
{
    assertMainThread();
    detailsLabel_->setText(std::move(text));
    setNeedsLayout();
}

void QPProgressHUD::setDetailsLabelFont(const platform::Font& font)
{
    assertMainThread();
    detailsLabel_->setFont(font);
}

void QPProgressHUD::setDetailsLabelColor(const Color& color)
{
    assertMainThread();
    detailsLabel_->setTextColor(color);
}

void QPProgressHUD::setOpacity(double opacity)
{
    assertMainThread();
    // Takes effect at the next show; a box already on screen keeps its alpha.
    opacity_ = opacity;
}

void QPProgressHUD::setColor(const Color& color)
{
    assertMainThread();
    bezelView_->setColor(color);
}

void QPProgressHUD::setXOffset(double x)
{
    assertMainThread();
    setOffset({x, offset_.y});
}

void QPProgressHUD::setYOffset(double y)
{
    assertMainThread();
    setOffset({offset_.x, y});
}

void QPProgressHUD::setCornerRadius(double radius)
{
    assertMainThread();
    bezelView_->layer()->setCornerRadius(radius);
}

bool QPProgressHUD::dimBackground() const
{
    return backgroundView_->style() == QPBackgroundView::SolidColor && backgroundView_->color() == kDimColor;
}

void QPProgressHUD::setDimBackground(bool dim)
{
    assertMainThread();
    // Both values of dim end a blur background, since a clear background is stored as a solid
    // colour too.
    backgroundView_->setStyle(QPBackgroundView::SolidColor);
    backgroundView_->setColor(dim ? kDimColor : Color::clear());
}

void QPProgressHUD::setActivityIndicatorColor(std::optional<Color> color)
{
    if (color == activityIndicatorColor_)
        return;
    activityIndicatorColor_ = color;
    // Only a spinner is recoloured at once. Other indicators take the colour at the next
    // updateViewsForColor(), and so does a spinner after a reset to no colour.
    if (auto* spinner = dynamic_cast<platform::ActivityIndicatorView*>(indicator_.get()); spinner && color)
        spinner->setColor(*color);
}

void QPProgressHUD::showAnimatedWhileExecutingBlock(bool animated, std::function<void()> work,
                                                    std::shared_ptr<platform::DispatchQueue> queue,
                                                    std::function<void()> completion)
{
    setTaskInProgress(true);
    // Replaces a completion set earlier; done() runs it once the overlay has hidden.
    completionBlock_ = std::move(completion);
    if (!queue)
        queue = platform::DispatchQueue::global();
    // The strong reference keeps the overlay alive while the work runs on the other queue.
    auto self = std::static_pointer_cast<QPProgressHUD>(shared_from_this());
    // cleanUp() goes through the main queue, which this call is occupying, so even work that ends
    // at once can't hide the overlay before showAnimated() below has run.
    queue->async([self, work = std::move(work)] {
        work();
        platform::DispatchQueue::main()->async([self] { self->cleanUp(); });
    });
    showAnimated(animated);
}

void QPProgressHUD::cleanUp()
{
    setTaskInProgress(false);
    hideAnimated(useAnimation_);
}

/*
 * Keeps the layer's contents in step with two images and a highlight flag: each setter stores its
 * value, then showCurrentImage picks the image to show. Sizes come from the plain image alone, so
 * a new highlighted image asks for no layout.
 */
#include "platform/ui/controls/ImageView.h"

namespace platform {

// The base is initialised before image_, so the size is read before the move empties the
// parameter.
ImageView::ImageView(std::optional<Image> image)
    : View(image ? Rect(Point{}, image->size()) : Rect{}), image_(std::move(image))
{
    setOpaque(false);
    setUserInteractionEnabled(false);
    showCurrentImage();
}

void ImageView::showCurrentImage()
{
    layer()->setContents(highlighted_ && highlightedImage_ ? highlightedImage_ : image_);
}

void ImageView::setImage(std::optional<Image> image)
{
    image_ = std::move(image);
    showCurrentImage();
    invalidateIntrinsicContentSize();
}

void ImageView::setHighlightedImage(std::optional<Image> image)
{
    highlightedImage_ = std::move(image);
    showCurrentImage();
}

void ImageView::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    showCurrentImage();
}

Size ImageView::intrinsicContentSize() const
{
    return image_ ? image_->size() : Size{kViewNoIntrinsicMetric, kViewNoIntrinsicMetric};
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

} // namespace platform

#pragma once
// ImageView: shows an image (or its highlighted image while highlighted) as the view's layer
// contents, placed by the content mode. Its natural size is the image's size in points.
//
// Thread: main thread.

#include "platform/graphics/Image.h"
#include "platform/ui/view/View.h"

#include <optional>

namespace platform {

class ImageView : public View {
public:
    explicit ImageView(std::optional<Image> image = std::nullopt);
    static std::shared_ptr<ImageView> make(std::optional<Image> image = std::nullopt)
    {
        return View::make<ImageView>(std::move(image));
    }

    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image);
    const std::optional<Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::optional<Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    // View.
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;

private:
    // Puts the image now in force into the layer.
    void showCurrentImage();

    std::optional<Image> image_;
    std::optional<Image> highlightedImage_;
    bool highlighted_ = false;
};

} // namespace platform

#pragma once
// Label: read-only text in a view, on one line or several, with truncation, alignment and an
// optional attributed text that takes the place of the plain one.
//
// numberOfLines: 1 (the default) keeps the text on one line and truncates it per lineBreakMode;
// 0 wraps onto as many lines as the height allows; N > 1 wraps onto at most N lines, the last line
// cut at the label's width (the text layout ellipsises only single lines). The text is centred
// vertically in the bounds, as the platform does.
//
// Highlighting: a highlighted label draws its highlightedTextColor when it has one, else its
// textColor. A table row highlights the labels of its content while it is selected or highlighted.
//
// Thread: main thread.

#include "platform/graphics/Font.h"
#include "platform/ui/view/View.h"

#include <optional>
#include <string>

namespace platform {

class Label : public View {
public:
    explicit Label(const Rect& frame = {});
    static std::shared_ptr<Label> make(const Rect& frame = {}) { return View::make<Label>(frame); }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return attributes_.font; }
    void setFont(const Font& font);
    const Color& textColor() const { return attributes_.color; }
    void setTextColor(const Color& color);
    const std::optional<Color>& highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    TextAlignment textAlignment() const { return attributes_.alignment; }
    void setTextAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return attributes_.lineBreakMode; }
    void setLineBreakMode(LineBreakMode mode);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    const std::optional<TextShadow>& shadow() const { return attributes_.shadow; }
    void setShadow(std::optional<TextShadow> shadow);
    // Shown instead of text() while set; setText clears it.
    const std::optional<AttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::optional<AttributedString> text);
    // The width at which intrinsicContentSize wraps a multi-line label (0: no wrapping).
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double width);

    // The attributes the text is drawn with (its colour the highlighted one while highlighted).
    TextAttributes textAttributes() const;

    // View.
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    // Calls drawTextInRect with the bounds.
    void drawRect(const Rect& rect) override;
    // Draws the text (or the attributed text) in `rect`, centred vertically. Subclasses override it
    // to change how the text is drawn, calling this one for the drawing itself.
    virtual void drawTextInRect(const Rect& rect);
    std::string accessibilityLabel() const override;
    std::vector<std::string> debugAttributes() const override;

private:
    // The text's size within `width` (0: unbounded) under the line limit.
    Size textSize(double width) const;
    void textChanged();

    std::string text_;
    TextAttributes attributes_;
    std::optional<AttributedString> attributedText_;
    std::optional<Color> highlightedTextColor_;
    bool highlighted_ = false;
    int numberOfLines_ = 1;
    double preferredMaxLayoutWidth_ = 0;
};

} // namespace platform

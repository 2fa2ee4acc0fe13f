/*
 * Edits and draws one line of text, kept as UTF-8 and converted to UTF-16 for each edit. Typed
 * characters and deletions go through replaceRange, where the delegate can refuse them. Gaining or
 * losing first responder status switches editing_, which controls the caret, the side views'
 * visibility and whether typing is accepted; each switch posts the keyboard notifications, then
 * tells the delegate, then sends the control event. layoutSubviews has to place the side views
 * before textRect, which reads their frames, can be right. init has to run before the first
 * layout, since it creates the clear button.
 */
#include "platform/ui/controls/TextField.h"

#include "platform/core/Log.h"
#include "platform/foundation/StringUtils.h"
#include "platform/graphics/BezierPath.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/view/Window.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {
constexpr double kBorderInset = 7;
constexpr double kClearButtonSize = 19;
constexpr double kSideGap = 5;
constexpr double kDefaultHeight = 30;
constexpr double kCaretWidth = 2;
const Color kPlaceholderColor = Color::fromWhite(0.7);
constexpr std::string_view kBullet = "\u2022";
constexpr double kKeyboardHeight = 216;
constexpr double kWideKeyboardHeight = 264;
constexpr double kWideWindowWidth = 768;

// The space a border keeps between the field's edges and what it holds.
double borderInset(TextBorderStyle style) { return style == TextBorderStyle::None ? 0 : kBorderInset; }

// A grey disc with a white cross, the platform's clear glyph.
Image clearGlyph()
{
    ImageRenderer renderer({kClearButtonSize, kClearButtonSize}, 2);
    GraphicsContext& context = renderer.context();
    context.setFillColor(Color::fromWhite(0.7));
    context.fillEllipseInRect(Rect(0, 0, kClearButtonSize, kClearButtonSize));
    context.setStrokeColor(Color::white());
    context.setLineWidth(1.5);
    // The cross runs between 6.08 and 12.92 on both axes, which centres it in the disc of 19.
    const double a = kClearButtonSize * 0.32, b = kClearButtonSize - a;
    context.beginPath();
    context.moveTo({a, a});
    context.addLineTo({b, b});
    context.moveTo({b, a});
    context.addLineTo({a, b});
    context.strokePath();
    return renderer.image();
}

// The UTF-16 range of the last user-perceived character of `text` (empty when `text` is).
UTF16Range lastCharacterRange(std::string_view text)
{
    const std::u16string units = toUTF16(text);
    const std::size_t characters = composedCharacterCount(text);
    std::size_t cut = units.size();
    while (cut > 0) {
        --cut;
        // Never cut between the halves of a surrogate pair.
        if (cut > 0 && units[cut] >= 0xDC00 && units[cut] <= 0xDFFF)
            continue;
        if (composedCharacterCount(fromUTF16(std::u16string_view(units).substr(0, cut))) < characters)
            break;
    }
    return {cut, units.size() - cut};
}
} // namespace

// All four numbers must be present: a missing or non-numeric part gives nullopt, not a rectangle
// with a zero in it.
std::optional<Rect> keyboardFrameEnd(const Notification& notification)
{
    const Value* frame = notification.userInfo().find(kKeyboardFrameEndUserInfoKey);
    const Dictionary* parts = frame ? frame->asDictionary() : nullptr;
    if (!parts)
        return std::nullopt;
    auto part = [&](std::string_view key) {
        const Value* value = parts->find(key);
        return value ? value->asNumber() : std::nullopt;
    };
    const auto x = part("x"), y = part("y"), width = part("width"), height = part("height");
    if (!x || !y || !width || !height)
        return std::nullopt;
    return Rect(*x, *y, *width, *height);
}

TextField::TextField(const Rect& frame) : Control(frame)
{
    attributes_.lineBreakMode = LineBreakMode::Clip;
    attributes_.alignment = TextAlignment::Left;
    setOpaque(false);
    // Its frame, text and caret are drawn again for a new size, never stretched with it.
    setContentMode(ContentMode::Redraw);
    setIsAccessibilityElement(true);
}

// Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
// field.
void TextField::init()
{
    clearButton_ = Button::make();
    clearButton_->setImage(clearGlyph(), ControlStateNormal);
    clearButton_->setAccessibilityLabel("Clear text");
    clearButton_->setHidden(true);
    // The field owns the button and the button keeps this action, so a strong pointer here would
    // form a cycle and neither would ever be freed.
    std::weak_ptr<TextField> weak = std::static_pointer_cast<TextField>(shared_from_this());
    clearButton_->addAction(
        [weak](Control&) {
            if (std::shared_ptr<TextField> field = weak.lock())
                field->clearTapped();
        },
        ControlEventTouchUpInside);
    addSubview(clearButton_);
}

// Goes through the same UTF-16 conversion as edited text. Neither the delegate is asked nor an
// event sent: those are for the user's edits.
void TextField::setText(std::string_view text)
{
    text_ = fromUTF16(toUTF16(text));
    textDidChange();
}

// Layout is included because the clear button appears and disappears as the text stops or starts
// being empty.
void TextField::textDidChange()
{
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder)
{
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(const Font& font)
{
    attributes_.font = font;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setTextColor(const Color& color)
{
    attributes_.color = color;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment alignment)
{
    attributes_.alignment = alignment;
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle style)
{
    borderStyle_ = style;
    setNeedsLayout();
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure)
{
    secure_ = secure;
    setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode mode)
{
    clearButtonMode_ = mode;
    setNeedsLayout();
}

// `slot` is leftView_ or rightView_ itself. The old view leaves the hierarchy before the slot is
// overwritten, as the slot may hold the last handle to it here; a null `view` just empties the
// slot.
void TextField::replaceEndView(std::shared_ptr<View>& slot, std::shared_ptr<View> view)
{
    if (slot)
        slot->removeFromSuperview();
    slot = std::move(view);
    if (slot)
        addSubview(slot);
    setNeedsLayout();
}

void TextField::setLeftView(std::shared_ptr<View> view) { replaceEndView(leftView_, std::move(view)); }

void TextField::setLeftViewMode(TextFieldViewMode mode)
{
    leftViewMode_ = mode;
    setNeedsLayout();
}

void TextField::setRightView(std::shared_ptr<View> view) { replaceEndView(rightView_, std::move(view)); }

void TextField::setRightViewMode(TextFieldViewMode mode)
{
    rightViewMode_ = mode;
    setNeedsLayout();
}

bool TextField::shows(TextFieldViewMode mode) const
{
    switch (mode) {
    case TextFieldViewMode::Never:
        return false;
    case TextFieldViewMode::WhileEditing:
        return editing_;
    case TextFieldViewMode::UnlessEditing:
        return !editing_;
    case TextFieldViewMode::Always:
        return true;
    }
    return false;
}

// Covers only the text and the mode. layoutSubviews and textRect add the rule that a shown right
// view comes first.
bool TextField::isClearButtonShown() const { return !text_.empty() && shows(clearButtonMode_); }

// One bullet for each composed character, not each byte or UTF-16 unit, so a letter with a
// combining accent shows as a single bullet.
std::string TextField::displayedText() const
{
    if (!secure_)
        return text_;
    std::string bullets;
    for (std::size_t i = composedCharacterCount(text_); i > 0; --i)
        bullets += kBullet;
    return bullets;
}

// What the border, the side views and the clear button leave for the text. In a bordered field 200
// wide with the clear button shown, the text runs from 7 to 200 - 7 - 19 - 5 = 169. When the sides
// take more than there is, the width stops at 0.
Rect TextField::textRect() const
{
    const Rect box = bounds();
    const double inset = borderInset(borderStyle_);
    double left = box.minX() + inset;
    double right = box.maxX() - inset;
    if (leftView_ && shows(leftViewMode_))
        left = leftView_->frame().maxX() + kSideGap;
    if (rightView_ && shows(rightViewMode_))
        right = rightView_->frame().minX() - kSideGap;
    else if (isClearButtonShown())
        right = box.maxX() - inset - kClearButtonSize - kSideGap;
    return {left, box.minY(), std::max(0.0, right - left), box.height()};
}

void TextField::layoutSubviews()
{
    Control::layoutSubviews();
    const Rect box = bounds();
    const double inset = borderInset(borderStyle_);
    auto place = [&](const std::shared_ptr<View>& view, TextFieldViewMode mode, bool atLeft) {
        if (!view)
            return;
        // Hidden views are placed as well, so a view is already in position when it is next shown.
        // Their own size is kept; only the position is set.
        view->setHidden(!shows(mode));
        const Size size = view->frame().size;
        const double x = atLeft ? box.minX() + inset : box.maxX() - inset - size.width;
        view->setFrame(Rect(x, box.minY() + (box.height() - size.height) / 2, size.width, size.height));
    };
    place(leftView_, leftViewMode_, true);
    place(rightView_, rightViewMode_, false);
    // A shown right view takes the clear button's place, as on the platform.
    const bool clearShown = isClearButtonShown() && !(rightView_ && shows(rightViewMode_));
    clearButton_->setHidden(!clearShown);
    clearButton_->setFrame(Rect(box.maxX() - inset - kClearButtonSize, box.minY() + (box.height() - kClearButtonSize) / 2,
                                kClearButtonSize, kClearButtonSize));
}

// An empty field is measured by its placeholder, a secure one by its bullets. The height never
// drops below kDefaultHeight, however small the font.
Size TextField::intrinsicContentSize() const
{
    const Size text = measureText(text_.empty() ? placeholder_ : displayedText(), attributes_);
    const double inset = borderInset(borderStyle_);
    return {std::ceil(text.width + 2 * inset), std::max(kDefaultHeight, std::ceil(text.height))};
}

// A width of 0 or less means no limit. The offered height is ignored, as one line can't use more
// or do with less.
Size TextField::sizeThatFits(Size size) const
{
    const Size natural = intrinsicContentSize();
    return {size.width > 0 ? std::min(size.width, natural.width) : natural.width, natural.height};
}

void TextField::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    const Rect box = bounds();
    switch (borderStyle_) {
    case TextBorderStyle::None:
        break;
    case TextBorderStyle::RoundedRect:
        context->setFillColor(Color::white());
        context->fillPath(BezierPath::roundedRect(box, 5));
        context->setStrokeColor(Color::fromWhite(0.8));
        context->setLineWidth(1);
        context->strokePath(BezierPath::roundedRect(box.insetBy(0.5, 0.5), 5));
        break;
    case TextBorderStyle::Line:
    case TextBorderStyle::Bezel:
        context->setStrokeColor(Color::fromWhite(borderStyle_ == TextBorderStyle::Line ? 0 : 0.5));
        context->setLineWidth(1);
        context->strokeRect(box.insetBy(0.5, 0.5));
        break;
    }
    const Rect area = textRect();
    TextAttributes attributes = attributes_;
    // Tells a placeholder from real text: it sets the colour below and keeps the caret from
    // following the placeholder's width.
    const bool empty = text_.empty();
    if (empty)
        attributes.color = kPlaceholderColor;
    // Scales the alpha instead of replacing it, so a colour that is already translucent gets
    // fainter still. This applies to the placeholder too.
    if (!isEnabled())
        attributes.color = attributes.color.withAlpha(attributes.color.alpha * 0.5);
    const std::string shown = empty ? placeholder_ : displayedText();
    const Size size = measureText(shown, attributes);
    const double height = std::min(size.height, area.height());
    context->save();
    // Keeps text that is too long from running under the side views or the clear button.
    context->clipToRect(area);
    context->drawText(shown, Rect(area.minX(), area.minY() + (area.height() - height) / 2, area.width(), height),
                      attributes);
    context->restore();
    if (editing_) {
        // The caret follows the text (it sits at the end: typing always appends).
        double x = area.minX();
        // Limited to the area, so for text that overflows the caret stays at the edge. Centred
        // text 40 wide in an area of 100 puts it at (100 + 40) / 2 = 70; with no text it sits in
        // the middle, at 50.
        const double width = empty ? 0 : std::min(size.width, area.width());
        if (attributes.alignment == TextAlignment::Center)
            x += (area.width() + width) / 2;
        else if (attributes.alignment == TextAlignment::Right)
            x = area.maxX();
        else
            x += width;
        const double caretHeight = attributes_.font.lineHeight();
        context->setFillColor(tintColor());
        // The caret's left edge stops one caret width short of the area's end, otherwise a
        // right-aligned field would draw it outside.
        context->fillRect(Rect(std::min(x, area.maxX() - kCaretWidth), area.midY() - caretHeight / 2, kCaretWidth,
                               caretHeight));
    }
}

void TextField::endTracking(Point, bool inside)
{
    if (inside)
        becomeFirstResponder();
}

// Asks the delegate before anything changes, so a refusal leaves the field as it was. Returns true
// at once when the field is already first responder, without repeating the callbacks.
bool TextField::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder() || !window())
        return false;
    // The delegate's answer may destroy the field's last owner; keep it for this call.
    auto self = shared_from_this();
    if (std::shared_ptr<TextFieldDelegate> delegate = delegate_.lock())
        if (!delegate->textFieldShouldBeginEditing(*this))
            return false;
    if (!Control::becomeFirstResponder())
        return false;
    // Set before the notifications and callbacks, so code they run already sees the field as
    // editing.
    editing_ = true;
    setNeedsLayout();
    setNeedsDisplay();
    postKeyboardNotifications(true);
    if (std::shared_ptr<TextFieldDelegate> delegate = delegate_.lock())
        delegate->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    return true;
}

// Reports a keyboard along the bottom of the window. In a window of 320 × 480 the frame starts at
// 480 - 216 = 264 when showing and at 480, just below the window, when hiding; its height is the
// same in both. The "will" and "did" notifications follow each other directly, with no animation
// in between. Without a window nothing is posted.
void TextField::postKeyboardNotifications(bool showing)
{
    const std::shared_ptr<Window> shownIn = window();
    if (!shownIn)
        return;
    const Rect area = shownIn->bounds();
    const double height = area.width() >= kWideWindowWidth ? kWideKeyboardHeight : kKeyboardHeight;
    const double top = showing ? area.maxY() - height : area.maxY();
    Dictionary frame;
    frame.set("x", Value(area.minX()));
    frame.set("y", Value(top));
    frame.set("width", Value(area.width()));
    frame.set("height", Value(height));
    Dictionary userInfo;
    userInfo.set(kKeyboardFrameEndUserInfoKey, Value(std::move(frame)));
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.post(Notification(showing ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, userInfo));
    center.post(Notification(showing ? kKeyboardDidShowNotification : kKeyboardDidHideNotification, userInfo));
}

// The delegate or the base class can refuse, and editing then goes on unchanged. finishEditing
// runs only after both agree.
bool TextField::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    auto self = shared_from_this();
    if (std::shared_ptr<TextFieldDelegate> delegate = delegate_.lock())
        if (!delegate->textFieldShouldEndEditing(*this))
            return false;
    if (!Control::resignFirstResponder())
        return false;
    finishEditing();
    return true;
}

void TextField::finishEditing()
{
    if (!editing_)
        return;
    // Cleared before the callbacks, so a nested call, or a resign that follows willMoveToWindow,
    // stops at the check above and the end is reported once.
    editing_ = false;
    setNeedsLayout();
    setNeedsDisplay();
    postKeyboardNotifications(false);
    if (std::shared_ptr<TextFieldDelegate> delegate = delegate_.lock())
        delegate->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
}

void TextField::willMoveToWindow(Window* newWindow)
{
    Control::willMoveToWindow(newWindow);
    // Leaving the window ends editing whatever the delegate would say: the window drops its first
    // responder right after this.
    if (!newWindow && editing_)
        finishEditing();
}

// `range` counts UTF-16 units. Returns false only when the delegate refuses; otherwise the edit is
// applied and reported, even if it changes nothing.
bool TextField::replaceRange(UTF16Range range, std::string_view replacement)
{
    const std::string clean = fromUTF16(toUTF16(replacement));
    if (std::shared_ptr<TextFieldDelegate> delegate = delegate_.lock())
        if (!delegate->shouldChangeCharactersInRange(*this, range, clean))
            return false;
    // Read after the delegate has answered, since it may have set another text meanwhile.
    std::u16string units = toUTF16(text_);
    // The location is limited first, so the subtraction below can't wrap around. In a text of 5
    // units, {4, 3} replaces just the last unit and {9, 2} becomes an insertion at the end.
    const std::size_t location = std::min(range.location, units.size());
    units.replace(location, std::min(range.length, units.size() - location), toUTF16(clean));
    text_ = fromUTF16(units);
    textDidChange();
    sendActionsForControlEvents(ControlEventEditingChanged);
    return true;
}

void TextField::insertText(std::string_view text)
{
    if (!editing_)
        return;
    // The delegate and the actions may release the field's last owner; this keeps it alive until
    // the call returns.
    auto self = shared_from_this();
    // Only a lone line feed counts as the Return key. It is never inserted, whatever the delegate
    // answers.
    if (text == "\n") {
        if (std::shared_ptr<TextFieldDelegate> delegate = delegate_.lock())
            if (!delegate->textFieldShouldReturn(*this))
                return;
        // Return ends editing only if the control has this event registered. The mask is read
        // before sending, so actions that unregister themselves don't change the outcome.
        const bool dismisses = (allControlEvents() & ControlEventEditingDidEndOnExit) != 0;
        sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
        if (dismisses)
            resignFirstResponder();
        return;
    }
    // One line only: line breaks inside typed text become spaces.
    std::string line(text);
    // Each character is replaced separately, so "a\r\nb" becomes "a", two spaces and "b".
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    if (!line.empty())
        replaceRange({utf16Length(text_), 0}, line);
}

// Removes a whole user-perceived character, which may span several UTF-16 units. The delegate sees
// it as a replacement with an empty string.
void TextField::deleteBackward()
{
    if (!editing_ || text_.empty())
        return;
    auto self = shared_from_this();
    replaceRange(lastCharacterRange(text_), "");
}

void TextField::clearTapped()
{
    auto self = shared_from_this();
    // The button can be showing while the field isn't being edited. A tap then starts editing
    // first, and if that is refused the text stays.
    if (!editing_ && !becomeFirstResponder())
        return;
    if (std::shared_ptr<TextFieldDelegate> delegate = delegate_.lock())
        if (!delegate->textFieldShouldClear(*this))
            return;
    // Checked again because the callbacks above may have emptied the text; no change event is sent
    // for nothing.
    if (text_.empty())
        return;
    // Bypasses replaceRange: the delegate answers textFieldShouldClear for this, not the question
    // about a changed range.
    text_.clear();
    textDidChange();
    sendActionsForControlEvents(ControlEventEditingChanged);
}

// A label set on the view wins. Otherwise the text is read out, or the placeholder when the field
// is empty or secure, so a secure text is not spoken.
std::string TextField::accessibilityLabel() const
{
    std::string label = View::accessibilityLabel();
    if (!label.empty())
        return label;
    return text_.empty() || secure_ ? placeholder_ : text_;
}

std::vector<std::string> TextField::debugAttributes() const
{
    std::vector<std::string> attributes = Control::debugAttributes();
    // Uses the displayed form, so a secure field's dump contains bullets instead of its text.
    attributes.push_back(strCat("text=\"", displayedText(), "\""));
    if (!placeholder_.empty())
        attributes.push_back(strCat("placeholder=\"", placeholder_, "\""));
    if (editing_)
        attributes.emplace_back("editing");
    return attributes;
}

} // namespace platform

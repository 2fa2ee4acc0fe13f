#pragma once
// TextField: one line of editable text. A tap makes it the window's first responder (it begins
// editing); typing injected through the window then reaches it as insertText / deleteBackward, and
// the return key arrives as the text "\n", as the platform's keyboard sends it.
//
//   auto field = TextField::make(Rect(10, 10, 300, 30));
//   field->setPlaceholder("City");
//   field->setClearButtonMode(TextFieldViewMode::WhileEditing);
//   field->addAction([](Control& c) { ... }, ControlEventEditingChanged);
//   window->tap({20, 20});           // editingDidBegin
//   window->insertText("Oslo");      // shouldChangeCharactersInRange, then editingChanged
//   window->insertText("\n");        // shouldReturn, then editingDidEndOnExit
//
// Life of an edit:
//   1. Idle: shows its text, or the placeholder dimmed when the text is empty.
//   2. Editing: first responder; the delegate agreed in shouldBeginEditing; didBeginEditing and
//      ControlEventEditingDidBegin were sent. Each typed change is offered to the delegate with its
//      range in UTF-16 units (the caret stays at the end of the text) and, when accepted, applied and
//      followed by ControlEventEditingChanged.
//   3. Back to idle when it resigns (the delegate may refuse in shouldEndEditing) or leaves its
//      window (the delegate is not asked): didEndEditing and ControlEventEditingDidEnd.
// The return key asks shouldReturn; when that agrees, ControlEventEditingDidEndOnExit is sent and,
// as on the platform, the field resigns when some action listens for that event.
//
// setText from code changes the text without any event. Text that is not valid UTF-8 is kept with
// U+FFFD in place of each bad sequence. Secure entry draws one bullet per character. The keyboard
// and return key types are recorded for whoever shows a keyboard; nothing here draws one.
//
// The keyboard: no keyboard is drawn, but a field that begins editing tells the default notification
// centre that the keyboard shows (kKeyboardWillShowNotification, then kKeyboardDidShowNotification),
// and one that ends editing that it hides (will, then did); moving from one field to another hides
// and shows it again. The user info holds the keyboard's final frame in window coordinates (the
// bottom 216 points of the window, 264 on a window 768 points wide or more; below the window when
// hiding), read with keyboardFrameEnd.
//
// The delegate is held weakly. Thread: main thread.

#include "platform/core/NotificationCenter.h"
#include "platform/graphics/Font.h"
#include "platform/ui/controls/Control.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

// The keyboard's final frame carried by a keyboard notification; nullopt when it carries none.
std::optional<Rect> keyboardFrameEnd(const Notification& notification);

class Button;
class TextField;

// A range of UTF-16 units, the way the platform counts a string's characters.
struct UTF16Range {
    std::size_t location = 0;
    std::size_t length = 0;
    friend bool operator==(const UTF16Range&, const UTF16Range&) = default;
};

enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };
enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad,
                          EmailAddress, DecimalPad, Twitter, WebSearch };
enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall,
                           Continue };

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& /*field*/) { return true; }
    virtual void textFieldDidBeginEditing(TextField& /*field*/) {}
    virtual bool textFieldShouldEndEditing(TextField& /*field*/) { return true; }
    virtual void textFieldDidEndEditing(TextField& /*field*/) {}
    // `range` is in UTF-16 units of the current text; `replacement` is what would take its place.
    virtual bool shouldChangeCharactersInRange(TextField& /*field*/, UTF16Range /*range*/,
                                               std::string_view /*replacement*/)
    {
        return true;
    }
    virtual bool textFieldShouldClear(TextField& /*field*/) { return true; }
    virtual bool textFieldShouldReturn(TextField& /*field*/) { return true; }
};

class TextField : public Control, public KeyInput {
public:
    explicit TextField(const Rect& frame = {});
    static std::shared_ptr<TextField> make(const Rect& frame = {}) { return View::make<TextField>(frame); }

    const std::string& text() const { return text_; }
    void setText(std::string_view text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const Font& font() const { return attributes_.font; }
    void setFont(const Font& font);
    const Color& textColor() const { return attributes_.color; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return attributes_.alignment; }
    void setTextAlignment(TextAlignment alignment);
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle style);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType type) { keyboardType_ = type; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType type) { returnKeyType_ = type; }

    // The clear button shows, by this mode, only while there is text; a tap on it asks
    // textFieldShouldClear, empties the field (beginning editing first) and sends editingChanged.
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode mode);
    // Views at the ends of the field (an icon, a button), shown by their modes; they keep their size.
    const std::shared_ptr<View>& leftView() const { return leftView_; }
    void setLeftView(std::shared_ptr<View> view);
    TextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(TextFieldViewMode mode);
    const std::shared_ptr<View>& rightView() const { return rightView_; }
    void setRightView(std::shared_ptr<View> view);
    TextFieldViewMode rightViewMode() const { return rightViewMode_; }
    void setRightViewMode(TextFieldViewMode mode);

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }

    bool isEditing() const { return editing_; }
    // What is drawn for the text: the text itself, or a bullet per character under secure entry.
    std::string displayedText() const;
    // Where the text (or placeholder) is drawn, in the field's space.
    Rect textRect() const;
    bool isClearButtonShown() const;

    // Responder.
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // KeyInput.
    bool hasText() const override { return !text_.empty(); }
    void insertText(std::string_view text) override;
    void deleteBackward() override;

    // View.
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void willMoveToWindow(Window* newWindow) override;
    std::string accessibilityLabel() const override;
    std::vector<std::string> debugAttributes() const override;
    void init() override;

protected:
    void endTracking(Point location, bool inside) override;

private:
    // Offers the change to the delegate and applies it when accepted; returns whether it was.
    bool replaceRange(UTF16Range range, std::string_view replacement);
    // Leaves the editing state and tells the delegate and the targets.
    void finishEditing();
    void clearTapped();
    bool shows(TextFieldViewMode mode) const;
    // Puts `view` in `slot` (the left or right view), taking the old one out.
    void replaceEndView(std::shared_ptr<View>& slot, std::shared_ptr<View> view);
    void textDidChange();
    // Tells observers the keyboard shows or hides, with its final frame in this field's window.
    void postKeyboardNotifications(bool showing);

    std::string text_;
    std::string placeholder_;
    TextAttributes attributes_;
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    bool secure_ = false;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    TextFieldViewMode leftViewMode_ = TextFieldViewMode::Never;
    TextFieldViewMode rightViewMode_ = TextFieldViewMode::Never;
    std::shared_ptr<Button> clearButton_;
    std::shared_ptr<View> leftView_;
    std::shared_ptr<View> rightView_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
};

} // namespace platform

#pragma once
// Button: a control with a title and an image per state, firing its actions on touch up inside.
//
//   auto retry = Button::make(ButtonType::System);
//   retry->setTitle("Retry", ControlStateNormal);
//   retry->addAction([](Control&) { ... }, ControlEventTouchUpInside);
//
// A state without its own title, title colour or image uses the normal state's. A system button
// draws its title in the tint colour and dims it while highlighted; a custom button draws what it is
// given. The image sits left of the title, the pair centred in the bounds within contentEdgeInsets.
//
// Thread: main thread.

#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/Control.h"

#include <map>
#include <optional>
#include <string>

namespace platform {

enum class ButtonType { Custom, System };

class Button : public Control {
public:
    explicit Button(ButtonType type = ButtonType::Custom);
    static std::shared_ptr<Button> make(ButtonType type = ButtonType::Custom) { return View::make<Button>(type); }

    ButtonType buttonType() const { return type_; }

    void setTitle(std::string title, unsigned state);
    // The title for `state`, or the normal one.
    std::string titleForState(unsigned state) const;
    std::string currentTitle() const { return titleForState(state()); }
    void setTitleColor(std::optional<Color> color, unsigned state);
    Color titleColorForState(unsigned state) const;
    void setImage(std::optional<Image> image, unsigned state);
    std::optional<Image> imageForState(unsigned state) const;
    void setBackgroundImage(std::optional<Image> image, unsigned state);
    std::optional<Image> backgroundImageForState(unsigned state) const;
    const Font& titleFont() const { return font_; }
    void setTitleFont(const Font& font);
    const EdgeInsets& contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& insets);

    // View.
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    std::string accessibilityLabel() const override;
    std::vector<std::string> debugAttributes() const override;

protected:
    void stateDidChange() override;

private:
    template <typename T>
    static std::optional<T> lookup(const std::map<unsigned, T>& table, unsigned state);
    Size contentSize() const;

    ButtonType type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Image> images_;
    std::map<unsigned, Image> backgroundImages_;
    Font font_;
    EdgeInsets contentInsets_;
};

} // namespace platform

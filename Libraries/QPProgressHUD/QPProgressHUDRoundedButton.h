#pragma once
// QPProgressHUDRoundedButton: the pill-shaped button under the overlay's labels: a 1-point border in
// its title colour, corners of half its height, a faint highlight. A button without any action takes
// no room (its natural size is zero), so the overlay's layout skips it.
//
// Thread: main thread.

#include "platform/ui/controls/Button.h"

#include <memory>

class QPProgressHUDRoundedButton : public platform::Button {
public:
    QPProgressHUDRoundedButton() : Button(platform::ButtonType::Custom) {}
    static std::shared_ptr<QPProgressHUDRoundedButton> make() { return View::make<QPProgressHUDRoundedButton>(); }
    void init() override;

    void layoutSubviews() override;
    platform::Size intrinsicContentSize() const override;
    void setTitleColor(std::optional<platform::Color> color, unsigned state);
    void setHighlighted(bool highlighted) override;
    std::string className() const override { return "QPProgressHUDRoundedButton"; }
};

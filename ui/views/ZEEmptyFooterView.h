#pragma once
// ZEEmptyFooterView: the place list's footer while it has no places: a centred hint to search.
//
// Thread: main.

#include "platform/ui/controls/Label.h"
#include "platform/ui/view/View.h"

class ZEEmptyFooterView : public platform::View {
public:
    using View::View;
    static std::shared_ptr<ZEEmptyFooterView> make(double width = 320);

    const std::shared_ptr<platform::Label>& textLabel() const { return textLabel_; }

    void init() override;

private:
    std::shared_ptr<platform::Label> textLabel_;
};

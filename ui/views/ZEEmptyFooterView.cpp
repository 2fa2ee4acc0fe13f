/*
 * Builds a fixed-height footer around one wrapping label; make() sizes the label and init() gives
 * it its text and look.
 */
#include "ui/views/ZEEmptyFooterView.h"

#include "app/ZELocalizationManager.h"
#include "platform/graphics/Font.h"
#include "ui/views/ZEFonts.h"

using namespace platform;

std::shared_ptr<ZEEmptyFooterView> ZEEmptyFooterView::make(double width)
{
    auto footer = View::make<ZEEmptyFooterView>(Rect(0, 0, width, 120));
    // init() must have created textLabel_ by now. The margins are 20 a side: a 320 footer gives a
    // 280 label, and the flexible width keeps them on resizing.
    footer->textLabel_->setFrame(Rect(20, 20, width - 40, 80));
    return footer;
}

void ZEEmptyFooterView::init()
{
    View::init();
    textLabel_ = Label::make();
    textLabel_->setNumberOfLines(0);
    textLabel_->setTextAlignment(TextAlignment::Center);
    textLabel_->setFont(ZELightFont(16));
    textLabel_->setTextColor(Color(0.0, 0.475, 0.633, 1.0));
    textLabel_->setBackgroundColor(std::nullopt);
    textLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    textLabel_->setText(ZELocalizationManager::localizedStringForKey("ZEForecastListViewControllerEmptyFooter"));
    addSubview(textLabel_);
}

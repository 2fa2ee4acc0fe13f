#include "app/ZEIntroViewController.h"

#include "Libraries/RoruDev/APDevice.h"
#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZELocalizationManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

#include <algorithm>

using namespace platform;

namespace {

// White on the page's light blue has a contrast of only about 2.2:1. The colours stay; the text is
// set in regular or bold weight (a light face's thin strokes all but vanish on the blue) with a dark
// shadow a point below each glyph, which edges every stroke with a contrast the eye can hold on to.
const TextShadow kTextShadow{Size{0, 1}, Color(0, 0.2, 0.35, 0.75)};

std::shared_ptr<Label> makeLabel(double size, bool bold)
{
    auto label = Label::make();
    label->setFont(bold ? Font::boldSystemFont(size) : Font::systemFont(size));
    label->setTextColor(Color::white());
    label->setShadow(kTextShadow);
    label->setTextAlignment(TextAlignment::Center);
    label->setNumberOfLines(0);
    label->setBackgroundColor(std::nullopt);
    return label;
}

// The buttons' titles are bold and larger than body text, for the same reason.
constexpr double kButtonTitleSize = 19;

// The segue that leads on from a page on this device.
std::string nextSegueIdentifier()
{
    return isPad() ? "Next-Pad" : "Next";
}

} // namespace

void ZEIntroViewController::registerIntroStoryboard()
{
    auto intro = Storyboard::make("Intro");
    const Page pages[] = {
        {"ZEIntroPage1Title", "ZEIntroPage1Message1", "ZEIntroPage1Message2", std::nullopt, false, false, false},
        {"ZEIntroPage2Title", "ZEIntroPage2Message1", "ZEIntroPage2Message2", std::nullopt, true, true, false},
        {"ZEIntroPage3Title", "ZEIntroPage3Message1", "ZEIntroPage3Message2", std::nullopt, false, false, false},
    };
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        const std::string scene = "Page" + std::to_string(i + 1);
        intro->addScene(scene, [page = pages[i]] { return ZEIntroViewController::make(page); });
        if (i + 1 < std::size(pages)) {
            const std::string next = "Page" + std::to_string(i + 2);
            intro->addSegue(scene, "Next", next, SegueKind::Show);
            // The pad skips nothing either; its own segue keeps the pad's flow apart.
            intro->addSegue(scene, "Next-Pad", next, SegueKind::Show);
        }
    }
    // The pages are shown in a navigation controller of their own, without its bar: Next pushes,
    // Back pops, and finishing dismisses the introduction as a whole.
    std::weak_ptr<Storyboard> weakIntro = intro;
    intro->addScene("Introduction", [weakIntro]() -> std::shared_ptr<ViewController> {
        const std::shared_ptr<Storyboard> storyboard = weakIntro.lock();
        std::shared_ptr<ViewController> first = storyboard ? storyboard->instantiateViewControllerWithIdentifier("Page1") : nullptr;
        if (!first)
            return nullptr;
        auto navigation = NavigationController::make(std::move(first));
        navigation->setNavigationBarHidden(true, false);
        return navigation;
    });
    intro->setInitialScene("Introduction");
    Storyboard::registerStoryboard(intro);
}

bool ZEIntroViewController::hasShownIntro()
{
    return UserDefaults::standardUserDefaults()->boolForKey(kZEHasShownIntroKey);
}

void ZEIntroViewController::setHasShownIntro()
{
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setBool(true, kZEHasShownIntroKey);
    defaults->synchronize();
}

void ZEIntroViewController::loadView()
{
    auto root = makeView(Rect(0, 0, 320, 568));
    root->setBackgroundColor(Color(0.055, 0.733, 0.937, 1.0));
    backgrounImageView_ = ImageView::make();
    backgrounImageView_->setContentMode(ContentMode::ScaleAspectFill);
    titleLabel_ = makeLabel(26, true);
    message1Label_ = makeLabel(17, false);
    message2Label_ = makeLabel(17, false);
    backButton_ = Button::make(ButtonType::System);
    nextButton_ = Button::make(ButtonType::System);
    getStartedButton_ = Button::make(ButtonType::System);
    for (const auto& view : std::initializer_list<std::shared_ptr<View>>{backgrounImageView_, titleLabel_, message1Label_, message2Label_,
                                                                         backButton_, nextButton_, getStartedButton_})
        root->addSubview(view);
    setView(root);
}

void ZEIntroViewController::viewDidLoad()
{
    titleLabel_->setText(ZELocalizationManager::localizedStringForKey(page_.titleKey));
    message1Label_->setText(ZELocalizationManager::localizedStringForKey(page_.message1Key));
    message2Label_->setText(ZELocalizationManager::localizedStringForKey(page_.message2Key));
    auto self = std::static_pointer_cast<ZEIntroViewController>(shared_from_this());
    backButton_->setTitle(ZELocalizationManager::localizedStringForKey("ZECommonBack"), ControlStateNormal);
    nextButton_->setTitle(ZELocalizationManager::localizedStringForKey("ZECommonNext"), ControlStateNormal);
    getStartedButton_->setTitle(ZELocalizationManager::localizedStringForKey("ZEIntroGetStartedButton"), ControlStateNormal);
    for (const auto& button : {backButton_, nextButton_, getStartedButton_}) {
        button->setTitleColor(Color::white(), ControlStateNormal);
        button->setTitleFont(Font::boldSystemFont(kButtonTitleSize));
    }
    backButton_->addTarget(self, &ZEIntroViewController::backTapped, ControlEventTouchUpInside);
    nextButton_->addTarget(self, &ZEIntroViewController::nextTapped, ControlEventTouchUpInside);
    getStartedButton_->addTarget(self, &ZEIntroViewController::getStartedTapped, ControlEventTouchUpInside);
    if (isPad() && page_.backgroundPad)
        backgrounImageView_->setImage(imageNamed(*page_.backgroundPad));
    getStartedButton_->setHidden(!shouldShowGetStartedButton());
    ViewController::viewDidLoad();
}

void ZEIntroViewController::viewWillAppear(bool animated)
{
    // Every button shown leads somewhere: the first page has nothing to go back to, and on the last
    // page Get started is the way on.
    backButton_->setHidden(isFirstPage());
    nextButton_->setHidden(isLastPage() && !getStartedButton_->isHidden());
    ViewController::viewWillAppear(animated);
}

bool ZEIntroViewController::isFirstPage() const
{
    const std::shared_ptr<NavigationController> navigation = navigationController();
    return !navigation || navigation->viewControllers().empty() || navigation->viewControllers().front().get() == this;
}

bool ZEIntroViewController::isLastPage() const
{
    // A page of the storyboard is the last one when no segue leads on from its scene.
    const std::shared_ptr<Storyboard>& intro = storyboard();
    if (!intro)
        return true;
    return intro->makeSegue(std::const_pointer_cast<ViewController>(shared_from_this()), nextSegueIdentifier()) == nullptr;
}

void ZEIntroViewController::viewDidLayoutSubviews()
{
    const Size size = view()->bounds().size;
    backgrounImageView_->setFrame(Rect(Point{0, 0}, size));
    backButton_->setFrame(Rect(10, size.height - 54, 100, 44));
    nextButton_->setFrame(Rect(size.width - 110, size.height - 54, 100, 44));
    getStartedButton_->setFrame(Rect((size.width - 160) / 2, size.height - 110, 160, 44));

    // The texts stand in a column from 18% of the height down, each in a slot of its own (the
    // title's 64 points, each message's 90, or what its text needs at the page's width), above the
    // buttons. A page too short for that (a phone on its side) moves the column up, then closes
    // the slots and gaps around the texts: no button comes between two texts, nor over one.
    constexpr double kSide = 20;
    constexpr double kGapAboveButtons = 10;
    constexpr double kTightGap = 8;
    struct Text {
        const std::shared_ptr<Label>& label;
        double slot;
        double gapAfter;
        double needed = 0;
    };
    Text texts[] = {{titleLabel_, 64, 16}, {message1Label_, 90, 10}, {message2Label_, 90, 0}};
    const double width = std::max(0.0, size.width - 2 * kSide);
    for (Text& text : texts)
        text.needed = text.label->sizeThatFits(Size{width, 0}).height;
    const auto height = [](const Text& text, bool inSlots) { return inSlots ? std::max(text.slot, text.needed) : text.needed; };
    const auto gap = [](const Text& text, bool inSlots) { return inSlots || text.gapAfter == 0 ? text.gapAfter : kTightGap; };
    const auto columnHeight = [&](bool inSlots) {
        double total = 0;
        for (const Text& text : texts)
            total += height(text, inSlots) + gap(text, inSlots);
        return total;
    };
    const double bottom = (getStartedButton_->isHidden() ? backButton_->frame().minY() : getStartedButton_->frame().minY()) - kGapAboveButtons;
    const bool inSlots = kSide + columnHeight(true) <= bottom;
    double y = std::max(kSide, std::min(size.height * 0.18, bottom - columnHeight(inSlots)));
    for (const Text& text : texts) {
        text.label->setFrame(Rect(kSide, y, width, height(text, inSlots)));
        y += height(text, inSlots) + gap(text, inSlots);
    }
}

void ZEIntroViewController::viewWillDisappear(bool animated)
{
    if (locationManager_) {
        locationManager_->setDelegate({});
        locationManager_->stopUpdatingLocation();
        locationManager_.reset();
    }
    ViewController::viewWillDisappear(animated);
}

bool ZEIntroViewController::shouldShowGetStartedButton() const
{
    if (page_.checkOS && APDevice::isDeviceRunningVersionLaterThan("8.0"))
        return false;
    if (!page_.checkPad)
        return true;
    return isPad();
}

void ZEIntroViewController::didPressBackButton()
{
    if (auto navigation = navigationController())
        navigation->popViewController(true);
}

void ZEIntroViewController::didPressNextButton()
{
    if (page_.authorizeLocation)
        setupLocationManager();
    else
        navigateToNextPage();
}

void ZEIntroViewController::didPressGetStartedButton()
{
    if (page_.authorizeLocation)
        setupLocationManager();
    else
        navigateToMainScreen();
}

void ZEIntroViewController::setupLocationManager()
{
    locationManager_ = ZELocationManager::create(std::static_pointer_cast<ZEIntroViewController>(shared_from_this()));
    locationManager_->startUpdatingLocation();
}

void ZEIntroViewController::locationManagerDidChangeAuthorizationStatus(ZELocationManager&, std::int32_t status)
{
    if (status == 0)
        return; // not answered yet
    if (shouldShowGetStartedButton())
        navigateToMainScreen();
    else
        navigateToNextPage();
}

void ZEIntroViewController::navigateToNextPage()
{
    // The last page has no page after it: going on from there is finishing.
    if (isLastPage())
        navigateToMainScreen();
    else
        performSegueWithIdentifier(nextSegueIdentifier());
}

void ZEIntroViewController::navigateToMainScreen()
{
    setHasShownIntro();
    NotificationCenter::defaultCenter().post(kZEIntroViewControllerDidFinishNotification);
    // The introduction is presented as a whole (its navigation controller): dismiss that.
    std::shared_ptr<ViewController> presented = navigationController();
    if (!presented)
        presented = shared_from_this();
    presented->dismissViewController(true);
}

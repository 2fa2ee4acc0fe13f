#pragma once
// ZEIntroViewController: one page of the first-run introduction. The pages come from the storyboard
// "Intro" (registerIntroStoryboard): each shows a title and two messages by localisation key, Back
// (not on the first page), Next and, where the page allows it, Get started. On the last page Next
// shows only when Get started does not, and finishes the introduction as Get started does. A page
// may first ask for the position permission (authorizeLocation): it goes on once the user has
// answered. Finishing records that the introduction was shown, tells the place list
// ("ZEIntroViewControllerDidFinishNotification") and dismisses the introduction.
//
// Thread: main.

#include "app/ZELocationManager.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kZEIntroViewControllerDidFinishNotification = "ZEIntroViewControllerDidFinishNotification";
inline constexpr const char* kZEHasShownIntroKey = "ZEHasShownIntroKey";

class ZEIntroViewController : public platform::ViewController, public ZELocationManagerDelegate {
public:
    struct Page {
        std::string titleKey;
        std::string message1Key;
        std::string message2Key;
        std::optional<std::string> backgroundPad;
        bool authorizeLocation = false;
        bool checkPad = false;
        bool checkOS = false;
    };

    explicit ZEIntroViewController(Page page) : page_(std::move(page)) {}
    static std::shared_ptr<ZEIntroViewController> make(Page page) { return ViewController::make<ZEIntroViewController>(std::move(page)); }

    // The storyboard "Intro": its pages in order, "Next" (phone) and "Next-Pad" (pad) leading on;
    // its initial scene is a navigation controller without a bar holding the first page.
    static void registerIntroStoryboard();

    static bool hasShownIntro();
    static void setHasShownIntro();

    // Get started shows: never on system 8.0 or later when checkOS; only on a pad when checkPad.
    bool shouldShowGetStartedButton() const;

    void didPressBackButton();
    void didPressNextButton();
    void didPressGetStartedButton();

    const Page& page() const { return page_; }
    const std::shared_ptr<platform::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::Label>& message1Label() const { return message1Label_; }
    const std::shared_ptr<platform::Label>& message2Label() const { return message2Label_; }
    const std::shared_ptr<platform::Button>& backButton() const { return backButton_; }
    const std::shared_ptr<platform::Button>& nextButton() const { return nextButton_; }
    const std::shared_ptr<platform::Button>& getStartedButton() const { return getStartedButton_; }
    bool isAskingForLocation() const { return locationManager_ != nullptr; }
    // The first page of the introduction's stack; the page from which no page follows.
    bool isFirstPage() const;
    bool isLastPage() const;

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }

    // Location.
    void locationManagerDidChangeAuthorizationStatus(ZELocationManager& manager, std::int32_t status) override;

private:
    void setupLocationManager();
    void navigateToNextPage();
    void navigateToMainScreen();
    void backTapped(platform::Control&) { didPressBackButton(); }
    void nextTapped(platform::Control&) { didPressNextButton(); }
    void getStartedTapped(platform::Control&) { didPressGetStartedButton(); }

    Page page_;
    std::shared_ptr<platform::Label> titleLabel_;
    std::shared_ptr<platform::Label> message1Label_;
    std::shared_ptr<platform::Label> message2Label_;
    std::shared_ptr<platform::Button> backButton_;
    std::shared_ptr<platform::Button> nextButton_;
    std::shared_ptr<platform::Button> getStartedButton_;
    std::shared_ptr<platform::ImageView> backgrounImageView_;
    std::shared_ptr<ZELocationManager> locationManager_;
};

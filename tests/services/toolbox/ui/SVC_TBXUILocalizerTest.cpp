/*
 * Checks how caret-marked texts such as "^Greeting" are swapped for entries of a bundle's string
 * table, from single strings up to whole view trees. The first test pins the lookup rule, and the
 * later ones apply it to views, to other kinds of object and finally to the outlets that
 * awakeFromNib works through. Texts that don't match a key must come through unchanged, so nearly
 * every test mixes matching and non-matching ones. The expected words come from the fixture
 * bundle, except at the end, where the owner's bundle takes its place.
 */
#include "services/toolbox/ui/SVC_TBXUILocalizer.h"

#include "platform/core/SharedInstances.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SearchBar.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/Toolbar.h"
#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>

using platform::Button;
using platform::Label;
using platform::View;

namespace {

const std::string kBundlePath = platform::testing::sourceTree() + "/tests/services/toolbox/fixtures/LocalizerBundle";

std::shared_ptr<Label> label(const std::string& text)
{
    auto label = Label::make();
    label->setText(text);
    return label;
}

// GoogleTest builds a new fixture for each test, so the last test can let awakeFromNib replace the
// localizer's bundle without affecting the others. TearDown runs before the members are destroyed,
// so the localizer still exists while the shared instances are reset.
class SVC_TBXUILocalizerTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SharedInstances::resetAll(); }

    SVC_TBXUILocalizer localizer{platform::Bundle::bundleWithPath(kBundlePath)};
};

} // namespace

TEST_F(SVC_TBXUILocalizerTest, OnlyCaretKeysTheTableHasAreReplaced)
{
    // Stops here if the fixture bundle did not load; otherwise the rows expecting std::nullopt
    // would pass for the wrong reason.
    ASSERT_TRUE(localizer.bundle());
    const struct {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"^Greeting", "Hello"},
        {"^Retry", "Try again"},
        {"^Caret", "^Greeting"}, // replaced once, not again
        // Left as written.
        {"Greeting", std::nullopt},
        {"^Missing", std::nullopt},
        {"^greeting", std::nullopt}, // keys are case-sensitive
        {" ^Greeting", std::nullopt},
        {"^", std::nullopt},
        {"", std::nullopt},
        {"^__TBX_NOT_FOUND__", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localizer.localizedStringForString(c.text), c.expected) << c.text;

    // With no bundle, even a key that the fixture table has gives std::nullopt.
    SVC_TBXUILocalizer withoutBundle(nullptr);
    EXPECT_EQ(withoutBundle.localizedStringForString("^Greeting"), std::nullopt);
}

TEST_F(SVC_TBXUILocalizerTest, ViewsLabelsButtonsAndAccessibility)
{
    auto root = platform::makeView();
    root->setAccessibilityHint("^Hint");
    root->setAccessibilityLabel("^Missing");
    root->setAccessibilityValue("^Retry");
    // Each view covers one outcome: title has a known key, plain has the same word without the
    // caret, and deep sits one level further down, inside box, to show that recursion goes beyond
    // direct children.
    auto title = label("^Greeting");
    auto plain = label("Greeting");
    auto retry = Button::make();
    retry->setTitle("^Retry", platform::ControlStateNormal);
    // Disabled has a key of its own and Selected has no caret, so a localizer that handled only
    // the Normal title, or copied it to every state, would fail below.
    retry->setTitle("^RetryBusy", platform::ControlStateDisabled);
    retry->setTitle("Selected", platform::ControlStateSelected);
    auto box = platform::makeView();
    auto deep = label("^Greeting");
    box->addSubview(deep);
    auto field = platform::TextField::make();
    field->setText("^Retry");
    field->setPlaceholder("^Greeting");
    auto search = platform::SearchBar::make();
    search->setPlaceholder("^Hint");
    auto segments = platform::SegmentedControl::make({"^Greeting"});
    // The element type is spelled out because the views have different static types, from which
    // the list's type could not be deduced.
    for (const auto& view : std::initializer_list<std::shared_ptr<View>>{title, plain, retry, box, field, search, segments})
        root->addSubview(view);

    // Without recursion the root's own accessibility texts are still replaced; only its subviews
    // are left for the second call.
    localizer.localizeView(*root, false);
    EXPECT_EQ(root->accessibilityHint(), "Opens the settings");
    EXPECT_EQ(root->accessibilityLabel(), "^Missing");
    EXPECT_EQ(root->accessibilityValue(), "Try again");
    EXPECT_EQ(title->text(), "^Greeting") << "not recursive: subviews stay";

    localizer.localizeView(*root, true);
    EXPECT_EQ(title->text(), "Hello");
    // The test gives title no accessibility label, so "Hello" here has to follow from its
    // localised text.
    EXPECT_EQ(title->accessibilityLabel(), "Hello");
    EXPECT_EQ(plain->text(), "Greeting");
    EXPECT_EQ(deep->text(), "Hello") << "recursion reaches every level";
    EXPECT_EQ(retry->titleForState(platform::ControlStateNormal), "Try again");
    // No title was set for Highlighted, so it is expected to read as the Normal one and must not
    // still show "^Retry".
    EXPECT_EQ(retry->titleForState(platform::ControlStateHighlighted), "Try again");
    EXPECT_EQ(retry->titleForState(platform::ControlStateDisabled), "Trying…");
    EXPECT_EQ(retry->titleForState(platform::ControlStateSelected), "Selected");
    EXPECT_EQ(field->text(), "Try again");
    EXPECT_EQ(field->placeholder(), "Hello");
    EXPECT_EQ(search->placeholder(), "Opens the settings");
    EXPECT_EQ(segments->titleForSegmentAtIndex(0), "^Greeting") << "inside a hierarchy a segmented control is a plain view";
}

TEST_F(SVC_TBXUILocalizerTest, ObjectsByKind)
{
    auto controller = platform::ViewController::make<platform::ViewController>();
    auto inside = label("^Greeting");
    controller->setView(platform::makeView());
    controller->view()->addSubview(inside);
    localizer.localizeObject(controller.get(), true);
    EXPECT_EQ(inside->text(), "Hello") << "a controller stands for its view";

    auto single = label("^Greeting");
    // Passing false only keeps the call from descending; the object handed in is localised itself.
    localizer.localizeObject(single.get(), false);
    EXPECT_EQ(single->text(), "Hello");

    auto segments = platform::SegmentedControl::make({"^Greeting", "Plain", "^Missing"});
    // Index 3 appends the image after the three titled segments, 0 to 2, so the pass meets a
    // segment that has no title to look up.
    segments->insertSegmentWithImage(platform::ImageRenderer(platform::Size{2, 2}).image(), 3);
    // Handed over directly, a segmented control has its titles localised, unlike the one found
    // inside a hierarchy in the test above.
    localizer.localizeObject(segments.get(), false);
    EXPECT_EQ(segments->titleForSegmentAtIndex(0), "Hello");
    EXPECT_EQ(segments->titleForSegmentAtIndex(1), "Plain");
    EXPECT_EQ(segments->titleForSegmentAtIndex(2), "^Missing");
    EXPECT_TRUE(segments->imageForSegmentAtIndex(3)) << "an image segment keeps its image";

    auto toolbar = platform::Toolbar::make();
    auto refresh = std::make_shared<platform::BarButtonItem>("^Retry", platform::BarButtonItemStyle::Plain, nullptr);
    auto plain = std::make_shared<platform::BarButtonItem>("Plain", platform::BarButtonItemStyle::Plain, nullptr);
    auto missing = std::make_shared<platform::BarButtonItem>("^Missing", platform::BarButtonItemStyle::Plain, nullptr);
    toolbar->setItems({refresh, plain, missing});
    localizer.localizeObject(toolbar.get(), false);
    EXPECT_EQ(refresh->title(), "Try again");
    EXPECT_EQ(plain->title(), "Plain");
    EXPECT_EQ(missing->title(), "^Missing");
    // The first item view belongs to refresh, the first item set. Checking the button as well as
    // the item catches a title that changes in the model but not on screen.
    auto shown = std::dynamic_pointer_cast<Button>(toolbar->itemViews().front());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->titleForState(platform::ControlStateNormal), "Try again") << "the bar shows the new title";
    // A null object is accepted; the call has nothing to check beyond returning normally.
    localizer.localizeObject(nullptr, true);
}

TEST_F(SVC_TBXUILocalizerTest, AwakeFromNibLocalisesTheOwnerAndTheOutletsThenClearsThem)
{
    EXPECT_EQ(SVC_TBXUILocalizer::bundleForOwner(nullptr), nullptr);
    auto owner = platform::ViewController::make<platform::ViewController>();
    EXPECT_EQ(SVC_TBXUILocalizer::bundleForOwner(owner.get()), platform::Bundle::mainBundle());

    // Without an owner nothing is localised, but the outlets are cleared.
    auto other = label("^Greeting");
    localizer.setOtherObjectToLocalize(other);
    // The fixture's bundle does have "Greeting", so the unchanged text shows that a missing owner
    // alone stops the work.
    localizer.awakeFromNib();
    EXPECT_EQ(other->text(), "^Greeting");
    EXPECT_FALSE(localizer.otherObjectToLocalize());

    // With one, the owner's bundle (the main one) is used for the owner's view, then the others.
    platform::DeviceProfile english;
    // The language is pinned because the texts expected from the main bundle are the English ones.
    english.preferredLanguages = {"en"};
    platform::DeviceProfile::setCurrent(english);
    owner->setView(platform::makeView());
    auto inOwner = label("^ZECommonTo");
    owner->view()->addSubview(inOwner);
    auto yetAnother = label("^ZECommonAnd");
    other->setText("^ZECommonMyFavourite");
    localizer.setOwner(owner);
    // The first awakeFromNib cleared this outlet, so it has to be set again.
    localizer.setOtherObjectToLocalize(other);
    localizer.setYetAnotherObjectToLocalize(yetAnother);
    localizer.awakeFromNib();
    // The owner's bundle has replaced the fixture one that the localizer was constructed with.
    EXPECT_EQ(localizer.bundle(), platform::Bundle::mainBundle());
    EXPECT_EQ(inOwner->text(), "to");
    EXPECT_EQ(other->text(), "My favourite");
    EXPECT_EQ(yetAnother->text(), "and");
    // The test still holds all three objects, so an empty outlet means that it was cleared, not
    // that its object had gone.
    EXPECT_FALSE(localizer.owner());
    EXPECT_FALSE(localizer.otherObjectToLocalize());
    EXPECT_FALSE(localizer.yetAnotherObjectToLocalize());
}

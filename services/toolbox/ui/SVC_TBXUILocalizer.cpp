/*
 * Walks an object or a view tree and swaps each caret-marked text for the bundle's string.
 * awakeFromNib starts the walk, localizeObject picks the routine by the object's type,
 * localizeView goes down the tree, and each text is looked up by localizedStringForString, which
 * gives nothing when the text is to stay. Setters run only on a found string, so unmarked text is
 * never rewritten. A second pass leaves replaced text alone unless the translation itself begins
 * with a caret.
 */
#include "services/toolbox/ui/SVC_TBXUILocalizer.h"

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SearchBar.h"
#include "platform/ui/controls/TextField.h"

namespace {

// What the string table lookup gives back for a key it does not have.
constexpr std::string_view kNotFound = "__TBX_NOT_FOUND__";

// The text, and the placeholder where the view has one.
template <typename TextView>
void localizeTextAndPlaceholder(const SVC_TBXUILocalizer& localizer, TextView& view)
{
    if (std::optional<std::string> text = localizer.localizedStringForString(view.text()))
        view.setText(std::move(*text));
    // Dropped at compile time for a type with no placeholder(), so one template serves labels as
    // well.
    if constexpr (requires { view.placeholder(); }) {
        if (std::optional<std::string> placeholder = localizer.localizedStringForString(view.placeholder()))
            view.setPlaceholder(std::move(*placeholder));
    }
}

} // namespace

SVC_TBXUILocalizer::SVC_TBXUILocalizer(std::shared_ptr<const platform::Bundle> bundle) : bundle_(std::move(bundle)) {}

// Without a live owner nothing is localised, even if the other two objects are set. The locked
// pointers keep each object alive while it is walked. Because the outlets are cleared, a second
// call does nothing until an owner is set again.
void SVC_TBXUILocalizer::awakeFromNib()
{
    if (const std::shared_ptr<platform::Responder> owner = owner_.lock()) {
        bundle_ = bundleForOwner(owner.get());
        localizeObject(owner.get(), true);
        localizeObject(other_.lock().get(), true);
        localizeObject(yetAnother_.lock().get(), true);
    }
    owner_.reset();
    other_.reset();
    yetAnother_.reset();
}

std::shared_ptr<const platform::Bundle> SVC_TBXUILocalizer::bundleForOwner(const platform::Responder* owner)
{
    if (!owner)
        return nullptr;
    return platform::Bundle::mainBundle();
}

std::optional<std::string> SVC_TBXUILocalizer::localizedStringForString(std::string_view string) const
{
    if (!bundle_ || !string.starts_with('^'))
        return std::nullopt;
    // "^Done" looks up "Done". The marker passed as the default tells a missing key from a
    // translation that happens to equal its key.
    std::string localized = bundle_->localizedStringForKey(string.substr(1), kNotFound);
    if (localized == kNotFound)
        return std::nullopt;
    return localized;
}

// Toolbars and segmented controls are views too, so they are tested before View, or they would
// never reach their own routines. Given directly, they do not go through localizeView, and their
// accessibility texts stay as written. Null fails each cast and falls through, which also covers a
// controller whose view is null.
void SVC_TBXUILocalizer::localizeObject(platform::Responder* object, bool recursively)
{
    if (auto* controller = dynamic_cast<platform::ViewController*>(object))
        localizeObject(controller->view().get(), recursively);
    else if (auto* toolbar = dynamic_cast<platform::Toolbar*>(object))
        localizeToolbar(*toolbar);
    else if (auto* control = dynamic_cast<platform::SegmentedControl*>(object))
        localizeSegmentedControl(*control);
    else if (auto* view = dynamic_cast<platform::View*>(object))
        localizeView(*view, recursively);
}

void SVC_TBXUILocalizer::localizeView(platform::View& view, bool recursively)
{
    localizeAccessibility(view);
    if (recursively) {
        // A copy: localising a subview must not disturb the walk if it rearranges the tree.
        const std::vector<std::shared_ptr<platform::View>> subviews = view.subviews();
        for (const std::shared_ptr<platform::View>& subview : subviews)
            localizeView(*subview, true);
    }
    if (auto* button = dynamic_cast<platform::Button*>(&view))
        localizeButton(*button);
    if (auto* label = dynamic_cast<platform::Label*>(&view))
        localizeTextAndPlaceholder(*this, *label);
    else if (auto* field = dynamic_cast<platform::TextField*>(&view))
        localizeTextAndPlaceholder(*this, *field);
    else if (auto* bar = dynamic_cast<platform::SearchBar*>(&view))
        localizeTextAndPlaceholder(*this, *bar);
}

void SVC_TBXUILocalizer::localizeToolbar(platform::Toolbar& toolbar)
{
    // The item shows its new title on the button the bar made for it.
    for (const std::shared_ptr<platform::BarButtonItem>& item : toolbar.items()) {
        if (std::optional<std::string> title = localizedStringForString(item->title()))
            item->setTitle(std::move(*title));
    }
}

void SVC_TBXUILocalizer::localizeSegmentedControl(platform::SegmentedControl& control)
{
    for (int segment = 0; segment < control.numberOfSegments(); ++segment) {
        if (std::optional<std::string> title = localizedStringForString(control.titleForSegmentAtIndex(segment)))
            control.setTitle(std::move(*title), segment);
    }
}

// Each state is looked up by itself, so one button can mix keys and fixed titles; a state with a
// fixed title is not set.
void SVC_TBXUILocalizer::localizeButton(platform::Button& button)
{
    for (unsigned state : {platform::ControlStateNormal, platform::ControlStateHighlighted,
             platform::ControlStateDisabled, platform::ControlStateSelected}) {
        if (std::optional<std::string> title = localizedStringForString(button.titleForState(state)))
            button.setTitle(std::move(*title), state);
    }
}

// The three texts are independent: a missing key for one does not stop the others.
void SVC_TBXUILocalizer::localizeAccessibility(platform::View& view)
{
    if (std::optional<std::string> hint = localizedStringForString(view.accessibilityHint()))
        view.setAccessibilityHint(std::move(*hint));
    if (std::optional<std::string> label = localizedStringForString(view.accessibilityLabel()))
        view.setAccessibilityLabel(std::move(*label));
    if (std::optional<std::string> value = localizedStringForString(view.accessibilityValue()))
        view.setAccessibilityValue(std::move(*value));
}

#pragma once
// SVC_TBXUILocalizer: localises the texts of a view hierarchy built by an interface file. Texts
// that are written there as "^key" are replaced by the bundle's string for that key (default
// string table); any other text, and a key the table lacks, stays as written, caret included.
//
// What is localised in a view: its accessibility hint, label and value, a button's titles for the
// normal, highlighted, disabled and selected states, the text of a label, and the text and
// placeholder of a text field or search bar; with recursion, every subview to the bottom. A view
// controller stands for its view; a toolbar given directly has its items' titles localised, and a
// segmented control its segment titles (inside a hierarchy each is a view like any other); other
// objects are left alone.
//
// Life of one localiser, as an interface file uses it:
//   1. Made with the bundle to look strings up in; the file's loader sets the outlets (not owned).
//   2. awakeFromNib: with an owner, the bundle becomes the owner's and the owner, then the two
//      other objects, are localised recursively. The outlets are cleared in every case.
//
//   SVC_TBXUILocalizer localizer(platform::Bundle::mainBundle());
//   localizer.setOwner(controller);
//   localizer.awakeFromNib();
//
// Thread: main thread.

#include "platform/foundation/Bundle.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/SegmentedControl.h"
#include "platform/ui/controls/Toolbar.h"
#include "platform/ui/view/Responder.h"
#include "platform/ui/view/View.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class SVC_TBXUILocalizer {
public:
    // `bundle` may be null: nothing is then localised until awakeFromNib finds an owner's bundle.
    explicit SVC_TBXUILocalizer(std::shared_ptr<const platform::Bundle> bundle);

    const std::shared_ptr<const platform::Bundle>& bundle() const { return bundle_; }

    // Outlets, held weakly.
    void setOwner(const std::shared_ptr<platform::Responder>& owner) { owner_ = owner; }
    void setOtherObjectToLocalize(const std::shared_ptr<platform::Responder>& object) { other_ = object; }
    void setYetAnotherObjectToLocalize(const std::shared_ptr<platform::Responder>& object) { yetAnother_ = object; }
    std::shared_ptr<platform::Responder> owner() const { return owner_.lock(); }
    std::shared_ptr<platform::Responder> otherObjectToLocalize() const { return other_.lock(); }
    std::shared_ptr<platform::Responder> yetAnotherObjectToLocalize() const { return yetAnother_.lock(); }

    void awakeFromNib();

    // The bundle of the interface file `owner` was loaded with. Controllers here are not loaded from
    // interface files of other bundles, so any owner gives the main bundle; nothing for no owner.
    static std::shared_ptr<const platform::Bundle> bundleForOwner(const platform::Responder* owner);

    // The bundle's string for a "^key" text, or nothing (no caret, no bundle, or no such key).
    std::optional<std::string> localizedStringForString(std::string_view string) const;

    // A view controller localises its view, a toolbar its items, a segmented control its segments,
    // any other view goes to localizeView; other objects (and null) are ignored.
    void localizeObject(platform::Responder* object, bool recursively);
    // The view's accessibility texts, then (recursively: every subview, to the bottom), a button's
    // titles, and the text and placeholder of the views that have them.
    void localizeView(platform::View& view, bool recursively);
    // Each item's title.
    void localizeToolbar(platform::Toolbar& toolbar);
    void localizeSegmentedControl(platform::SegmentedControl& control);
    void localizeButton(platform::Button& button);
    // The accessibility hint, label and value.
    void localizeAccessibility(platform::View& view);

private:
    std::shared_ptr<const platform::Bundle> bundle_;
    std::weak_ptr<platform::Responder> owner_;
    std::weak_ptr<platform::Responder> other_;
    std::weak_ptr<platform::Responder> yetAnother_;
};

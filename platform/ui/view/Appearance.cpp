/*
 * Keeps the styles recorded by proxies in one shared list and gives a view the winning ones when
 * applyTo is called. Settings that fit the view's type are checked against the views and
 * controllers around it, then ranked per property, and each winner's applier runs. The applier
 * gets a per-view map of values given before, which is how it tells a proxy's value from one set
 * by the view's own code. The constants below supply the reading and setting it needs.
 */
#include "platform/ui/view/Appearance.h"

#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/NavigationBar.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace platform {

bool PopoverPresentation::matchesContainer(const Responder& responder)
{
    if (dynamic_cast<const PopoverView*>(&responder))
        return true;
    const auto* controller = dynamic_cast<const ViewController*>(&responder);
    // The style alone is not enough: a controller set to Popover matches only while it has a
    // presenting controller.
    return controller && controller->modalPresentationStyle() == ModalPresentationStyle::Popover &&
           controller->presentingViewController();
}

namespace appearance {
const AppearanceProperty<View, Color> tintColor{
    "tintColor", [](const View& v) { return v.ownTintColor(); },
    [](View& v, const Color& c) { v.setTintColor(c); }};
const AppearanceProperty<View, Color> backgroundColor{
    "backgroundColor", [](const View& v) { return v.backgroundColor(); },
    [](View& v, const Color& c) { v.setBackgroundColor(c); }};
const AppearanceProperty<NavigationBar, Color> barTintColor{
    "barTintColor", [](const NavigationBar& bar) { return bar.barTintColor(); },
    [](NavigationBar& bar, const Color& c) { bar.setBarTintColor(c); }};
const AppearanceProperty<NavigationBar, TitleTextAttributes> titleTextAttributes{
    "titleTextAttributes",
    [](const NavigationBar& bar) {
        // A bar without a title colour must read as nothing; attributes with an empty colour would
        // count as the bar's own value and keep a proxy's from being set.
        return bar.titleColor() ? std::optional(TitleTextAttributes{bar.titleColor()}) : std::nullopt;
    },
    [](NavigationBar& bar, const TitleTextAttributes& a) { bar.setTitleColor(a.foregroundColor); }};
const AppearanceProperty<NavigationBar, BarImage> backgroundImage{
    "backgroundImage",
    [](const NavigationBar& bar) {
        std::optional<Image> image = bar.backgroundImage();
        return image ? std::optional(BarImage{*image}) : std::nullopt;
    },
    [](NavigationBar& bar, const BarImage& b) { bar.setBackgroundImage(b.image, b.position, b.metrics); }};
const AppearanceProperty<NavigationBar, BarImage> shadowImage{
    "shadowImage",
    [](const NavigationBar& bar) {
        return bar.shadowImage() ? std::optional(BarImage{*bar.shadowImage()}) : std::nullopt;
    },
    [](NavigationBar& bar, const BarImage& b) { bar.setShadowImage(b.image); }};
const AppearanceProperty<Label, Font> font{
    "font", [](const Label& label) { return label.font() == TextAttributes{}.font ? std::nullopt : std::optional(label.font()); },
    [](Label& label, const Font& f) { label.setFont(f); }};
} // namespace appearance

namespace {
// The views and controllers around `view`, innermost first: each superview, each followed by the
// controller whose root view it is; the view's own controller comes first.
std::vector<const Responder*> containmentChain(const View& view)
{
    std::vector<const Responder*> chain;
    for (std::shared_ptr<const View> v = view.shared_from_this(); v; v = v->superview()) {
        // The view is left out so that it cannot be its own container, but its controller is still
        // added: a root view's chain starts with its controller, a plain child's with the root
        // view, then the controller.
        if (v.get() != &view)
            chain.push_back(v.get());
        auto controller = std::dynamic_pointer_cast<ViewController>(v->nextResponder());
        if (controller && controller->isViewLoaded() && controller->view() == v)
            chain.push_back(controller.get());
    }
    return chain;
}

// How close the setting's innermost container lies to the view (smaller is nearer); nothing when
// the containers do not surround the view in order.
std::optional<size_t> containerDistance(const AppearanceRegistry::Setting& setting,
                                        const std::vector<const Responder*>& chain)
{
    if (setting.containers.empty())
        return std::numeric_limits<size_t>::max();
    std::optional<size_t> innermost;
    size_t position = 0;
    // Each search resumes past the last match, so one responder cannot stand for two containers.
    // With containers {A, B} and chain [x, A, y, B], A matches at 1 and B at 3, and the result is
    // 1.
    for (AppearanceRegistry::ContainerMatcher matches : setting.containers) {
        while (position < chain.size() && !matches(*chain[position]))
            ++position;
        if (position == chain.size())
            return std::nullopt;
        if (!innermost)
            innermost = position;
        ++position;
    }
    return innermost;
}
} // namespace

AppearanceRegistry& AppearanceRegistry::shared()
{
    static AppearanceRegistry registry;
    return registry;
}

std::optional<size_t> AppearanceRegistry::indexOf(const void* proxy, const std::string& property) const
{
    for (size_t i = 0; i < settings_.size(); ++i)
        if (settings_[i].proxy == proxy && settings_[i].property == property)
            return i;
    return std::nullopt;
}

void AppearanceRegistry::record(Setting setting)
{
    // A replaced setting gets a new number too, so setting a property again makes it the latest in
    // a tie.
    setting.order = nextOrder_++;
    if (std::optional<size_t> same = indexOf(setting.proxy, setting.property))
        settings_[*same] = std::move(setting);
    else
        settings_.push_back(std::move(setting));
}

// The pointer reaches into settings_, so it is good only until the next record or reset.
const std::any* AppearanceRegistry::valueFor(const void* proxy, const std::string& property) const
{
    std::optional<size_t> index = indexOf(proxy, property);
    return index ? &settings_[*index].value : nullptr;
}

// Views keep what they were given, and with given_ emptied those values then count as their own.
void AppearanceRegistry::reset()
{
    settings_.clear();
    given_.clear();
}

std::map<std::string, std::any>& AppearanceRegistry::givenValues(View& view)
{
    // Entries of dead views are swept only when the map reaches pruneAt_, which then becomes twice
    // the survivors but at least 64: 100 left means the next sweep at 200, 10 left means 64.
    if (given_.size() >= pruneAt_) {
        std::erase_if(given_, [](const auto& entry) { return entry.second.view.expired(); });
        pruneAt_ = std::max<size_t>(64, given_.size() * 2);
    }
    Given& entry = given_[&view];
    // A view made at the address of one that is gone starts afresh.
    if (entry.view.lock().get() != &view)
        entry = Given{view.weak_from_this(), {}};
    return entry.values;
}

void AppearanceRegistry::applyTo(View& view)
{
    // Most views entering a window (cells and their labels as a table scrolls) match no setting:
    // the containment chain is only walked for one that does.
    std::vector<const Setting*> candidates;
    // The candidates point into settings_, so nothing may be recorded or reset until the last
    // applier has run.
    for (const Setting& setting : settings_)
        if (setting.matchesType(view))
            candidates.push_back(&setting);
    if (candidates.empty())
        return;
    const std::vector<const Responder*> chain = containmentChain(view);
    // The winner per property: nearest innermost container, then more containers, then latest.
    struct Winner {
        const Setting* setting;
        size_t distance;
    };
    std::map<std::string, Winner> winners;
    for (const Setting* candidate : candidates) {
        const Setting& setting = *candidate;
        std::optional<size_t> distance = containerDistance(setting, chain);
        if (!distance)
            continue;
        auto [it, inserted] = winners.try_emplace(setting.property, Winner{&setting, *distance});
        if (inserted)
            continue;
        const Winner& best = it->second;
        // The smaller tuple wins, so the unsigned counts are cast and negated. At equal distance
        // two containers (-2) beat one (-1); with those equal too, order 7 (-7) beats order 4
        // (-4).
        const auto rank = [](const Setting& s, size_t d) {
            return std::tuple(d, -static_cast<long>(s.containers.size()), -static_cast<long long>(s.order));
        };
        if (rank(setting, *distance) < rank(*best.setting, best.distance))
            it->second = Winner{&setting, *distance};
    }
    if (winners.empty())
        return;
    // Reached only with a winner, so unmatched views add no entry. If an applier keeps the view's
    // own value, the runner-up for that property is not tried.
    std::map<std::string, std::any>& given = givenValues(view);
    for (const auto& [property, winner] : winners)
        winner.setting->apply(view, given);
}

} // namespace platform

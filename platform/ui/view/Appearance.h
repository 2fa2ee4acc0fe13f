#pragma once
// Appearance: proxies that style every view of a type as it enters a window, optionally only where
// it sits inside given containers (views or controllers around it).
//
//   Appearance<NavigationBar>::appearanceWhenContainedIn<AppNavigationController>().setBarTintColor(blue);
//   Appearance<NavigationBar>::appearanceWhenContainedIn<PopoverPresentation>().setTintColor(blue);
//   Appearance<Label>::appearance().setFont(Font::systemFont(15));
//
// A setter called on a proxy is recorded; nothing changes on screen until a view of the proxy's type
// (or a subclass) enters a window, when every recorded property that applies to it is set:
//   - containers are given innermost first and must surround the view in that order, not
//     necessarily directly. The chain around a view is its superviews outwards, each followed by
//     the controller whose root view it is (a controller's own root view counts as inside it);
//   - when several proxies set one property, the one whose innermost container is nearest the view
//     wins; then the one naming more containers; then the latest setter call. A proxy without
//     containers yields to every matching one with containers;
//   - a value the view was given by its own code is never overridden: a property is set only while
//     the view has no value of its own, or still has the value a proxy gave it.
//
// New properties (a progress view's colours) are declared as AppearanceProperty constants beside
// their view and set with set(property, value); valueFor tells whether a proxy has a value.
//
// Thread: main thread.

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/view/View.h"

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

class Label;
class NavigationBar;

// A styleable property of views of type T holding values of type V: its name, how to read the
// value the view has of its own (nothing when it has none) and how to set it.
template <typename T, typename V>
struct AppearanceProperty {
    const char* name;
    std::optional<V> (*get)(const T&);
    void (*set)(T&, const V&);
};

// The text attributes of a bar's title.
struct TitleTextAttributes {
    std::optional<Color> foregroundColor;
    friend bool operator==(const TitleTextAttributes&, const TitleTextAttributes&) = default;
};

// A container matching any controller presented as a popover, and the panel of a PopoverController
// (and so everything inside either).
struct PopoverPresentation {
    static bool matchesContainer(const Responder& responder);
};

// An image for a bar at a position and metrics, as appearance proxies hold it (images compare by
// their pixels' identity).
struct BarImage {
    Image image;
    BarPosition position = BarPosition::Any;
    BarMetrics metrics = BarMetrics::Default;
    friend bool operator==(const BarImage& a, const BarImage& b)
    {
        return a.image.surface() == b.image.surface() && a.position == b.position && a.metrics == b.metrics;
    }
};

// The properties this layer's views offer.
namespace appearance {
extern const AppearanceProperty<View, Color> tintColor;
extern const AppearanceProperty<View, Color> backgroundColor;
extern const AppearanceProperty<NavigationBar, Color> barTintColor;
extern const AppearanceProperty<NavigationBar, TitleTextAttributes> titleTextAttributes;
// Any position and default metrics.
extern const AppearanceProperty<NavigationBar, BarImage> backgroundImage;
extern const AppearanceProperty<NavigationBar, BarImage> shadowImage;
// A label's font counts as its own once it differs from the default font.
extern const AppearanceProperty<Label, Font> font;
} // namespace appearance

// The recorded settings of every proxy, and what each view was given by them. Used through
// Appearance<T>.
class AppearanceRegistry {
public:
    using ContainerMatcher = bool (*)(const Responder&);
    // Sets the property on `view` unless the view's own value must be kept.
    using Applier = std::function<void(View& view, std::map<std::string, std::any>& given)>;
    struct Setting {
        const void* proxy;
        std::string property;
        bool (*matchesType)(const View&);
        std::vector<ContainerMatcher> containers; // innermost first
        std::any value;
        Applier apply;
        std::uint64_t order = 0;
    };

    static AppearanceRegistry& shared();

    // Records `setting`, replacing what the same proxy set for the same property.
    void record(Setting setting);
    // What `proxy` set for `property`; null when it set nothing.
    const std::any* valueFor(const void* proxy, const std::string& property) const;
    // Applies the winning setting of each property to `view` (done as it enters a window).
    void applyTo(View& view);
    // Forgets every setting (for tests).
    void reset();

private:
    struct Given {
        std::weak_ptr<const View> view;
        std::map<std::string, std::any> values;
    };
    std::map<std::string, std::any>& givenValues(View& view);
    std::optional<size_t> indexOf(const void* proxy, const std::string& property) const;

    std::vector<Setting> settings_;
    std::uint64_t nextOrder_ = 1;
    std::map<const View*, Given> given_;
    size_t pruneAt_ = 64;
};

template <typename T>
class Appearance {
public:
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

    // The proxy for every view of type T.
    static Appearance& appearance()
    {
        static Appearance proxy({});
        return proxy;
    }
    // The proxy for views of type T inside the containers, innermost first. A container is a view
    // or controller type, or a type with a static matchesContainer(const Responder&).
    template <typename... Containers>
        requires(sizeof...(Containers) > 0)
    static Appearance& appearanceWhenContainedIn()
    {
        static Appearance proxy({&matches<Containers>...});
        return proxy;
    }

    template <typename Base, typename V>
        requires std::derived_from<T, Base>
    Appearance& set(const AppearanceProperty<Base, V>& property, V value)
    {
        AppearanceRegistry::shared().record({this, property.name, &isT, containers_, value,
                                             [property, value](View& view, std::map<std::string, std::any>& given) {
                                                 Base& typed = dynamic_cast<Base&>(view);
                                                 const std::optional<V> own = property.get(typed);
                                                 const V* earlier = std::any_cast<V>(&given[property.name]);
                                                 if (own && !(earlier && *earlier == *own))
                                                     return;
                                                 property.set(typed, value);
                                                 given[property.name] = value;
                                             }});
        return *this;
    }
    // What this proxy was given for `property`; nothing when it was not set.
    template <typename Base, typename V>
    std::optional<V> valueFor(const AppearanceProperty<Base, V>& property) const
    {
        const std::any* stored = AppearanceRegistry::shared().valueFor(this, property.name);
        const V* value = stored ? std::any_cast<V>(stored) : nullptr;
        return value ? std::optional<V>(*value) : std::nullopt;
    }

    Appearance& setTintColor(const Color& color) { return set(appearance::tintColor, color); }
    Appearance& setBackgroundColor(const Color& color) { return set(appearance::backgroundColor, color); }
    Appearance& setBarTintColor(const Color& color)
        requires std::derived_from<T, NavigationBar>
    {
        return set(appearance::barTintColor, color);
    }
    Appearance& setTitleTextAttributes(const TitleTextAttributes& attributes)
        requires std::derived_from<T, NavigationBar>
    {
        return set(appearance::titleTextAttributes, attributes);
    }
    Appearance& setBackgroundImage(const Image& image, BarPosition position = BarPosition::Any,
                                   BarMetrics metrics = BarMetrics::Default)
        requires std::derived_from<T, NavigationBar>
    {
        return set(appearance::backgroundImage, BarImage{image, position, metrics});
    }
    Appearance& setShadowImage(const Image& image)
        requires std::derived_from<T, NavigationBar>
    {
        return set(appearance::shadowImage, BarImage{image});
    }
    Appearance& setFont(const Font& font)
        requires std::derived_from<T, Label>
    {
        return set(appearance::font, font);
    }

private:
    explicit Appearance(std::vector<AppearanceRegistry::ContainerMatcher> containers) : containers_(std::move(containers)) {}

    static bool isT(const View& view)
    {
        if constexpr (std::is_base_of_v<T, View>)
            return true;
        else
            return dynamic_cast<const T*>(&view) != nullptr;
    }
    template <typename C>
    static bool matches(const Responder& responder)
    {
        if constexpr (requires { C::matchesContainer(responder); })
            return C::matchesContainer(responder);
        else
            return dynamic_cast<const C*>(&responder) != nullptr;
    }

    std::vector<AppearanceRegistry::ContainerMatcher> containers_;
};

} // namespace platform

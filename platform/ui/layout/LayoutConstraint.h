#pragma once
// LayoutConstraint: one linear relation between two views' edges or sizes,
//   first.attribute  (==, <= or >=)  second.attribute * multiplier + constant,
// held at a priority from 1 to 1000 (1000: required). The items are held weakly: a constraint
// never keeps a view alive. A constraint takes part in layout while it is active, which means held
// by a view (the nearest common ancestor of its items when activated with setActive).
//
// Visual formats describe rows and columns of views in one string:
//   "H:|-[name]-|"        name 8 points... in from both edges of its superview (standard spacing)
//   "V:|[a(44)][b]|"      a at the top, 44 high; b right below it, down to the bottom edge
//   "H:[a]-(>=10@750)-[b(==a)]"  gap of at least 10 at priority 750, b as wide as a
// Standard spacing is 8 points between views and 20 to the superview's edge. Metric names are
// looked up in `metrics`, view names in `views`.
//
// Thread: main thread.

#include "platform/core/Result.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class View;

// Values as the platform numbers them.
enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    Baseline = 11,
};

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };
enum class LayoutAxis { Horizontal = 0, Vertical = 1 };

inline constexpr double kLayoutPriorityRequired = 1000;
inline constexpr double kLayoutPriorityDefaultHigh = 750;
inline constexpr double kLayoutPriorityDefaultLow = 250;
inline constexpr double kLayoutPriorityFittingSizeLevel = 50;

// Options of visual formats: align every view of the format on one attribute.
enum LayoutFormatOptions : unsigned {
    LayoutFormatAlignAllLeft = 1 << 1,
    LayoutFormatAlignAllRight = 1 << 2,
    LayoutFormatAlignAllTop = 1 << 3,
    LayoutFormatAlignAllBottom = 1 << 4,
    LayoutFormatAlignAllLeading = 1 << 5,
    LayoutFormatAlignAllTrailing = 1 << 6,
    LayoutFormatAlignAllCenterX = 1 << 9,
    LayoutFormatAlignAllCenterY = 1 << 10,
    LayoutFormatAlignAllBaseline = 1 << 11,
};

inline constexpr const char* kLayoutErrorDomain = "ZELayoutErrorDomain";
enum LayoutError { LayoutErrorBadFormat = 1, LayoutErrorUnknownName = 2 };

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    // Requires: first is not null; second may be null only for Width/Height (then attribute2 is
    // NotAnAttribute and the constant alone gives the size).
    static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& first, LayoutAttribute attribute1,
                                                  LayoutRelation relation, const std::shared_ptr<View>& second,
                                                  LayoutAttribute attribute2, double multiplier, double constant);

    using Metrics = std::map<std::string, double, std::less<>>;
    using Views = std::map<std::string, std::shared_ptr<View>, std::less<>>;
    // The constraints `format` describes. Failure: LayoutErrorBadFormat for a syntax error (the
    // message shows where), LayoutErrorUnknownName for a view or metric name not in the maps, or a
    // "|" for a view without a superview. Nothing is activated.
    static Result<std::vector<std::shared_ptr<LayoutConstraint>>> constraintsWithVisualFormat(
        std::string_view format, unsigned options, const Metrics& metrics, const Views& views);

    std::shared_ptr<View> firstItem() const { return first_.lock(); }
    std::shared_ptr<View> secondItem() const { return second_.lock(); }
    LayoutAttribute firstAttribute() const { return attribute1_; }
    LayoutAttribute secondAttribute() const { return attribute2_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }

    double constant() const { return constant_; }
    // Marks the views for layout.
    void setConstant(double constant);
    double priority() const { return priority_; }
    // Clamped to [1, 1000].
    void setPriority(double priority);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    bool isActive() const { return !holder_.expired(); }
    // Activating installs it on the nearest common ancestor of its items (no-op when they share
    // none); deactivating removes it from the view that holds it.
    void setActive(bool active);
    static void activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    // "a.width == b.width * 0.5 + 4 @750", for messages and dumps (items by class name).
    std::string description() const;

private:
    friend class View;
    LayoutConstraint() = default;
    void markViewsForLayout() const;

    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    LayoutAttribute attribute1_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute attribute2_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1;
    double constant_ = 0;
    double priority_ = kLayoutPriorityRequired;
    std::string identifier_;
    std::weak_ptr<View> holder_;
};

} // namespace platform

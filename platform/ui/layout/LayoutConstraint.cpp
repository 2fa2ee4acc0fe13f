/*
 * Creates constraints, attaches them to the view tree, and parses visual format strings into lists
 * of them. A constraint takes effect through a holder view: setActive picks the holder, and later
 * changes to the constant or priority reach the layout engine by way of it. For a format string,
 * FormatParser first reads elements and the connections between them in one pass from left to
 * right, then build turns both lists into constraints. The parsing methods share the cursor pos_,
 * which also marks the place in an error message. Parsed constraints are returned without being
 * activated here.
 */
#include "platform/ui/layout/LayoutConstraint.h"

#include "platform/core/Log.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/view/View.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace platform {

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& first, LayoutAttribute attribute1,
                                                         LayoutRelation relation, const std::shared_ptr<View>& second,
                                                         LayoutAttribute attribute2, double multiplier, double constant)
{
    auto c = std::shared_ptr<LayoutConstraint>(new LayoutConstraint);
    c->first_ = first;
    c->second_ = second;
    c->attribute1_ = attribute1;
    // Without a second view the attribute is forced to NotAnAttribute, whatever the caller passed;
    // description relies on this to print the constant alone.
    c->attribute2_ = second ? attribute2 : LayoutAttribute::NotAnAttribute;
    c->relation_ = relation;
    // A NaN or infinite factor becomes 1 and such a constant becomes 0, so neither gets into the
    // layout arithmetic.
    c->multiplier_ = std::isfinite(multiplier) ? multiplier : 1.0;
    c->constant_ = std::isfinite(constant) ? constant : 0.0;
    return c;
}

void LayoutConstraint::markViewsForLayout() const
{
    // Without a live holder there is no layout to refresh, so the new value is just stored until
    // activation.
    if (auto holder = holder_.lock())
        LayoutEngine::constraintsChanged(*holder);
}

void LayoutConstraint::setConstant(double constant)
{
    // A non-finite value leaves the earlier constant in place, and an equal one causes no new
    // layout.
    if (!std::isfinite(constant) || constant == constant_)
        return;
    constant_ = constant;
    markViewsForLayout();
}

void LayoutConstraint::setPriority(double priority)
{
    // NaN is replaced first because it compares false with both bounds and std::clamp would hand
    // it back. Other values are brought into range: 0 becomes 1.
    priority_ = std::clamp(std::isnan(priority) ? kLayoutPriorityRequired : priority, 1.0, kLayoutPriorityRequired);
    markViewsForLayout();
}

void LayoutConstraint::setActive(bool active)
{
    if (active == isActive())
        return;
    if (!active) {
        if (auto holder = holder_.lock())
            holder->removeConstraint(shared_from_this());
        return;
    }
    std::shared_ptr<View> first = firstItem();
    std::shared_ptr<View> second = secondItem();
    // A constraint whose first view is gone stays inactive, without a warning.
    if (!first)
        return;
    // The nearest common ancestor holds it (the item itself for a size constant).
    std::shared_ptr<View> holder = first;
    // Climbs from the first view until the second lies beneath the holder. For two siblings a and
    // b in a panel, the search starts at a, finds b is not under it, and stops at the panel.
    // Without a second view the loop does not run. Climbing past the root leaves a null holder,
    // which means the views are in separate trees.
    while (holder && second && !second->isDescendantOfView(*holder))
        holder = holder->superview();
    if (!holder) {
        Log::warning("LayoutConstraint", "cannot activate a constraint between views without a common ancestor");
        return;
    }
    holder->addConstraint(shared_from_this());
}

void LayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints)
{
    // Each constraint is activated on its own: one that cannot be is skipped and the rest still go
    // through.
    for (const auto& c : constraints)
        c->setActive(true);
}

void LayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints)
{
    for (const auto& c : constraints)
        c->setActive(false);
}

namespace {

const char* attributeName(LayoutAttribute a)
{
    // Indexed by the enum's numeric value, so the names must keep the order of LayoutAttribute,
    // and a new attribute needs its entry at the matching place.
    static const char* names[] = {"notAnAttribute", "left",  "right",  "top",     "bottom",  "leading",
                                  "trailing",       "width", "height", "centerX", "centerY", "baseline"};
    return names[static_cast<int>(a)];
}

} // namespace

std::string LayoutConstraint::description() const
{
    auto name = [](const std::shared_ptr<View>& v) { return v ? v->className() : std::string("(gone)"); };
    const char* op = relation_ == LayoutRelation::Equal ? "==" : relation_ == LayoutRelation::LessThanOrEqual ? "<=" : ">=";
    std::string text = strCat(name(firstItem()), ".", attributeName(attribute1_), " ", op, " ");
    if (attribute2_ != LayoutAttribute::NotAnAttribute) {
        text += strCat(name(secondItem()), ".", attributeName(attribute2_));
        if (multiplier_ != 1)
            text += strCat(" * ", multiplier_);
        // The sign goes into the operator and the magnitude follows: a constant of -8 reads " -
        // 8". A factor of 1 and a constant of 0 are left out.
        if (constant_ != 0)
            text += strCat(constant_ < 0 ? " - " : " + ", std::fabs(constant_));
    } else {
        text += strCat(constant_);
    }
    if (priority_ < kLayoutPriorityRequired)
        text += strCat(" @", priority_);
    return text;
}

// Visual format parsing.

namespace {

// The gap for a bare "-": 8 between two views, 20 between a view and the superview's edge.
constexpr double kStandardSpacing = 8;
constexpr double kStandardSuperviewSpacing = 20;

// One condition on a size or a gap. The defaults cover what the format leaves out: no operator
// means Equal, no "@" means required. So ">=40@500" gives GreaterThanOrEqual, constant 40 and
// priority 500.
struct Predicate {
    LayoutRelation relation = LayoutRelation::Equal;
    std::optional<double> constant;
    std::shared_ptr<View> view;
    double priority = kLayoutPriorityRequired;
};

struct Element {
    std::shared_ptr<View> view; // null: the superview "|"
    std::vector<Predicate> predicates;
};

// What stands between two elements: Adjacent for no dash, Standard for a single dash, Explicit for
// a value between two dashes. The parser fills predicates for Explicit; build supplies the gap for
// the other two.
struct Connection {
    enum class Kind { Adjacent, Standard, Explicit } kind = Kind::Adjacent;
    std::vector<Predicate> predicates;
};

// Recursive descent parser for one format string. It keeps a view of the text and references to
// the two maps, so all three must outlive it. Use one instance per parse, as the cursor is not
// rewound.
class FormatParser {
public:
    FormatParser(std::string_view format, const LayoutConstraint::Metrics& metrics, const LayoutConstraint::Views& views)
        : text_(format), metrics_(metrics), views_(views)
    {
    }

    // Leaves one more element than connections, and connections[i] joins elements[i] and
    // elements[i + 1]; build indexes by this rule. "|-[a]-10-[b]|" gives the elements |, a, b, |
    // and the connections Standard, Explicit with 10, Adjacent.
    Result<std::vector<std::shared_ptr<LayoutConstraint>>> parse(unsigned options)
    {
        // Without a prefix the format is horizontal.
        if (text_.substr(0, 2) == "H:" || text_.substr(0, 2) == "V:") {
            vertical_ = text_[0] == 'V';
            pos_ = 2;
        }
        std::vector<Element> elements;
        std::vector<Connection> connections;
        if (peek('|')) {
            ++pos_;
            elements.push_back({});
            connections.push_back(ZE_TRY(parseConnection()));
        }
        while (true) {
            // At least one view is required, so an empty format or a lone "|" fails here.
            if (!peek('['))
                return fail("expected a view");
            elements.push_back(ZE_TRY(parseView()));
            if (atEnd())
                break;
            connections.push_back(ZE_TRY(parseConnection()));
            if (peek('|')) {
                ++pos_;
                elements.push_back({});
                if (!atEnd())
                    return fail("nothing may follow the closing |");
                break;
            }
        }
        return build(elements, connections, options);
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    bool peek(char c) const { return !atEnd() && text_[pos_] == c; }

    Error error(LayoutError code, std::string reason) const
    {
        // The message shows the text with a caret under the cursor. An unknown gap name in
        // "[a]-gap-[b]" is reported with pos_ back at 4, so four spaces put the caret under the
        // "g". Columns count the text after white space was dropped.
        std::string message = strCat("Unable to parse constraint format: ", reason, "\n", text_, "\n",
                                     std::string(std::min(pos_, text_.size()), ' '), "^");
        return Error(kLayoutErrorDomain, code, Dictionary{{kLocalizedDescriptionKey, message}});
    }
    Error fail(std::string reason) const { return error(LayoutErrorBadFormat, std::move(reason)); }

    std::string_view name()
    {
        size_t start = pos_;
        // A digit cannot start a name, which keeps names and numbers apart. On no match the result
        // is empty and the cursor stays put. The cast to unsigned char is needed because
        // std::isalpha is undefined for negative char values.
        if (!atEnd() && (std::isalpha(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
            ++pos_;
            while (!atEnd() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    std::optional<double> number()
    {
        size_t start = pos_;
        while (!atEnd() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
            ++pos_;
        if (start == pos_)
            return std::nullopt;
        double value = 0;
        auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
        // The whole run of digits and dots must form one number: "1.2.3" is refused and the cursor
        // restored. No sign is read, since "-" marks connections; a negative value has to come
        // from a metric.
        if (ec != std::errc() || end != text_.data() + pos_) {
            pos_ = start;
            return std::nullopt;
        }
        return value;
    }

    // A number or a metric name.
    Result<double> constant()
    {
        if (std::optional<double> n = number())
            return *n;
        size_t start = pos_;
        std::string_view metric = name();
        if (metric.empty())
            return fail("expected a number or a metric name");
        auto it = metrics_.find(metric);
        if (it == metrics_.end()) {
            pos_ = start;
            return error(LayoutErrorUnknownName, strCat("unknown metric '", metric, "'"));
        }
        return it->second;
    }

    Result<Predicate> predicate(bool allowView)
    {
        Predicate p;
        // The cursor does not pass the end of the text, so substr gives an empty piece there
        // instead of throwing.
        std::string_view op = text_.substr(pos_, 2);
        if (op == "==" || op == "<=" || op == ">=") {
            p.relation = op == "==" ? LayoutRelation::Equal
                         : op == "<=" ? LayoutRelation::LessThanOrEqual
                                      : LayoutRelation::GreaterThanOrEqual;
            pos_ += 2;
        }
        size_t start = pos_;
        std::string_view word = name();
        // Metrics win over views: a name found in both is read as the metric.
        if (!word.empty() && !metrics_.count(word)) {
            auto view = views_.find(word);
            // Views are accepted for sizes, as in "[a(b)]", but not for gaps, where allowView is
            // false.
            if (view == views_.end() || !allowView) {
                pos_ = start;
                return error(LayoutErrorUnknownName, strCat("unknown name '", word, "'"));
            }
            p.view = view->second;
        } else {
            // Steps back so that constant() can read the same metric name, or a number, from its
            // start.
            pos_ = start;
            p.constant = ZE_TRY(constant());
        }
        if (peek('@')) {
            ++pos_;
            p.priority = std::clamp(ZE_TRY(constant()), 1.0, kLayoutPriorityRequired);
        }
        return p;
    }

    // "(" predicate ("," predicate)* ")"
    Result<std::vector<Predicate>> predicateList(bool allowView)
    {
        std::vector<Predicate> list;
        // The caller has already seen the parenthesis. "(>=70,<=100)" gives two predicates; "()"
        // fails, as a predicate needs a number or a name.
        ++pos_; // '('
        while (true) {
            list.push_back(ZE_TRY(predicate(allowView)));
            if (peek(',')) {
                ++pos_;
                continue;
            }
            if (!peek(')'))
                return fail("expected , or )");
            ++pos_;
            return list;
        }
    }

    Result<Element> parseView()
    {
        ++pos_; // '['
        size_t start = pos_;
        std::string_view viewName = name();
        if (viewName.empty())
            return fail("expected a view name");
        auto it = views_.find(viewName);
        // A null view in the map counts as unknown, because a null Element::view means the
        // superview to build.
        if (it == views_.end() || !it->second) {
            pos_ = start;
            return error(LayoutErrorUnknownName, strCat("unknown view '", viewName, "'"));
        }
        Element element{it->second, {}};
        if (peek('('))
            element.predicates = ZE_TRY(predicateList(true));
        if (!peek(']'))
            return fail("expected ]");
        ++pos_;
        return element;
    }

    Result<Connection> parseConnection()
    {
        Connection c;
        // Without a dash nothing is consumed, and parse then decides whether the next character
        // may follow.
        if (!peek('-'))
            return c;
        ++pos_;
        if (peek('[') || peek('|')) {
            c.kind = Connection::Kind::Standard;
            return c;
        }
        c.kind = Connection::Kind::Explicit;
        if (peek('('))
            c.predicates = ZE_TRY(predicateList(false));
        else
            c.predicates.push_back(ZE_TRY(predicate(false)));
        if (!peek('-'))
            return fail("expected -");
        ++pos_;
        return c;
    }

    // Emits the constraints in three steps: sizes, then gaps, then alignments.
    Result<std::vector<std::shared_ptr<LayoutConstraint>>> build(const std::vector<Element>& elements,
                                                                 const std::vector<Connection>& connections,
                                                                 unsigned options)
    {
        const LayoutAttribute leading = vertical_ ? LayoutAttribute::Top : LayoutAttribute::Leading;
        const LayoutAttribute trailing = vertical_ ? LayoutAttribute::Bottom : LayoutAttribute::Trailing;
        const LayoutAttribute size = vertical_ ? LayoutAttribute::Height : LayoutAttribute::Width;
        std::vector<std::shared_ptr<LayoutConstraint>> out;

        // "|" stands for the superview of the first listed view that has one. A format without "|"
        // needs no superview.
        std::shared_ptr<View> superview;
        for (const Element& e : elements)
            if (e.view && !superview)
                superview = e.view->superview();
        const bool usesSuperview = std::any_of(elements.begin(), elements.end(), [](const Element& e) { return !e.view; });
        if (usesSuperview && !superview)
            return fail("a view is not in the superview \"|\" stands for");

        for (const Element& e : elements) {
            if (!e.view)
                continue;
            for (const Predicate& p : e.predicates) {
                // A size tied to another view uses the same dimension on both sides: "[a(b)]"
                // makes a's width equal b's, or the heights under "V:".
                std::shared_ptr<LayoutConstraint> c =
                    p.view ? LayoutConstraint::make(e.view, size, p.relation, p.view, size, 1, 0)
                           : LayoutConstraint::make(e.view, size, p.relation, nullptr, LayoutAttribute::NotAnAttribute,
                                                    1, *p.constant);
                c->setPriority(p.priority);
                out.push_back(c);
            }
        }

        for (size_t i = 0; i < connections.size(); ++i) {
            const Element& before = elements[i];
            const Element& after = elements[i + 1];
            const Connection& link = connections[i];
            std::vector<Predicate> gaps = link.predicates;
            if (link.kind != Connection::Kind::Explicit) {
                Predicate p;
                bool edge = !before.view || !after.view;
                // "[a][b]" gets 0, "[a]-[b]" gets 8 and "|-[a]" gets 20.
                p.constant = link.kind == Connection::Kind::Adjacent ? 0
                             : edge                                  ? kStandardSuperviewSpacing
                                                                     : kStandardSpacing;
                gaps.push_back(p);
            }
            // The later item's leading edge is the earlier one's trailing edge plus the gap.
            std::shared_ptr<View> first = after.view ? after.view : superview;
            // The superview's edges are swapped because its children lie inside it. "|-[a]-|"
            // gives a.leading == superview.leading + 20 and superview.trailing == a.trailing + 20,
            // so a positive gap is an inset at both ends.
            LayoutAttribute firstAttribute = after.view ? leading : trailing;
            std::shared_ptr<View> second = before.view ? before.view : superview;
            LayoutAttribute secondAttribute = before.view ? trailing : leading;
            // Each predicate of a gap makes its own constraint, so "-(>=10,<=30)-" bounds the gap
            // from both sides.
            for (const Predicate& gap : gaps) {
                auto c = LayoutConstraint::make(first, firstAttribute, gap.relation, second, secondAttribute, 1,
                                                gap.constant.value_or(0));
                c->setPriority(gap.priority);
                out.push_back(c);
            }
        }

        static const std::pair<unsigned, LayoutAttribute> alignments[] = {
            {LayoutFormatAlignAllLeft, LayoutAttribute::Left},       {LayoutFormatAlignAllRight, LayoutAttribute::Right},
            {LayoutFormatAlignAllTop, LayoutAttribute::Top},         {LayoutFormatAlignAllBottom, LayoutAttribute::Bottom},
            {LayoutFormatAlignAllLeading, LayoutAttribute::Leading}, {LayoutFormatAlignAllTrailing, LayoutAttribute::Trailing},
            {LayoutFormatAlignAllCenterX, LayoutAttribute::CenterX}, {LayoutFormatAlignAllCenterY, LayoutAttribute::CenterY},
            {LayoutFormatAlignAllBaseline, LayoutAttribute::Baseline},
        };
        // The options are bits that may be combined; each one set adds its own chain of
        // constraints.
        for (const auto& [flag, attribute] : alignments) {
            if (!(options & flag))
                continue;
            std::shared_ptr<View> previous;
            for (const Element& e : elements) {
                if (!e.view)
                    continue;
                // Links each view to the one before it and skips "|", so three views give two
                // constraints: a with b, then b with c.
                if (previous)
                    out.push_back(LayoutConstraint::make(previous, attribute, LayoutRelation::Equal, e.view, attribute, 1, 0));
                previous = e.view;
            }
        }
        return out;
    }

    std::string_view text_;
    const LayoutConstraint::Metrics& metrics_;
    const LayoutConstraint::Views& views_;
    size_t pos_ = 0;
    bool vertical_ = false;
};

} // namespace

Result<std::vector<std::shared_ptr<LayoutConstraint>>> LayoutConstraint::constraintsWithVisualFormat(
    std::string_view format, unsigned options, const Metrics& metrics, const Views& views)
{
    // White space carries no meaning in a format; it is dropped before parsing.
    std::string compact;
    // This applies inside names too: "[my view]" is looked up as "myview".
    for (char c : format)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact.push_back(c);
    // The parser only views compact, which lives until parse has returned; error messages hold
    // their own copy of the text.
    return FormatParser(compact, metrics, views).parse(options);
}

} // namespace platform

/*
 * Turns the constraints of a view tree into linear relations, solves them together and writes the
 * results back as bounds and centres. A System gathers the constraints and views of one tree,
 * gives each view that takes part its variables, feeds the relations to a SimplexSolver and then
 * answers with frames. The outermost Pass on a thread keeps its solved System in activePass, where
 * nested passes and applyFrames find it. The change notifications mark the tree for layout and may
 * set the stale flag, which makes the next applyFrames solve afresh. fittingSize uses a System of
 * its own, apart from any running pass.
 */
#include "platform/ui/layout/LayoutEngine.h"

#include "platform/core/Log.h"
#include "platform/ui/layout/SimplexSolver.h"
#include "platform/ui/view/View.h"

#include <algorithm>
#include <optional>
#include <set>

namespace platform {

namespace {

using Relation = SimplexSolver::Relation;

// left and top are in the root's bounds space, not relative to the superview; frameInSuperview
// converts them back.
struct Vars {
    SimplexSolver::Variable left, top, width, height;
};

// The frame a view has before its transform: constraints place views by centre and size.
Rect untransformedFrame(const View& view)
{
    const Layer& layer = *view.layer();
    // Position 100, anchor 0.5 and width 40 give a left edge of 80. applyFrames does the reverse
    // when it sets the centre.
    Size size = layer.bounds().size;
    return Rect(layer.position().x - layer.anchorPoint().x * size.width,
                layer.position().y - layer.anchorPoint().y * size.height, size.width, size.height);
}

// One solve of the tree under a root: build first, then read frames or the root's size. Views are
// held by plain pointer, so they have to outlive their use here.
class System {
public:
    // With a fitting target, the root's size comes from the constraints, aiming weakly at the target,
    // instead of from its bounds.
    System(View& root, std::optional<Size> fittingTarget)
        : root_(root), freeRoot_(fittingTarget.has_value()), target_(fittingTarget.value_or(Size{}))
    {
    }

    // Returns false when no view of the tree is placed by constraints and none are held.
    bool build()
    {
        collect(root_);
        // A free root goes on even without constraints, because rootSize reads the root's
        // variables whatever build returned.
        if (constraints_.empty() && driven_.empty() && !freeRoot_)
            return false;
        std::set<View*> needed(driven_.begin(), driven_.end());
        for (const auto& c : constraints_) {
            needed.insert(c->firstItem().get());
            if (auto second = c->secondItem())
                needed.insert(second.get());
        }
        needed.insert(&root_);
        // Brings in the views between each needed view and the root: a pinned view is expressed
        // through its superview's variables, and frameInSuperview subtracts them.
        for (View* v : std::vector<View*>(needed.begin(), needed.end()))
            for (auto p = v->superview(); p && v != &root_; v = p.get(), p = p->superview())
                needed.insert(p.get());
        // Ancestors before descendants, so each view's superview already has variables.
        std::vector<View*> ordered;
        order(root_, needed, ordered);
        for (View* v : ordered)
            addView(*v);
        // Comes after all variables exist, since appendTerms looks both items up with at(), which
        // throws for a view without variables.
        for (const auto& c : constraints_)
            addConstraint(*c);
        return true;
    }

    // The superview's left edge shows its bounds origin, which scrolling may have moved. A solved
    // left of 120 in a superview at 100 with bounds origin 5 gives 120 - (100 - 5) = 25.
    Rect frameInSuperview(View& view) const
    {
        const Vars& v = vars_.at(&view);
        Rect r(solver_.value(v.left), solver_.value(v.top), solver_.value(v.width), solver_.value(v.height));
        if (auto parent = view.superview(); parent && vars_.count(parent.get())) {
            const Vars& p = vars_.at(parent.get());
            r.origin.x -= solver_.value(p.left) - parent->bounds().origin.x;
            r.origin.y -= solver_.value(p.top) - parent->bounds().origin.y;
        }
        return r;
    }

    Size rootSize() const
    {
        const Vars& v = vars_.at(&root_);
        return {solver_.value(v.width), solver_.value(v.height)};
    }

    bool contains(View& view) const { return vars_.count(&view) > 0; }
    // The root is never driven, whatever its flag says: its size comes from its bounds or from the
    // fitting target.
    bool isDriven(View& view) const { return &view != &root_ && !view.translatesAutoresizingMaskIntoConstraints(); }

private:
    void collect(View& view)
    {
        if (isDriven(view))
            driven_.push_back(&view);
        for (const auto& c : view.constraints()) {
            auto first = c->firstItem();
            auto second = c->secondItem();
            // A constraint reaching outside this root is left out, since the outer view would have
            // no variables. This matters for fittingSize, whose root may sit deep in a larger
            // tree.
            bool inside = first && (first.get() == &root_ || first->isDescendantOfView(root_)) &&
                          (!second || second.get() == &root_ || second->isDescendantOfView(root_));
            if (inside)
                constraints_.push_back(c);
        }
        for (const auto& child : view.subviews())
            collect(*child);
    }

    void order(View& view, const std::set<View*>& needed, std::vector<View*>& out)
    {
        if (needed.count(&view))
            out.push_back(&view);
        for (const auto& child : view.subviews())
            order(*child, needed, out);
    }

    // Adds v - value = 0, hence the negated constant.
    void fix(SimplexSolver::Variable v, double value, double priority = SimplexSolver::kRequired)
    {
        solver_.add({{v, 1}}, -value, Relation::Equal, priority);
    }

    void addView(View& view)
    {
        Vars v{solver_.newVariable(), solver_.newVariable(), solver_.newVariable(), solver_.newVariable()};
        vars_[&view] = v;
        if (&view == &root_) {
            fix(v.left, view.bounds().origin.x);
            fix(v.top, view.bounds().origin.y);
            if (!freeRoot_) {
                fix(v.width, view.bounds().size.width);
                fix(v.height, view.bounds().size.height);
            } else {
                // At priority 50 the target weighs about 1.6 per point against 10^8 for a required
                // constraint, so it decides the size only where stronger relations leave it open.
                fix(v.width, target_.width, kLayoutPriorityFittingSizeLevel);
                fix(v.height, target_.height, kLayoutPriorityFittingSizeLevel);
            }
        } else if (!isDriven(view)) {
            const Vars& p = vars_.at(view.superview().get());
            Rect f = untransformedFrame(view);
            Point origin = view.superview()->bounds().origin;
            // Means left = p.left + f.origin.x - origin.x, the inverse of frameInSuperview: a
            // superview at 100 with bounds origin 5 and a frame x of 25 give 120.
            solver_.add({{v.left, 1}, {p.left, -1}}, origin.x - f.origin.x, Relation::Equal, SimplexSolver::kRequired);
            solver_.add({{v.top, 1}, {p.top, -1}}, origin.y - f.origin.y, Relation::Equal, SimplexSolver::kRequired);
            fix(v.width, f.size.width);
            fix(v.height, f.size.height);
        }
        // The root's width and height are pinned to its bounds here, so its intrinsic size has
        // nothing left to decide.
        if (&view == &root_ && !freeRoot_)
            return;
        Size intrinsic = view.intrinsicContentSize();
        const SimplexSolver::Variable sizes[2] = {v.width, v.height};
        const double natural[2] = {intrinsic.width, intrinsic.height};
        for (int axis = 0; axis < 2; ++axis) {
            // A negative natural size puts no relation on that axis.
            if (natural[axis] < 0)
                continue;
            LayoutAxis a = static_cast<LayoutAxis>(axis);
            // Two one-sided relations let growing and shrinking cost differently. With a natural
            // width of 60, hugging 250 and resistance 750, each point above 60 costs 10 and each
            // point below costs 1000.
            solver_.add({{sizes[axis], 1}}, -natural[axis], Relation::GreaterOrEqual,
                        view.contentCompressionResistancePriority(a));
            solver_.add({{sizes[axis], 1}}, -natural[axis], Relation::LessOrEqual, view.contentHuggingPriority(a));
        }
    }

    // The terms of `attribute` of `view`, times `factor`, added to `terms`.
    void appendTerms(View& view, LayoutAttribute attribute, double factor, std::vector<SimplexSolver::Term>& terms)
    {
        const Vars& v = vars_.at(&view);
        switch (attribute) {
        case LayoutAttribute::Left:
        // Leading and trailing are handled as left and right, whatever the text direction.
        case LayoutAttribute::Leading:
            terms.push_back({v.left, factor});
            break;
        case LayoutAttribute::Right:
        case LayoutAttribute::Trailing:
            // The right edge is not a variable of its own but left + width, just as the bottom
            // edge is top + height.
            terms.push_back({v.left, factor});
            terms.push_back({v.width, factor});
            break;
        case LayoutAttribute::Top:
            terms.push_back({v.top, factor});
            break;
        case LayoutAttribute::Bottom:
        case LayoutAttribute::Baseline:
            terms.push_back({v.top, factor});
            terms.push_back({v.height, factor});
            break;
        case LayoutAttribute::Width:
            terms.push_back({v.width, factor});
            break;
        case LayoutAttribute::Height:
            terms.push_back({v.height, factor});
            break;
        case LayoutAttribute::CenterX:
            // The centre is left + width / 2, so a factor of -2 adds -2 * left and -1 * width.
            terms.push_back({v.left, factor});
            terms.push_back({v.width, factor / 2});
            break;
        case LayoutAttribute::CenterY:
            terms.push_back({v.top, factor});
            terms.push_back({v.height, factor / 2});
            break;
        case LayoutAttribute::NotAnAttribute:
            break;
        }
    }

    // Moves everything to one side: a.width == b.width * 0.5 + 4 becomes a.width - 0.5 * b.width -
    // 4 == 0. Both items may be the same view, as the solver sums repeated variables.
    void addConstraint(const LayoutConstraint& c)
    {
        std::vector<SimplexSolver::Term> terms;
        appendTerms(*c.firstItem(), c.firstAttribute(), 1.0, terms);
        if (auto second = c.secondItem(); second && c.secondAttribute() != LayoutAttribute::NotAnAttribute)
            appendTerms(*second, c.secondAttribute(), -c.multiplier(), terms);
        Relation relation = c.relation() == LayoutRelation::Equal       ? Relation::Equal
                            : c.relation() == LayoutRelation::LessThanOrEqual ? Relation::LessOrEqual
                                                                              : Relation::GreaterOrEqual;
        solver_.add(terms, -c.constant(), relation, c.priority());
    }

    View& root_;
    bool freeRoot_;
    Size target_;
    SimplexSolver solver_;
    std::map<View*, Vars> vars_;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    std::vector<View*> driven_;
};

// State of the layout pass running on this thread. A root without a system means that the pass has
// nothing to place, or is still building its first solve.
struct ActivePass {
    View* root = nullptr;
    std::unique_ptr<System> system;
    // Constraints changed during the pass (a layoutSubviews adjusting a constant): the next frames
    // applied come from a fresh solve.
    bool stale = false;
};

ActivePass& activePass()
{
    thread_local ActivePass pass;
    return pass;
}

// The top of the view tree `view` is in.
View& rootOf(View& view)
{
    View* root = &view;
    while (auto parent = root->superview())
        root = parent.get();
    return *root;
}

} // namespace

LayoutEngine::Pass::Pass(View& root)
{
    ActivePass& active = activePass();
    // A pass is already running, so this one shares its solve and, not being the owner, leaves the
    // state alone when destroyed.
    if (active.root)
        return;
    owner_ = true;
    // Set before updateConstraintsIfNeeded, so that a Pass created during that call counts as
    // nested.
    active.root = &root;
    root.updateConstraintsIfNeeded();
    auto system = std::make_unique<System>(root, std::nullopt);
    if (system->build())
        active.system = std::move(system);
    // What updateConstraints changed is in this solve already.
    active.stale = false;
}

LayoutEngine::Pass::~Pass()
{
    if (!owner_)
        return;
    activePass().root = nullptr;
    activePass().system.reset();
    activePass().stale = false;
}

void LayoutEngine::applyFrames(View& view)
{
    // Outside a pass, opens one for the whole tree, from its top; it lasts until this function
    // returns.
    std::optional<Pass> ownPass;
    if (!activePass().root)
        ownPass.emplace(rootOf(view));
    ActivePass& active = activePass();
    if (active.stale) {
        active.stale = false;
        auto fresh = std::make_unique<System>(*active.root, std::nullopt);
        // A rebuilt system with nothing to place is dropped, which turns later calls in this pass
        // into no-ops until something marks it stale again.
        active.system = fresh->build() ? std::move(fresh) : nullptr;
    }
    System* system = active.system.get();
    if (!system)
        return;
    // Iterates over a copy, which keeps the children alive and the loop valid should a setter
    // change the subview list.
    for (const auto& child : std::vector<std::shared_ptr<View>>(view.subviews())) {
        // A child added since the solve may have no variables, and frameInSuperview would throw
        // for it.
        if (!system->isDriven(*child) || !system->contains(*child))
            continue;
        Rect f = system->frameInSuperview(*child);
        Layer& layer = *child->layer();
        Point anchor = layer.anchorPoint();
        // Keeps the bounds origin, and with it any scroll offset. A frame x of 20, width 100 and
        // anchor 0.5 give a centre x of 70.
        child->setBounds(Rect(child->bounds().origin, f.size));
        child->setCenter({f.origin.x + anchor.x * f.size.width, f.origin.y + anchor.y * f.size.height});
    }
}

// Marks the whole tree because all its views share one solve: a single change can move views far
// from it.
void LayoutEngine::markTreeForLayout(View& view)
{
    auto mark = [](auto& self, View& v) -> void {
        v.setNeedsLayout();
        for (const auto& child : v.subviews())
            self(self, *child);
    };
    mark(mark, rootOf(view));
}

void LayoutEngine::constraintsChanged(View& view)
{
    markTreeForLayout(view);
    // Outside a pass the active root is null and never matches; a change in another tree leaves
    // the running solve valid.
    if (activePass().root == &rootOf(view))
        activePass().stale = true;
}

namespace {

bool holdsConstraints(const View& view)
{
    if (!view.constraints().empty())
        return true;
    return std::any_of(view.subviews().begin(), view.subviews().end(), [](const auto& child) { return holdsConstraints(*child); });
}

} // namespace

void LayoutEngine::subviewAdded(View& parent, View& added)
{
    markTreeForLayout(parent);
    // Once stale, a new solve is due anyway, so the search through the added subtree is skipped.
    if (activePass().root != &rootOf(parent) || activePass().stale)
        return;
    if (holdsConstraints(added))
        activePass().stale = true;
}

void LayoutEngine::sizeChanged(View& view)
{
    ActivePass& active = activePass();
    if (active.root != &rootOf(view) || active.stale || !active.system)
        return;
    // A driven view is left out because its size comes from the solution itself; solving again for
    // each applied frame would be wasted work.
    if (!active.system->isDriven(view) && holdsConstraints(view))
        active.stale = true;
}

// The view acts as the root, so constraints tying it to outside views play no part. With a target
// width of 0 and a required inner minimum of 80, the result is 80.
Size LayoutEngine::fittingSize(View& view, Size target)
{
    System system(view, target);
    system.build();
    return system.rootSize();
}

} // namespace platform

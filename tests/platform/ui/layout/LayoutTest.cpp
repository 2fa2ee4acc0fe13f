/*
 * Checks constraint layout from end to end: constraints are made from visual format strings or one
 * by one, added to a view tree, solved by layoutIfNeeded, and the resulting frames compared with
 * values worked out by hand. The fixture offers a 320 by 200 root with three named views. Further
 * tests rebuild an overlay's centred box and change constants or frames while a layout pass is
 * running. The last one feeds the simplex solver directly, without views. Where priorities compete
 * for space, frames are mostly compared with a small tolerance.
 */
#include "platform/ui/layout/LayoutConstraint.h"

#include "platform/ui/layout/SimplexSolver.h"
#include "platform/ui/view/View.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A view with a natural size, as a label has.
class SizedView : public View {
public:
    explicit SizedView(Size natural) : natural_(natural) {}
    Size intrinsicContentSize() const override { return natural_; }
    // Invalidating tells layout that the size has changed, so the next layoutIfNeeded takes the
    // new one into account.
    void setNatural(Size natural)
    {
        natural_ = natural;
        invalidateIntrinsicContentSize();
    }

private:
    Size natural_;
};

class LayoutTest : public ::testing::Test {
protected:
    // Builds a new root and overwrites the three map entries, so calling it again gives a clean
    // start without earlier constraints.
    void SetUp() override
    {
        root = makeView(Rect(0, 0, 320, 200));
        for (const char* name : {"a", "b", "c"}) {
            auto v = makeView();
            // Left on, the view's frame would itself become constraints and compete with those
            // under test.
            v->setTranslatesAutoresizingMaskIntoConstraints(false);
            root->addSubview(v);
            views[name] = v;
        }
    }

    ::testing::AssertionResult apply(const std::vector<std::string>& formats, unsigned options = 0)
    {
        // Each format is parsed and added in turn, and layout runs once at the end, so a format
        // may refer to views that a later one constrains. A parse error stops the loop and its
        // description becomes the failure message. Success means that the formats were parsed; the
        // frames still have to be checked.
        for (const std::string& format : formats) {
            auto constraints = LayoutConstraint::constraintsWithVisualFormat(format, options, metrics, views);
            if (!constraints.ok())
                return ::testing::AssertionFailure() << constraints.error().localizedDescription();
            root->addConstraints(*constraints);
        }
        root->layoutIfNeeded();
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<View> root;
    LayoutConstraint::Views views;
    // Names that formats may use in place of numbers: "-margin-" is a gap of 15 and "a(rowHeight)"
    // a height of 44.
    LayoutConstraint::Metrics metrics{{"margin", 15}, {"rowHeight", 44}};
};

TEST_F(LayoutTest, VisualFormatsPlaceViews)
{
    // An empty b means that the case makes no claim about that view.
    struct Case {
        std::vector<std::string> formats;
        Rect a;
        Rect b;
    };
    // A plain "-" is 20 next to the superview's edge and 8 between views. In the third case a runs
    // from 15 to 115, b starts at 123 and ends at 305, so it is 182 wide. In the fifth, a width of
    // 300 leaves 20 to share; the right gap would like 40 at priority 750, but the left gap can't
    // go below 0, so a sits at x 0. In the sixth, the wish for a gap of 10 stretches a to its
    // upper limit of 220.
    const Case cases[] = {
        {{"H:|-[a]-|", "V:|-[a]-|"}, Rect(20, 20, 280, 160), {}},
        {{"H:|[a][b(==a)]|", "V:|[a(44)][b]|"}, Rect(0, 0, 160, 44), Rect(160, 44, 160, 156)},
        {{"H:|-margin-[a(100)]-[b]-margin-|", "V:|-0-[a(rowHeight)]", "V:|[b(==a)]"}, Rect(15, 0, 100, 44),
         Rect(123, 0, 182, 44)},
        {{"|-(>=10)-[a(50)]-(10)-|", "V:[a(10)]|"}, Rect(260, 190, 50, 10), {}},
        {{"H:|-(>=0,<=30)-[a]-(==40@750)-|", "H:[a(300)]", "V:|[a(1)]"}, Rect(0, 0, 300, 1), {}},
        {{"H:|[a(>=150,<=220)]-(==10@500)-|", "V:|[a(2)]"}, Rect(0, 0, 220, 2), {}},
        {{"V:|[a(20)]-[b(20)]", "H:|[a(10)]-5-[b(10)]"}, Rect(0, 0, 10, 20), Rect(15, 28, 10, 20)},
    };
    for (const Case& c : cases) {
        // The framework has already run this once for the test; repeating it keeps one case's
        // constraints from acting on the next.
        SetUp();
        ASSERT_TRUE(apply(c.formats)) << c.formats[0];
        EXPECT_EQ(views["a"]->frame(), c.a) << c.formats[0];
        if (c.b != Rect()) {
            EXPECT_EQ(views["b"]->frame(), c.b) << c.formats[0];
        }
    }
}

TEST_F(LayoutTest, AlignmentOptionsAndExplicitConstraints)
{
    // The option ties the centres of a and b together in the horizontal format. View a spans y 50
    // to 80 with its centre at 65, so b, 10 high, starts at 60. Its x is 20 + 40 + 8 = 68.
    ASSERT_TRUE(apply({"H:|-[a(40)]-[b(60)]", "V:|-50-[a(30)]", "V:[b(10)]"}, LayoutFormatAlignAllCenterY));
    EXPECT_EQ(views["b"]->frame(), Rect(68, 60, 60, 10));

    auto centre = LayoutConstraint::make(views["c"], LayoutAttribute::CenterX, LayoutRelation::Equal, root,
                                         LayoutAttribute::CenterX, 1, 0);
    // The multiplier applies before the constant: 320 * 0.5 + 4 = 164. Centred on 160, the view
    // starts at x 78.
    auto half = LayoutConstraint::make(views["c"], LayoutAttribute::Width, LayoutRelation::Equal, root,
                                       LayoutAttribute::Width, 0.5, 4);
    // A negative constant moves the bottom edge up from the root's: 200 - 10 = 190, and with a
    // height of 20 the view starts at y 170.
    auto top = LayoutConstraint::make(views["c"], LayoutAttribute::Bottom, LayoutRelation::Equal, root,
                                      LayoutAttribute::Bottom, 1, -10);
    auto height = LayoutConstraint::make(views["c"], LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                         LayoutAttribute::NotAnAttribute, 1, 20);
    LayoutConstraint::activateConstraints({centre, half, top, height});
    EXPECT_TRUE(half->isActive());
    root->layoutIfNeeded();
    EXPECT_EQ(views["c"]->frame(), Rect(78, 170, 164, 20));
    // An active constraint can take a new constant without being removed and added again. The
    // bottom edge moves to 180, so y becomes 160.
    top->setConstant(-20);
    root->layoutIfNeeded();
    EXPECT_EQ(views["c"]->frame().origin.y, 160);
    half->setActive(false);
    EXPECT_FALSE(half->isActive());
    // The description is still complete after deactivation, as the constraint keeps its items,
    // multiplier and constant.
    EXPECT_EQ(half->description(), "View.width == View.width * 0.5 + 4");
}

TEST_F(LayoutTest, PrioritiesDecideConflicts)
{
    // The view wants to be 400 wide at 999 but must stay inside the root (required).
    ASSERT_TRUE(apply({"H:|-(>=10)-[a]-(>=10)-|", "V:|[a(10)]"}));
    auto wide = LayoutConstraint::make(views["a"], LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                       LayoutAttribute::NotAnAttribute, 1, 400);
    // The priority is lowered before the constraint joins the root. As a required one it would
    // contradict the two gaps, since 10 + 400 + 10 is more than 320. At 999 it is met as nearly as
    // possible, which gives 300.
    wide->setPriority(999);
    root->addConstraint(wide);
    root->layoutIfNeeded();
    EXPECT_NEAR(views["a"]->frame().size.width, 300, 1e-6);
    // A width of 200 leaves 120 for the gaps, so the wish can now be met in full.
    wide->setConstant(200);
    root->layoutIfNeeded();
    EXPECT_NEAR(views["a"]->frame().size.width, 200, 1e-6) << "satisfiable again";
}

TEST_F(LayoutTest, IntrinsicSizeHugsAndResists)
{
    auto label = View::make<SizedView>(Size{120, 20});
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(label);
    // The format parser looks views up in this map, so the label needs an entry before apply can
    // name it.
    views["label"] = label;
    // The right gap is a minimum, so these formats alone would let the label be anything up to 292
    // wide. Its hugging picks 120.
    ASSERT_TRUE(apply({"H:|-[label]-(>=8)-|", "V:|-[label]"}));
    EXPECT_EQ(label->frame(), Rect(20, 20, 120, 20)) << "hugging keeps the natural width";
    label->setNatural({500, 20});
    root->layoutIfNeeded();
    // The gaps leave 320 - 20 - 8 = 292, less than the natural 500, so the label is squeezed.
    EXPECT_NEAR(label->frame().size.width, 292, 1e-6) << "required edges beat compression resistance";

    // A container that wraps its content: fitting size from the inside.
    auto card = makeView();
    auto inner = View::make<SizedView>(Size{60, 30});
    inner->setTranslatesAutoresizingMaskIntoConstraints(false);
    card->addSubview(inner);
    LayoutConstraint::Views cardViews{{"inner", inner}};
    card->addConstraints(*LayoutConstraint::constraintsWithVisualFormat("H:|-10-[inner]-10-|", 0, {}, cardViews));
    card->addConstraints(*LayoutConstraint::constraintsWithVisualFormat("V:|-4-[inner]-4-|", 0, {}, cardViews));
    // The card has no size of its own; it follows from the inner view and the gaps: 10 + 60 + 10 =
    // 80 wide and 4 + 30 + 4 = 38 high.
    EXPECT_EQ(card->systemLayoutSizeFittingSize({0, 0}), (Size{80, 38}));
}

TEST_F(LayoutTest, BadFormatsAreReported)
{
    struct Case {
        const char* format;
        LayoutError code;
    };
    // Two kinds of failure are told apart: text that breaks the grammar, and well-formed text with
    // a name that can't be resolved. In "H:[a]-(>=b)-[c]" the name b is a view, but a gap needs a
    // number or a metric, so it counts as unknown.
    const Case cases[] = {
        {"H:|-[a", LayoutErrorBadFormat},
        {"H:[a]-[missing]", LayoutErrorUnknownName},
        {"H:[a(nosuchmetric)]", LayoutErrorUnknownName},
        {"H:[a]--[b]", LayoutErrorBadFormat},
        {"H:|[a]|[b]", LayoutErrorBadFormat},
        {"", LayoutErrorBadFormat},
        {"H:[a]-(>=b)-[c]", LayoutErrorUnknownName},
        {"H:[a(==)]", LayoutErrorBadFormat},
    };
    for (const Case& c : cases) {
        auto result = LayoutConstraint::constraintsWithVisualFormat(c.format, 0, metrics, views);
        // This must stop the test on failure, because the next line reads the error, which a
        // successful result doesn't have.
        ASSERT_FALSE(result.ok()) << c.format;
        EXPECT_EQ(result.error().code(), c.code) << c.format << ": " << result.error().localizedDescription();
    }
    // The format is valid and the name is known, so the missing superview is the one thing left to
    // fail.
    auto orphan = makeView();
    auto result = LayoutConstraint::constraintsWithVisualFormat("H:|[x]|", 0, {}, {{"x", orphan}});
    EXPECT_FALSE(result.ok()) << "| needs a superview";
}

// The centred box of the progress overlay, built with the constraints its layout pass makes: the
// box centred at 998, kept `margin` inside the overlay at 999, its column of views (top spacer,
// indicator, label, details label, button, bottom spacer) each centred and kept `margin` inside
// the box, stacked with paddings of 4 between visible neighbours, equal spacers of at least
// `margin`. Views without a natural size of their own (empty labels, a button without actions)
// are (0, 0) and take no room; the box itself is (0, 0), so it shrinks around its content.
TEST(OverlayLayoutTest, BezelHugsItsContentWithinTheMargins)
{
    // Each case varies one or two inputs of the box and gives its expected frame in the overlay's
    // coordinates, plus the width that its label ends up with.
    struct Case {
        const char* what;
        Size label;           // natural size of the label, (0, 0) when it has no text
        Point offset;
        Size minSize;
        bool square;
        Rect bezel;
        double labelWidth;
    };
    // The indicator alone gives 20 + 37 + 20 = 77 each way, centred on (160, 240). A label of 100
    // by 19 makes the box 140 wide and 20 + 37 + 4 + 19 + 20 = 100 high. The label of 500 is held
    // to 240, as the box may be at most 280 wide. An offset of 300 would put the box below the
    // overlay, so it stops at y 480 - 20 - 77 = 383. The minimum height of 10 changes nothing, as
    // the content needs 77.
    const Case cases[] = {
        {"indicator only", {0, 0}, {0, 0}, {0, 0}, false, Rect(121.5, 201.5, 77, 77), 0},
        {"indicator and a label", {100, 19}, {0, 0}, {0, 0}, false, Rect(90, 190, 140, 100), 100},
        {"a label wider than the screen gives way to the margins", {500, 19}, {0, 0}, {0, 0}, false,
         Rect(20, 190, 280, 100), 240},
        {"offset down", {0, 0}, {0, 100}, {0, 0}, false, Rect(121.5, 301.5, 77, 77), 0},
        {"offset past the edge stops at the margin", {0, 0}, {0, 300}, {0, 0}, false, Rect(121.5, 383, 77, 77), 0},
        {"minimum size", {0, 0}, {0, 0}, {200, 10}, false, Rect(60, 201.5, 200, 77), 0},
        {"square", {100, 19}, {0, 0}, {0, 0}, true, Rect(90, 170, 140, 140), 100},
    };
    const double margin = 20;
    for (const Case& c : cases) {
        auto host = makeView(Rect(0, 0, 320, 480));
        auto overlay = makeView(host->bounds());
        overlay->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        host->addSubview(overlay);
        auto bezel = View::make<SizedView>(Size{0, 0});
        bezel->setTranslatesAutoresizingMaskIntoConstraints(false);
        overlay->addSubview(bezel);
        auto topSpacer = makeView();
        auto indicator = View::make<SizedView>(Size{37, 37});
        auto label = View::make<SizedView>(c.label);
        auto details = View::make<SizedView>(Size{0, 0});
        auto button = View::make<SizedView>(Size{0, 0});
        auto bottomSpacer = makeView();
        // Top to bottom order; the loop below ties each view to the one before it.
        const std::vector<std::shared_ptr<View>> column{topSpacer, indicator, label, details, button, bottomSpacer};
        for (const auto& v : column) {
            v->setTranslatesAutoresizingMaskIntoConstraints(false);
            // Just under the 999 of the box's outer margins, so a wide label is squeezed before
            // the box crosses them. At a higher priority the label of 500 would win against the
            // margins.
            v->setContentCompressionResistancePriority(998, LayoutAxis::Horizontal);
            v->setContentCompressionResistancePriority(998, LayoutAxis::Vertical);
            bezel->addSubview(v);
        }
        // Hidden views still take part in the constraints and keep their height. Hiding them
        // matters for the padding, which skips views that aren't visible.
        topSpacer->setHidden(true);
        bottomSpacer->setHidden(true);

        const LayoutConstraint::Metrics metrics{{"margin", margin}};
        // Sets the priority before adding, so the constraint is never in the tree at its default
        // priority.
        auto add = [](View& holder, std::shared_ptr<LayoutConstraint> constraint, double priority) {
            constraint->setPriority(priority);
            holder.addConstraint(constraint);
        };
        using A = LayoutAttribute;
        using R = LayoutRelation;
        // The offset is the constant of the centring constraint. At 998 it yields to the margins
        // at 999, which is what stops a large offset at the edge.
        add(*overlay, LayoutConstraint::make(bezel, A::CenterX, R::Equal, overlay, A::CenterX, 1, c.offset.x), 998);
        add(*overlay, LayoutConstraint::make(bezel, A::CenterY, R::Equal, overlay, A::CenterY, 1, c.offset.y), 998);
        // A format without a prefix is horizontal, so the pair covers both axes.
        for (const char* format : {"|-(>=margin)-[bezel]-(>=margin)-|", "V:|-(>=margin)-[bezel]-(>=margin)-|"}) {
            auto edges = LayoutConstraint::constraintsWithVisualFormat(format, 0, metrics, {{"bezel", bezel}});
            ASSERT_TRUE(edges.ok()) << edges.error().localizedDescription();
            for (const auto& e : *edges)
                add(*overlay, e, 999);
        }
        // The size is a lower bound, so content that needs more room still gets it. At 997 it also
        // yields to the box's position and outer margins.
        if (c.minSize != Size{0, 0}) {
            add(*bezel, LayoutConstraint::make(bezel, A::Width, R::GreaterThanOrEqual, nullptr, A::NotAnAttribute, 1,
                                               c.minSize.width), 997);
            add(*bezel, LayoutConstraint::make(bezel, A::Height, R::GreaterThanOrEqual, nullptr, A::NotAnAttribute, 1,
                                               c.minSize.height), 997);
        }
        // Ties height to width. With the label the width is 140, so the height grows from 100 to
        // 140 and the box starts at y 170 instead of 190.
        if (c.square)
            add(*bezel, LayoutConstraint::make(bezel, A::Height, R::Equal, bezel, A::Width, 1, 0), 997);
        for (const auto& spacer : {topSpacer, bottomSpacer})
            spacer->addConstraint(
                LayoutConstraint::make(spacer, A::Height, R::GreaterThanOrEqual, nullptr, A::NotAnAttribute, 1, margin));
        // Equal spacers share any spare height and so keep the content centred. In the square case
        // 140 - 37 - 4 - 19 leaves 80, which is 40 for each.
        bezel->addConstraint(LayoutConstraint::make(topSpacer, A::Height, R::Equal, bottomSpacer, A::Height, 1, 0));
        auto visible = [](const View& v) { return !v.isHidden() && v.intrinsicContentSize() != Size{0, 0}; };
        // Remembers whether a visible view came before the previous one, so a view below an empty
        // one still gets its padding.
        bool above = false;
        for (size_t i = 0; i < column.size(); ++i) {
            const auto& v = column[i];
            bezel->addConstraint(LayoutConstraint::make(v, A::CenterX, R::Equal, bezel, A::CenterX, 1, 0));
            // These keep the default required priority, so content can't come closer than the
            // margin to the box's sides, and a wide view pushes the box outwards until the outer
            // margins stop it.
            auto sides = LayoutConstraint::constraintsWithVisualFormat("|-(>=margin)-[view]-(>=margin)-|", 0, metrics,
                                                                       {{"view", v}});
            ASSERT_TRUE(sides.ok());
            bezel->addConstraints(*sides);
            // The first view is pinned to the box's top, each later one to the bottom of its
            // predecessor, and the last also to the box's bottom. This closed chain is what gives
            // the box its height.
            if (i == 0) {
                bezel->addConstraint(LayoutConstraint::make(v, A::Top, R::Equal, bezel, A::Top, 1, 0));
            } else {
                const auto& previous = column[i - 1];
                // For the indicator the previous view is the hidden spacer and nothing visible is
                // above, so the padding is 0. The label follows the visible indicator and gets 4.
                // The empty details view, the button and the bottom spacer get 0. The flag is
                // updated after the padding is chosen, so the view itself doesn't count as being
                // above itself.
                double padding = visible(*v) && (visible(*previous) || above) ? 4 : 0;
                above = above || visible(*previous);
                bezel->addConstraint(LayoutConstraint::make(v, A::Top, R::Equal, previous, A::Bottom, 1, padding));
            }
            if (i + 1 == column.size())
                bezel->addConstraint(LayoutConstraint::make(v, A::Bottom, R::Equal, bezel, A::Bottom, 1, 0));
        }

        host->layoutIfNeeded();
        const Rect b = bezel->frame();
        EXPECT_NEAR(b.origin.x, c.bezel.origin.x, 1e-6) << c.what << ": " << b;
        EXPECT_NEAR(b.origin.y, c.bezel.origin.y, 1e-6) << c.what << ": " << b;
        EXPECT_NEAR(b.size.width, c.bezel.size.width, 1e-6) << c.what << ": " << b;
        EXPECT_NEAR(b.size.height, c.bezel.size.height, 1e-6) << c.what << ": " << b;
        EXPECT_NEAR(label->frame().size.width, c.labelWidth, 1e-6) << c.what;
        EXPECT_NEAR(indicator->frame().size.width, 37, 1e-6) << c.what;
        // The indicator's frame is in the box's coordinates, so its middle is compared with half
        // the box's width, not with the box's position.
        EXPECT_NEAR(indicator->frame().midX(), b.width() / 2, 1e-6) << c.what << ": centred in the box";
        EXPECT_NEAR(topSpacer->frame().size.height, bottomSpacer->frame().size.height, 1e-6) << c.what;
    }
}

// Adjusts its own constraint during layout, then places its subviews by it, in one pass (the
// overlay sets its paddings this way whenever its constraints are not waiting for an update).
class PaddedView : public View {
public:
    using View::View;
    // The constant has to change before the base method runs, because that is where the subviews
    // are placed; set afterwards, it would miss this placement. While a constraint update is
    // pending, or before the test has supplied the constraint, the constant is left alone.
    void layoutSubviews() override
    {
        ++layouts;
        if (!needsUpdateConstraints() && padding)
            padding->setConstant(wanted);
        View::layoutSubviews();
    }
    std::shared_ptr<LayoutConstraint> padding;
    double wanted = 0;
    int layouts = 0;
};

TEST(LayoutPassTest, AConstantChangedInLayoutSubviewsPlacesTheSubviewsInTheSamePass)
{
    auto window = makeView(Rect(0, 0, 200, 200));
    auto padded = View::make<PaddedView>(Rect(0, 0, 200, 200));
    window->addSubview(padded);
    auto child = makeView();
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    padded->addSubview(child);
    LayoutConstraint::Views views{{"child", child}};
    // These fix the child's x, width and height. Its y is left to the padding constraint.
    for (const char* format : {"H:|-10-[child(50)]", "V:[child(20)]"})
        padded->addConstraints(*LayoutConstraint::constraintsWithVisualFormat(format, 0, {}, views));
    padded->padding = LayoutConstraint::make(child, LayoutAttribute::Top, LayoutRelation::Equal, padded,
                                             LayoutAttribute::Top, 1, 0);
    padded->addConstraint(padded->padding);
    // Adding constraints marks the view as waiting for an update, and the layout pass clears the
    // mark.
    EXPECT_TRUE(padded->needsUpdateConstraints());
    window->layoutIfNeeded();
    EXPECT_FALSE(padded->needsUpdateConstraints());
    EXPECT_EQ(child->frame(), Rect(10, 0, 50, 20));

    padded->wanted = 4;
    // The wanted value is a plain field, so changing it doesn't ask for layout; without this call
    // the view could be passed over.
    padded->setNeedsLayout();
    window->layoutIfNeeded();
    EXPECT_EQ(child->frame(), Rect(10, 4, 50, 20));
    const int layouts = padded->layouts;
    window->layoutIfNeeded();
    EXPECT_EQ(child->frame(), Rect(10, 4, 50, 20));
    // The pass sets the constant to 4 again. If an unchanged value kept asking for layout, the
    // count would go on rising; at most one further call is accepted.
    EXPECT_LE(padded->layouts, layouts + 1) << "settles";
}

// Sizes its content by hand in layoutSubviews, as a table cell sizes its content view.
class HoldingView : public View {
public:
    using View::View;
    // Content is resized after the base method, so its size changes when its constrained views
    // have already been placed once. It must be set before the first layout, as it is used without
    // a check.
    void layoutSubviews() override
    {
        View::layoutSubviews();
        content->setFrame(bounds());
    }
    std::shared_ptr<View> content;
};

// The content's constrained views were placed for the size the content had when the pass solved.
TEST(LayoutPassTest, AContentResizedDuringThePassPlacesItsViewsForItsNewSize)
{
    auto window = makeView(Rect(0, 0, 375, 100));
    auto holder = View::make<HoldingView>(Rect(0, 0, 320, 44));
    holder->content = makeView(holder->bounds());
    holder->addSubview(holder->content);
    window->addSubview(holder);
    auto centred = makeView();
    centred->setTranslatesAutoresizingMaskIntoConstraints(false);
    holder->content->addSubview(centred);
    const auto& content = holder->content;
    holder->content->addConstraints(*LayoutConstraint::constraintsWithVisualFormat("H:[centred(20)]", 0, {}, {{"centred", centred}}));
    holder->content->addConstraints(*LayoutConstraint::constraintsWithVisualFormat("V:|[centred(20)]", 0, {}, {{"centred", centred}}));
    // The child's x depends on the content's width, which makes a placement for the wrong width
    // visible: (320 - 20) / 2 = 150.
    holder->content->addConstraint(LayoutConstraint::make(centred, LayoutAttribute::CenterX, LayoutRelation::Equal, content,
                                                          LayoutAttribute::CenterX, 1, 0));
    window->layoutIfNeeded();
    EXPECT_EQ(centred->frame(), Rect(150, 0, 20, 20));

    // Only the holder is resized here; the content is still 320 wide until layoutSubviews sets its
    // frame. The child must end at (375 - 20) / 2 = 177.5, while 150 would mean it was placed for
    // the old width.
    holder->setFrame(Rect(0, 0, 375, 44));
    window->layoutIfNeeded();
    EXPECT_EQ(content->frame().width(), 375);
    EXPECT_EQ(centred->frame(), Rect(177.5, 0, 20, 20));
}

TEST(SimplexSolverTest, WeakerConstraintsGiveWay)
{
    SimplexSolver s;
    auto x = s.newVariable();
    auto y = s.newVariable();
    // Terms plus constant are compared with zero, so this reads x + y = 100. The next two ask for
    // x = 80 at 250 and y = 50 at 750. They can't both hold, so the stronger one fixes y at 50 and
    // x gets the rest.
    s.add({{x, 1}, {y, 1}}, -100, SimplexSolver::Relation::Equal, SimplexSolver::kRequired);
    s.add({{x, 1}}, -80, SimplexSolver::Relation::Equal, 250);
    s.add({{y, 1}}, -50, SimplexSolver::Relation::Equal, 750);
    EXPECT_NEAR(s.value(x), 50, 1e-9);
    EXPECT_NEAR(s.value(y), 50, 1e-9);
    // Added after values have been read, so the solver has to revise its solution. The required x
    // >= 70 beats the wish for y = 50, and the sum leaves 30 for y. The weak wish for x = 80
    // doesn't pull x beyond 70, as that would take y further from 50.
    s.add({{x, 1}}, -70, SimplexSolver::Relation::GreaterOrEqual, SimplexSolver::kRequired);
    EXPECT_NEAR(s.value(x), 70, 1e-9);
    EXPECT_NEAR(s.value(y), 30, 1e-9);
}

} // namespace
} // namespace platform

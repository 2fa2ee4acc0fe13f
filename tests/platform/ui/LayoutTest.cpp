/*
 * Checks constraint layout from the format strings down to the solver that weighs priorities. The
 * fixture builds a 320 by 200 root with three bare subviews, and apply turns formats into
 * constraints on that root and lays it out once, after which the frames can be compared.
 * Constraints made by hand follow the same path, but a later change to one shows only after
 * another layoutIfNeeded. The last test uses the solver alone, without views.
 */
#include "platform/ui/LayoutConstraint.h"

#include "platform/ui/SimplexSolver.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A view with a natural size, as a label has.
class SizedView : public View {
public:
    explicit SizedView(Size natural) : natural_(natural) {}
    Size intrinsicContentSize() const override { return natural_; }
    void setNatural(Size natural)
    {
        // The new size is stored before the invalidation, so whatever asks for it next gets the
        // new value.
        natural_ = natural;
        invalidateIntrinsicContentSize();
    }

private:
    Size natural_;
};

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replacing the root and every map entry makes this safe to call again within a test,
        // which gives each table row a tree without old constraints.
        root = makeView(Rect(0, 0, 320, 200));
        for (const char* name : {"a", "b", "c"}) {
            auto v = makeView();
            // With translation on, the view's own frame would also become constraints and compete
            // with those under test.
            v->setTranslatesAutoresizingMaskIntoConstraints(false);
            root->addSubview(v);
            views[name] = v;
        }
    }

    ::testing::AssertionResult apply(const std::vector<std::string>& formats, unsigned options = 0)
    {
        // Stops at the first format that fails, and constraints from earlier ones stay on the
        // root. Layout waits until all are added, because one axis alone would leave the frames
        // half decided.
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
    LayoutConstraint::Metrics metrics{{"margin", 15}, {"rowHeight", 44}};
};

TEST_F(LayoutTest, VisualFormatsPlaceViews)
{
    struct Case {
        std::vector<std::string> formats;
        Rect a;
        Rect b;
    };
    // The standard gap is 20 points to the superview and 8 between siblings. In the first row the
    // width is 320 - 20 - 20 = 280. In the third, b starts at 15 + 100 + 8 = 123 and ends at 320 -
    // 15 = 305, so it is 182 wide. In the fifth, a trailing gap of 40 would put a 300-wide view at
    // -20, so the required leading minimum of 0 wins. In the sixth, a trailing gap of 10 would
    // need a width of 310, and the limit of 220 wins.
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
        SetUp();
        ASSERT_TRUE(apply(c.formats)) << c.formats[0];
        EXPECT_EQ(views["a"]->frame(), c.a) << c.formats[0];
        // An empty rectangle in the table means the row says nothing about b.
        if (c.b != Rect()) {
            EXPECT_EQ(views["b"]->frame(), c.b) << c.formats[0];
        }
    }
}

TEST_F(LayoutTest, AlignmentOptionsAndExplicitConstraints)
{
    ASSERT_TRUE(apply({"H:|-[a(40)]-[b(60)]", "V:|-50-[a(30)]", "V:[b(10)]"}, LayoutFormatAlignAllCenterY));
    // View a spans y from 50 to 80, so its centre is 65 and a 10-point b starts at 60.
    // Horizontally, 20 + 40 + 8 = 68.
    EXPECT_EQ(views["b"]->frame(), Rect(68, 60, 60, 10));

    auto centre = LayoutConstraint::make(views["c"], LayoutAttribute::CenterX, LayoutRelation::Equal, root,
                                         LayoutAttribute::CenterX, 1, 0);
    auto half = LayoutConstraint::make(views["c"], LayoutAttribute::Width, LayoutRelation::Equal, root,
                                       LayoutAttribute::Width, 0.5, 4);
    auto top = LayoutConstraint::make(views["c"], LayoutAttribute::Bottom, LayoutRelation::Equal, root,
                                      LayoutAttribute::Bottom, 1, -10);
    // With no second item the constant stands alone, so this fixes the height at 20.
    auto height = LayoutConstraint::make(views["c"], LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                         LayoutAttribute::NotAnAttribute, 1, 20);
    LayoutConstraint::activateConstraints({centre, half, top, height});
    EXPECT_TRUE(half->isActive());
    root->layoutIfNeeded();
    // The width is 320 * 0.5 + 4 = 164, and centring gives (320 - 164) / 2 = 78. The bottom is 200
    // - 10 = 190, so a height of 20 puts the top at 170.
    EXPECT_EQ(views["c"]->frame(), Rect(78, 170, 164, 20));
    top->setConstant(-20);
    root->layoutIfNeeded();
    EXPECT_EQ(views["c"]->frame().origin.y, 160);
    half->setActive(false);
    EXPECT_FALSE(half->isActive());
    EXPECT_EQ(half->description(), "View.width == View.width * 0.5 + 4");
}

TEST_F(LayoutTest, PrioritiesDecideConflicts)
{
    // The view wants to be 400 wide at 999 but must stay inside the root (required).
    ASSERT_TRUE(apply({"H:|-(>=10)-[a]-(>=10)-|", "V:|[a(10)]"}));
    auto wide = LayoutConstraint::make(views["a"], LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                       LayoutAttribute::NotAnAttribute, 1, 400);
    // Anything below required may be broken, and 999 is as strong as that gets. Left at required,
    // this width would contradict the edges.
    wide->setPriority(999);
    root->addConstraint(wide);
    root->layoutIfNeeded();
    // The solver comes as near to 400 as the edges permit: 320 - 10 - 10 = 300.
    EXPECT_NEAR(views["a"]->frame().size.width, 300, 1e-6);
    wide->setConstant(200);
    root->layoutIfNeeded();
    EXPECT_NEAR(views["a"]->frame().size.width, 200, 1e-6) << "satisfiable again";
}

TEST_F(LayoutTest, IntrinsicSizeHugsAndResists)
{
    auto label = View::make<SizedView>(Size{120, 20});
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(label);
    // Formats find views by their key in this map, so the label must be entered before apply runs.
    views["label"] = label;
    ASSERT_TRUE(apply({"H:|-[label]-(>=8)-|", "V:|-[label]"}));
    EXPECT_EQ(label->frame(), Rect(20, 20, 120, 20)) << "hugging keeps the natural width";
    label->setNatural({500, 20});
    root->layoutIfNeeded();
    // The leading gap of 20 and the trailing minimum of 8 leave 320 - 28 = 292 of the 500 points
    // wanted.
    EXPECT_NEAR(label->frame().size.width, 292, 1e-6) << "required edges beat compression resistance";

    // A container that wraps its content: fitting size from the inside.
    auto card = makeView();
    auto inner = View::make<SizedView>(Size{60, 30});
    inner->setTranslatesAutoresizingMaskIntoConstraints(false);
    card->addSubview(inner);
    LayoutConstraint::Views cardViews{{"inner", inner}};
    card->addConstraints(*LayoutConstraint::constraintsWithVisualFormat("H:|-10-[inner]-10-|", 0, {}, cardViews));
    card->addConstraints(*LayoutConstraint::constraintsWithVisualFormat("V:|-4-[inner]-4-|", 0, {}, cardViews));
    // A target of zero asks for the smallest size that satisfies the constraints: 10 + 60 + 10 =
    // 80 wide and 4 + 30 + 4 = 38 high.
    EXPECT_EQ(card->systemLayoutSizeFittingSize({0, 0}), (Size{80, 38}));
}

TEST_F(LayoutTest, BadFormatsAreReported)
{
    struct Case {
        const char* format;
        LayoutError code;
    };
    // Formats that cannot be parsed are told apart from well-formed ones naming something absent.
    // In the row with (>=b), b is a view, but a gap needs a number or a metric, so the name counts
    // as unknown.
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
        // This has to stop the test, since the next line reads the error, which exists only in a
        // failed result.
        ASSERT_FALSE(result.ok()) << c.format;
        EXPECT_EQ(result.error().code(), c.code) << c.format << ": " << result.error().localizedDescription();
    }
    auto orphan = makeView();
    auto result = LayoutConstraint::constraintsWithVisualFormat("H:|[x]|", 0, {}, {{"x", orphan}});
    EXPECT_FALSE(result.ok()) << "| needs a superview";
}

TEST(SimplexSolverTest, WeakerConstraintsGiveWay)
{
    SimplexSolver s;
    auto x = s.newVariable();
    auto y = s.newVariable();
    // Each constraint is a sum of terms plus a constant, compared with zero, so this one reads x +
    // y - 100 = 0.
    s.add({{x, 1}, {y, 1}}, -100, SimplexSolver::Relation::Equal, SimplexSolver::kRequired);
    s.add({{x, 1}}, -80, SimplexSolver::Relation::Equal, 250);
    // The sum is required, so x = 80 and y = 50 cannot both hold. Priority 750 beats 250, which
    // leaves x at 100 - 50 = 50.
    s.add({{y, 1}}, -50, SimplexSolver::Relation::Equal, 750);
    EXPECT_NEAR(s.value(x), 50, 1e-9);
    EXPECT_NEAR(s.value(y), 50, 1e-9);
    // Constraints may be added after values have been read. The required x >= 70 now overrules the
    // wish for y = 50, and the sum pushes y down to 30.
    s.add({{x, 1}}, -70, SimplexSolver::Relation::GreaterOrEqual, SimplexSolver::kRequired);
    EXPECT_NEAR(s.value(x), 70, 1e-9);
    EXPECT_NEAR(s.value(y), 30, 1e-9);
}

} // namespace
} // namespace platform

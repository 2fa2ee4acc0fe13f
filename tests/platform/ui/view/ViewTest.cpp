/*
 * Exercises the view tree through its public calls: hit testing, coordinate conversion, order of
 * subviews, window hooks, resizing, drawing, animation, touches, typing and the text dump. Tests
 * that involve a window build a small tree in it, change one thing and compare what the window
 * then reports or paints. Where the result is a callback, a small View subclass counts or logs the
 * calls it gets, and the test reads that record. Tests that depend on time install a manual clock
 * first, so nothing waits for real time.
 */
#include "platform/ui/view/View.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numbers>

namespace platform {
namespace {

// Counts its drawings and fills its bounds with one colour.
class SwatchView : public View {
public:
    explicit SwatchView(const Rect& frame, Color color) : View(frame), color_(color) {}
    void drawRect(const Rect& rect) override
    {
        // Counted ahead of the assertion, which returns from this function on failure, so a call
        // made without a context still shows in the count.
        ++draws;
        GraphicsContext* ctx = GraphicsContext::current();
        ASSERT_NE(ctx, nullptr);
        ctx->setFillColor(color_);
        ctx->fillRect(rect);
    }
    int draws = 0;

private:
    Color color_;
};

// Records the touches it sees and takes typed text.
class InputView : public View, public KeyInput {
public:
    using View::View;
    // Opts in to typing. A plain view refuses, as the touch and typing test checks with `plain`.
    bool canBecomeFirstResponder() const override { return true; }
    void touchesBegan(const TouchSet& touches, const Event&) override
    {
        // The location is asked for in this view's own coordinates, so a touch at window (25, 25)
        // on a view whose frame starts at (20, 20) is logged as (5, 5), even if a subview was hit.
        log.push_back(strCat("began ", toString(touches[0]->locationInView(this)), " taps ", touches[0]->tapCount()));
    }
    void touchesMoved(const TouchSet& touches, const Event&) override
    {
        log.push_back("moved " + toString(touches[0]->locationInView(this)));
    }
    void touchesEnded(const TouchSet&, const Event&) override { log.push_back("ended"); }
    void touchesCancelled(const TouchSet&, const Event&) override { log.push_back("cancelled"); }
    bool hasText() const override { return !text.empty(); }
    void insertText(std::string_view t) override { text += t; }
    void deleteBackward() override
    {
        // pop_back on an empty string is undefined behaviour, so deleting with nothing typed does
        // nothing.
        if (!text.empty())
            text.pop_back();
    }
    std::vector<std::string> log;
    std::string text;
};

TEST(ViewTest, HitTestingRespectsTransformsAndVisibility)
{
    auto window = Window::make(Rect(0, 0, 200, 200));
    auto container = makeView(Rect(50, 50, 100, 100));
    auto target = makeView(Rect(0, 0, 50, 20));
    container->addSubview(target);
    window->addSubview(container);
    target->setTag(7);

    // Window (55, 55) is (5, 5) in the container, inside the 50 by 20 target. The next point,
    // (120, 120), is (70, 70) there, past the target, so the container itself answers.
    EXPECT_EQ(window->hitTest({55, 55}, nullptr), target);
    EXPECT_EQ(window->hitTest({120, 120}, nullptr), container);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), window);
    EXPECT_EQ(window->hitTest({-1, 10}, nullptr), nullptr);

    // Turned a quarter clockwise about its centre, the container's top-left corner moves to the
    // window's top-right of the container box: (150, 50).
    container->setTransform(AffineTransform::makeRotation(std::numbers::pi / 2));
    // The turn is about the centre (100, 100). The point lies (45, -45) from it, which turned back
    // is (-45, -45), or (5, 5) in the container: on the target. The next point, (55, 55), turns
    // back to (5, 95), below the target.
    EXPECT_EQ(window->hitTest({145, 55}, nullptr), target);
    EXPECT_EQ(window->hitTest({55, 55}, nullptr), container);
    Point p = target->convertPointToView({0, 0}, window.get());
    EXPECT_NEAR(p.x, 150, 1e-9);
    EXPECT_NEAR(p.y, 50, 1e-9);
    // A null view means window coordinates here, so this undoes the conversion above.
    Point back = target->convertPointFromView({150, 50}, nullptr);
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    // Back to no transform, because the cases below probe (55, 55) and expect the target there
    // unless their own change prevents it.
    container->setTransform({});

    // Each case makes one change, and `expected` is the view that the same point then finds: the
    // next one behind that still takes touches.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::shared_ptr<View> expected;
    };
    const Case cases[] = {
        {"hidden", [&] { target->setHidden(true); }, container},
        {"nearly transparent", [&] { target->setAlpha(0.005); }, container},
        {"interaction off", [&] { target->setUserInteractionEnabled(false); }, container},
        {"container hidden", [&] { container->setHidden(true); }, window},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(window->hitTest({55, 55}, nullptr), c.expected) << c.name;
        // All four settings are restored whichever one the case changed, so no case depends on the
        // one before it.
        target->setHidden(false);
        target->setAlpha(1);
        target->setUserInteractionEnabled(true);
        container->setHidden(false);
    }
    // The search goes down the tree: the tagged view is a grandchild of the window.
    EXPECT_EQ(window->viewWithTag(7), target);
    EXPECT_EQ(window->viewWithTag(8), nullptr);
}

TEST(ViewTest, RectanglesConvertAcrossBranchesScrollingAndTransforms)
{
    // A label inside a view scrolled by 50 (its bounds origin), converted into a sibling branch, and
    // a keyboard frame given in window coordinates converted into a view.
    auto window = Window::make(Rect(0, 0, 320, 480));
    auto scroller = makeView(Rect(0, 100, 320, 200));
    // A bounds origin of y = 50 moves the content up by 50. The label at y = 60 therefore shows at
    // 100 + 60 - 50 = 110 in the window.
    scroller->setBounds(Rect(0, 50, 320, 200));
    auto label = makeView(Rect(10, 60, 50, 20));
    scroller->addSubview(label);
    auto panel = makeView(Rect(20, 300, 200, 100));
    window->addSubview(scroller);
    window->addSubview(panel);
    const Rect keyboard(0, 264, 320, 216);

    struct Case {
        const char* what;
        std::function<Rect()> convert;
        Rect expected;
    };
    // The panel cases subtract its origin (20, 300) from window coordinates: the label at (10,
    // 110) becomes (-10, -190), and the keyboard at (0, 264) becomes (-20, -36).
    const Case cases[] = {
        {"label into the window", [&] { return label->convertRectToView(label->bounds(), nullptr); }, Rect(10, 110, 50, 20)},
        {"label's frame from its superview into the panel",
         [&] { return panel->convertRectFromView(label->frame(), scroller.get()); }, Rect(-10, -190, 50, 20)},
        {"the same, the other way round", [&] { return scroller->convertRectToView(label->frame(), panel.get()); },
         Rect(-10, -190, 50, 20)},
        {"keyboard into the panel", [&] { return panel->convertRectFromView(keyboard, nullptr); }, Rect(-20, -36, 320, 216)},
        {"keyboard into the panel at twice the size",
         [&] {
             // Scaling is about the panel's centre (120, 350), so its top-left corner moves to
             // (-80, 250). The keyboard is then (80, 14) from that corner, which halves to (40,
             // 7), and its size halves to 160 by 108.
             panel->setTransform(AffineTransform::makeScale(2, 2));
             Rect r = panel->convertRectFromView(keyboard, nullptr);
             panel->setTransform({});
             return r;
         },
         Rect(40, 7, 160, 108)},
    };
    for (const Case& c : cases) {
        Rect r = c.convert();
        EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-9) << c.what << ": " << r;
        EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-9) << c.what << ": " << r;
        EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-9) << c.what << ": " << r;
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-9) << c.what << ": " << r;
    }
    // What the scrolled label shows is where the conversion says.
    EXPECT_EQ(window->hitTest({15, 115}, nullptr), label);
}

TEST(ViewTest, HierarchyOrderAndMoves)
{
    auto root = makeView(Rect(0, 0, 10, 10));
    auto a = makeView(), b = makeView(), c = makeView();
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubview(c, 0);
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{c, a, b}));
    // Layers must keep the same order as the views.
    EXPECT_EQ(root->layer()->sublayers(), (std::vector<std::shared_ptr<Layer>>{c->layer(), a->layer(), b->layer()}));
    // Starting from c, a, b, this gives a, b, c, and sending b to the back then gives b, a, c.
    root->bringSubviewToFront(*c);
    root->sendSubviewToBack(*b);
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{b, a, c}));
    a->addSubview(root); // would make a cycle: refused
    EXPECT_TRUE(a->subviews().empty());
    auto other = makeView();
    // Adding a view that already has a superview moves it, so `root` drops from three subviews to
    // two.
    other->addSubview(a);
    EXPECT_EQ(a->superview(), other);
    EXPECT_EQ(root->subviews().size(), 2u);
    std::weak_ptr<View> weak = b;
    b->removeFromSuperview();
    // The test's own reference has to go too. After that, the weak pointer expires only if the
    // tree kept none.
    b.reset();
    EXPECT_TRUE(weak.expired()) << "a removed view is released";
}

// Writes down which window each view is going to, and which window() names once it got there.
class WindowWatchingView : public View {
public:
    explicit WindowWatchingView(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
    void willMoveToWindow(Window* newWindow) override
    {
        journal_.push_back(name_ + " will " + (newWindow ? "window" : "none"));
    }
    // Reads window() instead of remembering the hook's argument, so the journal shows that the
    // property is already up to date when this hook runs.
    void didMoveToWindow() override { journal_.push_back(name_ + " did, in " + (window() ? "window" : "none")); }

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

TEST(ViewTest, WindowHooksRunBeforeAndAfterTheMove)
{
    // Declared before the views because they hold a reference to it, and locals are destroyed in
    // reverse order.
    std::vector<std::string> journal;
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
    auto parent = std::make_shared<WindowWatchingView>("parent", journal);
    auto child = std::make_shared<WindowWatchingView>("child", journal);
    parent->addSubview(child);
    EXPECT_TRUE(journal.empty()) << "no window on either side";

    window->addSubview(parent);
    // The "will" calls go from parent to child and the "did" calls from child to parent, on
    // entering and on leaving alike.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "parent will window", "child will window", "child did, in window",
                           "parent did, in window"}));
    journal.clear();
    parent->removeFromSuperview();
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "parent will none", "child will none", "child did, in none",
                           "parent did, in none"}));
}

// Puts a badge beside itself once it is on screen and takes itself away when it leaves, from its
// window hooks, while its superview is telling its subviews about the move.
class SelfArrangingView : public View {
public:
    using View::View;
    void didMoveToWindow() override
    {
        // The strong reference keeps the superview alive while this hook changes its list of
        // subviews.
        std::shared_ptr<View> parent = superview();
        if (!parent)
            return;
        if (window())
            parent->addSubview(makeView(Rect(0, 0, 5, 5)));
        else
            removeFromSuperview();
    }
};

TEST(ViewTest, WindowHooksMayChangeTheTreeAroundThem)
{
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
    auto parent = makeView(Rect(0, 0, 50, 50));
    auto arranging = View::make<SelfArrangingView>(Rect(0, 0, 10, 10));
    // Joined before the parent has a window. With no window on either side no hook runs, so the
    // view does not take itself away at this point.
    parent->addSubview(arranging);
    window->addSubview(parent);
    // Fatal on failure, since the next line indexes the second subview.
    ASSERT_EQ(parent->subviews().size(), 2u) << "the badge is beside it";
    EXPECT_EQ(parent->subviews()[1]->window(), window);

    parent->removeFromSuperview();
    EXPECT_EQ(arranging->superview(), nullptr) << "it took itself away";
    // What remains is the badge, a plain view that stays with the parent and must have lost its
    // window too.
    ASSERT_EQ(parent->subviews().size(), 1u);
    EXPECT_EQ(parent->subviews()[0]->window(), nullptr);
}

TEST(ViewTest, AutoresizingFollowsTheSuperview)
{
    auto parent = makeView(Rect(0, 0, 100, 100));
    auto stretch = makeView(Rect(10, 10, 80, 20));
    stretch->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleBottomMargin);
    auto pinnedRight = makeView(Rect(70, 70, 20, 20));
    pinnedRight->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleTopMargin);
    auto fixed = makeView(Rect(5, 5, 10, 10));
    parent->addSubview(stretch);
    parent->addSubview(pinnedRight);
    parent->addSubview(fixed);
    // The parent grows by 100 across and 50 down. The flexible part takes up the growth: `stretch`
    // goes from 80 to 180 wide, `pinnedRight` moves from (70, 70) to (170, 120), and the view with
    // no mask stays put. No layout call is needed before the frames are read.
    parent->setFrame(Rect(0, 0, 200, 150));
    EXPECT_EQ(stretch->frame(), Rect(10, 10, 180, 20));
    EXPECT_EQ(pinnedRight->frame(), Rect(170, 120, 20, 20));
    EXPECT_EQ(fixed->frame(), Rect(5, 5, 10, 10));
}

TEST(ViewTest, DrawsOnDemandAndCapturesPNG)
{
    auto window = Window::make(Rect(0, 0, 40, 30));
    window->setBackgroundColor(Color::white());
    auto swatch = View::make<SwatchView>(Rect(10, 10, 20, 10), Color(0, 0, 1));
    window->addSubview(swatch);
    Image first = window->snapshot(2.0);
    EXPECT_EQ(first.pixelWidth(), 80);
    // Pixels are counted at scale 2, so (40, 30) is the point (20, 15) inside the swatch, and (10,
    // 10) is the point (5, 5) outside it.
    EXPECT_EQ(first.pixel(40, 30), Color(0, 0, 1));
    EXPECT_EQ(first.pixel(10, 10), Color::white());
    window->snapshot();
    EXPECT_EQ(swatch->draws, 1) << "drawn once, replayed after";
    // Only marks the drawing as stale; the count goes up with the next snapshot.
    swatch->setNeedsDisplay();
    window->snapshot();
    EXPECT_EQ(swatch->draws, 2);

    // A resize stretches the old drawing until the view is redrawn (scale-to-fill by default).
    swatch->setFrame(Rect(0, 0, 40, 10));
    EXPECT_EQ(window->snapshot(1.0).pixel(35, 5), Color(0, 0, 1));
    EXPECT_EQ(swatch->draws, 2);
    // In this mode a change of size is itself a reason to draw again, without setNeedsDisplay.
    swatch->setContentMode(ContentMode::Redraw);
    swatch->setFrame(Rect(0, 0, 40, 20));
    window->snapshot(1.0);
    EXPECT_EQ(swatch->draws, 3);

    // Squeezed to no width before it is redrawn, the old drawing shows nowhere, and views drawn
    // after it still show (a collapsed view must not spoil the rest of the snapshot).
    swatch->setContentMode(ContentMode::ScaleToFill);
    auto after = View::make<SwatchView>(Rect(20, 20, 20, 10), Color(1, 0, 0));
    window->addSubview(after);
    // Gives both swatches a finished drawing before the squeeze.
    window->snapshot(1.0);
    swatch->setFrame(Rect(0, 0, 0, 20));
    Image squeezed = window->snapshot(1.0);
    EXPECT_EQ(squeezed.pixel(30, 25), Color(1, 0, 0));
    EXPECT_EQ(squeezed.pixel(5, 5), Color::white());
    // Given its width back so that the pixel read from the file below lands on blue.
    swatch->setFrame(Rect(0, 0, 40, 20));
    after->removeFromSuperview();

    // The process id keeps test runs going on at the same time from writing the same file.
    std::string path = (std::filesystem::temp_directory_path() / ("ze-view-" + std::to_string(::getpid()) + ".png")).string();
    ASSERT_TRUE(window->snapshot().writePNG(path).ok());
    Result<Image> read = Image::fromPNGFile(path, 2.0);
    ASSERT_TRUE(read.ok());
    // Read at scale 2, a size of 40 by 30 means the file holds 80 by 60 pixels.
    EXPECT_EQ(read->size(), (Size{40, 30}));
    EXPECT_EQ(read->pixel(4, 4), Color(0, 0, 1));
    std::filesystem::remove(path);
}

TEST(ViewTest, SnapshotShowsAnimationAtTheGivenTime)
{
    ScopedManualClock clock;
    auto window = Window::make(Rect(0, 0, 10, 10));
    auto box = makeView(Rect(0, 0, 10, 10));
    box->setBackgroundColor(Color(1, 0, 0));
    window->addSubview(box);
    // The linear curve makes the expected values plain: half the duration gives half the opacity.
    // The window has no background set, so the pixel's alpha is that of the box.
    View::animate(1.0, 0, AnimationOptionCurveLinear, [&] { box->setAlpha(0); });
    // The manual clock has not been advanced since the call above, so this is also the moment the
    // animation began.
    double start = clock->monotonicSeconds();
    EXPECT_NEAR(window->snapshot(1.0, start).pixel(5, 5).alpha, 1.0, 0.01);
    EXPECT_NEAR(window->snapshot(1.0, start + 0.5).pixel(5, 5).alpha, 0.5, 0.01);
    EXPECT_EQ(window->snapshot(1.0, start + 1.0).pixel(5, 5).alpha, 0);
}

TEST(ViewTest, TouchesAndTypingReachTheirViews)
{
    // Tap counting depends on the time between taps, which the test sets by advancing this clock.
    ScopedManualClock clock;
    auto window = Window::make(Rect(0, 0, 100, 100));
    auto input = View::make<InputView>(Rect(20, 20, 50, 50));
    auto plain = makeView(Rect(0, 0, 10, 10));
    input->addSubview(plain); // touches on a plain view travel up to `input`
    window->addSubview(input);

    int id = window->touchDown({25, 25});
    window->touchMove(id, {30, 40});
    window->touchUp(id, {30, 40});
    window->tap({25, 25});
    // A tenth of a second later and one point away still counts as a second tap; after a further
    // whole second the count starts again at 1.
    clock->advance(0.1);
    window->tap({26, 25});
    clock->advance(1);
    window->tap({26, 25});
    EXPECT_EQ(input->log, (std::vector<std::string>{"began (5, 5) taps 1", "moved (10, 20)", "ended",
                                                    "began (5, 5) taps 1", "ended", "began (6, 5) taps 2", "ended",
                                                    "began (6, 5) taps 1", "ended"}));
    input->log.clear();
    window->touchDown({30, 30});
    window->cancelAllTouches();
    window->touchUp(1, {0, 0}); // unknown by now: ignored
    // No "ended" follows "cancelled", which shows that the late touchUp did not reach the view.
    EXPECT_EQ(input->log, (std::vector<std::string>{"began (10, 10) taps 1", "cancelled"}));

    EXPECT_FALSE(window->insertText("x")) << "no first responder yet";
    EXPECT_FALSE(plain->becomeFirstResponder());
    ASSERT_TRUE(input->becomeFirstResponder());
    EXPECT_TRUE(input->isFirstResponder());
    EXPECT_TRUE(window->insertText("Osl"));
    EXPECT_TRUE(window->insertText("oo"));
    // "Osl" and "oo" make "Osloo", and one deletion leaves "Oslo".
    EXPECT_TRUE(window->deleteBackward());
    EXPECT_EQ(input->text, "Oslo");
    input->removeFromSuperview();
    EXPECT_FALSE(input->isFirstResponder()) << "leaving the window resigns";
    EXPECT_FALSE(window->firstResponder());
}

TEST(ViewTest, TreeDumpListsViewsAndAttributes)
{
    class Titled : public View {
    public:
        using View::View;
        // These strings come last on the view's line in the dump, after the built-in attributes,
        // exactly as given here.
        std::vector<std::string> debugAttributes() const override { return {"text=\"Oslo\""}; }
    };
    auto window = Window::make(Rect(0, 0, 320, 480));
    auto row = View::make<Titled>(Rect(0, 10, 320, 44));
    row->setAccessibilityLabel("Oslo, 12 degrees");
    row->setTag(3);
    row->setAlpha(0.5);
    auto hidden = makeView(Rect(1, 2, 3, 4));
    hidden->setHidden(true);
    row->addSubview(hidden);
    window->addSubview(row);
    // Each level is indented by two more spaces. Opacity, tag, label and hidden appear only on the
    // views where the test set them, so the window's line has just its frame. A hidden view is
    // still listed.
    EXPECT_EQ(describeViewTree(*window), "Window frame=(0, 0, 320, 480)\n"
                                         "  Titled frame=(0, 10, 320, 44) alpha=0.5 tag=3 label=\"Oslo, 12 degrees\" "
                                         "text=\"Oslo\"\n"
                                         "    View frame=(1, 2, 3, 4) hidden\n");
}

} // namespace
} // namespace platform

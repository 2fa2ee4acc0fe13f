// ze-ui-gallery [OUTDIR]: draws a few sample views with the graphics and view layers and writes each
// as a PNG into OUTDIR (default out/gallery), so people can see what the drawing code produces.

#include "Libraries/QPProgressHUD/QPProgressHUD.h"
#include "nowforecast/NowForecastMock.h"
#include "nowforecast/RealtimeView.h"
#include "nowforecast/ZENowForecastCell.h"
#include "nowforecast/ZENowGraphView.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/animation/Animator.h"
#include "platform/graphics/Font.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Switch.h"
#include "platform/ui/controls/VisualEffectView.h"
#include "platform/ui/tables/TableView.h"
#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"
#include "tools/gallery/ForecastScreens.h"
#include "tools/gallery/PadScreens.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <numbers>
#include <system_error>

using namespace platform;

namespace {

// Pixels per point: a canvas of 240 by 120 becomes a PNG of 480 by 240 pixels.
constexpr double kScale = 2.0;

// Draws with a function, for samples that need no state of their own.
class SketchView : public View {
public:
    // The function is kept and called at drawing time, after the code that made the view has
    // returned. It must therefore capture locals by value, not by reference.
    SketchView(const Rect& frame, std::function<void(GraphicsContext&, const Rect&)> sketch)
        : View(frame), sketch_(std::move(sketch))
    {
    }
    void drawRect(const Rect& rect) override
    {
        // Without a current graphics context there is nothing to draw into, and the sketch is
        // skipped.
        if (GraphicsContext* ctx = GraphicsContext::current())
            sketch_(*ctx, rect);
    }

private:
    std::function<void(GraphicsContext&, const Rect&)> sketch_;
};

std::shared_ptr<Window> canvas(Size size)
{
    auto window = Window::make(Rect({0, 0}, size));
    window->setBackgroundColor(Color::white());
    return window;
}

std::shared_ptr<Window> shapes()
{
    auto window = canvas({240, 120});
    window->addSubview(View::make<SketchView>(Rect(0, 0, 240, 120), [](GraphicsContext& ctx, const Rect&) {
        const double pi = std::numbers::pi;
        auto rounded = BezierPath::roundedRect(Rect(10, 10, 60, 40), 10);
        ctx.setFillColor(*Color::fromHexString("#007ecc"));
        rounded.fill();
        auto star = BezierPath();
        // Each step turns 4π/5, or 144°, which skips one of the five corners, so the lines cross
        // into a star. It begins at -π/2, the top: i = 0 gives (120, 30), and i = 1, at 54°, gives
        // about (137.6, 84.3).
        for (int i = 0; i < 5; ++i) {
            double angle = -pi / 2 + i * 4 * pi / 5;
            Point p{120 + 30 * std::cos(angle), 60 + 30 * std::sin(angle)};
            i == 0 ? star.moveTo(p) : star.addLineTo(p);
        }
        star.closePath();
        // The lines wind twice around the middle. Under the even-odd rule that counts as outside,
        // so the inner pentagon stays empty; the winding rule would fill it.
        star.setUsesEvenOddFillRule(true);
        ctx.setFillColor(Color::fromRGB(0xf5a623));
        star.fill();
        // Three quarters of a circle, from the top at -90° round to the left at 180°, a sweep of
        // 270°. The upper left quarter stays open, which lets the round caps show.
        auto arc = BezierPath::arc({200, 60}, 25, -pi / 2, pi, true);
        arc.setLineWidth(6);
        arc.setLineCapStyle(LineCap::Round);
        ctx.setStrokeColor(Color::fromRGB(0x2270bb));
        arc.stroke();
        auto dashes = BezierPath();
        dashes.moveTo({10, 100});
        dashes.addLineTo({230, 100});
        // Six points drawn and four left out make a period of 10, so the line of 220 points holds
        // 22 dashes.
        dashes.setLineDash({6, 4}, 0);
        dashes.setLineWidth(2);
        ctx.setStrokeColor(Color::fromWhite(0.3));
        dashes.stroke();
    }));
    return window;
}

std::shared_ptr<Window> gradients()
{
    auto window = canvas({240, 120});
    window->addSubview(View::make<SketchView>(Rect(0, 0, 120, 120), [](GraphicsContext& ctx, const Rect& r) {
        // Both circles share the centre (60, 60); the radius grows from 0 to 55, so white in the
        // middle runs out to blue at the rim.
        ctx.drawRadialGradient({{Color::white(), Color::fromRGB(0x2270bb)}, {}}, {60, 60}, 0, {60, 60}, 55);
        (void)r;
    }));
    // This sample is a bare layer without a view, so it goes straight into the window's layer
    // tree.
    auto layer = GradientLayer::make();
    layer->setFrame(Rect(130, 10, 100, 100));
    layer->setColors({Color::fromRGB(0x7fcdff), Color::fromRGB(0x0050a0), Color::fromRGB(0x001e3c)});
    // Start and end points are in unit coordinates of the layer: (0, 0) to (1, 1) runs the colours
    // diagonally from corner to corner, whatever the frame's size.
    layer->setStartPoint({0, 0});
    layer->setEndPoint({1, 1});
    layer->setCornerRadius(12);
    // The corner radius needs masking here, so that the gradient itself is cut to the rounded
    // shape.
    layer->setMasksToBounds(true);
    window->layer()->addSublayer(layer);
    return window;
}

std::shared_ptr<Window> text()
{
    auto window = canvas({240, 120});
    window->addSubview(View::make<SketchView>(Rect(0, 0, 240, 120), [](GraphicsContext& ctx, const Rect&) {
        TextAttributes title;
        title.font = *Font::named("HelveticaNeue-Light", 28);
        ctx.drawText("Oslo 12°", Point{10, 8}, title);
        TextAttributes body;
        body.font = Font::systemFont(13);
        body.color = Color::fromWhite(0.35);
        // Drawing into a rectangle wraps the sentence at its width of 220; the title above is
        // drawn from a point and has no such limit.
        ctx.drawText("Partly cloudy, light breeze from the south-west through the afternoon.",
                     Rect(10, 48, 220, 40), body);
        AttributedString mixed("Rain 2 mm", body);
        // The numbers are start and length. In "Rain 2 mm" position 5 is the digit, and four
        // characters from there cover "2 mm"; "Rain " keeps the body attributes. A changed text
        // needs changed ranges.
        mixed.addFont(5, 4, Font::boldSystemFont(15));
        mixed.addColor(5, 4, Color::fromRGB(0x007ecc));
        ctx.drawAttributedText(mixed, Rect(10, 92, 220, 24));
    }));
    return window;
}

// A circle being drawn by a shape layer, captured half-way through its strokeEnd animation.
std::shared_ptr<Window> strokeAnimation(double& sampleTime)
{
    auto window = canvas({120, 120});
    auto ring = ShapeLayer::make();
    ring->setFrame(Rect(10, 10, 100, 100));
    // A full turn from -90° to 270°, so the stroke grows from the top of the ring.
    ring->setPath(BezierPath::arc({50, 50}, 40, -std::numbers::pi / 2, 3 * std::numbers::pi / 2, true));
    ring->setFillColor(std::nullopt);
    ring->setStrokeColor(Color::fromRGB(0x007ecc));
    ring->setLineWidth(8);
    ring->setLineCap(LineCap::Round);
    window->layer()->addSublayer(ring);
    BasicAnimation draw("strokeEnd");
    draw.setFromValue(0.0);
    draw.setToValue(1.0);
    draw.setDuration(2.0);
    // Ease-in-ease-out is symmetric, so after 1 of the 2 seconds strokeEnd is at 0.5 and half the
    // ring is drawn.
    draw.setTimingFunction(MediaTimingFunction::easeInEaseOut());
    ring->addAnimation(draw, "draw");
    // The caller gets the exact moment to draw, counted from when the animation was added. The
    // picture then does not depend on how long it takes until the window is written.
    sampleTime = Clock::current().monotonicSeconds() + 1.0;
    return window;
}

// A list of places in a grouped table, the screen a navigation stack shows on top.
class PlacesScreen : public ViewController, public TableViewDataSource {
public:
    void loadView() override { setView(TableView::make(Rect(0, 0, 320, 480), TableViewStyle::Grouped)); }
    void viewDidLoad() override
    {
        // The cast holds because loadView makes the view a TableView; changing one means changing
        // the other.
        auto table = std::static_pointer_cast<TableView>(view());
        // shared_from_this needs the screen to be owned by a shared_ptr already, so it has to be
        // created through make and not on the stack.
        table->setDataSource(std::static_pointer_cast<PlacesScreen>(shared_from_this()));
    }
    int numberOfSections(TableView&) override { return 2; }
    // The three rows of the second section index the names and temperatures in
    // cellForRowAtIndexPath. More rows than entries there would read past the arrays.
    int numberOfRowsInSection(TableView&, int section) override { return section == 0 ? 1 : 3; }
    std::string titleForHeaderInSection(TableView&, int section) override
    {
        return section == 0 ? "Position" : "Places";
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override
    {
        static const char* const names[] = {"Oslo", "Bergen", "Tromsø"};
        static const char* const temperatures[] = {"12°", "9°", "4°"};
        // A cell that is no longer in use is taken again if the table has one; otherwise a new one
        // is made under the same identifier, so that it can be found later.
        std::shared_ptr<TableViewCell> cell = table.dequeueReusableCell("Place");
        if (!cell)
            cell = TableViewCell::make(TableViewCellStyle::Value1, "Place");
        // Both branches set both labels, even to an empty text, because a reused cell may still
        // carry the words of another row.
        if (path.section == 0) {
            cell->textLabel()->setText("My position");
            cell->detailTextLabel()->setText("");
            auto toggle = Switch::make();
            toggle->setOn(true);
            cell->setAccessoryView(toggle);
        } else {
            cell->textLabel()->setText(names[path.row]);
            cell->detailTextLabel()->setText(temperatures[path.row]);
            cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        }
        return cell;
    }
};

// A navigation stack two deep showing a table, then the same screen under a retry alert.
std::shared_ptr<Window> navigationStack(bool withAlert)
{
    auto window = canvas({320, 480});
    window->makeKeyAndVisible();
    // The root screen is never seen itself; it lies under the places screen so that the bar has
    // something to go back to.
    auto home = ViewController::make<ViewController>();
    home->setTitle("Weather");
    auto navigation = NavigationController::make(home);
    navigation->navigationBar()->setBarTintColor(Color::fromRGB(0x2B6CB0));
    navigation->navigationBar()->setTitleColor(Color::white());
    navigation->navigationBar()->setTintColor(Color::white());
    window->setRootViewController(navigation);
    auto places = ViewController::make<PlacesScreen>();
    places->setTitle("Places");
    places->navigationItem().setRightBarButtonItem(
        std::make_shared<BarButtonItem>("Edit", BarButtonItemStyle::Plain, nullptr));
    // Pushed without animation, so a snapshot taken straight away shows the final position and not
    // the start of a slide.
    navigation->pushViewController(places, false);
    if (withAlert)
        AlertView::make("Download failed", "The forecast for Oslo could not be loaded.", {}, "Cancel", {"Retry"})
            ->show();
    return window;
}

// Buttons in two states, a switch and a spinner.
std::shared_ptr<Window> controls()
{
    auto window = canvas({320, 160});
    auto button = Button::make(ButtonType::System);
    button->setTitle("Retry", ControlStateNormal);
    button->setFrame(Rect(20, 20, 120, 44));
    window->addSubview(button);
    auto pressed = Button::make(ButtonType::Custom);
    // The title is set for the highlighted state only, so it is setHighlighted below that brings
    // it into the picture.
    pressed->setTitle("Pressed", ControlStateHighlighted);
    pressed->setBackgroundColor(Color::fromRGB(0x2B6CB0));
    pressed->setFrame(Rect(160, 20, 140, 44));
    pressed->setHighlighted(true);
    window->addSubview(pressed);
    // The frame supplies just the origin; a switch brings its own size.
    auto toggle = Switch::make(Rect(20, 90, 0, 0));
    toggle->setOn(true);
    window->addSubview(toggle);
    auto spinner = ActivityIndicatorView::make(ActivityIndicatorStyle::Gray);
    spinner->setFrame(Rect(160, 90, 20, 20));
    spinner->startAnimating();
    window->addSubview(spinner);
    return window;
}

// A tiled pattern background, a card with a soft shadow, and light and dark blur panels over
// stripes.
std::shared_ptr<Window> effects()
{
    auto window = canvas({320, 160});
    // Two 8-point squares on one diagonal of a 16-point tile make a checkerboard once the tile
    // repeats. The tile is rendered at the gallery's scale, so the pattern is as sharp as the rest
    // of the picture.
    ImageRenderer tile(Size{16, 16}, kScale);
    tile.context().setFillColor(Color::fromRGB(0xdde8f0));
    tile.context().fillRect(Rect(0, 0, 16, 16));
    tile.context().setFillColor(Color::fromRGB(0xb8cfe0));
    tile.context().fillRect(Rect(0, 0, 8, 8));
    tile.context().fillRect(Rect(8, 8, 8, 8));
    window->setBackgroundColor(Color::fromPatternImage(tile.image()));

    auto card = makeView(Rect(20, 20, 100, 60));
    card->setBackgroundColor(Color::white());
    card->layer()->setCornerRadius(8);
    // The layer is left unmasked, since masking to bounds would cut off the shadow, which falls
    // outside the card.
    card->layer()->setShadowOpacity(0.5);
    card->layer()->setShadowOffset({0, 4});
    card->layer()->setShadowRadius(6);
    window->addSubview(card);

    // The stripes start at x = 150, 170 and so on up to 290, each 10 wide, so the last ends at
    // 300, level with the right edge of the blur panels.
    for (int i = 0; i < 8; ++i) {
        auto stripe = makeView(Rect(150 + i * 20, 10, 10, 140));
        stripe->setBackgroundColor(Color::fromRGB(i % 2 ? 0x2270bb : 0xf5a623));
        window->addSubview(stripe);
    }
    // The panels are added after the stripes: an effect view blurs what lies behind it.
    auto light = VisualEffectView::make(BlurEffectStyle::Light, Rect(160, 20, 140, 50));
    light->layer()->setCornerRadius(5);
    window->addSubview(light);
    auto dark = VisualEffectView::make(BlurEffectStyle::Dark, Rect(160, 90, 140, 50));
    window->addSubview(dark);
    return window;
}

// Saves the window at the gallery's scale. `time` picks the moment its animations are drawn at;
// left empty, the choice is the snapshot's own. False stops the chains of calls in main and in the
// writers below.
bool write(const std::filesystem::path& dir, const char* name, Window& window, std::optional<double> time = {})
{
    std::filesystem::path path = dir / name;
    Result<void> written = window.snapshot(kScale, time).writePNG(path.string());
    if (!written) {
        std::cerr << "ze-ui-gallery: " << written.error().localizedDescription() << "\n";
        return false;
    }
    std::cout << path.string() << "\n";
    return true;
}

// Moves the (manual) clock on and lets timers and animation ends that fell due run, so snapshots
// show the moment asked for.
void advanceClock(ManualClock& clock, double seconds)
{
    // `seconds` is a step from the present time, not a moment. The order matters: the clock moves
    // first, then timers that fell due run, and last the animator handles animations that have
    // reached their end by the new time.
    clock.advance(seconds);
    RunLoop::main().runUntilIdle();
    Animator::shared().tick();
}

// The graph's texts in English; the application takes them from its string tables.
void useEnglishTexts(nowforecast::ZENowGraphView& graph)
{
    // The key is ignored, so any text asked of this table reads "Now".
    graph.setLocalizationManager([](std::string_view) { return std::string("Now"); });
    // One key is told apart and all others give "min"; a further text in the graph needs its own
    // case here.
    graph.setMainStringTable([](std::string_view key) {
        return std::string(key == "ZENowForecastHeavyRain" ? "Heavy" : "min");
    });
}

// The now graph and its bare curve for one of the sample forecasts.
bool writeNowForecastSeries(const std::filesystem::path& dir, nowforecast::MockPlaceName series, const char* suffix)
{
    // The graph and the bare curve share this one forecast, so their two pictures can be compared.
    auto forecast = nowforecast::mockWithPlace(series);
    auto graphWindow = canvas({320, 150});
    auto graph = nowforecast::ZENowGraphView::make(Rect(0, 0, 320, 150));
    graph->setBackgroundColor(Color::white());
    useEnglishTexts(*graph);
    graph->setNowForecast(forecast);
    graphWindow->addSubview(graph);
    auto curveWindow = canvas({300, 100});
    auto curve = nowforecast::RealtimeView::make(Rect(0, 0, 300, 100));
    curve->setNowForecast(forecast);
    curveWindow->addSubview(curve);
    // The suffix keeps the series apart: "sample5" gives now-graph-sample5.png and
    // realtime-sample5.png. An equal suffix would overwrite the earlier pair.
    std::string graphName = std::string("now-graph-") + suffix + ".png";
    std::string curveName = std::string("realtime-") + suffix + ".png";
    return write(dir, graphName.c_str(), *graphWindow) && write(dir, curveName.c_str(), *curveWindow);
}

// The pulse marker at three moments of its animation.
bool writePulse(const std::filesystem::path& dir, ManualClock& clock)
{
    auto window = canvas({60, 60});
    auto pulse = nowforecast::PulseView::make(Rect(10, 10, 40, 40));
    window->addSubview(pulse);
    window->layoutIfNeeded();
    pulse->show();
    // Seconds since show(), in rising order, since the loop can only move the clock forwards.
    const std::pair<double, const char*> moments[] = {{0.0, "pulse-0.0s.png"}, {0.5, "pulse-0.5s.png"},
                                                      {1.5, "pulse-1.5s.png"}};
    double elapsed = 0;
    for (const auto& [at, name] : moments) {
        // Only the difference is advanced: for 0, 0.5 and 1.5 the steps are 0, 0.5 and 1.0.
        advanceClock(clock, at - elapsed);
        elapsed = at;
        if (!write(dir, name, *window, clock.monotonicSeconds()))
            return false;
    }
    return true;
}

// Both layouts of the now-forecast row, filled the way the detail screen fills them.
bool writeCells(const std::filesystem::path& dir, ManualClock& clock)
{
    auto large = nowforecast::ZENowForecastCell::loadFromInterfaceFile(nowforecast::kZENowForecastLargeCell);
    large->statusLabel()->setText("Precipitation the next 90 minutes");
    large->graphView()->setBackgroundColor(Color::white());
    useEnglishTexts(*large->graphView());
    large->graphView()->setNowForecast(nowforecast::mockWithPlace(nowforecast::MockPlaceName::Sample5));
    // The window takes its size from the cell as loaded, so the picture has no margin and follows
    // changes to the interface file.
    auto largeWindow = canvas(large->frame().size);
    largeWindow->addSubview(large);
    largeWindow->layoutIfNeeded();
    large->startLoadingAnimation();
    // Moves 1.5 seconds into the loading animation, so the row is pictured while it runs.
    advanceClock(clock, 1.5);

    auto small = nowforecast::ZENowForecastCell::loadFromInterfaceFile(nowforecast::kZENowForecastSmallCell);
    small->statusLabel()->setText("No precipitation the next 90 minutes");
    small->spaceLeftForLabel()->setConstant(10);
    small->pulseView()->setHidden(true);
    auto smallWindow = canvas(small->frame().size);
    smallWindow->addSubview(small);
    // Nothing since the large row's advance has moved the clock, so it is still drawn at 1.5
    // seconds although the small row was built in between.
    return write(dir, "now-forecast-cell-large.png", *largeWindow, clock.monotonicSeconds()) &&
           write(dir, "now-forecast-cell-small.png", *smallWindow, clock.monotonicSeconds());
}

// A phone screen with some rows, for the overlay to cover.
std::shared_ptr<Window> phoneScreen()
{
    auto window = canvas({320, 568});
    // Ten rows of 56.8 points add up to 568, the full height of the screen.
    for (int row = 0; row < 10; ++row) {
        auto stripe = makeView(Rect(0, row * 56.8, 320, 56.8));
        stripe->setBackgroundColor(Color::fromRGB(row % 2 ? 0xf2f6fa : 0xdde8f0));
        window->addSubview(stripe);
        // `row` is captured by value because the text is drawn when the snapshot is taken, long
        // after the loop has ended. The sketch draws at (0, 0) of its own view; the frame puts it
        // in its row.
        auto title = View::make<SketchView>(Rect(15, row * 56.8 + 18, 290, 20), [row](GraphicsContext& ctx, const Rect&) {
            TextAttributes attributes;
            attributes.font = Font::systemFont(15);
            ctx.drawText("Place " + std::to_string(row + 1) + "   12°  2 mm", Point{0, 0}, attributes);
        });
        window->addSubview(title);
    }
    return window;
}

// The overlay in each mode, at the start, the middle and the end of its show animation.
bool writeOverlays(const std::filesystem::path& dir, ManualClock& clock)
{
    // Each mode is paired with the word that stands for it in the file names; two equal words
    // would overwrite each other's pictures.
    const std::pair<long, const char*> modes[] = {
        {QPProgressHUDModeIndeterminate, "indeterminate"}, {QPProgressHUDModeDeterminate, "determinate"},
        {QPProgressHUDModeDeterminateHorizontalBar, "bar"}, {QPProgressHUDModeAnnularDeterminate, "annular"},
        {QPProgressHUDModeCustomView, "custom"},         {QPProgressHUDModeText, "text"},
    };
    for (const auto& [mode, name] : modes) {
        // Every mode gets a fresh screen and overlay, so no state or running animation carries
        // over from the mode before.
        auto window = phoneScreen();
        auto hud = QPProgressHUD::initWithView(window);
        hud->setMode(mode);
        hud->backgroundView()->setColor(Color::fromWhite(0.0, 0.35));
        hud->setProgress(0.4f);
        hud->setAnimationType(QPProgressHUDAnimationZoom);
        if (mode == QPProgressHUDModeCustomView) {
            // The tick is drawn in the 37 by 37 square of this view, so its points are relative to
            // that square and not to the overlay.
            hud->setCustomView(View::make<SketchView>(Rect(0, 0, 37, 37), [](GraphicsContext& ctx, const Rect&) {
                auto tick = BezierPath();
                tick.moveTo({6, 19});
                tick.addLineTo({15, 28});
                tick.addLineTo({31, 9});
                tick.setLineWidth(4);
                tick.setLineCapStyle(LineCap::Round);
                ctx.setStrokeColor(Color::fromWhite(0, 0.7));
                tick.stroke();
            }));
        }
        hud->setLabelText(mode == QPProgressHUDModeCustomView ? "Done" : "Loading");
        if (mode == QPProgressHUDModeText || mode == QPProgressHUDModeDeterminateHorizontalBar)
            hud->setDetailsLabelText("Oslo, the next 90 minutes");
        // The overlay joins the window before it is shown, so the zoom is part of what the
        // snapshots draw.
        window->addSubview(hud);
        hud->showAnimated(true);
        double elapsed = 0;
        // Seconds since the overlay was shown; as in writePulse, the list has to rise because only
        // differences are advanced.
        for (double at : {0.0, 0.15, 0.3}) {
            advanceClock(clock, at - elapsed);
            elapsed = at;
            char file[64];
            // Two decimals keep the moments apart: the bar at 0.15 becomes overlay-bar-0.15s.png.
            // The longest name, for "indeterminate", has 31 characters and fits the buffer of 64.
            std::snprintf(file, sizeof file, "overlay-%s-%.2fs.png", name, at);
            if (!write(dir, file, *window, clock.monotonicSeconds()))
                return false;
        }
    }
    return true;
}

} // namespace

// Exit codes: 0 when all pictures were written or help was asked for, 1 when the folder or a
// picture failed, 2 for a wrong command line.
int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: ze-ui-gallery [OUTDIR]   (default out/gallery)\n";
    // Stays empty unless there is exactly one argument, so neither check below mistakes a missing
    // argument for an option.
    const std::string_view argument = argc == 2 ? argv[1] : "";
    if (argument == "-h" || argument == "--help") {
        std::cout << kUsage;
        return 0;
    }
    // A word with a dash in front is an option, never a folder (a folder of that name is ./-NAME).
    if (argc > 2 || argument.starts_with('-')) {
        // Control characters in the argument are escaped before it is echoed, so they cannot
        // disturb the terminal.
        std::cerr << "ze-ui-gallery: " << (argc > 2 ? "one folder at most" : "unknown option " + platform::escapedControlCharacters(argument))
                  << "\n" << kUsage;
        return 2;
    }
    std::filesystem::path dir = argc == 2 ? argv[1] : "out/gallery";
    std::error_code ec;
    // Missing parent folders are made too, and a folder that already exists is no error. Failure
    // comes back in `ec` instead of as an exception.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::cerr << "ze-ui-gallery: cannot create " << dir.string() << ": " << ec.message() << "\n";
        return 1;
    }
    double sampleTime = 0;
    // Built and written before the manual clock is installed, because its sample time is read from
    // the clock current at this point.
    auto animated = strokeAnimation(sampleTime);
    // The chain stops at the first picture that fails, and windows further on are then not even
    // built. The temporary pointers keep each window alive until the whole statement ends.
    bool ok = write(dir, "shapes.png", *shapes()) && write(dir, "gradients.png", *gradients()) &&
              write(dir, "text.png", *text()) && write(dir, "shape-layer-stroke.png", *animated, sampleTime) &&
              write(dir, "controls.png", *controls()) && write(dir, "navigation-table.png", *navigationStack(false)) &&
              write(dir, "alert.png", *navigationStack(true)) && write(dir, "effects.png", *effects());
    // The now-forecast views and the overlay run on a manual clock, so each frame shows the moment
    // it is named after.
    ScopedManualClock clock;
    // Testing `ok` first skips all of this after an earlier failure. The order also sets the time:
    // the clock is shared, and each writer starts where the one before left it, which is why they
    // count from their own start.
    ok = ok && writeNowForecastSeries(dir, nowforecast::MockPlaceName::Sample5, "sample5") &&
         writeNowForecastSeries(dir, nowforecast::MockPlaceName::Sample14, "sample14") && writePulse(dir, clock.clock()) &&
         writeCells(dir, clock.clock()) && writeOverlays(dir, clock.clock()) &&
         gallery::writeForecastScreens(dir, kScale) && gallery::writePadScreens(dir, kScale);
    // Pictures written before a failure stay in the folder, so a result of 1 can go with a partly
    // filled gallery.
    return ok ? 0 : 1;
}

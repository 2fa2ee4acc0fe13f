// ze-ui-gallery [OUTDIR]: draws a few sample views with the graphics and view layers and writes each
// as a PNG into OUTDIR (default out/gallery), so people can see what the drawing code produces.

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/graphics/Font.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/VisualEffectView.h"
#include "platform/ui/Window.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <numbers>
#include <system_error>

using namespace platform;

namespace {

constexpr double kScale = 2.0;

// Draws with a function, for samples that need no state of their own.
class SketchView : public View {
public:
    SketchView(const Rect& frame, std::function<void(GraphicsContext&, const Rect&)> sketch)
        : View(frame), sketch_(std::move(sketch))
    {
    }
    void drawRect(const Rect& rect) override
    {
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
        for (int i = 0; i < 5; ++i) {
            double angle = -pi / 2 + i * 4 * pi / 5;
            Point p{120 + 30 * std::cos(angle), 60 + 30 * std::sin(angle)};
            i == 0 ? star.moveTo(p) : star.addLineTo(p);
        }
        star.closePath();
        star.setUsesEvenOddFillRule(true);
        ctx.setFillColor(Color::fromRGB(0xf5a623));
        star.fill();
        auto arc = BezierPath::arc({200, 60}, 25, -pi / 2, pi, true);
        arc.setLineWidth(6);
        arc.setLineCapStyle(LineCap::Round);
        ctx.setStrokeColor(Color::fromRGB(0x2270bb));
        arc.stroke();
        auto dashes = BezierPath();
        dashes.moveTo({10, 100});
        dashes.addLineTo({230, 100});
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
        ctx.drawRadialGradient({{Color::white(), Color::fromRGB(0x2270bb)}, {}}, {60, 60}, 0, {60, 60}, 55);
        (void)r;
    }));
    auto layer = GradientLayer::make();
    layer->setFrame(Rect(130, 10, 100, 100));
    layer->setColors({Color::fromRGB(0x7fcdff), Color::fromRGB(0x0050a0), Color::fromRGB(0x001e3c)});
    layer->setStartPoint({0, 0});
    layer->setEndPoint({1, 1});
    layer->setCornerRadius(12);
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
        ctx.drawText("Partly cloudy, light breeze from the south-west through the afternoon.",
                     Rect(10, 48, 220, 40), body);
        AttributedString mixed("Rain 2 mm", body);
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
    draw.setTimingFunction(MediaTimingFunction::easeInEaseOut());
    ring->addAnimation(draw, "draw");
    sampleTime = Clock::current().monotonicSeconds() + 1.0;
    return window;
}

// A list of places in a grouped table, the screen a navigation stack shows on top.
class PlacesScreen : public ViewController, public TableViewDataSource {
public:
    void loadView() override { setView(TableView::make(Rect(0, 0, 320, 480), TableViewStyle::Grouped)); }
    void viewDidLoad() override
    {
        auto table = std::static_pointer_cast<TableView>(view());
        table->setDataSource(std::static_pointer_cast<PlacesScreen>(shared_from_this()));
    }
    int numberOfSections(TableView&) override { return 2; }
    int numberOfRowsInSection(TableView&, int section) override { return section == 0 ? 1 : 3; }
    std::string titleForHeaderInSection(TableView&, int section) override
    {
        return section == 0 ? "Position" : "Places";
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override
    {
        static const char* const names[] = {"Oslo", "Bergen", "Tromsø"};
        static const char* const temperatures[] = {"12°", "9°", "4°"};
        std::shared_ptr<TableViewCell> cell = table.dequeueReusableCell("Place");
        if (!cell)
            cell = TableViewCell::make(TableViewCellStyle::Value1, "Place");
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
    pressed->setTitle("Pressed", ControlStateHighlighted);
    pressed->setBackgroundColor(Color::fromRGB(0x2B6CB0));
    pressed->setFrame(Rect(160, 20, 140, 44));
    pressed->setHighlighted(true);
    window->addSubview(pressed);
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
    card->layer()->setShadowOpacity(0.5);
    card->layer()->setShadowOffset({0, 4});
    card->layer()->setShadowRadius(6);
    window->addSubview(card);

    for (int i = 0; i < 8; ++i) {
        auto stripe = makeView(Rect(150 + i * 20, 10, 10, 140));
        stripe->setBackgroundColor(Color::fromRGB(i % 2 ? 0x2270bb : 0xf5a623));
        window->addSubview(stripe);
    }
    auto light = VisualEffectView::make(BlurEffectStyle::Light, Rect(160, 20, 140, 50));
    light->layer()->setCornerRadius(5);
    window->addSubview(light);
    auto dark = VisualEffectView::make(BlurEffectStyle::Dark, Rect(160, 90, 140, 50));
    window->addSubview(dark);
    return window;
}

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

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help"))) {
        std::cerr << "usage: ze-ui-gallery [OUTDIR]   (default out/gallery)\n";
        return argc > 2 ? 2 : 0;
    }
    std::filesystem::path dir = argc == 2 ? argv[1] : "out/gallery";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::cerr << "ze-ui-gallery: cannot create " << dir.string() << ": " << ec.message() << "\n";
        return 1;
    }
    double sampleTime = 0;
    auto animated = strokeAnimation(sampleTime);
    bool ok = write(dir, "shapes.png", *shapes()) && write(dir, "gradients.png", *gradients()) &&
              write(dir, "text.png", *text()) && write(dir, "shape-layer-stroke.png", *animated, sampleTime) &&
              write(dir, "controls.png", *controls()) && write(dir, "navigation-table.png", *navigationStack(false)) &&
              write(dir, "alert.png", *navigationStack(true)) && write(dir, "effects.png", *effects());
    return ok ? 0 : 1;
}

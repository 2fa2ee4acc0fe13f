// ze-ui-gallery [OUTDIR]: draws a few sample views with the graphics and view layers and writes each
// as a PNG into OUTDIR (default out/gallery), so people can see what the drawing code produces.

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/graphics/Font.h"
#include "platform/ui/View.h"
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
              write(dir, "text.png", *text()) && write(dir, "shape-layer-stroke.png", *animated, sampleTime);
    return ok ? 0 : 1;
}

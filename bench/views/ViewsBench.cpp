// Frames of the now-forecast row and of the progress overlay, each drawn at 2x (/0) and also written
// as PNG bytes (/1), against a bare cairo frame of the same size and path count (each path filled and stroked,
// then the surface written as PNG for /1). The goal is a full phone screen under 30 ms per frame; the
// ratio to the bare frame shows what the view and layer code costs on top of cairo.
//
// Path counts of the two frames, as drawn:
//   row      background, content, status text, 2 pulse rings, 11 tick bars, 6 axis texts, the curve
//            (gradient + mask), curve background                                     ~ 24
//   overlay  window, 10 stripes, 10 row texts, dim, bezel tint, blur, 12 spinner spokes, label ~ 37

#include "Libraries/QPProgressHUD/QPProgressHUD.h"
#include "nowforecast/NowForecastMock.h"
#include "nowforecast/ZENowForecastCell.h"
#include "platform/core/Clock.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "bench/support/FrameBench.h"
#include "platform/ui/view/Window.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>

using namespace platform;

namespace {

constexpr double kScale = 2.0;
constexpr int kRowPaths = 24;
constexpr int kOverlayPaths = 37;

void NowForecastRow(benchmark::State& state)
{
    ScopedManualClock clock;
    auto cell = nowforecast::ZENowForecastCell::loadFromInterfaceFile(nowforecast::kZENowForecastLargeCell);
    cell->statusLabel()->setText("Precipitation the next 90 minutes");
    cell->graphView()->setBackgroundColor(Color::white());
    cell->graphView()->setNowForecast(nowforecast::mockWithPlace(nowforecast::MockPlaceName::Sample5));
    auto window = Window::make(Rect({0, 0}, cell->frame().size));
    window->addSubview(cell);
    window->layoutIfNeeded();
    cell->startLoadingAnimation();
    clock->advance(0.5);
    for (auto _ : state) {
        // Every frame redraws the chart and its curve from the forecast, as a new forecast would.
        cell->graphView()->setNeedsDisplay();
        cell->graphView()->graphContentView()->setNeedsDisplay();
        bench::finishFrame(window->snapshot(kScale, clock->monotonicSeconds()), state);
    }
}
BENCHMARK(NowForecastRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void OverlayOverPhoneScreen(benchmark::State& state)
{
    ScopedManualClock clock;
    auto window = Window::make(Rect(0, 0, 320, 568));
    window->setBackgroundColor(Color::white());
    for (int row = 0; row < 10; ++row) {
        auto stripe = Label::make(Rect(0, row * 56.8, 320, 56.8));
        stripe->setBackgroundColor(Color::fromRGB(row % 2 ? 0xf2f6fa : 0xdde8f0));
        stripe->setText("Place " + std::to_string(row + 1) + "   12°  2 mm");
        window->addSubview(stripe);
    }
    auto hud = QPProgressHUD::showHUDAddedTo(window, true);
    hud->backgroundView()->setColor(Color::fromWhite(0.0, 0.35));
    hud->setLabelText("Loading");
    clock->advance(0.15);
    for (auto _ : state)
        bench::finishFrame(window->snapshot(kScale, clock->monotonicSeconds()), state);
}
BENCHMARK(OverlayOverPhoneScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The baseline: `paths` rounded shapes filled and stroked straight through cairo on a surface of
// the frame's pixel size, then written as PNG.
void BareCairo(benchmark::State& state, double width, double height, int paths)
{
    for (auto _ : state) {
        ImageRenderer renderer(Size{width, height}, kScale, true);
        cairo_t* cr = renderer.context().cairo();
        for (int i = 0; i < paths; ++i) {
            const double x = std::fmod(i * 37.0, width - 40), y = std::fmod(i * 23.0, height - 30);
            cairo_move_to(cr, x, y + 15);
            cairo_curve_to(cr, x + 10, y, x + 30, y, x + 40, y + 15);
            cairo_line_to(cr, x + 40, y + 30);
            cairo_line_to(cr, x, y + 30);
            cairo_close_path(cr);
            cairo_set_source_rgba(cr, 0.0, 0.4, 0.8, 0.6);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            cairo_stroke(cr);
        }
        bench::finishFrame(renderer.image(), state);
    }
}

void BareCairoRowFrame(benchmark::State& state) { BareCairo(state, 320, 150, kRowPaths); }
void BareCairoPhoneFrame(benchmark::State& state) { BareCairo(state, 320, 568, kOverlayPaths); }
BENCHMARK(BareCairoRowFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BareCairoPhoneFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

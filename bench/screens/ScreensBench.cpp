// Frames of the phone's forecast screens' contents at 2x, drawn (/0) and also written as PNG bytes
// (/1): a place list of 10 places (their rows under a section header) and a place detail's day (a
// header, the large row and nine rows). The baseline is a bare cairo frame of the same size with one
// filled and stroked path per drawn element, written as PNG for /1. The goal is under 30 ms a screen.
//
// Elements per frame, as drawn: list ~ 10 × (name, 4 × (time, symbol, temperature)) + header ≈ 131;
// detail ≈ 10 × (time, symbol, temperature, precipitation, arrow, wind) + header ≈ 61.
//
// PhoneScreen/<kind>/<png> draws each kind of screen the tour writes (the introduction's page, the
// place list, a place's forecast) filling the phone's whole screen, 375 × 667 points at 2x (750 ×
// 1334 pixels), and with /1 encodes it as PNG, as the application does for every screen of its tour.
// Its baseline is FlatPhoneScreen: a flat white image of the same size, only encoded. The goal is
// under 30 ms a screen, drawing and encoding.
//
// These frames are composed here, from the screens' cells and pages alone. bench/app/screens_of_run.sh
// times the application's own screens instead, as its tour draws and writes them.

#include "app/ZEForecastPlace.h"
#include "app/ZEIntroViewController.h"
#include "platform/graphics/Image.h"
#include "bench/support/FrameBench.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/view/Window.h"
#include "ui/views/ZEForecastCell.h"
#include "ui/views/ZEForecastPlaceCell.h"
#include "ui/views/ZESectionHeaderView.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>

using namespace platform;

namespace {

constexpr double kScale = 2.0;
constexpr double kMonday = 1780272000.0;

ZEForecastData step(int day, int from, int to, int temperature, const char* symbol)
{
    ZEForecastData data;
    data.setTimeFrom(Date::fromTimeIntervalSince1970(kMonday + day * 86400.0 + from * 3600.0));
    data.setTimeTo(Date::fromTimeIntervalSince1970(kMonday + day * 86400.0 + to * 3600.0));
    data.setTemperatureDegC(temperature);
    data.setSymbolNumber(symbol);
    data.setWindSpeedMps(6.5f);
    data.setWindDirectionDeg(200);
    data.setPrecipitationValueM(1.5f);
    return data;
}

constexpr Size kPhoneScreen{375, 667};

std::shared_ptr<Window> placeList(double width = 320, double height = 30 + 10 * ZEForecastPlaceCell::kSmallHeight)
{
    auto window = Window::make(Rect(0, 0, width, height));
    window->setBackgroundColor(Color::white());
    auto header = ZESectionHeaderView::sectionHeaderViewWithTitle("Last visited");
    header->setFrame(Rect(0, 0, width, 30));
    window->addSubview(header);
    const char* names[] = {"Oslo", "Bergen", "Trondheim", "Tromsø", "Bodø", "Ålesund", "Stavanger", "Kristiansand", "Hamar", "Alta"};
    for (int i = 0; i < 10; ++i) {
        auto place = ZEForecastPlace::create();
        place->setName(names[i]);
        place->setForecastSummary({step(0, 18, 24, 10 - i, "03d"), step(1, 0, 24, 8 - i, "09"), step(2, 0, 24, 2 - i, "13"),
                                   step(3, 0, 24, 5, "01d")});
        place->setForecastState(ZEForecastState::Loaded);
        auto cell = ZEForecastPlaceCell::make(false);
        cell->setFrame(Rect(0, 30 + i * ZEForecastPlaceCell::kSmallHeight, width, ZEForecastPlaceCell::kSmallHeight));
        cell->setForecastPlace(place);
        cell->setForecastPlaceType(0);
        window->addSubview(cell);
    }
    window->layoutIfNeeded();
    return window;
}

std::shared_ptr<Window> detailDay(double width = 320, int rows = 10)
{
    auto window = Window::make(Rect(0, 0, width, 30 + ZEForecastCell::kLargeCellHeight + (rows - 1) * ZEForecastCell::kSmallCellHeight));
    window->setBackgroundColor(Color::white());
    auto header = ZESectionHeaderView::sectionHeaderViewWithTitle("Monday");
    header->setFrame(Rect(0, 0, width, 30));
    window->addSubview(header);
    double y = 30;
    for (int i = 0; i < rows; ++i) {
        auto row = i == 0 ? ZEForecastCell::makeLarge() : ZEForecastCell::makeSmall();
        row->setFrame(Rect(0, y, width, row->frame().size.height));
        row->setForecast(step(0, (i * 2) % 24, (i * 2 + 2) % 24, 12 - i, i % 2 ? "09" : "03d"));
        window->addSubview(row);
        y += row->frame().size.height;
    }
    window->layoutIfNeeded();
    return window;
}

void redrawAll(View& view)
{
    view.setNeedsDisplay();
    for (const auto& subview : view.subviews())
        redrawAll(*subview);
}

void PlaceList10(benchmark::State& state)
{
    auto window = placeList();
    for (auto _ : state) {
        redrawAll(*window);
        bench::finishFrame(window->snapshot(kScale), state);
    }
}

void PlaceDetailDay(benchmark::State& state)
{
    auto window = detailDay();
    for (auto _ : state) {
        redrawAll(*window);
        bench::finishFrame(window->snapshot(kScale), state);
    }
}

// The introduction's first page, as a first launch shows it over the list.
std::shared_ptr<Window> introPage()
{
    ZEIntroViewController::registerIntroStoryboard();
    auto window = Window::make(Rect(0, 0, kPhoneScreen.width, kPhoneScreen.height));
    window->setBackgroundColor(Color::white());
    window->setRootViewController(Storyboard::storyboardWithName("Intro")->instantiateInitialViewController());
    window->layoutIfNeeded();
    return window;
}

enum class ScreenKind { Intro, List, Forecast };

void PhoneScreen(benchmark::State& state)
{
    const auto kind = static_cast<ScreenKind>(state.range(0));
    // The list's ten rows and the forecast's large row and twelve rows under a header fill the screen.
    auto window = kind == ScreenKind::Intro ? introPage()
        : kind == ScreenKind::List          ? placeList(kPhoneScreen.width, kPhoneScreen.height)
                                            : detailDay(kPhoneScreen.width, 13);
    const char* names[] = {"intro", "list", "forecast"};
    state.SetLabel(names[state.range(0)]);
    for (auto _ : state) {
        redrawAll(*window);
        Image frame = window->snapshot(kScale);
        benchmark::DoNotOptimize(frame);
        if (state.range(1) == 1 && !frame.pngData())
            state.SkipWithError("PNG encoding failed");
    }
}

void FlatPhoneScreen(benchmark::State& state)
{
    auto window = Window::make(Rect(0, 0, kPhoneScreen.width, kPhoneScreen.height));
    window->setBackgroundColor(Color::white());
    const Image flat = window->snapshot(kScale);
    for (auto _ : state) {
        Result<Data> png = flat.pngData();
        if (!png)
            state.SkipWithError("PNG encoding failed");
        benchmark::DoNotOptimize(png);
    }
}

void bareFrame(benchmark::State& state, Size size, int paths)
{
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width * kScale), int(size.height * kScale));
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, kScale, kScale);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int i = 0; i < paths; ++i) {
            const double x = std::fmod(i * 37.0, size.width - 30), y = std::fmod(i * 23.0, size.height - 30);
            cairo_arc(cr, x + 15, y + 15, 12, 0, 2 * M_PI);
            cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_stroke(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        bench::finishFrame(Image(surface, kScale), state);
        cairo_surface_destroy(surface);
    }
}

void BareCairoListFrame(benchmark::State& state)
{
    bareFrame(state, {320, 30 + 10 * ZEForecastPlaceCell::kSmallHeight}, 131);
}

void BareCairoDetailFrame(benchmark::State& state)
{
    bareFrame(state, {320, 30 + ZEForecastCell::kLargeCellHeight + 9 * ZEForecastCell::kSmallCellHeight}, 61);
}

} // namespace

BENCHMARK(PlaceList10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BareCairoListFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlaceDetailDay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BareCairoDetailFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PhoneScreen)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(FlatPhoneScreen)->Unit(benchmark::kMillisecond);

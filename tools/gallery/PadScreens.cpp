#include "tools/gallery/PadScreens.h"
#include "tools/gallery/GalleryPNG.h"

#include "platform/core/Error.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "ui/pad/ZELegendBar.h"
#include "ui/pad/ZEMapLegendDocument.h"
#include "ui/pad/ZEMapTypeViewController.h"
#include "ui/pad/ZETimeBar.h"

#include <cstdio>
#include <iostream>
#include <string>

using namespace platform;

namespace gallery {
namespace {

// A radar legend reply as the server words it: 30 hourly steps from Monday 2026-06-01 10:00 UTC.
std::string radarReply()
{
    std::string timestamps;
    for (int hour = 10; hour < 40; ++hour) {
        char text[32];
        std::snprintf(text, sizeof text, "\"2026-06-%02dT%02d:00:00Z\"", 1 + hour / 24, hour % 24);
        timestamps += (hour > 10 ? "," : "") + std::string(text);
    }
    return R"json({"radar_precipitation_intensity":{"legend":[)json"
           R"json({"color":"#c8e6ff","text":"0.1"},{"color":"#78b4f0","text":"0.5"},{"color":"#2878dc","text":"1"},)json"
           R"json({"color":"#1e50b4","text":"2"},{"color":"#f0dc28","text":"5"},{"color":"#f08c1e","text":"10"},)json"
           R"json({"color":"#dc2828","text":"Hail (possible)"}],"timestamps":[)json" + timestamps + R"json(],"unit":"mm/h"}})json";
}

bool writeMapBar(const std::filesystem::path& dir, double scale)
{
    const std::string reply = radarReply();
    auto document = ZEMapLegendDocument::documentByParsingData(Data(reply.begin(), reply.end()), ZEMapLegendDocument::radarMapType);
    if (!document.ok())
        return false;
    auto window = Window::make(Rect(0, 0, 768, 104));
    window->setBackgroundColor(Color::black());
    auto legend = View::make<ZELegendBar>(Rect(0, 0, 768, 44));
    legend->setLegends(document->legend, document->unit);
    window->addSubview(legend);
    auto timeBar = View::make<ZETimeBar>(Rect(0, 44, 768, 60));
    timeBar->setTimes(document->timestamps);
    if (document->selectsLastTimestamp)
        timeBar->setTimestampToEnd();
    window->addSubview(timeBar);
    return writeWindowPNG(dir, "pad-map-bar.png", *window, scale);
}

bool writeMapTypeChooser(const std::filesystem::path& dir, double scale)
{
    auto chooser = ZEMapTypeViewController::make();
    chooser->setMapType("precipitation_3h_global");
    auto navigation = NavigationController::make(chooser);
    navigation->setNavigationBarHidden(true);
    navigation->setToolbarHidden(false);
    auto window = Window::make(Rect(0, 0, 290, 395));
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    return writeWindowPNG(dir, "pad-map-type.png", *window, scale);
}

} // namespace

bool writePadScreens(const std::filesystem::path& dir, double scale)
{
    return writeMapBar(dir, scale) && writeMapTypeChooser(dir, scale);
}

} // namespace gallery

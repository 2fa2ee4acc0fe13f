#pragma once
// The pad screens' tests: a loopback server answering as the forecast server does (the sandbox's
// place pages and its map routes), made the forecast server for the test, and places to show.

#include "app/ZEForecastPlace.h"
#include "tests/app/SandboxServerFixture.h"
#include "tools/sandbox/PeerDispatcher.h"
#include "tools/sandbox/peers/MapPeer.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>

class PadFixture : public SandboxServerFixture {
protected:
    static constexpr const char* kOsloPath = "/place/Norway/Oslo/Oslo/Oslo/";

    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.idiom = platform::UserInterfaceIdiom::Pad;
        profile.model = "iPad";
        profile.machine = "iPad6,7";
        platform::DeviceProfile::setCurrent(profile);
        for (const char* page : {"oversikt_nettbrett.html", "time_for_time_nettbrett.html", "langtidsvarsel_nettbrett.html"})
            serveSandbox(std::string(kOsloPath) + page);
        sandbox::registerMapPeer(*registry_);
        // The server's threads can still be answering a request the test left behind after this
        // fixture's own members are gone (the server stops in the base's destructor): the handler
        // holds what it reads itself.
        for (const char* path : {"/kart/Fullscreenlegendjson.aspx", "/kart/TabletFullScreenMap.aspx", "/kart/TabletFullScreenMap.svg"})
            server_.handle(path, [registry = registry_, legendStatus = legendStatus_](const httplib::Request& request, httplib::Response& response) {
                serveMap(registry, *legendStatus, request, response);
            });
    }

    // A place with a forecast address, a coordinate and a base identifier ("ssr_<id>" when `id` is given).
    static std::shared_ptr<ZEForecastPlace> place(const std::string& name, const std::string& path,
        platform::LocationCoordinate2D coordinate, const std::string& id = "")
    {
        auto place = ZEForecastPlace::create();
        place->setName(name);
        place->setForecastURL(path);
        place->setCoordinate(coordinate);
        if (!id.empty()) {
            place->setGeobase("ssr");
            place->setGeobaseID(id);
        }
        return place;
    }
    static std::shared_ptr<ZEForecastPlace> oslo() { return place("Oslo", kOsloPath, {59.91, 10.75}, "12345"); }
    static std::shared_ptr<ZEForecastPlace> sydney()
    {
        return place("Sydney", "/place/Australia/New_South_Wales/Sydney/", {-33.8688, 151.2093}, "2147714");
    }

    // The paths (with "?query" for the legend) the server was asked for, in order.
    std::vector<std::string> requestedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& request : server_.requests()) {
            std::string path = request.path;
            for (const auto& [name, value] : request.query)
                path += (path.find('?') == std::string::npos ? "?" : "&") + name + "=" + value;
            paths.push_back(path);
        }
        return paths;
    }

    // Answers the map routes through the sandbox's own map peer, unless a status was forced.
    static void serveMap(const std::shared_ptr<sandbox::PeerRegistry>& registry, int legendStatus, const httplib::Request& request,
                         httplib::Response& response)
    {
        if (request.path == "/kart/Fullscreenlegendjson.aspx" && legendStatus != 200) {
            response.status = legendStatus;
            response.set_content("busy", "text/plain");
            return;
        }
        sandbox::PeerRequest peerRequest;
        peerRequest.method = request.method;
        peerRequest.path = request.path;
        for (const auto& [name, value] : request.params)
            peerRequest.query.push_back({name, value});
        const sandbox::PeerReply reply = sandbox::PeerDispatcher(registry, nullptr, nullptr).serve(peerRequest);
        response.status = reply.status;
        response.set_content(reply.body, reply.contentType);
    }

    // Shared with the server's handler; the status is read on the server's threads and set only while
    // no request is on its way.
    std::shared_ptr<sandbox::PeerRegistry> registry_ = std::make_shared<sandbox::PeerRegistry>();
    std::shared_ptr<std::atomic<int>> legendStatus_ = std::make_shared<std::atomic<int>>(200);
};

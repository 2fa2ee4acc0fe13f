/*
 * Builds test payloads of a chosen length. servicePackage() picks a generator by kind; each
 * generator seeds its own std::mt19937 with a constant, so repeated calls in one build draw the
 * same numbers, and adds records until it has at least `length` bytes. The cut to size happens in
 * servicePackage() alone, so a package may end in the middle of a record. Adding, removing or
 * reordering a draw changes the data after it, and with it the sizes a compression test or
 * benchmark sees.
 */
#pragma once
// ServicePackages: deterministic stand-ins for what the services compress as whole buffers, for the
// compression tests and benchmarks. Each kind is generated to any length (cut to exactly `length`
// bytes) and compresses about as well as the real thing:
//   - ForecastXml:       a forecast document, the same tags over and over with varying numbers;
//   - EventPackageJson:  a batch of analytics events as JSON (names, times, session identifiers);
//   - MeasurementBundle: a measurement bundle serialised by its own protocol-buffer class, with the
//                        engine's usual events and parameters (mostly strings and integers);
//   - CrashReportText:   a crash report's text: thread backtraces with addresses, then binary images;
//   - AnalyticsBatch:    web-analytics hits as a batch body: URL-encoded parameters, a hit a line.
// A program using MeasurementBundle links services_measurement_proto.
//
//   const platform::Data body = platform::testing::servicePackage(ServicePackageKind::EventPackageJson, 4096);

#include "platform/core/Value.h"
#include "services/measurement/proto/upload.pb.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace platform::testing {

// A new kind needs an entry in kServicePackageKinds and a case in both switches below. Neither
// switch has a default, so a compiler that warns about unhandled enumerators can point at the
// missing case.
enum class ServicePackageKind { ForecastXml, EventPackageJson, MeasurementBundle, CrashReportText, AnalyticsBatch };

// The array's type and size are deduced from this list, but nothing ties the list to the enum; a
// kind left out here is skipped by loops over the array.
inline constexpr std::array kServicePackageKinds = {ServicePackageKind::ForecastXml,
    ServicePackageKind::EventPackageJson, ServicePackageKind::MeasurementBundle, ServicePackageKind::CrashReportText,
    ServicePackageKind::AnalyticsBatch};

inline const char* servicePackageKindName(ServicePackageKind kind)
{
    switch (kind) {
    case ServicePackageKind::ForecastXml: return "forecast-xml";
    case ServicePackageKind::EventPackageJson: return "event-json";
    case ServicePackageKind::MeasurementBundle: return "measurement-bundle";
    case ServicePackageKind::CrashReportText: return "crash-text";
    case ServicePackageKind::AnalyticsBatch: return "analytics-batch";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "?";
}

namespace servicepackages {

// Gives 36 characters, upper-case hex digits grouped 8-4-4-4-12, which fit the 40-byte buffer with
// their terminator. The last group joins a 32-bit and a 16-bit draw. No version or variant bits
// are set, so the text has the shape of a UUID and no more.
inline std::string uuidString(std::mt19937& random)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%08X%04X", unsigned(random()), unsigned(random() & 0xffff),
        unsigned(random() & 0xffff), unsigned(random() & 0xffff), unsigned(random()), unsigned(random() & 0xffff));
    return text;
}

// Adds one <time> element for each hour after a fixed head. The size is checked between elements,
// so the text can pass `length` by part of an element, and a `length` shorter than the head still
// returns the whole head. The product and weatherdata elements stay open at any length.
inline std::string forecastXml(std::size_t length)
{
    std::mt19937 random(20261212);
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<weatherdata><product class=\"pointData\">\n";
    static const char* const directions[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    // A formatted element has to fit here with its terminator; snprintf would cut a longer one and
    // lose its closing tags.
    char line[512];
    for (int hour = 0; text.size() < length; ++hour) {
        // Division and remainder run left to right, so days stay within 1 to 28: hour 23 runs from
        // day 1 at 23:00 to day 2 at 00:00, and hour 672 is day 1 again. The casts to double come
        // before the division to keep the decimal: a draw of 215 gives 21.5 - 20 = 1.5 degrees.
        // Pressure lies between 950.0 and 1029.9.
        std::snprintf(line, sizeof line,
            "<time datatype=\"forecast\" from=\"2026-12-%02dT%02d:00:00Z\" to=\"2026-12-%02dT%02d:00:00Z\">"
            "<location altitude=\"%d\" latitude=\"59.9%03d\" longitude=\"10.7%03d\">"
            "<temperature id=\"TTT\" unit=\"celsius\" value=\"%.1f\"/>"
            "<windDirection id=\"dd\" deg=\"%.1f\" name=\"%s\"/>"
            "<windSpeed id=\"ff\" mps=\"%.1f\" beaufort=\"%d\"/>"
            "<humidity value=\"%.1f\" unit=\"percent\"/><pressure id=\"pr\" unit=\"hPa\" value=\"%.1f\"/>"
            "<cloudiness id=\"NN\" percent=\"%.1f\"/></location></time>\n",
            1 + hour / 24 % 28, hour % 24, 1 + (hour + 1) / 24 % 28, (hour + 1) % 24,
            static_cast<int>(random() % 300), static_cast<int>(random() % 1000), static_cast<int>(random() % 1000),
            static_cast<double>(random() % 400) / 10 - 20, static_cast<double>(random() % 3600) / 10,
            directions[random() % 8], static_cast<double>(random() % 250) / 10, static_cast<int>(random() % 12),
            static_cast<double>(random() % 1000) / 10, static_cast<double>(9500 + random() % 800) / 10,
            static_cast<double>(random() % 1000) / 10);
        text += line;
    }
    return text;
}

// Writes a fixed head and then one event object after another, each followed by a comma; the
// events array is not closed. Application fields stand once in the head, while the session
// identifier is repeated in each event.
inline std::string eventPackageJson(std::size_t length)
{
    std::mt19937 random(7);
    static const char* const names[] = {
        "screen_view", "place_selected", "forecast_loaded", "map_opened", "search", "app_open", "tab_changed"};
    static const char* const screens[] = {
        "PlaceList", "PlaceDetail", "Meteogram", "Map", "Settings", "Search", "Warnings"};
    std::string text = "{\"app\":\"weather\",\"version\":\"6.4.1\",\"os\":\"17.2\",\"device\":\"phone\",\"events\":[";
    std::string session = uuidString(random);
    long long timestamp = 1765712345123LL;
    char line[512];
    while (text.size() < length) {
        // About one event in 40 begins a new session. The runs of equal identifiers between them
        // give a compressor long matches, so a change to this rate changes how well the package
        // compresses.
        if (random() % 40 == 0)
            session = uuidString(random);
        // Steps of 0 to 19999 ms keep the times from going backwards, with most leading digits
        // shared by neighbouring events.
        timestamp += random() % 20000;
        // About four events in five are online, as only a remainder of 0 gives "false". Latitudes
        // run from 58.0000 to 67.9999 and longitudes from 5.0000 to 14.9999.
        std::snprintf(line, sizeof line,
            "{\"name\":\"%s\",\"ts\":%lld,\"session\":\"%s\",\"seq\":%u,\"params\":{\"screen\":\"%s\","
            "\"place_id\":%u,\"duration_ms\":%u,\"online\":%s,\"lat\":%.4f,\"lon\":%.4f}},",
            names[random() % 7], timestamp, session.c_str(), unsigned(random() % 100000), screens[random() % 7],
            unsigned(random() % 20000), unsigned(random() % 5000), random() % 5 ? "true" : "false",
            58 + static_cast<double>(random() % 100000) / 10000, 5 + static_cast<double>(random() % 100000) / 10000);
        text += line;
    }
    return text;
}

// Session, engagement and screen events with the parameters the engine gives them (origin, screen
// class and id, engagement time), serialised by the bundle's own class.
inline std::string measurementBundle(std::size_t length)
{
    std::mt19937 random(99);
    static const char* const names[] = {
        "_e", "_s", "_vs", "forecast_refresh", "place_add", "map_open", "_ab", "notification_receive"};
    static const char* const screens[] = {"ZEPlaceListViewController", "ZEPlaceDetailViewController",
        "ZEMeteogramViewController", "ZEMapViewController", "ZESettingsViewController"};
    measurement::ACPMeasurementBundle bundle;
    bundle.set_protocol_version(1);
    bundle.set_platform("ios");
    bundle.set_os_version("17.2");
    bundle.set_device_model("iPhone14,5");
    bundle.set_app_id("no.weather.app");
    bundle.set_app_version("6.4.1");
    bundle.set_app_instance_id(uuidString(random));
    // Two 32-bit draws make 64 bits, and the shift right by one clears the sign bit, so an
    // identifier is not negative as an int64.
    auto randomId = [&] { return static_cast<std::int64_t>((std::uint64_t{random()} << 32 | random()) >> 1); };
    std::int64_t timestamp = 1765712345123LL;
    std::int64_t screenId = randomId();
    // Events are added in batches that double the bundle, so its size is taken only a few times.
    while (bundle.ByteSizeLong() < length) {
        // The batch size is read once, before the loop adds anything: an empty bundle gets 32
        // events, then 32 more make 64, then 64 more make 128. The last batch is added whole, so
        // the bundle can end well above `length`.
        for (int i = std::max(32, bundle.events_size()); i > 0; --i) {
            measurement::ACPEvent* event = bundle.add_events();
            const std::string name = names[random() % 8];
            event->set_name(name);
            timestamp += random() % 60000;
            event->set_timestamp_millis(timestamp);
            // Drawn on its own, up to 99999 ms back; it is not the time of the event added before.
            event->set_previous_timestamp_millis(timestamp - random() % 100000);
            // Adds a parameter to this pass's event and hands it back, so that the caller chooses
            // between a string and an integer value.
            auto param = [&](const char* paramName) {
                measurement::ACPEventParam* p = event->add_params();
                p->set_name(paramName);
                return p;
            };
            param("_o")->set_string_value(random() % 3 ? "auto" : "app");
            // About one event in four gets a new screen identifier and the others repeat the last
            // one. The screen class is drawn separately for each event, so the two do not change
            // together.
            if (random() % 4 == 0)
                screenId = randomId();
            param("_sc")->set_string_value(screens[random() % 5]);
            param("_si")->set_int_value(screenId);
            // `name` is a std::string, so this compares the text and not two pointers.
            if (name == "_e")
                param("_et")->set_int_value(random() % 60000);
            if (random() % 3 == 0)
                param("place_id")->set_int_value(random() % 20000);
        }
    }
    return bundle.SerializeAsString();
}

// Writes a fixed head, then whole threads up to three quarters of `length`, then binary images for
// the rest. As a thread is not split, a short `length` can be used up by the head and the first
// thread, leaving the images heading with no lines under it.
inline std::string crashReportText(std::size_t length)
{
    std::mt19937 random(3);
    static const char* const images[] = {"libsystem_kernel.dylib", "libsystem_pthread.dylib", "CoreFoundation",
        "UIKitCore", "Weather", "libdispatch.dylib", "Foundation", "QuartzCore", "GraphicsServices", "libobjc.A.dylib"};
    static const char* const symbols[] = {"mach_msg_trap", "__CFRunLoopServiceMachPort", "__CFRunLoopRun",
        "CFRunLoopRunSpecific", "GSEventRunModal", "-[UIApplication _run]", "UIApplicationMain", "main",
        "_pthread_wqthread", "start_wqthread", "-[ZEPlaceDetailViewController reloadForecast:]",
        "_dispatch_call_block_and_release", "objc_msgSend", "-[NSOperation start]", "__NSThreadPerformPerform",
        "semaphore_wait_trap"};
    std::string text = "Incident Identifier: " + uuidString(random)
        + "\nHardware Model:      iPhone14,5\nProcess:             Weather [4711]\n"
          "Version:             6.4.1 (6410)\nCode Type:           ARM-64\n"
          "Date/Time:           2026-12-14 14:02:11.123 +0100\nOS Version:          iOS 17.2 (21C62)\n\n"
          "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)\n\n";
    char line[512];
    // Three quarters backtraces, the rest the list of binary images.
    for (int thread = 0; text.size() < length * 3 / 4; ++thread) {
        // Thread 0 alone gets the main-thread queue; the rest share one queue name.
        std::snprintf(line, sizeof line, "Thread %d name:  Dispatch queue: com.apple.%s\nThread %d:\n", thread,
            thread ? "root.default-qos" : "main-thread", thread);
        text += line;
        // Each thread has 4 to 23 frames.
        const int frames = 4 + static_cast<int>(random() % 20);
        for (int frame = 0; frame < frames; ++frame) {
            // One of 16 bases, 0x1000000 apart: a draw of 3 gives 0x1a3000000. The offset added
            // below stays under that step, so the addresses share their leading digits up to 1a,
            // as repetitive as the padded columns around them.
            const unsigned long long base = 0x1a0000000ULL + (random() % 16) * 0x1000000ULL;
            std::snprintf(line, sizeof line, "%-4d%-31s0x%016llx %s + %u\n", frame, images[random() % 10],
                base + random() % 0xffffff, symbols[random() % 16], unsigned(random() % 2000));
            text += line;
        }
        text += "\n";
    }
    text += "Binary Images:\n";
    while (text.size() < length) {
        // Bases are multiples of 0x100000 above 0x1a0000000, and an image ends less than 0xfffff
        // after its base, so images with different bases do not overlap.
        const unsigned long long base = 0x1a0000000ULL + (random() % 4096) * 0x100000ULL;
        const std::string uuid = uuidString(random);
        std::snprintf(line, sizeof line, "0x%llx - 0x%llx %s arm64e  <%s> /usr/lib/system/%s\n", base,
            base + random() % 0xfffff, images[random() % 10], uuid.c_str(), images[random() % 10]);
        text += line;
    }
    return text;
}

// Writes one hit a line with no head, so a `length` of 0 gives an empty text.
inline std::string analyticsBatch(std::size_t length)
{
    std::mt19937 random(5);
    static const char* const types[] = {"screenview", "event", "timing", "exception"};
    static const char* const screens[] = {"Place%20list", "Place%20detail", "Meteogram", "Map", "Settings"};
    static const char* const actions[] = {"refresh", "add_place", "open_map", "share", "search"};
    // Drawn once and repeated in each hit, so the whole batch belongs to one client.
    const std::string client = uuidString(random);
    std::string text;
    char line[512];
    while (text.size() < length) {
        // The %20 in the screen names is safe from snprintf because the names are passed as
        // arguments and are not part of the format. In the last value the cast binds before the
        // shift, so the first draw fills the upper 32 bits instead of being shifted out of a
        // narrower type. The times are drawn separately within 100000000 ms, nearly 28 hours, and
        // are not in order.
        std::snprintf(line, sizeof line,
            "v=1&_v=mi3.1.6&a=%u&t=%s&_s=%u&cd=%s&ec=ui&ea=%s&ev=%u&cid=%s&tid=UA-1234567-8&an=Weather"
            "&av=6.4.1&aid=no.weather.app&ul=nb-no&sr=1170x2532&_u=.%08x&ht=%llu&qt=%u&z=%llu\n",
            unsigned(random()), types[random() % 4], unsigned(random() % 300), screens[random() % 5],
            actions[random() % 5], unsigned(random() % 100), client.c_str(), unsigned(random()),
            1765712345123ULL + random() % 100000000, unsigned(random() % 90000),
            (unsigned long long)random() << 32 | random());
        text += line;
    }
    return text;
}

} // namespace servicepackages

// The first `length` bytes of a package of `kind`.
inline platform::Data servicePackage(ServicePackageKind kind, std::size_t length)
{
    std::string bytes;
    switch (kind) {
    case ServicePackageKind::ForecastXml: bytes = servicepackages::forecastXml(length); break;
    case ServicePackageKind::EventPackageJson: bytes = servicepackages::eventPackageJson(length); break;
    case ServicePackageKind::MeasurementBundle: bytes = servicepackages::measurementBundle(length); break;
    case ServicePackageKind::CrashReportText: bytes = servicepackages::crashReportText(length); break;
    case ServicePackageKind::AnalyticsBatch: bytes = servicepackages::analyticsBatch(length); break;
    }
    // Relies on the generator having returned at least `length` bytes; with fewer, the end
    // iterator would lie past the string. A new generator must keep to that. From a text of 4300
    // bytes and a `length` of 4096, the last 204 bytes are dropped.
    return platform::Data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

} // namespace platform::testing

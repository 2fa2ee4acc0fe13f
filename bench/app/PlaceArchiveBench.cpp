// Saving a place against writing the same number of bytes raw, for places of 100, 1 000 and
// 10 000 time steps. Archive: the place's keyed archive alone. Save: the archive stored in the
// standard defaults and the defaults written to their file, as the place store saves. RawWrite: a
// file of the archive's size written atomically (FileManager::writeFileAtomically), which the save
// also pays once. Saving is linear when Save/RawWrite (and Archive/RawWrite) is the same at every
// size; the goal is a Save within three times the RawWrite of its size.

#include "app/ZEForecastPlace.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

using platform::Data;

namespace {

// A place whose forecast has `steps` six-hour steps, grouped by day as the parser groups them.
std::shared_ptr<ZEForecastPlace> placeWithSteps(std::int64_t steps)
{
    auto place = ZEForecastPlace::create();
    place->setName("Oslo");
    place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
    ZEForecastPlace::ForecastDictionary days;
    const double start = 800000000;
    for (std::int64_t i = 0; i < steps; ++i) {
        ZEForecastData step;
        step.setTimeFrom(platform::Date(start + static_cast<double>(i) * 21600));
        step.setTimeTo(platform::Date(start + static_cast<double>(i + 1) * 21600));
        step.setPeriod(std::to_string(i % 4));
        step.setSymbolNumber(std::to_string(1 + i % 9));
        step.setSymbolName(i % 2 ? "Partly cloudy" : "Rain");
        step.setWindDirectionCode("SW");
        step.setWindDirectionName("Southwest");
        step.setWindSpeedName("Light breeze");
        step.setTemperatureUnit("celsius");
        step.setPressureUnit("hPa");
        step.setPrecipitationValueM(static_cast<float>(i % 7) * 0.3f);
        step.setWindDirectionDeg(static_cast<float>(i % 360));
        step.setWindSpeedMps(static_cast<float>(i % 13) * 0.7f);
        step.setTemperatureDegC(static_cast<std::int32_t>(i % 30) - 10);
        step.setPressureValue(1000.0f + static_cast<float>(i % 40));
        days["day " + std::to_string(100000 + i / 4)].push_back(step);
    }
    place->setForecastDictonary(std::move(days));
    return place;
}

struct Fixture {
    std::shared_ptr<ZEForecastPlace> place;
    std::size_t archiveSize = 0;
};

const Fixture& fixture(std::int64_t steps)
{
    static std::map<std::int64_t, Fixture> fixtures;
    auto [it, isNew] = fixtures.try_emplace(steps);
    if (isNew) {
        it->second.place = placeWithSteps(steps);
        it->second.archiveSize = platform::KeyedArchiver::archivedDataWithRootObject(it->second.place).value().size();
    }
    return it->second;
}

// A container of its own, so the benchmark writes nothing of the user's.
const std::string& container()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/place-archive-bench-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        setenv("ZE_CONTAINER", pattern, 1);
        return std::string(pattern);
    }();
    return path;
}

void Archive(benchmark::State& state)
{
    const Fixture& f = fixture(state.range(0));
    for (auto _ : state) {
        auto data = platform::KeyedArchiver::archivedDataWithRootObject(f.place);
        if (!data.ok())
            std::abort();
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.archiveSize));
}

void Save(benchmark::State& state)
{
    const Fixture& f = fixture(state.range(0));
    container();
    auto defaults = platform::UserDefaults::standardUserDefaults();
    bool flip = false;
    for (auto _ : state) {
        // A last-updated date that changes every time, so every save writes.
        f.place->setForecastLastUpdated(platform::Date(flip ? 1 : 2));
        flip = !flip;
        auto data = platform::KeyedArchiver::archivedDataWithRootObject(f.place);
        if (!data.ok())
            std::abort();
        defaults->setObject(platform::Value(std::move(*data)), "ZEPlaceManagerFavouriteKey");
        if (!defaults->synchronize())
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.archiveSize));
}

void RawWrite(benchmark::State& state)
{
    const Fixture& f = fixture(state.range(0));
    const std::string path = container() + "/raw";
    const Data bytes(f.archiveSize, 0x5A);
    auto files = platform::FileManager::defaultManager();
    for (auto _ : state) {
        if (!files->writeFileAtomically(path, bytes).ok())
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.archiveSize));
}

} // namespace

BENCHMARK(Archive)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Save)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawWrite)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Audience evaluation as the bundler runs it: 1000 events, each evaluated against the stored
// audience definitions after its aggregates are counted, in one transaction, in the same run:
//
//   EvaluateEvents/0     no audiences stored: the per-event filter lookup only (the baseline)
//   EvaluateEvents/50    50 audiences of two event filters each (a parameter string test, a count
//                        test, and on every fifth audience a regular expression), every event
//                        matching filters of all of them
//   Aggregates           the aggregates update each event gets before evaluation, for scale
//
// Results are cleared between iterations (untimed), so every pass evaluates every filter instead
// of skipping the ones already true. The file uses synchronous = OFF.

#include "bench/measurement/BenchScratch.h"
#include "services/measurement/audience/ZVRAAudience.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kEvents = 1000;

struct Setup {
    BenchScratch scratch;
    std::shared_ptr<ZVRADatabase> database;
    std::unique_ptr<ZVRAAudience> audience;
    std::vector<ZVRAEvent> events;
    std::vector<ZVRAEventAggregates> aggregates;
};

std::unique_ptr<Setup> makeSetup(int audienceCount)
{
    auto setup = std::make_unique<Setup>();
    setup->database = ZVRADatabase::initWithDatabaseName("bench.sql", [] { return 0.0; });
    if (!setup->database)
        return nullptr;
    (void)setup->database->store().executeSQL("PRAGMA synchronous = OFF");
    measurement::ACPMeasurementConfig config;
    config.set_vav_app_id("bench");
    auto remoteConfig = ZVRARemoteConfig::initWithVAVAppID("bench", setup->database, config);
    setup->audience = std::make_unique<ZVRAAudience>(setup->database, remoteConfig);
    for (int a = 0; a < audienceCount; ++a) {
        measurement::ACPAudience* audience = config.add_audiences();
        audience->set_audience_id(a);
        measurement::ACPEventFilter* viewed = audience->add_event_filters();
        viewed->set_id(0);
        viewed->set_event_name("select_content");
        measurement::ACPFilter* test = viewed->add_filters();
        test->set_param_name("item_id");
        measurement::ACPStringFilter* text = test->mutable_string_filter();
        if (a % 5 == 0) {
            text->set_match_type(measurement::ACPStringFilter::Regexp);
            text->set_expression("^oslo-[0-9]+$");
        } else {
            text->set_match_type(measurement::ACPStringFilter::BeginsWith);
            text->set_expression("OSLO-");
        }
        measurement::ACPEventFilter* counted = audience->add_event_filters();
        counted->set_id(1);
        counted->set_event_name("select_content");
        measurement::ACPNumberFilter* count = counted->mutable_event_count_filter();
        count->set_comparison_type(measurement::ACPNumberFilter::GreaterThan);
        count->set_comparison_value(std::to_string(a * 20));
    }
    if (!setup->audience->updateACPAudiences(config.audiences()))
        return nullptr;
    for (int i = 0; i < kEvents; ++i) {
        setup->events.push_back(*ZVRAEvent::initWithOrigin("app", true, "select_content", 1.7e9 + i, 0,
            platform::Dictionary{{"content_type", "forecast"}, {"item_id", "oslo-" + std::to_string(i)}, {"index", std::int64_t(i)}}));
        setup->aggregates.push_back(*ZVRAEventAggregates::initWithName("select_content", i + 1, i + 1, 1.7e9 + i));
    }
    return setup;
}

void EvaluateEvents(benchmark::State& state)
{
    std::unique_ptr<Setup> setup = makeSetup(static_cast<int>(state.range(0)));
    if (!setup) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        bool evaluated = setup->database->performTransaction([&] {
            for (int i = 0; i < kEvents; ++i) {
                if (!setup->database->updateEventAggregates(setup->aggregates[i]).ok()
                    || !setup->audience->evaluateFiltersForEvent(setup->events[i], setup->aggregates[i]))
                    return false;
            }
            return true;
        });
        if (!evaluated)
            state.SkipWithError("evaluation failed");
        state.PauseTiming();
        (void)setup->database->store().deleteAllRecords("audience_filter_values");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void Aggregates(benchmark::State& state)
{
    std::unique_ptr<Setup> setup = makeSetup(0);
    if (!setup) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        setup->database->performTransaction([&] {
            for (int i = 0; i < kEvents; ++i)
                (void)setup->database->updateEventAggregates(setup->aggregates[i]);
            return true;
        });
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

} // namespace

BENCHMARK(EvaluateEvents)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(Aggregates)->Unit(benchmark::kMillisecond);

// The tracker's hot paths: send() of a screen view on the caller's thread (goal: under 5 µs) and
// buildDictionary() of a typical hit on WATThread. Baseline: copying the same parameters as a plain
// map with the hit laid over it, the least work a send can do.

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATDataStore.h"
#include "services/webanalytics/WATDictionaryBuilder.h"
#include "services/webanalytics/WATDispatchSender.h"
#include "services/webanalytics/WATTrackerImpl.h"
#include "services/webanalytics/WATTrackerModel.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"

#include <benchmark/benchmark.h>

namespace {

class FixedStore final : public WATDataStore {
public:
    std::string clientId() override { return "35009a79-1a05-49d7-b876-2b884d0f825b"; }
    void setClientId(std::string) override {}
    std::optional<std::string> hashedIdfa() override { return std::nullopt; }
    void setHashedIdfa(std::string) override {}
    std::int64_t idfaChangeCount() override { return 0; }
    void setIdfaChangeCount(std::int64_t) override {}
    double lastChangeTimeStamp() override { return 4e9; }
    void setLastChangeTimeStamp(double) override {}
};

// Keeps only the latest hit, so the benchmark measures the tracker and not a growing queue.
class LatestHitDispatcher final : public WATDispatchSender {
public:
    std::shared_ptr<WATDataStore> dataStore() override { return store_; }
    void queueModel(std::shared_ptr<WATTrackerModel> model) override { latest = std::move(model); }
    double dispatchInterval() override { return 20; }
    void setDispatchInterval(double) override {}
    void dispatch() override {}
    void dispatchWithCompletionHandler(std::function<void(int)> handler) override { handler(0); }
    std::optional<std::string> clientId() override { return store_->clientId(); }
    void setDryRun(bool) override {}
    void setOptOut(bool) override {}

    std::shared_ptr<WATTrackerModel> latest;

private:
    std::shared_ptr<WATDataStore> store_ = std::make_shared<FixedStore>();
};

std::shared_ptr<WATTrackerImpl> makeTracker(const std::shared_ptr<LatestHitDispatcher>& dispatcher)
{
    auto tracker = WATTrackerImpl::trackerWithDispatcher(dispatcher, "WA-40000000-1");
    tracker->wat_set("&tid", "WA-40000000-1");
    tracker->setAllowIDFACollection(false);
    tracker->set("&cd", "Forecast");
    return tracker;
}

void BM_SendScreenView(benchmark::State& state)
{
    auto clock = std::make_shared<platform::ManualClock>();
    auto previous = platform::Clock::setCurrentForTesting(clock);
    auto dispatcher = std::make_shared<LatestHitDispatcher>();
    auto tracker = makeTracker(dispatcher);
    const WATParameters hit = WATDictionaryBuilder::createScreenView()->build();
    for (auto _ : state) {
        // Two seconds regain the credit one send spends, so no send is throttled.
        clock->advance(2.0);
        tracker->send(hit);
        benchmark::DoNotOptimize(dispatcher->latest);
    }
    platform::Clock::setCurrentForTesting(previous);
}
BENCHMARK(BM_SendScreenView);

void BM_BaselineCopyParameters(benchmark::State& state)
{
    auto dispatcher = std::make_shared<LatestHitDispatcher>();
    auto tracker = makeTracker(dispatcher);
    tracker->send(WATDictionaryBuilder::createScreenView()->build());
    const WATParameters parameters = dispatcher->latest->parameters();
    const WATParameters hit = WATDictionaryBuilder::createScreenView()->build();
    for (auto _ : state) {
        auto copied = std::make_shared<WATParameters>(parameters);
        for (const auto& [name, value] : hit)
            copied->insert_or_assign(name, value);
        benchmark::DoNotOptimize(copied);
    }
}
BENCHMARK(BM_BaselineCopyParameters);

void BM_BuildDictionary(benchmark::State& state)
{
    auto dispatcher = std::make_shared<LatestHitDispatcher>();
    auto tracker = makeTracker(dispatcher);
    tracker->send(WATDictionaryBuilder::createEventWithCategory("forecast", "refresh", "pull", 1)->build());
    const std::shared_ptr<WATTrackerModel> hit = dispatcher->latest;
    for (auto _ : state)
        benchmark::DoNotOptimize(hit->buildDictionary());
}
BENCHMARK(BM_BuildDictionary);

} // namespace

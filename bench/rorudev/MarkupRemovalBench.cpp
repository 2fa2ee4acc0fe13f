// Markup removal over server text with a growing number of tags, against copying the same bytes.
// The removal must grow linearly with the tags: compare the per-tag time (the reported complexity
// coefficient) across sizes, and each Remove run with the Copy run of the same size.

#include "Libraries/RoruDev/String+Extension.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A forecast text of `tags` tags: paragraphs of bold place names, line breaks, links and entities.
std::string textWithTags(std::int64_t tags)
{
    static const char* const kPieces[] = {
        "<p>", "<strong>", "Oslo og Akershus:", "</strong>", " Sørvest frisk bris&nbsp;10, ", "<br/>",
        "<a href=\"/varsel/kuling\">", "kuling", "</a>", " om kvelden.", "</p>",
    };
    std::string text;
    std::int64_t written = 0;
    for (std::size_t i = 0; written < tags; i = (i + 1) % std::size(kPieces)) {
        text += kPieces[i];
        if (kPieces[i][0] == '<')
            ++written;
    }
    return text;
}

void Remove(benchmark::State& state)
{
    const std::string text = textWithTags(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(stringByRemovingMarkup(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void Copy(benchmark::State& state)
{
    const std::string text = textWithTags(state.range(0));
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

} // namespace

BENCHMARK(Remove)->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
BENCHMARK(Copy)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMicrosecond);

// Folded replacing and property-list reading against a baseline of the same size, at 1 000, 10 000
// and 100 000 occurrences or keys. Each is linear when its ratio to the baseline is the same at
// every size.
//
// ReplaceFolded: every "SNØ" in a text replaced case-insensitively; ReplaceExact, the baseline: the
// same text and count, replaced as it stands. ReadDictionary: a property list (binary, then XML) of a
// dictionary of that many keys; ReadArray, the baseline: an array of as many values in the same
// format. The XML reader's own library inserts each key by looking through those before it, so the
// XML dictionary still grows faster than linearly; the binary one, read by our own reader, does not.

#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/StringUtils.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace platform;

namespace {

std::string repeated(const std::string& piece, std::int64_t count)
{
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

void ReplaceFolded(benchmark::State& state)
{
    const std::string text = repeated("Snø og ", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(stringByReplacingOccurrences(text, "SNØ", "regn", StringCompareOption::CaseInsensitive));
}

void ReplaceExact(benchmark::State& state)
{
    const std::string text = repeated("Snø og ", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(stringByReplacingOccurrences(text, "Snø", "regn"));
}

Value propertyList(std::int64_t count, bool dictionary)
{
    Dictionary::Entries entries;
    Array items;
    for (std::int64_t i = 0; i < count; ++i) {
        if (dictionary)
            entries.push_back({"key " + std::to_string(i), i});
        else
            items.emplace_back(i);
    }
    return dictionary ? Value(Dictionary::fromEntries(std::move(entries))) : Value(std::move(items));
}

void read(benchmark::State& state, bool dictionary, PropertyListFormat format)
{
    const Data data = PropertyListSerialization::dataWithPropertyList(propertyList(state.range(0), dictionary), format).value();
    for (auto _ : state) {
        auto value = PropertyListSerialization::propertyListWithData(data);
        if (!value.ok())
            std::abort();
        benchmark::DoNotOptimize(value);
    }
}

void ReadDictionaryBinary(benchmark::State& state) { read(state, true, PropertyListFormat::Binary); }
void ReadArrayBinary(benchmark::State& state) { read(state, false, PropertyListFormat::Binary); }
void ReadDictionaryXML(benchmark::State& state) { read(state, true, PropertyListFormat::XML); }
void ReadArrayXML(benchmark::State& state) { read(state, false, PropertyListFormat::XML); }

} // namespace

BENCHMARK(ReplaceFolded)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceExact)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadDictionaryBinary)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadArrayBinary)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadDictionaryXML)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadArrayXML)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The forecast document parser against a bare expat pass (XML_Parse with empty handlers) over the
// same bytes: a typical sandbox forecast and one with ten times as many time steps. The parser's
// goal is at most 1.15 times the bare pass; compare each Parser run with the Expat run of the same
// size. On a shared machine the times scatter; instruction counts do not (one command line):
//   valgrind --tool=callgrind --toggle-collect='*Parser(benchmark::State&)'
//     --toggle-collect='*Expat(benchmark::State&)' forecast_parser_bench --benchmark_filter=/1
// then callgrind_annotate --inclusive=yes --tree=caller gives each run's cost and its number of calls.

#include "app/ZEForecastDataParser.h"
#include "tools/sandbox/ForecastDocuments.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdlib>
#include <string>

using platform::Data;

namespace {

// 2026-06-12 10:00 UTC: a fixed time, so every run parses the same document.
constexpr std::int64_t kNow = 1781258400;

const Data& typicalDocument()
{
    static const Data document = [] {
        const std::string body = sandbox::respond("/place/Norway/Oslo/Oslo/Oslo/varsel.xml", {}, kNow).body;
        return Data(body.begin(), body.end());
    }();
    return document;
}

// The typical document with its tabular time steps written ten times over.
const Data& longDocument()
{
    static const Data document = [] {
        const Data& typical = typicalDocument();
        const std::string body(typical.begin(), typical.end());
        const std::size_t open = body.find("<tabular>") + std::string("<tabular>").size();
        const std::size_t close = body.find("</tabular>");
        const std::string steps = body.substr(open, close - open);
        std::string longer = body.substr(0, open);
        for (int i = 0; i < 10; ++i)
            longer += steps;
        longer += body.substr(close);
        return Data(longer.begin(), longer.end());
    }();
    return document;
}

const Data& document(std::int64_t which) { return which == 0 ? typicalDocument() : longDocument(); }

void Parser(benchmark::State& state)
{
    const Data& bytes = document(state.range(0));
    const ZEForecastDataParser parser;
    for (auto _ : state) {
        auto result = parser.parseData(bytes);
        if (!result.ok())
            std::abort();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
    state.SetLabel(state.range(0) == 0 ? "typical" : "ten times longer");
}

void Expat(benchmark::State& state)
{
    const Data& bytes = document(state.range(0));
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
        if (XML_Parse(parser, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), XML_TRUE) != XML_STATUS_OK)
            std::abort();
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
    state.SetLabel(state.range(0) == 0 ? "typical" : "ten times longer");
}

} // namespace

BENCHMARK(Expat)->Arg(0)->Arg(1);
BENCHMARK(Parser)->Arg(0)->Arg(1);

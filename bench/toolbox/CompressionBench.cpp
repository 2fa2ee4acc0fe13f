// The compression category against raw zlib calls on the same forecast-like XML. Gzipping takes the
// sizes the services package (a few kilobytes for an analytics batch or an event package, tens for a
// crash report part, a megabyte for a large upload): the category compresses whole buffers with
// libdeflate, and its goal is at least twice zlib's speed at the same or a better ratio (the
// "ratio" counter: bytes in per byte out). Inflating stays on zlib; the category adds framing
// checks, limits and an owned result, and those runs show what that costs. Compare each Category run
// with the RawZlib run of the same operation and size.
//
// The RawLibdeflate runs are the library alone: one compressor made before the loop, at the level the
// category uses for zlib's default, writing into a buffer sized once. Category against RawLibdeflate is
// what the category's own work costs (its compressor cache, the owned result); RawLibdeflate against
// RawZlib is what the library gives on this data. libdeflate also clears its match-finder tables and
// builds its Huffman codes on every call, a few microseconds whatever the size, which is most of a
// 4 KiB package's time.

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

using platform::Data;

namespace {

// A deterministic forecast document: the same tags over and over with varying numbers, which
// compresses about as well as real forecasts do.
const Data& forecastXml()
{
    static const Data xml = [] {
        std::mt19937 random(20261212);
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<weatherdata><product class=\"pointData\">\n";
        char line[512];
        for (int hour = 0; text.size() < (1u << 20) - 64; ++hour) {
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
                (const char*[]){"N", "NE", "E", "SE", "S", "SW", "W", "NW"}[random() % 8],
                static_cast<double>(random() % 250) / 10, static_cast<int>(random() % 12),
                static_cast<double>(random() % 1000) / 10, static_cast<double>(9500 + random() % 800) / 10,
                static_cast<double>(random() % 1000) / 10);
            text += line;
        }
        text += "</product></weatherdata>\n";
        text.resize(1u << 20, ' ');
        return Data(text.begin(), text.end());
    }();
    return xml;
}

// What a careful programmer writes against zlib directly: one call into a buffer of deflateBound.
Data rawGzip(const Data& in)
{
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    Data out(deflateBound(&s, in.size()));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    out.shrink_to_fit();
    deflateEnd(&s);
    return out;
}

// The raw inflate is given the inflated size in advance, the best case a caller can have.
Data rawInflate(const Data& in, std::size_t inflatedSize)
{
    z_stream s{};
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    inflateInit2(&s, MAX_WBITS + 32);
    Data out(inflatedSize);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

// The first `state.range(0)` bytes of the forecast document.
Data packageOfSize(const benchmark::State& state)
{
    const Data& xml = forecastXml();
    return Data(xml.begin(), xml.begin() + state.range(0));
}

void reportRatio(benchmark::State& state, std::size_t in, std::size_t out)
{
    state.SetBytesProcessed(state.iterations() * std::int64_t(in));
    state.counters["ratio"] = double(in) / double(out);
}

void BM_Gzip_RawZlib(benchmark::State& state)
{
    const Data package = packageOfSize(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(rawGzip(package));
    reportRatio(state, package.size(), rawGzip(package).size());
}

// libdeflate alone at `level`: one compressor made before the loop, writing into a buffer sized once.
void gzipWithLibdeflate(benchmark::State& state, const Data& package, int level)
{
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(level);
    Data out(libdeflate_gzip_compress_bound(compressor, package.size()));
    std::size_t written = 0;
    for (auto _ : state) {
        written = libdeflate_gzip_compress(compressor, package.data(), package.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(compressor);
    if (written == 0)
        state.SkipWithError("libdeflate failed");
    reportRatio(state, package.size(), written ? written : 1);
}

void BM_Gzip_RawLibdeflate(benchmark::State& state) { gzipWithLibdeflate(state, packageOfSize(state), 6); }

// libdeflate at each level around the one the category uses (the first argument), for the ratio
// counter against RawZlib's at the same size: the category takes the fastest level whose ratio is
// no worse than zlib's default level at every size. On this data level 5 falls below zlib's ratio
// at every size; level 6 matches it at 4 KiB and passes it above.
void BM_Gzip_LibdeflateLevel(benchmark::State& state)
{
    const Data& xml = forecastXml();
    gzipWithLibdeflate(state, Data(xml.begin(), xml.begin() + state.range(1)), static_cast<int>(state.range(0)));
}

void BM_Gzip_Category(benchmark::State& state)
{
    const Data package = packageOfSize(state);
    const std::optional<Data> packed = tbx_dataByGzippingData(package);
    if (!packed || rawInflate(*packed, package.size()) != package)
        state.SkipWithError("the category's gzip does not inflate with zlib");
    for (auto _ : state)
        benchmark::DoNotOptimize(tbx_dataByGzippingData(package));
    reportRatio(state, package.size(), packed ? packed->size() : 1);
}

void BM_Inflate_RawZlib(benchmark::State& state)
{
    const Data packed = rawGzip(forecastXml());
    for (auto _ : state)
        benchmark::DoNotOptimize(rawInflate(packed, forecastXml().size()));
    state.SetBytesProcessed(state.iterations() * forecastXml().size());
}

void BM_Inflate_Category(benchmark::State& state)
{
    const Data packed = rawGzip(forecastXml());
    if (tbx_dataByInflatingData(packed) != forecastXml())
        state.SkipWithError("category inflate does not round-trip");
    for (auto _ : state)
        benchmark::DoNotOptimize(tbx_dataByInflatingData(packed));
    state.SetBytesProcessed(state.iterations() * forecastXml().size());
}

// Zlib framing carries no size, so the category grows its buffer; the raw run still knows the size.
void BM_InflateZlibFraming_Category(benchmark::State& state)
{
    const Data packed = *tbx_dataByDeflatingData(forecastXml());
    for (auto _ : state)
        benchmark::DoNotOptimize(tbx_dataByInflatingData(packed));
    state.SetBytesProcessed(state.iterations() * forecastXml().size());
}

} // namespace

BENCHMARK(BM_Gzip_RawZlib)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gzip_RawLibdeflate)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gzip_LibdeflateLevel)
    ->ArgsProduct({{4, 5, 6, 7}, {4 << 10, 64 << 10, 1 << 20}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gzip_Category)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inflate_RawZlib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inflate_Category)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InflateZlibFraming_Category)->Unit(benchmark::kMicrosecond);

// The compression category against raw zlib calls on the kinds of package the services compress
// (tests/support/ServicePackages.h: forecast XML, event JSON, a measurement bundle, crash report text,
// a web-analytics batch).
// Gzipping takes the sizes the services package (a few kilobytes for an analytics batch or an event
// package, tens for a crash report part, a megabyte for a large upload); the first argument names the
// kind (0 XML, 1 JSON, 2 bundle, 3 crash text, 4 analytics batch), the second the size. The category's goal is at least
// twice zlib's speed at the same or a better ratio (the "ratio" counter: bytes in per byte out).
// Inflating stays on zlib; the category adds framing checks, limits and an owned result, and those
// runs show what that costs. Compare each Category run with the RawZlib run of the same kind and size.
//
// The category compresses buffers shorter than 32 KiB with zlib (its output is then zlib's own, at
// zlib's speed) and longer ones with libdeflate. The RawLibdeflate runs are the library alone: one
// compressor made before the loop, at the level the category uses for zlib's default, writing into a
// buffer sized once. Category against RawLibdeflate is what the category's own work costs (its
// compressor cache, the owned result); RawLibdeflate against RawZlib is what the library gives on this
// data. libdeflate also clears its match-finder tables and builds its Huffman codes on every call, a
// few microseconds whatever the size, about what zlib's set-up costs.

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include "tests/support/ServicePackages.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using platform::Data;

namespace {

using platform::testing::ServicePackageKind;

constexpr std::size_t kLargestPackage = std::size_t{1} << 20;

// The largest package of each kind, made once; smaller ones are its first bytes.
const Data& largestPackage(ServicePackageKind kind)
{
    static const std::array<Data, platform::testing::kServicePackageKinds.size()> packages = [] {
        std::array<Data, platform::testing::kServicePackageKinds.size()> made;
        for (ServicePackageKind kind : platform::testing::kServicePackageKinds)
            made[static_cast<std::size_t>(kind)] = platform::testing::servicePackage(kind, kLargestPackage);
        return made;
    }();
    return packages[static_cast<std::size_t>(kind)];
}

const Data& forecastXml() { return largestPackage(ServicePackageKind::ForecastXml); }

// What a careful programmer writes against zlib directly: one call into a buffer of deflateBound, a
// stream set up per call as zlib's own one-shot compress2 does (keeping one stream and resetting it
// saves nothing: deflateReset clears the same hash table deflateInit2 does, and the allocations are
// reused by malloc anyway).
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

// The first `state.range(1)` bytes of the package of kind `state.range(0)`, named in the run's label.
Data packageOfSize(benchmark::State& state)
{
    const auto kind = static_cast<ServicePackageKind>(state.range(0));
    state.SetLabel(platform::testing::servicePackageKindName(kind));
    const Data& largest = largestPackage(kind);
    return Data(largest.begin(), largest.begin() + state.range(1));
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

// libdeflate at each level around the one the category uses (the third argument), for the ratio
// counter against RawZlib's of the same kind and size: the category takes the fastest level whose
// ratio is no worse than zlib's default level on every kind. Level 5 is smaller than zlib on all but
// XML from 64 KiB; level 6 is smaller on all of them from 32 KiB. Below that, level 6 is smaller on
// these first 4 KiB but a byte or three larger on other cuts (bundles of 4 and 16 KiB, the texts up to
// 2 KiB), and the deeper levels that are not are no faster than zlib there: the category leaves those
// sizes to zlib.
void BM_Gzip_LibdeflateLevel(benchmark::State& state)
{
    gzipWithLibdeflate(state, packageOfSize(state), static_cast<int>(state.range(2)));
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

// The fastest of the repetitions beside their mean and median: on a machine shared with other work
// the time of a run only ever grows, and the fastest is the one least disturbed.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// Kinds (0 XML, 1 JSON, 2 bundle, 3 crash text, 4 analytics batch) by sizes.
const std::vector<std::vector<std::int64_t>> kKindsBySizes = {{0, 1, 2, 3, 4}, {4 << 10, 64 << 10, 1 << 20}};

BENCHMARK(BM_Gzip_RawZlib)->ArgsProduct(kKindsBySizes)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gzip_RawLibdeflate)->ArgsProduct(kKindsBySizes)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gzip_LibdeflateLevel)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4 << 10, 64 << 10, 1 << 20}, {4, 5, 6, 7}})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gzip_Category)->ArgsProduct(kKindsBySizes)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inflate_RawZlib)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inflate_Category)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InflateZlibFraming_Category)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

// Encoding a 5 MB multipart body from five 1 MB files into a file (goal: within 1.2× of the
// baseline). Baseline: reading the same files and writing their bytes to a file with bare write(2),
// the I/O the encoder cannot avoid.

#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBROutputStream.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 5;
constexpr std::size_t kFileSize = 1 << 20;

// Five files of random bytes in a folder of their own, made once.
struct Fixture {
    // The fixed seed gives the same bytes on every run. One generator runs on through all the
    // files, so their contents differ from each other. mkdtemp replaces the X's in `pattern` in
    // place, so it has to be a writable array.
    Fixture()
    {
        char pattern[] = "/tmp/kithost-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        std::mt19937 random(42);
        std::vector<char> bytes(kFileSize);
        for (int i = 0; i < kFiles; ++i) {
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            std::string path = folder + "/part" + std::to_string(i) + ".bin";
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            files.push_back(path);
        }
        output = folder + "/body";
    }
    ~Fixture() { std::filesystem::remove_all(folder); }

    std::string folder;
    std::vector<std::string> files;
    std::string output;
};

// Built on the first call and shared by both benchmarks, so they read identical files and write to
// the same output path. Each calls it before its loop, which keeps the making of the files out of
// the timings.
Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

void BM_BareWrite(benchmark::State& state)
{
    Fixture& f = fixture();
    // Sized to hold one whole file, so the loop needs a single read and a single write per file,
    // and the allocation stays untimed.
    std::vector<char> buffer(kFileSize);
    for (auto _ : state) {
        int out = ::open(f.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (const std::string& path : f.files) {
            int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t read = ::read(in, buffer.data(), buffer.size());
            ::close(in);
            benchmark::DoNotOptimize(::write(out, buffer.data(), static_cast<std::size_t>(read)));
        }
        ::close(out);
    }
    // Counts file bytes only, 5 × 1,048,576 = 5,242,880 per iteration. The encoder's benchmark
    // counts the same, leaving out whatever it writes around the parts, so the two rates compare
    // directly.
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(BM_BareWrite)->Unit(benchmark::kMillisecond);

void BM_EncodeMultipartFromFiles(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Stream and encoder are made anew inside the timed loop, as the baseline also opens and
        // closes its output on every pass.
        auto stream = std::make_shared<HBRFileOutputStream>(f.output);
        HBRMultipartMimeStreamEncoder encoder(stream, "1E2D3C4B-5A69-7887-96A5-B4C3D2E1F001");
        bool ok = encoder.encode([&] {
            // For i = 2 this adds the file as "part2.bin" under the field name "files[2]".
            for (int i = 0; i < kFiles; ++i)
                encoder.addFile(f.files[i], "part" + std::to_string(i) + ".bin", "application/octet-stream",
                    "files[" + std::to_string(i) + "]");
        });
        if (!ok)
            state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(encoder.length());
    }
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(BM_EncodeMultipartFromFiles)->Unit(benchmark::kMillisecond);

} // namespace

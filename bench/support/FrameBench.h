#pragma once
// Shared by the drawing benchmarks: ends a measured frame.

#include "platform/core/Result.h"
#include "platform/graphics/Image.h"

#include <benchmark/benchmark.h>

namespace bench {

// With argument 1 the frame is also written as PNG bytes; with 0 it is only drawn.
inline void finishFrame(const platform::Image& image, benchmark::State& state)
{
    benchmark::DoNotOptimize(image);
    if (state.range(0) == 0)
        return;
    platform::Result<platform::Data> png = image.pngData();
    if (!png)
        state.SkipWithError("PNG encoding failed");
    benchmark::DoNotOptimize(png);
}

} // namespace bench

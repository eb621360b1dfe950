// Drawing speed. Each figure has its reference in the same run:
//   - zq_pic_draw of an 800 x 600 kind 0 16-bit picture and zq_blit of 800 x 600 at 16
//     bits, beside memcpy of the same 960000 bytes (goal: within 1.5x of memcpy);
//   - every row routine over 800 x 600 pixels, in pixels per second (goal for
//     blend_row_32_to_16: 400 Mpixel/s or more).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "zq_blit.h"
#include "zq_pic.h"

namespace {

const int kW = 800, kH = 600;

void random_fill(uint8_t *p, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; i++) p[i] = (uint8_t)rng();
}

void BM_memcpy_800x600x16(benchmark::State &state) {
    std::vector<uint8_t> src(kW * kH * 2), dst(kW * kH * 2);
    random_fill(src.data(), src.size(), 1);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(BM_memcpy_800x600x16);

void BM_zq_blit_800x600x16(benchmark::State &state) {
    ZQ_SURFACE src, dst;
    zq_surface_create(&src, kW, kH, 16, nullptr);
    zq_surface_create(&dst, kW, kH, 16, nullptr);
    random_fill(src.bits, (size_t)src.pitch * kH, 2);
    for (auto _ : state) {
        zq_blit(&dst, 0, 0, &src, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.bits);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 2);
}
BENCHMARK(BM_zq_blit_800x600x16);

// A full 800 x 600 kind 0 picture at 16 bits: one run per row.
void BM_zq_pic_draw_800x600x16(benchmark::State &state) {
    std::vector<uint8_t> runs;
    for (int y = 0; y < kH; y++) {
        const int16_t head[3] = {(int16_t)(y == 0 ? 0 : -kW), (int16_t)(y == 0 ? 0 : 1), (int16_t)kW};
        runs.insert(runs.end(), (const uint8_t *)head, (const uint8_t *)head + 6);
        size_t at = runs.size();
        runs.resize(at + kW * 2);
        random_fill(runs.data() + at, kW * 2, (uint32_t)y);
    }
    ZQ_PIC pic = {};
    pic.width = kW;
    pic.height = kH;
    pic.bpp = 16;
    pic.run_count = kH;
    pic.kind = 0;
    pic.unpacked_size = (int32_t)runs.size();
    pic.data = runs.data();
    if (!zq_pic_check_runs(&pic)) {
        state.SkipWithError("bad runs");
        return;
    }
    ZQ_SURFACE dst;
    zq_surface_create(&dst, kW, kH, 16, nullptr);
    for (auto _ : state) {
        zq_pic_draw(&pic, &dst, 0, 0);
        benchmark::DoNotOptimize(dst.bits);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 2);
}
BENCHMARK(BM_zq_pic_draw_800x600x16);

// One routine over 600 rows of 800 pixels, alpha spread over the whole range so that
// skipped, copied and blended pixels all occur.
template <zq_row_fn routine, int src_bytes, int dst_bytes>
void BM_row(benchmark::State &state) {
    std::vector<uint8_t> src((size_t)kW * kH * src_bytes), dst((size_t)kW * kH * dst_bytes);
    random_fill(src.data(), src.size(), 3);
    random_fill(dst.data(), dst.size(), 4);
    zq_row.src_bytes = src_bytes;
    zq_row.dst_bytes = dst_bytes;
    zq_row.key = 0x03E0;
    zq_row.tint_rb = 0;
    zq_row.tint_g = 0;
    for (auto _ : state) {
        for (int y = 0; y < kH; y++) routine(dst.data() + (size_t)y * kW * dst_bytes, src.data() + (size_t)y * kW * src_bytes, kW);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] = benchmark::Counter((double)state.iterations() * kW * kH / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_row, blend_row_32_to_16, 4, 2)->Name("blend_row_32_to_16");
BENCHMARK_TEMPLATE(BM_row, blend_row_555a_to_16, 3, 2)->Name("blend_row_555a_to_16");
BENCHMARK_TEMPLATE(BM_row, blend_row_32_to_32, 4, 4)->Name("blend_row_32_to_32");
BENCHMARK_TEMPLATE(BM_row, tint_row_16, 2, 2)->Name("tint_row_16");
BENCHMARK_TEMPLATE(BM_row, copy_row, 2, 2)->Name("copy_row_16");
BENCHMARK_TEMPLATE(BM_row, copy_row_keyed, 2, 2)->Name("copy_row_keyed_16");
BENCHMARK_TEMPLATE(BM_row, row_24_to_16, 3, 2)->Name("row_24_to_16");
BENCHMARK_TEMPLATE(BM_row, row_32_to_16, 4, 2)->Name("row_32_to_16");
BENCHMARK_TEMPLATE(BM_row, row_32_to_16_keyed, 4, 2)->Name("row_32_to_16_keyed");

}  // namespace

BENCHMARK_MAIN();

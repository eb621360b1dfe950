// Frame loop throughput of a backend: each frame invalidates the whole 800 x 600 window,
// paints it from a 5-5-5 back buffer (BeginPaint, BitBlt, EndPaint) and peeks the queue,
// which is what every idle frame of the skinned screens costs the platform layer.
//
// Beside it, in the same run: memcpy of one frame's bytes, and with the sdl backend the
// display thread's upload time and a loop that uploads every frame and waits for it,
// i.e. what the frame rate would be if showing a frame blocked the loop.
//
// bench_platform_frames_{fake,sdl} [seconds]   (sdl: needs a display, see run_frames.sh)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "zq_platform.h"
#ifdef ZQ_BENCH_SDL
#include "sdl/zq_sdl_control.h"
#endif

namespace {

using clock_type = std::chrono::steady_clock;
const int kW = 800, kH = 600;

intptr_t proc(ZQ_HWND h, uint32_t m, uintptr_t w, intptr_t l) { return zq_def_window_proc(h, m, w, l); }

double since_us(clock_type::time_point t) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t).count();
}

struct loop_result {
    double fps, mean_us, p99_us, max_us;
};

// Runs frames for the given time; wait_shown makes each frame wait for its upload.
loop_result run_frames(ZQ_HWND w, ZQ_HDC back, uint16_t *bits, double seconds, bool wait_shown) {
    std::vector<double> times;
    auto start = clock_type::now();
    uint16_t colour = 0;
    while (since_us(start) < seconds * 1e6) {
        auto t = clock_type::now();
        bits[(colour * 7919u) % (kW * kH)] = colour;  // something changes every frame
        colour++;
#ifdef ZQ_BENCH_SDL
        uint64_t uploads = zq_sdl_get_present_stats().uploads;
#endif
        zq_invalidate_rect(w, nullptr, 0);
        ZQ_HDC dc = zq_begin_paint(w);
        zq_bit_blt(dc, 0, 0, kW, kH, back, 0, 0);
        zq_end_paint(w);
        ZQ_MSG msg;
        while (zq_peek_message(&msg, PM_REMOVE)) zq_dispatch_message(&msg);
#ifdef ZQ_BENCH_SDL
        while (wait_shown && zq_sdl_get_present_stats().uploads == uploads) zq_sleep(0);
#else
        (void)wait_shown;
#endif
        times.push_back(since_us(t));
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (double v : times) total += v;
    return loop_result{times.size() / seconds, total / times.size(), times[times.size() * 99 / 100], times.back()};
}

double memcpy_us(const uint16_t *src) {
    std::vector<uint16_t> dst(kW * kH);
    const int n = 2000;
    auto t = clock_type::now();
    for (int i = 0; i < n; i++) {
        memcpy(dst.data(), src, dst.size() * 2);
        __asm__ __volatile__("" : : "r"(dst.data()) : "memory");
    }
    return since_us(t) / n;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    if (seconds <= 0) seconds = 3.0;
#ifdef ZQ_BENCH_SDL
    const char *backend = "sdl";
#else
    const char *backend = "fake";
#endif
    ZQ_HWND w = zq_create_window_os(0, 0, kW, kH, proc, "bench", WS_POPUP);
    if (!w) {
        fprintf(stderr, "%s: no window (no display?)\n", backend);
        return 1;
    }
    ZQ_HDC back = zq_create_memory_dc(w);
    ZQ_BITMAPINFOHEADER info{40, kW, -kH, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
    uint16_t *bits = nullptr;
    ZQ_HBITMAP section = zq_create_dib_section(back, &info, (void **)&bits);
    zq_select_bitmap(back, section);
    for (int i = 0; i < kW * kH; i++) bits[i] = (uint16_t)(i * 31);

    run_frames(w, back, bits, 0.3, false);  // warm up
#ifdef ZQ_BENCH_SDL
    zq_sdl_present_stats before = zq_sdl_get_present_stats();
#endif
    loop_result r = run_frames(w, back, bits, seconds, false);
    printf("backend %s, %d x %d window, %.1f s per loop\n", backend, kW, kH, seconds);
    printf("  frame loop (invalidate, begin, bit_blt, end, peek): %8.0f fps  mean %7.1f us  p99 %7.1f us  max %7.1f us\n",
           r.fps, r.mean_us, r.p99_us, r.max_us);
    printf("  reference: memcpy of one frame (%d bytes):                mean %7.1f us\n", kW * kH * 2, memcpy_us(bits));
#ifdef ZQ_BENCH_SDL
    zq_sdl_present_stats after = zq_sdl_get_present_stats();
    uint64_t uploads = after.uploads - before.uploads;
    printf("  display thread: %llu uploads (%.0f/s) for %llu frames  mean %7.1f us  max %7.1f us\n",
           (unsigned long long)uploads, uploads / seconds, (unsigned long long)(after.frames - before.frames),
           uploads ? (double)(after.upload_us_total - before.upload_us_total) / uploads : 0.0,
           (double)after.upload_us_max);
    zq_sdl_set_upload_interval(0);
    loop_result s = run_frames(w, back, bits, seconds, true);
    printf("  reference: loop uploading every frame, waiting:   %8.0f fps  mean %7.1f us  p99 %7.1f us  max %7.1f us\n",
           s.fps, s.mean_us, s.p99_us, s.max_us);
#endif
    zq_delete_dc(back);
    zq_delete_bitmap(section);
    zq_destroy_window(w);
#ifdef ZQ_BENCH_SDL
    zq_sdl_shutdown();
#endif
    return 0;
}

// Frames per second of the frame engine with the default skin.
//
//   bench_ui_frames_{fake,sdl} [--skin-dir DIR] [benchmark flags]
//
// full_frame:      the first frame of a screen: the choice background and both buttons
//                  drawn whole, all 800 x 600 shown.
// choice_frame:    a steady choice-window frame: poll, repaint what changed, buttons,
//                  present.
// progress_frame:  a progress-window frame: backdrop, background marked whole, bar,
//                  digits, button, present (the whole window every frame).
// memcpy_back_buffer: the reference, one copy of the 800 x 600 x 2 bytes back buffer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame.h"
#include "main_window.h"
#include "pic_set.h"
#include "widgets.h"
#include "zq_blit.h"

namespace {

// g_choose and g_progress start with null pics, so teardown frees only the sets whose pics are
// non-null.
ZQ_PICSET g_choose = {nullptr, 0};
ZQ_PICSET g_progress = {nullptr, 0};
// Picture 0 of the choice set is drawn into this surface once in setup. Each choice frame's
// repaint_surface copies it back as the background.
ZQ_SURFACE g_choice_surface;
// A tinted copy of back_buffer is taken once in setup. Progress frames then repaint from this
// fixed picture rather than from the buffer they draw into.
ZQ_SURFACE g_backdrop;
SKIN_BUTTON g_download, g_cancel, g_progress_cancel;

// g_bar holds the three ProgressBarPXY values and g_percent the four ProgressPercent values, kept
// in skin order and reordered only where draw_number is called.
int32_t g_bar[3], g_percent[4];

// Returns 0 when the window does not open or either set lacks picture 0; main reports both as no
// window or no skin.
int setup() {
    if (!open_main_window()) return 0;
    ZQ_TABLEFILE table;
    table.Load(SKIN_SETTINGS_FILE);
    int32_t v[4] = {0, 0, 0, 0};
    // Each button passes v[1], v[2], v[0], v[3] to make_button, so the skin's first value goes
    // third. The same v is reused for all three buttons.
    skin_lookup(&table, "ChooseBtnDownLoad", 4, v);
    g_download = make_button(v[1], v[2], v[0], v[3]);
    skin_lookup(&table, "ChooseBtnCancel", 4, v);
    g_cancel = make_button(v[1], v[2], v[0], v[3]);
    skin_lookup(&table, "ProgressBtnCancel", 4, v);
    g_progress_cancel = make_button(v[1], v[2], v[0], v[3]);
    skin_lookup(&table, "ProgressBarPXY", 3, g_bar);
    skin_lookup(&table, "ProgressPercent", 4, g_percent);
    table.Release();

    load_pic_set(&g_choose, CHOICE_PICS, -1, 0);
    load_pic_set(&g_progress, PROGRESS_PICS, -1, 0);
    ZQ_PIC *bg = pic_at(&g_choose, 0);
    // Both sets must have a picture 0 before bg's size is used for the surface.
    if (!bg || !pic_at(&g_progress, 0)) return 0;
    make_window_surface(&g_choice_surface, bg->width, bg->height);
    zq_surface_set_clip(&g_choice_surface, nullptr);
    zq_pic_draw(bg, &g_choice_surface, 0, 0);
    make_window_surface(&g_backdrop, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT);
    zq_surface_set_clip(&g_backdrop, nullptr);
    zq_blit_tinted(&g_backdrop, 0, 0, &back_buffer, 0, 0, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT, 0);
    // The window is fitted to the choice set and the screen started before any benchmark runs;
    // progress_frame switches to g_progress and back.
    fit_window_to_picture(&g_choose);
    start_screen();
    return 1;
}

void teardown() {
    free_window_surface(&g_choice_surface);
    free_window_surface(&g_backdrop);
    if (g_choose.pics) free_pic_set(&g_choose);
    if (g_progress.pics) free_pic_set(&g_progress);
    close_main_window();
}

void choice_draw() {
    repaint_surface(&g_choice_surface, 0, 0);
    draw_button(&g_choose, &g_download);
    draw_button(&g_choose, &g_cancel);
    present_frame();
}

// full_repaint is set before every iteration, so each frame draws the whole background and both
// buttons, as the first frame of a screen does.
void full_frame(benchmark::State &state) {
    for (auto _ : state) {
        full_repaint = 1;
        choice_draw();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// start_screen runs once and full_repaint is left alone, so frames after the first repaint only
// what changed.
void choice_frame(benchmark::State &state) {
    start_screen();
    for (auto _ : state) {
        poll_input();
        choice_draw();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void progress_frame(benchmark::State &state) {
    // At its end the window is refitted to g_choose, so benchmarks that run later find the choice
    // layout.
    fit_window_to_picture(&g_progress);
    start_screen();
    int32_t percent = 0;
    for (auto _ : state) {
        poll_input();
        repaint_surface(&g_backdrop, 0, 0);
        draw_picture_marked(&g_progress, 0, 0, 0);
        draw_bar(&g_progress, g_bar[0], g_bar[1], g_bar[2], percent, 100);
        draw_number(&g_progress, percent, g_percent[1], g_percent[2], g_percent[0], g_percent[3]);
        draw_button(&g_progress, &g_progress_cancel);
        present_frame();
        // percent runs 0 to 100 and wraps to 0, so the bar and digits change in every frame.
        percent = (percent + 1) % 101;
    }
    fit_window_to_picture(&g_choose);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void memcpy_back_buffer(benchmark::State &state) {
    // 800 x 600 x 2 = 960000 bytes of a fixed value; the source is only read.
    std::vector<uint8_t> src(BACK_BUFFER_WIDTH * BACK_BUFFER_HEIGHT * 2, 0x5A);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        // The copy's result is never read; DoNotOptimize and ClobberMemory keep the compiler from
        // dropping it.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// Times are wall-clock; the fps counter is iterations divided by that time.
BENCHMARK(full_frame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(choice_frame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(progress_frame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(memcpy_back_buffer)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    const char *skin_dir = ".";
    // Starting at 0 keeps argv[0] in rest, as Initialize expects. --skin-dir and its value are
    // taken out; a --skin-dir with no value after it is passed on.
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--skin-dir") == 0 && i + 1 < argc)
            skin_dir = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    int n = (int)rest.size();
    benchmark::Initialize(&n, rest.data());
    // The directory change comes first because setup loads the skin by names resolved against the
    // working directory.
    if (chdir(skin_dir) != 0 || !setup()) {
        fprintf(stderr, "bench_ui_frames: no window or no skin under %s/updpics\n", skin_dir);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    teardown();
    return 0;
}

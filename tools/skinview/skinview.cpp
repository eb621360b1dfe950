// skinview - shows a skin in fetchwick's main window.
//
//   skinview SKIN_DIR [--screen buttons|choice|progress] [--percent N] [--frames N]
//            [--screenshot-after N FILE]
//
// SKIN_DIR holds updpics/ (or updpics.zqpkg). The buttons screen shows one button of
// every style 0..6 made from the Download pictures of the choice set, with their hover
// and pressed looks live, and prints "clicked style N" when one is clicked; the choice
// screen lays out the choice window from the skin's keys with sample links; the
// progress screen runs the bar and the percentage from 0 to 100 (or holds it at
// --percent N). Every screen has the
// skin's Cancel button, which ends the viewer. --frames ends it after N frames;
// --screenshot-after writes the window's area of the back buffer to FILE (PNG) after
// N frames and ends.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame.h"
#include "main_window.h"
#include "pic_set.h"
#include "widgets.h"
#include "zq_blit.h"

namespace {

// Command-line settings; frames and shot_after stay -1 unless given, and run treats a negative
// value as no frame limit and no screenshot.
struct options {
    std::string skin_dir;
    std::string screen = "buttons";
    long frames = -1;
    long shot_after = -1;
    std::string shot_file;
    int32_t percent = -1;  // progress screen: -1 runs 0..100
};

int usage() {
    fprintf(stderr,
            "usage: skinview SKIN_DIR [--screen buttons|choice|progress] [--percent N] [--frames N]\n"
            "                [--screenshot-after N FILE]\n");
    // Returned from main as the exit status for bad arguments; main returns 0 for a normal end and
    // 1 for a failed start.
    return 2;
}

// ---- PNG of the back buffer ----------------------------------------------------------

void put32(std::vector<unsigned char> &out, uint32_t v) {
    // Writes v as four bytes, most significant first, the byte order PNG uses for lengths, sizes
    // and CRCs.
    for (int s = 24; s >= 0; s -= 8) out.push_back((unsigned char)(v >> s));
}

// Writes one PNG chunk: the data length, the four-letter kind, the data, then a CRC-32 computed
// over kind and data together, which is why both are gathered in body before hashing.
void put_chunk(FILE *f, const char *kind, const std::vector<unsigned char> &data) {
    std::vector<unsigned char> head;
    put32(head, (uint32_t)data.size());
    fwrite(head.data(), 1, 4, f);
    std::vector<unsigned char> body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    fwrite(body.data(), 1, body.size(), f);
    std::vector<unsigned char> crc;
    put32(crc, (uint32_t)crc32(0, body.data(), (uInt)body.size()));
    fwrite(crc.data(), 1, 4, f);
}

int save_back_buffer_png(const char *path, int32_t width, int32_t height) {
    // Returns 1 only when the file was written and closed; a request bigger than the back buffer
    // is cut down to it rather than refused.
    if (!main_window_ready() || width <= 0 || height <= 0) return 0;
    if (width > back_buffer.width) width = back_buffer.width;
    if (height > back_buffer.height) height = back_buffer.height;
    std::vector<unsigned char> raw;
    raw.reserve((size_t)height * (width * 3 + 1));
    for (int32_t y = 0; y < height; y++) {
        // Each scanline starts with PNG filter byte 0, so the rows are stored unfiltered.
        raw.push_back(0);
        const uint16_t *row = (const uint16_t *)back_buffer.rows[y];
        for (int32_t x = 0; x < width; x++) {
            uint16_t p = row[x];
            // Pixels hold 5 bits per channel with red highest; shifting left 3 and copying the top
            // 2 bits into the low bits spreads 0..31 over 0..255, e.g. 31 gives 248|7 = 255 and 16
            // gives 128|4 = 132.
            unsigned r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
            raw.push_back((unsigned char)(r << 3 | r >> 2));
            raw.push_back((unsigned char)(g << 3 | g >> 2));
            raw.push_back((unsigned char)(b << 3 | b >> 2));
        }
    }
    uLongf packed_size = compressBound((uLong)raw.size());
    std::vector<unsigned char> packed(packed_size);
    // The whole image goes out as one zlib stream in a single IDAT chunk.
    if (compress(packed.data(), &packed_size, raw.data(), (uLong)raw.size()) != Z_OK) return 0;
    packed.resize(packed_size);
    FILE *f = fopen(path, "wb");
    if (!f) return 0;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fwrite(kSignature, 1, 8, f);
    std::vector<unsigned char> ihdr;
    put32(ihdr, (uint32_t)width);
    put32(ihdr, (uint32_t)height);
    // Bit depth 8, colour type 2 (truecolour), then default compression, default filtering and no
    // interlace, matching the three bytes per pixel written above.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    put_chunk(f, "IHDR", ihdr);
    put_chunk(f, "IDAT", packed);
    put_chunk(f, "IEND", {});
    return fclose(f) == 0;
}

// ---- Skin keys -----------------------------------------------------------------------

struct skin_keys {
    // For the button arrays, setup passes elements 1 and 2 to make_button as the position, element
    // 0 as the picture and element 3 as the style. These are the starting values read_keys hands
    // to skin_lookup.
    int32_t download[4] = {1, 0, 0, 0}, cancel[4] = {5, 0, 0, 0};
    int32_t link_pxy[3] = {0, 0, 20}, link_colour[3] = {255, 255, 255}, link_choose[3] = {255, 0, 0};
    int32_t link_size = 16;
    int32_t progress_cancel[4] = {1, 0, 0, 0}, bar[3] = {0, 0, 0}, percent[4] = {0, 0, 0, 0};
    int has_percent = 0;
};

skin_keys read_keys() {
    skin_keys k;
    ZQ_TABLEFILE table;
    table.Load(SKIN_SETTINGS_FILE);
    const struct {
        const char *key;
        int32_t count;
        int32_t *values;
    } wanted[] = {
        {"ChooseBtnDownLoad", 4, k.download}, {"ChooseBtnCancel", 4, k.cancel},
        {"LinkTextPXY", 3, k.link_pxy},       {"LinkTextColor", 3, k.link_colour},
        {"LinkTextChoose", 3, k.link_choose}, {"LinkTextSize", 1, &k.link_size},
        {"ProgressBtnCancel", 4, k.progress_cancel}, {"ProgressBarPXY", 3, k.bar},
    };
    // A missing key is only reported; the viewer keeps going with whatever the array holds.
    for (const auto &w : wanted)
        if (!skin_lookup(&table, w.key, w.count, w.values)) printf("skinview: key %s missing\n", w.key);
    // ProgressPercent is optional and not reported when absent; the result decides whether run
    // draws the number at all.
    k.has_percent = skin_lookup(&table, "ProgressPercent", 4, k.percent);
    table.Release();
    return k;
}

// ---- The screens ---------------------------------------------------------------------

struct labelled_button {
    SKIN_BUTTON button;
    int32_t style;  // -1: the Cancel button that ends the viewer
};

// Draws text into the back buffer once, then keeps it in the screen's surface, so that
// repainting from the surface never draws text over itself.
void bake_text(ZQ_SURFACE *surface, const std::vector<std::pair<ZQ_POINT, std::string>> &texts,
               COLORREF colour, int32_t height) {
    // Round trip through the back buffer: the surface is copied in, the text is drawn there on a
    // transparent background, and the result is copied back over the whole surface.
    if (!main_window_ready()) return;
    zq_surface_set_clip(&back_buffer, nullptr);
    zq_blit(&back_buffer, 0, 0, surface, 0, 0, surface->width, surface->height);
    zq_set_bk_mode(back_buffer_dc, TRANSPARENT);
    ZQ_HFONT font = make_text_font(height);
    ZQ_HFONT previous = zq_select_font(back_buffer_dc, font);
    zq_set_text_color(back_buffer_dc, colour);
    for (const auto &t : texts)
        zq_text_out(back_buffer_dc, t.first.x, t.first.y, t.second.c_str(), (int)t.second.size());
    zq_select_font(back_buffer_dc, previous);
    zq_delete_font(font);
    int32_t key = surface->color_key;
    // The surface's colour key is switched off for the copy back and restored afterwards, so the
    // stored key is kept for later repaints.
    zq_surface_set_color_key(surface, -1);
    ZQ_SURFACE *src = &back_buffer;
    zq_surface_set_clip(surface, nullptr);
    zq_blit(surface, 0, 0, src, 0, 0, surface->width, surface->height);
    zq_surface_set_color_key(surface, key);
}

struct viewer {
    // Shared by every helper below; set and buttons are filled by setup, done is set by
    // handle_release when Cancel is clicked, and frame_number counts presented frames for the
    // --frames and screenshot limits.
    options opt;
    skin_keys keys;
    ZQ_PICSET set = {nullptr, 0};
    ZQ_SURFACE surface;
    std::vector<labelled_button> buttons;
    long frame_number = 0;
    int done = 0;
    // choice screen
    int32_t selection = 0;
    // Hit boxes of the three sample links, already offset by the window origin; filled by setup
    // only on the choice screen.
    ZQ_RECT link_box[3] = {};
    // progress screen
    int32_t percent = 0;
};

// Sample labels shown on the choice screen; selection indexes this array.
const char *const kLinks[] = {"mirror1.example.com", "mirror2.example.org", "downloads.example.net"};

void offer_press(viewer *v) {
    // The buttons are offered the press in order, and the first one whose picture takes it stops
    // the search.
    for (auto &b : v->buttons)
        if (press_picture(&v->set, b.button.pic_index, b.button.pos_x + window_origin_x,
                          b.button.pos_y + window_origin_y))
            break;
    // Links are offered the press only while press_captured is still 0; setting it below marks the
    // press as seen, so later frames of the same held press skip the links.
    if (v->opt.screen == "choice" && !press_captured)
        for (const ZQ_RECT &r : v->link_box)
            if (press_rect(r.left, r.top, r.right, r.bottom)) break;
    press_captured = 1;
}

void handle_release(viewer *v) {
    // The first button under the release wins; a negative style is the Cancel button and ends the
    // main loop, the others only report their style.
    for (auto &b : v->buttons) {
        if (released_on_picture(&v->set, b.button.pic_index, b.button.pos_x + window_origin_x,
                                b.button.pos_y + window_origin_y)) {
            if (b.style < 0) {
                printf("clicked close\n");
                v->done = 1;
            } else {
                printf("clicked style %d\n", b.style);
            }
            fflush(stdout);
            // The press record is cleared on every path out, so each press is handled by a single
            // release.
            clear_press_record();
            return;
        }
    }
    if (v->opt.screen == "choice") {
        for (int32_t i = 0; i < 3; i++) {
            const ZQ_RECT &r = v->link_box[i];
            if (released_in_rect(r.left, r.top, r.right, r.bottom)) {
                v->selection = i;
                add_picture_change(&v->set, 0, 0, 0);
                printf("selected link %d\n", i);
                fflush(stdout);
            }
        }
    }
    clear_press_record();
}

void draw_links(viewer *v) {
    // link_pxy holds x, the first line's y and the distance between lines; with the defaults 0, 0,
    // 20 the links sit at y 0, 20 and 40.
    int32_t x = v->keys.link_pxy[0], y0 = v->keys.link_pxy[1], pitch = v->keys.link_pxy[2];
    zq_set_bk_mode(back_buffer_dc, TRANSPARENT);
    for (int32_t i = 0; i < 3; i++) {
        const char *label = kLinks[i];
        int len = (int)strlen(label);
        int32_t y = y0 + i * pitch;
        // The selected link is drawn four times, one pixel left, right, up and down, in the choose
        // colour, then once in the plain colour on top, leaving a one-pixel outline around it.
        if (i == v->selection) {
            zq_set_text_color(back_buffer_dc, skin_colour(v->keys.link_choose));
            zq_text_out(back_buffer_dc, x - 1, y, label, len);
            zq_text_out(back_buffer_dc, x + 1, y, label, len);
            zq_text_out(back_buffer_dc, x, y - 1, label, len);
            zq_text_out(back_buffer_dc, x, y + 1, label, len);
        }
        zq_set_text_color(back_buffer_dc, skin_colour(v->keys.link_colour));
        zq_text_out(back_buffer_dc, x, y, label, len);
    }
}

int setup(viewer *v) {
    // The progress screen loads its own picture set and the other two share the choice set;
    // picture 0 of the set is the window background.
    const char *pics = v->opt.screen == "progress" ? PROGRESS_PICS : CHOICE_PICS;
    load_pic_set(&v->set, pics, -1, 0);
    ZQ_PIC *bg = pic_at(&v->set, 0);
    // Without a background picture there is nothing to size the window by, so setup fails and main
    // exits with 1.
    if (!bg) return 0;
    fit_window_to_picture(&v->set);
    int32_t w = bg->width, h = bg->height;
    if (v->opt.screen == "progress") {
        // The backdrop: whatever the back buffer holds, at half brightness.
        make_window_surface(&v->surface, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT);
        // The surface covers the whole back buffer, not just the window, and is filled once here
        // from what the back buffer holds at setup time.
        zq_surface_set_clip(&v->surface, nullptr);
        if (main_window_ready())
            zq_blit_tinted(&v->surface, 0, 0, &back_buffer, 0, 0, BACK_BUFFER_WIDTH, BACK_BUFFER_HEIGHT, 0);
        const int32_t *c = v->keys.progress_cancel;
        // The only button on this screen is Cancel, taken from ProgressBtnCancel.
        v->buttons.push_back({make_button(c[1], c[2], c[0], c[3]), -1});
        return 1;
    }
    make_window_surface(&v->surface, w, h);
    zq_surface_set_clip(&v->surface, nullptr);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) ((uint16_t *)v->surface.rows[y])[x] = 0x03E0;
    zq_pic_draw(bg, &v->surface, 0, 0);
    const int32_t *c = v->keys.cancel;
    const int32_t *d = v->keys.download;
    if (v->opt.screen == "choice") {
        int32_t x = v->keys.link_pxy[0], y = v->keys.link_pxy[1], pitch = v->keys.link_pxy[2];
        for (int32_t i = 0; i < 3; i++)
            v->link_box[i] = {window_origin_x + x - 2, window_origin_y + y + i * pitch - 2,
                              window_origin_x + x + 270, window_origin_y + y + (i + 1) * pitch - 2};
        // On the choice screen the Download button is shown as style 6, beside Cancel.
        v->buttons.push_back({make_button(d[1], d[2], d[0], d[3]), 6});
        v->buttons.push_back({make_button(c[1], c[2], c[0], c[3]), -1});
        return 1;
    }
    // Buttons of styles 0..6 in a grid over the background, the Cancel button where
    // the skin puts it.
    const ZQ_PIC *face = pic_at(&v->set, d[0]);
    // The grid spacing follows the size of the Download picture, or 100 x 30 when that picture is
    // missing.
    int32_t bw = face ? face->width : 100, bh = face ? face->height : 30;
    std::vector<std::pair<ZQ_POINT, std::string>> texts;
    // A plain panel under the grid, so the buttons are seen against one colour.
    for (int32_t y = 72; y < 84 + 3 * (bh + 26) && y < h; y++)
        for (int32_t x = 8; x < 24 + 3 * (bw + 24) - 16 && x < w; x++) ((uint16_t *)v->surface.rows[y])[x] = 0x0C66;
    for (int32_t style = 0; style <= 6; style++) {
        // Three columns, so styles 0..2 form the first row, 3..5 the second, and 6 starts a third;
        // with a 100 x 30 face, style 4 lands at x 140, y 146, and its label sits 15 pixels
        // higher.
        int32_t col = style % 3, row = style / 3;
        int32_t x = 16 + col * (bw + 24), y = 90 + row * (bh + 26);
        v->buttons.push_back({make_button(x, y, d[0], style), style});
        texts.push_back({{x, y - 15}, "style " + std::to_string(style)});
    }
    v->buttons.push_back({make_button(c[1], c[2], c[0], c[3]), -1});
    // The labels are baked into the surface once here rather than drawn every frame.
    bake_text(&v->surface, texts, ZQ_RGB(255, 255, 255), 12);
    return 1;
}

void run(viewer *v) {
    // Each frame repaints the surface, draws the screen's live parts, draws all buttons last so
    // they sit on top, and presents.
    start_screen();
    while (!v->done) {
        poll_input();
        if (mouse_state == MOUSE_HELD) offer_press(v);
        if (mouse_state == MOUSE_RELEASED) handle_release(v);
        repaint_surface(&v->surface, 0, 0);
        if (v->opt.screen == "progress") {
            // Without --percent the value climbs one step every 40 ms and wraps after 100, e.g.
            // 2000 ms gives 50 and 4040 ms gives 0.
            v->percent = v->opt.percent >= 0 ? v->opt.percent : (int32_t)((elapsed_ms() / 40) % 101);
            draw_picture_marked(&v->set, 0, 0, 0);
            draw_bar(&v->set, v->keys.bar[0], v->keys.bar[1], v->keys.bar[2], v->percent, 100);
            if (v->keys.has_percent)
                draw_number(&v->set, v->percent, v->keys.percent[1], v->keys.percent[2], v->keys.percent[0],
                            v->keys.percent[3]);
        } else if (v->opt.screen == "choice") {
            draw_links(v);
        }
        for (auto &b : v->buttons) draw_button(&v->set, &b.button);
        present_frame();
        v->frame_number++;
        // The check comes after present_frame, so the saved pixels include everything drawn this
        // frame; the loop ends whether or not the file could be written.
        if (v->opt.shot_after >= 0 && v->frame_number >= v->opt.shot_after) {
            if (!save_back_buffer_png(v->opt.shot_file.c_str(), window_width, window_height))
                fprintf(stderr, "skinview: cannot write %s\n", v->opt.shot_file.c_str());
            break;
        }
        // Whichever count is reached first ends the loop; at equal counts the screenshot is taken.
        if (v->opt.frames >= 0 && v->frame_number >= v->opt.frames) break;
    }
}

}  // namespace

int main(int argc, char **argv) {
    viewer *v = new viewer;
    // A flag missing its value, an unknown flag or a second directory sends the arguments to
    // usage; --screenshot-after needs both a count and a file.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--screen" && i + 1 < argc) {
            v->opt.screen = argv[++i];
        } else if (a == "--percent" && i + 1 < argc) {
            v->opt.percent = (int32_t)atol(argv[++i]);
        } else if (a == "--frames" && i + 1 < argc) {
            v->opt.frames = atol(argv[++i]);
        } else if (a == "--screenshot-after" && i + 2 < argc) {
            v->opt.shot_after = atol(argv[++i]);
            v->opt.shot_file = argv[++i];
        } else if (v->opt.skin_dir.empty() && a[0] != '-') {
            v->opt.skin_dir = a;
        } else {
            return usage();
        }
    }
    if (v->opt.skin_dir.empty() ||
        (v->opt.screen != "buttons" && v->opt.screen != "choice" && v->opt.screen != "progress"))
        return usage();
    // A screenshot path is taken relative to where the viewer was started.
    if (!v->opt.shot_file.empty() && v->opt.shot_file[0] != '/') {
        // The path is made absolute here because the chdir below would otherwise resolve it inside
        // the skin directory.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) v->opt.shot_file = std::string(cwd) + "/" + v->opt.shot_file;
    }
    // Everything loaded after this point is loaded with the skin directory as the working
    // directory.
    if (chdir(v->opt.skin_dir.c_str()) != 0) {
        fprintf(stderr, "skinview: cannot enter %s\n", v->opt.skin_dir.c_str());
        return 1;
    }
    if (!open_main_window()) {
        fprintf(stderr, "skinview: no window (no display, or no picture 0 in %s)\n", CHOICE_PICS);
        return 1;
    }
    v->keys = read_keys();
    int ok = setup(v);
    if (ok) run(v);
    // Cleanup runs whether or not setup succeeded; the picture set is freed only if it holds
    // pictures.
    free_window_surface(&v->surface);
    if (v->set.pics) free_pic_set(&v->set);
    close_main_window();
    delete v;
    return ok ? 0 : 1;
}

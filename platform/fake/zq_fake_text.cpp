// Fake backend: fonts and text are recorded; text_out fills each character cell (one
// byte wide, the font's width; a double-byte character therefore takes two) with the
// text colour so that tests see pixels change where text goes.
#include "zq_fake.h"
#include "zq_gdi.h"

std::vector<zq_fake_font> &zq_fake_fonts() {
    static std::vector<zq_fake_font> *fonts = new std::vector<zq_fake_font>();
    return *fonts;
}

std::vector<zq_fake_text> &zq_fake_texts() {
    static std::vector<zq_fake_text> *texts = new std::vector<zq_fake_text>();
    return *texts;
}

namespace {
// The cell of a font: CreateFont's height (its magnitude; 0 means the default 16) and
// width (0 means half the height).
int32_t cell_height(const zq_font *f) {
    int32_t h = f->height < 0 ? -f->height : f->height;
    return h ? h : 16;
}
int32_t cell_width(const zq_font *f) {
    int32_t w = f->width < 0 ? -f->width : f->width;
    return w ? w : cell_height(f) / 2;
}
}  // namespace

int zq_gdi_backend_font_open(zq_font *f) {
    zq_fake_fonts().push_back(zq_fake_font{f->height, f->width, f->escapement, f->orientation,
                                           f->weight, f->italic, f->underline, f->strike_out,
                                           f->charset, f->out_precision, f->clip_precision,
                                           f->quality, f->pitch_and_family, f->face});
    return 1;
}

void zq_gdi_backend_font_close(zq_font *) {}

int zq_gdi_backend_text(zq_font *f, zq_bitmap *target, int x, int y, const char *text, int length,
                        COLORREF color, int bk_mode) {
    int32_t cw = cell_width(f), ch = cell_height(f);
    zq_fake_texts().push_back(zq_fake_text{x, y, std::string(text, (size_t)length), color, f->height,
                                           f->width, bk_mode});
    int64_t right = (int64_t)x + (int64_t)cw * length;
    ZQ_RECT cells{x, y, right > INT32_MAX ? INT32_MAX : (int32_t)right, y + ch}, r;
    if (!zq_rect_intersect(&r, cells, ZQ_RECT{0, 0, target->width, target->height})) return 1;
    uint16_t pixel = zq_gdi_pixel555(color);
    for (int32_t row = r.top; row < r.bottom; row++) {
        uint16_t *p = (uint16_t *)zq_bitmap_row(target, row);
        for (int32_t col = r.left; col < r.right; col++) p[col] = pixel;
    }
    return 1;
}

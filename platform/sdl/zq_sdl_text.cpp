// Desktop backend: fonts and text, with FreeType, fontconfig and iconv.
//
// The face: the one the font names (code page 936 bytes, so SimSun is "宋体") or
// "SimSun" when present, else "AR PL UMing CN", else any face that covers CJK. Sizes
// follow CreateFontA: a positive height is the character cell (ascent + descent, the
// font's Windows metrics), a negative one the em; the em is rounded to whole pixels as
// GDI does for TrueType, which also lets fonts with embedded bitmaps (SimSun, UMing at
// 12 to 16 pixels) draw them. A width that differs from the face's own average
// character width by more than a pixel scales the glyphs horizontally. Weight 600 or
// more emboldens; escapement, orientation, italic, underline and strike-out are not
// drawn (the program uses none of them).
//
// Text is drawn at (x, y) = top-left of the first character cell, blending each glyph's
// coverage into the 5-5-5 pixels; a fully covered pixel gets exactly the text colour.
// Glyphs are cached per font, since screens draw the same texts every frame.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <errno.h>
#include <iconv.h>
#include <math.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <unordered_map>

#include "zq_sdl.h"

namespace {

struct face_file {
    std::string path;
    int index;
};

struct zq_sdl_text_state {
    FT_Library ft = nullptr;
    int ft_tried = 0;
    iconv_t cd = (iconv_t)-1;  // kept open: text is decoded every frame
    int cd_tried = 0;
    std::map<std::string, face_file> faces;  // requested face name (UTF-8) -> file
};

// Owner thread only (fonts belong to the thread that draws).
zq_sdl_text_state &text_state() {
    static zq_sdl_text_state *t = new zq_sdl_text_state();
    return *t;
}

struct glyph {
    int32_t left, top, width, height, advance;
    std::vector<uint8_t> coverage;  // width x height, 0..255
};

struct sdl_font {
    FT_Face face;
    int32_t ascent, cell_height;
    int bold;
    std::unordered_map<uint32_t, glyph> cache;
};

iconv_t open_cp936() {
    iconv_t cd = iconv_open("UTF-32LE", "CP936");
    return cd != (iconv_t)-1 ? cd : iconv_open("UTF-32LE", "GBK");
}

// Code page 936 to code points. Bytes that do not decode become '?', one byte each.
std::vector<uint32_t> decode_cp936(iconv_t cd, const char *text, size_t length) {
    std::vector<uint32_t> out;
    if (cd == (iconv_t)-1) {
        for (size_t i = 0; i < length; i++) out.push_back((uint8_t)text[i] < 0x80 ? (uint8_t)text[i] : '?');
        return out;
    }
    char *in = (char *)text;
    size_t left = length;
    while (left > 0) {
        uint32_t cps[64];
        char *o = (char *)cps;
        size_t room = sizeof cps;
        size_t r = iconv(cd, &in, &left, &o, &room);
        size_t got = (sizeof cps - room) / 4;
        out.insert(out.end(), cps, cps + got);
        if (r == (size_t)-1 && errno != E2BIG) {
            out.push_back('?');  // invalid or cut-off sequence: skip one byte
            in++;
            left--;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

int family_match(const char *family, face_file *found) {
    FcPattern *p = FcPatternCreate();
    if (!p) return 0;
    FcPatternAddString(p, FC_FAMILY, (const FcChar8 *)family);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult res;
    FcPattern *m = FcFontMatch(nullptr, p, &res);
    FcPatternDestroy(p);
    if (!m) return 0;
    // fontconfig always answers with something; only a face of that family counts.
    int ok = 0;
    FcChar8 *name = nullptr;
    for (int i = 0; !ok && FcPatternGetString(m, FC_FAMILY, i, &name) == FcResultMatch; i++)
        ok = strcasecmp((const char *)name, family) == 0;
    FcChar8 *file = nullptr;
    int index = 0;
    if (ok && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(m, FC_INDEX, 0, &index);
        *found = face_file{(const char *)file, index};
    } else {
        ok = 0;
    }
    FcPatternDestroy(m);
    return ok;
}

// Any face that has 宋 and 体; failing that, fontconfig's default face.
int coverage_match(face_file *found, int need_cjk) {
    FcPattern *p = FcPatternCreate();
    if (!p) return 0;
    FcCharSet *cs = FcCharSetCreate();
    if (need_cjk) {
        FcCharSetAddChar(cs, 0x5B8B);
        FcCharSetAddChar(cs, 0x4F53);
        FcPatternAddCharSet(p, FC_CHARSET, cs);
        FcPatternAddString(p, FC_LANG, (const FcChar8 *)"zh-cn");
    }
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult res;
    FcPattern *m = FcFontMatch(nullptr, p, &res);
    FcPatternDestroy(p);
    int ok = 0;
    if (m) {
        FcCharSet *have = nullptr;
        FcChar8 *file = nullptr;
        int index = 0;
        ok = FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch;
        if (ok && need_cjk)
            ok = FcPatternGetCharSet(m, FC_CHARSET, 0, &have) == FcResultMatch &&
                 FcCharSetIsSubset(cs, have);
        if (ok) {
            FcPatternGetInteger(m, FC_INDEX, 0, &index);
            *found = face_file{(const char *)file, index};
        }
        FcPatternDestroy(m);
    }
    FcCharSetDestroy(cs);
    return ok;
}

int find_face(const std::string &requested, face_file *found) {
    zq_sdl_text_state &t = text_state();
    auto it = t.faces.find(requested);
    if (it != t.faces.end()) {
        *found = it->second;
        return !found->path.empty();
    }
    int ok = FcInit() && ((!requested.empty() && family_match(requested.c_str(), found)) ||
                          family_match("SimSun", found) || family_match("AR PL UMing CN", found) ||
                          coverage_match(found, 1) || coverage_match(found, 0));
    if (!ok) *found = face_file{"", 0};
    t.faces[requested] = *found;
    return ok;
}

FT_Library library() {
    zq_sdl_text_state &t = text_state();
    if (!t.ft_tried) {
        t.ft_tried = 1;
        if (FT_Init_FreeType(&t.ft) != 0) t.ft = nullptr;
    }
    return t.ft;
}

// Sets the face's size from CreateFontA's height and width; fills ascent and cell.
int set_size(sdl_font *sf, const zq_font *f) {
    FT_Face face = sf->face;
    double upem = face->units_per_EM ? face->units_per_EM : 1000;
    double asc = face->ascender, desc = -face->descender, avg = 0;
    TT_OS2 *os2 = (TT_OS2 *)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
        avg = os2->xAvgCharWidth;
    }
    if (asc + desc <= 0) asc = upem, desc = 0;
    double h = f->height ? fabs((double)f->height) : 16;
    double em = f->height < 0 ? h : h * upem / (asc + desc);
    int32_t em_px = (int32_t)lround(em);
    if (em_px < 1) em_px = 1;
    double natural = avg > 0 ? avg * em_px / upem : em_px / 2.0;
    double want = f->width ? fabs((double)f->width) : natural;
    int32_t em_x = fabs(want - natural) > 1.0 ? (int32_t)lround(em_px * want / natural) : em_px;
    if (em_x < 1) em_x = 1;
    if (FT_Set_Pixel_Sizes(face, (FT_UInt)em_x, (FT_UInt)em_px) != 0) return 0;
    sf->ascent = (int32_t)lround(asc * em_px / upem);
    sf->cell_height = f->height > 0 ? f->height : (int32_t)lround((asc + desc) * em_px / upem);
    return 1;
}

const glyph &load_glyph(sdl_font *sf, uint32_t cp) {
    auto it = sf->cache.find(cp);
    if (it != sf->cache.end()) return it->second;
    glyph g{0, 0, 0, 0, 0, {}};
    FT_Face face = sf->face;
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0) {
        FT_GlyphSlot slot = face->glyph;
        if (sf->bold) FT_GlyphSlot_Embolden(slot);
        if (slot->format == FT_GLYPH_FORMAT_BITMAP || FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap &bm = slot->bitmap;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = (int32_t)bm.width;
            g.height = (int32_t)bm.rows;
            g.coverage.assign((size_t)g.width * g.height, 0);
            for (int32_t y = 0; y < g.height; y++) {
                const uint8_t *row = bm.buffer + (ptrdiff_t)y * bm.pitch;
                for (int32_t x = 0; x < g.width; x++) {
                    uint8_t c = 0;
                    if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                        c = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                    else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                        c = (uint8_t)(bm.num_grays == 256 ? row[x] : row[x] * 255 / (bm.num_grays - 1));
                    g.coverage[(size_t)y * g.width + x] = c;
                }
            }
        }
        g.advance = (int32_t)((slot->advance.x + 32) >> 6);
    }
    return sf->cache.emplace(cp, std::move(g)).first->second;
}

uint16_t blend(uint16_t dst, uint16_t src, uint32_t a) {
    if (a >= 255) return src;
    uint32_t out = 0;
    for (int shift = 0; shift <= 10; shift += 5) {
        uint32_t s = (src >> shift) & 31, d = (dst >> shift) & 31;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return (uint16_t)out;
}

void fill(zq_bitmap *b, const ZQ_RECT &area, uint16_t pixel) {
    ZQ_RECT r;
    if (!zq_rect_intersect(&r, area, ZQ_RECT{0, 0, b->width, b->height})) return;
    for (int32_t y = r.top; y < r.bottom; y++) {
        uint16_t *p = (uint16_t *)zq_bitmap_row(b, y);
        for (int32_t x = r.left; x < r.right; x++) p[x] = pixel;
    }
}

}  // namespace

std::string zq_sdl_cp936_to_utf8(const char *text, size_t length) {
    // Any thread, also in exit handlers: a converter of its own.
    iconv_t cd = open_cp936();
    std::vector<uint32_t> cps = decode_cp936(cd, text ? text : "", text ? length : 0);
    if (cd != (iconv_t)-1) iconv_close(cd);
    std::string out;
    for (uint32_t c : cps) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

int zq_gdi_backend_font_open(zq_font *f) {
    FT_Library ft = library();
    face_file file;
    if (!ft || !find_face(zq_sdl_cp936_to_utf8(f->face, strlen(f->face)), &file)) return 0;
    sdl_font *sf = new sdl_font();
    sf->bold = f->weight >= 600;
    if (FT_New_Face(ft, file.path.c_str(), file.index, &sf->face) != 0) {
        delete sf;
        return 0;
    }
    if (!set_size(sf, f)) {
        FT_Done_Face(sf->face);
        delete sf;
        return 0;
    }
    f->native = sf;
    return 1;
}

void zq_gdi_backend_font_close(zq_font *f) {
    sdl_font *sf = (sdl_font *)f->native;
    if (!sf) return;
    FT_Done_Face(sf->face);
    delete sf;
    f->native = nullptr;
}

int zq_gdi_backend_text(zq_font *f, zq_bitmap *target, int x, int y, const char *text, int length,
                        COLORREF color, int bk_mode) {
    sdl_font *sf = (sdl_font *)f->native;
    if (!sf) return 0;
    zq_sdl_text_state &t = text_state();
    if (!t.cd_tried) {
        t.cd_tried = 1;
        t.cd = open_cp936();
    }
    std::vector<uint32_t> cps = decode_cp936(t.cd, text, (size_t)length);
    if (bk_mode == OPAQUE) {
        int64_t width = 0;
        for (uint32_t cp : cps) width += load_glyph(sf, cp).advance;
        fill(target, ZQ_RECT{x, y, (int32_t)(x + width), y + sf->cell_height}, 0x7FFF);
    }
    uint16_t pixel = zq_gdi_pixel555(color);
    int64_t pen = x;
    int32_t baseline = y + sf->ascent;
    for (uint32_t cp : cps) {
        const glyph &g = load_glyph(sf, cp);
        int64_t gx = pen + g.left, gy = (int64_t)baseline - g.top;
        for (int32_t row = 0; row < g.height; row++) {
            int64_t ty = gy + row;
            if (ty < 0 || ty >= target->height) continue;
            uint16_t *p = (uint16_t *)zq_bitmap_row(target, (int32_t)ty);
            const uint8_t *cov = &g.coverage[(size_t)row * g.width];
            for (int32_t col = 0; col < g.width; col++) {
                int64_t tx = gx + col;
                if (tx < 0 || tx >= target->width || !cov[col]) continue;  // transparent elsewhere
                p[tx] = blend(p[tx], pixel, cov[col]);
            }
        }
        pen += g.advance;
    }
    return 1;
}

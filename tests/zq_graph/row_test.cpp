// The ten row routines: the documented pixel examples, and every routine against a plain
// per-pixel reference written from the formulas, on random data of many lengths and
// alignments (so the vector paths and their tails are both covered).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zq_blit.h"

namespace {

// A byte buffer used for source rows, destination rows and expected results alike.
typedef std::vector<uint8_t> bytes;

// Packs 16-bit pixels low byte first, matching how rd16 and wr16 read and write them.
bytes w16(std::initializer_list<uint16_t> words) {
    bytes b;
    for (uint16_t w : words) {
        b.push_back((uint8_t)w);
        b.push_back((uint8_t)(w >> 8));
    }
    return b;
}

// Writes the global zq_row parameters that every routine and reference reads. The tint is split
// into its red-plus-blue fields (0x7C1F) and its green field (0x03E0), so bit 15 of the tint never
// reaches either part.
void set_params(int32_t src_bytes, int32_t dst_bytes, uint32_t key, uint32_t tint) {
    zq_row.src_bytes = src_bytes;
    zq_row.dst_bytes = dst_bytes;
    zq_row.key = key;
    zq_row.tint_rb = tint & 0x7C1F;
    zq_row.tint_g = tint & 0x03E0;
}

// One hand-worked pixel case: the routine, its pixel sizes, key and tint, and the source, starting
// destination and expected destination bytes.
struct example {
    const char *what;
    zq_row_fn routine;
    int32_t src_bytes, dst_bytes;
    uint32_t key, tint;
    bytes src, dst, want;
};

// Each case sets the shared row parameters, runs one routine over a copy of the starting
// destination, and compares every output byte. For example, bytes 12 34 56 are blue, green and
// red: 0x12>>3=2, 0x34>>3=6, 0x56>>3=10, packed as 10<<10 | 6<<5 | 2 = 0x28C2. For white at alpha
// 128 over black, each channel is ((255-0)*129)>>8 = 128, then 128>>3 = 16, packed as 0x4210.
TEST(RowRoutines, DocumentedPixelExamples) {
    const example cases[] = {
        {"24 to 16: 12 34 56", row_24_to_16, 3, 2, 0, 0, {0x12, 0x34, 0x56}, w16({0}), w16({0x28C2})},
        {"24 to 16: white", row_24_to_16, 3, 2, 0, 0, {0xFF, 0xFF, 0xFF}, w16({0}), w16({0x7FFF})},
        {"32 to 16 ignores alpha", row_32_to_16, 4, 2, 0, 0, {0x12, 0x34, 0x56, 0x00}, w16({0}), w16({0x28C2})},
        {"blend 32 to 16: white a128 on black", blend_row_32_to_16, 4, 2, 0, 0, {0xFF, 0xFF, 0xFF, 128}, w16({0x0000}), w16({0x4210})},
        {"blend 32 to 16: black a128 on white", blend_row_32_to_16, 4, 2, 0, 0, {0, 0, 0, 128}, w16({0x7FFF}), w16({0x3DEF})},
        {"blend 32 to 16: a15 leaves it", blend_row_32_to_16, 4, 2, 0, 0, {0xFF, 0xFF, 0xFF, 15}, w16({0x1234}), w16({0x1234})},
        {"blend 32 to 16: a16 blends", blend_row_32_to_16, 4, 2, 0, 0, {0xFF, 0xFF, 0xFF, 16}, w16({0x0000}), w16({0x0842})},
        {"blend 32 to 16: a255 converts, bit 15 cleared", blend_row_32_to_16, 4, 2, 0, 0, {0x12, 0x34, 0x56, 255}, w16({0x8000}), w16({0x28C2})},
        {"blend 32 to 16: blend keeps bit 15", blend_row_32_to_16, 4, 2, 0, 0, {0, 0, 0, 128}, w16({0xFFFF}), w16({0xBDEF})},
        {"blend 555a: 7FFF a128 on 0", blend_row_555a_to_16, 3, 2, 0, 0, {0xFF, 0x7F, 128}, w16({0x0000}), w16({0x3DEF})},
        {"blend 555a: bit 15 kept at a200", blend_row_555a_to_16, 3, 2, 0, 0, {0x00, 0x00, 200}, w16({0xFFFF}), w16({0x98C6})},
        {"blend 555a: a15 leaves it", blend_row_555a_to_16, 3, 2, 0, 0, {0xFF, 0x7F, 15}, w16({0x0000}), w16({0x0000})},
        {"blend 555a: a16 blends", blend_row_555a_to_16, 3, 2, 0, 0, {0xFF, 0x7F, 16}, w16({0x0000}), w16({0x0842})},
        {"blend 555a: a255 copies the colour", blend_row_555a_to_16, 3, 2, 0, 0, {0x34, 0x12, 255}, w16({0x8000}), w16({0x1234})},
        {"blend 32 to 32: white a128 on black a10", blend_row_32_to_32, 4, 4, 0, 0, {255, 255, 255, 128}, {0, 0, 0, 10}, {128, 128, 128, 128}},
        {"blend 32 to 32: a0 leaves it", blend_row_32_to_32, 4, 4, 0, 0, {255, 255, 255, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"blend 32 to 32: a1 blends", blend_row_32_to_32, 4, 4, 0, 0, {255, 255, 255, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {"blend 32 to 32: a255 copies, keeps larger alpha", blend_row_32_to_32, 4, 4, 0, 0, {9, 8, 7, 255}, {1, 2, 3, 4}, {9, 8, 7, 255}},
        {"blend 32 to 32: destination alpha stays when larger", blend_row_32_to_32, 4, 4, 0, 0, {0, 0, 0, 50}, {100, 100, 100, 200}, {80, 80, 80, 200}},
        {"tint 0 halves white", tint_row_16, 2, 2, 0, 0, w16({0x7FFF}), w16({0x1111}), w16({0x3DEF})},
        {"tint clears bit 15", tint_row_16, 2, 2, 0, 0x7FFF, w16({0xFFFF}), w16({0}), w16({0x7FFF})},
        {"tint rounds down per channel", tint_row_16, 2, 2, 0, 0x0421, w16({0x0842}), w16({0}), w16({0x0421})},
        {"keyed copy leaves pure green out", copy_row_keyed, 2, 2, 0x03E0, 0, w16({0x03E0, 0x7C00, 0x03E0, 0x03E1}), w16({1, 2, 3, 4}), w16({1, 0x7C00, 3, 0x03E1})},
        {"keyed copy 24: the key as b + 256g + 65536r", copy_row_keyed, 3, 3, 0x563412, 0, {0x12, 0x34, 0x56, 1, 2, 3}, {9, 9, 9, 8, 8, 8}, {9, 9, 9, 1, 2, 3}},
        {"keyed copy 32 compares all four bytes", copy_row_keyed, 4, 4, 0x00563412, 0, {0x12, 0x34, 0x56, 0, 0x12, 0x34, 0x56, 1}, {9, 9, 9, 9, 8, 8, 8, 8}, {9, 9, 9, 9, 0x12, 0x34, 0x56, 1}},
        {"24 to 16 keyed", row_24_to_16_keyed, 3, 2, 0x563412, 0, {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF}, w16({5, 6}), w16({5, 0x7FFF})},
        {"32 to 16 keyed ignores alpha", row_32_to_16_keyed, 4, 2, 0x563412, 0, {0x12, 0x34, 0x56, 0x99, 0xFF, 0xFF, 0xFF, 0}, w16({5, 6}), w16({5, 0x7FFF})},
        {"copy", copy_row, 2, 2, 0, 0, w16({1, 2, 3}), w16({0, 0, 0}), w16({1, 2, 3})},
    };
    for (const example &c : cases) {
        set_params(c.src_bytes, c.dst_bytes, c.key, c.tint);
        bytes dst = c.dst;
        // The pixel count is the source length divided by the source pixel size, so the
        // destination vectors must hold exactly that many pixels.
        c.routine(dst.data(), c.src.data(), (int32_t)(c.src.size() / c.src_bytes));
        EXPECT_EQ(dst, c.want) << c.what;
    }
}

// ---- per-pixel references, written from the formulas --------------------------------

uint32_t rd16(const uint8_t *p) { return p[0] | p[1] << 8; }
// Stores a 16-bit value low byte first. Only the low 16 bits of v are kept.
void wr16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
// Turns three bytes in blue, green, red order into 555 by dropping the low 3 bits of each. Any
// fourth byte, such as alpha, is never read.
uint32_t conv(const uint8_t *bgr) { return (bgr[2] >> 3) << 10 | (bgr[1] >> 3) << 5 | (bgr[0] >> 3); }
// Linear blend with an 8-bit fraction: f=256 gives s and f=0 gives d. Callers pass alpha+1, so
// alpha 255 would give s exactly. Negative s-d is shifted arithmetically, e.g. mix(0,100,51) =
// (-5100+25600)>>8 = 80.
int mix(int s, int d, int f) { return ((s - d) * f + d * 256) >> 8; }

// The copy moves n*src_bytes bytes, so it assumes the source and destination pixel sizes are
// equal.
void ref_copy(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n * zq_row.src_bytes; i++) d[i] = s[i];
}
// Builds each pixel as a little-endian value of src_bytes bytes and copies it only if it differs
// from the key. Matching pixels leave the destination bytes as they were.
void ref_copy_keyed(uint8_t *d, const uint8_t *s, int n) {
    int b = zq_row.src_bytes;
    for (int i = 0; i < n; i++) {
        uint64_t v = 0;
        // Pixels of 1 to 4 bytes fit, so the 64-bit sum never overflows.
        for (int k = 0; k < b; k++) v += (uint64_t)s[i * b + k] << (8 * k);
        if (v != zq_row.key)
            for (int k = 0; k < b; k++) d[i * b + k] = s[i * b + k];
    }
}
void ref_24_16(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n; i++) wr16(d + 2 * i, conv(s + 3 * i));
}
void ref_24_16_keyed(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n; i++) {
        const uint8_t *p = s + 3 * i;
        // Only the three colour bytes form the key value, as b + 256g + 65536r. A keyed pixel
        // writes nothing.
        if (p[0] + 256u * p[1] + 65536u * p[2] != zq_row.key) wr16(d + 2 * i, conv(p));
    }
}
void ref_32_16(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n; i++) wr16(d + 2 * i, conv(s + 4 * i));
}
void ref_32_16_keyed(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n; i++) {
        const uint8_t *p = s + 4 * i;
        // A fourth source byte, if present, is never part of the comparison, so alpha does not
        // affect keying.
        if (p[0] + 256u * p[1] + 65536u * p[2] != zq_row.key) wr16(d + 2 * i, conv(p));
    }
}
// Source pixels are 3 bytes: a little-endian 16-bit colour followed by alpha. Alpha 15 or less
// leaves the destination, 255 stores the colour unchanged including its bit 15, and anything else
// blends each field in place while keeping the destination's bit 15.
void ref_555a(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n; i++) {
        int c = (int)rd16(s + 3 * i), a = s[3 * i + 2], old = (int)rd16(d + 2 * i);
        if (a <= 15) continue;
        if (a == 255) {
            wr16(d + 2 * i, (uint32_t)c);
            continue;
        }
        int out = old & 0x8000;
        // Blending a field in place lets fractions spill into the bits below it, so the result is
        // masked again. White at alpha 128 over 0 gives red 0x3E7C&0x7C00=0x3C00, green
        // 0x1F3&0x3E0=0x1E0 and blue 0xF, which makes 0x3DEF.
        for (int m : {0x7C00, 0x03E0, 0x001F}) out |= mix(c & m, old & m, a + 1) & m;
        wr16(d + 2 * i, (uint32_t)out);
    }
}
void ref_blend_32_16(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n; i++) {
        const uint8_t *p = s + 4 * i;
        int a = p[3], old = (int)rd16(d + 2 * i);
        if (a <= 15) continue;
        // At alpha 255 the plain conversion is stored, so bit 15 ends up clear. Only the blending
        // path keeps it.
        if (a == 255) {
            wr16(d + 2 * i, conv(p));
            continue;
        }
        // Destination fields are widened from 5 to 8 bits by *8, mixed with the 8-bit source, then
        // narrowed again with >>3.
        int b = mix(p[0], (old & 31) * 8, a + 1) >> 3;
        int g = mix(p[1], ((old >> 5) & 31) * 8, a + 1) >> 3;
        int r = mix(p[2], ((old >> 10) & 31) * 8, a + 1) >> 3;
        wr16(d + 2 * i, (uint32_t)(r << 10 | g << 5 | b | (old & 0x8000)));
    }
}
// Alpha 0 skips the pixel and 255 copies the colour. Otherwise each colour byte is mixed with
// alpha+1, and the destination alpha becomes the larger of the two alphas.
void ref_blend_32_32(uint8_t *d, const uint8_t *s, int n) {
    for (int i = 0; i < n; i++) {
        const uint8_t *p = s + 4 * i;
        uint8_t *q = d + 4 * i;
        int a = p[3];
        if (a == 0) continue;
        for (int k = 0; k < 3; k++) q[k] = (uint8_t)(a == 255 ? p[k] : mix(p[k], q[k], a + 1));
        q[3] = (uint8_t)std::max<int>(q[3], a);
    }
}
// Each 5-bit field becomes the floor of the average of the source and tint fields. Bit 15 is never
// written, so it ends up 0.
void ref_tint(uint8_t *d, const uint8_t *s, int n) {
    uint32_t t = zq_row.tint_rb | zq_row.tint_g;
    for (int i = 0; i < n; i++) {
        uint32_t c = rd16(s + 2 * i), out = 0;
        for (int shift : {10, 5, 0}) out |= ((((c >> shift) & 31) + ((t >> shift) & 31)) / 2) << shift;
        wr16(d + 2 * i, out);
    }
}

// Pairs a routine with its per-pixel reference. alpha_at tells the test which source byte to fill
// with chosen alpha values.
struct routine_case {
    const char *name;
    zq_row_fn fast;
    void (*ref)(uint8_t *, const uint8_t *, int);
    int32_t src_bytes, dst_bytes;
    int alpha_at;  // byte of the pixel that holds alpha, -1 for none
};

// Two draws in three pick an alpha next to a threshold the routines branch on (0/1, 15/16,
// 127/128, 254/255), and the rest are any byte.
uint8_t random_alpha(std::mt19937 &rng) {
    static const uint8_t edges[] = {0, 1, 14, 15, 16, 17, 127, 128, 254, 255};
    return rng() % 3 ? edges[rng() % 10] : (uint8_t)rng();
}

// Runs each routine and its reference on identical random buffers and requires the whole buffers,
// guards included, to be equal. This catches both wrong pixels and stray writes outside the row.
TEST(RowRoutines, FastPathsMatchThePerPixelFormulas) {
    const routine_case cases[] = {
        {"copy_row 16", copy_row, ref_copy, 2, 2, -1},
        {"copy_row 24", copy_row, ref_copy, 3, 3, -1},
        {"copy_row_keyed 16", copy_row_keyed, ref_copy_keyed, 2, 2, -1},
        {"copy_row_keyed 24", copy_row_keyed, ref_copy_keyed, 3, 3, -1},
        {"copy_row_keyed 32", copy_row_keyed, ref_copy_keyed, 4, 4, -1},
        {"copy_row_keyed 8", copy_row_keyed, ref_copy_keyed, 1, 1, -1},
        {"row_24_to_16", row_24_to_16, ref_24_16, 3, 2, -1},
        {"row_24_to_16_keyed", row_24_to_16_keyed, ref_24_16_keyed, 3, 2, -1},
        {"row_32_to_16", row_32_to_16, ref_32_16, 4, 2, -1},
        {"row_32_to_16_keyed", row_32_to_16_keyed, ref_32_16_keyed, 4, 2, -1},
        {"blend_row_555a_to_16", blend_row_555a_to_16, ref_555a, 3, 2, 2},
        {"blend_row_32_to_16", blend_row_32_to_16, ref_blend_32_16, 4, 2, 3},
        {"blend_row_32_to_32", blend_row_32_to_32, ref_blend_32_32, 4, 4, 3},
        {"tint_row_16", tint_row_16, ref_tint, 2, 2, -1},
    };
    // A fixed seed makes any failure repeat on every run.
    std::mt19937 rng(20240611);
    std::vector<int> counts;
    // Every count from 0 to 35, plus a few around 64 and larger ones, so each routine's bulk and
    // leftover paths both run.
    for (int n = 0; n <= 35; n++) counts.push_back(n);
    counts.insert(counts.end(), {63, 64, 65, 257, 1000});
    // Untouched random bytes before and after the row, plus 4 spare bytes so shifting the start by
    // up to 3 stays in bounds.
    const int guard = 16;
    for (const routine_case &c : cases) {
        for (int n : counts) {
            for (int misalign = 0; misalign < 4; misalign++) {
                bytes src(guard + n * c.src_bytes + guard + 4), dst(guard + n * c.dst_bytes + guard + 4);
                for (auto &b : src) b = (uint8_t)rng();
                for (auto &b : dst) b = (uint8_t)rng();
                uint8_t *s = src.data() + guard + misalign;
                if (c.alpha_at >= 0)
                    for (int i = 0; i < n; i++) s[i * c.src_bytes + c.alpha_at] = random_alpha(rng);
                // Make keys hit: some pixels repeat the first pixel, which is often the key.
                for (int i = 1; i < n; i++)
                    if (rng() % 4 == 0) memcpy(s + i * c.src_bytes, s, (size_t)c.src_bytes);
                // Three times in four the key is the first pixel's bytes, little-endian, which the
                // repeated copies above then hit.
                uint32_t key = (uint32_t)rng();
                if (n > 0 && rng() % 4 != 0) {
                    key = 0;
                    for (int k = 0; k < c.src_bytes; k++) key |= (uint32_t)s[k] << (8 * k);
                    // The 32-to-16 routines compare only three colour bytes, so a key that
                    // included alpha could never match. Keyed copy at 4 bytes keeps all four.
                    if (c.src_bytes == 4 && c.dst_bytes == 2) key &= 0xFFFFFF;  // alpha is not compared
                }
                uint32_t tint = (uint32_t)rng() & 0xFFFF;
                bytes want = dst;
                set_params(c.src_bytes, c.dst_bytes, key, tint);
                c.ref(want.data() + guard + misalign, s, n);
                // The parameters are set again so the fast routine starts from exactly what the
                // reference was given.
                set_params(c.src_bytes, c.dst_bytes, key, tint);
                c.fast(dst.data() + guard + misalign, s, n);
                ASSERT_EQ(dst, want) << c.name << " count " << n << " misalign " << misalign;
            }
        }
    }
}

}  // namespace

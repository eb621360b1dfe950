// The ten row routines. Each converts, keys, blends or tints one run of pixels and
// never clips; its byte sizes, key and tint come from zq_row, set by the caller.
//
// On x86-64 the hot routines work on eight 16-bit pixels (or four 32-bit ones) per step
// with SSE2, which every x86-64 CPU has; the plain per-pixel code below each vector loop
// finishes the tail and is the whole routine elsewhere. Both compute the same integers:
// the blend sums s * f + d * (256 - f) stay below 65536, so they fit 16-bit lanes.
#include <cstring>

#include "zq_blit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZQ_ROW_SSE2 1
#endif

zq_row_params zq_row = {2, 2, 0, 0, 0};

namespace {

inline uint32_t load16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
inline void store16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

inline uint32_t to_555(uint32_t b, uint32_t g, uint32_t r) { return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); }

// One 8-bit channel moved toward s by f/256 of the way; never negative, so the
// arithmetic shift of the formula is a plain one.
inline uint32_t blend8(uint32_t s, uint32_t d, uint32_t f) { return (s * f + d * (256 - f)) >> 8; }

#if ZQ_ROW_SSE2
inline __m128i loadu(const uint8_t *p) { return _mm_loadu_si128((const __m128i *)p); }
inline void storeu(uint8_t *p, __m128i v) { _mm_storeu_si128((__m128i *)p, v); }
inline __m128i select(__m128i mask, __m128i a, __m128i b) {  // mask ? a : b
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// Eight 32-bit BGRA pixels to eight 5-5-5 words.
inline __m128i bgra_to_555(__m128i p0, __m128i p1) {
    const __m128i mr = _mm_set1_epi32(0x7C00), mg = _mm_set1_epi32(0x03E0), mb = _mm_set1_epi32(0x1F);
    __m128i c0 = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(p0, 9), mr), _mm_and_si128(_mm_srli_epi32(p0, 6), mg)),
                              _mm_and_si128(_mm_srli_epi32(p0, 3), mb));
    __m128i c1 = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(p1, 9), mr), _mm_and_si128(_mm_srli_epi32(p1, 6), mg)),
                              _mm_and_si128(_mm_srli_epi32(p1, 3), mb));
    return _mm_packs_epi32(c0, c1);  // values below 0x8000: no saturation
}
#endif

}  // namespace

void copy_row(uint8_t *dst, const uint8_t *src, int32_t count) {
    if (count > 0) memmove(dst, src, (size_t)count * (size_t)zq_row.src_bytes);
}

void copy_row_keyed(uint8_t *dst, const uint8_t *src, int32_t count) {
    const int32_t bytes = zq_row.src_bytes;
    const uint32_t key = zq_row.key;
    int32_t i = 0;
    if (bytes == 2) {
        if (key > 0xFFFF) {  // no 16-bit pixel can equal it
            copy_row(dst, src, count);
            return;
        }
#if ZQ_ROW_SSE2
        const __m128i k = _mm_set1_epi16((short)key);
        for (; i + 8 <= count; i += 8) {
            __m128i s = loadu(src + 2 * i);
            storeu(dst + 2 * i, select(_mm_cmpeq_epi16(s, k), loadu(dst + 2 * i), s));
        }
#endif
        for (; i < count; i++) {
            uint32_t v = load16(src + 2 * i);
            if (v != key) store16(dst + 2 * i, v);
        }
        return;
    }
#if ZQ_ROW_SSE2
    if (bytes == 4) {
        const __m128i k = _mm_set1_epi32((int)key);
        for (; i + 4 <= count; i += 4) {
            __m128i s = loadu(src + 4 * i);
            storeu(dst + 4 * i, select(_mm_cmpeq_epi32(s, k), loadu(dst + 4 * i), s));
        }
    }
#endif
    // Any depth: the pixel's bytes as an unsigned little-endian number.
    for (; i < count; i++) {
        const uint8_t *s = src + (size_t)i * bytes;
        uint64_t v = 0;
        int high = 0;
        for (int32_t b = 0; b < bytes; b++) {
            if (b < 8)
                v |= (uint64_t)s[b] << (8 * b);
            else
                high |= s[b];
        }
        if (high || v != key) memcpy(dst + (size_t)i * bytes, s, (size_t)bytes);
    }
}

void row_24_to_16(uint8_t *dst, const uint8_t *src, int32_t count) {
    for (int32_t i = 0; i < count; i++, src += 3) store16(dst + 2 * i, to_555(src[0], src[1], src[2]));
}

void row_24_to_16_keyed(uint8_t *dst, const uint8_t *src, int32_t count) {
    const uint32_t key = zq_row.key;
    for (int32_t i = 0; i < count; i++, src += 3) {
        uint32_t v = (uint32_t)src[0] | (uint32_t)src[1] << 8 | (uint32_t)src[2] << 16;
        if (v != key) store16(dst + 2 * i, to_555(src[0], src[1], src[2]));
    }
}

void row_32_to_16(uint8_t *dst, const uint8_t *src, int32_t count) {
    int32_t i = 0;
#if ZQ_ROW_SSE2
    for (; i + 8 <= count; i += 8) storeu(dst + 2 * i, bgra_to_555(loadu(src + 4 * i), loadu(src + 4 * i + 16)));
#endif
    for (; i < count; i++) {
        const uint8_t *s = src + 4 * i;
        store16(dst + 2 * i, to_555(s[0], s[1], s[2]));
    }
}

void row_32_to_16_keyed(uint8_t *dst, const uint8_t *src, int32_t count) {
    const uint32_t key = zq_row.key;
    int32_t i = 0;
#if ZQ_ROW_SSE2
    // A key above 0xFFFFFF never equals a 24-bit colour; the compare says so by itself.
    const __m128i k = _mm_set1_epi32((int)key), rgb = _mm_set1_epi32(0xFFFFFF);
    for (; i + 8 <= count; i += 8) {
        __m128i p0 = loadu(src + 4 * i), p1 = loadu(src + 4 * i + 16);
        __m128i m = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(p0, rgb), k), _mm_cmpeq_epi32(_mm_and_si128(p1, rgb), k));
        storeu(dst + 2 * i, select(m, loadu(dst + 2 * i), bgra_to_555(p0, p1)));
    }
#endif
    for (; i < count; i++) {
        const uint8_t *s = src + 4 * i;
        uint32_t v = (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16;
        if (v != key) store16(dst + 2 * i, to_555(s[0], s[1], s[2]));
    }
}

void blend_row_555a_to_16(uint8_t *dst, const uint8_t *src, int32_t count) {
    for (int32_t i = 0; i < count; i++, src += 3) {
        uint32_t a = src[2];
        if (a <= 15) continue;
        uint32_t s = load16(src);
        if (a == 255) {
            store16(dst + 2 * i, s);
            continue;
        }
        // Each field blended where it sits in the word; (s - d) * f + d * 256 written as
        // s * f + d * (256 - f), which is never negative.
        uint32_t d = load16(dst + 2 * i), f = a + 1, g = 256 - f;
        uint32_t r = (((s & 0x7C00) * f + (d & 0x7C00) * g) >> 8) & 0x7C00;
        uint32_t gr = (((s & 0x03E0) * f + (d & 0x03E0) * g) >> 8) & 0x03E0;
        uint32_t b = (((s & 0x001F) * f + (d & 0x001F) * g) >> 8) & 0x001F;
        store16(dst + 2 * i, r | gr | b | (d & 0x8000));
    }
}

void blend_row_32_to_16(uint8_t *dst, const uint8_t *src, int32_t count) {
    int32_t i = 0;
#if ZQ_ROW_SSE2
    const __m128i m8 = _mm_set1_epi32(0xFF), one = _mm_set1_epi16(1), full = _mm_set1_epi16(256);
    const __m128i c1f = _mm_set1_epi16(0x1F), cf8 = _mm_set1_epi16(0xF8), c3e0 = _mm_set1_epi16(0x03E0);
    const __m128i c7c00 = _mm_set1_epi16(0x7C00), c8000 = _mm_set1_epi16((short)0x8000);
    const __m128i a15 = _mm_set1_epi16(15), a255 = _mm_set1_epi16(255);
    for (; i + 8 <= count; i += 8) {
        __m128i p0 = loadu(src + 4 * i), p1 = loadu(src + 4 * i + 16);
        __m128i sb = _mm_packs_epi32(_mm_and_si128(p0, m8), _mm_and_si128(p1, m8));
        __m128i sg = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), m8), _mm_and_si128(_mm_srli_epi32(p1, 8), m8));
        __m128i sr = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), m8), _mm_and_si128(_mm_srli_epi32(p1, 16), m8));
        __m128i a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
        __m128i d = loadu(dst + 2 * i);
        __m128i db = _mm_slli_epi16(_mm_and_si128(d, c1f), 3);  // 5-bit channels times 8
        __m128i dg = _mm_and_si128(_mm_srli_epi16(d, 2), cf8);
        __m128i dr = _mm_and_si128(_mm_srli_epi16(d, 7), cf8);
        // f = a + 1; at a = 255, f = 256 gives s exactly, the plain conversion.
        __m128i f = _mm_add_epi16(a, one), g = _mm_sub_epi16(full, f);
        __m128i vb = _mm_add_epi16(_mm_mullo_epi16(sb, f), _mm_mullo_epi16(db, g));
        __m128i vg = _mm_add_epi16(_mm_mullo_epi16(sg, f), _mm_mullo_epi16(dg, g));
        __m128i vr = _mm_add_epi16(_mm_mullo_epi16(sr, f), _mm_mullo_epi16(dr, g));
        __m128i c = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(vb, 11), _mm_and_si128(_mm_srli_epi16(vg, 6), c3e0)),
                                 _mm_and_si128(_mm_srli_epi16(vr, 1), c7c00));
        // Bit 15 of the destination survives a blend, not an opaque copy.
        c = _mm_or_si128(c, _mm_andnot_si128(_mm_cmpeq_epi16(a, a255), _mm_and_si128(d, c8000)));
        storeu(dst + 2 * i, select(_mm_cmpgt_epi16(a, a15), c, d));
    }
#endif
    for (; i < count; i++) {
        const uint8_t *s = src + 4 * i;
        uint32_t a = s[3];
        if (a <= 15) continue;
        if (a == 255) {
            store16(dst + 2 * i, to_555(s[0], s[1], s[2]));
            continue;
        }
        uint32_t d = load16(dst + 2 * i), f = a + 1;
        uint32_t b = blend8(s[0], (d & 0x1F) << 3, f) >> 3;
        uint32_t g = blend8(s[1], ((d >> 5) & 0x1F) << 3, f) >> 3;
        uint32_t r = blend8(s[2], ((d >> 10) & 0x1F) << 3, f) >> 3;
        store16(dst + 2 * i, r << 10 | g << 5 | b | (d & 0x8000));
    }
}

void blend_row_32_to_32(uint8_t *dst, const uint8_t *src, int32_t count) {
    int32_t i = 0;
#if ZQ_ROW_SSE2
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), full = _mm_set1_epi16(256);
    const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
    for (; i + 4 <= count; i += 4) {
        __m128i s = loadu(src + 4 * i), d = loadu(dst + 4 * i);
        __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
        __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
        // Each pixel's alpha spread over its four lanes, then f = a + 1.
        __m128i flo = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xFF), 0xFF), one);
        __m128i fhi = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xFF), 0xFF), one);
        __m128i vlo = _mm_add_epi16(_mm_mullo_epi16(slo, flo), _mm_mullo_epi16(dlo, _mm_sub_epi16(full, flo)));
        __m128i vhi = _mm_add_epi16(_mm_mullo_epi16(shi, fhi), _mm_mullo_epi16(dhi, _mm_sub_epi16(full, fhi)));
        __m128i c = _mm_packus_epi16(_mm_srli_epi16(vlo, 8), _mm_srli_epi16(vhi, 8));
        c = select(alpha, _mm_max_epu8(s, d), c);
        __m128i skip = _mm_cmpeq_epi32(_mm_and_si128(s, alpha), zero);
        storeu(dst + 4 * i, select(skip, d, c));
    }
#endif
    for (; i < count; i++) {
        const uint8_t *s = src + 4 * i;
        uint8_t *d = dst + 4 * i;
        uint32_t a = s[3];
        if (a == 0) continue;
        uint32_t f = a + 1;
        d[0] = (uint8_t)blend8(s[0], d[0], f);
        d[1] = (uint8_t)blend8(s[1], d[1], f);
        d[2] = (uint8_t)blend8(s[2], d[2], f);
        if (a > d[3]) d[3] = (uint8_t)a;
    }
}

void tint_row_16(uint8_t *dst, const uint8_t *src, int32_t count) {
    // Red and blue are summed in one step (their fields are far enough apart that the
    // sum of two cannot reach the other), green in another.
    const uint32_t trb = zq_row.tint_rb & 0x7C1F, tg = zq_row.tint_g & 0x03E0;
    int32_t i = 0;
#if ZQ_ROW_SSE2
    const __m128i mrb = _mm_set1_epi16(0x7C1F), mg = _mm_set1_epi16(0x03E0);
    const __m128i vrb = _mm_set1_epi16((short)trb), vg = _mm_set1_epi16((short)tg);
    for (; i + 8 <= count; i += 8) {
        __m128i s = loadu(src + 2 * i);
        __m128i rb = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(_mm_and_si128(s, mrb), vrb), 1), mrb);
        __m128i g = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(_mm_and_si128(s, mg), vg), 1), mg);
        storeu(dst + 2 * i, _mm_or_si128(rb, g));
    }
#endif
    for (; i < count; i++) {
        uint32_t s = load16(src + 2 * i);
        store16(dst + 2 * i, (((s & 0x7C1F) + trb) >> 1 & 0x7C1F) | (((s & 0x03E0) + tg) >> 1 & 0x03E0));
    }
}

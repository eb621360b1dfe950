// Frames, the reassembly ring and the locked LZO wrappers.
//
// Frame layout (all numbers little-endian):
//
//   offset 0  4 bytes  magic, the ASCII letters "ZQNT"
//   offset 4  4 bytes  header word: bits 0-19 payload length L as carried on the wire,
//                      bit 20 set when the payload is an LZO1X stream, bits 21-31 the check
//   offset 8  L bytes  payload
//
// The check is an 11-bit running sum over the whole frame: c = 1, then c = (c + byte)
// mod 2048 for every byte from offset 0 to L + 7, where bytes 4..7 are the header word
// as it stands at that moment - final length and flag in bits 0-20, the running c in
// bits 21-31. Per byte: the four magic bytes; L & 0xFF; (L >> 8) & 0xFF;
// ((L >> 16) & 0x0F) + 16 * flag + 32 * (c & 7); (c >> 3) & 0xFF with the c just
// updated; then every payload byte. The final c goes into bits 21-31.
// Example: raw "abc" is 5A 51 4E 54 03 00 A0 58 61 62 63 (check 709).
#include "zq_net_frame.h"

#include <cstdio>
#include <cstring>

#include <lzo/lzo1x.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZQ_HAVE_AVX2_PATH 1
#else
#define ZQ_HAVE_AVX2_PATH 0
#endif

static const uint8_t kMagic[4] = {'Z', 'Q', 'N', 'T'};

static inline uint32_t load_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void store_le32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t zq_frame_header(const uint8_t *frame) { return load_le32(frame + 4); }

// The check's running sum over the magic and the header word of a frame with payload
// length `length` and packed flag `packed`; the payload bytes are added after it.
static inline uint32_t head_check(uint32_t length, uint32_t packed) {
    uint32_t c = 1;
    for (uint8_t m : kMagic) c = (c + m) & 2047;
    c = (c + (length & 0xFF)) & 2047;
    c = (c + ((length >> 8) & 0xFF)) & 2047;
    c = (c + ((length >> 16) & 0x0F) + 16 * packed + 32 * (c & 7)) & 2047;
    c = (c + ((c >> 3) & 0xFF)) & 2047;
    return c;
}

// Copies n bytes and returns their byte sum (no frame is long enough to overflow it),
// in one pass: 16 or 32 bytes a step summed by PSADBW where the processor has it.
static inline uint32_t copy_and_sum_plain(uint8_t *dst, const uint8_t *src, size_t n) {
    uint64_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero, acc2 = zero;
    for (; i + 32 <= n; i += 32) {
        __m128i a = _mm_loadu_si128((const __m128i *)(src + i));
        __m128i b = _mm_loadu_si128((const __m128i *)(src + i + 16));
        _mm_storeu_si128((__m128i *)(dst + i), a);
        _mm_storeu_si128((__m128i *)(dst + i + 16), b);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(a, zero));
        acc2 = _mm_add_epi64(acc2, _mm_sad_epu8(b, zero));
    }
    acc = _mm_add_epi64(acc, acc2);
    uint64_t halves[2];
    _mm_storeu_si128((__m128i *)halves, acc);
    sum = halves[0] + halves[1];
#endif
    for (; i < n; i++) {
        dst[i] = src[i];
        sum += src[i];
    }
    return (uint32_t)sum;
}

#if ZQ_HAVE_AVX2_PATH
__attribute__((target("avx2"))) static uint32_t copy_and_sum_avx2(uint8_t *dst, const uint8_t *src, size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero, acc2 = zero;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i a = _mm256_loadu_si256((const __m256i *)(src + i));
        __m256i b = _mm256_loadu_si256((const __m256i *)(src + i + 32));
        _mm256_storeu_si256((__m256i *)(dst + i), a);
        _mm256_storeu_si256((__m256i *)(dst + i + 32), b);
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(a, zero));
        acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(b, zero));
    }
    acc = _mm256_add_epi64(acc, acc2);
    uint64_t lanes[4];
    _mm256_storeu_si256((__m256i *)lanes, acc);
    return (uint32_t)(lanes[0] + lanes[1] + lanes[2] + lanes[3]) + copy_and_sum_plain(dst + i, src + i, n - i);
}

static bool avx2_present() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
static const bool g_avx2 = avx2_present();
#endif

static inline uint32_t copy_and_sum(uint8_t *dst, const uint8_t *src, size_t n) {
#if ZQ_HAVE_AVX2_PATH
    if (g_avx2 && n >= 64) return copy_and_sum_avx2(dst, src, n);
#endif
    return copy_and_sum_plain(dst, src, n);
}

static inline uint32_t make_header(uint32_t length, uint32_t packed, uint32_t check) {
    return (length & ZQNET_FRAME_LENGTH_MASK) | (packed ? ZQNET_FRAME_PACKED_FLAG : 0) | (check << 21);
}

// ---- frame building ------------------------------------------------------------------

// Takes a lock no worker ever marks busy: at once when it is free (the same holder
// count step Lock makes), through Lock's polling wait otherwise.
static inline void take_lock(ZQ_LOCK &lock) {
    int32_t free_count = 0;
    if (lock.holders.compare_exchange_strong(free_count, 1)) return;
    lock.Lock(".");
}

// One scratch area for packed payloads, large enough for LZO1X's worst case of the
// largest payload; its lock keeps concurrent senders apart.
static uint8_t g_pack_scratch[ZQNET_MAX_SEND_SIZE + ZQNET_MAX_SEND_SIZE / 16 + 64 + 3];
static ZQ_LOCK g_pack_lock{};

int zq_frame_build(uint8_t *frame, const void *payload, int32_t length, int compress) {
    if (length < 0 || length > ZQNET_MAX_SEND_SIZE) return 0;
    uint32_t wire_length = (uint32_t)length;
    uint32_t packed = 0;
    uint32_t sum = 0;
    if (compress && length > 0) {
        take_lock(g_pack_lock);
        uint32_t packed_length = (uint32_t)sizeof g_pack_scratch;
        if (zq_lzo_compress(g_pack_scratch, &packed_length, (const uint8_t *)payload, (uint32_t)length) &&
            packed_length + ZQNET_FRAME_HEAD_SIZE < (uint32_t)length) {
            sum = copy_and_sum(frame + ZQNET_FRAME_HEAD_SIZE, g_pack_scratch, packed_length);
            wire_length = packed_length;
            packed = 1;
        }
        g_pack_lock.Unlock();
    }
    if (!packed) sum = copy_and_sum(frame + ZQNET_FRAME_HEAD_SIZE, (const uint8_t *)payload, (size_t)length);
    uint32_t check = (head_check(wire_length, packed) + sum) & 2047;
    memcpy(frame, kMagic, 4);
    store_le32(frame + 4, make_header(wire_length, packed, check));
    return 1;
}

// ---- the ring ------------------------------------------------------------------------

// The storage index `offset` bytes after start (offset <= count <= capacity).
static inline int32_t ring_index(const ZQ_NET_RING &r, int32_t offset) {
    int32_t p = r.start + offset;
    return p >= r.capacity ? p - r.capacity : p;
}

int ZQ_NET_RING::setup(int32_t start_capacity) {
    lock.Lock(".");
    if (storage) ZQ_FREE(storage);  // a ring set up twice keeps no stale block
    if (start_capacity < 16) start_capacity = 16;
    storage = (uint8_t *)ZQ_ALLOC(start_capacity);
    capacity = storage ? start_capacity : 0;
    start = 0;
    count = 0;
    active.store(1);
    lock.Unlock();
    return storage ? 1 : 0;
}

int ZQ_NET_RING::append(const void *bytes, int32_t n) {
    if (n <= 0) return 1;
    if ((int64_t)count + n > (int64_t)capacity) {
        int64_t grown = capacity > 0 ? capacity : ZQNET_RING_START_CAPACITY;
        while (grown < (int64_t)count + n) grown *= 2;
        if (grown > INT32_MAX) return 0;
        uint8_t *bigger = (uint8_t *)ZQ_ALLOC(grown);
        if (!bigger) return 0;
        if (count > 0) {
            int32_t first = capacity - start < count ? capacity - start : count;
            memcpy(bigger, storage + start, (size_t)first);
            memcpy(bigger + first, storage, (size_t)(count - first));
        }
        if (storage) ZQ_FREE(storage);
        storage = bigger;
        capacity = (int32_t)grown;
        start = 0;
    }
    int32_t at = ring_index(*this, count);
    int32_t first = capacity - at < n ? capacity - at : n;
    memcpy(storage + at, bytes, (size_t)first);
    memcpy(storage, (const uint8_t *)bytes + first, (size_t)(n - first));
    count += n;
    return 1;
}

// Skips up to the first position k >= from that holds the whole magic, looking no
// further than count - 4 so that a magic cut short by the end of the buffered bytes is
// still found after the next append.
static int skip_to_magic(ZQ_NET_RING &r, int32_t from) {
    int32_t k = from;
    for (; k < r.count - 4; k++) {
        if (r.storage[ring_index(r, k)] != kMagic[0]) continue;
        if (r.storage[ring_index(r, k + 1)] == kMagic[1] && r.storage[ring_index(r, k + 2)] == kMagic[2] &&
            r.storage[ring_index(r, k + 3)] == kMagic[3])
            break;
    }
    r.start = ring_index(r, k);
    r.count -= k;
    return 2;
}

// Copies `n` ring bytes from ring offset `offset` to dst and returns their byte sum.
static uint32_t copy_out(const ZQ_NET_RING &r, int32_t offset, uint8_t *dst, int32_t n) {
    int32_t p = ring_index(r, offset);
    int32_t first = r.capacity - p < n ? r.capacity - p : n;
    return copy_and_sum(dst, r.storage + p, (size_t)first) + copy_and_sum(dst + first, r.storage, (size_t)(n - first));
}

int ZQ_NET_RING::extract_frame(uint8_t *frame) {
    if (count < ZQNET_FRAME_HEAD_SIZE || capacity <= 0) return 0;
    uint8_t head[ZQNET_FRAME_HEAD_SIZE];
    if (start + ZQNET_FRAME_HEAD_SIZE <= capacity) {
        memcpy(head, storage + start, ZQNET_FRAME_HEAD_SIZE);
    } else {
        for (int32_t i = 0; i < ZQNET_FRAME_HEAD_SIZE; i++) head[i] = storage[ring_index(*this, i)];
    }
    if (memcmp(head, kMagic, 4) != 0) return skip_to_magic(*this, 0);

    uint32_t word = load_le32(head + 4);
    uint32_t length = word & ZQNET_FRAME_LENGTH_MASK;
    uint32_t packed = (word & ZQNET_FRAME_PACKED_FLAG) ? 1 : 0;
    // No builder makes a frame longer than the receive buffer: such a head is garbage,
    // skipped up to the next magic after it and never copied.
    if (length > ZQNET_MAX_PACKET_SIZE) return skip_to_magic(*this, 1);
    if ((int32_t)length + ZQNET_FRAME_HEAD_SIZE > count) return 0;

    memcpy(frame, head, ZQNET_FRAME_HEAD_SIZE);
    uint32_t sum = copy_out(*this, ZQNET_FRAME_HEAD_SIZE, frame + ZQNET_FRAME_HEAD_SIZE, (int32_t)length);
    uint32_t check = (head_check(length, packed) + sum) & 2047;
    if (check != word >> 21) {
        // Spoil the magic: the next extraction skips this frame as garbage.
        storage[start] = 0;
        return 0;
    }
    start = ring_index(*this, (int32_t)length + ZQNET_FRAME_HEAD_SIZE);
    count -= (int32_t)length + ZQNET_FRAME_HEAD_SIZE;
    return 1;
}

void ZQ_NET_RING::teardown() {
    active.store(0);
    lock.Lock(".");
    if (storage) ZQ_FREE(storage);
    storage = nullptr;
    capacity = 0;
    start = 0;
    count = 0;
    lock.Unlock();
}

// ---- LZO -----------------------------------------------------------------------------

static ZQ_LOCK g_lzo_lock{};

// LZO1X-1's dictionary; only used under the lock.
alignas(16) static uint8_t g_lzo_work[LZO1X_1_MEM_COMPRESS];

// lzo_init checks that the library matches the build; once it has passed it cannot
// fail later, so a success is remembered (under the lock) and only a failure is retried.
static bool g_lzo_checked = false;

static int lzo_ready() {
    if (g_lzo_checked) return 1;
    if (lzo_init() == LZO_E_OK) {
        g_lzo_checked = true;
        return 1;
    }
    printf("lzo_init() failed !!!\n");
    return 0;
}

int zq_lzo_compress(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t in_len) {
    take_lock(g_lzo_lock);
    if (!lzo_ready()) {
        g_lzo_lock.Unlock();
        return 0;
    }
    lzo_uint produced = 0;
    int rc = lzo1x_1_compress(in, in_len, out, &produced, g_lzo_work);
    *out_len = (uint32_t)produced;
    g_lzo_lock.Unlock();
    return rc == LZO_E_OK ? 1 : 0;
}

int zq_lzo_decompress(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t in_len) {
    take_lock(g_lzo_lock);
    if (!lzo_ready()) {
        *out_len = 0;
        g_lzo_lock.Unlock();
        return 0;
    }
    lzo_uint produced = *out_len;
    int rc = lzo1x_decompress_safe(in, in_len, out, &produced, nullptr);
    *out_len = (uint32_t)produced;
    g_lzo_lock.Unlock();
    return rc == LZO_E_OK ? 1 : 0;
}

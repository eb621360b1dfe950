// Tracked memory, the log, ZQ_LOCK, library threads and zq_uncompress.
#include "zq_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <zlib.h>

#include "zq_platform.h"

// ---- ZQ_LOCK -------------------------------------------------------------------------

void ZQ_LOCK::Clear() {
    holders.store(0);
    waiters.store(0);
}

// Returns 1 once this caller is the only holder, or 0 when timeout_ms runs out or abort_fn gives
// the wait up. The waiters count is raised for the whole wait and lowered on either way out. Other
// waiters see it through the sleep length.
int ZQ_LOCK::Lock(const char *name, int32_t timeout_ms, int (*abort_fn)(void *), void *abort_arg) {
    waiters.fetch_add(1);
    uint32_t start = zq_tick_count();
    uint32_t last_message = start;
    int taken = 0;
    for (;;) {
        // Each pass of the wait polls holders. While a timeout is set, the lock's name is printed
        // about once a second, so a stuck wait can be seen on stdout.
        while (holders.load() != 0) {
            if (timeout_ms != -1) {
                uint32_t now = zq_tick_count();
                // The unsigned subtraction keeps the elapsed time right even when the tick count
                // wraps between start and now.
                if (now - start > (uint32_t)timeout_ms) goto done;
                if (now - last_message > 1000) {
                    printf("%s", name ? name : "");
                    fflush(stdout);
                    last_message = now;
                }
            }
            // The sleep grows with the crowd: 25 waiters give 25 / 10 + 1 = 3 per pass, 9 or fewer
            // give 1.
            zq_sleep((uint32_t)(waiters.load() / 10 + 1));
            if (abort_fn && abort_fn(abort_arg) == 0) goto done;
        }
        // Holders may go from 0 to 1 under two threads at once. Only the one whose increment lands
        // on 1 owns the lock.
        if (holders.fetch_add(1) + 1 == 1) {
            taken = 1;
            break;
        }
        // The loser takes its increment back and waits again. A marked-busy lock is left as it
        // was.
        holders.fetch_sub(1);
    }
done:
    waiters.fetch_sub(1);
    return taken;
}

void ZQ_LOCK::Unlock() { holders.fetch_sub(1); }

// ---- tracked memory ------------------------------------------------------------------

namespace {

const uint32_t kLiveMarker = 0xAAAA;

struct block_header {
    uint32_t marker;
    int32_t size;
};
static_assert(sizeof(block_header) == 8, "the block header is 8 bytes");

std::atomic<int32_t> g_live_blocks{0}, g_alloc_count{0}, g_free_count{0}, g_alloc_size{0},
    g_free_size{0};
std::atomic<int> g_report_registered{0};

// Each of the three allocator operations and zlib has its own ZQ_LOCK, so an alloc never waits
// behind a free.
ZQ_LOCK g_lock_alloc, g_lock_free, g_lock_realloc, g_lock_unz;
std::atomic<int> g_lock_alloc_made{0}, g_lock_free_made{0}, g_lock_realloc_made{0};

// Addresses of live blocks. Only these are ever read as headers.
std::mutex g_registry_mutex;
std::unordered_set<const void *> &registry() {
    static auto *set = new std::unordered_set<const void *>();  // outlives exit handlers
    return *set;
}
bool registry_has(const void *p) {
    std::lock_guard<std::mutex> g(g_registry_mutex);
    return registry().count(p) != 0;
}
void registry_add(const void *p) {
    std::lock_guard<std::mutex> g(g_registry_mutex);
    registry().insert(p);
}
void registry_remove(const void *p) {
    std::lock_guard<std::mutex> g(g_registry_mutex);
    registry().erase(p);
}

void clear_alloc_lock() { g_lock_alloc.Clear(); }
void clear_free_lock() { g_lock_free.Clear(); }
void clear_realloc_lock() { g_lock_realloc.Clear(); }
void clear_unz_lock() { g_lock_unz.Clear(); }

// The compare-exchange lets only the first caller clear the lock and register its exit handler.
// Later calls do nothing, so the handler is registered once.
void make_lock(ZQ_LOCK &lock, std::atomic<int> &made, void (*clear)()) {
    int expected = 0;
    if (made.compare_exchange_strong(expected, 1)) {
        lock.Clear();
        zq_at_exit(clear);
    }
}

// Runs at exit. It first waits for every counted library thread to end, so blocks those threads
// still free are counted before the totals are compared.
void memory_report() {
    while (zq_thread_count() != 0) zq_sleep(10);
    char text[128];
    if (g_alloc_count.load() != g_free_count.load()) {
        snprintf(text, sizeof text, "alloc_count=%d\nfree_count=%d", g_alloc_count.load(),
                 g_free_count.load());
        zq_message_box(nullptr, text, "alloc_sum != free_sum", MB_OK);
    }
    if (g_alloc_size.load() != g_free_size.load()) {
        snprintf(text, sizeof text, "alloc_size=%d\nfree_size=%d", g_alloc_size.load(),
                 g_free_size.load());
        zq_message_box(nullptr, text, "alloc_size != free_size", MB_OK);
    }
}

// A block's share of the size counters. The counters are 32-bit and wrap like the
// originals; the addition itself must not overflow for a block near 2 GiB.
int32_t with_header(int32_t size) { return (int32_t)((uint32_t)size + (uint32_t)sizeof(block_header)); }

// The header sits directly before the address handed out. It may only be read for a pointer the
// registry holds.
block_header *header_of(void *ptr) { return (block_header *)((char *)ptr - sizeof(block_header)); }

}  // namespace

void *zq_alloc(int32_t size, const char *file, int32_t line) {
    make_lock(g_lock_alloc, g_lock_alloc_made, clear_alloc_lock);
    g_lock_alloc.Lock(".m1.");
    // A negative size allocates nothing and falls through to the failure report.
    block_header *h = size >= 0 ? (block_header *)malloc((size_t)size + sizeof(block_header)) : nullptr;
    if (h) {
        g_live_blocks.fetch_add(1);
        g_alloc_count.fetch_add(1);
        h->marker = kLiveMarker;
        h->size = size;
        g_alloc_size.fetch_add(with_header(size));
        registry_add(h + 1);
        int expected = 0;
        // The memory report is registered at the first successful allocation only, so a process
        // that never allocates reports nothing.
        if (g_report_registered.compare_exchange_strong(expected, 1)) zq_at_exit(memory_report);
        g_lock_alloc.Unlock();
        return h + 1;
    }
    char text[96];
    snprintf(text, sizeof text, "size=%d an=%d as=%d", size, g_live_blocks.load(), g_alloc_count.load());
    zq_message_box(nullptr, text, "alloc failure", MB_OK);
    g_lock_alloc.Unlock();
    printf("alloc fail in %s %d\n", file, line);
    zq_log("error!! zq_alloc(%d,%s,%d)", size, file, line);
    return nullptr;
}

// Reads the header only for a registered pointer carrying the live marker. Anything else is
// reported in a box and sized 0.
int32_t zq_block_size(void *ptr) {
    if (ptr && registry_has(ptr)) {
        block_header *h = header_of(ptr);
        if (h->marker == kLiveMarker) return h->size;
    }
    char text[64];
    snprintf(text, sizeof text, "ptr:%lx", (unsigned long)(uintptr_t)ptr);
    zq_message_box(nullptr, text, "unknown memory block", MB_OK);
    return 0;
}

int zq_free1(void *ptr, const char *file, int32_t line) {
    make_lock(g_lock_free, g_lock_free_made, clear_free_lock);
    g_lock_free.Lock(".m2.");
    // The marker test comes after the registry test, so the header of an unregistered pointer is
    // never read.
    if (ptr && g_live_blocks.load() > 0 && registry_has(ptr) && header_of(ptr)->marker == kLiveMarker) {
        block_header *h = header_of(ptr);
        g_free_size.fetch_add(with_header(h->size));
        g_free_count.fetch_add(1);
        g_live_blocks.fetch_sub(1);
        // The marker is cleared before the block goes back, so the header no longer reads as live.
        h->marker = 0;
        registry_remove(ptr);
        free(h);
        g_lock_free.Unlock();
        return 1;
    }
    char text[64];
    snprintf(text, sizeof text, "ptr:%lx", (unsigned long)(uintptr_t)ptr);
    zq_message_box(nullptr, text, "free unknown memory", MB_OK);
    g_lock_free.Unlock();
    // Both lines call zq_block_size on the unknown pointer, and each call shows its own "unknown
    // memory block" box.
    printf("free fail in %s %d size:%d\n", file, line, zq_block_size(ptr));
    zq_log("error!! zq_free1(%lx,%s,%d) size:%d", (unsigned long)(uintptr_t)ptr, file, line,
           zq_block_size(ptr));
    return 0;
}

void *zq_realloc1(void *ptr, int32_t size, const char *file, int32_t line) {
    make_lock(g_lock_realloc, g_lock_realloc_made, clear_realloc_lock);
    g_lock_realloc.Lock(".m3.");
    void *result = nullptr;
    // The registry is checked before the guard below is taken. std::mutex is not recursive, so
    // registry_has cannot run while it is held.
    if (ptr && size >= 0 && registry_has(ptr) && header_of(ptr)->marker == kLiveMarker) {
        block_header *old = header_of(ptr);
        int32_t old_size = old->size;
        // The registry entry moves with the block; hold its mutex across the move so a
        // concurrent zq_free1 of another block never sees a half-updated set.
        std::lock_guard<std::mutex> g(g_registry_mutex);
        block_header *h = (block_header *)realloc(old, (size_t)size + sizeof(block_header));
        if (!h) {
            // If realloc fails, a fresh block is tried. The header and the smaller of the old and
            // new sizes are copied into it. When both fail, the old block stays live and
            // registered.
            h = (block_header *)malloc((size_t)size + sizeof(block_header));
            if (h) {
                memcpy(h, old, sizeof(block_header) + (size_t)(old_size < size ? old_size : size));
                free(old);
            }
        }
        if (h) {
            // The set is used directly because its mutex is already held here. registry_remove
            // would lock it again.
            registry().erase(ptr);
            registry().insert(h + 1);
            // Only the difference is counted, so a later free balances. A 100-byte block adds 108;
            // shrunk to 40 it counts 48, and freeing it adds 48 to free_size.
            g_alloc_size.fetch_add(size - old_size);
            h->size = size;
            result = h + 1;
        }
    }
    g_lock_realloc.Unlock();
    if (!result) {
        printf("realloc fail in %s %d\n", file, line);
        zq_log("error!! zq_realloc1(%lx,%d,%s,%d)", (unsigned long)(uintptr_t)ptr, size, file, line);
    }
    return result;
}

zq_alloc_stats zq_alloc_get_stats() {
    return {g_live_blocks.load(), g_alloc_count.load(), g_free_count.load(), g_alloc_size.load(),
            g_free_size.load()};
}

// ---- log -----------------------------------------------------------------------------

void zq_log(const char *format, ...) {
    // The file is opened and closed on each call, so every line is on disk before zq_log returns.
    FILE *f = zq_os_fopen("log.txt", "a");
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fputs("\n", f);
    fclose(f);
}

// ---- threads -------------------------------------------------------------------------

static std::atomic<int32_t> g_thread_count{0};

ZQ_THREAD_HANDLE zq_begin_thread(void (*fn)(void *), void *arg) {
    // Counted before the thread can run, so it can never be uncounted first; taken
    // back when the start is refused.
    g_thread_count.fetch_add(1);
    ZQ_THREAD t = zq_os_thread_start(fn, arg);
    if (!t) g_thread_count.fetch_sub(1);
    return (ZQ_THREAD_HANDLE)t;
}

void zq_end_thread() {
    // The count drops before the thread exits, since nothing runs after zq_os_thread_exit.
    g_thread_count.fetch_sub(1);
    zq_os_thread_exit();
}

int32_t zq_thread_count() { return g_thread_count.load(); }

// ---- zlib ----------------------------------------------------------------------------

static int init_unz_lock() {
    g_lock_unz.Clear();
    zq_at_exit(clear_unz_lock);
    return 1;
}
// Dynamic initialization clears the lock and registers its exit handler before any zq_uncompress
// call in normal use.
static int g_unz_lock_ready = init_unz_lock();

bool zq_uncompress(uint8_t *dst, unsigned long *dst_len, const uint8_t *src, unsigned long src_len) {
    (void)g_unz_lock_ready;
    g_lock_unz.Lock(".unz.");
    uLongf len = *dst_len;
    int rc = uncompress(dst, &len, src, src_len);
    g_lock_unz.Unlock();
    // On failure dst_len keeps the capacity the caller passed in.
    if (rc == Z_OK) *dst_len = len;
    return rc == Z_OK;
}

// ---- strings -------------------------------------------------------------------------

void zq_str_upper(char *text) {
    for (unsigned char *p = (unsigned char *)text; *p; p++) {
        // A byte of 0x80 or above starts a two-byte character, and its second byte is left alone
        // even if it lies in 'a'..'z'. A lead byte right before the terminator stops the loop, so
        // the pointer never passes the 0.
        if (*p >= 0x80) {
            if (!p[1]) break;
            p++;
        } else if (*p >= 'a' && *p <= 'z') {
            *p = (unsigned char)(*p - 32);
        }
    }
}

// With size 4 and "hello", dst becomes "hel". A null src gives the empty text, and size 0 writes
// nothing.
void zq_str_copy(char *dst, size_t size, const char *src) {
    if (!size) return;
    size_t i = 0;
    if (src)
        for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
    dst[i] = 0;
}

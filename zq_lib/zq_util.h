// zq_util.h - the floor of the zq library: tracked memory, the log, ZQ_LOCK, library
// threads and the one entry into zlib.
//
// Every heap block of the library and the programs comes from zq_alloc and goes back
// through zq_free1; the counts are compared when the process ends and any imbalance is
// reported in message boxes. Live blocks are also kept in a registry beside the 8-byte
// header, so a pointer that is not a live block is recognised without reading memory
// that was already returned to the system allocator.
#ifndef ZQ_UTIL_H
#define ZQ_UTIL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#define ZQ_ALLOC(size) zq_alloc((int32_t)(size), __FILE__, __LINE__)
#define ZQ_FREE(ptr) zq_free1((ptr), __FILE__, __LINE__)
#define ZQ_REALLOC(ptr, size) zq_realloc1((ptr), (int32_t)(size), __FILE__, __LINE__)

void *zq_alloc(int32_t size, const char *file, int32_t line);
int zq_free1(void *ptr, const char *file, int32_t line);
void *zq_realloc1(void *ptr, int32_t size, const char *file, int32_t line);
int32_t zq_block_size(void *ptr);

// Counters of the allocator, for tests and diagnostics.
struct zq_alloc_stats {
    int32_t live_blocks, alloc_count, free_count, alloc_size, free_size;
};
zq_alloc_stats zq_alloc_get_stats();

// Appends one line (the formatted text and "\n") to "log.txt".
void zq_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A lock of two interlocked counters, taken by polling with short sleeps. Zero-filled
// storage is a free lock. Marking it busy (holders up without waiting) is how workers
// guard their callbacks and rings; the normal take waits until holders is 0.
struct ZQ_LOCK {
    std::atomic<int32_t> holders;
    std::atomic<int32_t> waiters;

    void Clear();
    // timeout_ms -1 waits for ever; abort_fn returning 0 gives the wait up.
    int Lock(const char *name, int32_t timeout_ms = -1, int (*abort_fn)(void *) = nullptr,
             void *abort_arg = nullptr);
    void Unlock();
    void MarkBusy() { holders.fetch_add(1); }
    void UnmarkBusy() { holders.fetch_sub(1); }
};

// Library threads, counted so the memory report can wait for them.
typedef uintptr_t ZQ_THREAD_HANDLE;
ZQ_THREAD_HANDLE zq_begin_thread(void (*fn)(void *), void *arg);
[[noreturn]] void zq_end_thread();  // the thread's last act
int32_t zq_thread_count();

// Under the ".unz." lock: zlib's one-call uncompress. dst_len is the capacity on entry
// and the produced length on success.
bool zq_uncompress(uint8_t *dst, unsigned long *dst_len, const uint8_t *src, unsigned long src_len);

// Upper-cases a-z in place; a byte of 0x80 or above skips the byte after it.
void zq_str_upper(char *text);

// Bounded copy: at most size-1 bytes and always a terminator (size > 0).
void zq_str_copy(char *dst, size_t size, const char *src);

#endif

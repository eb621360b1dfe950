// POSIX backend: time, files, threads and exit handlers.
#include "zq_platform.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

// Monotonic milliseconds cut to 32 bits, so the count wraps about every 49.7 days. Intervals must
// be taken by unsigned subtraction.
uint32_t zq_tick_count() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void zq_sleep(uint32_t ms) {
    // A zero wait gives up the processor instead of sleeping.
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    // After an interruption nanosleep leaves the remaining time in ts, so the loop waits only for
    // what is left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int zq_at_exit(void (*fn)()) { return atexit(fn) == 0 ? 1 : 0; }

// '\' separates directories in the system's paths; the OS sees '/'.
static std::string os_path(const char *path) {
    std::string p(path ? path : "");
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

int zq_os_file_exists(const char *path) {
    struct stat st;
    return stat(os_path(path).c_str(), &st) == 0 ? 1 : 0;
}

int zq_os_file_delete(const char *path) {
    std::string p = os_path(path);
    struct stat st;
    // lstat makes a symbolic link be removed itself rather than what it points to. Directories are
    // refused.
    if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return unlink(p.c_str()) == 0 ? 1 : 0;
}

int zq_os_make_dir(const char *path) { return mkdir(os_path(path).c_str(), 0777) == 0 ? 1 : 0; }

FILE *zq_os_fopen(const char *path, const char *mode) { return fopen(os_path(path).c_str(), mode); }

namespace {
struct thread_start {
    void (*fn)(void *);
    void *arg;
};
// The heap block only carries fn and arg across pthread_create. They are copied before it is
// freed.
void *thread_main(void *p) {
    thread_start s = *(thread_start *)p;
    delete (thread_start *)p;
    s.fn(s.arg);
    return nullptr;
}
}  // namespace

ZQ_THREAD zq_os_thread_start(void (*fn)(void *), void *arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    // Detached, so the thread is never joined. The handle is the pthread_t cast, and 0 means
    // failure.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    thread_start *s = new thread_start{fn, arg};
    pthread_t t;
    int rc = pthread_create(&t, &attr, thread_main, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete s;
        return 0;
    }
    return (ZQ_THREAD)t;
}

void zq_os_thread_exit() { pthread_exit(nullptr); }

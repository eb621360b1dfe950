// ZQ_FILE, the path utilities, the open-file counter and its exit check.
#include "zq_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "zq_filepkg.h"
#include "zq_platform.h"
#include "zq_util.h"

namespace {

const int32_t kPathSize = 256;  // paths the package fallback can work on, with the 0

std::atomic<int32_t> g_open_files{0};
std::atomic<int> g_check_registered{0};

void open_file_check() {
    if (g_open_files.load() != 0) zq_message_box(nullptr, "Some file is not close", "error", MB_OK);
}

void count_open() {
    int expected = 0;
    if (g_check_registered.compare_exchange_strong(expected, 1)) zq_at_exit(open_file_check);
    g_open_files.fetch_add(1);
}

int stream_get_byte(void *stream) { return fgetc((FILE *)stream); }

ZQ_FILEPKG *reader_of(const ZQ_FILE *f) { return (ZQ_FILEPKG *)f->handle; }

}  // namespace

int32_t zq_open_file_count() { return g_open_files.load(); }

int ZQ_FILE::New(const char *path) {
    if (!path) return 0;
    FILE *f = zq_os_fopen(path, "w+b");
    if (!f) {
        zq_make_dirs(path);
        f = zq_os_fopen(path, "w+b");
    }
    if (!f) return 0;  // the object is left as it was
    handle = f;
    in_package = 0;
    count_open();
    return 1;
}

int ZQ_FILE::OpenRO(const char *path) {
    if (!path) return 0;
    FILE *f = zq_os_fopen(path, "rb");
    if (f) {
        handle = f;
        in_package = 0;
        count_open();
        return 1;
    }

    // dir\sub\x.txt is looked for as member x.txt of dir\sub.zqpkg. A path or package
    // name that does not fit the work buffer is refused rather than cut, since a cut
    // name could name another file.
    size_t len = strlen(path);
    if (len >= (size_t)kPathSize) return 0;
    char work[kPathSize];
    memcpy(work, path, len + 1);
    char *slash = strrchr(work, '\\');
    if (!slash) return 0;
    char member[kPathSize];
    zq_str_copy(member, sizeof member, slash + 1);
    size_t dir_len = (size_t)(slash - work);
    if (dir_len + strlen(ZQPKG_EXTENSION) >= (size_t)kPathSize) return 0;
    memcpy(slash, ZQPKG_EXTENSION, strlen(ZQPKG_EXTENSION) + 1);

    void *mem = ZQ_ALLOC(sizeof(ZQ_FILEPKG));
    if (!mem) return 0;
    ZQ_FILEPKG *reader = new (mem) ZQ_FILEPKG();
    if (!reader->Open(work, member)) {
        ZQ_FREE(reader);
        return 0;
    }
    handle = reader;
    in_package = 1;
    count_open();
    return 1;
}

int ZQ_FILE::Close() {
    if (!handle) return 0;
    g_open_files.fetch_sub(1);
    int ok;
    if (in_package) {
        ZQ_FILEPKG *reader = reader_of(this);
        ok = reader->file.Close();
        ZQ_FREE(reader);
    } else {
        FILE *f = (FILE *)handle;
        int flushed = fflush(f) == 0;
        ok = fclose(f) == 0 && flushed;
    }
    // The stream is gone whatever fclose reported, so the object is closed either way;
    // keeping the handle would only invite a second fclose of a dead stream.
    handle = nullptr;
    in_package = 0;
    return ok;
}

int32_t ZQ_FILE::Size() {
    if (!handle) return 0;
    if (in_package) return reader_of(this)->size;
    FILE *f = (FILE *)handle;
    long pos = ftell(f);
    if (pos < 0 || fseek(f, 0, SEEK_END) != 0) return 0;
    long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    if (end < 0) return 0;
    return end > (long)INT32_MAX ? INT32_MAX : (int32_t)end;
}

int ZQ_FILE::Seek(int32_t pos) {
    if (!handle) return 0;
    if (in_package) return reader_of(this)->Seek(pos);
    return fseek((FILE *)handle, pos, SEEK_SET) == 0 ? 1 : 0;
}

int32_t ZQ_FILE::Read(void *buffer, int32_t n) {
    if (!handle || !buffer || n <= 0) return 0;
    if (in_package) return reader_of(this)->Read(buffer, n);
    return (int32_t)fread(buffer, 1, (size_t)n, (FILE *)handle);
}

int32_t ZQ_FILE::Write(const void *buffer, int32_t n) {
    if (!handle || in_package || !buffer || n <= 0) return 0;
    FILE *f = (FILE *)handle;
    int32_t total = 0;
    for (int calls = 0; calls < 101 && total < n; calls++)
        total += (int32_t)fwrite((const char *)buffer + total, 1, (size_t)(n - total), f);
    return total;
}

int ZQ_FILE::ReadLine(char *buffer, int32_t size) {
    if (!handle) return 0;
    if (in_package) return reader_of(this)->ReadLine(buffer, size);
    return zq_read_line(stream_get_byte, handle, buffer, size);
}

int zq_read_line(int (*get_byte)(void *), void *source, char *buffer, int32_t size) {
    // Room for at least one byte and the terminator; a smaller buffer could only ever
    // take empty lines and would swallow the data byte by byte.
    if (!buffer || size < 2) return 0;
    int c = get_byte(source);
    if (c < 0) return 0;
    int32_t stored = 0;
    int seen_cr = 0;
    for (;;) {
        if (c == 13 || c == 10) {
            // A line end right at the start is the LF of the previous CR LF (dropped),
            // unless a CR came first: then it closes an empty line.
            if (stored > 0 || seen_cr) break;
            if (c == 13) seen_cr = 1;
        } else {
            buffer[stored++] = (char)c;
            if (stored >= size - 1) break;
        }
        c = get_byte(source);
        if (c < 0) break;
    }
    buffer[stored] = 0;
    return 1;
}

int zq_file_exists(const char *path) { return path && zq_os_file_exists(path) ? 1 : 0; }

int zq_file_delete(const char *path) { return path && zq_os_file_delete(path) ? 1 : 0; }

void zq_make_dirs(const char *path) {
    if (!path) return;
    // Each directory along the path is created from a bounded copy of its prefix.
    char work[1024];
    size_t len = strlen(path);
    if (len >= sizeof work) return;
    memcpy(work, path, len + 1);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)work[i];
        if (c >= 0x80) {
            // First byte of a double-byte character: its second byte is never a separator.
            if (i + 1 < len) i++;
            continue;
        }
        if (c == '\\' || c == '/') {
            work[i] = 0;
            if (i > 0) zq_os_make_dir(work);
            work[i] = (char)c;
        }
    }
}

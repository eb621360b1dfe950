// ZQ_KEYFILE: key=value settings files held as packed records in one tracked block.
//
// File form: one pair per line, key and value separated by the first '=' (the second
// byte of a double-byte character is never taken for it), both trimmed of blanks and
// tabs; a line without '=' or with an empty key or value is ignored. There are no
// comments, sections, quotes or escapes. Lines are read 1023 bytes at a time, so a
// longer line is taken as several lines.
//
// Record, packed without alignment: int32 length (machine order, the whole record),
// key, 0, value, 0.
#include "zq_keyfile.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zq_file.h"
#include "zq_util.h"

namespace {

const int32_t kTextSize = 1024;  // a line, a key, a value or a looked-up name, with the 0
const int32_t kMinRecord = 4 + 2 + 2;  // non-empty key and value with their terminators

int is_blank(char c) { return c == ' ' || c == '\t'; }

int32_t record_length(const char *record) {
    int32_t length;
    memcpy(&length, record, sizeof length);
    return length;
}

}  // namespace

int32_t zq_str_trim(const char *text, char *out, int32_t out_size) {
    const char *begin = text ? text : "";
    while (is_blank(*begin)) begin++;
    size_t len = strlen(begin);
    while (len > 0 && is_blank(begin[len - 1])) len--;
    if (out && out_size > 0) {
        size_t copy = len < (size_t)(out_size - 1) ? len : (size_t)(out_size - 1);
        memcpy(out, begin, copy);
        out[copy] = 0;
    }
    return len > (size_t)INT32_MAX ? INT32_MAX : (int32_t)len;
}

// Offset of the record whose key equals the trimmed name, or -1.
static int32_t find_record(const ZQ_KEYFILE *keys, const char *name) {
    char wanted[kTextSize];
    int32_t len = zq_str_trim(name, wanted, sizeof wanted);
    if (len == 0 || len >= kTextSize) return -1;  // a longer name equals no stored key
    int32_t offset = 0;
    while (keys->buffer && offset + kMinRecord <= keys->used) {
        int32_t length = record_length(keys->buffer + offset);
        if (length < kMinRecord || length > keys->used - offset) break;
        if (strncmp(keys->buffer + offset + 4, wanted, 9999) == 0) return offset;
        offset += length;
    }
    return -1;
}

int ZQ_KEYFILE::Load(const char *path) {
    ZQ_FILE file;
    if (!file.OpenRO(path)) return 0;
    char line[kTextSize];
    while (file.ReadLine(line, sizeof line)) {
        char *equals = nullptr;
        for (char *p = line; *p; p++) {
            if ((unsigned char)*p >= 0x80) {
                if (p[1]) p++;
            } else if (*p == '=') {
                equals = p;
                break;
            }
        }
        if (!equals) continue;
        *equals = 0;
        Set(line, equals + 1);
    }
    file.Close();
    return 1;
}

int ZQ_KEYFILE::GetString(const char *key, char *out, int32_t out_size) {
    if (!out || out_size < 1) return 0;
    int32_t offset = find_record(this, key);
    if (offset < 0) return 0;
    const char *stored_key = buffer + offset + 4;
    zq_str_copy(out, (size_t)out_size, stored_key + strlen(stored_key) + 1);
    return 1;
}

int ZQ_KEYFILE::GetInt(const char *key, int32_t *out) {
    char value[kTextSize];
    if (!GetString(key, value, sizeof value)) return 0;
    if (out) *out = atoi(value);
    return 1;
}

int ZQ_KEYFILE::GetFloat(const char *key, float *out) {
    char value[kTextSize];
    if (!GetString(key, value, sizeof value)) return 0;
    double d = atof(value);
    // Out of float range the conversion is undefined; give the infinity it rounds to.
    if (d > FLT_MAX) d = HUGE_VAL;
    if (d < -FLT_MAX) d = -HUGE_VAL;
    if (out) *out = (float)d;
    return 1;
}

void ZQ_KEYFILE::Release() {
    if (buffer) ZQ_FREE(buffer);
    buffer = nullptr;
    capacity = 0;
    used = 0;
}

int ZQ_KEYFILE::Set(const char *key, const char *value) {
    char k[kTextSize], v[kTextSize];
    int32_t key_len = zq_str_trim(key, k, sizeof k);
    int32_t value_len = zq_str_trim(value, v, sizeof v);
    if (key_len == 0 || value_len == 0 || key_len >= kTextSize || value_len >= kTextSize) return 0;

    int32_t length = key_len + value_len + 6;
    // Room is made before the old record goes, so a failed allocation loses nothing.
    int32_t old = find_record(this, k);
    int32_t old_length = old >= 0 ? record_length(buffer + old) : 0;
    if (capacity - (used - old_length) < length) {
        if (capacity > INT32_MAX / 2) return 0;
        int32_t grown = 2 * (capacity > length ? capacity : length);
        char *bigger = buffer ? (char *)ZQ_REALLOC(buffer, grown) : (char *)ZQ_ALLOC(grown);
        if (!bigger) return 0;
        buffer = bigger;
        capacity = grown;
    }
    Remove(k);

    char *record = buffer + used;
    memcpy(record, &length, sizeof length);
    memcpy(record + 4, k, (size_t)key_len + 1);
    memcpy(record + 4 + key_len + 1, v, (size_t)value_len + 1);
    used += length;
    return 1;
}

int ZQ_KEYFILE::Remove(const char *key) {
    int32_t offset = find_record(this, key);
    if (offset < 0) return 0;
    int32_t length = record_length(buffer + offset);
    memmove(buffer + offset, buffer + offset + length, (size_t)(used - offset - length));
    used -= length;
    return 1;
}

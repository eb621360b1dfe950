// zq_keyfile.h - settings files of key=value lines, held in memory.
//
// Pairs are kept as packed records (int32 length, key, 0, value, 0) in one tracked
// block that grows by doubling. Keys and values are trimmed of blanks and tabs and
// compared byte for byte. Loading a second file adds its pairs; a key stored again
// replaces its earlier value.
#ifndef ZQ_KEYFILE_H
#define ZQ_KEYFILE_H

#include <cstdint>

struct ZQ_KEYFILE {
    char *buffer = nullptr;
    int32_t capacity = 0;
    int32_t used = 0;

    ZQ_KEYFILE() = default;
    ~ZQ_KEYFILE() { Release(); }
    ZQ_KEYFILE(const ZQ_KEYFILE &) = delete;
    ZQ_KEYFILE &operator=(const ZQ_KEYFILE &) = delete;

    int Load(const char *path);  // 1 when the file could be opened
    // Copies the value into out (out_size bytes, always terminated, cut to fit);
    // 0 and out untouched when the key is not held (or out_size < 1).
    int GetString(const char *key, char *out, int32_t out_size);
    int GetInt(const char *key, int32_t *out);  // atoi of the value
    int GetFloat(const char *key, float *out);  // atof of the value
    void Release();
    int Set(const char *key, const char *value);
    int Remove(const char *key);
};

// Trims leading and trailing blanks and tabs of text into out (out_size bytes, always
// terminated). Returns the length of the trimmed text; when that is out_size or more,
// out holds only its first out_size-1 bytes.
int32_t zq_str_trim(const char *text, char *out, int32_t out_size);

#endif

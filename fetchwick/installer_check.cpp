// The signed installer file and its check.
//
// File form: the installer bytes, then an 80-byte trailer:
//
//   offset  size  content
//        0    64  Ed25519ph signature (libsodium crypto_sign_final_create) of the
//                 installer bytes, i.e. of exactly the bytes before the trailer
//       64     8  length of the signed bytes, little-endian uint64
//       72     8  magic "ZQSIG001"
//
// A file is accepted only when it ends with a trailer, the length field equals the
// number of bytes before the trailer, and the signature verifies under one of the
// publisher keys. The length is not covered by the signature, so it is checked against
// the bytes actually read, never trusted to say where the installer ends.
#include "installer_check.h"

#include <sodium.h>

#include <cstring>

#include "zq_platform.h"

#ifndef FETCHWICK_PUBLISHER_KEYS
#define FETCHWICK_PUBLISHER_KEYS ""
#endif

const char *fetchwick_publisher_keys() { return FETCHWICK_PUBLISHER_KEYS; }

void zq_sig_trailer_write(const ZQ_SIG_TRAILER *trailer, uint8_t bytes[ZQ_SIG_TRAILER_SIZE]) {
    memcpy(bytes, trailer->signature, ZQ_SIG_SIGNATURE_SIZE);
    for (int i = 0; i < 8; i++) bytes[64 + i] = (uint8_t)(trailer->signed_length >> (8 * i));
    memcpy(bytes + 72, ZQ_SIG_MAGIC, 8);
}

int zq_sig_trailer_read(const uint8_t bytes[ZQ_SIG_TRAILER_SIZE], ZQ_SIG_TRAILER *trailer) {
    if (memcmp(bytes + 72, ZQ_SIG_MAGIC, 8) != 0) return 0;
    memcpy(trailer->signature, bytes, ZQ_SIG_SIGNATURE_SIZE);
    trailer->signed_length = 0;
    for (int i = 0; i < 8; i++) trailer->signed_length |= (uint64_t)bytes[64 + i] << (8 * i);
    return 1;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int zq_sig_from_hex(const char *hex, int32_t hex_length, uint8_t *out, int32_t size) {
    if (hex_length != 2 * size) return 0;
    for (int32_t i = 0; i < size; i++) {
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return 0;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return 1;
}

int zq_sig_to_hex(const uint8_t *bytes, int32_t size, char *text, int32_t text_size) {
    static const char digits[] = "0123456789abcdef";
    if (size < 0 || text_size < 2 * size + 1) return 0;
    for (int32_t i = 0; i < size; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[2 * size] = 0;
    return 1;
}

static int is_key_separator(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t'; }

int32_t zq_sig_parse_keys(const char *list, uint8_t (*keys)[ZQ_SIG_KEY_SIZE], int32_t max_keys) {
    int32_t count = 0;
    const char *p = list ? list : "";
    while (*p && count < max_keys) {
        while (*p && is_key_separator(*p)) p++;
        const char *start = p;
        while (*p && !is_key_separator(*p)) p++;
        if (p > start && zq_sig_from_hex(start, (int32_t)(p - start), keys[count], ZQ_SIG_KEY_SIZE)) count++;
    }
    return count;
}

int zq_sig_check_stream(FILE *in, const uint8_t (*keys)[ZQ_SIG_KEY_SIZE], int32_t key_count, FILE *copy) {
    if (sodium_init() < 0) return ZQ_SIG_FILE_ERROR;
    crypto_sign_state state;
    crypto_sign_init(&state);

    // The last 80 bytes read so far are held back: only at the end of the file is it
    // known that they are the trailer and not installer bytes.
    static const int32_t kPiece = 16384;
    uint8_t buffer[kPiece + ZQ_SIG_TRAILER_SIZE];
    size_t held = 0;
    uint64_t signed_bytes = 0;
    for (;;) {
        size_t n = fread(buffer + held, 1, kPiece, in);
        if (n == 0) break;
        size_t total = held + n;
        if (total > ZQ_SIG_TRAILER_SIZE) {
            size_t out = total - ZQ_SIG_TRAILER_SIZE;
            crypto_sign_update(&state, buffer, out);
            if (copy && fwrite(buffer, 1, out, copy) != out) return ZQ_SIG_FILE_ERROR;
            signed_bytes += out;
            memmove(buffer, buffer + out, ZQ_SIG_TRAILER_SIZE);
            held = ZQ_SIG_TRAILER_SIZE;
        } else {
            held = total;
        }
    }
    if (ferror(in)) return ZQ_SIG_FILE_ERROR;

    ZQ_SIG_TRAILER trailer;
    if (held < ZQ_SIG_TRAILER_SIZE || !zq_sig_trailer_read(buffer, &trailer)) return ZQ_SIG_INVALID;
    if (trailer.signed_length != signed_bytes) return ZQ_SIG_INVALID;
    for (int32_t i = 0; i < key_count; i++) {
        // Finishing a check consumes the hash state, so each key gets its own copy.
        crypto_sign_state attempt = state;
        if (crypto_sign_final_verify(&attempt, trailer.signature, keys[i]) == 0) return ZQ_SIG_VALID;
    }
    return ZQ_SIG_INVALID;
}

// The file name of path: what follows its last '\' or '/'.
static const char *base_name(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

int verify_installer_with_keys(const char *path, const char *key_list, char *start_path,
                               int32_t start_path_size) {
    if (start_path && start_path_size > 0) start_path[0] = 0;
    if (!path || !start_path || start_path_size <= 0) return 0;

    uint8_t keys[ZQ_SIG_MAX_KEYS][ZQ_SIG_KEY_SIZE];
    int32_t key_count = zq_sig_parse_keys(key_list, keys, ZQ_SIG_MAX_KEYS);
    if (key_count == 0) {
        printf("%s: no publisher key is configured, the installer is refused\n", path);
        return 0;
    }

    FILE *in = zq_os_fopen(path, "rb");
    if (!in) {
        printf("%s: cannot be read\n", path);
        return 0;
    }
    char prefix[512];
    int n = snprintf(prefix, sizeof prefix, "%s-verified-", path);
    char copy_path[600];
    FILE *copy = nullptr;
    if (n > 0 && n < (int)sizeof prefix)
        copy = zq_os_create_private_file(prefix, base_name(path), copy_path, sizeof copy_path);
    if (!copy) {
        printf("%s: no private copy could be made\n", path);
        fclose(in);
        return 0;
    }

    int outcome = zq_sig_check_stream(in, keys, key_count, copy);
    fclose(in);
    if (fclose(copy) != 0 && outcome == ZQ_SIG_VALID) outcome = ZQ_SIG_FILE_ERROR;
    if (outcome == ZQ_SIG_VALID && (int32_t)strlen(copy_path) >= start_path_size) outcome = ZQ_SIG_FILE_ERROR;
    if (outcome == ZQ_SIG_VALID && !zq_os_seal_private_file(copy_path, 1)) outcome = ZQ_SIG_FILE_ERROR;
    if (outcome != ZQ_SIG_VALID) {
        printf("%s: %s\n", path,
               outcome == ZQ_SIG_INVALID ? "no valid publisher signature" : "the checked copy could not be written");
        zq_os_seal_private_file(copy_path, 0);
        return 0;
    }
    snprintf(start_path, (size_t)start_path_size, "%s", copy_path);
    return 1;
}

int verify_installer(const char *path, char *start_path, int32_t start_path_size) {
    return verify_installer_with_keys(path, fetchwick_publisher_keys(), start_path, start_path_size);
}

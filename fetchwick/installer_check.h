// installer_check.h - the publisher's signature on the installer, and its check.
//
// "update.exe" arrives over plain HTTP, so only its signature makes it safe to start.
// The signature is Ed25519ph over the installer bytes, carried in an 80-byte trailer
// after them (format at the top of installer_check.cpp). The same trailer reader and
// writer serve the check in fetchwick and the zqsign tool.
//
// The check and the start concern the same bytes: the installer is read once, and
// exactly the bytes that were hashed are written to a fresh private copy; only that
// copy, once verified and made executable, is handed back for starting.
#ifndef FETCHWICK_INSTALLER_CHECK_H
#define FETCHWICK_INSTALLER_CHECK_H

#include <cstdint>
#include <cstdio>

#define ZQ_SIG_SIGNATURE_SIZE 64
#define ZQ_SIG_KEY_SIZE 32         // Ed25519 public key
#define ZQ_SIG_SECRET_KEY_SIZE 64  // Ed25519 secret key (seed and public key)
#define ZQ_SIG_TRAILER_SIZE 80
#define ZQ_SIG_MAGIC "ZQSIG001"
#define ZQ_SIG_MAX_KEYS 16

struct ZQ_SIG_TRAILER {
    uint8_t signature[ZQ_SIG_SIGNATURE_SIZE];
    uint64_t signed_length;  // bytes before the trailer
};

// The 80 trailer bytes from a trailer record, and back. Reading gives 0 when the magic
// is not there (the bytes are no trailer).
void zq_sig_trailer_write(const ZQ_SIG_TRAILER *trailer, uint8_t bytes[ZQ_SIG_TRAILER_SIZE]);
int zq_sig_trailer_read(const uint8_t bytes[ZQ_SIG_TRAILER_SIZE], ZQ_SIG_TRAILER *trailer);

// Hex text to bytes: exactly 2 * size hex digits, nothing else. 1 on success.
int zq_sig_from_hex(const char *hex, int32_t hex_length, uint8_t *out, int32_t size);
// Bytes to lower-case hex; text needs 2 * size + 1 bytes. 1 on success.
int zq_sig_to_hex(const uint8_t *bytes, int32_t size, char *text, int32_t text_size);

// The public keys of a key list: hex keys separated by ';' (blanks, tabs and ',' also
// separate). Entries that are not a 64-digit hex key are skipped. Returns how many
// keys were stored in keys (at most max_keys).
int32_t zq_sig_parse_keys(const char *list, uint8_t (*keys)[ZQ_SIG_KEY_SIZE], int32_t max_keys);

// Outcomes of a check, also zqsign's exit codes.
#define ZQ_SIG_VALID 0
#define ZQ_SIG_INVALID 1     // no trailer, a length that disagrees, or no key's signature
#define ZQ_SIG_FILE_ERROR 3  // the file could not be read or the copy not written

// Reads a signed file from in, once and front to back: hashes the bytes before the
// trailer and, when copy is not null, writes exactly those bytes to it; then checks the
// trailer against each of the key_count keys.
int zq_sig_check_stream(FILE *in, const uint8_t (*keys)[ZQ_SIG_KEY_SIZE], int32_t key_count,
                        FILE *copy);

// The publisher keys this build was configured with (possibly empty).
const char *fetchwick_publisher_keys();

// 1 when the file at path carries a valid signature of one of the build's publisher
// keys; start_path then names the verified, executable copy of the signed bytes, in a
// fresh private directory beside path. 0 otherwise, with no copy left behind. A build
// without publisher keys refuses every installer.
int verify_installer(const char *path, char *start_path, int32_t start_path_size);

// The same check against an explicit key list (the form of zq_sig_parse_keys).
int verify_installer_with_keys(const char *path, const char *key_list, char *start_path,
                               int32_t start_path_size);

#endif

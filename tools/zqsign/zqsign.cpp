// zqsign - the publisher's side of the installer signature.
//
//   zqsign keygen OUT_BASE             OUT_BASE.pub (public key, hex) and OUT_BASE.key
//                                      (secret key, hex, mode 0600); never overwrites
//   zqsign sign SECRET_KEY_FILE FILE   appends the signature trailer to FILE
//   zqsign verify PUBLIC_KEY FILE      PUBLIC_KEY: the hex key or a .pub file
//
// Exit codes: 0 ok, 1 bad or missing signature, 2 usage, 3 file or key error (an
// already signed file given to sign counts as a file error). The trailer is read and
// written by the same code as fetchwick's check (fetchwick/installer_check.cpp).
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "installer_check.h"

namespace {

// main returns these values directly as the process exit status.
enum { kOk = 0, kBadSignature = 1, kUsage = 2, kFileError = 3 };

int usage() {
    fprintf(stderr,
            "usage: zqsign keygen OUT_BASE\n"
            "       zqsign sign SECRET_KEY_FILE FILE\n"
            "       zqsign verify PUBLIC_KEY FILE   (PUBLIC_KEY: hex key or .pub file)\n");
    return kUsage;
}

int fail(int code, const std::string &message) {
    fprintf(stderr, "zqsign: %s\n", message.c_str());
    return code;
}

// Strips spaces, tabs, CR and LF from both ends, so a key file ending in a newline decodes; empty
// or all-blank text gives "".
std::string trim(const std::string &text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// Reads the whole file as binary bytes. It returns false only when the file cannot be opened or
// the stream reports a hard error, so an empty file succeeds with empty text.
bool read_text_file(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

// Creates path with mode 0600, refusing to replace anything already there.
bool write_new_private_file(const std::string &path, const std::string &text) {
    // O_EXCL makes the open fail when anything already exists at path, so an earlier key is never
    // replaced.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // One write call; a short write counts as failure.
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    if (close(fd) != 0) ok = false;
    // A half-written file is removed so that a retry is not refused by the O_EXCL check.
    if (!ok) unlink(path.c_str());
    return ok;
}

// Writes the secret key first, then the public key; if the public file fails, the key file is
// removed so that a lone secret key is not left behind. Each hex buffer holds two characters per
// byte plus the terminator.
int keygen(const std::string &base) {
    uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    char pk_hex[2 * sizeof pk + 1], sk_hex[2 * sizeof sk + 1];
    zq_sig_to_hex(pk, sizeof pk, pk_hex, sizeof pk_hex);
    zq_sig_to_hex(sk, sizeof sk, sk_hex, sizeof sk_hex);
    std::string key_path = base + ".key", pub_path = base + ".pub";
    bool key_ok = write_new_private_file(key_path, std::string(sk_hex) + "\n");
    // Both secret buffers are wiped before either result is acted on, so no return path leaves
    // them in memory.
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(sk_hex, sizeof sk_hex);
    if (!key_ok) return fail(kFileError, "cannot create " + key_path + " (it must not exist yet)");
    std::ofstream pub(pub_path, std::ios::binary);
    pub << pk_hex << "\n";
    pub.close();
    // Checked after close so that an error while flushing is caught too.
    if (!pub) {
        unlink(key_path.c_str());
        return fail(kFileError, "cannot write " + pub_path);
    }
    printf("public key %s\nwritten to %s; secret key written to %s\n", pk_hex, pub_path.c_str(), key_path.c_str());
    return kOk;
}

// Hashes FILE in pieces with libsodium's multi-part signing API, remembers its last bytes, refuses
// a file that already ends in a trailer, and appends a trailer holding the signature and the
// number of bytes signed.
int sign(const std::string &key_file, const std::string &path) {
    std::string text;
    if (!read_text_file(key_file, &text)) return fail(kFileError, "cannot read secret key file " + key_file);
    text = trim(text);
    uint8_t sk[crypto_sign_SECRETKEYBYTES];
    bool key_ok = zq_sig_from_hex(text.data(), (int32_t)text.size(), sk, sizeof sk);
    // The hex text is wiped whether or not decoding worked.
    sodium_memzero(&text[0], text.size());
    if (!key_ok) return fail(kFileError, key_file + " holds no hex Ed25519 secret key");

    // "r+b" keeps the contents, so the same stream is read for hashing and then appended to.
    FILE *f = fopen(path.c_str(), "r+b");
    if (!f) {
        sodium_memzero(sk, sizeof sk);
        return fail(kFileError, "cannot open " + path);
    }
    crypto_sign_state state;
    crypto_sign_init(&state);
    uint8_t piece[16384];
    uint8_t tail[ZQ_SIG_TRAILER_SIZE] = {};  // the last bytes read, to spot an earlier trailer
    uint64_t length = 0;
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, f)) > 0) {
        crypto_sign_update(&state, piece, n);
        // Keeps the final trailer-sized window across reads: with a tail of T bytes and a last
        // read of 30 bytes (30 < T), the newest T - 30 old bytes move to the front and the 30 new
        // bytes follow.
        if (n >= sizeof tail) {
            memcpy(tail, piece + n - sizeof tail, sizeof tail);
        } else {
            memmove(tail, tail + n, sizeof tail - n);
            memcpy(tail + sizeof tail - n, piece, n);
        }
        length += n;
    }
    int code = kOk;
    std::string message;
    ZQ_SIG_TRAILER trailer;
    if (ferror(f)) {
        code = kFileError;
        message = "cannot read " + path;
    } else if (length >= ZQ_SIG_TRAILER_SIZE && zq_sig_trailer_read(tail, &trailer)) {
        code = kFileError;
        message = path + " already ends with a signature trailer";
    } else {
        crypto_sign_final_create(&state, trailer.signature, nullptr, sk);
        trailer.signed_length = length;
        uint8_t bytes[ZQ_SIG_TRAILER_SIZE];
        zq_sig_trailer_write(&trailer, bytes);
        // The seek is also required between reading and writing on an update stream. The position
        // must equal the hashed length, so the trailer is appended exactly where the signed bytes
        // end.
        if (fseek(f, 0, SEEK_END) != 0 || ftell(f) != (long)length || fwrite(bytes, 1, sizeof bytes, f) != sizeof bytes) {
            code = kFileError;
            message = "cannot append the signature to " + path;
        }
    }
    sodium_memzero(sk, sizeof sk);
    // A close failure only replaces success, so an earlier message is kept.
    if (fclose(f) != 0 && code == kOk) {
        code = kFileError;
        message = "cannot append the signature to " + path;
    }
    if (code != kOk) return fail(code, message);
    printf("%s: signed %llu bytes\n", path.c_str(), (unsigned long long)length);
    return kOk;
}

int verify(const std::string &key_arg, const std::string &path) {
    // zq_sig_check_stream takes a list of keys with a count; here the list holds one key.
    uint8_t key[1][ZQ_SIG_KEY_SIZE];
    // The argument is tried first as hex text, then as the path of a key file.
    if (!zq_sig_from_hex(key_arg.data(), (int32_t)key_arg.size(), key[0], ZQ_SIG_KEY_SIZE)) {
        std::string text;
        if (!read_text_file(key_arg, &text))
            return fail(kFileError, key_arg + " is neither a hex public key nor a readable key file");
        text = trim(text);
        if (!zq_sig_from_hex(text.data(), (int32_t)text.size(), key[0], ZQ_SIG_KEY_SIZE))
            return fail(kFileError, key_arg + " holds no hex Ed25519 public key");
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return fail(kFileError, "cannot open " + path);
    int outcome = zq_sig_check_stream(f, key, 1, nullptr);
    fclose(f);
    if (outcome == ZQ_SIG_FILE_ERROR) return fail(kFileError, "cannot read " + path);
    // Every result other than a read error or a valid signature means exit code 1.
    if (outcome != ZQ_SIG_VALID) return fail(kBadSignature, path + ": bad or missing signature");
    printf("%s: signature valid\n", path.c_str());
    return kOk;
}

}  // namespace

int main(int argc, char **argv) {
    // libsodium must be started before any of its calls.
    if (sodium_init() < 0) return fail(kFileError, "libsodium could not start");
    // Argument counts must match exactly; anything else prints usage and returns 2.
    if (argc == 3 && strcmp(argv[1], "keygen") == 0) return keygen(argv[2]);
    if (argc == 4 && strcmp(argv[1], "sign") == 0) return sign(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "verify") == 0) return verify(argv[2], argv[3]);
    return usage();
}

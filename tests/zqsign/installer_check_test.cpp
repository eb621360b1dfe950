// The installer check: signatures made here with libsodium directly, from the file form
// alone (installer bytes, 64-byte Ed25519ph signature, little-endian uint64 length,
// "ZQSIG001"), are accepted; every change to such a file is refused; the copy handed
// back for starting holds exactly the signed bytes and is executable by its owner only.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installer_check.h"

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Turns each byte into two lowercase hex digits, high nibble first, so 0xA7 becomes "a7" and n
// bytes give 2n characters; this is the key form the check's key list takes.
std::string hex(const uint8_t *bytes, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[bytes[i] >> 4];
        s += d[bytes[i] & 15];
    }
    return s;
}

// Each instance makes a fresh random Ed25519 key pair; pk_hex gives the 32-byte public key as 64
// hex digits.
struct KeyPair {
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    uint8_t sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() { crypto_sign_keypair(pk, sk); }
    std::string pk_hex() const { return hex(pk, sizeof pk); }
};

// An independent signer: the trailer built by hand from its description.
std::string sign_independently(const std::string &installer, const KeyPair &key) {
    // libsodium's multi-part signing API is Ed25519ph, and only the installer bytes are fed to it,
    // so the signature covers nothing of the trailer that follows.
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, (const uint8_t *)installer.data(), installer.size());
    uint8_t sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, key.sk);
    std::string out = installer;
    out.append((const char *)sig, sizeof sig);
    uint64_t n = installer.size();
    // Writes the length least significant byte first: 5000 (0x1388) becomes 88 13 00 00 00 00 00
    // 00.
    for (int i = 0; i < 8; i++) out += (char)(uint8_t)(n >> (8 * i));
    // With the 64-byte signature and 8-byte length, the magic makes the trailer exactly 80 bytes.
    out += "ZQSIG001";
    return out;
}

std::string sample_installer(size_t size) {
    std::string s(size, 0);
    // Byte i is the low 8 bits of i*131+7, so byte 0 is 7 and byte 1 is 138; the content is varied
    // and the same on every run.
    for (size_t i = 0; i < size; i++) s[i] = (char)(i * 131 + 7);
    return s;
}

class InstallerCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // mkdtemp replaces the Xs to give each test its own directory; path_ is the installer's
        // place inside it.
        char tmpl[] = "/tmp/fetchwick_sig_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "update.exe").string();
    }
    // Also removes any start copies left inside the directory.
    void TearDown() override { fs::remove_all(dir_); }

    // Entries beside the installer other than the installer itself.
    int leftovers() {
        // The start copies live in a subdirectory of dir_, so after a refusal a count of 0 means
        // neither copy nor directory was left behind.
        int n = 0;
        for (auto &e : fs::directory_iterator(dir_))
            if (e.path().filename() != "update.exe") n++;
        return n;
    }
    int check(const std::string &keys, std::string *start = nullptr) {
        // Filled beforehand so a refusal that does not clear the start path fails the EXPECT_STREQ
        // below.
        char start_path[256] = "unchanged";
        int ok = verify_installer_with_keys(path_.c_str(), keys.c_str(), start_path, sizeof start_path);
        if (!ok) {
            EXPECT_STREQ(start_path, "");
        }
        if (start) *start = start_path;
        return ok;
    }

    fs::path dir_;
    std::string path_;
    KeyPair key_;
};

// The trailer is 80 bytes and a piece 16384: 16304 bytes of installer fill one piece exactly,
// 16303 end the trailer one byte short of it, 16305 push its last byte into the second piece; 0,
// 1, 79 and 80 test installers near the trailer's own size.
TEST_F(InstallerCheckTest, AcceptsAndStartsExactlyTheSignedBytes) {
    // Sizes around the reader's 16 KiB pieces, where the trailer straddles two reads.
    for (size_t size : {0u, 1u, 79u, 80u, 16303u, 16304u, 16305u, 16384u, 40000u}) {
        SCOPED_TRACE(size);
        const std::string installer = sample_installer(size);
        write_file(path_, sign_independently(installer, key_));
        std::string start;
        ASSERT_EQ(check(key_.pk_hex(), &start), 1);
        // The copy must hold the installer alone, without the trailer.
        EXPECT_EQ(read_file(start), installer);
        struct stat st;
        ASSERT_EQ(stat(start.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);  // runnable by its owner, nobody else
        ASSERT_EQ(stat(fs::path(start).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);  // a directory no one else can enter
        // The copy sits in a fresh subdirectory of the installer's directory and keeps the
        // installer's file name.
        EXPECT_EQ(fs::path(start).parent_path().parent_path(), dir_);
        EXPECT_EQ(fs::path(start).filename(), "update.exe");
        // Removed each round so copies from earlier sizes do not pile up in dir_.
        fs::remove_all(fs::path(start).parent_path());
    }
}

// Two checks of the same file must yield two different start paths, so a copy from one check is
// never reused by the next.
TEST_F(InstallerCheckTest, EachCheckGetsAFreshCopy) {
    write_file(path_, sign_independently("abc", key_));
    std::string first, second;
    ASSERT_EQ(check(key_.pk_hex(), &first), 1);
    ASSERT_EQ(check(key_.pk_hex(), &second), 1);
    EXPECT_NE(first, second);
}

TEST_F(InstallerCheckTest, RefusesEveryChangedFile) {
    const std::string installer = sample_installer(5000);
    const std::string good = sign_independently(installer, key_);
    const size_t n = installer.size();
    // Toggles the lowest bit of one byte of a copy of the good file; with n = 5000 the signature
    // is bytes 5000..5063, the length 5064..5071 and the magic 5072..5079.
    auto flip = [&](size_t at) {
        std::string s = good;
        s[at] ^= 0x01;
        return s;
    };
    KeyPair other;
    // "installer shortened" drops the first byte so the length field no longer matches; "shorter
    // than a trailer" keeps 79 bytes; the malformed keys are one with non-hex digits, one of 62
    // digits and one of 66.
    struct Case {
        const char *name;
        std::string file;
        std::string keys;
    } cases[] = {
        {"first installer byte flipped", flip(0), key_.pk_hex()},
        {"middle installer byte flipped", flip(n / 2), key_.pk_hex()},
        {"last installer byte flipped", flip(n - 1), key_.pk_hex()},
        {"signature byte flipped", flip(n + 10), key_.pk_hex()},
        {"length field changed", flip(n + 64), key_.pk_hex()},
        {"length field's high byte changed", flip(n + 71), key_.pk_hex()},
        {"magic changed", flip(n + 79), key_.pk_hex()},
        {"last byte cut off", good.substr(0, good.size() - 1), key_.pk_hex()},
        {"installer shortened", good.substr(1), key_.pk_hex()},
        {"bytes after the trailer", good + "x", key_.pk_hex()},
        {"no trailer at all", installer, key_.pk_hex()},
        {"shorter than a trailer", good.substr(good.size() - 79), key_.pk_hex()},
        {"empty file", "", key_.pk_hex()},
        {"signed by another key", sign_independently(installer, other), key_.pk_hex()},
        {"no keys configured", good, ""},
        {"only malformed keys", good, "zz;" + key_.pk_hex().substr(2) + ";" + key_.pk_hex() + "00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path_, c.file);
        // Whatever the check prints to standard output while refusing is captured and thrown away.
        testing::internal::CaptureStdout();
        EXPECT_EQ(check(c.keys), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(leftovers(), 0);  // a refused copy is removed with its directory
    }
}

TEST_F(InstallerCheckTest, AnyOfSeveralKeysAccepts) {
    KeyPair old_key, new_key;
    write_file(path_, sign_independently("payload", new_key));
    // Keys are separated by ';' and a match with any one of them is enough.
    EXPECT_EQ(check(old_key.pk_hex() + ";" + new_key.pk_hex()), 1);
    // Blanks around keys and an empty entry after a trailing ';' are tolerated.
    EXPECT_EQ(check(" " + new_key.pk_hex() + " ; " + old_key.pk_hex() + ";"), 1);
    testing::internal::CaptureStdout();
    // The old key alone did not sign this file, so it is refused.
    EXPECT_EQ(check(old_key.pk_hex()), 0);
    testing::internal::GetCapturedStdout();
}

// Nothing is written, so path_ names no file.
TEST_F(InstallerCheckTest, MissingInstallerIsRefused) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(check(key_.pk_hex()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(InstallerCheckTest, StartPathThatDoesNotFitIsRefused) {
    write_file(path_, sign_independently("payload", key_));
    // dir_ alone is 25 characters, so the copy's path cannot fit in 8 bytes; the check must refuse
    // and remove the copy it made.
    char small[8];
    testing::internal::CaptureStdout();
    EXPECT_EQ(verify_installer_with_keys(path_.c_str(), key_.pk_hex().c_str(), small, sizeof small), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(InstallerCheckTest, BuildWithoutPublisherKeysRefusesEveryInstaller) {
    // verify_installer checks against the keys built in; this test only runs when that list is
    // empty.
    if (fetchwick_publisher_keys()[0]) GTEST_SKIP() << "this build was configured with publisher keys";
    write_file(path_, sign_independently("payload", key_));
    char start[256];
    testing::internal::CaptureStdout();
    EXPECT_EQ(verify_installer(path_.c_str(), start, sizeof start), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(leftovers(), 0);
}

TEST(SignatureTrailer, RoundTripsAndNamesItsFields) {
    ZQ_SIG_TRAILER t;
    for (int i = 0; i < 64; i++) t.signature[i] = (uint8_t)i;
    t.signed_length = 0x0102030405060708ull;
    uint8_t bytes[ZQ_SIG_TRAILER_SIZE];
    zq_sig_trailer_write(&t, bytes);
    // The length 0x0102030405060708 is stored little-endian at offsets 64..71, so its lowest byte
    // comes first and its highest last.
    EXPECT_EQ(bytes[64], 0x08);  // little-endian
    EXPECT_EQ(bytes[71], 0x01);
    EXPECT_EQ(std::string((char *)bytes + 72, 8), "ZQSIG001");
    ZQ_SIG_TRAILER back;
    ASSERT_EQ(zq_sig_trailer_read(bytes, &back), 1);
    EXPECT_EQ(back.signed_length, t.signed_length);
    EXPECT_EQ(memcmp(back.signature, t.signature, 64), 0);
    // Changing the last magic byte makes reading the trailer fail.
    bytes[79] = '2';
    EXPECT_EQ(zq_sig_trailer_read(bytes, &back), 0);
}

}  // namespace

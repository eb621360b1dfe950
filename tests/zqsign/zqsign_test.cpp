// The zqsign tool, run as a program: its exit codes, its key files, and agreement with
// fetchwick's check and with an independent verifier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer_check.h"

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Strips only trailing CR and LF, so a key file's line ending does not count toward its length.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// code is the exit status, or -1 when the tool did not exit normally; out and err hold what it
// wrote.
struct ToolRun {
    int code;
    std::string out, err;
};

class ZqsignTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ZQ_BIN must be set by whoever runs the tests; without it every test in this fixture
        // fails in SetUp.
        const char *bin = getenv("ZQ_BIN");
        ASSERT_NE(bin, nullptr) << "ZQ_BIN names the build's bin/ folder";
        tool_ = fs::path(bin) / "zqsign";
        ASSERT_TRUE(fs::exists(tool_));
        char tmpl[] = "/tmp/zqsign_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool in a child process with standard output and error sent to files in dir_, waits
    // for it and returns its status and both texts.
    ToolRun run(const std::vector<std::string> &args) {
        fs::path out = dir_ / ".out", err = dir_ / ".err";
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char *> argv;
            std::string prog = tool_.string();
            argv.push_back(&prog[0]);
            // execv wants non-const char pointers, so the arguments are copied before their
            // addresses are taken.
            std::vector<std::string> copy = args;
            for (auto &a : copy) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            // Reached only when exec fails; _exit leaves the child without running the test
            // framework's exit handlers, and the status 127 shows up as the code.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
        // Removed so later runs and the key file checks see only the files the tool made.
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    // Builds a path inside the test's directory.
    std::string p(const std::string &name) { return (dir_ / name).string(); }

    fs::path tool_, dir_;
};

TEST_F(ZqsignTest, KeygenWritesHexKeysAndKeepsTheSecretPrivate) {
    // keygen NAME writes NAME.pub and NAME.key.
    ToolRun r = run({"keygen", p("pub")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string pub = trim(read_file(p("pub.pub")));
    std::string key = trim(read_file(p("pub.key")));
    // 64 hex digits are a 32-byte public key, 128 digits a 64-byte secret key.
    EXPECT_EQ(pub.size(), 64u);
    EXPECT_EQ(key.size(), 128u);
    uint8_t pk[32], sk[64];
    ASSERT_EQ(zq_sig_from_hex(pub.data(), (int32_t)pub.size(), pk, 32), 1);
    ASSERT_EQ(zq_sig_from_hex(key.data(), (int32_t)key.size(), sk, 64), 1);
    // A libsodium secret key is the 32-byte seed followed by the public key, so its second half
    // must equal the .pub file.
    EXPECT_EQ(memcmp(sk + 32, pk, 32), 0);  // the pair belongs together
    struct stat st;
    ASSERT_EQ(stat(p("pub.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r.out.find(key), std::string::npos);
    EXPECT_EQ(r.err.find(key), std::string::npos);
    // The first 64 hex digits are the seed, enough alone to rebuild the key.
    EXPECT_EQ(r.out.find(key.substr(0, 64)), std::string::npos);  // not even the seed half
    EXPECT_NE(r.out.find(pub), std::string::npos);
}

// The codes tested: 0 success, 1 signature refused, 2 bad command line, 3 other failures such as
// missing or malformed files and keys or files that already exist or are already signed.
TEST_F(ZqsignTest, ExitCodes) {
    ASSERT_EQ(run({"keygen", p("k")}).code, 0);
    ASSERT_EQ(run({"keygen", p("other")}).code, 0);
    const std::string pub = trim(read_file(p("k.pub")));
    write_file(p("app.exe"), "installer bytes");
    write_file(p("plain.exe"), "never signed");
    write_file(p("badkey.key"), "not a key");
    write_file(p("empty.exe"), "");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"no command", {}, 2},
        {"unknown command", {"bless", p("k.key"), p("app.exe")}, 2},
        {"sign without a file", {"sign", p("k.key")}, 2},
        {"verify with too many arguments", {"verify", pub, p("app.exe"), "x"}, 2},
        {"keygen over existing keys", {"keygen", p("k")}, 3},
        {"sign", {"sign", p("k.key"), p("app.exe")}, 0},
        {"sign an empty file", {"sign", p("k.key"), p("empty.exe")}, 0},
        {"sign a signed file again", {"sign", p("k.key"), p("app.exe")}, 3},
        {"sign with a missing key file", {"sign", p("none.key"), p("plain.exe")}, 3},
        {"sign with a malformed key file", {"sign", p("badkey.key"), p("plain.exe")}, 3},
        {"sign a missing file", {"sign", p("k.key"), p("none.exe")}, 3},
        {"verify with the .pub file", {"verify", p("k.pub"), p("app.exe")}, 0},
        {"verify with the hex key", {"verify", pub, p("app.exe")}, 0},
        {"verify the signed empty file", {"verify", pub, p("empty.exe")}, 0},
        {"verify with another key", {"verify", p("other.pub"), p("app.exe")}, 1},
        {"verify an unsigned file", {"verify", pub, p("plain.exe")}, 1},
        {"verify a missing file", {"verify", pub, p("none.exe")}, 3},
        {"verify with a malformed key", {"verify", pub.substr(1), p("app.exe")}, 3},
        {"verify with a secret key file", {"verify", p("k.key"), p("app.exe")}, 3},
    };
    // Cases run in order and depend on it: app.exe and empty.exe are signed first, so the second
    // sign and the verify cases find them signed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (c.code != 0) {
            EXPECT_FALSE(r.err.empty());  // every refusal says why
        }
    }
    // The signs with a missing or malformed key must leave the file untouched.
    EXPECT_EQ(read_file(p("plain.exe")), "never signed");  // failed signs change nothing
    // "installer bytes" is 15 bytes, so this size shows the second sign appended nothing.
    EXPECT_EQ(fs::file_size(p("app.exe")), 15u + ZQ_SIG_TRAILER_SIZE);  // one trailer only

    // A file changed after signing.
    std::string signed_bytes = read_file(p("app.exe"));
    // Flips one bit of an installer byte after signing, so the signature no longer matches.
    signed_bytes[3] ^= 0x20;
    write_file(p("app.exe"), signed_bytes);
    EXPECT_EQ(run({"verify", pub, p("app.exe")}).code, 1);
}

TEST_F(ZqsignTest, SignaturesAgreeWithTheCheckAndAnIndependentVerifier) {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(run({"keygen", p("k")}).code, 0);
    const std::string pub = trim(read_file(p("k.pub")));
    std::string installer(70000, 0);
    // Byte i is the low 8 bits of i*7; 70000 bytes spread the input over many pieces.
    for (size_t i = 0; i < installer.size(); i++) installer[i] = (char)(i * 7);
    write_file(p("update.exe"), installer);
    ASSERT_EQ(run({"sign", p("k.key"), p("update.exe")}).code, 0);

    // By hand: the trailer's fields, and the signature over the bytes before it.
    std::string file = read_file(p("update.exe"));
    // One 80-byte trailer after the installer.
    ASSERT_EQ(file.size(), installer.size() + 80);
    EXPECT_EQ(file.substr(0, installer.size()), installer);
    EXPECT_EQ(file.substr(file.size() - 8), "ZQSIG001");
    uint64_t length = 0;
    // Rebuilds the length least significant byte first from the 8 bytes after the 64-byte
    // signature.
    for (int i = 0; i < 8; i++) length |= (uint64_t)(uint8_t)file[installer.size() + 64 + i] << (8 * i);
    EXPECT_EQ(length, installer.size());
    uint8_t pk[32];
    ASSERT_EQ(zq_sig_from_hex(pub.data(), 64, pk, 32), 1);
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, (const uint8_t *)installer.data(), installer.size());
    // The signature starts right after the installer; libsodium's Ed25519ph check over the
    // installer bytes alone must accept it.
    EXPECT_EQ(crypto_sign_final_verify(&st, (uint8_t *)&file[installer.size()], pk), 0);

    // fetchwick's check.
    char start[256];
    // fetchwick's check takes the same hex key as the tool's .pub file and must start exactly the
    // installer bytes.
    ASSERT_EQ(verify_installer_with_keys(p("update.exe").c_str(), pub.c_str(), start, sizeof start), 1);
    EXPECT_EQ(read_file(start), installer);
}

}  // namespace

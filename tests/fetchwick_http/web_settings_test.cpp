// The web settings download: the URL it requests, where it saves, its attempts, and the
// receive turns that decide success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "web_settings.h"

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The download saves relative to the current directory: each test runs in its own.
class WebSettingsTest : public ::testing::Test {
protected:
    // The download saves relative to the current directory, so each test works in its own fresh
    // folder.
    void SetUp() override {
        char tmpl[] = "/tmp/fetchwick_web_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The old directory is restored before the folder is removed, so the process never sits in
        // a deleted directory.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path dir_, old_;
};

// The name is requested after two slashes, "GET //web.ini". The body is saved under the bare name
// in the current folder.
TEST_F(WebSettingsTest, BareNameIsRequestedAfterTwoSlashesAndSavedUnderItsName) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.171"));
    server.push(HttpTestResponse::ok("port=7000\r\nserver=127.0.0.9\r\n"));
    EXPECT_EQ(fetch_web_settings_from("127.0.0.171", "web.ini"), 1);
    server.stop();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET //web.ini HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\n"
              "Host: 127.0.0.171\r\n\r\n\r\n\r\n");
    EXPECT_EQ(read_file("web.ini"), "port=7000\r\nserver=127.0.0.9\r\n");
}

TEST_F(WebSettingsTest, NestedNameCreatesItsDirectories) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.172"));
    server.push(HttpTestResponse::ok("port=1\r\n"));
    // A name with slashes is requested as given and saved under the same relative path, with the
    // missing directories created.
    EXPECT_EQ(fetch_web_settings_from("127.0.0.172", "conf/site/web.ini"), 1);
    server.stop();
    EXPECT_EQ(server.requests()[0].rfind("GET //conf/site/web.ini HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(read_file("conf/site/web.ini"), "port=1\r\n");
}

TEST_F(WebSettingsTest, ShortBodyFailsWithItsProgressLine) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.173"));
    HttpTestResponse r = HttpTestResponse::ok(std::string(100, 'w'));
    // The server closes after 40 of the announced 100 bytes. The failure prints "web.ini 40/100"
    // and leaves the 40 bytes on disk.
    r.body_limit = 40;
    server.push(r);
    testing::internal::CaptureStdout();
    int ok = fetch_web_settings_from("127.0.0.173", "web.ini");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("\nweb.ini 40/100\n"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size("web.ini"), 40u);  // the caller deletes what is left
}

TEST_F(WebSettingsTest, RefusedResponsesAreTriedTenTimes) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.174"));
    server.push(HttpTestResponse::status("HTTP/1.0 404 Not Found"));
    // The server sees ten connections for the one pushed 404, so a refused response is retried
    // until ten attempts are used up.
    EXPECT_EQ(fetch_web_settings_from("127.0.0.174", "web.ini"), 0);
    server.stop();
    EXPECT_EQ(server.connections(), 10);
    EXPECT_FALSE(fs::exists("web.ini"));
}

TEST_F(WebSettingsTest, ClosedConnectionsAreTriedTenTimes) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.175"));
    HttpTestResponse r;
    r.close_at_once = true;
    server.push(r);
    EXPECT_EQ(fetch_web_settings_from("127.0.0.175", "web.ini"), 0);
    server.stop();
    EXPECT_EQ(server.connections(), 10);
}

TEST_F(WebSettingsTest, NothingListeningFails) {
    EXPECT_EQ(fetch_web_settings_from("127.0.0.176", "web.ini"), 0);
    EXPECT_FALSE(fs::exists("web.ini"));
}

TEST_F(WebSettingsTest, UrlBeyond255BytesIsRefusedUnrequested) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.177"));
    server.push(HttpTestResponse::ok("x"));
    // "127.0.0.177" (11) + "//" (2) + name: 242 bytes make 255 and still fit.
    const std::string fits(242, 'n'), too_long(243, 'n');
    // The overlong URL is refused before any connection is made, which the zero count right after
    // shows.
    EXPECT_EQ(fetch_web_settings_from("127.0.0.177", too_long.c_str()), 0);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(fetch_web_settings_from("127.0.0.177", fits.c_str()), 1);
    EXPECT_EQ(server.connections(), 1);
}

// The host must equal the FETCHWICK_WEB_HOST value the build defines.
TEST(WebSettingsHost, ComesFromTheBuild) { EXPECT_STREQ(web_settings_host(), FETCHWICK_WEB_HOST); }

// A fetcher whose turns follow a script: 1 brings bytes, 0 brings nothing; the body is
// complete from turn complete_from on.
struct ScriptedFetcher {
    std::vector<int> turns;
    size_t complete_from = SIZE_MAX;
    size_t calls = 0;
    // Past the script, receive keeps answering 0 while still counting calls, so a test can tell
    // how many turns were taken.
    int receive() { return calls < turns.size() ? turns[calls++] : (calls++, 0); }
    // Completion depends only on how many receive calls have been made. Fixed figures of 5 and 10
    // make any failure line read "web.ini 5/10".
    int is_complete() const { return calls >= complete_from; }
    int32_t received() const { return 5; }
    int32_t content_length() const { return 10; }
};

struct TurnCase {
    const char *name;
    std::vector<int> turns;
    size_t complete_from;
    int result;
    size_t calls;  // receive calls made
};

// Completion is checked only on empty turns. With {1,1,1} and completion from call 3, call 4 is
// the first empty turn and succeeds after 4 calls. Never completing fails on the twelfth empty
// turn, call 12. Completion from 12 succeeds on that same call. Eleven gaps between data turns use
// 22 calls, and call 23 is the twelfth empty turn, so data does not reset the count.
TEST(ReceiveTurns, TwelfthEmptyTurnWithoutCompletionFails) {
    const std::vector<int> eleven_gaps = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    const TurnCase cases[] = {
        {"complete at the first empty turn", {1, 1, 1}, 3, 1, 4},
        {"never complete: the twelfth empty turn fails", {}, SIZE_MAX, 0, 12},
        {"complete at the twelfth empty turn still succeeds", {}, 12, 1, 12},
        {"data between empty turns does not reset the count", eleven_gaps, SIZE_MAX, 0, 23},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFetcher f;
        f.turns = c.turns;
        f.complete_from = c.complete_from;
        testing::internal::CaptureStdout();
        // The failure line goes to the stream passed in. Capturing stdout therefore shows nothing
        // on success and exactly one progress line on failure.
        int result = receive_until_complete(&f, "web.ini", stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(out, c.result ? "" : "web.ini 5/10\n");
    }
}

}  // namespace

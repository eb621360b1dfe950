// HTTP_FETCHER against the scripted server: the request bytes, the header rules, the
// body's completion and the faults a response or a full disk can cause. Every test
// listens on its own loopback address, port 80.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http_fetcher.h"
#include "http_test_server.h"

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

class FetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/fetchwick_http_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string local(const std::string &name) { return (dir_ / name).string(); }

    // Receives until the connection ends, as the callers do once per idle turn.
    static void drain(HTTP_FETCHER &f) {
        while (f.receive()) {
        }
    }

    fs::path dir_;
};

TEST_F(FetcherTest, SendsTheExactRequestPieces) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.161"));
    server.push(HttpTestResponse::ok("x"));
    HTTP_FETCHER f;
    ASSERT_EQ(f.request("127.0.0.161", "/dir/file.bin", local("out").c_str()), 1);
    drain(f);
    f.release();
    server.stop();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /dir/file.bin HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\n"
              "Host: 127.0.0.161\r\n\r\n\r\n\r\n");
}

// One response per row, all on one server: what request returns, the length read, and
// whether the body counts as complete once the server has closed.
struct HeaderCase {
    const char *name;
    std::vector<std::string> header_lines;
    std::string body;
    int accepted;
    int32_t content_length;
    int complete;  // -1: not asked, the response was not accepted
};

TEST_F(FetcherTest, HeaderRulesDecideAcceptanceLengthAndCompletion) {
    const std::string body1234(1234, 'b');
    const std::string date = "Date: Tue, 15 Nov 2005 08:12:31 GMT";  // holds "200"
    const HeaderCase cases[] = {
        {"length 1234", {"HTTP/1.0 200 OK", "Content-Length: 1234"}, body1234, 1, 1234, 1},
        {"200 in a date line accepts", {"HTTP/1.0 302 Found", date, "Content-Length: 3"}, "abc", 1, 3, 1},
        {"Bad blocks a later 200", {"HTTP/1.0 400 Bad Request", date, "Content-Length: 3"}, "abc", 0, 0, -1},
        {"Bad after 200 ignores the length", {"HTTP/1.0 200 OK", "X-Note: Bad", "Content-Length: 3"}, "abc", 1, 0, 0},
        {"no 200 at all", {"HTTP/1.0 404 Not Found", "Content-Length: 3"}, "abc", 0, 3, -1},
        {"no length, empty body", {"HTTP/1.0 200 OK"}, "", 1, 0, 1},
        {"no length, a body", {"HTTP/1.0 200 OK"}, "abc", 1, 0, 0},
        {"body longer than announced", {"HTTP/1.0 200 OK", "Content-Length: 2"}, "abc", 1, 2, 0},
        {"length read from the 17th character", {"HTTP/1.0 200 OK", "X-Content-Length: 3"}, "abc", 1, 0, 0},
        {"digits up to the first other character", {"HTTP/1.0 200 OK", "Content-Length: 3x9"}, "abc", 1, 3, 1},
        {"the last length line wins", {"HTTP/1.0 200 OK", "Content-Length: 9", "Content-Length: 3"}, "abc", 1, 3, 1},
        {"length beyond 32 bits does not wrap", {"HTTP/1.0 200 OK", "Content-Length: 4294967299"}, "abc", 1, INT32_MAX, 0},
        {"length of 2^31 does not turn negative", {"HTTP/1.0 200 OK", "Content-Length: 2147483648"}, "", 1, INT32_MAX, 0},
        {"a huge length stays unusable", {"HTTP/1.0 200 OK", "Content-Length: 99999999999999999999999"}, "", 1, INT32_MAX, 0},
        {"largest length that fits", {"HTTP/1.0 200 OK", "Content-Length: 2147483647"}, "abc", 1, INT32_MAX, 0},
    };
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.162"));
    for (const auto &c : cases) {
        HttpTestResponse r;
        r.header_lines = c.header_lines;
        r.body = c.body;
        server.push(r);
    }
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = local("out" + std::to_string(row++));
        HTTP_FETCHER f;
        EXPECT_EQ(f.request("127.0.0.162", "/f", out.c_str()), c.accepted);
        EXPECT_EQ(f.content_length(), c.content_length);
        EXPECT_EQ(fs::exists(out), c.accepted == 1);
        drain(f);
        if (c.complete >= 0) {
            EXPECT_EQ(f.is_complete(), c.complete);
        }
        f.release();
        if (c.accepted) {
            EXPECT_EQ(read_file(out), c.body);
        }
    }
}

TEST_F(FetcherTest, EchoesHeaderLinesWithoutCarriageReturns) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.163"));
    HttpTestResponse r = HttpTestResponse::ok("hi");
    r.header_lines.push_back("X-Format: %s%n%d");  // printed as is, never as a format
    server.push(r);
    HTTP_FETCHER f;
    testing::internal::CaptureStdout();
    int accepted = f.request("127.0.0.163", "/f", local("out").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(out, "HTTP/1.0 200 OK\nContent-Length: 2\nX-Format: %s%n%d\n\n");
}

TEST_F(FetcherTest, OverlongHeaderLineIsCutAtTheBuffer) {
    // "200" and a length beyond the 1022 characters a line keeps are not seen; the lines
    // after it are read as usual.
    const std::string pad(3000, 'a');
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.164"));
    HttpTestResponse cut;
    cut.header_lines = {"HTTP/1.0 404 Not Found", "X-Pad: " + pad + " 200"};
    server.push(cut);
    HttpTestResponse later;
    later.header_lines = {"X-Pad: " + pad, "HTTP/1.0 200 OK", "Content-Length: 3"};
    later.body = "abc";
    server.push(later);

    HTTP_FETCHER f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.request("127.0.0.164", "/f", local("cut").c_str()), 0);
    std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_NE(echoed.find("\nX-Pad: " + std::string(1022 - 7, 'a') + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(local("cut")));

    ASSERT_EQ(f.request("127.0.0.164", "/f", local("later").c_str()), 1);
    EXPECT_EQ(f.content_length(), 3);
    drain(f);
    EXPECT_EQ(f.is_complete(), 1);
}

TEST_F(FetcherTest, BodyShortOfItsLengthIsNotComplete) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.165"));
    HttpTestResponse r = HttpTestResponse::ok(std::string(5000, 'z'));
    r.body_limit = 3000;  // the server closes early
    server.push(r);
    HTTP_FETCHER f;
    ASSERT_EQ(f.request("127.0.0.165", "/f", local("out").c_str()), 1);
    drain(f);
    EXPECT_EQ(f.received(), 3000);
    EXPECT_EQ(f.content_length(), 5000);
    EXPECT_EQ(f.is_complete(), 0);
    EXPECT_EQ(f.receive(), 0);  // an ended connection keeps answering nothing
    f.release();
    EXPECT_EQ(fs::file_size(local("out")), 3000u);  // what came stays on disk
}

TEST_F(FetcherTest, SlowPiecesArriveWhole) {
    std::string body;
    for (int i = 0; i < 3000; i++) body += (char)('a' + i % 26);
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.166"));
    HttpTestResponse r = HttpTestResponse::ok(body);
    r.piece_size = 700;
    r.piece_delay_ms = 20;
    server.push(r);
    HTTP_FETCHER f;
    ASSERT_EQ(f.request("127.0.0.166", "/f", local("out").c_str()), 1);
    int turns = 0;
    while (f.receive()) {
        turns++;
        EXPECT_LE(f.received(), (int32_t)body.size());
    }
    EXPECT_GE(turns, 3);  // at most 1024 bytes a turn
    EXPECT_EQ(f.is_complete(), 1);
    f.release();
    EXPECT_EQ(read_file(local("out")), body);
}

TEST_F(FetcherTest, CreatesNestedDirectoriesForTheLocalFile) {
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.167"));
    server.push(HttpTestResponse::ok("nested"));
    HTTP_FETCHER f;
    ASSERT_EQ(f.request("127.0.0.167", "/a/b/c.ini", local("a/b/c.ini").c_str()), 1);
    drain(f);
    EXPECT_EQ(f.is_complete(), 1);
    f.release();
    EXPECT_EQ(read_file(local("a/b/c.ini")), "nested");
}

TEST_F(FetcherTest, BytesTheFileDidNotTakeNeverComplete) {
    // /dev/full refuses every byte once the stream flushes it.
    const std::string body(64 * 1024, 'q');
    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.168"));
    server.push(HttpTestResponse::ok(body));
    HTTP_FETCHER f;
    ASSERT_EQ(f.request("127.0.0.168", "/f", "/dev/full"), 1);
    testing::internal::CaptureStdout();
    drain(f);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(f.received(), (int32_t)body.size());
    EXPECT_EQ(f.is_complete(), 0);
    EXPECT_EQ(f.receive(), 0);  // nothing more is read into a file that failed
    EXPECT_EQ(f.is_complete(), 0);
}

TEST_F(FetcherTest, RefusedConnectionAndRetryOnTheSameObject) {
    HTTP_FETCHER f;
    // Nothing listens on 127.0.0.169 yet.
    EXPECT_EQ(f.request("127.0.0.169", "/f", local("out").c_str()), 0);
    EXPECT_FALSE(fs::exists(local("out")));
    EXPECT_EQ(f.receive(), 0);

    HttpTestServer server;
    ASSERT_TRUE(server.start("127.0.0.169"));
    server.push(HttpTestResponse::status("HTTP/1.0 503 Service Unavailable"));
    server.push(HttpTestResponse::ok("second"));
    EXPECT_EQ(f.request("127.0.0.169", "/f", local("out").c_str()), 0);
    EXPECT_EQ(f.request("127.0.0.169", "/f", local("out").c_str()), 1);
    drain(f);
    EXPECT_EQ(f.is_complete(), 1);
    f.release();
    EXPECT_EQ(read_file(local("out")), "second");
}

TEST_F(FetcherTest, HostLongerThan255BytesIsRefused) {
    HTTP_FETCHER f;
    const std::string host(256, 'h');
    EXPECT_EQ(f.request(host.c_str(), "/f", local("out").c_str()), 0);
    EXPECT_FALSE(fs::exists(local("out")));
}

// The scan on its own: a line far beyond the buffer is cut, and nothing of it reaches
// past the 1024 bytes (checked by the sanitizer builds).
TEST(HeaderScan, CutsLinesAndKeepsScanning) {
    int opened = 0;
    HTTP_HEADER_SCAN scan;
    http_header_scan_start(&scan, [](void *c) { return ++*(int *)c, 1; }, &opened, nullptr);
    for (int i = 0; i < 5000; i++) ASSERT_EQ(http_header_scan_byte(&scan, '7'), 1);
    EXPECT_EQ(scan.line_length, HTTP_LINE_SIZE - 2);
    for (char c : std::string("\r\nHTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n")) http_header_scan_byte(&scan, (uint8_t)c);
    EXPECT_EQ(scan.ended, 1);
    EXPECT_EQ(scan.result, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(scan.content_length, 12);
    EXPECT_EQ(http_header_scan_byte(&scan, 'x'), 0);  // nothing after the header's end
}

TEST(HeaderScan, AcceptsOnlyWhenTheFileCanBeCreated) {
    // A "200" line whose file cannot be created leaves the response unaccepted; a later
    // "200" line tries again.
    int attempts = 0;
    HTTP_HEADER_SCAN scan;
    http_header_scan_start(&scan, [](void *c) { return ++*(int *)c >= 2 ? 1 : 0; }, &attempts, nullptr);
    for (char c : std::string("HTTP/1.0 200 OK\n")) http_header_scan_byte(&scan, (uint8_t)c);
    EXPECT_EQ(scan.result, 0);
    for (char c : std::string("Date: 2005\n")) http_header_scan_byte(&scan, (uint8_t)c);
    EXPECT_EQ(scan.result, 1);
    for (char c : std::string("X: 200\n\n")) http_header_scan_byte(&scan, (uint8_t)c);
    EXPECT_EQ(attempts, 2);  // once open, never again
}

}  // namespace

// The update-server exchange: the reply handler, and query_update_server against
// scripted update servers on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "net_test_support.h"
#include "update_query.h"
#include "update_state.h"
#include "zq_fake.h"
#include "zq_keyfile.h"
#include "zq_platform.h"

using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Builds a whole UPDATE_REPLY record as raw bytes, with type OFFER and a size equal to the record.
// link_count defaults to the number of strings given, so a caller can pass a count that disagrees
// with the links actually written.
std::vector<uint8_t> offer_reply(std::vector<std::string> links, int32_t link_count = -1) {
    UPDATE_REPLY reply;
    // Zeroing first leaves unused link slots and padding as zeros, which is also why the
    // packed-frame case later finds this record packable.
    memset(&reply, 0, sizeof reply);
    reply.type = UPDATE_REPLY_OFFER;
    reply.size = (int32_t)sizeof reply;
    reply.offer.link_count = link_count >= 0 ? link_count : (int32_t)links.size();
    // Strings past UPDATE_LINK_COUNT are dropped while link_count may still claim more, and
    // snprintf cuts each link so it stays terminated inside its UPDATE_LINK_SIZE slot.
    for (size_t i = 0; i < links.size() && i < UPDATE_LINK_COUNT; i++)
        snprintf(reply.offer.links[i], UPDATE_LINK_SIZE, "%s", links[i].c_str());
    std::vector<uint8_t> bytes(sizeof reply);
    memcpy(bytes.data(), &reply, sizeof reply);
    return bytes;
}

// Only the two int32 header fields, type and UPDATE_REPLY_HEAD_SIZE, for replies that carry no
// body.
std::vector<uint8_t> head_reply(int32_t type) {
    int32_t head[2] = {type, UPDATE_REPLY_HEAD_SIZE};
    std::vector<uint8_t> bytes(sizeof head);
    memcpy(bytes.data(), head, sizeof head);
    return bytes;
}

// Every case starts from an empty offer in the pending state, so a leftover offer from an earlier
// case cannot make a check pass.
void reset_offer() {
    memset(&g_update_offer, 0, sizeof g_update_offer);
    g_update_state.store(UPDATE_PENDING);
}

std::string captured_stdout() {
    // Output still buffered in stdout would otherwise be missing from the captured text.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// ---- the reply handler ---------------------------------------------------------------

TEST(OnServerEvent, KeepsAnOfferAndIgnoresWhatIsNotOne) {
    auto client = std::make_unique<ZQ_TCP_CLIENT>();  // never connected: close does nothing
    std::vector<uint8_t> good = offer_reply({"dl.example.com/a/update.exe", "mirror.example.org/u.exe"});
    // Count 9 and 1024 bytes of 'a' from byte 20 leave no terminator in the link area; the handler
    // must still cap the count at 4 and keep each stored link terminated.
    std::vector<uint8_t> long_link = offer_reply({}, 9);
    memset(long_link.data() + 8 + 12, 'a', 4 * 256);  // no terminator anywhere
    // offer_reply treats a negative count as "use links.size()" and writes 1, so the memcpy below
    // puts -7 into byte 16 by hand.
    std::vector<uint8_t> negative = offer_reply({"x/y"}, -7);
    memcpy(negative.data() + 8 + 8, "\xF9\xFF\xFF\xFF", 4);  // link_count -7

    // Each case gives a payload and the state and link count expected after the handler has seen
    // it; a payload shorter than the whole record, even by one byte, must leave the pass pending.
    struct {
        const char *what;
        std::vector<uint8_t> payload;
        int32_t state;
        int32_t link_count;
    } cases[] = {
        {"offer", good, UPDATE_OFFERED, 2},
        {"offer without links", offer_reply({}), UPDATE_OFFERED, 0},
        {"link count above 4, links unterminated", long_link, UPDATE_OFFERED, 4},
        {"negative link count", negative, UPDATE_OFFERED, 0},
        {"offer cut short by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1), UPDATE_PENDING, 0},
        {"no offer", head_reply(UPDATE_REPLY_NO_OFFER), UPDATE_PENDING, 0},
        {"unknown type", head_reply(7), UPDATE_PENDING, 0},
        {"three bytes", {2, 0, 0}, UPDATE_PENDING, 0},
        {"empty", {}, UPDATE_PENDING, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_offer();
        std::vector<uint8_t> payload = c.payload;
        // One spare byte of capacity means even the empty case hands over an allocated buffer
        // rather than a possibly null pointer.
        payload.reserve(payload.size() + 1);
        // Here the second argument carries the payload length; the link-loss test passes event
        // codes in the same slot with no data.
        on_server_event(client.get(), (int32_t)payload.size(), payload.data());
        EXPECT_EQ(g_update_state.load(), c.state);
        EXPECT_EQ(offer_link_count(), c.link_count);
        // All slots are checked, not only the counted ones, so a stray unterminated slot also
        // fails.
        for (auto &link : g_update_offer.links) EXPECT_LT(strnlen(link, UPDATE_LINK_SIZE), (size_t)UPDATE_LINK_SIZE);
    }
    reset_offer();
    on_server_event(client.get(), (int32_t)good.size(), good.data());
    EXPECT_STREQ(offer_link(0), "dl.example.com/a/update.exe");
    EXPECT_STREQ(offer_link(1), "mirror.example.org/u.exe");
    // offer_link answers an empty string for an index at or past the count and for a negative
    // index, rather than failing.
    EXPECT_STREQ(offer_link(2), "") << "beyond link_count";
    EXPECT_STREQ(offer_link(-1), "");
}

TEST(OnServerEvent, LinkLossPrintsTheMessageTextAsIs) {
    auto client = std::make_unique<ZQ_TCP_CLIENT>();
    // The '%' signs check that the stored text is printed verbatim and never used as a format
    // string.
    ASSERT_EQ(set_message_text("MsgLinkError", "link %s lost 100%"), 1);
    g_update_last_activity.store(12345);
    testing::internal::CaptureStdout();
    on_server_event(client.get(), ZQNET_EVENT_LOST, nullptr);
    EXPECT_EQ(captured_stdout(), "link %s lost 100%");
    EXPECT_EQ(g_update_last_activity.load(), 12345u) << "loss is not activity";

    // Idle and bad-frame events both count as activity, so each must move the stamp away from
    // 12345.
    for (int32_t event : {ZQNET_EVENT_IDLE, ZQNET_EVENT_BAD_FRAME}) {
        g_update_last_activity.store(12345);
        on_server_event(client.get(), event, nullptr);
        EXPECT_NE(g_update_last_activity.load(), 12345u);
    }
    // Restoring the empty text keeps later tests from printing anything on a link loss.
    set_message_text("MsgLinkError", "");
}

TEST(Messages, StoresTheThreeTextsCutToSixtyThreeBytes) {
    EXPECT_EQ(message_text("MsgTry"), g_msg_try);
    EXPECT_EQ(message_text("MsgLinkError"), g_msg_link_error);
    EXPECT_EQ(message_text("MsgFileError"), g_msg_file_error);
    // Lookup is case-sensitive: "msgtry" finds nothing.
    EXPECT_EQ(message_text("msgtry"), nullptr);
    EXPECT_EQ(set_message_text("Other", "x"), 0);
    ASSERT_EQ(set_message_text("MsgTry", std::string(100, 'r').c_str()), 1);
    // A 100-byte text is stored cut to 63 bytes.
    EXPECT_EQ(strlen(g_msg_try), 63u);
    set_message_text("MsgTry", "");
}

TEST(UpdateState, NamesItsValues) {
    EXPECT_STREQ(update_state_name(UPDATE_PENDING), "pending");
    EXPECT_STREQ(update_state_name(UPDATE_OFFERED), "offered");
    EXPECT_STREQ(update_state_name(UPDATE_NO_OFFER), "no_offer");
    // A value outside the known states is named "?".
    EXPECT_STREQ(update_state_name(7), "?");
}

// ---- query_update_server -------------------------------------------------------------

namespace {

// Each query test starts with no offer, a reset fake, and the name and version that the request
// record carries.
struct query_fixture : ::testing::Test {
    ZQ_KEYFILE settings;
    void SetUp() override {
        reset_offer();
        zq_fake_reset();
        settings.Set("name", "Korva Player");
        settings.Set("ver", "1.25");
    }
    void TearDown() override {
        // One test lowers the limit to 300 ms, so the 15000 ms value is put back; the use count
        // must also return to 0, meaning each query released its network use.
        g_update_query_limit_ms.store(15000);
        EXPECT_EQ(zq_net_use_count(), 0);
    }
    // Runs one query against 127.0.0.1:port; returns its result and the time it took.
    int query(uint16_t port, milliseconds *spent = nullptr, const char *server = "127.0.0.1") {
        auto begun = steady_clock::now();
        int result = query_update_server(server, port, &settings);
        if (spent) *spent = std::chrono::duration_cast<milliseconds>(steady_clock::now() - begun);
        // end_update_query runs only after a query that returned nonzero.
        if (result) end_update_query();
        return result;
    }
};

// A server that reads the request, then sends `reply` and keeps the line open until the
// client closes it (or 5 s pass).
std::function<void(int)> answer_with(std::vector<uint8_t> reply, std::vector<uint8_t> *request = nullptr) {
    return [reply, request](int fd) {
        std::vector<uint8_t> got;
        // If the client never sends a whole frame, the server ends without replying.
        if (!read_frame(fd, &got)) return;
        if (request) *request = got;
        send_all(fd, reply);
        // Keeping the line open makes the client do the closing, so a query can only end here by
        // handling the reply, not by a link loss.
        wait_closed(fd, 5000);
    };
}

}  // namespace

TEST_F(query_fixture, AnOfferSetsOfferedAndIsKept) {
    std::vector<uint8_t> request;
    script_server server(answer_with(frame_of(offer_reply({"dl.example.com/korva/update.exe"})), &request));
    ASSERT_EQ(query(server.port()), 1);
    server.join();
    EXPECT_EQ(g_update_state.load(), UPDATE_OFFERED);
    ASSERT_EQ(offer_link_count(), 1);
    EXPECT_STREQ(offer_link(0), "dl.example.com/korva/update.exe");

    // The request record, byte for byte.
    ASSERT_EQ(request.size(), 92u);
    UPDATE_REQUEST sent;
    memcpy(&sent, request.data(), sizeof sent);
    EXPECT_EQ(sent.type, 1);
    EXPECT_EQ(sent.size, 92);
    EXPECT_STREQ(sent.name, "Korva Player");
    // Every name byte after the text must be zero, so nothing stale goes on the wire.
    for (size_t i = strlen("Korva Player"); i < sizeof sent.name; i++) EXPECT_EQ(sent.name[i], 0) << i;
    // The "1.25" settings text is sent as a float.
    EXPECT_EQ(sent.ver, 1.25f);
}

TEST_F(query_fixture, RepliesThatEndThePassWithoutAnOffer) {
    std::vector<uint8_t> offer = offer_reply({"a/b"});
    // The record is at least 1044 bytes, since the link area alone spans 1024 bytes from byte 20,
    // so 1000 bytes is a cut-off offer the handler must drop.
    std::vector<uint8_t> short_offer(offer.begin(), offer.begin() + 1000);
    struct {
        const char *what;
        std::function<void(int)> script;
        const char *printed;
    } cases[] = {
        {"no offer", answer_with(frame_of(head_reply(UPDATE_REPLY_NO_OFFER))), ""},
        {"close without a reply",
         [](int fd) {
             std::vector<uint8_t> got;
             read_frame(fd, &got);
         },
         "LINK LOST"},
        {"unknown type and a short offer first, then no offer",
         answer_with(concat(concat(frame_of(head_reply(9)), frame_of(short_offer)), frame_of(head_reply(UPDATE_REPLY_NO_OFFER)))),
         ""},
    };
    set_message_text("MsgLinkError", "LINK LOST");
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_offer();
        script_server server(c.script);
        milliseconds spent;
        testing::internal::CaptureStdout();
        ASSERT_EQ(query(server.port(), &spent), 1);
        EXPECT_EQ(captured_stdout(), c.printed);
        EXPECT_EQ(g_update_state.load(), UPDATE_PENDING);
        EXPECT_EQ(offer_link_count(), 0);
        // Each way of ending must be seen promptly, not by waiting for the query limit.
        EXPECT_LT(spent, milliseconds(1000)) << "ends within a poll or two";
    }
    set_message_text("MsgLinkError", "");
}

TEST_F(query_fixture, FindsTheOfferBehindGarbageAndInAPackedFrame) {
    std::vector<uint8_t> reply = offer_reply({"one.example/x", "two.example/y", "three.example/z"});
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"garbage first", concat(bytes_of("HTTP/1.0 200 OK\r\n\r\nZQ"), frame_of(reply))},
        {"packed", frame_of(reply, 1)},
    };
    // The second argument of frame_of asks for packing; this confirms it took effect, since a
    // mostly zero record packs.
    ASSERT_TRUE(zq_frame_is_packed(cases[1].bytes.data())) << "the offer is mostly zeros";
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_offer();
        script_server server(answer_with(c.bytes));
        testing::internal::CaptureStdout();
        ASSERT_EQ(query(server.port()), 1);
        // Only the outcome is checked here, so the captured output is thrown away.
        captured_stdout();
        EXPECT_EQ(g_update_state.load(), UPDATE_OFFERED);
        ASSERT_EQ(offer_link_count(), 3);
        EXPECT_STREQ(offer_link(2), "three.example/z");
    }
}

TEST_F(query_fixture, ASilentServerIsGivenUpAtTheBound) {
    g_update_query_limit_ms.store(300);
    std::atomic<int> done{0};
    script_server server([&](int fd) {
        std::vector<uint8_t> got;
        read_frame(fd, &got);
        // The server reads the request and then stays silent, so only the 300 ms limit can end the
        // query.
        wait_flag(done, 5000);  // accepts, reads, never answers
    });
    milliseconds spent;
    ASSERT_EQ(query(server.port(), &spent), 1);
    // Releasing the flag lets the server thread end now rather than after 5 s.
    done.store(1);
    EXPECT_EQ(g_update_state.load(), UPDATE_PENDING);
    EXPECT_GE(spent, milliseconds(300));
    // The query must give up at the limit, not much later, and leave the peer disconnected with
    // its client thread stopped.
    EXPECT_LT(spent, milliseconds(1500));
    EXPECT_EQ(g_update_peer.is_connected(), 0);
    EXPECT_EQ(g_update_peer.client.running.load(), 0);
}

TEST_F(query_fixture, NoConnectionLeavesThePassPending) {
    uint16_t closed_port;
    {
        // The probe server is destroyed at the end of this block, so nothing listens on its port
        // when the queries run.
        script_server probe(nullptr);
        closed_port = probe.port();
    }
    struct {
        const char *what;
        // A name that is not a dotted address must fail as quickly as a refused connection,
        // leaving the pass pending.
        const char *server;
    } cases[] = {{"refused", "127.0.0.1"}, {"not a dotted address", "updates.example"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        milliseconds spent;
        EXPECT_EQ(query(closed_port, &spent, c.server), 1);
        EXPECT_EQ(g_update_state.load(), UPDATE_PENDING);
        EXPECT_LT(spent, milliseconds(1000));
    }
}

// The framed client, the socket support functions, the server half and the peer,
// against scripted servers on loopback.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "zq_fake.h"
#include "zq_net_tcp_common.h"

using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// One owner-callback event; runs of idle ticks are folded into one entry with a count.
struct event {
    // Non-negative: the payload length, with the bytes copied into payload; negative: an event
    // code such as ZQNET_EVENT_IDLE, ZQNET_EVENT_LOST or ZQNET_EVENT_BAD_FRAME, with payload left
    // empty.
    int32_t value;
    std::vector<uint8_t> payload;
    // How many consecutive idle ticks this entry stands for; 1 for every other event.
    int repeat;
};

// Written by the client's worker thread through record_event and read by the test thread, so every
// access to events goes under mutex.
struct recorder {
    std::mutex mutex;
    std::vector<event> events;
    // When set, record_event closes the client right after recording a payload, so later frames
    // must never reach the recorder.
    bool close_on_payload = false;

    // Folds idle runs: idle, idle, idle, then a 2-byte payload "ab" gives two entries, {IDLE,
    // repeat 3} and {2, "ab", repeat 1}.
    void add(int32_t value, const uint8_t *bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        if (value == ZQNET_EVENT_IDLE && !events.empty() && events.back().value == ZQNET_EVENT_IDLE) {
            events.back().repeat++;
            return;
        }
        event e{value, {}, 1};
        // The bytes are read only for payloads, so the callback may pass any pointer, null
        // included, with a negative event code.
        if (value >= 0) e.payload.assign(bytes, bytes + value);
        events.push_back(e);
    }
    // Returns a copy taken under the lock, so the test can inspect it while the worker keeps
    // adding.
    std::vector<event> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Events other than idle ticks.
    std::vector<event> without_idle() {
        std::vector<event> out;
        for (auto &e : snapshot())
            if (e.value != ZQNET_EVENT_IDLE) out.push_back(e);
        return out;
    }
};

// The callback is a plain function pointer with no context argument, so the recorder is reached
// through this global; it must be set before connect and cleared only after the worker has ended.
recorder *g_recorder = nullptr;

int record_event(ZQ_TCP_CLIENT *client, int32_t value, uint8_t *bytes) {
    g_recorder->add(value, bytes);
    // Closing from inside the callback, on the worker thread, is the case
    // CloseFromTheCallbackStopsDeliveryAfterOneIdleTick checks.
    if (value >= 0 && g_recorder->close_on_payload) client->close();
    return 0;
}

// Polls the condition every 2 ms; returns false once the deadline has passed with the condition
// still false, so it may overshoot the time-out by one sleep.
template <class F>
bool wait_until(F condition, int timeout_ms) {
    auto deadline = steady_clock::now() + milliseconds(timeout_ms);
    while (!condition()) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// Seeded, so a failing run repeats with the same bytes; each byte is the low 8 bits of one
// generator output.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto &b : out) b = (uint8_t)rng();
    return out;
}

// Flushes first because the capture reads what reached the redirected descriptor; bytes still in
// the stdio buffer would be lost. Must follow a CaptureStdout begun earlier.
std::string captured_stdout() {
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Each test gets a fresh client on the heap and a reset fake platform state before anything runs.
struct client_fixture : ::testing::Test {
    recorder rec;
    std::unique_ptr<ZQ_TCP_CLIENT> client = std::make_unique<ZQ_TCP_CLIENT>();
    void SetUp() override {
        g_recorder = &rec;
        zq_fake_reset();
    }
    // close comes before wait_thread_end: waiting on a running client without close prints a
    // diagnostic, as WaitWithoutCloseSaysSoAndCloses shows.
    void TearDown() override {
        client->close();
        client->wait_thread_end();
        g_recorder = nullptr;
    }
    // Returns 1 when the link is up, 0 on failure, as the tests below expect.
    int connect(uint16_t port) { return client->connect(loopback(), port, record_event, 100); }
    // Waits until the server's script has closed the link and the worker has ended.
    void run_until_closed() {
        // A failed ASSERT here returns from this helper only; the test body goes on.
        ASSERT_TRUE(wait_until([&] { return !client->is_connected(); }, 5000));
        client->wait_thread_end();
    }
};

}  // namespace

TEST_F(client_fixture, DeliversFramesThenReportsTheLossOnce) {
    script_server server([](int fd) {
        // Both frames go out in one send, so the client may find them in one receive.
        send_all(fd, concat(frame_of(bytes_of("hello")), frame_of({})));
        // Holding the link open lets both frames be delivered before the script ends and the loss
        // is seen.
        std::this_thread::sleep_for(milliseconds(50));
    });
    ASSERT_EQ(connect(server.port()), 1);
    EXPECT_EQ(client->is_connected(), 1);
    run_until_closed();
    auto events = rec.without_idle();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].payload, bytes_of("hello"));
    EXPECT_EQ(events[1].value, 0) << "an empty payload is a frame too";
    EXPECT_EQ(events[2].value, ZQNET_EVENT_LOST);
    EXPECT_EQ(client->running.load(), 0);
    // Socket 0 means no socket, which is why zq_socket never hands out descriptor 0.
    EXPECT_EQ(client->socket.load(), 0);
}

TEST_F(client_fixture, DeliversFramesThatArriveInPieces) {
    std::vector<uint8_t> payload = random_bytes(300, 1);
    // The frame is split by send_in_pieces, so headers and payload cross receive boundaries.
    script_server server([&](int fd) { send_in_pieces(fd, frame_of(payload), 7); });
    testing::internal::CaptureStdout();
    ASSERT_EQ(connect(server.port()), 1);
    run_until_closed();
    // Output is captured only to keep it off the test log; its text is not checked.
    captured_stdout();
    auto events = rec.without_idle();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, payload);
    EXPECT_EQ(events[1].value, ZQNET_EVENT_LOST);
}

TEST_F(client_fixture, DeliversFramesOfOneReceiveInOrderBeforeTheIdleTick) {
    script_server server([](int fd) {
        send_all(fd, concat(concat(frame_of(bytes_of("1")), frame_of(bytes_of("2"))), frame_of(bytes_of("3"))));
        std::this_thread::sleep_for(milliseconds(50));
    });
    ASSERT_EQ(connect(server.port()), 1);
    run_until_closed();
    auto events = rec.snapshot();
    size_t first = 0;
    while (first < events.size() && events[first].value < 0) first++;
    ASSERT_LE(first + 3, events.size());
    for (int i = 0; i < 3; i++) EXPECT_EQ(events[first + i].payload, bytes_of(std::to_string(i + 1)));
}

TEST_F(client_fixture, SkipsGarbageAndReportsIt) {
    script_server server([](int fd) {
        // The client must resynchronise past the leading junk, report it once as a bad frame, and
        // still deliver "ok".
        send_all(fd, concat(bytes_of("not a frame at all"), frame_of(bytes_of("ok"))));
        std::this_thread::sleep_for(milliseconds(50));
    });
    testing::internal::CaptureStdout();
    ASSERT_EQ(connect(server.port()), 1);
    run_until_closed();
    std::string out = captured_stdout();
    auto events = rec.without_idle();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].value, ZQNET_EVENT_BAD_FRAME);
    EXPECT_EQ(events[1].payload, bytes_of("ok"));
    EXPECT_EQ(events[2].value, ZQNET_EVENT_LOST);
    EXPECT_NE(out.find(" [recv wrong msg]"), std::string::npos);
}

TEST_F(client_fixture, NeverDeliversAFrameWhoseCheckFails) {
    script_server server([](int fd) {
        std::vector<uint8_t> bad = frame_of(bytes_of("tampered"));
        // Flipping one bit of the last byte breaks the frame, which must never be delivered.
        bad.back() ^= 0x40;
        send_all(fd, bad);
        // The gap keeps the two frames in separate receives, so the bad-frame report is seen to
        // wait for the next receive.
        std::this_thread::sleep_for(milliseconds(100));
        send_all(fd, frame_of(bytes_of("good")));
        std::this_thread::sleep_for(milliseconds(50));
    });
    testing::internal::CaptureStdout();
    ASSERT_EQ(connect(server.port()), 1);
    run_until_closed();
    captured_stdout();
    auto events = rec.without_idle();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].value, ZQNET_EVENT_BAD_FRAME) << "reported after the next receive";
    EXPECT_EQ(events[1].payload, bytes_of("good"));
    EXPECT_EQ(events[2].value, ZQNET_EVENT_LOST);
}

TEST_F(client_fixture, UnpacksPackedFrames) {
    std::vector<uint8_t> payload(8000);
    // A repeating 0..12 pattern; the assertion below makes sure frame_of really produced a packed
    // frame, so unpacking is exercised.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)(i % 13);
    std::vector<uint8_t> frame = frame_of(payload, 1);
    ASSERT_TRUE(zq_frame_is_packed(frame.data()));
    script_server server([&](int fd) {
        send_all(fd, frame);
        std::this_thread::sleep_for(milliseconds(50));
    });
    ASSERT_EQ(connect(server.port()), 1);
    run_until_closed();
    auto events = rec.without_idle();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].payload, payload);
}

TEST_F(client_fixture, CloseFromTheCallbackStopsDeliveryAfterOneIdleTick) {
    rec.close_on_payload = true;
    std::atomic<int> done{0};
    script_server server([&](int fd) {
        send_all(fd, concat(frame_of(bytes_of("first")), frame_of(bytes_of("second"))));
        // The server holds the link open until released, so the only reason delivery stops is the
        // client's own close, and no LOST event appears.
        wait_flag(done, 5000);
    });
    ASSERT_EQ(connect(server.port()), 1);
    run_until_closed();
    done.store(1);
    auto events = rec.snapshot();
    size_t at = 0;
    while (at < events.size() && events[at].value < 0) at++;
    // "second" arrived in the same send as "first" yet must not be delivered.
    ASSERT_EQ(at + 2, events.size()) << "the payload, then one idle tick, then nothing";
    EXPECT_EQ(events[at].payload, bytes_of("first"));
    EXPECT_EQ(events[at + 1].value, ZQNET_EVENT_IDLE);
    EXPECT_EQ(events[at + 1].repeat, 1);
}

TEST_F(client_fixture, SendsTheLargestPayloadAndRefusesALargerOne) {
    std::vector<uint8_t> payload = random_bytes(ZQNET_MAX_SEND_SIZE + 1, 2);
    std::vector<uint8_t> received;
    std::atomic<int> done{0};
    script_server server([&](int fd) {
        read_frame(fd, &received);
        wait_flag(done, 5000);
    });
    ASSERT_EQ(connect(server.port()), 1);
    testing::internal::CaptureStdout();
    // One byte over the limit is refused with 0 and a printed message, and nothing is sent.
    EXPECT_EQ(client->send(payload.data(), ZQNET_MAX_SEND_SIZE + 1, 0, 1000000), 0);
    EXPECT_EQ(captured_stdout(), " [send error!! data size too big]");
    EXPECT_EQ(client->send(payload.data(), ZQNET_MAX_SEND_SIZE, 1, 1000000), 1);
    done.store(1);
    // Joining before comparing ensures the server thread has finished writing received.
    server.join();
    // Drops the extra byte so payload equals the ZQNET_MAX_SEND_SIZE bytes that were sent.
    payload.pop_back();
    EXPECT_EQ(received, payload);
    EXPECT_TRUE(zq_fake_boxes().empty());
}

TEST_F(client_fixture, ConnectToAClosedPortFailsAtOnce) {
    uint16_t port;
    {
        // A server with no script only takes a port; leaving the scope closes it, so a connect
        // there is refused at once.
        script_server probe(nullptr);
        port = probe.port();
    }  // nobody listens there now
    auto begun = steady_clock::now();
    EXPECT_EQ(connect(port), 0);
    EXPECT_LT(steady_clock::now() - begun, milliseconds(1000));
    EXPECT_EQ(client->is_connected(), 0);
    // After a failed connect the ring is freed again and send returns 0.
    EXPECT_EQ(client->ring.storage, nullptr) << "the ring is torn down again";
    EXPECT_EQ(client->send("x", 1, 0, 1000), 0);
}

TEST_F(client_fixture, ConnectGivesUpAfterFiveSeconds) {
    // A listener whose backlog is full drops the handshake, like a host that never answers.
    script_server server(nullptr, 0);
    int filler = connect_to(server.port());
    ASSERT_GE(filler, 0);
    // Lets the filler's handshake settle so it occupies the queue before the timed connect.
    std::this_thread::sleep_for(milliseconds(50));
    auto begun = steady_clock::now();
    EXPECT_EQ(connect(server.port()), 0);
    auto spent = steady_clock::now() - begun;
    EXPECT_GE(spent, milliseconds(ZQNET_CONNECT_LIMIT_MS));
    EXPECT_LT(spent, milliseconds(ZQNET_CONNECT_LIMIT_MS + 1500));
    EXPECT_EQ(client->is_connected(), 0);
    close(filler);
}

TEST_F(client_fixture, WaitWithoutCloseSaysSoAndCloses) {
    // A per-process directory keeps parallel runs from sharing log.txt; it is removed and the old
    // working directory restored at the end.
    auto dir = std::filesystem::temp_directory_path() / ("zq_net_wait_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the diagnostic also goes to log.txt here
    std::atomic<int> done{0};
    script_server server([&](int) { wait_flag(done, 5000); });
    ASSERT_EQ(connect(server.port()), 1);
    testing::internal::CaptureStdout();
    // No close beforehand: wait_thread_end prints the diagnostic, closes the link itself and ends
    // the worker.
    client->wait_thread_end();
    std::string out = captured_stdout();
    done.store(1);
    EXPECT_EQ(out, "ZQ_PURE_TCP_CLIENT::wait_thread_end() without close()\n");
    EXPECT_EQ(client->is_connected(), 0);
    EXPECT_EQ(client->running.load(), 0);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

// A client that never connected has no worker, so waiting returns at once and prints nothing.
TEST(NetClient, WaitOnANeverConnectedClientIsSilent) {
    auto client = std::make_unique<ZQ_TCP_CLIENT>();
    testing::internal::CaptureStdout();
    auto begun = steady_clock::now();
    client->wait_thread_end();
    EXPECT_LT(steady_clock::now() - begun, milliseconds(100));
    EXPECT_EQ(captured_stdout(), "");
}

// Expects a count of 0 on entry. Each startup returns 1 and adds one; a shutdown at 0 leaves it at
// 0 instead of going below.
TEST(NetSupport, StartupNestsByUseCount) {
    ASSERT_EQ(zq_net_use_count(), 0);
    EXPECT_EQ(zq_net_startup(), 1);
    EXPECT_EQ(zq_net_startup(), 1);
    EXPECT_EQ(zq_net_use_count(), 2);
    zq_net_shutdown();
    EXPECT_EQ(zq_net_use_count(), 1);
    zq_net_shutdown();
    EXPECT_EQ(zq_net_use_count(), 0);
    zq_net_shutdown();
    EXPECT_EQ(zq_net_use_count(), 0);
}

// Errors that end a connection print their name and return 0; the rest, 0 included, return 1
// silently.
TEST(NetSupport, CheckErrorNamesTheConnectionEndingErrors) {
    struct {
        int error;
        int result;
        const char *printed;
    } cases[] = {
        {WSAENOTSOCK, 0, " [WSAENOTSOCK]"},   {WSAENETDOWN, 0, " [WSAENETDOWN]"},
        {WSAECONNABORTED, 0, " [WSAECONNABORTED]"}, {WSAECONNRESET, 0, " [WSAECONNRESET]"},
        {WSAENOTCONN, 0, " [WSAENOTCONN]"},   {WSAESHUTDOWN, 0, " [WSAESHUTDOWN]"},
        {WSAEWOULDBLOCK, 1, ""},              {WSAECONNREFUSED, 1, ""},
        {WSAETIMEDOUT, 1, ""},                {0, 1, ""},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStdout();
        int result = zq_net_check_error(c.error);
        EXPECT_EQ(captured_stdout(), c.printed) << c.error;
        EXPECT_EQ(result, c.result) << c.error;
    }
}

TEST(NetSupport, WaitsReportReadinessAndTimeOut) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Nothing sent yet: readable times out with 0 while writable is ready with 1.
    EXPECT_EQ(zq_net_wait_readable(pair[0], 1000), 0);
    EXPECT_EQ(zq_net_wait_writable(pair[0], 1000), 1);
    ASSERT_EQ(send(pair[1], "x", 1, 0), 1);
    EXPECT_EQ(zq_net_wait_readable(pair[0], 1000000), 1);
    EXPECT_EQ(zq_net_close_socket(pair[1]), 1);
    // Closing 0 returns 0, since 0 means no socket.
    EXPECT_EQ(zq_net_close_socket(0), 0);
    close(pair[0]);
}

// Teardown of a server that never served prints nothing, and send to any socket fails.
TEST(NetServer, NeverStartedTearsDownSilently) {
    auto server = std::make_unique<ZQ_TCP_SERVER>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(server->is_connected(), 0);
    server->teardown();
    EXPECT_EQ(captured_stdout(), "");
    EXPECT_EQ(server->send(5, "x", 1, 0, 1000), 0);
}

TEST(NetServer, SendsToKnownClientsOnlyAndStopsAfterClose) {
    auto server = std::make_unique<ZQ_TCP_SERVER>();
    int listening = zq_socket(AF_INET, SOCK_STREAM, 0);
    int pair_a[2], pair_b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_b), 0);
    // The listening socket is never bound; socketpair ends added with add_client play the accepted
    // clients.
    ASSERT_EQ(server->serve(listening, 4), 1);
    ASSERT_EQ(server->add_client(pair_a[0]), 1);
    ASSERT_EQ(server->add_client(pair_b[0]), 1);
    EXPECT_EQ(server->is_connected(), 1);

    EXPECT_EQ(server->send(pair_a[0], "to a", 4, 0, 1000000), 1);
    std::vector<uint8_t> received;
    ASSERT_TRUE(read_frame(pair_a[1], &received, 1000));
    EXPECT_EQ(received, bytes_of("to a"));

    testing::internal::CaptureStdout();
    // pair_a[1] was never added, so the send is refused with a message.
    EXPECT_EQ(server->send(pair_a[1], "nobody", 6, 0, 1000), 0);
    EXPECT_EQ(captured_stdout(), "[Send error!! sock doesn't exist]");

    server->close();
    // close only flags every client as closing; teardown later frees the table and leaves clients
    // null.
    for (int32_t i = 0; i < server->client_count; i++) EXPECT_TRUE(server->clients[i].flags.load() & ZQNET_CLIENT_CLOSING);
    EXPECT_EQ(server->send(pair_b[0], "late", 4, 0, 1000), 0);
    testing::internal::CaptureStdout();
    server->teardown();
    EXPECT_EQ(captured_stdout(), "");
    EXPECT_EQ(server->clients, nullptr);
    for (int fd : {pair_a[0], pair_a[1], pair_b[0], pair_b[1]}) close(fd);
}

TEST(NetPeer, UnusedPeerTearsDownSilentlyAndClientModeWorks) {
    {
        auto idle_peer = std::make_unique<ZQ_TCP_PEER>();
        testing::internal::CaptureStdout();
        idle_peer.reset();
        EXPECT_EQ(captured_stdout(), "");
    }
    recorder rec;
    // No fixture here, so the recorder is installed and cleared by hand.
    g_recorder = &rec;
    std::vector<uint8_t> request;
    script_server server([&](int fd) {
        read_frame(fd, &request);
        send_all(fd, frame_of(bytes_of("reply")));
        std::this_thread::sleep_for(milliseconds(50));
    });
    auto peer = std::make_unique<ZQ_TCP_PEER>();
    // Any mode other than 1 takes the client half, and connect resets mode to 0.
    peer->mode = 7;  // anything but 1 is the client half
    ASSERT_EQ(peer->connect(loopback(), server.port(), record_event, 100), 1);
    EXPECT_EQ(peer->mode, 0);
    EXPECT_EQ(peer->send(0, "ask", 3, 1, 1000000), 1);
    ASSERT_TRUE(wait_until([&] { return !peer->is_connected(); }, 5000));
    // close before wait_thread_end avoids the diagnostic, and joining the server makes request
    // safe to read.
    peer->close();
    peer->wait_thread_end();
    server.join();
    EXPECT_EQ(request, bytes_of("ask"));
    auto events = rec.without_idle();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].payload, bytes_of("reply"));
    peer.reset();
    g_recorder = nullptr;
}

// zq_net_tcp_common.h - the network library: socket library use, the framed TCP client
// with its receive worker, the server half, and the peer that holds both.
//
// A ZQ_TCP_CLIENT connects to a server, runs one worker thread (the client worker) that
// receives, reassembles frames and hands each payload to the owner callback, and sends
// frames from the caller's thread. ZQ_TCP_PEER is the object an application holds: a
// server half, a mode word and a client half; its operations act on the half the mode
// selects. Diagnostics go to standard output, a few to the log and to message boxes.
#ifndef ZQ_NET_TCP_COMMON_H
#define ZQ_NET_TCP_COMMON_H

#include <atomic>
#include <cstdint>

#include "zq_net_frame.h"
#include "zq_socket.h"
#include "zq_util.h"

// Events to owner callbacks besides a payload length >= 0.
#define ZQNET_EVENT_LOST (-1)
#define ZQNET_EVENT_BAD_FRAME (-3)
#define ZQNET_EVENT_IDLE (-4)

#define ZQNET_CONNECT_LIMIT_MS 5000
#define ZQNET_THREAD_START_ATTEMPTS 201

// States of a client or server.
#define ZQNET_STATE_IDLE 0
#define ZQNET_STATE_RUNNING 1
#define ZQNET_STATE_CLOSING 2

// ---- socket library and support ------------------------------------------------------

int zq_net_startup();
void zq_net_shutdown();
int32_t zq_net_use_count();
int zq_net_close_socket(SOCKET s);
int zq_net_wait_readable(SOCKET s, int32_t timeout_us);  // 1 readable, 0 time-out, -1 error
int zq_net_wait_writable(SOCKET s, int32_t timeout_us);  // 1 writable, 0 time-out, -1 error
// 0 for a connection-ending Winsock error (its name printed), 1 for any other.
int zq_net_check_error(int error);

// The send loop of both halves: waits for writability and sends until all n bytes are
// out, pausing 100 ms after WSAEWOULDBLOCK and repeating interrupted calls. While bytes
// remain, keep_going(arg) is asked after every step and 0 stops the send. Returns 1 when
// every byte went out; 0 when stopped or on a connection-ending error (then *ended is
// 1); -1 on any other failure.
int zq_net_send_all(SOCKET s, const uint8_t *bytes, int32_t n, int32_t write_timeout_us,
                    int (*keep_going)(void *), void *arg, int *ended);

// ---- the raw client ------------------------------------------------------------------

struct ZQ_PURE_TCP_CLIENT;
// Called on the client worker: value > 0 bytes arrived (valid during the call),
// ZQNET_EVENT_LOST, or ZQNET_EVENT_IDLE after every wait cycle (bytes null).
typedef void (*ZQ_RECV_HANDLER)(ZQ_PURE_TCP_CLIENT *client, int32_t value, uint8_t *bytes);

struct ZQ_PURE_TCP_CLIENT {
    std::atomic<SOCKET> socket{0};  // 0 when there is none
    uint32_t address = 0;           // network byte order
    uint16_t port = 0;              // host order
    std::atomic<uint8_t> state{ZQNET_STATE_IDLE};
    std::atomic<uint8_t> running{0};  // 1 while the client worker runs
    // Set by the worker as it starts and left set when it ends, so connect can tell a
    // worker that already came and went (its owner closed it at once) from none.
    std::atomic<uint8_t> worker_started{0};
    ZQ_LOCK callback_lock{};          // marked busy by the worker around every handler call
    int32_t poll_timeout = 0;         // microseconds, every readability wait of the worker
    ZQ_RECV_HANDLER handler = nullptr;

    // A closed connection's handle: `close` only shuts it down, so that neither thread
    // can meet a reused descriptor number while the worker may still touch it;
    // wait_thread_end, once the worker has ended, releases it.
    std::atomic<SOCKET> retired_socket{0};
    uint8_t receive_buffer[ZQNET_MAX_PACKET_SIZE];  // the worker's

    ZQ_PURE_TCP_CLIENT() = default;
    ZQ_PURE_TCP_CLIENT(const ZQ_PURE_TCP_CLIENT &) = delete;
    ZQ_PURE_TCP_CLIENT &operator=(const ZQ_PURE_TCP_CLIENT &) = delete;

    int connect(uint32_t address, uint16_t port, ZQ_RECV_HANDLER handler, int32_t poll_timeout_us);
    int send_raw(const void *bytes, int32_t n, int32_t write_timeout_us);
    int is_connected() const { return state.load() == ZQNET_STATE_RUNNING ? 1 : 0; }
    void close();  // either thread, also from inside the handler
    void wait_thread_end();  // never from inside the handler
};

// ---- the framed client ---------------------------------------------------------------

struct ZQ_TCP_CLIENT;
// The owner callback: a payload length >= 0 with the payload (decompressed, valid during
// the call), or ZQNET_EVENT_LOST, ZQNET_EVENT_BAD_FRAME, ZQNET_EVENT_IDLE with null.
// Its result is ignored. It may call close, never wait_thread_end.
typedef int (*ZQ_OWNER_CALLBACK)(ZQ_TCP_CLIENT *client, int32_t value, uint8_t *bytes);

struct ZQ_TCP_CLIENT : ZQ_PURE_TCP_CLIENT {
    ZQ_NET_RING ring;
    ZQ_OWNER_CALLBACK owner_callback = nullptr;

    // The worker's frame and decompression buffers, and the caller's frame buffer.
    uint8_t frame_buffer[ZQNET_EXTRACT_BUFFER_SIZE];
    uint8_t unpack_buffer[ZQNET_MAX_PACKET_SIZE];
    uint8_t send_buffer[ZQNET_FRAME_BUFFER_SIZE];

    int connect(uint32_t address, uint16_t port, ZQ_OWNER_CALLBACK callback, int32_t poll_timeout_us);
    int send(const void *payload, int32_t length, int compress, int32_t write_timeout_us);
    void wait_thread_end();  // tears the ring down, then waits for the worker
};

// ---- the server half -----------------------------------------------------------------

// Client record flags: bit 0 closing requested, bit 1 gone; either stops frames to it.
#define ZQNET_CLIENT_CLOSING 0x01
#define ZQNET_CLIENT_GONE 0x02

struct ZQ_SERVER_CLIENT_RECORD {
    int32_t socket;
    std::atomic<uint8_t> flags;
};

struct ZQ_PURE_TCP_SERVER {
    std::atomic<SOCKET> socket{0};  // the listening socket
    std::atomic<uint8_t> state{ZQNET_STATE_IDLE};
    std::atomic<uint8_t> thread_flags{0};  // bit 0 / bit 1: one of the two workers runs
    ZQ_LOCK callback_lock{};
    ZQ_SERVER_CLIENT_RECORD *clients = nullptr;
    int32_t client_count = 0;
    int32_t client_capacity = 0;

    ZQ_PURE_TCP_SERVER() = default;
    ZQ_PURE_TCP_SERVER(const ZQ_PURE_TCP_SERVER &) = delete;
    ZQ_PURE_TCP_SERVER &operator=(const ZQ_PURE_TCP_SERVER &) = delete;

    // Marks the server running over a listening socket its owner made, with room for
    // max_clients records. Accepting is the owner's work; it records each accepted
    // client with add_client. 0 when already running or out of memory.
    int serve(SOCKET listening, int32_t max_clients);
    int add_client(SOCKET s);  // 0 when the table is full
    int send_raw(SOCKET client, const void *bytes, int32_t n, int32_t write_timeout_us);
    int is_connected() const { return state.load() == ZQNET_STATE_RUNNING ? 1 : 0; }
    void close();
    void wait_thread_end();
    void teardown();  // close, wait, then every field back to zero
};

// As for the client, callers send from one thread: there is one frame buffer.
struct ZQ_TCP_SERVER : ZQ_PURE_TCP_SERVER {
    uint8_t send_buffer[ZQNET_FRAME_BUFFER_SIZE];

    int send(SOCKET client, const void *payload, int32_t length, int compress, int32_t write_timeout_us);
};

// ---- the peer ------------------------------------------------------------------------

struct ZQ_TCP_PEER {
    ZQ_TCP_SERVER server;
    int32_t mode = 0;  // 1 selects the server half, anything else the client half
    ZQ_TCP_CLIENT client;

    ZQ_TCP_PEER() = default;
    ~ZQ_TCP_PEER() { teardown(); }
    ZQ_TCP_PEER(const ZQ_TCP_PEER &) = delete;
    ZQ_TCP_PEER &operator=(const ZQ_TCP_PEER &) = delete;

    int connect(uint32_t address, uint16_t port, ZQ_OWNER_CALLBACK callback, int32_t poll_timeout_us);
    int send(SOCKET s, const void *payload, int32_t length, int compress, int32_t write_timeout_us);
    int is_connected() const;
    void close();
    void wait_thread_end();
    // Closes and waits through the mode, then the client half and its ring, then the
    // server half. Safe to repeat.
    void teardown();
};

#endif

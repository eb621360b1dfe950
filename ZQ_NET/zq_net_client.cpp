// The raw client with its receive worker, and the framed client built on it.
#include <cstdio>

#include "zq_net_tcp_common.h"
#include "zq_platform.h"

// ---- the raw client ------------------------------------------------------------------

// A closed connection's handle waits here until the worker has ended (see the header).
static void retire_socket(std::atomic<SOCKET> &retired, SOCKET s) {
    // Shutting down first wakes any recv or wait the worker still has on s, while the handle
    // itself stays open. The exchange parks s and closes only the handle parked before it, so at
    // most one retired handle is pending at a time. wait_thread_end closes the last one.
    shutdown(s, SD_BOTH);
    SOCKET older = retired.exchange(s);
    if (older) closesocket(older);
}

void ZQ_PURE_TCP_CLIENT::close() {
    uint8_t expected = ZQNET_STATE_RUNNING;
    // Only one caller can move RUNNING to CLOSING, so concurrent closes from the worker, a sender
    // and the owner retire the socket once. A client in any other state returns at once.
    if (!state.compare_exchange_strong(expected, ZQNET_STATE_CLOSING)) return;
    // After the exchange the socket field reads 0, so later send_raw calls return 0 without
    // touching the handle.
    SOCKET s = socket.exchange(0);
    if (s) retire_socket(retired_socket, s);
}

// Every handler call made here is bracketed by MarkBusy and UnmarkBusy on callback_lock.
// wait_thread_end takes the same lock.
static void call_handler(ZQ_PURE_TCP_CLIENT *c, int32_t value, uint8_t *bytes) {
    c->callback_lock.MarkBusy();
    c->handler(c, value, bytes);
    c->callback_lock.UnmarkBusy();
}

static void connection_lost(ZQ_PURE_TCP_CLIENT *c) {
    // The handler hears LOST while the state is still RUNNING. receive_once then returns 1, so the
    // worker makes one more IDLE call before its state check ends the loop.
    call_handler(c, ZQNET_EVENT_LOST, nullptr);
    c->close();
}

// Receives one readable block and hands it on; returns when the cycle may go on to its
// idle tick, or 0 when the state left running before the receive.
static int receive_once(ZQ_PURE_TCP_CLIENT *c, SOCKET s) {
    for (;;) {
        if (c->state.load() != ZQNET_STATE_RUNNING) return 0;
        // Every block lands in the client's single receive_buffer, which the next recv overwrites.
        // The handler gets a pointer into it, not a copy.
        ssize_t n = recv(s, c->receive_buffer, ZQNET_MAX_PACKET_SIZE, 0);
        if (n > 0) {
            call_handler(c, (int32_t)n, c->receive_buffer);
            return 1;
        }
        if (n == 0) {  // orderly close by the peer
            connection_lost(c);
            return 1;
        }
        int error = WSAGetLastError();
        if (error == WSAEINTR) continue;
        // Would-block with the socket reported readable again sleeps 100 ms and retries.
        // Would-block without readiness falls through: zq_net_check_error returns 1 for it, so the
        // cycle goes on to its idle tick.
        if (error == WSAEWOULDBLOCK && zq_net_wait_readable(s, c->poll_timeout) > 0) {
            zq_sleep(100);
            continue;
        }
        // Only the errors zq_net_check_error names end the connection. Any other error leaves it
        // up and lets the cycle continue.
        if (!zq_net_check_error(error)) connection_lost(c);
        return 1;
    }
}

static void client_worker(void *arg) {
    ZQ_PURE_TCP_CLIENT *c = (ZQ_PURE_TCP_CLIENT *)arg;
    // worker_started is never cleared by the worker, while running is cleared at its end.
    // connect's poll therefore still sees a start even if the worker has already finished.
    c->running.store(1);
    c->worker_started.store(1);
    // The descriptor stays open until wait_thread_end has seen this worker end, so the
    // copy is valid even after another thread's close.
    SOCKET s = c->socket.load();
    // A close that came before the worker started leaves s at 0 or the state not RUNNING. The
    // worker then goes straight to cleanup.
    if (s != 0 && c->state.load() == ZQNET_STATE_RUNNING) {
        for (;;) {
            // poll_timeout is in microseconds, the value connect was given.
            int ready = zq_net_wait_readable(s, c->poll_timeout);
            if (ready > 0) {
                if (!receive_once(c, s)) break;
                zq_sleep(0);
            } else {
                zq_sleep(1);
            }
            // IDLE goes out once per cycle, whether or not data came, including the cycle in which
            // the connection was lost.
            call_handler(c, ZQNET_EVENT_IDLE, nullptr);
            if (c->state.load() != ZQNET_STATE_RUNNING) break;
        }
    }
    // Retires whatever socket close has not already taken, so each handle passes through
    // retire_socket once. The state becomes IDLE only after that, and running is cleared last.
    SOCKET left = c->socket.exchange(0);
    if (left) retire_socket(c->retired_socket, left);
    c->state.store(ZQNET_STATE_IDLE);
    c->running.store(0);  // the last touch of the client: it may be reused from here on
    zq_end_thread();
}

int ZQ_PURE_TCP_CLIENT::connect(uint32_t to_address, uint16_t to_port, ZQ_RECV_HANDLER to_handler,
                                int32_t poll_timeout_us) {
    // Waits out any earlier worker and closes leftover handles, so the same client can connect
    // again.
    wait_thread_end();
    socket.store(0);
    poll_timeout = poll_timeout_us;
    // RUNNING is set before the socket exists, so a close during the handshake ends the loop
    // below.
    state.store(ZQNET_STATE_RUNNING);

    SOCKET s = zq_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        state.store(ZQNET_STATE_IDLE);
        return 0;
    }
    socket.store(s);
    unsigned long non_blocking = 1;
    // Non-blocking, so ::connect returns at once and the loop polls the handshake.
    ioctlsocket(s, FIONBIO, &non_blocking);

    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(to_port);
    to.sin_addr.s_addr = to_address;
    uint32_t begun = zq_tick_count();
    for (;;) {
        if (::connect(s, (const sockaddr *)&to, sizeof to) == 0) break;
        int error = WSAGetLastError();
        // Unsigned subtraction keeps spent correct across a wrap of zq_tick_count.
        uint32_t spent = zq_tick_count() - begun;
        if (spent > ZQNET_CONNECT_LIMIT_MS) {
            state.store(ZQNET_STATE_IDLE);
            socket.store(0);
            zq_net_close_socket(s);
            return 0;
        }
        if (error == WSAEWOULDBLOCK || error == WSAEALREADY || error == WSAEINTR) {
            // Under way: sleep until the handshake settles instead of asking again at once.
            uint32_t left = ZQNET_CONNECT_LIMIT_MS + 1 - spent;
            zq_net_wait_writable(s, (int32_t)(left < 100 ? left : 100) * 1000);
            continue;
        }
        // WSAEISCONN reports the socket already connected, which a repeat call returns once the
        // handshake is done. WSAEINVAL is taken the same way.
        if (error == WSAEINVAL || error == WSAEISCONN) break;
        state.store(ZQNET_STATE_IDLE);
        socket.store(0);
        zq_net_close_socket(s);
        return 0;
    }

    int on = 1;
    // TCP_NODELAY turns off Nagle batching, so small frames go out without delay.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(s, IPPROTO_TCP, 8, &on, sizeof on);  // result ignored on purpose

    address = to_address;
    port = to_port;
    handler = to_handler;

    // Cleared before the thread starts, so the poll below sees only this worker's start.
    worker_started.store(0);
    ZQ_THREAD_HANDLE thread = 0;
    // Makes up to ZQNET_THREAD_START_ATTEMPTS tries, 100 ms apart, and stops early if a close has
    // ended RUNNING.
    for (int attempt = 0; attempt < ZQNET_THREAD_START_ATTEMPTS && state.load() == ZQNET_STATE_RUNNING; attempt++) {
        thread = zq_begin_thread(client_worker, this);
        if (thread) break;
        printf(" [threadbegin fail]");
        zq_sleep(100);
    }
    if (thread) {
        // A new thread is usually running within a millisecond: look at short intervals
        // first, then every 10 ms.
        for (int polls = 0;; polls++) {
            if (running.load() || worker_started.load()) return 1;
            if (state.load() != ZQNET_STATE_RUNNING) break;
            zq_sleep(polls < 10 ? 1 : 10);
        }
    }
    // Reached when no thread began or a close came before the worker started. Closing and waiting
    // ensures both handles are closed before 0 is returned.
    close();
    wait_thread_end();
    return 0;
}

static int client_still_running(void *client) {
    return ((ZQ_PURE_TCP_CLIENT *)client)->state.load() == ZQNET_STATE_RUNNING;
}

int ZQ_PURE_TCP_CLIENT::send_raw(const void *bytes, int32_t n, int32_t write_timeout_us) {
    if (state.load() != ZQNET_STATE_RUNNING) return 0;
    // Only wait_thread_end, on this same calling thread, closes the descriptor.
    SOCKET s = socket.load();
    if (s == 0) return 0;
    if (n == ZQNET_MAX_PACKET_SIZE) zq_message_box(nullptr, "len==ZQNET_MAX_PACKET_SIZE", "error data size 4", MB_OK);
    int ended = 0;
    // client_still_running lets a close from another thread stop a send that still has bytes to
    // go. An ending error sets ended and closes the client. Only a full send returns 1.
    int sent = zq_net_send_all(s, (const uint8_t *)bytes, n, write_timeout_us, client_still_running, this, &ended);
    if (ended) close();
    if (sent >= 0) return sent;
    printf("R");
    printf("Client send error!!\n");
    return 0;
}

void ZQ_PURE_TCP_CLIENT::wait_thread_end() {
    if (state.load() == ZQNET_STATE_RUNNING) {
        printf("ZQ_PURE_TCP_CLIENT::wait_thread_end() without close()\n");
        zq_log("ZQ_PURE_TCP_CLIENT::wait_thread_end() without close()");
        close();
    }
    while (!callback_lock.Lock(".w13.", 1000)) printf("worning !!  run wait_thread_end() in callback func\n");
    callback_lock.Unlock();
    int polls = 0;
    while (running.load()) {
        zq_sleep(10);
        // Every 301st poll, about every 3 s, prints a notice.
        if (++polls % 301 == 0) printf("[thread still running]\n");
    }
    // With the worker ended, nothing else uses either handle. Both are closed here, the current
    // one with a shutdown first.
    SOCKET retired = retired_socket.exchange(0);
    if (retired) closesocket(retired);
    SOCKET s = socket.exchange(0);
    if (s) zq_net_close_socket(s);
}

// ---- the framed client ---------------------------------------------------------------

// "解壓縮失敗" (decompression failed) in Big5, as the library has always printed it.
#define ZQNET_UNPACK_FAILED_TEXT "\xB8\xD1\xC0\xA3\xC1\x59\xA5\xA2\xB1\xD1"

static void framed_receive(ZQ_PURE_TCP_CLIENT *pure, int32_t value, uint8_t *bytes) {
    ZQ_TCP_CLIENT *c = static_cast<ZQ_TCP_CLIENT *>(pure);
    // Values <= 0 go to the owner unchanged; positive values are byte counts to buffer.
    if (value <= 0) {
        c->owner_callback(c, value, bytes);
        return;
    }
    c->ring.lock.MarkBusy();
    // Bytes arriving after teardown cleared active are dropped, as are bytes append cannot find
    // room for.
    if (c->ring.active.load()) c->ring.append(bytes, value);
    c->ring.lock.UnmarkBusy();

    // The ring lock is marked busy only around each single extraction, and the owner callback runs
    // unmarked. teardown on another thread can therefore take the lock between frames.
    while (c->state.load() == ZQNET_STATE_RUNNING) {
        c->ring.lock.MarkBusy();
        if (!c->ring.active.load()) {
            c->ring.lock.UnmarkBusy();
            return;
        }
        int result = c->ring.extract_frame(c->frame_buffer);
        c->ring.lock.UnmarkBusy();
        // A check failure also returns 0. Its skip, and the BAD_FRAME report, come only with the
        // next received bytes.
        if (result == 0) return;
        if (result == 2) {
            c->owner_callback(c, ZQNET_EVENT_BAD_FRAME, nullptr);
            printf(" [recv wrong msg]");
            continue;
        }
        int32_t length = zq_frame_payload_length(c->frame_buffer);
        uint8_t *payload = c->frame_buffer + ZQNET_FRAME_HEAD_SIZE;
        if (!zq_frame_is_packed(c->frame_buffer)) {
            c->owner_callback(c, length, payload);
            continue;
        }
        // Starts as the output capacity handed to the bounds-checked decompress, and holds the
        // produced length afterwards.
        uint32_t produced = ZQNET_MAX_PACKET_SIZE;
        if (!zq_lzo_decompress(c->unpack_buffer, &produced, payload, (uint32_t)length))
            printf(ZQNET_UNPACK_FAILED_TEXT " %s line:%d\n", __FILE__, __LINE__);
        if (produced == ZQNET_MAX_PACKET_SIZE)
            zq_message_box(nullptr, "data_len==ZQNET_MAX_PACKET_SIZE", "error data size 5", MB_OK);
        c->owner_callback(c, (int32_t)produced, c->unpack_buffer);
    }
}

int ZQ_TCP_CLIENT::connect(uint32_t to_address, uint16_t to_port, ZQ_OWNER_CALLBACK callback,
                           int32_t poll_timeout_us) {
    // Also tears down any previous ring, through the override below.
    wait_thread_end();
    socket.store(0);
    owner_callback = callback;
    // The ring is ready before the worker exists, so the first received bytes have somewhere to
    // go.
    ring.setup(ZQNET_RING_START_CAPACITY);
    int connected = ZQ_PURE_TCP_CLIENT::connect(to_address, to_port, framed_receive, poll_timeout_us);
    if (!connected) {
        close();
        wait_thread_end();
    }
    return connected;
}

int ZQ_TCP_CLIENT::send(const void *payload, int32_t length, int compress, int32_t write_timeout_us) {
    if (length > ZQNET_MAX_SEND_SIZE || length < 0) {
        printf(" [send error!! data size too big]");
        return 0;
    }
    // The length is already in the range zq_frame_build accepts, so the frame is always built.
    zq_frame_build(send_buffer, payload, length, compress);
    if (state.load() != ZQNET_STATE_RUNNING) return 0;
    // The frame size counts the wire length, which is the packed length when compression paid.
    return send_raw(send_buffer, zq_frame_size(send_buffer), write_timeout_us);
}

void ZQ_TCP_CLIENT::wait_thread_end() {
    // teardown clears active before it takes the ring lock, so a handler still running stops
    // touching the ring before the storage is freed.
    ring.teardown();
    ZQ_PURE_TCP_CLIENT::wait_thread_end();
}

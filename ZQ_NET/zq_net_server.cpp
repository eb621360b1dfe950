// The server half of the peer: its table of clients, sending a frame to one of them,
// close, wait_thread_end and teardown. Listening and accepting belong to the owner.
#include <cstdio>
#include <new>

#include "zq_net_tcp_common.h"
#include "zq_platform.h"

int ZQ_PURE_TCP_SERVER::serve(SOCKET listening, int32_t max_clients) {
    // Accepts only from IDLE with no table, and only for 1 to 2^20 clients.
    if (state.load() != ZQNET_STATE_IDLE || clients || max_clients <= 0 || max_clients > (1 << 20)) return 0;
    clients = (ZQ_SERVER_CLIENT_RECORD *)ZQ_ALLOC((int64_t)max_clients * sizeof(ZQ_SERVER_CLIENT_RECORD));
    if (!clients) return 0;
    // ZQ_ALLOC returns raw memory. Placement new constructs each record, including its atomic
    // flags; teardown later destroys all client_capacity of them.
    for (int32_t i = 0; i < max_clients; i++) new (&clients[i]) ZQ_SERVER_CLIENT_RECORD{0, {0}};
    client_capacity = max_clients;
    client_count = 0;
    socket.store(listening);
    state.store(ZQNET_STATE_RUNNING);
    return 1;
}

// Records are only appended, never removed here. A socket value reused later can appear twice;
// send_raw's newest-first search picks the later record.
int ZQ_PURE_TCP_SERVER::add_client(SOCKET s) {
    if (!clients || client_count >= client_capacity) return 0;
    clients[client_count].socket = s;
    clients[client_count].flags.store(0);
    client_count++;
    return 1;
}

namespace {
struct send_target {
    ZQ_PURE_TCP_SERVER *server;
    ZQ_SERVER_CLIENT_RECORD *record;
};
// The server goes on sending to a client while it runs and the client's record takes frames.
int server_still_sending(void *arg) {
    send_target *t = (send_target *)arg;
    return t->server->state.load() == ZQNET_STATE_RUNNING &&
           (t->record->flags.load() & (ZQNET_CLIENT_CLOSING | ZQNET_CLIENT_GONE)) == 0;
}
}  // namespace

int ZQ_PURE_TCP_SERVER::send_raw(SOCKET client, const void *bytes, int32_t n, int32_t write_timeout_us) {
    if (state.load() != ZQNET_STATE_RUNNING || client == 0) return 0;
    ZQ_SERVER_CLIENT_RECORD *record = nullptr;
    for (int32_t i = client_count - 1; i >= 0; i--) {
        // Records marked CLOSING or GONE are passed over, so a send to them fails with the
        // "doesn't exist" message.
        if (clients[i].socket == client && (clients[i].flags.load() & (ZQNET_CLIENT_CLOSING | ZQNET_CLIENT_GONE)) == 0) {
            record = &clients[i];
            break;
        }
    }
    if (!record) {
        printf("[Send error!! sock doesn't exist]");
        return 0;
    }
    if (n == ZQNET_MAX_PACKET_SIZE) zq_message_box(nullptr, "len==ZQNET_MAX_PACKET_SIZE", "error data size 4", MB_OK);
    send_target target = {this, record};
    int ended = 0;
    // server_still_sending stops a partial send once the server leaves RUNNING or this record is
    // marked.
    int sent = zq_net_send_all(client, (const uint8_t *)bytes, n, write_timeout_us, server_still_sending, &target, &ended);
    // An ending error marks only this client's record; the server keeps running.
    if (ended) record->flags.fetch_or(ZQNET_CLIENT_CLOSING);
    if (sent >= 0) return sent;
    printf("R");
    printf("Server send error!!\n");
    return 0;
}

int ZQ_TCP_SERVER::send(SOCKET client, const void *payload, int32_t length, int compress, int32_t write_timeout_us) {
    if (length > ZQNET_MAX_SEND_SIZE || length < 0) {
        printf(" [send error!! data size too big]");
        return 0;
    }
    zq_frame_build(send_buffer, payload, length, compress);
    if (state.load() != ZQNET_STATE_RUNNING) return 0;
    return send_raw(client, send_buffer, zq_frame_size(send_buffer), write_timeout_us);
}

void ZQ_PURE_TCP_SERVER::close() {
    uint8_t expected = ZQNET_STATE_RUNNING;
    if (!state.compare_exchange_strong(expected, ZQNET_STATE_CLOSING)) return;
    // Marks every client CLOSING before closing the listening socket.
    for (int32_t i = client_count - 1; i >= 0; i--) clients[i].flags.fetch_or(ZQNET_CLIENT_CLOSING);
    zq_net_close_socket(socket.load());
}

void ZQ_PURE_TCP_SERVER::wait_thread_end() {
    if (state.load() == ZQNET_STATE_RUNNING) {
        printf("ZQ_PURE_TCP_SERVER::wait_thread_end() without close()\n");
        zq_log("ZQ_PURE_TCP_SERVER::wait_thread_end() without close()");
        close();
    }
    while (!callback_lock.Lock(".w14.", 1000)) printf("worning !!  run wait_thread_end() in callback func\n");
    callback_lock.Unlock();
    int polls = 0;
    // Waits until bits 0 and 1 of thread_flags are both clear.
    while (thread_flags.load() & 3) {
        zq_sleep(10);
        if (++polls % 301 == 0) printf("[thread still running]\n");
    }
    socket.store(0);
    // No worker is left to move a closed server on.
    uint8_t closing = ZQNET_STATE_CLOSING;
    // Only CLOSING moves to IDLE; any other state stays as it is.
    state.compare_exchange_strong(closing, ZQNET_STATE_IDLE);
}

void ZQ_PURE_TCP_SERVER::teardown() {
    close();
    wait_thread_end();
    if (clients) {
        for (int32_t i = 0; i < client_capacity; i++) clients[i].~ZQ_SERVER_CLIENT_RECORD();
        ZQ_FREE(clients);
    }
    clients = nullptr;
    client_count = 0;
    client_capacity = 0;
    state.store(ZQNET_STATE_IDLE);
    thread_flags.store(0);
}

// The peer: one server half, the mode word and one client half.
#include "zq_net_tcp_common.h"

int ZQ_TCP_PEER::connect(uint32_t address, uint16_t port, ZQ_OWNER_CALLBACK callback, int32_t poll_timeout_us) {
    // Mode 0 routes every later call to the client half; mode 1 routes to the server half.
    mode = 0;
    return client.connect(address, port, callback, poll_timeout_us);
}

int ZQ_TCP_PEER::send(SOCKET s, const void *payload, int32_t length, int compress, int32_t write_timeout_us) {
    // In client mode, s is ignored.
    if (mode == 1) return server.send(s, payload, length, compress, write_timeout_us);
    return client.send(payload, length, compress, write_timeout_us);
}

int ZQ_TCP_PEER::is_connected() const { return mode == 1 ? server.is_connected() : client.is_connected(); }

void ZQ_TCP_PEER::close() {
    if (mode == 1)
        server.close();
    else
        client.close();
}

void ZQ_TCP_PEER::wait_thread_end() {
    if (mode == 1)
        server.wait_thread_end();
    else
        client.wait_thread_end();
}

void ZQ_TCP_PEER::teardown() {
    // Ends the half the mode selects, then the client half and the server regardless, so both are
    // released whatever the mode is.
    close();
    wait_thread_end();
    client.close();
    client.wait_thread_end();  // also tears the ring down
    server.teardown();
}

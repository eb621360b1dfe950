// The update-server exchange.
//
// Records, little-endian, each the payload of one frame:
//
//   request (client to server, 92 bytes)
//     0  int32  type, 1
//     4  int32  size, 92
//     8  80     name, NUL-terminated, zero after the terminator
//    88  float  ver, IEEE single
//
//   reply (server to client)
//     0  int32  type: 2 offer, 3 no offer, anything else ignored
//     4  int32  size, not read
//     8  1036   offer, in a type-2 reply (1044 bytes in all)
//
//   offer (1036 bytes)
//     0  8      reserved
//     8  int32  link_count, 0..4
//    12  4x256  links, each "host/path" NUL-terminated
#include "update_query.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "update_state.h"
#include "zq_platform.h"

UPDATE_OFFER g_update_offer;
ZQ_TCP_PEER g_update_peer;
std::atomic<uint32_t> g_update_last_activity{0};
std::atomic<uint32_t> g_update_query_limit_ms{15000};

#define UPDATE_POLL_TIMEOUT_US 100
#define UPDATE_WRITE_TIMEOUT_US 1000000
#define UPDATE_QUIET_LIMIT_MS 2000

// Keeps what the offer may hold: at most four links, each ending inside its entry.
static void keep_offer(const uint8_t *offer_bytes) {
    memcpy(&g_update_offer, offer_bytes, sizeof g_update_offer);
    if (g_update_offer.link_count < 0) g_update_offer.link_count = 0;
    if (g_update_offer.link_count > UPDATE_LINK_COUNT) g_update_offer.link_count = UPDATE_LINK_COUNT;
    for (auto &link : g_update_offer.links) link[UPDATE_LINK_SIZE - 1] = 0;
}

int32_t offer_link_count() { return g_update_offer.link_count; }

const char *offer_link(int32_t i) {
    if (i < 0 || i >= g_update_offer.link_count || i >= UPDATE_LINK_COUNT) return "";
    return g_update_offer.links[i];
}

int on_server_event(ZQ_TCP_CLIENT *client, int32_t value, uint8_t *bytes) {
    if (value == ZQNET_EVENT_LOST) {
        fputs(g_msg_link_error, stdout);
        return 0;
    }
    g_update_last_activity.store(zq_tick_count());
    if (value < 0 || !bytes) return 0;
    // A reply shorter than its type needs is ignored like an unknown one.
    if (value < UPDATE_REPLY_HEAD_SIZE) return 0;
    int32_t type;
    memcpy(&type, bytes, sizeof type);
    if (type == UPDATE_REPLY_OFFER) {
        if (value < (int32_t)sizeof(UPDATE_REPLY)) return 0;
        keep_offer(bytes + UPDATE_REPLY_HEAD_SIZE);
        g_update_state.store(UPDATE_OFFERED);
        client->close();
    } else if (type == UPDATE_REPLY_NO_OFFER) {
        client->close();
    }
    return 0;
}

// Sleeps while the peer is connected, until it stops being so, goes quiet, or the
// overall bound passes.
static void wait_for_reply() {
    uint32_t begun = zq_tick_count();
    while (g_update_peer.is_connected()) {
        zq_sleep(100);
        uint32_t now = zq_tick_count();
        if (now - g_update_last_activity.load() > UPDATE_QUIET_LIMIT_MS) return;
        if (!g_update_peer.is_connected()) return;
        if (now - begun >= g_update_query_limit_ms.load()) {
            g_update_peer.close();
            return;
        }
    }
}

int query_update_server(const char *server, int32_t port, ZQ_KEYFILE *settings) {
    if (!zq_net_startup()) return 0;
    uint32_t address = inet_addr(server ? server : "");
    if (!g_update_peer.connect(address, (uint16_t)port, on_server_event, UPDATE_POLL_TIMEOUT_US)) return 1;

    UPDATE_REQUEST request;
    memset(&request, 0, sizeof request);
    if (settings) {
        settings->GetString("name", request.name, (int32_t)sizeof request.name);
        settings->GetFloat("ver", &request.ver);
    }
    request.type = UPDATE_REQUEST_TYPE;
    request.size = (int32_t)sizeof request;

    if (g_update_peer.send(0, &request, (int32_t)sizeof request, 1, UPDATE_WRITE_TIMEOUT_US))
        wait_for_reply();
    else
        printf("send fail\n");
    g_update_peer.wait_thread_end();
    return 1;
}

void end_update_query() { zq_net_shutdown(); }

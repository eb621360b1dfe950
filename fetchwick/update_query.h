// update_query.h - the exchange with the update server.
//
// Once per update pass the client connects to the update server, sends one request
// record (product name and installed version) as one frame, and waits while the network
// worker delivers the reply to on_server_event. An offer (reply type 2) sets the update
// state to offered and is kept in g_update_offer for the choice and progress windows.
// Record layouts are at the top of update_query.cpp.
#ifndef FETCHWICK_UPDATE_QUERY_H
#define FETCHWICK_UPDATE_QUERY_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zq_keyfile.h"
#include "zq_net_tcp_common.h"

#define UPDATE_REQUEST_TYPE 1
#define UPDATE_REPLY_OFFER 2
#define UPDATE_REPLY_NO_OFFER 3
#define UPDATE_NAME_SIZE 80
#define UPDATE_LINK_COUNT 4
#define UPDATE_LINK_SIZE 256

struct UPDATE_REQUEST {
    int32_t type;                  // 1
    int32_t size;                  // 92
    char name[UPDATE_NAME_SIZE];   // NUL-terminated, zero-filled after the terminator
    float ver;                     // installed version
};

struct UPDATE_OFFER {
    uint8_t reserved[8];
    int32_t link_count;                             // valid entries of links, 0..4
    char links[UPDATE_LINK_COUNT][UPDATE_LINK_SIZE];  // "host/path", NUL-terminated
};

struct UPDATE_REPLY {
    int32_t type;  // 2 offer, 3 no offer
    int32_t size;
    UPDATE_OFFER offer;  // present in a type-2 reply
};

static_assert(sizeof(float) == 4, "the version travels as an IEEE single");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are read and written in host order");
static_assert(sizeof(UPDATE_REQUEST) == 92, "request record is 92 bytes");
static_assert(offsetof(UPDATE_REQUEST, type) == 0 && offsetof(UPDATE_REQUEST, size) == 4 &&
                  offsetof(UPDATE_REQUEST, name) == 8 && offsetof(UPDATE_REQUEST, ver) == 88,
              "request record layout");
static_assert(sizeof(UPDATE_OFFER) == 1036, "offer is 1036 bytes");
static_assert(offsetof(UPDATE_OFFER, link_count) == 8 && offsetof(UPDATE_OFFER, links) == 12, "offer layout");
static_assert(sizeof(UPDATE_REPLY) == 1044, "offer reply is 1044 bytes");
static_assert(offsetof(UPDATE_REPLY, size) == 4 && offsetof(UPDATE_REPLY, offer) == 8, "reply layout");

#define UPDATE_REPLY_HEAD_SIZE 8

// The last offer received in this process (zeroed until then). Written by the network
// worker; read only after query_update_server has returned.
extern UPDATE_OFFER g_update_offer;

// The kept offer's number of links (0..4) and link i ("" outside 0..count-1).
int32_t offer_link_count();
const char *offer_link(int32_t i);

// The process-wide network peer.
extern ZQ_TCP_PEER g_update_peer;

// Tick of the last event other than link loss, kept by on_server_event.
extern std::atomic<uint32_t> g_update_last_activity;

// How long the wait for a reply may last in all, in ms (15000). A server that accepts
// the connection but never answers keeps the worker's idle ticks coming; past this
// bound the pass counts as no offer.
extern std::atomic<uint32_t> g_update_query_limit_ms;

// 0 when the socket library could not be started (nothing else done); otherwise 1, the
// network worker has ended and the update state is offered or unchanged. After a 1,
// end_update_query ends the socket library use.
int query_update_server(const char *server, int32_t port, ZQ_KEYFILE *settings);
void end_update_query();

// The owner callback of the peer, on the network worker.
int on_server_event(ZQ_TCP_CLIENT *client, int32_t value, uint8_t *bytes);

#endif

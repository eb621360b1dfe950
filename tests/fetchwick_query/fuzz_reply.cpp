// Fuzz target: the update-server reply handler fed arbitrary payloads. Whatever comes,
// the kept offer holds at most four links, each ending inside its entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "update_query.h"
#include "update_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ZQ_TCP_CLIENT *client = new ZQ_TCP_CLIENT();  // never connected
    if (size > ZQNET_MAX_PACKET_SIZE) return 0;
    std::vector<uint8_t> payload(data, data + size);  // exactly sized, so overreads show
    g_update_state.store(UPDATE_PENDING);
    on_server_event(client, (int32_t)payload.size(), payload.data());
    int32_t count = offer_link_count();
    if (count < 0 || count > UPDATE_LINK_COUNT) abort();
    for (int32_t i = 0; i < UPDATE_LINK_COUNT; i++)
        if (strnlen(g_update_offer.links[i], UPDATE_LINK_SIZE) >= UPDATE_LINK_SIZE) abort();
    if (g_update_state.load() == UPDATE_OFFERED && size < sizeof(UPDATE_REPLY)) abort();
    return 0;
}

// Fuzz target: frame extraction from the ring, with the input appended in pieces.
//
// Input: a sequence of (piece length byte, piece bytes). Every frame the ring delivers
// must be whole and valid: raw ones rebuild to the same bytes, and no delivered payload
// exceeds the receive buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zq_net_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ZQ_NET_RING ring;
    ring.setup(64);  // small, so growth and wrap-around happen early
    std::vector<uint8_t> frame(ZQNET_EXTRACT_BUFFER_SIZE);
    std::vector<uint8_t> rebuilt(ZQNET_FRAME_BUFFER_SIZE);
    size_t at = 0;
    while (at < size) {
        size_t piece = (size_t)data[at++] % 97 + 1;
        if (piece > size - at) piece = size - at;
        ring.append(data + at, (int32_t)piece);
        at += piece;
        for (;;) {
            int result = ring.extract_frame(frame.data());
            if (ring.count < 0 || ring.count > ring.capacity || ring.start < 0 || ring.start >= ring.capacity) abort();
            if (result == 0) break;
            if (result != 1) continue;
            int32_t length = zq_frame_payload_length(frame.data());
            if (length > ZQNET_MAX_PACKET_SIZE) abort();
            if (!zq_frame_is_packed(frame.data()) && length <= ZQNET_MAX_SEND_SIZE) {
                zq_frame_build(rebuilt.data(), frame.data() + 8, length, 0);
                if (memcmp(rebuilt.data(), frame.data(), (size_t)length + 8) != 0) abort();
            }
        }
    }
    ring.teardown();
    return 0;
}

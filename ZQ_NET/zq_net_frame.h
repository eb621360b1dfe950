// zq_net_frame.h - frames, the reassembly ring and the locked LZO wrappers.
//
// Everything the network library sends or receives travels in frames (layout at the top
// of zq_net_frame.cpp). Senders build a frame into one fixed buffer; receivers append
// whatever bytes arrive to a ZQ_NET_RING and cut complete frames out of it, skipping
// bytes that are not a frame. Byte logic only: no sockets here.
#ifndef ZQ_NET_FRAME_H
#define ZQ_NET_FRAME_H

#include <atomic>
#include <cstdint>

#include "zq_util.h"

#define ZQNET_MAX_PACKET_SIZE 102400                     // largest payload a frame delivers
#define ZQNET_MAX_SEND_SIZE (ZQNET_MAX_PACKET_SIZE - 100)  // largest payload a sender frames
#define ZQNET_FRAME_HEAD_SIZE 8
#define ZQNET_FRAME_BUFFER_SIZE 102500                   // head + largest payload, raw or packed
#define ZQNET_EXTRACT_BUFFER_SIZE (ZQNET_MAX_PACKET_SIZE + ZQNET_FRAME_HEAD_SIZE)
#define ZQNET_RING_START_CAPACITY 16384

#define ZQNET_FRAME_LENGTH_MASK 0x000FFFFFu
#define ZQNET_FRAME_PACKED_FLAG 0x00100000u

// Builds the frame of a payload of `length` bytes (0..ZQNET_MAX_SEND_SIZE) into `frame`
// (ZQNET_FRAME_BUFFER_SIZE bytes). With `compress` nonzero the payload goes LZO1X-packed
// when that saves more than the 8 head bytes. Returns 1, or 0 for a length out of range
// (nothing written).
int zq_frame_build(uint8_t *frame, const void *payload, int32_t length, int compress);

// The header word of a built or extracted frame, and what it says.
uint32_t zq_frame_header(const uint8_t *frame);
inline int32_t zq_frame_payload_length(const uint8_t *frame) {
    return (int32_t)(zq_frame_header(frame) & ZQNET_FRAME_LENGTH_MASK);
}
inline int zq_frame_is_packed(const uint8_t *frame) {
    return (zq_frame_header(frame) & ZQNET_FRAME_PACKED_FLAG) ? 1 : 0;
}
inline int32_t zq_frame_size(const uint8_t *frame) {
    return zq_frame_payload_length(frame) + ZQNET_FRAME_HEAD_SIZE;
}

// The growable circular buffer a receiver appends to. Constructed zeroed; used between
// setup and teardown. Only the receiving thread appends and extracts, marking `lock`
// busy around each call and looking at `active` only while marked; teardown may run on
// another thread.
struct ZQ_NET_RING {
    int32_t capacity = 0;
    uint8_t *storage = nullptr;
    int32_t start = 0;
    int32_t count = 0;
    ZQ_LOCK lock{};
    std::atomic<uint32_t> active{0};

    int setup(int32_t start_capacity);
    // Buffers n bytes after those already there, growing by doubling. 0 when the
    // storage could not grow (the bytes are then dropped).
    int append(const void *bytes, int32_t n);
    // Into `frame` (ZQNET_EXTRACT_BUFFER_SIZE bytes): 0 no complete frame yet, 1 one
    // frame copied out and consumed, 2 bytes skipped that were not a frame.
    int extract_frame(uint8_t *frame);
    void teardown();
};

// LZO1X-1 compression and bounds-checked LZO1X decompression under one process-wide
// lock. *out_len is the output capacity on entry (decompression) and the produced
// length on return. The compression output must hold in_len + in_len/16 + 64 + 3 bytes.
int zq_lzo_compress(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t in_len);
int zq_lzo_decompress(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t in_len);
inline uint32_t zq_lzo_worst_size(uint32_t in_len) { return in_len + in_len / 16 + 64 + 3; }

#endif

// Frames, the reassembly ring and the LZO wrappers: pure byte logic.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "zq_net_frame.h"

using nettest::bytes_of;
using nettest::concat;
using nettest::frame_of;

namespace {

// Deterministic for a given seed, so a failing case repeats exactly; each byte is the low eight
// bits of one 32-bit draw.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto &b : out) b = (uint8_t)rng();
    return out;
}

// A ring set up with the start capacity, torn down at the end of the test.
struct ring_fixture : ::testing::Test {
    ZQ_NET_RING ring;
    // Receives extract_frame's output: the 8-byte head followed by the payload, which is how
    // extracted() reads it back.
    std::vector<uint8_t> frame = std::vector<uint8_t>(ZQNET_EXTRACT_BUFFER_SIZE);
    // setup returns 1 on success; a failure here stops the test before any append runs.
    void SetUp() override { ASSERT_EQ(ring.setup(ZQNET_RING_START_CAPACITY), 1); }
    void TearDown() override { ring.teardown(); }
    void append(const std::vector<uint8_t> &bytes) { ASSERT_EQ(ring.append(bytes.data(), (int32_t)bytes.size()), 1); }
    // Returns extract_frame's code as these tests read it: 1 when a frame was copied into frame, 2
    // when bytes were skipped as garbage, 0 when nothing could be taken yet.
    int extract() { return ring.extract_frame(frame.data()); }
    std::vector<uint8_t> extracted() const {
        // The payload starts after the 8-byte head and its length comes from the head, so this
        // only means something after extract() returned 1.
        return std::vector<uint8_t>(frame.begin() + 8, frame.begin() + 8 + zq_frame_payload_length(frame.data()));
    }
    std::vector<uint8_t> buffered() const {
        std::vector<uint8_t> out;
        // Walks count bytes from start modulo capacity, so contents that wrap past the end of
        // storage come out in arrival order.
        for (int32_t i = 0; i < ring.count; i++) out.push_back(ring.storage[(ring.start + i) % ring.capacity]);
        return out;
    }
};

}  // namespace

// Compares built frames with fixed bytes, for a three-byte payload and an empty one.
TEST(Frame, BuildsTheDocumentedBytes) {
    struct {
        std::string payload;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"abc", {0x5A, 0x51, 0x4E, 0x54, 0x03, 0x00, 0xA0, 0x58, 0x61, 0x62, 0x63}},
        {"", {0x5A, 0x51, 0x4E, 0x54, 0x00, 0x00, 0xE0, 0x49}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(frame_of(bytes_of(c.payload)), c.frame);
        // With the compress flag set these payloads still come out raw and byte-identical, because
        // packing so few bytes cannot save anything.
        EXPECT_EQ(frame_of(bytes_of(c.payload), 1), c.frame) << "too short to pack";
    }
    EXPECT_EQ(zq_frame_header(frame_of(bytes_of("abc")).data()) >> 21, 709u);
}

// A frame is packed only when the packed payload plus the 8-byte head is smaller than the raw
// payload: 4096 zeros are packed, while 16 equal bytes and random bytes stay raw.
TEST(Frame, PacksOnlyWhenThatSavesMoreThanTheHead) {
    struct {
        const char *what;
        std::vector<uint8_t> payload;
        bool packed;
    } cases[] = {
        {"4 KB of zeros", std::vector<uint8_t>(4096, 0), true},
        {"random bytes", random_bytes(2048, 1), false},
        {"16 equal bytes", std::vector<uint8_t>(16, 'x'), false},
        {"largest payload, zeros", std::vector<uint8_t>(ZQNET_MAX_SEND_SIZE, 0), true},
        {"largest payload, random", random_bytes(ZQNET_MAX_SEND_SIZE, 2), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> frame = frame_of(c.payload, 1);
        EXPECT_EQ(zq_frame_is_packed(frame.data()) != 0, c.packed);
        if (c.packed) {
            uint32_t packed_length = (uint32_t)zq_frame_payload_length(frame.data());
            EXPECT_LT(packed_length + 8, c.payload.size());
            // produced goes in as the room in out and comes back as the number of bytes written.
            std::vector<uint8_t> out(ZQNET_MAX_PACKET_SIZE);
            uint32_t produced = ZQNET_MAX_PACKET_SIZE;
            ASSERT_EQ(zq_lzo_decompress(out.data(), &produced, frame.data() + 8, packed_length), 1);
            out.resize(produced);
            EXPECT_EQ(out, c.payload);
        } else {
            // A raw frame carries the payload unchanged right after the 8-byte head.
            EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 8, frame.end()), c.payload);
        }
        // Without the flag the payload always goes raw.
        EXPECT_EQ(zq_frame_is_packed(frame_of(c.payload, 0).data()), 0);
    }
}

TEST(Frame, RefusesPayloadsAboveTheSendLimit) {
    std::vector<uint8_t> payload(ZQNET_MAX_SEND_SIZE + 1, 7);
    std::vector<uint8_t> frame(ZQNET_FRAME_BUFFER_SIZE, 0xEE);
    EXPECT_EQ(zq_frame_build(frame.data(), payload.data(), ZQNET_MAX_SEND_SIZE + 1, 0), 0);
    // A refused build leaves the output untouched, so the 0xEE fill at byte 0 survives.
    EXPECT_EQ(frame[0], 0xEE) << "nothing written";
    // A negative length is refused in the same way.
    EXPECT_EQ(zq_frame_build(frame.data(), payload.data(), -1, 0), 0);
    EXPECT_EQ(zq_frame_build(frame.data(), payload.data(), ZQNET_MAX_SEND_SIZE, 0), 1);
    // A raw frame's size is the payload length plus the 8-byte head.
    EXPECT_EQ(zq_frame_size(frame.data()), ZQNET_MAX_SEND_SIZE + 8);
}

TEST_F(ring_fixture, GrowsByDoublingAndKeepsOrderAcrossTheWrap) {
    // Move start near the end of the storage first, so the buffered bytes wrap.
    std::vector<uint8_t> filler(16000, 'f');
    append(filler);
    // This stands in for consuming the filler: start moves to 16000 and count drops to 0, so the
    // next append lands near the end of the storage.
    ring.start = (ring.start + 16000) % ring.capacity;
    ring.count -= 16000;
    std::vector<uint8_t> head = random_bytes(1000, 3);  // wraps around index 16384
    append(head);
    // 16000 + 1000 = 17000 runs past 16384, so the bytes wrap; no growth is needed because only
    // 1000 bytes are buffered.
    EXPECT_EQ(ring.capacity, 16384);
    ASSERT_GT(ring.start + ring.count, ring.capacity) << "the buffered bytes wrap";
    std::vector<uint8_t> more = random_bytes(20000, 4);
    // 1000 + 20000 = 21000 buffered bytes exceed 16384, so capacity doubles once to 32768, and the
    // grown storage is expected to hold them from index 0 in order.
    append(more);
    EXPECT_EQ(ring.capacity, 32768);
    EXPECT_EQ(ring.start, 0);
    EXPECT_EQ(buffered(), concat(head, more));

    // A fresh ring given 20000 bytes in one append also ends at 32768.
    ZQ_NET_RING fresh;
    ASSERT_EQ(fresh.setup(ZQNET_RING_START_CAPACITY), 1);
    std::vector<uint8_t> bytes = random_bytes(20000, 5);
    ASSERT_EQ(fresh.append(bytes.data(), 20000), 1);
    EXPECT_EQ(fresh.capacity, 32768);
    EXPECT_EQ(fresh.count, 20000);
    fresh.teardown();
    EXPECT_EQ(fresh.storage, nullptr);
    EXPECT_EQ(fresh.active.load(), 0u);
}

// The frame is fed one byte at a time; extract must return 0 until the last byte is present, then
// deliver the payload and leave the ring empty.
TEST_F(ring_fixture, ExtractsAFrameOnlyAfterItsLastByte) {
    std::vector<uint8_t> payload = random_bytes(300, 6);
    std::vector<uint8_t> frame_bytes = frame_of(payload);
    for (size_t i = 0; i + 1 < frame_bytes.size(); i++) {
        append({frame_bytes[i]});
        ASSERT_EQ(extract(), 0) << "after byte " << i;
    }
    append({frame_bytes.back()});
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(extracted(), payload);
    EXPECT_EQ(ring.count, 0);
    EXPECT_EQ(extract(), 0);
}

TEST_F(ring_fixture, ExtractsSeveralFramesOfOneAppendInOrder) {
    // Three frames, one with an empty payload, arrive in a single append and must come out one per
    // call, in order.
    append(concat(concat(frame_of(bytes_of("one")), frame_of(bytes_of(""))), frame_of(bytes_of("three"))));
    const char *expected[] = {"one", "", "three"};
    for (const char *text : expected) {
        ASSERT_EQ(extract(), 1);
        EXPECT_EQ(extracted(), bytes_of(text));
    }
    EXPECT_EQ(extract(), 0);
}

TEST_F(ring_fixture, SkipsGarbageUpToTheMagic) {
    append(concat(bytes_of("garbage ZQ Z"), frame_of(bytes_of("ok"))));
    // The next call delivers the frame, so this one skip passes the partial "ZQ", the lone "Z" and
    // the rest of the garbage, leaving start on the frame's first byte.
    EXPECT_EQ(extract(), 2);
    EXPECT_EQ(ring.storage[ring.start], 'Z');
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(extracted(), bytes_of("ok"));
}

TEST_F(ring_fixture, KeepsTheLastFourBytesWhenNoMagicIsBuffered) {
    std::vector<uint8_t> frame_bytes = frame_of(bytes_of("split magic"));
    // The magic is cut after "ZQN": those bytes must survive the skip.
    append(concat(bytes_of("no frame here"), std::vector<uint8_t>(frame_bytes.begin(), frame_bytes.begin() + 3)));
    // "no frame here" plus three head bytes makes 16 bytes; the skip drops 12 and keeps the last
    // 4, which hold the cut head.
    EXPECT_EQ(extract(), 2);
    EXPECT_EQ(ring.count, 4);
    append(std::vector<uint8_t>(frame_bytes.begin() + 3, frame_bytes.end()));
    // The "e" kept in front of the head is skipped now; after that the frame is whole.
    EXPECT_EQ(extract(), 2);
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(extracted(), bytes_of("split magic"));
}

TEST_F(ring_fixture, DropsAFrameWhoseCheckFails) {
    std::vector<uint8_t> bad = frame_of(bytes_of("tampered"));
    // Index 10 is the third payload byte, just past the 8-byte head.
    bad[10] ^= 0x01;
    append(bad);
    EXPECT_EQ(extract(), 0) << "not delivered, nothing consumed";
    // While nothing follows it, the whole bad frame stays buffered.
    EXPECT_EQ(ring.count, (int32_t)bad.size());
    append(frame_of(bytes_of("next")));
    EXPECT_EQ(extract(), 2) << "the spoiled frame is skipped as garbage";
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(extracted(), bytes_of("next"));
}

TEST_F(ring_fixture, SkipsAnOversizeHeadWithoutCopyingIt) {
    // A head announcing more than the receive buffer holds; no builder makes one.
    std::vector<uint8_t> oversize = {'Z', 'Q', 'N', 'T', 0xFF, 0xFF, 0x0F, 0x00};
    // The 0xAB fill shows whether extract_frame wrote anything into the frame buffer.
    std::fill(frame.begin(), frame.end(), 0xAB);
    append(concat(concat(oversize, bytes_of("junk")), frame_of(bytes_of("after"))));
    // A single skip passes the oversize head and the junk together.
    EXPECT_EQ(extract(), 2);
    EXPECT_EQ(frame[0], 0xAB) << "the frame buffer was not touched";
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(extracted(), bytes_of("after"));

    // Alone in the ring it is skipped too, keeping the last four bytes.
    append(oversize);
    EXPECT_EQ(extract(), 2);
    // Of the eight head bytes, four are kept: the same rule as when no head is found.
    EXPECT_EQ(ring.count, 4);
}

TEST_F(ring_fixture, DeliversTheLargestPayload) {
    std::vector<uint8_t> payload = random_bytes(ZQNET_MAX_SEND_SIZE, 8);
    append(frame_of(payload));
    ASSERT_EQ(extract(), 1);
    EXPECT_EQ(extracted(), payload);
}

TEST(Lzo, RoundTripsAndHonoursTheOutputLimit) {
    std::string text;
    // Seven distinct lines repeated 200 times, so the input compresses well.
    for (int i = 0; i < 200; i++) text += "update offer " + std::to_string(i % 7) + "\n";
    std::vector<uint8_t> input = bytes_of(text);
    // Sized by zq_lzo_worst_size, the room the compressor may need even for input that does not
    // shrink.
    std::vector<uint8_t> packed(zq_lzo_worst_size((uint32_t)input.size()));
    uint32_t packed_length = 0;
    ASSERT_EQ(zq_lzo_compress(packed.data(), &packed_length, input.data(), (uint32_t)input.size()), 1);
    ASSERT_LT(packed_length, input.size());

    std::vector<uint8_t> out(input.size());
    uint32_t produced = (uint32_t)out.size();
    ASSERT_EQ(zq_lzo_decompress(out.data(), &produced, packed.data(), packed_length), 1);
    EXPECT_EQ(produced, input.size());
    EXPECT_EQ(out, input);

    // Too little room: refused, and what was produced stays within the limit.
    std::vector<uint8_t> small(100 + 16, 0xCD);
    produced = 100;
    EXPECT_EQ(zq_lzo_decompress(small.data(), &produced, packed.data(), packed_length), 0);
    EXPECT_LE(produced, 100u);
    EXPECT_EQ(small[100], 0xCD) << "nothing written past the limit";

    // Bytes that are not an LZO stream.
    std::vector<uint8_t> junk = random_bytes(64, 9);
    produced = (uint32_t)out.size();
    EXPECT_EQ(zq_lzo_decompress(out.data(), &produced, junk.data(), (uint32_t)junk.size()), 0);
}

// Appending 100000 bytes makes the ring double repeatedly from its start capacity; afterwards the
// allocator must show as many live blocks as before and as many bytes freed as allocated.
TEST(Ring, TeardownReturnsEveryBlock) {
    zq_alloc_stats before = zq_alloc_get_stats();
    {
        ZQ_NET_RING ring;
        ring.setup(ZQNET_RING_START_CAPACITY);
        std::vector<uint8_t> bytes = random_bytes(100000, 10);
        ring.append(bytes.data(), (int32_t)bytes.size());
        ring.teardown();
        ring.teardown();  // twice is harmless
    }
    zq_alloc_stats after = zq_alloc_get_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.alloc_size - before.alloc_size, after.free_size - before.free_size);
}

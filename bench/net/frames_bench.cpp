// Frame build + extract and the LZO wrappers, each beside its reference in the same run:
// memcpy of the same bytes for frames, direct LZO calls for the wrappers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <lzo/lzo1x.h>

#include "zq_net_frame.h"

namespace {

// Text-like bytes: compressible, but not trivially.
std::vector<uint8_t> sample(size_t n) {
    // The fixed seed makes every benchmark see the same bytes for the same n. After about one word
    // in five (rng() % 5 == 0), one arbitrary byte is added, which breaks up the repeats so LZO
    // has more to do than match whole words.
    static const char *words[] = {"update ", "offer ", "korva ", "player ", "mirror ", "example ", "1.25 ", "\n"};
    std::mt19937 rng(42);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char *w = words[rng() % 8];
        out.insert(out.end(), w, w + strlen(w));
        if (rng() % 5 == 0) out.push_back((uint8_t)rng());
    }
    // The last word can overrun n, so the vector is cut back to exactly n bytes. With n = 1024 the
    // result is 1024 bytes whichever word ended the loop.
    out.resize(n);
    return out;
}

// This is the reference for the frame figures: a plain copy of the same n sample bytes. It counts
// payload bytes the same way they do, so the throughputs compare directly.
void BM_memcpy(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> src = sample(n), dst(n + 8);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// Building one raw frame: the payload copied behind the head, the check summed on the way.
void BM_frame_build(benchmark::State &state) {
    // Only the n payload bytes count toward throughput, not the frame head, so frame overhead
    // shows up as a gap to BM_memcpy.
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> payload = sample(n), frame(ZQNET_FRAME_BUFFER_SIZE);
    for (auto _ : state) {
        // The last argument is 0 here and 1 in BM_frame_build_packed, so those two figures differ
        // only in that flag.
        zq_frame_build(frame.data(), payload.data(), (int32_t)n, 0);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// Cutting one frame out of the ring: the frame stays in the storage, and each round
// puts start and count back so the same bytes are extracted again.
void BM_frame_extract(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> payload = sample(n), frame(ZQNET_FRAME_BUFFER_SIZE), out(ZQNET_EXTRACT_BUFFER_SIZE);
    zq_frame_build(frame.data(), payload.data(), (int32_t)n, 0);
    ZQ_NET_RING ring;
    ring.setup(ZQNET_RING_START_CAPACITY);
    // Exactly zq_frame_size bytes go in, the one frame as built, so the ring holds a single whole
    // frame.
    ring.append(frame.data(), zq_frame_size(frame.data()));
    int32_t start = ring.start, count = ring.count;
    for (auto _ : state) {
        ring.start = start;
        ring.count = count;
        if (ring.extract_frame(out.data()) != 1) state.SkipWithError("frame lost");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Every setup in these benchmarks is paired with teardown to release the ring's storage.
    ring.teardown();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// What one frame costs end to end: build it, append it to a receiving ring, cut it out
// (three copies of the payload).
void BM_frame_build_extract(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> payload = sample(n), frame(ZQNET_FRAME_BUFFER_SIZE), out(ZQNET_EXTRACT_BUFFER_SIZE);
    ZQ_NET_RING ring;
    ring.setup(ZQNET_RING_START_CAPACITY);
    // Each iteration appends one frame and cuts it out again. While extraction succeeds, the ring
    // never holds more than one frame and does not grow across iterations.
    for (auto _ : state) {
        zq_frame_build(frame.data(), payload.data(), (int32_t)n, 0);
        ring.append(frame.data(), zq_frame_size(frame.data()));
        if (ring.extract_frame(out.data()) != 1) state.SkipWithError("frame lost");
        benchmark::DoNotOptimize(out.data());
    }
    ring.teardown();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// This is the same build with the flag at 1, the packed form. It is still counted against the
// unpacked n so it lines up with BM_frame_build.
void BM_frame_build_packed(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> payload = sample(n), frame(ZQNET_FRAME_BUFFER_SIZE);
    for (auto _ : state) {
        zq_frame_build(frame.data(), payload.data(), (int32_t)n, 1);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void BM_lzo_compress_direct(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    // The output is sized by zq_lzo_worst_size(n), so any n-byte input fits even if it expands.
    std::vector<uint8_t> in = sample(n), out(zq_lzo_worst_size((uint32_t)n));
    // lzo1x_1_compress needs LZO1X_1_MEM_COMPRESS bytes of scratch memory from its caller.
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    // lzo_init must succeed before any LZO call; if it fails, the benchmark is marked skipped.
    if (lzo_init() != LZO_E_OK) state.SkipWithError("lzo_init");
    for (auto _ : state) {
        lzo_uint produced = 0;
        lzo1x_1_compress(in.data(), n, out.data(), &produced, work.data());
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// This does the same work as BM_lzo_compress_direct through zq_lzo_compress, so the gap between
// the two is the wrapper's own cost.
void BM_lzo_compress_wrapper(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> in = sample(n), out(zq_lzo_worst_size((uint32_t)n));
    for (auto _ : state) {
        uint32_t produced = 0;
        zq_lzo_compress(out.data(), &produced, in.data(), (uint32_t)n);
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// Compresses the sample once, outside any timed loop, and trims it to the produced length.
// Decompression is then given exactly the compressed bytes.
std::vector<uint8_t> packed_sample(size_t n) {
    std::vector<uint8_t> in = sample(n), out(zq_lzo_worst_size((uint32_t)n));
    uint32_t produced = 0;
    zq_lzo_compress(out.data(), &produced, in.data(), (uint32_t)n);
    out.resize(produced);
    return out;
}

void BM_lzo_decompress_direct(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> packed = packed_sample(n), out(n);
    if (lzo_init() != LZO_E_OK) state.SkipWithError("lzo_init");
    for (auto _ : state) {
        // lzo1x_decompress_safe reads this as the output capacity and overwrites it with the
        // length produced. It therefore has to be reset to n before every call. No work memory is
        // needed, hence nullptr.
        lzo_uint produced = n;
        lzo1x_decompress_safe(packed.data(), packed.size(), out.data(), &produced, nullptr);
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void BM_lzo_decompress_wrapper(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    std::vector<uint8_t> packed = packed_sample(n), out(n);
    for (auto _ : state) {
        // As in the direct variant, the output buffer's size n is set before each call.
        uint32_t produced = (uint32_t)n;
        zq_lzo_decompress(out.data(), &produced, packed.data(), (uint32_t)packed.size());
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

}  // namespace

// Each benchmark runs at two payload sizes, 1024 and 65536 bytes, read back through
// state.range(0).
BENCHMARK(BM_memcpy)->Arg(1024)->Arg(65536);
BENCHMARK(BM_frame_build)->Arg(1024)->Arg(65536);
BENCHMARK(BM_frame_extract)->Arg(1024)->Arg(65536);
BENCHMARK(BM_frame_build_extract)->Arg(1024)->Arg(65536);
BENCHMARK(BM_frame_build_packed)->Arg(1024)->Arg(65536);
BENCHMARK(BM_lzo_compress_direct)->Arg(1024)->Arg(65536);
BENCHMARK(BM_lzo_compress_wrapper)->Arg(1024)->Arg(65536);
BENCHMARK(BM_lzo_decompress_direct)->Arg(1024)->Arg(65536);
BENCHMARK(BM_lzo_decompress_wrapper)->Arg(1024)->Arg(65536);
BENCHMARK_MAIN();

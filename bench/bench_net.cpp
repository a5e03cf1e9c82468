// The network's costs: a whole map transfer over loopback, inflating and loading a map against
// libdeflate's raw inflate of the same stream, and one idle network_update.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "support/core_fixtures.h"
#include "support/net_peer.h"
#include "world/map.h"

namespace {

using Clock = std::chrono::steady_clock;

float bench_clock() { return std::chrono::duration<float>(Clock::now().time_since_epoch()).count(); }

// The generated default map of the run folder, or (without assets) rolling terrain of the
// same size built here.
const std::vector<uint8_t>& default_map() {
    static std::vector<uint8_t> doc;
    if (!doc.empty()) return doc;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(HEXCAIRN_RUN_DIR "/maps", error)) {
        if (entry.path().extension() != ".vxl") continue;
        std::string text = read_text(entry.path().string());
        doc.assign(text.begin(), text.end());
        return doc;
    }
    map_init();
    for (int x = 0; x < MAP_SIZE_X; x++)
        for (int z = 0; z < MAP_SIZE_Z; z++) {
            int h = 20 + (int)(10 * std::sin(x * 0.05) + 8 * std::cos(z * 0.07));
            map_set(x, h, z, 0x204060u + (uint32_t)(h * 3));
        }
    map_vxl_write(&doc);
    return doc;
}

const std::vector<uint8_t>& compressed_map() {
    static std::vector<uint8_t> z;
    if (!z.empty()) return z;
    const std::vector<uint8_t>& doc = default_map();
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    z.resize(libdeflate_zlib_compress_bound(c, doc.size()));
    z.resize(libdeflate_zlib_compress(c, doc.data(), doc.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
    return z;
}

void start_network() {
    static bool started = false;
    if (started) return;
    started = true;
    static TempFolder folder;  // the cache files go here
    std::filesystem::current_path(folder.path);
    std::filesystem::create_directories("cache");
    map_init();
    network_init();
    network_clock = bench_clock;
}

std::vector<uint8_t> state_data() {
    PacketStateData s{};
    s.mode = GAMEMODE_CTF;
    return packet_build(s);
}

void pump_until(const std::function<bool()>& done, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < end) network_update();
}

void BM_MapTransferLoopback(benchmark::State& state) {
    start_network();
    const std::vector<uint8_t>& z = compressed_map();
    for (auto _ : state) {
        NetPeer peer([&](NetPeer& p, uint32_t) {
            p.wait(1100);  // past the client's connect wait
            std::vector<uint8_t> size = {(uint8_t)z.size(), (uint8_t)(z.size() >> 8), (uint8_t)(z.size() >> 16),
                                         (uint8_t)(z.size() >> 24)};
            p.send(net_packet(PACKET_MAP_START, size));
            p.wait(100);
            for (size_t at = 0; at < z.size(); at += 8192)
                p.send(net_packet(PACKET_MAP_CHUNK, std::vector<uint8_t>(z.begin() + at,
                                                                          z.begin() + std::min(at + 8192, z.size()))));
            p.send(state_data());
        });
        if (!network_connect_string(peer.address().c_str())) {
            state.SkipWithError("no connection");
            break;
        }
        pump_until([] { return map_loading == 1; }, 5.0);
        auto start = Clock::now();
        pump_until([] { return map_loading == 0; }, 20.0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        network_disconnect();
    }
    state.counters["compressed_KiB"] = (double)compressed_map().size() / 1024.0;
    state.counters["map_KiB"] = (double)default_map().size() / 1024.0;
}
BENCHMARK(BM_MapTransferLoopback)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Takes a buffer out of every core's caches, as the minutes between two map transfers do. In a
// tight loop the threads that read the last document still hold its lines, and the next inflate
// into that memory pays for taking them back, which no real transfer does: both inflates below
// therefore start from memory that no cache holds.
void evict(const void* memory, size_t size) {
#if defined(__x86_64__) || defined(__i386__)
    for (size_t at = 0; at < size; at += 64) _mm_clflush((const char*)memory + at);
    _mm_mfence();
#else
    (void)memory;
    (void)size;
#endif
}

// Inflating and loading (what the end of a transfer costs) against the raw inflate alone.
void BM_InflateAndLoadVsRawInflate(benchmark::State& state) {
    start_network();
    const std::vector<uint8_t>& z = compressed_map();
    std::vector<uint8_t> raw(default_map().size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // The network's buffer is had once for the run; its pages are there before the first step.
    size_t n = 0;
    const uint8_t* out = download_inflate(z.data(), z.size(), &n);
    if (!out) {
        state.SkipWithError("the map does not inflate");
        return;
    }
    double raw_total = 0, inflate_total = 0, full_total = 0;
    for (auto _ : state) {
        evict(raw.data(), raw.size());
        evict(out, n);
        auto t0 = Clock::now();
        libdeflate_zlib_decompress(d, z.data(), z.size(), raw.data(), raw.size(), &n);
        benchmark::DoNotOptimize(raw.data());
        auto t1 = Clock::now();
        out = download_inflate(z.data(), z.size(), &n);
        auto inflated = Clock::now();
        map_vxl_load(out, n);
        auto t2 = Clock::now();
        raw_total += std::chrono::duration<double>(t1 - t0).count();
        inflate_total += std::chrono::duration<double>(inflated - t1).count();
        full_total += std::chrono::duration<double>(t2 - t1).count();
    }
    libdeflate_free_decompressor(d);
    state.counters["raw_inflate_ms"] = raw_total * 1000 / (double)state.iterations();
    state.counters["inflate_load_ms"] = full_total * 1000 / (double)state.iterations();
    state.counters["ratio"] = full_total / raw_total;
    // The network's own share: inflating into the bounded buffer against the raw inflate.
    state.counters["inflate_ms"] = inflate_total * 1000 / (double)state.iterations();
    state.counters["inflate_ratio"] = inflate_total / raw_total;
}
BENCHMARK(BM_InflateAndLoadVsRawInflate)->Unit(benchmark::kMillisecond);

void BM_NetworkUpdateIdle(benchmark::State& state) {
    start_network();
    NetPeer peer([](NetPeer&, uint32_t) {});
    if (!network_connect_string(peer.address().c_str())) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(network_update());
    network_disconnect();
}
BENCHMARK(BM_NetworkUpdateIdle)->Unit(benchmark::kNanosecond);

}  // namespace

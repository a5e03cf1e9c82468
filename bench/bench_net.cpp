// The network's costs on both benchmark maps side by side (the generated default map and the
// rugged one): a whole map transfer over loopback, from its first chunk to the first frame drawn
// with every chunk meshed, inflating and loading a map against libdeflate's raw inflate of the
// same stream; and one idle network_update.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "bench_render_support.h"
#include "core/config.h"
#include "game/camera.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "app/frame.h"
#include "render/gfx.h"
#include "support/core_fixtures.h"
#include "support/net_peer.h"
#include "ui/hud.h"
#include "render/texture.h"
#include "world/map.h"

namespace {

using Clock = std::chrono::steady_clock;

float bench_clock() { return std::chrono::duration<float>(Clock::now().time_since_epoch()).count(); }

// The benchmark's map (argument 0: 0 the default map, 1 the rugged one) as a VXL document and as
// the zlib stream a server sends.
MapgenStyle map_of(benchmark::State& state) { return BENCH_MAPS[state.range(0) ? 1 : 0]; }

const std::vector<uint8_t>& map_document(MapgenStyle style) {
    static std::vector<uint8_t> docs[2];
    std::vector<uint8_t>& doc = docs[style == MAPGEN_RUGGED];
    if (doc.empty()) doc = bench_map_document(style);
    return doc;
}

const std::vector<uint8_t>& compressed_map(MapgenStyle style) {
    static std::vector<uint8_t> streams[2];
    std::vector<uint8_t>& z = streams[style == MAPGEN_RUGGED];
    if (!z.empty()) return z;
    const std::vector<uint8_t>& doc = map_document(style);
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    z.resize(libdeflate_zlib_compress_bound(c, doc.size()));
    z.resize(libdeflate_zlib_compress(c, doc.data(), doc.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
    return z;
}

void map_counters(benchmark::State& state, MapgenStyle style) {
    state.counters["compressed_KiB"] = (double)compressed_map(style).size() / 1024.0;
    state.counters["map_KiB"] = (double)map_document(style).size() / 1024.0;
    state.SetLabel(std::string(mapgen_style_name(style)) + " map");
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

// A scripted server that sends the zlib stream `z` as a map transfer: the announcement (size
// only, so that the cache is not looked up), 8 KiB chunks, and the game state that ends it.
NetPeerScript serve_map(const std::vector<uint8_t>& z) {
    return [&z](NetPeer& p, uint32_t) {
        p.wait(1100);  // past the client's connect wait
        std::vector<uint8_t> size = {(uint8_t)z.size(), (uint8_t)(z.size() >> 8), (uint8_t)(z.size() >> 16),
                                     (uint8_t)(z.size() >> 24)};
        p.send(net_packet(PACKET_MAP_START, size));
        p.wait(100);
        for (size_t at = 0; at < z.size(); at += 8192)
            p.send(net_packet(PACKET_MAP_CHUNK,
                              std::vector<uint8_t>(z.begin() + at, z.begin() + std::min(at + 8192, z.size()))));
        p.send(state_data());
    };
}

void BM_MapTransferLoopback(benchmark::State& state) {
    start_network();
    const MapgenStyle style = map_of(state);
    const std::vector<uint8_t>& z = compressed_map(style);
    for (auto _ : state) {
        NetPeer peer(serve_map(z));
        if (!network_connect_string(peer.address().c_str())) {
            state.SkipWithError("no connection");
            break;
        }
        pump_until([] { return connection.download.loading == 1; }, 5.0);
        auto start = Clock::now();
        pump_until([] { return connection.download.loading == 0; }, 20.0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        network_disconnect();
    }
    map_counters(state, style);
}
BENCHMARK(BM_MapTransferLoopback)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
    const MapgenStyle style = map_of(state);
    const std::vector<uint8_t>& z = compressed_map(style);
    std::vector<uint8_t> raw(map_document(style).size());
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
    map_counters(state, style);
}
BENCHMARK(BM_InflateAndLoadVsRawInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// From the first map chunk received to the first frame drawn with every chunk meshed, over the
// loopback transfer, against the raw inflate of the same stream (caches flushed as above). The
// server's pacing is left out: a turn of the client in which nothing of the map arrived is not
// counted, unless the client had work of its own going on meanwhile (meshing jobs queued or
// running, results waiting for upload), which such a turn would otherwise hide. Everything else
// counts: the chunks' receipt, the inflate and load, the cache file, the meshing on the workers
// with the uploads and frames the loop draws meanwhile.
Hud first_frame_screen{};
void BM_FirstChunkToFirstFrame(benchmark::State& state) {
    const MapgenStyle style = map_of(state);
    if (!bench_world_init(800, 600, &first_frame_screen)) {
        state.SkipWithError("no GL context");
        return;
    }
    start_network();
    const std::vector<uint8_t>& z = compressed_map(style);
    std::vector<uint8_t> raw(map_document(style).size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t n = 0;
    // The raw inflate's buffer is had once, as in the benchmark above: its pages are there.
    libdeflate_zlib_decompress(d, z.data(), z.size(), raw.data(), raw.size(), &n);
    bench_fixed_view();
    using Seconds = std::chrono::duration<double>;
    auto client_busy = [] { return chunk_jobs_queued() > 0 || chunk_jobs_running() > 0 || chunk_results_waiting() > 0; };
    double raw_total = 0, work_total = 0, wall_total = 0, paced_total = 0, mesh_total = 0;
    double receipt_total = 0, finish_total = 0, meshed_total = 0, frame_total = 0, game_frame_total = 0;
    double finish_cpu_total = 0, mesh_cpu_total = 0;  // milliseconds of the main thread's processor time
    for (auto _ : state) {
        std::filesystem::remove_all("cache");  // every download is stored anew
        std::filesystem::create_directories("cache");
        evict(raw.data(), raw.size());
        auto r0 = Clock::now();
        libdeflate_zlib_decompress(d, z.data(), z.size(), raw.data(), raw.size(), &n);
        benchmark::DoNotOptimize(raw.data());
        raw_total += Seconds(Clock::now() - r0).count();

        NetPeer peer(serve_map(z));
        if (!network_connect_string(peer.address().c_str())) {
            state.SkipWithError("no connection");
            break;
        }
        pump_until([] { return connection.download.loading == 1; }, 5.0);
        const uint64_t made = chunk_results_made();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        Clock::time_point first{}, last{};
        bool started = false;
        double paced = 0, finish = 0, finish_cpu = 0;
        while (connection.download.loading && Clock::now() < deadline) {
            const int before = connection.download.received;
            const bool busy = client_busy();
            const auto t0 = Clock::now();
            const double c0 = bench_thread_cpu_ms();
            network_update();
            const auto t1 = Clock::now();
            const double c1 = bench_thread_cpu_ms();
            if (!started) {
                started = connection.download.received > 0;
                first = last = t0;
            } else if (connection.download.loading && connection.download.received == before && !busy) {
                paced += Seconds(t1 - last).count();  // waited for the server, with nothing else to do
            }
            if (!connection.download.loading) {  // the turn that ended the transfer
                finish = Seconds(t1 - t0).count();
                finish_cpu = c1 - c0;
            }
            last = t1;
        }
        const auto loaded = Clock::now();
        const double loaded_cpu = bench_thread_cpu_ms();
        Clock::time_point meshed{};
        double frame = 0;
        for (bool all = false; !all && Clock::now() < deadline;) {
            all = chunk_results_made() >= made + (uint64_t)(MAP_CHUNKS_X * MAP_CHUNKS_Z);
            if (all) meshed = Clock::now();
            const auto f0 = Clock::now();
            display();  // uploads what the workers finished, then draws
            glFinish();
            frame = Seconds(Clock::now() - f0).count();
            network_update();
        }
        const auto end = Clock::now();
        mesh_cpu_total += bench_thread_cpu_ms() - loaded_cpu;
        finish_cpu_total += finish_cpu;
        // One game frame of the world now there (the yardstick of the first view, with the raw
        // inflate): the next frame, which uploads nothing.
        const auto g0 = Clock::now();
        display();
        glFinish();
        game_frame_total += Seconds(Clock::now() - g0).count();
        if (!started || connection.download.loading || chunk_results_waiting() > 0) state.SkipWithError("the map did not arrive whole");
        if (!chunk_world_ready()) state.SkipWithError("the last frame drew no world");
        wall_total += Seconds(end - first).count();
        paced_total += paced;
        work_total += Seconds(end - first).count() - paced;
        mesh_total += Seconds(end - loaded).count();
        receipt_total += Seconds(loaded - first).count() - paced - finish;
        finish_total += finish;
        meshed_total += Seconds(meshed - loaded).count();
        frame_total += frame;
        network_disconnect();
    }
    libdeflate_free_decompressor(d);
    const double iterations = (double)state.iterations();
    state.counters["first_frame_ms"] = work_total * 1000 / iterations;
    state.counters["raw_inflate_ms"] = raw_total * 1000 / iterations;
    state.counters["ratio"] = work_total / raw_total;
    // From the last map chunk to the first frame of the whole world (the receipt of the chunks
    // before it left out), against the raw inflate and one game frame of that world.
    state.counters["game_frame_ms"] = game_frame_total * 1000 / iterations;
    state.counters["first_view_ms"] = (finish_total + mesh_total) * 1000 / iterations;
    state.counters["first_view_ratio"] = (finish_total + mesh_total) / (raw_total + game_frame_total);
    state.counters["mesh_and_draw_ms"] = mesh_total * 1000 / iterations;
    state.counters["paced_ms"] = paced_total * 1000 / iterations;
    state.counters["wall_ms"] = wall_total * 1000 / iterations;
    // Where the time goes: the turns that received the chunks, the turn that ended the transfer
    // (inflate, load, queueing the jobs, the cache file), from then until the workers had meshed
    // every chunk (the uploads and frames of the loop meanwhile included), and the last frame
    // (the remaining uploads and the first drawing of the whole world).
    state.counters["receipt_ms"] = receipt_total * 1000 / iterations;
    state.counters["finish_ms"] = finish_total * 1000 / iterations;
    // The main thread's processor time of that turn and of the wait for the meshes with its uploads
    // and frames: unmoved by other processes' load, unlike the times above.
    state.counters["finish_cpu_ms"] = finish_cpu_total / iterations;
    state.counters["mesh_main_cpu_ms"] = mesh_cpu_total / iterations;
    state.counters["meshed_ms"] = meshed_total * 1000 / iterations;
    state.counters["last_frame_ms"] = frame_total * 1000 / iterations;
    map_counters(state, style);
}
BENCHMARK(BM_FirstChunkToFirstFrame)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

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

// Seeking in a long recording: a 30-minute game made here (the default map, 16 players moving
// with the server's world updates ten times a second, blocks built and dug, kills, the local
// player's own updates, and the live loop's steps of a client at 120 frames a second: 60 fixed
// and 120 variable steps a second) is played from its start to its end without drawing, as a
// seek backward to the end does.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/main.h"
#include "app/playback.h"
#include "bench_render_support.h"
#include "core/log.h"
#include "game/player.h"
#include "net/demo.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/replay.h"
#include "world/map.h"

namespace {

constexpr int PLAYERS = 16;
// At one update every 100 ms this gives 18,000 turns of the recording loop, and 18 step records in
// each, 324,000 in all.
constexpr uint32_t MINUTES = 30;

void add(DemoWriter* w, uint8_t type, uint32_t ms, const std::vector<uint8_t>& p) {
    demo_writer_add(w, type, ms, p.data(), (uint32_t)p.size());
}

// The buffer is first sized to the worst case for this input, so the compressor cannot run out of
// room, then cut to the length it returns.
std::vector<uint8_t> zlib(const std::vector<uint8_t>& doc) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, doc.size()));
    out.resize(libdeflate_zlib_compress(c, doc.data(), doc.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The recording, written once into the system's temporary folder.
const std::string& recording() {
    // Doubles as the "already written" mark: once it is set, later calls return the same file
    // without generating the map or the game again.
    static std::string path;
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() / "hexcairn-bench-replay.demo").string();
    std::vector<uint8_t> doc = bench_map_document(MAPGEN_DEFAULT);
    std::vector<uint8_t> z = zlib(doc);
    DemoWriter w;
    DemoHeader h{};
    h.protocol = PACKET_PROTOCOL_VERSION;
    demo_writer_open(&w, path.c_str(), h);
    PacketMapStart start{};
    // The length of the compressed stream, which is what the chunks below add up to, not that of
    // the VXL document.
    start.map_size = (uint32_t)z.size();
    add(&w, DEMO_RECORD_RECEIVED, 0, packet_build(start));
    for (size_t at = 0; at < z.size(); at += 8192) {
        // Each packet is its type byte followed by at most 8192 bytes of the stream; the last one
        // carries what is left. All are stamped 0, so the whole map comes before the first world
        // update at 100 ms.
        std::vector<uint8_t> chunk{PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), z.begin() + (long)at, z.begin() + (long)std::min(z.size(), at + 8192));
        add(&w, DEMO_RECORD_RECEIVED, 0, chunk);
    }
    // Has to follow the last chunk, since the game state is what ends a map transfer.
    PacketStateData state{};
    state.mode = GAMEMODE_CTF;
    state.ctf.capture_limit = 10;
    add(&w, DEMO_RECORD_RECEIVED, 0, packet_build(state));
    for (int i = 0; i < PLAYERS; i++) {
        PacketExistingPlayer e{};
        e.player_id = (uint8_t)i;
        e.team = (uint8_t)(i & 1);
        snprintf(e.name, sizeof e.name, "Player%d", i);
        add(&w, DEMO_RECORD_RECEIVED, 0, packet_build(e));
    }
    for (uint32_t ms = 100; ms <= MINUTES * 60000; ms += 100) {
        const float t = ms / 1000.0f;
        PacketWorldUpdate world{};
        for (int i = 0; i < PLAYERS; i++) {
            PacketWorldUpdateEntry e{};
            e.player_id = (uint8_t)i;
            // Everyone walks one circle of radius 60 about (256, 256), a radian apart, and takes
            // about 31 s for a round. The direction below is the tangent, so each looks the way
            // they move.
            const float a = t * 0.2f + i;
            e.pos[0] = 256 + 60 * std::cos(a);
            e.pos[1] = 256 + 60 * std::sin(a);
            e.pos[2] = 30;
            e.dir[0] = -std::sin(a), e.dir[1] = std::cos(a);
            world.entries.push_back(e);
        }
        add(&w, DEMO_RECORD_RECEIVED, ms, packet_build(world));
        // The block position moves one along x every update and one along y every 10 s: at 12,300
        // ms it is (223, 201). When both actions fall due, as at 3500 ms, they hit the same block,
        // built first and then dug.
        const int32_t x = 200 + (int32_t)(ms / 100 % 100), y = 200 + (int32_t)(ms / 10000 % 100);
        if (ms % 500 == 0) add(&w, DEMO_RECORD_RECEIVED, ms, packet_build(PacketBlockAction{1, BLOCK_ACTION_BUILD, x, y, 20}));
        if (ms % 700 == 0) add(&w, DEMO_RECORD_RECEIVED, ms, packet_build(PacketBlockAction{2, BLOCK_ACTION_DESTROY, x, y, 20}));
        if (ms % 5000 == 0) add(&w, DEMO_RECORD_RECEIVED, ms, packet_build(PacketKillAction{(uint8_t)(ms / 5000 % PLAYERS), 1, 0, 2}));
        // Two seconds after a kill the division still gives the same player: the kill at 5000 ms
        // and the creation at 7000 ms both name player 1.
        if (ms % 5000 == 2000) {
            PacketCreatePlayer c{};
            c.player_id = (uint8_t)(ms / 5000 % PLAYERS);
            c.x = 256, c.y = 256, c.z = 30;
            add(&w, DEMO_RECORD_RECEIVED, ms, packet_build(c));
        }
        add(&w, DEMO_RECORD_SENT, ms, packet_build(PacketOrientationData{std::cos(t), std::sin(t), 0}));
        // The 100 ms up to this update in the live loop's steps.
        for (int s = 0; s < 12; s++) {
            std::vector<uint8_t> step;
            // Six fixed steps of 1/60 s and twelve variable ones of 1/120 s each add up to the 100
            // ms. On even turns the fixed step is recorded ahead of the variable one.
            if (s % 2 == 0) {
                demo_step_encode(DemoStep{DEMO_STEP_FIXED, 1 / 60.0f, 100 + t, 0, {std::cos(t), 0, std::sin(t)}}, &step);
                add(&w, DEMO_RECORD_STEP, ms, step);
                step.clear();
            }
            demo_step_encode(DemoStep{DEMO_STEP_VARIABLE, 1 / 120.0f, 100 + t, 0, {0, 0, 0}}, &step);
            add(&w, DEMO_RECORD_STEP, ms, step);
        }
        if (ms % 1000 == 0) add(&w, DEMO_RECORD_SENT, ms, packet_build(PacketPositionData{300, 300, 30}));
        if (ms % 60000 == 0) demo_writer_flush(&w, 0, true);
    }
    demo_writer_close(&w);
    return path;
}

void BM_SeekToTheEndOf30Minutes(benchmark::State& state) {
    log_set_level(LOG_WARN);
    map_init();
    network_init();
    main_hooks_install();
    playback_hooks_install();
    const std::string& path = recording();
    std::string error;
    double best = 1e9;
    for (auto _ : state) {
        // Opened anew for each iteration and before the clock starts, so neither opening the file
        // nor writing it on first use is in the measured time.
        if (!replay_open(path.c_str(), &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // From the start, map included: what a seek backward to the end plays again.
        auto start = std::chrono::steady_clock::now();
        // Far past the 1800 s recorded, so the target lies behind the last record.
        replay_seek(1e9);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s);
        state.SetIterationTime(s);
    }
    // Taken from the replay that the last iteration left open, hence before playback_stop.
    state.counters["recording_min"] = replay.length / 60;
    state.counters["records"] = (double)replay.demo.records.size();
    state.counters["file_MiB"] = replay.demo.bytes.size() / 1048576.0;
    state.counters["best_s"] = best;
    playback_stop();
}
BENCHMARK(BM_SeekToTheEndOf30Minutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

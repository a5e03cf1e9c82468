// The world's speed figures on a full-size generated map: loading (against inflating the same
// map's zlib stream), single probes under the lock, and the floating-structure search.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "world/map.h"
#include "world/vxl.h"

#include "world/mapgen.h"

namespace {

// A generated map of the run folder (maps/default.vxl, maps/rugged.vxl), or the same map
// generated here.
const std::vector<uint8_t>& generated_map(MapgenStyle style) {
    static std::vector<uint8_t> docs[2];
    std::vector<uint8_t>& doc = docs[style == MAPGEN_RUGGED];
    if (doc.empty()) {
        const std::string path = std::string(HEXCAIRN_RUN_DIR "/maps/") + mapgen_style_name(style) + ".vxl";
        if (FILE* f = fopen(path.c_str(), "rb")) {
            uint8_t buffer[1 << 16];
            size_t got;
            while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) doc.insert(doc.end(), buffer, buffer + got);
            fclose(f);
        }
        if (doc.empty()) mapgen_document(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, 1, &doc, style);
    }
    return doc;
}
const std::vector<uint8_t>& default_map() { return generated_map(MAPGEN_DEFAULT); }

// The map of benchmarks run on both (argument 0: 0 the default map, 1 the rugged one), with
// its name as the row's label.
MapgenStyle map_of(benchmark::State& state) {
    const MapgenStyle style = state.range(0) ? MAPGEN_RUGGED : MAPGEN_DEFAULT;
    state.SetLabel(std::string(mapgen_style_name(style)) + " map");
    return style;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Loading: each iteration inflates the zlib stream and reads the map, timed apart. The ratio
// (at most 1.5) is taken from each side's fastest iteration, the one least disturbed by other
// work on the machine; the means are printed as well.
void BM_LoadAgainstInflate(benchmark::State& state) {
    const std::vector<uint8_t>& doc = generated_map(map_of(state));
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> zlib(libdeflate_zlib_compress_bound(c, doc.size()));
    zlib.resize(libdeflate_zlib_compress(c, doc.data(), doc.size(), zlib.data(), zlib.size()));
    libdeflate_free_compressor(c);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    double inflate_time = 0, create_time = 0, inflate_best = 1e9, create_best = 1e9;
    for (auto _ : state) {
        // Both sides get their memory from the allocator, as the client's map download does.
        auto t0 = std::chrono::steady_clock::now();
        size_t got = 0;
        auto* inflated = (uint8_t*)malloc(doc.size());
        libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), inflated, doc.size(), &got);
        benchmark::DoNotOptimize(inflated);
        double inflate = seconds_since(t0);
        inflate_time += inflate;
        inflate_best = std::min(inflate_best, inflate);
        free(inflated);
        VxlMap map;
        t0 = std::chrono::steady_clock::now();
        int ok = vxl_create(&map, MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, doc.data(), doc.size());
        double create = seconds_since(t0);
        create_time += create;
        create_best = std::min(create_best, create);
        if (!ok || got != doc.size()) state.SkipWithError("map did not load");
        state.PauseTiming();
        vxl_free(&map);
        state.ResumeTiming();
    }
    libdeflate_free_decompressor(d);
    const double n = (double)state.iterations();
    state.counters["vxl_bytes"] = (double)doc.size();
    state.counters["zlib_bytes"] = (double)zlib.size();
    state.counters["inflate_ms"] = 1000 * inflate_time / n;
    state.counters["create_ms"] = 1000 * create_time / n;
    state.counters["inflate_best_ms"] = 1000 * inflate_best;
    state.counters["create_best_ms"] = 1000 * create_best;
    state.counters["create/inflate"] = create_best / inflate_best;
}
BENCHMARK(BM_LoadAgainstInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Writing the current map as a document, as the server does for every player who joins.
void BM_Write(benchmark::State& state) {
    const std::vector<uint8_t>& doc = generated_map(map_of(state));
    VxlMap map;
    vxl_create(&map, MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, doc.data(), doc.size());
    std::vector<uint8_t> out;
    for (auto _ : state) vxl_write(&map, &out);
    if (out != doc) state.SkipWithError("the written map differs from the one read");
    vxl_free(&map);
    state.counters["vxl_bytes"] = (double)out.size();
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct Probes {
    std::vector<int> xyz;
    Probes() {
        std::mt19937 rng(9);
        for (int i = 0; i < 4096; i++) {
            xyz.push_back((int)(rng() % MAP_SIZE_X));
            xyz.push_back((int)(rng() % MAP_HEIGHT));
            xyz.push_back((int)(rng() % MAP_SIZE_Z));
        }
    }
};

void load_default_map() {
    static bool loaded = false;
    if (loaded) return;
    map_init();
    const std::vector<uint8_t>& doc = default_map();
    map_vxl_load(doc.data(), doc.size());
    loaded = true;
}

// Probes per second from one thread, the lock included.
template <class Probe>
void run_probes(benchmark::State& state, Probe probe) {
    load_default_map();
    static const Probes p;
    size_t i = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += (uint32_t)probe(p.xyz[i], p.xyz[i + 1], p.xyz[i + 2]);
        i = (i + 3) % p.xyz.size();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
void BM_MapIsair(benchmark::State& state) { run_probes(state, map_isair); }
void BM_MapGet(benchmark::State& state) { run_probes(state, map_get); }
// The writer's own reads, without the lock.
void BM_MapIsairUnlocked(benchmark::State& state) { run_probes(state, map_isair_unlocked); }
BENCHMARK(BM_MapIsair);
BENCHMARK(BM_MapGet);
BENCHMARK(BM_MapIsairUnlocked);

// A 20 x 20 x 20 block floating on one pillar over the terrain; each iteration builds it (not
// timed) and destroys the pillar's top block: the search and the conversion into a body.
void BM_FloatingCube(benchmark::State& state) {
    load_default_map();
    const int x0 = 246, z0 = 246, y0 = 40;
    uint64_t probes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& b : map_falling)
            if (b.used) {
                ht_destroy(&b.blocks);
                b.used = 0;
            }
        for (int y = 1; y < y0; y++) map_set(256, y, 256, 0x808080);
        for (int x = x0; x < x0 + 20; x++)
            for (int y = y0; y < y0 + 20; y++)
                for (int z = z0; z < z0 + 20; z++) map_set(x, y, z, 0x4080C0);
        map_set(256, y0 - 1, 256, MAP_AIR);
        uint64_t before = map_search_probes;
        state.ResumeTiming();
        map_block_removed(256, y0 - 1, 256);
        state.PauseTiming();
        probes += map_search_probes - before;
        if (map_falling[0].block_count != 8000) state.SkipWithError("the cube did not fall whole");
        state.ResumeTiming();
    }
    state.counters["blocks"] = map_falling[0].block_count;
    state.counters["probes"] = (double)probes / (double)state.iterations();
}
BENCHMARK(BM_FloatingCube)->Unit(benchmark::kMillisecond)->Iterations(10);

// Destroying blocks of grounded terrain: the search's probes per destroyed block (mean and
// largest) over terrain surface blocks all over the map.
void BM_GroundedDestroy(benchmark::State& state) {
    load_default_map();
    std::mt19937 rng(3);
    uint64_t probes = 0, worst = 0, count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int x = 0, y = 0, z = 0;
        for (int tries = 0; tries < 1000; tries++) {
            x = (int)(rng() % MAP_SIZE_X);
            z = (int)(rng() % MAP_SIZE_Z);
            for (y = MAP_HEIGHT - 1; y > 2 && map_isair(x, y, z); y--) {
            }
            // A block of the terrain's surface: air above it, solid ground below it down to the
            // bottom layer (not a roof or a bridge).
            bool ground = y > 2;
            for (int below = y - 1; below >= 0 && ground; below--) ground = !map_isair(x, below, z);
            if (ground) break;
        }
        map_set(x, y, z, MAP_AIR);
        uint64_t before = map_search_probes;
        state.ResumeTiming();
        map_block_removed(x, y, z);
        state.PauseTiming();
        uint64_t cost = map_search_probes - before;
        probes += cost;
        worst = std::max(worst, cost);
        count++;
        state.ResumeTiming();
    }
    state.counters["probes_mean"] = (double)probes / (double)count;
    state.counters["probes_max"] = (double)worst;
}
BENCHMARK(BM_GroundedDestroy)->Iterations(2000);

}  // namespace

// The world's speed figures on a full-size generated map: loading (against inflating the same
// map's zlib stream), single probes under the lock, and the floating-structure search.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "world/map.h"
#include "world/vxl.h"

#if __has_include("world/mapgen.h")
#include "world/mapgen.h"
#define HAVE_MAPGEN 1
#endif

namespace {

#ifndef HAVE_MAPGEN
// A stand-in for the generated map: rolling hills with noisy colours, some houses and overhangs.
void stand_in_map(std::vector<uint8_t>* out) {
    VxlMap map;
    vxl_create(&map, MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, nullptr, 0);
    std::mt19937 rng(5);
    for (int y = 0; y < MAP_SIZE_Z; y++)
        for (int x = 0; x < MAP_SIZE_X; x++) {
            int h = 6 + (int)(10 * (1 + std::sin(x * 0.03) * std::cos(y * 0.021)) + 3 * std::sin((x + y) * 0.11));
            for (int gy = 1; gy <= h; gy++) {
                uint32_t g = 0x30 + 3 * (uint32_t)gy + rng() % 12;
                vxl_set(&map, x, y, MAP_HEIGHT - 1 - gy, g << 8 | (0x20 + rng() % 16) << 16 | (rng() % 20));
            }
        }
    for (int house = 0; house < 120; house++) {
        int x0 = (int)(rng() % 490), y0 = (int)(rng() % 490), w = 6 + (int)(rng() % 10);
        for (int gy = 24; gy < 34; gy++)
            for (int x = x0; x < x0 + w; x++)
                for (int y = y0; y < y0 + w; y++)
                    if (x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + w - 1 || gy == 33)
                        vxl_set(&map, x, y, MAP_HEIGHT - 1 - gy, 0x806040 + (rng() % 16));
    }
    vxl_write(&map, out);
    vxl_free(&map);
}
#endif

const std::vector<uint8_t>& default_map() {
    static std::vector<uint8_t> doc;
    if (doc.empty()) {
#ifdef HAVE_MAPGEN
        mapgen_document(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, 1, &doc);
#else
        stand_in_map(&doc);
#endif
    }
    return doc;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Loading: each iteration inflates the zlib stream and reads the map, timed apart; the ratio
// must stay at or below 1.5.
void BM_LoadAgainstInflate(benchmark::State& state) {
    const std::vector<uint8_t>& doc = default_map();
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> zlib(libdeflate_zlib_compress_bound(c, doc.size()));
    zlib.resize(libdeflate_zlib_compress(c, doc.data(), doc.size(), zlib.data(), zlib.size()));
    libdeflate_free_compressor(c);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    double inflate_time = 0, create_time = 0;
    for (auto _ : state) {
        // Both sides get their memory from the allocator, as the client's map download does.
        auto t0 = std::chrono::steady_clock::now();
        size_t got = 0;
        auto* inflated = (uint8_t*)malloc(doc.size());
        libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), inflated, doc.size(), &got);
        benchmark::DoNotOptimize(inflated);
        inflate_time += seconds_since(t0);
        free(inflated);
        VxlMap map;
        t0 = std::chrono::steady_clock::now();
        int ok = vxl_create(&map, MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, doc.data(), doc.size());
        create_time += seconds_since(t0);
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
    state.counters["create/inflate"] = create_time / inflate_time;
}
BENCHMARK(BM_LoadAgainstInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
BENCHMARK(BM_MapIsair);
BENCHMARK(BM_MapGet);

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
// largest) over surface blocks all over the map.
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
            // A terrain surface block: solid, air above, inside the lower half.
            if (y > 2 && y < MAP_HEIGHT / 2) break;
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

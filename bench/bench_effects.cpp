// The effect pools at their full size: a ring of 8192 particles moved and gathered into the
// frame's Tesselator, and 1280 tracers in flight, as one frame's work on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "game/game.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "world/map.h"

namespace {

float bench_now = 10;
float bench_clock() { return bench_now; }

// A floor of blocks to bounce on, the rings allocated once.
void setup_world() {
    static bool once = false;
    if (once) return;
    map_init();
    for (int x = 0; x < 512; x++)
        for (int z = 0; z < 512; z++) map_set(x, 10, z, 0x808080);
    particle_init();
    tracer_init();
    particle_clock = tracer_clock = bench_clock;
    once = true;
}

// A full ring, spread over 64 explosions in a square around the camera; refilled whenever they
// have aged (1.5 s of frames) so that every frame has the whole ring alive.
void BM_ParticleRingUpdateAndTesselate(benchmark::State& state) {
    setup_world();
    auto refill = [] {
        game.particles.tail = game.particles.head = 0;
        for (int i = 0; i < 64; i++)
            particle_create(0x505050, 200.5f + (float)(i % 8) * 4, 14.5f, 200.5f + (float)(i / 8) * 4, 20, 1.5f,
                            PARTICLES_MAX / 64, 0.1f, 0.5f);
    };
    refill();
    int frame = 0;
    const float dt = 1.0f / 60;
    int cubes = 0;
    for (auto _ : state) {
        bench_now += dt;
        particle_update(dt);
        cubes = particle_tesselate(210, 210, 128, nullptr);
        benchmark::DoNotOptimize(particle_tesselator.quad_count);
        if (++frame % 90 == 0) {
            state.PauseTiming();
            bench_now = 10;
            refill();
            state.ResumeTiming();
        }
    }
    state.counters["cubes"] = cubes;
}
BENCHMARK(BM_ParticleRingUpdateAndTesselate)->Unit(benchmark::kMicrosecond);

// 1280 tracers in flight: shots from all sides into the sky, none arriving (the whole ring stays
// active), renewed before they age out.
void BM_TracerUpdate1280(benchmark::State& state) {
    setup_world();
    auto refill = [] {
        game.tracers.tail = game.tracers.head = 0;
        for (int i = 0; i < TRACERS_MAX; i++) {
            float a = (float)i * 0.0049f;
            tracer_add(i % 3, 256.5f, 20.5f, 256.5f, 8 * std::cos(a) * 0.7f, 8 * 0.7f, 8 * std::sin(a) * 0.7f);
        }
    };
    refill();
    const float dt = 1.0f / 60;
    int frame = 0;
    for (auto _ : state) {
        bench_now += dt;
        tracer_update(dt);
        if (++frame % 20 == 0) {
            state.PauseTiming();
            bench_now = 10;
            refill();
            state.ResumeTiming();
        }
    }
    state.counters["active"] = tracer_count();
}
BENCHMARK(BM_TracerUpdate1280)->Unit(benchmark::kMicrosecond);

}  // namespace

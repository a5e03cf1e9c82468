// One frame at 800 x 600 from a fixed camera under the GL driver at hand (Mesa's software
// renderer in CI), on both benchmark maps side by side: the generated default map and the rugged
// one: display lists against buffer objects, plain against greedy meshes, every face direction
// against only those that can face the camera; with the quads and triangles sent and the memory of
// the meshes.
#include <benchmark/benchmark.h>

#include "bench_render_support.h"
#include "core/config.h"
#include "game/camera.h"
#include "app/frame.h"
#include "render/gfx.h"
#include "ui/hud.h"
#include "render/texture.h"

namespace {

constexpr int W = 800, H = 600;
Hud bench_screen{};

bool setup(benchmark::State& state, MapgenStyle style) {
    static int loaded = -1;
    if (!bench_world_init(W, H, &bench_screen)) {
        state.SkipWithError("no GL context");
        return false;
    }
    if (loaded != style) {
        bench_load_map(style);
        loaded = style;
    }
    return true;
}

// Args: map (0 default, 1 rugged); display lists (1) or buffer objects (0); meshes: plain (0),
// greedy of one colour (1), joined and textured (2); only the face directions that can face the
// camera (1) or all (0); the fixed-function fog (0) or the fog per pixel (1).
void BM_Frame(benchmark::State& state) {
    const MapgenStyle style = (MapgenStyle)state.range(0);
    if (!setup(state, style)) return;
    chunk_drop_buffers();
    settings.force_displaylist = (int)state.range(1);
    settings.greedy_meshing = state.range(2) == 1;
    chunk_join_faces = state.range(2) == 2;
    chunk_cull_directions = state.range(3) != 0;
    chunk_fog_per_pixel = state.range(4) != 0;
    bench_rebuild_all();
    bench_fixed_view();
    BenchInstructions instructions;
    instructions.start();
    for (auto _ : state) {
        display();
        glFinish();
    }
    const double counted = instructions.read_count();
    // The main thread's share (the GL calls, vertex processing and binning; Mesa's software
    // renderer fills the pixels on threads of its own): what the frame's work costs it, unchanged
    // by the machine's load.
    if (counted >= 0) state.counters["main_Minstr"] = counted / 1e6 / (double)state.iterations();
    state.counters["quads"] = chunk_quads_drawn;
    state.counters["triangles"] = chunk_triangles_drawn;
    state.counters["mesh_MiB"] = (double)chunk_mesh_bytes() / (1024.0 * 1024.0);
    state.counters["buffer_objects"] = !gfx_displaylist_mode();
    state.SetLabel(std::string(mapgen_style_name(style)) + " map, " +
                   (state.range(1) ? "display lists" : "buffer objects") +
                   (state.range(2) == 2 ? ", joined" : state.range(2) ? ", greedy" : ", plain") +
                   (state.range(3) ? ", facing directions" : ", all directions") +
                   (state.range(4) ? ", fog per pixel" : ""));
    chunk_cull_directions = true;
    chunk_join_faces = true;
    chunk_fog_per_pixel = false;
}
// Each map's rows together: the meshes drawn whole as before, then only the facing directions,
// then the joined meshes (the frame as the game draws it without ambient occlusion).
void frame_args(benchmark::internal::Benchmark* b) {
    for (int map : {0, 1}) {
        for (int directions : {0, 1})
            for (int greedy : {0, 1})
                for (int lists : {1, 0}) b->Args({map, lists, greedy, directions, 0});
        for (int lists : {1, 0}) b->Args({map, lists, 2, 1, 0});
        // Plain and joined with the fog per pixel.
        b->Args({map, 0, 0, 0, 1});
        b->Args({map, 0, 2, 1, 1});
    }
}
BENCHMARK(BM_Frame)->Apply(frame_args)->Unit(benchmark::kMillisecond);

}  // namespace

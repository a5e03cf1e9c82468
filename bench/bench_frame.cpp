// One frame of the generated default map at 800 x 600 from a fixed camera under the GL driver at
// hand (Mesa's software renderer in CI): display lists against buffer objects, plain against
// greedy meshes, with the quads drawn.
#include <benchmark/benchmark.h>

#include "bench_render_support.h"
#include "core/config.h"
#include "game/camera.h"
#include "render/frame.h"
#include "render/gfx.h"
#include "ui/hud.h"
#include "ui/texture.h"

namespace {

constexpr int W = 800, H = 600;
Hud bench_screen{};

bool setup(benchmark::State& state) {
    static int ready = 0;
    if (ready == 0) {
        ready = -1;
        bench_load_default_map();
        if (bench_gl_context(W, H)) {
            settings = config_defaults();
            settings.window_width = W;
            settings.window_height = H;
            gfx_init();
            texture_from_pixels(&texture_map_overview, TEXTURE_MAP_OVERVIEW_SIZE, TEXTURE_MAP_OVERVIEW_SIZE, nullptr);
            uint8_t* gradient = (uint8_t*)malloc((size_t)TEXTURE_FOG_GRADIENT_SIZE * TEXTURE_FOG_GRADIENT_SIZE * 4);
            texture_fog_gradient_pixels(gradient);
            texture_from_pixels(&texture_fog_gradient, TEXTURE_FOG_GRADIENT_SIZE, TEXTURE_FOG_GRADIENT_SIZE, gradient);
            frame_init();
            chunk_init();
            bench_screen.draws_world = true;
            hud_active = &bench_screen;
            ready = 1;
        }
    }
    if (ready < 0) state.SkipWithError("no GL context");
    return ready > 0;
}

// Args: display lists (1) or buffer objects (0); greedy meshing (1) or plain (0).
void BM_Frame(benchmark::State& state) {
    if (!setup(state)) return;
    chunk_drop_buffers();
    settings.force_displaylist = (int)state.range(0);
    settings.greedy_meshing = (int)state.range(1);
    bench_rebuild_all();
    // A fixed view over the map from a hill-top height toward the centre.
    camera_mode = CAM_SPECTATOR;
    camctl_bodyview_mode = 0;
    camera_x = 160;
    camera_y = 50;
    camera_z = 160;
    camera_rot_x = 0.785f;
    camera_rot_y = 1.9f;
    for (auto _ : state) {
        display();
        glFinish();
    }
    state.counters["quads"] = chunk_quads_drawn;
    state.counters["buffer_objects"] = !gfx_displaylist_mode();
    state.SetLabel(std::string(state.range(0) ? "display lists" : "buffer objects") +
                   (state.range(1) ? ", greedy" : ", plain"));
}
BENCHMARK(BM_Frame)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace

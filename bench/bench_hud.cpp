// The game screen's cost on top of the world: frames of the generated default map at 800 x 600
// from one first-person camera, alternately with the whole HUD (32 players on the scoreboard,
// full chat and event feed, minimap and frame counter; optionally the network graph) and with
// the world alone.
// CPU time is read per frame for the main thread (the GL calls the HUD makes) and for the
// process (Mesa's software renderer rasterises on threads of its own).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "bench_render_support.h"
#include "core/config.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/model.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/handlers.h"
#include "app/frame.h"
#include "app/main.h"
#include "render/gfx.h"
#include "render/font.h"
#include "ui/game_input.h"
#include "ui/hud.h"
#include "ui/hud_game.h"
#include "render/texture.h"
#include "ui/run.h"

namespace {

constexpr int W = 800, H = 600;
Hud world_only{};

double cpu_ms(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool setup(benchmark::State& state) {
    static int ready = 0;
    if (ready == 0) {
        ready = -1;
        if (chdir(HEXCAIRN_RUN_DIR) != 0 || !bench_gl_context(W, H)) {
            state.SkipWithError("no run folder or GL context");
            return false;
        }
        bench_load_default_map();
        settings = config_defaults();
        settings.window_width = W;
        settings.window_height = H;
        settings.show_fps = 1;
        gfx_init();
        main_hooks_install();  // the drawing reads the team colours as in the program
        frame_init();
        font_init();
        player_init();
        kv6_init();
        texture_init();
        chunk_init();
        bench_rebuild_all();
        world_only.draws_world = true;
        world_only.draws_own_player = true;
        ready = 1;
    }
    return ready > 0;
}

// 32 players in two teams with names and scores, the local one holding its gun, and six recent
// lines in the chat and the event feed.
void populate() {
    snprintf(game_state.team_name[0], sizeof game_state.team_name[0], "Blue");
    snprintf(game_state.team_name[1], sizeof game_state.team_name[1], "Green");
    game_state.team_color[0] = {40, 80, 255};
    game_state.team_color[1] = {40, 220, 60};
    game_state.ctf.capture_limit = 10;
    game_state.ctf.base[0][0] = 100, game_state.ctf.base[0][1] = 250;
    game_state.ctf.base[1][0] = 400, game_state.ctf.base[1][1] = 250;
    for (int i = 0; i < 32; i++) {
        Player& p = game.players[i];
        p.connected = p.alive = 1;
        p.team = (uint8_t)(i % 2);
        p.score = (i * 7) % 23;
        p.weapon = WEAPON_RIFLE;
        p.held_item = TOOL_GUN;
        p.pos = {150.0f + i * 3, 40, 170};
        p.orientation = p.orientation_smooth = {1, 0, 0};
        snprintf(p.name, sizeof p.name, "Player_%02i_long", i);
    }
    game.local_player_id = 0;
    game.players[0].pos = {160, 48, 160};
    game.local.health = 100;
    game.local.ammo = 10;
    game.local.ammo_reserve = 50;
    for (int k = 0; k < 9; k++) {
        char line[96];
        snprintf(line, sizeof line, "Player_%02i_long (Blue): a chat line of some length, number %i", k, k);
        chat_add(0, 0xFFFFFF, line);
        snprintf(line, sizeof line, "Player_%02i_long killed Player_%02i_long (Rifle)", k, k + 1);
        chat_add(1, 0x0000FF, line);
    }
    key_state[BINDING_VIEW_SCORE] = 1;
    bench_fixed_view();
    game.camera.mode = CAM_FIRST_PERSON;
}

// Argument: the network graph (a diagnostic toggle, off in play) shown too (1) or not (0).
void BM_HudOnTopOfTheWorld(benchmark::State& state) {
    if (!setup(state)) return;
    populate();
    key_state[BINDING_NETWORK_STATS] = (int)state.range(0);
    double thread_ms[2] = {0, 0}, process_ms[2] = {0, 0};
    long frames[2] = {0, 0};
    int with_hud = 0;
    for (auto _ : state) {
        with_hud = !with_hud;
        hud_active = with_hud ? &hud_game : &world_only;
        const double t0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID), p0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        display();
        glFinish();
        thread_ms[with_hud] += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - t0;
        process_ms[with_hud] += cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - p0;
        frames[with_hud]++;
    }
    hud_active = nullptr;
    auto mean = [&](const double* ms, int which) { return frames[which] ? ms[which] / frames[which] : 0.0; };
    state.counters["world_ms"] = mean(thread_ms, 0);
    state.counters["world_hud_ms"] = mean(thread_ms, 1);
    state.counters["hud_ms"] = mean(thread_ms, 1) - mean(thread_ms, 0);
    state.counters["hud_process_ms"] = mean(process_ms, 1) - mean(process_ms, 0);
}
BENCHMARK(BM_HudOnTopOfTheWorld)->Arg(0)->Arg(1)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

// The movement model and the player hit test at the scale of a full game: 32 players.
#include <benchmark/benchmark.h>

#include "../tests/game/body_models.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/model.h"
#include "game/player.h"
#include "world/map.h"

namespace {

constexpr int PLAYERS = 32;

// 32 players walking and strafing on a floor with a row of steps, some of them jumping.
void setup_players() {
    static bool once = false;
    if (!once) {
        map_init();
        for (int x = 0; x < 512; x++)
            for (int z = 0; z < 512; z++) map_set(x, 10, z, 0x808080);
        for (int z = 0; z < 512; z++) map_set(300, 11, z, 0x808080);
        once = true;
    }
    player_init();
    game.local_player_id = 255;
    for (int i = 0; i < PLAYERS; i++) {
        Player& p = game.players[i];
        p.connected = p.alive = 1;
        p.pos = p.eye = {290.5F + (float)(i % 8), 12.25F, 100.5F + (float)(i / 8) * 4};
        p.orientation = p.orientation_smooth = {1, 0, 0};
        p.input_keys = (uint8_t)(PLAYER_KEY_FORWARD | (i % 3 == 0 ? PLAYER_KEY_LEFT : 0) |
                                 (i % 5 == 0 ? PLAYER_KEY_SPRINT : 0));
    }
}

void BM_PlayerUpdateFixedStep32(benchmark::State& state) {
    setup_players();
    int turn = 0;
    for (auto _ : state) {
        if (++turn % 600 == 0) setup_players();  // keep them on the floor, not at the map's edge
        for (int i = 0; i < PLAYERS; i += 7) game.players[i].jump = !game.players[i].airborne;
        player_update(1.0F / 60.0F, 1);
    }
    state.SetLabel("32 players, one 1/60 s step");
}
BENCHMARK(BM_PlayerUpdateFixedStep32);

void BM_HitTestOneRay32Players(benchmark::State& state) {
    setup_players();
    load_body_models();
    // All 32 ahead of the shooter and inside the aiming cone, so every one is tested part by part.
    for (int i = 0; i < PLAYERS; i++) {
        game.players[i].pos = game.players[i].eye = {120.0F + (float)i, 12.25F, 100.5F + (float)(i % 4) * 0.3F};
        game.players[i].orientation = game.players[i].orientation_smooth = {-1, 0, 0};
    }
    CameraHit hit;
    for (auto _ : state) {
        camera_hit(&hit, -1, 100.5F, 13.0F, 100.5F, 1, 0, 0, 128);
        benchmark::DoNotOptimize(hit);
    }
    state.SetLabel("one ray, 32 players in front");
}
BENCHMARK(BM_HitTestOneRay32Players);

}  // namespace

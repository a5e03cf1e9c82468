// The sound system's per-frame work in a full game: 32 players walking about, each with its
// footstep attached, the camera moving among them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "app/main.h"
#include "audio/sound.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"

namespace {

constexpr int PLAYERS = 32;

void BM_SoundUpdate32WalkingPlayers(benchmark::State& state) {
    // OpenAL Soft's null back end mixes like a real one without a sound card; ALSOFT_DRIVERS
    // set by the caller picks another.
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (chdir(HEXCAIRN_RUN_DIR) != 0) {
        state.SkipWithError("no run folder");
        return;
    }
    settings = config_defaults();
    main_hooks_install();  // attached sounds follow their players as in the program
    sound_init();
    if (!sounds.enabled) {
        state.SkipWithError("no sound device");
        return;
    }
    Sound* steps[4] = {&sounds.footstep1, &sounds.footstep2, &sounds.footstep3, &sounds.footstep4};
    SoundSource* step[PLAYERS] = {};
    unsigned step_source[PLAYERS] = {};
    for (int i = 0; i < PLAYERS; i++) {
        Player& p = game.players[i];
        p.connected = p.alive = 1;
        p.pos = {240.0f + (float)(i % 8) * 4, 20, 240.0f + (float)(i / 8) * 4};
        p.velocity = {0.1f, 0, 0.05f};
    }
    camera.x = 250, camera.y = 22, camera.z = 250;
    camera.rot_y = 1.57f;
    long frames = 0, playing = 0;
    for (auto _ : state) {
        frames++;
        camera.rot_x = fmodf(camera.rot_x + 0.01f, 6.283f);
        camera.x = 250 + 4 * sinf((float)frames * 0.001f);
        for (int i = 0; i < PLAYERS; i++) {
            Player& p = game.players[i];
            p.pos.x += 0.05f * sinf((float)(frames + i) * 0.01f);
            p.pos.z += 0.05f * cosf((float)(frames + i) * 0.01f);
            // A new step as soon as the last one has ended, so that all 32 stay attached.
            if (!step[i] || step[i]->source != step_source[i] || !step[i]->active || step[i]->player != i) {
                step[i] = sound_create(nullptr, SOUND_WORLD, steps[(frames + i) % 4], p.pos.x, p.pos.y, p.pos.z);
                step[i]->player = i;
                step_source[i] = step[i]->source;
            }
        }
        sound_update();
        for (int c = 0; c < SOUND_CHANNELS; c++) playing += !sounds.channel_free[c];
    }
    state.counters["playing_mean"] = frames ? (double)playing / (double)frames : 0;
    state.SetLabel("32 players, footsteps attached: listener, sources, new steps");
    sound_deinit();
    for (int i = 0; i < PLAYERS; i++) game.players[i].connected = 0;
}
BENCHMARK(BM_SoundUpdate32WalkingPlayers)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

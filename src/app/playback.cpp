/*
 * Swaps the live game's clocks and hooks for those of a recording, and puts them back when the
 * replay ends. playback_start saves the live set, opens the recording and switches the screen.
 * From then on playback_turn_steps advances the replay, and the simulation steps are handed to it
 * through replay_hooks. playback_stop undoes the swap, also after a failed open.
 */
#include "app/playback.h"

#include <cstring>

#include "app/frame.h"
#include "audio/sound.h"
#include "core/log.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/game.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/replay.h"
#include "ui/hud_replay.h"
#include "ui/hud.h"
#include "ui/run.h"
#include "world/map.h"

namespace {

// What a replay replaces while it plays, kept to be put back.
struct LiveClocks {
    // Null until playback_hooks_install first saves the live set; playback_stop puts window_time
    // in place of a null clock.
    float (*network)();
    float (*grenade)();
    float (*particle)();
    float (*tracer)();
    float (*weapon)();
    float (*map)();
    float (*player)();
    void (*team_menu_open)();
    int sound_enabled;
};
LiveClocks live;

// Moving head onto tail empties each queue without touching its entries.
void drop_effects() {
    game.particles.head = game.particles.tail;
    game.tracers.head = game.tracers.tail;
}

// Forgets the client's state before the recording plays from its start again.
void reset() {
    player_init();
    for (Grenade& g : game.grenades) g.active = 0;
    drop_effects();
    // Overwrites the whole record without closing anything, which is why playback_start
    // disconnects a live connection first.
    connection = Connection{};
    game_state = GameState{};
    game.local_player_id = -1;
    memset(game.chat.channels, 0, sizeof game.chat.channels);
    game.chat.popup_duration = 0;
}

// The live loop's steps (main.cpp), in the recording's time.
void fixed_step(float dt) {
    player_update(dt, 1);
    grenade_update(dt);
}

void variable_step(float dt, bool seeking) {
    player_update(dt, 0);
    map_falling_update(dt);
    // Tracers and particles stand still while seeking; seek_end drops them anyway.
    if (seeking) return;
    tracer_update(dt);
    particle_update(dt);
}

void seek_begin() {
    // Saved afresh at each seek, so begin and end must pair up: a second begin would save the 0
    // set here.
    live.sound_enabled = sounds.enabled;
    sounds.enabled = 0;
}

void seek_end() {
    sounds.enabled = live.sound_enabled;
    drop_effects();  // what flew during the skipped time is not shown at its end
    hud_replay_apply_camera();
}

void fixed(float dt) {
    // The tick comes first, so that the camera is applied to the state it produced.
    replay_advance(dt);
    hud_replay_apply_camera();
}

void variable(float dt) { camera_update(dt); }

// No connection; the block changes of the replayed packets go to the chunk workers with the
// frame, as in a game.
void network() {}

// Its address also marks the replay clocks as installed: playback_hooks_install compares
// network_clock with it.
float replay_time_clock() { return replay_clock(); }

}  // namespace

const MainTurnSteps playback_turn_steps = {fixed, variable, display, sound_update, network, window_update};

bool playback_active() { return replay.active; }

void playback_hooks_install() {
    // Saving while the replay clocks are in place would record them as the live ones, and
    // playback_stop would then restore the wrong set.
    if (!playback_active() && network_clock != replay_time_clock) {
        live = {network_clock, grenade_clock, particle_clock, tracer_clock, weapon_clock, map_hook_time, player_clock,
                handlers_hooks.team_menu_open, sounds.enabled};
    }
    replay_hooks = {reset, fixed_step, variable_step, seek_begin, seek_end};
    network_clock = grenade_clock = particle_clock = tracer_clock = weapon_clock = map_hook_time = player_clock = replay_time_clock;
    handlers_hooks.team_menu_open = nullptr;
}

bool playback_start(const char* path, std::string* error) {
    if (connection.network.connected) network_disconnect();
    playback_hooks_install();
    if (!replay_open(path, error)) {
        // Puts the clocks and hooks back; with replay.active false it returns before the reset and
        // the screen switch.
        playback_stop();
        return false;
    }
    run.replay_view = HudReplayState{HUD_REPLAY_FREE, 0, false, 0, 0};
    hud_replay_hook_leave = playback_stop;
    camera.x = camera.z = 256;
    camera.y = 60;
    hud_switch(&hud_replay);
    char title[96];
    snprintf(title, sizeof title, "Replay %s", replay.demo.header.server);
    window_title(title);
    return true;
}

void playback_stop() {
    // Read before replay_close, because it decides whether there is a replay's state to clear and
    // a screen to leave.
    const bool was = replay.active;
    replay_close();
    network_clock = live.network ? live.network : window_time;
    grenade_clock = live.grenade ? live.grenade : window_time;
    particle_clock = live.particle ? live.particle : window_time;
    tracer_clock = live.tracer ? live.tracer : window_time;
    weapon_clock = live.weapon ? live.weapon : window_time;
    map_hook_time = live.map ? live.map : window_time;
    player_clock = live.player ? live.player : window_time;
    handlers_hooks.team_menu_open = live.team_menu_open;
    game.camera.spectate_all = 0;
    if (!was) return;
    // Runs once the live clocks are back, so anything it reads from them is live time.
    reset();
    log_info("Replay ended: back to the server browser");
    hud_switch(&hud_serverlist);
}

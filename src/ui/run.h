#pragma once
// The run record of the screens: what the screens keep from the program's start to its end (the
// replay screen's view, the game screen's menus and exit question, the browser's favourites,
// the controls screen's pending rebind, the hit marker's time). The run's
// other parts are the lower layers' services, each its module's one record (settings, config,
// textures, sounds, the eye). Never reset by assignment: the screens' widget contexts and the
// program's hooks point into it. Main thread only.
#include "game/player.h"
#include "ui/favourites.h"
#include "ui/game_input.h"
#include "ui/hud_replay.h"
#include "ui/serverlist.h"

struct RunRecord {
    HudReplayState replay_view = {};
    GameInput game_input = {GAME_MENU_NONE, TEAM_SPECTATOR, 0, 0, 0, 0};
    Favourites favourites;
    int pending_rebind = -1;  // the binding (index into config.key_bindings) waiting for its new key
    // window_time() of the local player's latest shot that hit a player, -1 before any: the hit
    // marker shows on the crosshair for HUD_GAME_HIT_MARKER_SECONDS (setting hit_marker).
    float hit_time = -1.0f;
    // The browser's table (changed under server_list_lock) and the text field above it (filter
    // and address to join).
    ServerList server_list = {{}, 0, false, SERVERLIST_SORT_DEFAULT};
    char address_input[128] = {};
    int fps = 0;  // frames per second of the last main-loop turn (the loop writes it), shown with show_fps
};
extern RunRecord run;

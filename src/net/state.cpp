// The network's shared state: the session figures, the map download, the game state and the
// handlers' hooks. Defined apart from the code that changes them, so that the modules
// that only read them (the HUD, the frame, the player drawing) link without the session.
#include "core/window.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"

Connection connection;
NetworkHandler network_handlers[256];
float (*network_clock)() = window_time;
void (*network_hook_disconnected)();
void (*network_hook_received)(const uint8_t* data, size_t length);
void (*network_hook_sent)(const uint8_t* data, size_t length);

GameState game_state;
CaptureProgress capture_progress = {0, 255, 0, 0, 0};

void capture_progress_clear() { capture_progress = CaptureProgress{0, 255, 0, 0, 0}; }

HandlersHooks handlers_hooks;

const char* game_state_team_name(int team) {
    if (team == 0 || team == 1) return game_state.team_name[team];
    return "Spectator";
}

uint32_t game_state_team_color(int team) {
    if (team != 0 && team != 1) return 0;
    const TeamColor& c = game_state.team_color[team];
    return (uint32_t)c.red | (uint32_t)c.green << 8 | (uint32_t)c.blue << 16;
}

int game_state_object_placed(int object) { return object >= 0 && object < 32 && (game_state.placed >> object & 1); }

int game_state_intel_carried(int slot) {
    if (game_state.mode != GAMEMODE_CTF) return -1;
    for (int team = 0; team < 2; team++)
        if ((game_state.ctf.intel_flags & (1 << team)) && game_state.ctf.intel[team].carrier == slot) return team;
    return -1;
}

#pragma once
// The game events the server sends: one handler per packet id, each taking the payload after
// the id byte and its length, run on the main thread in arrival order. They change the player
// slots, the map, the local player's supplies, the game-mode objects (`game_state`), the chat
// and kill feed, the camera and the screens, and start sounds. Everything they read comes from
// the network: every number used as an index is checked, and positions that are not finite
// never reach the game.
#include <cstdint>

#include "game/player.h"
#include "game/weapon.h"
#include "net/network.h"
#include "net/packet.h"

struct TeamColor {
    uint8_t red, green, blue;
};

// Teams, mode and objectives; filled by PacketStateData and changed by the game-mode packets.
// Objective positions are kept in network coordinates.
struct GameState {
    char team_name[2][PACKET_TEAM_NAME_SIZE];
    TeamColor team_color[2];
    uint8_t mode;        // GAMEMODE_CTF or GAMEMODE_TC
    PacketCtfState ctf;  // team_score, capture_limit, intel_flags, intel, base
    PacketTcState tc;    // territory_count (at most 16), territory
    // A bit per object whose position the server has given as numbers (capture the flag: 0
    // and 1 the intels, 2 and 3 the bases; territory control: the territory index). Objects
    // without one are not drawn until a move brings them a position.
    uint32_t placed;
};
extern GameState game_state;

// The territory being captured (territory control), drawn as a bar by the HUD.
struct CaptureProgress {
    uint8_t team;
    uint8_t territory;
    float progress;  // 0..1
    float rate;
    float start_time;
};
extern CaptureProgress capture_progress;
// No capture running (territory 255): at start, on a new map, when the local player dies and
// when it leaves the territory's range.
void capture_progress_clear();

// The local player's supplies live with the weapons (game/weapon.h), which the readers of
// this header see too.

// The screens' side of the game events (ui sits above net): a null hook skips the effect. The
// game's effects (the weapons' ammunition, grenades, particles) the handlers call directly.
struct HandlersHooks {
    void (*team_menu_open)();             // the in-game screen's team selection
    void (*respawn_countdown_restart)();  // the HUD's countdown after the local player died
};
extern HandlersHooks handlers_hooks;

// Fills the handler slots of every packet id the client reads.
void handlers_install(NetworkHandler table[256]);
// The team's name for messages: "Spectator" for values other than 0 and 1.
const char* game_state_team_name(int team);
// The team's colour word (0x00BBGGRR); 0 (black) for values other than 0 and 1.
uint32_t game_state_team_color(int team);
// Whether a game-mode object (numbered as the server's object moves number them) has a known
// position to be drawn at.
int game_state_object_placed(int object);
// Which intel the player in a slot carries in capture the flag: 0 the first team's, 1 the
// second's, -1 none (and always -1 in territory control).
int game_state_intel_carried(int slot);

void read_PacketPositionData(const uint8_t* payload, int length);
void read_PacketOrientationData(const uint8_t* payload, int length);
void read_PacketWorldUpdate(const uint8_t* payload, int length);
void read_PacketInputData(const uint8_t* payload, int length);
void read_PacketWeaponInput(const uint8_t* payload, int length);
void read_PacketSetHP(const uint8_t* payload, int length);
void read_PacketGrenade(const uint8_t* payload, int length);
void read_PacketSetTool(const uint8_t* payload, int length);
void read_PacketSetColor(const uint8_t* payload, int length);
void read_PacketExistingPlayer(const uint8_t* payload, int length);
void read_PacketShortPlayerData(const uint8_t* payload, int length);
void read_PacketMoveObject(const uint8_t* payload, int length);
void read_PacketCreatePlayer(const uint8_t* payload, int length);
void read_PacketBlockAction(const uint8_t* payload, int length);
void read_PacketBlockLine(const uint8_t* payload, int length);
void read_PacketStateData(const uint8_t* payload, int length);
void read_PacketKillAction(const uint8_t* payload, int length);
void read_PacketChatMessage(const uint8_t* payload, int length);
void read_PacketPlayerLeft(const uint8_t* payload, int length);
void read_PacketTerritoryCapture(const uint8_t* payload, int length);
void read_PacketProgressBar(const uint8_t* payload, int length);
void read_PacketIntelCapture(const uint8_t* payload, int length);
void read_PacketIntelPickup(const uint8_t* payload, int length);
void read_PacketIntelDrop(const uint8_t* payload, int length);
void read_PacketRestock(const uint8_t* payload, int length);
void read_PacketFogColor(const uint8_t* payload, int length);
void read_PacketWeaponReload(const uint8_t* payload, int length);
void read_PacketChangeWeapon(const uint8_t* payload, int length);
void read_PacketHandshakeInit(const uint8_t* payload, int length);
void read_PacketVersionGet(const uint8_t* payload, int length);
void read_PacketExtInfo(const uint8_t* payload, int length);

// What the handlers remember of one connection (connection.handlers, net/connection.h): a new
// session shows no earlier game's final scores and no earlier waiting lines.
struct HandlersState {
    // window_time() of the latest won game (a winning capture), -1 before any: the game screen
    // shows the final scoreboard for HANDLERS_FINAL_SCORES_SECONDS, while the server holds the
    // scores before the next game.
    float game_won_at = -1.0f;
    // Joins announced before the game state named the teams: their lines wait for the names.
    bool state_received = false;  // a game state has arrived in this session
    bool joins_waiting[PLAYERS_MAX] = {};
};
#define HANDLERS_FINAL_SCORES_SECONDS 10.0f

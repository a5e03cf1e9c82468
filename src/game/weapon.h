#pragma once
// The local player's weapons and tools: its supplies (health, blocks, grenades, magazine and
// reserve), the reload cycle, the shots and their effects, spade swings, block lines, grenade
// throws, tool switching and colour sampling; and the shot effects shown for other players.
// The figures of the guns come from game/weapon_rules.h.
#include <cstdint>

#include "game/weapon_rules.h"

// The local player's supplies and the damage and death times the HUD shows. The network's
// handlers set health, blocks, grenades, the death time and the respawn delay; the rest belongs
// to this module.
extern uint8_t local_player_health;
extern uint8_t local_player_blocks;
extern uint8_t local_player_grenades;
extern uint8_t local_player_ammo;          // rounds in the magazine
extern uint8_t local_player_ammo_reserve;  // reserve rounds
extern uint8_t local_player_lasttool;      // the item held before the last switch
extern float local_player_death_time;
extern uint8_t local_player_respawn_time;
extern float local_player_hurt_time;
extern float local_player_hurt_source[3];  // game position the last damage came from

// The reload cycle and the last shot (program clock).
extern uint8_t weapon_reloading;
extern float weapon_reload_start;  // start of the reload, or of the current shell
extern float weapon_last_shot;

// A block line dragged with the secondary button, from this cell (game orientation).
extern uint8_t local_player_drag_active;
extern int32_t local_player_drag_start[3];

// The table's figures of a weapon value; 0 for values above 2.
float weapon_delay(int weapon);          // seconds between shots
int weapon_ammo(int weapon);             // full magazine
int weapon_ammo_reserved(int weapon);    // reserve after spawning
float weapon_recoil_anim(int weapon);    // how far the gun model jumps back per shot
int weapon_block_damage(int weapon);     // damage per pellet to a block

// A life starts: a full magazine and reserve for the local player's weapon, no reload.
void weapon_set();
// The local magazine and reserve.
int weapon_local_ammo();
int weapon_local_reserve();

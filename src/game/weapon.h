#pragma once
// The local player's weapons and tools: its supplies (health, blocks, grenades, magazine and
// reserve), the reload cycle, the shots and their effects, spade swings, block lines, grenade
// throws, tool switching and colour sampling; and the shot effects shown for other players.
// The figures of the guns come from game/weapon_rules.h.
#include <cstdint>

#include "game/weapon_rules.h"

struct Player;
struct RaycastHit;

// An item switched to comes up: for this long nothing is drawn of it, its use timer keeps
// restarting and aiming waits; and it is usable (the gun fires) and the tool bar shows until
// WEAPON_ITEM_RAISE after the switch (or after a reload).
inline constexpr float WEAPON_ITEM_COMING_UP = 0.3f;
inline constexpr float WEAPON_ITEM_RAISE = 0.5f;

// The local player's supplies and the damage and death times the HUD shows. The network's
// handlers set health, blocks, grenades, the death time and the respawn delay; the rest belongs
// to this module.
// (game.local, game/game.h)
struct LocalSupplies {
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo;          // rounds in the magazine
    uint8_t ammo_reserve;  // reserve rounds
    uint8_t lasttool;      // the item held before the last switch
    float death_time;
    uint8_t respawn_time;
    float hurt_time;
    float hurt_source[3];  // game position the last damage came from
    // A block line dragged with the secondary button, from this cell (game orientation).
    uint8_t drag_active;
    int32_t drag_start[3];
};

// The reload cycle and the last shot, program clock (game.weapon, game/game.h).
struct WeaponState {
    uint8_t reloading;
    float reload_start;  // start of the reload, or of the current shell
    float last_shot;
};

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

// The clock the weapons time their shots and reloads by (the window's clock; tests set their own).
extern float (*weapon_clock)();
// Whether a team or weapon selection menu is open (no firing then); set by the in-game screen.
extern int (*weapon_hook_menu_open)();
// What the weapons tell the server: the network's senders, set at start-up by the program. A
// null entry sends nothing. Sending a grenade also makes the local one.
struct WeaponSends {
    void (*shot)();
    void (*hit)(int player_id, int part);  // part as CameraHit numbers it
    void (*melee_hit)(int player_id);        // the spade
    void (*block_action)(int action, int x, int y, int z);
    void (*block_line)(const int start[3], const int end[3]);
    void (*grenade)(float fuse, const float pos[3], const float velocity[3]);
    void (*reload)(int magazine, int reserve);
    void (*color)();
};
extern WeaponSends weapon_sends;

// Random spread added in place to a shot direction of the player's weapon: less while aiming,
// less again crouched (but not for the shotgun). Not renormalised.
void weapon_spread(const Player* p, float direction[3]);
// The local player's tools, once per fixed step of the main loop: the tool bar's timeout and
// the item coming up in every camera mode; in first person the fire and reload logic
// (weapon_update), a block placed on the aimed cell while the fire button is held (at most one
// per TOOL_USE_INTERVAL) and the grenade held past its fuse (weapon_grenade_hold). Nothing for a
// local slot that is not connected. The frame only draws what this leaves.
void weapon_step();
// The fire and reload logic of the local player (first person); part of weapon_step.
void weapon_update();
// One local shot: every pellet's hit test, reports and effects, then the recoil.
void weapon_shoot();
// Starts a reload (the reload key while holding the gun).
void weapon_reload();
// Stops a shell-by-shell reload so that the gun can fire at once.
void weapon_reload_abort();
// Part of weapon_step, in first person: a grenade held with the fire button for longer than its fuse
// leaves the hand at the feet with no fuse left; at most one per press, and its release then
// throws nothing.
void weapon_grenade_hold();

// Player drawing's per-player steps, once a frame: the spade's swings and digs (every slot), and
// the shots seen of another alive player holding the gun.
void weapon_spade_step(Player* p, int slot);
void weapon_remote_shots(Player* p, int slot);

// The first-person input: a mouse button (0 primary, 2 secondary; action 0 press, 1 release), a
// tool key (TOOL_*), the last-tool key, the wheel, and colour sampling.
void weapon_mouse_button(int button, int action, int ctrl);
void weapon_tool_select(int tool);
void weapon_tool_last();
void weapon_tool_cycle(double y_offset);
void weapon_color_sample();

// Whether the player's item is still coming up at time `now` (see WEAPON_ITEM_COMING_UP).
bool weapon_item_coming_up(const Player* p, float now);
// Whether a build cell is above the two floor layers and close enough to the camera to build on
// (and to outline).
bool weapon_cell_in_reach(const RaycastHit* cell);

// The gun's kick back along z in the first-person view (0 when no recent shot).
float weapon_recoil_offset(const Player* p);
// The cells of the block line being dragged to `end` (game orientation, at most 64); 0 when no
// drag is under way.
int weapon_drag_cells(const int32_t end[3], int32_t (*cells)[3]);

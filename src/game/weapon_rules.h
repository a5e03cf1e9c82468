#pragma once
// The figures of the three guns and the spade: fire rate, magazine, reserve, reload, damage,
// spread and recoil. Pure data, no drawing or sound, so that the client's weapons, the HUD, the
// local game server's fair-play checks and the tests all read the one table.
#include <cstdint>

// How a gun refills its magazine.
enum WeaponReloadKind : uint8_t {
    WEAPON_RELOAD_MAGAZINE = 0,  // the whole magazine after reload_time
    WEAPON_RELOAD_SHELL = 1,     // one round every reload_time, interruptible
};

// Indices of WeaponRules::damage: the hit-part codes of the protocol (torso, head, arms, legs).
#define WEAPON_DAMAGE_PARTS 4

struct WeaponRules {
    const char* name;
    float fire_interval;    // seconds between shots
    int magazine;           // rounds in a full magazine
    int reserve;            // reserve rounds after spawning
    WeaponReloadKind reload_kind;
    float reload_time;      // seconds: the whole magazine, or one shell
    int pellets;            // rays (and hit reports) per shot
    float spread;           // random spread per direction component
    double recoil_up;       // view kick upwards per shot, radians
    double recoil_side;     // scale of the sideways kick
    float view_kick;        // how far the gun model jumps back
    int block_damage;       // damage to a block per pellet (100 destroys it)
    int damage[WEAPON_DAMAGE_PARTS];  // per pellet: torso, head, arms, legs
};

#define WEAPON_COUNT 3

inline constexpr WeaponRules weapon_rules[WEAPON_COUNT] = {
    {"Rifle", 0.5f, 10, 50, WEAPON_RELOAD_MAGAZINE, 2.5f, 1, 0.006f, 0.050000001, 0.0001, 0.3f, 50, {49, 100, 33, 33}},
    {"SMG", 0.1f, 30, 120, WEAPON_RELOAD_MAGAZINE, 2.5f, 1, 0.012f, 0.0125, 0.00005, 0.125f, 34, {29, 75, 18, 18}},
    {"Shotgun", 1.0f, 6, 48, WEAPON_RELOAD_SHELL, 0.5f, 8, 0.024f, 0.1, 0.0002, 0.75f, 20, {27, 37, 16, 16}},
};

// The spade: damage to a player, the shortest time between two swings that hit, damage to a block
// per swing, the reach of a swing and a dig, and the time between two digs.
inline constexpr int SPADE_DAMAGE = 80;
inline constexpr float SPADE_HIT_INTERVAL = 0.2f;
inline constexpr int SPADE_BLOCK_DAMAGE = 50;
inline constexpr float SPADE_REACH = 4.0f;
inline constexpr float SPADE_DIG_INTERVAL = 1.0f;

// The shortest time after an item's last use (a block or a line placed, a grenade thrown, the
// item coming up) before it is used again: the next placement, the spade's first swing, the
// grenade's pin and the empty gun's click wait for it. The server holds placements to it.
inline constexpr float TOOL_USE_INTERVAL = 0.5f;

// Supplies of a fresh life.
inline constexpr int PLAYER_BLOCKS_MAX = 50;
inline constexpr int PLAYER_GRENADES_MAX = 3;
inline constexpr int PLAYER_HEALTH_MAX = 100;
// The blocks after the spade destroyed one: one given back, never above what a player carries.
inline constexpr int player_blocks_after_spade(int blocks) {
    return (blocks < PLAYER_BLOCKS_MAX - 1 ? blocks : PLAYER_BLOCKS_MAX - 1) + 1;
}
// A grenade's fuse when it leaves the hand at once; holding it shortens the fuse.
inline constexpr float GRENADE_FUSE = 3.0f;

// The rules of a weapon value from anywhere (the network included): nullptr above 2.
inline constexpr const WeaponRules* weapon_rules_of(int weapon) {
    return weapon >= 0 && weapon < WEAPON_COUNT ? &weapon_rules[weapon] : nullptr;
}

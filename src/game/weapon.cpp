#include "game/weapon.h"

#include "game/player.h"

uint8_t local_player_health;
uint8_t local_player_blocks;
uint8_t local_player_grenades;
uint8_t local_player_ammo;
uint8_t local_player_ammo_reserve;
uint8_t local_player_lasttool;
float local_player_death_time;
uint8_t local_player_respawn_time;
float local_player_hurt_time;
float local_player_hurt_source[3];

uint8_t weapon_reloading;
float weapon_reload_start;
float weapon_last_shot;
uint8_t local_player_drag_active;
int32_t local_player_drag_start[3];

float weapon_delay(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->fire_interval : 0.0f;
}

int weapon_ammo(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->magazine : 0;
}

int weapon_ammo_reserved(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->reserve : 0;
}

float weapon_recoil_anim(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->view_kick : 0.0f;
}

int weapon_block_damage(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->block_damage : 0;
}

static const Player* local_player() {
    return local_player_id >= 0 && local_player_id < PLAYERS_MAX ? &players[local_player_id] : nullptr;
}

void weapon_set() {
    const Player* p = local_player();
    int weapon = p ? p->weapon : -1;
    local_player_ammo = (uint8_t)weapon_ammo(weapon);
    local_player_ammo_reserve = (uint8_t)weapon_ammo_reserved(weapon);
    weapon_reloading = 0;
}

int weapon_local_ammo() { return local_player_ammo; }
int weapon_local_reserve() { return local_player_ammo_reserve; }

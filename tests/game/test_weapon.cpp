#include <gtest/gtest.h>

#include "game/player.h"
#include "game/weapon.h"

namespace {

// The figures every part of the game reads: the guns as a player knows them.
struct GunFigures {
    int weapon;
    float interval;
    int magazine, reserve;
    WeaponReloadKind reload_kind;
    float reload_time;
    int pellets;
    float view_kick;
    int block_damage;
};

const GunFigures guns[] = {
    {WEAPON_RIFLE, 0.5f, 10, 50, WEAPON_RELOAD_MAGAZINE, 2.5f, 1, 0.3f, 50},
    {WEAPON_SMG, 0.1f, 30, 120, WEAPON_RELOAD_MAGAZINE, 2.5f, 1, 0.125f, 34},
    {WEAPON_SHOTGUN, 1.0f, 6, 48, WEAPON_RELOAD_SHELL, 0.5f, 8, 0.75f, 20},
};

TEST(WeaponRules, EachGunHasItsFigures) {
    for (const GunFigures& g : guns) {
        SCOPED_TRACE(g.weapon);
        EXPECT_FLOAT_EQ(weapon_delay(g.weapon), g.interval);
        EXPECT_EQ(weapon_ammo(g.weapon), g.magazine);
        EXPECT_EQ(weapon_ammo_reserved(g.weapon), g.reserve);
        EXPECT_EQ(weapon_rules[g.weapon].reload_kind, g.reload_kind);
        EXPECT_FLOAT_EQ(weapon_rules[g.weapon].reload_time, g.reload_time);
        EXPECT_EQ(weapon_rules[g.weapon].pellets, g.pellets);
        EXPECT_FLOAT_EQ(weapon_recoil_anim(g.weapon), g.view_kick);
        EXPECT_EQ(weapon_block_damage(g.weapon), g.block_damage);
    }
}

TEST(WeaponRules, ValuesOutsideTheTableYieldNothing) {
    for (int weapon : {-1, 3, 255}) {
        EXPECT_EQ(weapon_rules_of(weapon), nullptr);
        EXPECT_EQ(weapon_delay(weapon), 0.0f);
        EXPECT_EQ(weapon_ammo(weapon), 0);
        EXPECT_EQ(weapon_ammo_reserved(weapon), 0);
        EXPECT_EQ(weapon_block_damage(weapon), 0);
    }
}

TEST(WeaponSet, FillsTheLocalMagazineAndReserveAndEndsAReload) {
    player_init();
    local_player_id = 7;
    for (const GunFigures& g : guns) {
        players[7].weapon = (uint8_t)g.weapon;
        local_player_ammo = 0;
        local_player_ammo_reserve = 1;
        weapon_reloading = 1;
        weapon_set();
        EXPECT_EQ(weapon_local_ammo(), g.magazine);
        EXPECT_EQ(weapon_local_reserve(), g.reserve);
        EXPECT_EQ(weapon_reloading, 0);
    }
}

}  // namespace

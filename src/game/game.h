#pragma once
// The game record: everything that belongs to one game on one map, from the map's arrival to
// the next one or the end of the connection, reset by one assignment (`game = GameRecord{}`).
// Each part is its module's own record. Nothing in it holds a device, GL or thread handle: the
// services the game uses (the particles' Tesselator, the chunk workers, the sound device) are
// the run's. Main thread only.
#include "game/camera.h"
#include "game/chat.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"

struct GameRecord {
    CameraControl camera;
    ChatState chat;
    Grenade grenades[GRENADES_MAX];
    ParticleRing particles;
    TracerRing tracers;
    Player players[PLAYERS_MAX];
    int local_player_id = 0;
    PlayerTarget player_hit;
    LocalSupplies local;  // the local player's supplies and the damage and death times the HUD shows
    WeaponState weapon;
};
extern GameRecord game;

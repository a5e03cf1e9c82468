#pragma once
// The game's simulation without drawing, window or sound: the player movement model (declared
// with the player record in game/player.h) and the grenade flight. The client's prediction and
// the local game server run this very code on their own block sources.
#include "game/aabb.h"
#include "game/player.h"

// 1 when a grenade cannot enter the cell (network orientation, z down): the world wraps sideways
// for grenades, the water layer counts as the layer above it, below the map is solid and above
// it is free.
int physics_grenade_clipworld(AirProbe isair, int x, int y, int z);

// One step of a grenade's flight, network orientation: gravity, then a bounce off the face it
// hit at 0.36 of its speed (it never enters a block). Velocity in blocks per 1/32 s.
// 0 no contact, 1 contact, 2 contact fast enough to be heard.
int physics_grenade_move(float pos[3], float velocity[3], float dt, AirProbe isair);

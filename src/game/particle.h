#pragma once
// Short-lived effects: small coloured cubes (block debris, blood, explosion clouds) and spent
// casings, thrown in random directions, falling, bouncing off blocks and shrinking away within
// two seconds. A fixed ring in which a new particle overwrites the oldest when it is full.
// World orientation, velocities in blocks per second. Main thread only.
#include <cstdint>

#include "render/tesselator.h"

struct Player;

#define PARTICLES_MAX 8192
#define PARTICLE_CUBE 255  // type of a cube; 0, 1, 2 are the casings of those weapons

struct Particle {
    float pos[3];
    float velocity[3];
    float orientation[3];  // casings: where the casing model points
    uint8_t type;
    float size;     // edge length at birth
    float spawned;  // program clock
    uint32_t colour;  // 0x00BBGGRR
};

// The game's particles (game.particles, game/game.h).
struct ParticleRing {
    Particle entries[PARTICLES_MAX];
    int tail;  // oldest live entry
    int head;  // next free one
};
// All cube particles of a frame, one draw call.
extern Tesselator particle_tesselator;
// The clock particles age by (the window's clock; tests set their own).
extern float (*particle_clock)();

// Empties the ring; the first call also allocates the Tesselator. Allocation failure is fatal.
void particle_init();
// `count` cubes of a colour at a point: random directions times `speed`, the vertical part
// times `vertical`, sizes between the two bounds.
void particle_create(uint32_t colour, float x, float y, float z, float speed, float vertical, int count,
                     float size_min, float size_max);
// One spent casing from the player's ejection port.
void particle_create_casing(const Player* p);
// The number of live entries.
int particle_count();
// Moves the live entries and drops the expired ones from the tail.
void particle_update(float dt);
// One entry's fall and bounce on the map store.
void particle_move(Particle* p, float dt);
// Fills particle_tesselator with the live cubes within `distance` (horizontally) of (cx, cz); the
// casings in reach are handed to `casing` when given. The number of cubes added.
int particle_tesselate(float cx, float cz, float distance, void (*casing)(const Particle* p));
// Draws every live particle near the camera (world pass).
void particle_render();

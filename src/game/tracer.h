#pragma once
// The visible bullets: a small model flying along a shot at 32 blocks per second per unit of its
// speed vector until it reaches what the shot hit, then an impact sound. A fixed ring in which a
// new tracer overwrites the oldest when it is full. World orientation. Main thread only.
#include <cstdint>

#include "game/camera.h"

#define TRACERS_MAX 1280

struct Tracer {
    CameraHit hit;  // what the shot hits, found once at creation
    float start[3];
    float pos[3];
    float velocity[3];  // blocks per 1/32 s
    uint8_t weapon;     // selects the model
    float spawned;      // program clock
    int32_t active;
};

// The game's tracers (game.tracers, game/game.h).
struct TracerRing {
    Tracer entries[TRACERS_MAX];
    int tail;
    int head;
};
// The clock tracers age by (the window's clock; tests set their own).
extern float (*tracer_clock)();

// Allocates the zeroed ring; once at start. Allocation failure is fatal.
void tracer_init();
// One tracer of a weapon from a point along a velocity (the shot direction times 8 plus the
// shooter's velocity); it starts a quarter of the vector ahead.
void tracer_add(int weapon, float x, float y, float z, float vx, float vy, float vz);
// Moves the active tracers; those that arrived (or flew 0.5 s) end, with the impact sound when
// they hit something. Answers how many impacts sounded.
int tracer_update(float dt);
// The number of active tracers.
int tracer_count();
// Draws the active tracers (world pass).
void tracer_render();
// The active tracers as arrows on the large map (large set, screen units from the origin) or on
// the minimap (the 128 x 128 blocks from the origin), 15 * scale wide.
void tracer_draw_on_map(int large, float scale, float ox, float oz);

#pragma once
// The grenades in flight, shown and heard on this client: each flies with the shared grenade
// physics, ticks down its fuse and bursts into sound and particles. Damage and block removal
// come from the server. World orientation; velocities in blocks per 1/32 s. Main thread only.
#include <cstdint>

#define GRENADES_MAX 768

struct Grenade {
    uint8_t active;
    uint8_t thrower;
    float fuse;     // seconds from creation to the burst
    float created;  // program clock
    float pos[3];
    float velocity[3];
};
// The clock fuses count by (the window's clock; tests set their own).
extern float (*grenade_clock)();

// The first free record, active and created now; when all are busy a scratch record outside
// the array, which is neither simulated nor drawn.
Grenade* grenade_add();
// The network handler's grenade: thrower, fuse, game position and velocity.
void grenade_create(int thrower, float fuse, const float pos[3], const float velocity[3]);
// One step of flight: 0 no contact, 1 contact, 2 contact fast enough for the bounce sound.
int grenade_move(Grenade* g, float dt);
// Every active grenade: flight with its bounce sounds, or the burst once its fuse ran out.
void grenade_update(float dt);
// The number of active records.
int grenade_count();
// Draws the active grenades (world pass).
void grenade_render();

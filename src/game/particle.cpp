/*
 * Simulates shrinking cubes and weapon casings in one ring and draws them. The create functions
 * write at head, particle_update moves the living entries and advances tail when it meets a dead
 * one, and particle_render collects the cubes in one mesh while casings are drawn one by one
 * through a callback. particle_init must run before the first render, because it makes the
 * Tesselator the cubes go into. Ages come from particle_clock, while motion uses the dt passed in.
 */
#include "game/particle.h"

#include "game/game.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/config.h"
#include "core/log.h"
#include "core/rand.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/model.h"
#include "game/player.h"
#include "render/matrix.h"
#include "world/map.h"

Tesselator particle_tesselator;
float (*particle_clock)() = window_time;

void particle_init() {
    // The ring is emptied on every call, while the Tesselator below outlives it.
    game.particles = ParticleRing{};
    if (particle_tesselator.vertices) return;  // the run's, made once
    tesselator_create(&particle_tesselator, TESSELATOR_VERTEX_FLOAT, 0);
    tesselator_reserve(&particle_tesselator, PARTICLES_MAX * 6);  // never grows in a frame
}

// The entry at head, (re)used; the oldest is dropped when the ring is full.
static Particle* take_slot() {
    Particle* p = &game.particles.entries[game.particles.head];
    game.particles.head = (game.particles.head + 1) % PARTICLES_MAX;
    // head equal to tail means empty, so one slot always stays unused and the ring holds at most
    // PARTICLES_MAX - 1. The slot handed out still has its old values, and the caller must set
    // each field its type uses.
    if (game.particles.head == game.particles.tail) game.particles.tail = (game.particles.tail + 1) % PARTICLES_MAX;
    return p;
}

void particle_create(uint32_t colour, float x, float y, float z, float speed, float vertical, int count,
                     float size_min, float size_max) {
    float now = particle_clock();
    for (int i = 0; i < count; i++) {
        Particle* p = take_slot();
        p->size = size_min + rand_unit() * (size_max - size_min);
        p->pos[0] = x;
        p->pos[1] = y;
        p->pos[2] = z;
        float d[3] = {rand_signed(), rand_signed(), rand_signed()};
        float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Three zero draws would divide by zero; such a particle starts at rest instead.
        if (l == 0) l = 1;
        // Dividing by the length gives every direction the same speed before vertical stretches
        // the height part: speed 20 and vertical 1.5 allow up to 20 sideways and 30 up or down.
        p->velocity[0] = d[0] / l * speed;
        p->velocity[1] = d[1] / l * speed * vertical;
        p->velocity[2] = d[2] / l * speed;
        p->spawned = now;
        p->colour = colour;
        p->type = PARTICLE_CUBE;
    }
}

void particle_create_casing(const Player* pl) {
    Particle* p = take_slot();
    p->pos[0] = pl->gun_pos.x;
    p->pos[1] = pl->gun_pos.y;
    p->pos[2] = pl->gun_pos.z;
    p->velocity[0] = pl->casing_dir.x * 3.5f;
    p->velocity[1] = pl->casing_dir.y * 3.5f;
    p->velocity[2] = pl->casing_dir.z * 3.5f;
    p->orientation[0] = pl->orientation.x;
    p->orientation[1] = pl->orientation.y;
    p->orientation[2] = pl->orientation.z;
    p->size = 0.1f;
    p->spawned = particle_clock();
    // The type doubles as the weapon number, by which draw_casing picks the model; any value other
    // than PARTICLE_CUBE is treated as a casing.
    p->type = pl->weapon;
    p->colour = 0xFFFF;
}

int particle_count() {
    // Adding PARTICLES_MAX keeps the remainder from going negative once head has wrapped: head 2
    // and tail PARTICLES_MAX - 3 give 5.
    return (game.particles.head - game.particles.tail + PARTICLES_MAX) % PARTICLES_MAX;
}

// A particle loses half its starting size per second and dies below 0.01: one of size 0.1 lasts
// about 1.8 seconds, and none reaches 2.
static bool alive(const Particle* p, float now) { return p->size * (1.0f - (now - p->spawned) * 0.5f) >= 0.01f; }

// Cells are tested at truncated coordinates, like the rest of the game's block probes.
static bool solid(float x, float y, float z) { return !map_isair_unlocked((int)x, (int)y, (int)z); }

// The move with the step's friction (after a bounce) and drag factors worked out once.
static void move(Particle* p, float dt, float friction, float drag) {
    float g = -32.0f * dt * dt;
    float* v = p->velocity;
    float* pos = p->pos;
    // Gravity is left out when the block just below the particle is solid, so one at rest does not
    // gather speed. At a height of exactly 0 it is also left out for steps up to about 0.18 s,
    // where 32 * dt * dt stays within 1.
    if (!solid(pos[0], pos[1] + g - p->size / 2, pos[2]) && !(pos[1] == 0 && g + 1 >= 0)) v[1] -= 32.0f * dt;
    float dx = v[0] * dt, dy = v[1] * dt, dz = v[2] * dt;
    bool bounced = false;
    // The axes are tested in turn, each with the steps already settled, so a wall stops only its
    // own axis and the particle slides along it. A hit turns the speed round at 60%: -10 becomes
    // 6.
    if (solid(pos[0] + dx, pos[1], pos[2])) {
        v[0] = -v[0] * 0.6f;
        dx = 0;
        bounced = true;
    }
    if (solid(pos[0] + dx, pos[1] + dy, pos[2])) {
        v[1] = -v[1] * 0.6f;
        dy = 0;
        bounced = true;
        // After a hit in height, z is tested at the old height, since dy is now 0.
        if (solid(pos[0] + dx, pos[1], pos[2] + dz)) {
            v[2] = -v[2] * 0.6f;
            dz = 0;
        }
    } else if (solid(pos[0] + dx, pos[1] + dy, pos[2] + dz)) {
        v[2] = -v[2] * 0.6f;
        dz = 0;
        bounced = true;
    }
    if (bounced) {
        for (int i = 0; i < 3; i++) {
            v[i] *= friction;
            // Small speeds are cut to zero, so that a bouncing particle comes to rest.
            if (std::fabs(v[i]) < 0.1f) v[i] = 0;
        }
    } else {
        for (int i = 0; i < 3; i++) v[i] *= drag;
    }
    pos[0] += dx;
    pos[1] += dy;
    pos[2] += dz;
}

// Powers of dt make the slowing independent of the frame rate: two steps of half a second multiply
// to the same 0.1 or 0.4 as one full second.
void particle_move(Particle* p, float dt) { move(p, dt, std::pow(0.1f, dt), std::pow(0.4f, dt)); }

void particle_update(float dt) {
    float now = particle_clock();
    float friction = std::pow(0.1f, dt), drag = std::pow(0.4f, dt);
    for (int i = game.particles.tail; i != game.particles.head; i = (i + 1) % PARTICLES_MAX) {
        Particle* p = &game.particles.entries[i];
        if (!alive(p, now))
            game.particles.tail = (game.particles.tail + 1) % PARTICLES_MAX;
        else
            move(p, dt, friction, drag);
    }
}

// The six faces of a cube of half edge h, written straight into the Tesselator's arrays (the
// whole ring's worth of room was reserved at start-up).
static void add_cube(Tesselator* t, const float* centre, float h, uint32_t colour) {
    // The 24 vertices as corner numbers (bit 0 x, bit 1 y, bit 2 z), in the Tesselator's face
    // order, worked out once.
    static uint8_t corners[24];
    static bool ready = false;
    if (!ready) {
        for (int face = 0; face < 6; face++)
            for (int k = 0; k < 4; k++) {
                const int8_t* c = TESSELATOR_FACE_CORNERS[face][k];
                // Packs the corner's three 0 or 1 coordinates into one number: (1, 0, 1) becomes
                // 5.
                corners[face * 4 + k] = (uint8_t)(c[0] | c[1] << 1 | c[2] << 2);
            }
        ready = true;
    }
    if (t->quad_capacity - t->quad_count < 6) tesselator_reserve(t, 6);
    // A quad has four vertices, so it takes 12 floats and 4 colours. Both pointers are worked out
    // after the reserve above, which may move the arrays.
    float* v = (float*)t->vertices + t->quad_count * 12;
    uint32_t* c = t->colours + t->quad_count * 4;
    const float xs[2] = {centre[0] - h, centre[0] + h};
    const float ys[2] = {centre[1] - h, centre[1] + h};
    const float zs[2] = {centre[2] - h, centre[2] + h};
    for (int i = 0; i < 24; i++) {
        const int corner = corners[i];
        v[i * 3 + 0] = xs[corner & 1];
        v[i * 3 + 1] = ys[corner >> 1 & 1];
        v[i * 3 + 2] = zs[corner >> 2];
        c[i] = colour;
    }
    t->quad_count += 6;
}

int particle_tesselate(float cx, float cz, float distance, void (*casing)(const Particle* p)) {
    tesselator_clear(&particle_tesselator);
    float now = particle_clock();
    // Squared distances save the root. Height is not counted, so the reach is an upright cylinder
    // around (cx, cz).
    float reach = distance * distance;
    int cubes = 0;
    for (int i = game.particles.tail; i != game.particles.head; i = (i + 1) % PARTICLES_MAX) {
        const Particle* p = &game.particles.entries[i];
        float dx = p->pos[0] - cx, dz = p->pos[2] - cz;
        if (dx * dx + dz * dz > reach) continue;
        if (p->type != PARTICLE_CUBE) {
            if (casing) casing(p);
            continue;
        }
        // Half the edge at the current age: size 0.1 after one second gives 0.025.
        float h = (1.0f - (now - p->spawned) * 0.5f) * p->size * 0.5f;
        // Past two seconds the size would turn negative, which happens when an entry is drawn
        // before an update has dropped it.
        if (h <= 0) continue;
        add_cube(&particle_tesselator, p->pos, h, p->colour | 0xFF000000u);
        cubes++;
    }
    return cubes;
}

static KV6Model* casing_model(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &model_semi_casing;
    case WEAPON_SMG: return &model_smg_casing;
    case WEAPON_SHOTGUN: return &model_shotgun_casing;
    default: return nullptr;
    }
}

static void draw_casing(const Particle* p) {
    KV6Model* model = casing_model(p->type);
    if (!model) return;
    float m = std::max(0.0f, 1.0f - 2.0f * (particle_clock() - p->spawned));  // flat within half a second
    matrix_push();
    // The casing is placed from the identity, whatever matrix the caller had; the push and pop
    // give that one back.
    matrix_identity();
    matrix_translate(p->pos[0], p->pos[1], p->pos[2]);
    matrix_point_to(p->orientation[0], p->orientation[1] * m, p->orientation[2]);
    matrix_rotate(90, 0, 1, 0);
    matrix_upload();
    // 255 is no team, so black voxels stay black.
    kv6_render(model, 255);
    matrix_pop();
}

void particle_render() {
    particle_tesselate(camera.x, camera.z, settings.render_distance, draw_casing);
    // draw_casing uploads its own matrices and the pop only restores the current one, so the
    // caller's matrix must be uploaded again before the cubes are drawn.
    matrix_upload();
    if (particle_tesselator.quad_count > 0) tesselator_draw(&particle_tesselator, 1);
}

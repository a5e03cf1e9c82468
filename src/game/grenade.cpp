/*
 * Runs each grenade in the fixed pool game.grenades from its creation to its burst. grenade_create
 * fills a record taken from grenade_add; grenade_update then moves it on each call until its age
 * passes the fuse, when burst adds sound and particles and frees the record by clearing active.
 * Creation, fuse and tumbling all read grenade_clock, so the fuse does not depend on the sum of
 * the dt steps.
 */
#include "game/grenade.h"

#include <cmath>

#include "audio/sound.h"
#include "core/window.h"
#include "game/game.h"
#include "game/model.h"
#include "game/particle.h"
#include "game/physics.h"
#include "render/matrix.h"
#include "world/map.h"

float (*grenade_clock)() = window_time;

Grenade* grenade_add() {
    for (Grenade& g : game.grenades)
        if (!g.active) {
            g = Grenade{};
            g.active = 1;
            g.created = grenade_clock();
            return &g;
        }
    static Grenade scratch;
    scratch = Grenade{};
    return &scratch;
}

void grenade_create(int thrower, float fuse, const float pos[3], const float velocity[3]) {
    Grenade* g = grenade_add();
    g->thrower = (uint8_t)thrower;
    g->fuse = fuse;
    for (int i = 0; i < 3; i++) {
        g->pos[i] = pos[i];
        g->velocity[i] = velocity[i];
    }
}

int grenade_move(Grenade* g, float dt) {
    // The flight runs in network orientation.
    float pos[3], v[3];
    map_position_to_wire(g->pos, pos);
    map_direction_to_wire(g->velocity, v);
    int result = physics_grenade_move(pos, v, dt, map_isair_unlocked);
    map_position_from_wire(pos, g->pos);
    map_direction_from_wire(v, g->velocity);
    return result;
}

static void burst(Grenade* g) {
    // Heights below 1 are the lowest block layer, treated as water: the particles then take the
    // colour of the map's block at height 0 in that column.
    bool water = g->pos[1] < 1;
    sound_create_moving(nullptr, SOUND_WORLD, water ? &sounds.waterexplode : &sounds.explode, g->pos[0], g->pos[1],
                        g->pos[2], g->velocity[0], g->velocity[1], g->velocity[2]);
    uint32_t colour = water ? map_get_unlocked((int)g->pos[0], 0, (int)g->pos[2]) : 0x505050;
    particle_create(colour, g->pos[0], g->pos[1] + 1.5f, g->pos[2], 20.0f, 1.5f, 64, 0.1f, 0.5f);
    g->active = 0;
}

void grenade_update(float dt) {
    float now = grenade_clock();
    for (Grenade& g : game.grenades) {
        if (!g.active) continue;
        // With a fuse of 3 created at clock 10, the grenade still flies at 13 and bursts on the
        // first update after that, without another move.
        if (now - g.created <= g.fuse) {
            if (grenade_move(&g, dt) == 2)
                sound_create_moving(nullptr, SOUND_WORLD, &sounds.grenadebounce, g.pos[0], g.pos[1], g.pos[2],
                                    g.velocity[0], g.velocity[1], g.velocity[2]);
        } else {
            burst(&g);
        }
    }
}

int grenade_count() {
    int n = 0;
    for (const Grenade& g : game.grenades) n += g.active;
    return n;
}

void grenade_render() {
    float now = grenade_clock();
    KV6Model* model = &model_grenade;
    for (const Grenade& g : game.grenades) {
        if (!g.active) continue;
        matrix_push();
        matrix_translate(g.pos[0], g.pos[1] + (model->zsiz * 2 + model->zpivot) * model->scale, g.pos[2]);
        // The axis (-vz, 0, vx) is level and at right angles to the flight, so the grenade rolls
        // along its path.
        if (std::fabs(g.velocity[0]) > 0.05f || std::fabs(g.velocity[1]) > 0.05f || std::fabs(g.velocity[2]) > 0.05f)
            matrix_rotate(-720.0f * now, -g.velocity[2], 0, g.velocity[0]);  // it tumbles while it moves
        matrix_upload();
        kv6_light_at((int)g.pos[0], (int)g.pos[1], (int)g.pos[2]);
        kv6_render(model, 0);
        matrix_pop();
    }
}

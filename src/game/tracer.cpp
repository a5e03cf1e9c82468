/*
 * Keeps the bullets in flight in a ring that runs from tail, the oldest, up to but not including
 * head, so equal indices mean empty. Adding a bullet casts its ray once and stores the hit; the
 * update then moves it by time and ends it once it has flown farther than the stored distance or
 * for half a second, without tracing again. Ended entries can stay between live ones, so every
 * walk over the ring tests the active flag.
 */
#include "game/tracer.h"

#include <cmath>
#include <cstdlib>

#include "audio/sound.h"
#include "core/config.h"
#include "core/log.h"
#include "core/window.h"
#include "game/game.h"
#include "game/model.h"
#include "game/player.h"
#include "render/matrix.h"
#include "render/texture.h"

float (*tracer_clock)() = window_time;

void tracer_init() {
    game.tracers = TracerRing{};
}

// Head moves on first; if it runs into tail, tail moves too and the oldest entry drops out without
// an impact sound. One entry thus stays unused, and the ring holds at most TRACERS_MAX - 1
// tracers.
static Tracer* take_slot() {
    Tracer* t = &game.tracers.entries[game.tracers.head];
    game.tracers.head = (game.tracers.head + 1) % TRACERS_MAX;
    if (game.tracers.head == game.tracers.tail) game.tracers.tail = (game.tracers.tail + 1) % TRACERS_MAX;
    return t;
}

void tracer_add(int weapon, float x, float y, float z, float vx, float vy, float vz) {
    Tracer* t = take_slot();
    t->weapon = (uint8_t)weapon;
    t->start[0] = t->pos[0] = x + vx * 0.25f;
    t->start[1] = t->pos[1] = y + vy * 0.25f;
    t->start[2] = t->pos[2] = z + vz * 0.25f;
    t->velocity[0] = vx;
    t->velocity[1] = vy;
    t->velocity[2] = vz;
    t->spawned = tracer_clock();
    float l = std::sqrt(vx * vx + vy * vy + vz * vz);
    // Keeps a zero velocity from dividing by zero; the ray direction is then zero as well.
    if (l == 0) l = 1;
    camera_hit(&t->hit, -1, t->start[0], t->start[1], t->start[2], vx / l, vy / l, vz / l, 128.0f);
    t->active = 1;
}

static void impact(const Tracer* t) { sound_create(nullptr, SOUND_WORLD, &sounds.impact, t->pos[0], t->pos[1], t->pos[2]); }

int tracer_update(float dt) {
    float now = tracer_clock();
    int impacts = 0;
    for (int i = game.tracers.tail; i != game.tracers.head; i = (i + 1) % TRACERS_MAX) {
        Tracer* t = &game.tracers.entries[i];
        if (!t->active) continue;
        bool found = t->hit.type != HIT_NONE;
        float dx = t->pos[0] - t->start[0], dy = t->pos[1] - t->start[1], dz = t->pos[2] - t->start[2];
        // Tested before the move, so the sound plays where the previous step left the bullet,
        // which can be past the hit point.
        if (found && dx * dx + dy * dy + dz * dz > t->hit.distance * t->hit.distance) {
            impact(t);
            impacts++;
            // A velocity of length 8 covers 8 * 32 * 0.5 = 128 blocks in this half second, the
            // length of the ray cast in tracer_add.
            t->active = 0;
        } else if (now - t->spawned <= 0.5f) {
            for (int k = 0; k < 3; k++) t->pos[k] += t->velocity[k] * 32.0f * dt;
        } else {
            if (found) {
                impact(t);
                impacts++;
            }
            t->active = 0;
        }
    }
    // Only ended entries at the old end are given back; one that ended behind a live tracer waits
    // until tail reaches it.
    while (game.tracers.tail != game.tracers.head && !game.tracers.entries[game.tracers.tail].active)
        game.tracers.tail = (game.tracers.tail + 1) % TRACERS_MAX;
    return impacts;
}

int tracer_count() {
    int n = 0;
    for (int i = game.tracers.tail; i != game.tracers.head; i = (i + 1) % TRACERS_MAX) n += game.tracers.entries[i].active;
    return n;
}

static KV6Model* tracer_model(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &model_semi_tracer;
    case WEAPON_SMG: return &model_smg_tracer;
    case WEAPON_SHOTGUN: return &model_shotgun_tracer;
    default: return nullptr;
    }
}

void tracer_render() {
    for (int i = game.tracers.tail; i != game.tracers.head; i = (i + 1) % TRACERS_MAX) {
        const Tracer* t = &game.tracers.entries[i];
        KV6Model* model = tracer_model(t->weapon);
        if (!t->active || !model) continue;
        matrix_push();
        matrix_translate(t->pos[0], t->pos[1], t->pos[2]);
        matrix_point_to(t->velocity[0], t->velocity[1], t->velocity[2]);
        matrix_rotate(90, 0, 1, 0);
        matrix_upload();
        kv6_render(model, 255);
        matrix_pop();
    }
}

void tracer_draw_on_map(int large, float scale, float ox, float oz) {
    for (int i = game.tracers.tail; i != game.tracers.head; i = (i + 1) % TRACERS_MAX) {
        const Tracer* t = &game.tracers.entries[i];
        if (!t->active) continue;
        float angle = -std::atan2(t->velocity[2], t->velocity[0]) - 1.57075f;
        float x, y;
        if (large) {
            x = ox + scale * t->pos[0];
            y = oz - scale * t->pos[2];
        } else {
            float rx = t->pos[0] - ox, rz = t->pos[2] - oz;
            if (!(rx > 0 && rx < 128 && rz > 0 && rz < 128)) continue;
            // The map's left edge is 143 * scale from the right of the window, so a tracer 28
            // blocks in (rx = 28) lands 115 * scale from it.
            x = (float)settings.window_width - 143.0f * scale + rx * scale;
            y = (585.0f - rz) * scale;
        }
        texture_blit_rotated(&textures.tracer, x, y, 15.0f * scale, 15.0f * scale, angle);
    }
}

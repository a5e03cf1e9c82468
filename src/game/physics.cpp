/*
 * Advances players and grenades by one time step against a block source passed in as an isair
 * callback, with the time given by the caller. A living player goes through move_alive, which
 * works on network-orientation copies: jump, keys, gravity and drag change the velocity,
 * collide_move settles the position, and the result is converted back into the record. A dead one
 * only falls and bounces, in world orientation. The airborne and wade flags left by one step's
 * collision choose the acceleration and drag of the next, so steps must run in order on the same
 * record. What happened is returned as event bits.
 */
#include "game/physics.h"

#include <cmath>

#include "world/map.h"

// The movement model works in network orientation (x, y horizontal, z down, z = 0 the top
// layer); the record keeps world orientation (y up).
static Vec3f to_network_pos(Vec3f v) { return map_position_to_wire(v); }
static Vec3f to_world_pos(Vec3f v) { return map_position_from_wire(v); }
static Vec3f to_network_dir(Vec3f v) { return map_direction_to_wire(v); }
static Vec3f to_world_dir(Vec3f v) { return map_direction_from_wire(v); }

static bool crouched(const Player* p) { return p->input_keys & PLAYER_KEY_CROUCH; }
static bool sprinting(const Player* p) { return p->input_keys & PLAYER_KEY_SPRINT; }

// Position, orientation, timers and score are left as they were; player_init clears the score
// itself.
static void clear_record(Player* p) {
    p->velocity = {0, 0, 0};
    p->held_item = TOOL_GUN;
    p->alive = 0;
    p->connected = 0;
    p->block_red = p->block_green = p->block_blue = 111;
    p->jump = p->airborne = p->wade = 0;
    p->input_keys = 0;
    p->input_buttons = 0;
}

void player_reset(Player* p) { clear_record(p); }

float player_height(const Player* p) { return crouched(p) ? 1.05F : 1.1F; }

int player_solid_at_probe(AirProbe isair, float x, float y, float z) {
    // The map's side walls (and NaN) block.
    if (!(x >= 0 && x < (float)MAP_SIZE_X && y >= 0 && y < (float)MAP_SIZE_Z)) return 1;
    if (z < 0) return 0;  // above the map
    int iz = (int)z;
    // A point in the lowest layer is answered by the layer above it, so it blocks only where that
    // layer holds a block.
    if (iz == MAP_HEIGHT - 1) iz = MAP_HEIGHT - 2;  // the water layer never blocks a player
    if (iz >= MAP_HEIGHT) return 1;
    return !isair((int)x, map_game_y(iz), (int)y);
}

// The x and y collision with the automatic step-up. Network orientation throughout.
static void collide_move(Player* p, Vec3f& pos, Vec3f& v, Vec3f& eye, Vec3f o, float dt, float now,
                         AirProbe isair) {
    auto free_at = [isair](float x, float y, float z) { return !player_solid_at_probe(isair, x, y, z); };
    bool crouch = crouched(p);
    // Velocities are in blocks per 1/32 s: with dt = 1/64, t is 0.5 and a velocity of 0.2 moves
    // 0.1 blocks.
    float t = dt * 32.0F;
    float nx = pos.x + v.x * t;
    float ny = pos.y + v.y * t;
    // nz lies `offset` below pos and the feet lie m below nz: 0.9 + 1.35 = 2.25 under pos when
    // standing, 0.45 + 0.9 = 1.35 when crouched. The head end, nz - m, is 0.45 above pos in both
    // stances.
    float offset = crouch ? 0.45F : 0.9F;
    float m = crouch ? 0.9F : 1.35F;
    float nz = pos.z + offset;
    bool climb = false;
    // A step up is only taken walking upright and not looking steeply down.
    bool may_climb = !crouch && o.z < 0.5F && !sprinting(p);

    // Whether the column of test points from `z` down to `lowest` is free at the two corners.
    auto column_free = [&](float z, float lowest, float x1, float y1, float x2, float y2) {
        while (z >= lowest && free_at(x1, y1, nz + z) && free_at(x2, y2, nz + z)) z -= 0.9F;
        return z < lowest;
    };

    float sx = v.x < 0 ? -0.45F : 0.45F;
    // Standing, this tests 1.35, 0.45, -0.45 and -1.35 around nz on the leading side; the bound of
    // -1.36 leaves room for rounding at the last point.
    if (column_free(m, -1.36F, nx + sx, pos.y - 0.45F, nx + sx, pos.y + 0.45F)) {
        pos.x = nx;
    } else if (may_climb && column_free(0.35F, -2.36F, nx + sx, pos.y - 0.45F, nx + sx, pos.y + 0.45F)) {
        // The second column is the first one moved up a block (0.35 down to -2.35), so a ledge one
        // block high passes and a higher one does not.
        pos.x = nx;
        climb = true;
    } else {
        v.x = 0;
    }

    float sy = v.y < 0 ? -0.45F : 0.45F;
    // Uses the pos.x just settled, so a player blocked on one axis still slides along the other.
    if (column_free(m, -1.36F, pos.x - 0.45F, ny + sy, pos.x + 0.45F, ny + sy)) {
        pos.y = ny;
    } else if (may_climb && !climb &&
               column_free(0.35F, -2.36F, pos.x - 0.45F, ny + sy, pos.x + 0.45F, ny + sy)) {
        pos.y = ny;
        climb = true;
    } else if (!climb) {
        // If x has already climbed, a blocked y keeps its velocity, since it was tested at the
        // height before the step.
        v.y = 0;
    }

    if (climb) {
        v.x *= 0.5F;
        v.y *= 0.5F;
        p->lastclimb = now;
        // The step up replaces this step's vertical motion. The test below then looks at the
        // raised head, pos.z - 1.45, instead of the feet.
        nz -= 1.0F;
        m = -1.35F;
    } else {
        // The leading end is tested: the feet when falling, the head when rising.
        if (v.z < 0) m = -m;
        nz += v.z * t;
    }

    p->airborne = 1;
    if (!free_at(pos.x - 0.45F, pos.y - 0.45F, nz + m) || !free_at(pos.x - 0.45F, pos.y + 0.45F, nz + m) ||
        !free_at(pos.x + 0.45F, pos.y - 0.45F, nz + m) || !free_at(pos.x + 0.45F, pos.y + 0.45F, nz + m)) {
        // Only contact while not rising counts as ground; hitting a ceiling stops the rise but
        // leaves the player airborne. wade changes only here, so it lasts through a jump until the
        // next landing.
        if (v.z >= 0) {
            p->wade = pos.z > 61.0F;
            p->airborne = 0;
        }
        v.z = 0;
    } else {
        pos.z = nz - offset;
    }

    // In the step that climbs, the eye gets back the whole block pos has just risen; 0.125 s later
    // it is still 0.5 low.
    eye = pos;
    // After a step up the eye starts low and rises back within 0.25 s.
    if (!crouch && p->lastclimb - now > -0.25F) eye.z += (p->lastclimb - now + 0.25F) * 4.0F;
}

static unsigned move_alive(Player* p, float dt, float now, AirProbe isair) {
    unsigned events = 0;
    Vec3f pos = to_network_pos(p->pos);
    Vec3f eye = to_network_pos(p->eye);
    Vec3f v = to_network_dir(p->velocity);
    Vec3f o = to_network_dir(p->orientation);

    if (p->jump) {
        events |= p->wade ? PLAYER_EVENT_WATERJUMP : PLAYER_EVENT_JUMP;
        // Clearing the flag makes one request one jump. Airborne is not tested here, so whoever
        // sets jump decides whether it is allowed.
        p->jump = 0;
        v.z = -0.36F;
    }

    uint8_t keys = p->input_keys;
    // The first match wins: in the air sprinting and crouching make no difference, and crouching
    // beats sprinting.
    float f;
    if (p->airborne)
        f = dt * 0.1F;
    else if (keys & PLAYER_KEY_CROUCH)
        f = dt * 0.3F;
    else if (((p->input_buttons & PLAYER_BUTTON_SECONDARY) && p->held_item == TOOL_GUN) || (keys & PLAYER_KEY_SNEAK))
        f = dt * 0.5F;
    else if (keys & PLAYER_KEY_SPRINT)
        f = dt * 1.3F;
    else
        f = dt;
    if ((keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD)) && (keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)))
        f *= 0.70710677F;

    if (keys & PLAYER_KEY_FORWARD) {
        v.x += o.x * f;
        v.y += o.y * f;
    } else if (keys & PLAYER_KEY_BACKWARD) {
        v.x -= o.x * f;
        v.y -= o.y * f;
    }
    // The sideways vector is normalised, so strafing keeps its strength when looking up or down,
    // unlike forward motion. The zero check avoids a division by zero when looking straight up or
    // down.
    float horizontal = std::sqrt(o.x * o.x + o.y * o.y);
    if ((keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)) && horizontal > 0) {
        float sx = -o.y / horizontal, sy = o.x / horizontal;
        if (keys & PLAYER_KEY_LEFT) {
            v.x -= sx * f;
            v.y -= sy * f;
        } else {
            v.x += sx * f;
            v.y += sy * f;
        }
    }

    // Repeated, this approaches 1, a fall of 32 blocks per second. The drag below has the same
    // form and can never reverse a velocity: walking along a level unit view settles where v = (v
    // + dt) / (1 + 4 dt), at 0.25 or 8 blocks per second.
    v.z = (v.z + dt) / (dt + 1.0F);
    float drag = p->wade ? dt * 6.0F + 1.0F : (!p->airborne ? dt * 4.0F + 1.0F : dt + 1.0F);
    v.x /= drag;
    v.y /= drag;

    // Kept because collide_move zeroes v.z on contact, and the landing test needs the speed before
    // it.
    float fall = v.z;
    collide_move(p, pos, v, eye, o, dt, now, isair);

    if (v.z == 0 && fall > 0.24F) {
        v.x *= 0.5F;
        v.y *= 0.5F;
        if (fall > 0.58F)
            events |= PLAYER_EVENT_FALLHURT;
        else
            events |= p->wade ? PLAYER_EVENT_WATERLAND : PLAYER_EVENT_LAND;
    }

    p->pos = to_world_pos(pos);
    p->eye = to_world_pos(eye);
    p->velocity = to_world_dir(v);

    if (keys & PLAYER_KEYS_MOVE) {
        // 0.3846 is 0.5 / 1.3, the walking cycle shortened by the sprint factor used above.
        float cycle = sprinting(p) ? 0.3846154F : 0.5F;
        if (now - p->sound_step_timer > cycle && !(keys & (PLAYER_KEY_CROUCH | PLAYER_KEY_SNEAK)) && !p->airborne &&
            p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z > 0.015625F) {
            events |= p->wade ? PLAYER_EVENT_WADE : PLAYER_EVENT_FOOTSTEP;
            p->sound_step_timer = now;
        }
        if (now - p->walk_anim_timer > cycle) {
            p->walk_anim_timer = now;
            p->walk_anim_phase = !p->walk_anim_phase;
        }
    }
    return events;
}

// A dead body falls and bounces off the terrain (world orientation).
static void move_dead(Player* p, float dt, AirProbe isair) {
    p->velocity.y -= dt;
    float t = dt * 32.0F;
    Vec3f next = {p->pos.x + p->velocity.x * t, p->pos.y + p->velocity.y * t, p->pos.z + p->velocity.z * t};
    AABB box{};
    aabb_set_size(&box, 0.7F, 0.15F, 0.7F);
    aabb_set_center(&box, next.x, next.y, next.z);
    if (!aabb_intersection_terrain_probe(&box, 0, isair, MAP_SIZE_X, MAP_HEIGHT, MAP_SIZE_Z)) {
        p->pos = next;
    } else {
        // The face that was hit is not looked at: the body stays where it was, and a fall at -0.5
        // becomes a rise at 0.18.
        p->velocity.x *= 0.36F;
        p->velocity.y *= -0.36F;
        p->velocity.z *= 0.36F;
    }
}

unsigned player_physics(Player* p, float dt, float now, AirProbe isair) {
    if (!p->alive) {
        move_dead(p, dt, isair);
        return 0;
    }
    return move_alive(p, dt, now, isair);
}

int player_stand_up_probe(Player* p, AirProbe isair) {
    Vec3f pos = to_network_pos(p->pos);
    auto all_free = [&](float z) {
        return !player_solid_at_probe(isair, pos.x - 0.45F, pos.y - 0.45F, z) &&
               !player_solid_at_probe(isair, pos.x - 0.45F, pos.y + 0.45F, z) &&
               !player_solid_at_probe(isair, pos.x + 0.45F, pos.y - 0.45F, z) &&
               !player_solid_at_probe(isair, pos.x + 0.45F, pos.y + 0.45F, z);
    };
    // Returns 1 when the legs can stretch down to the standing 2.25 with the eye unmoved, 2 when
    // the body had to be lifted by 0.9, and 0 when there is no room.
    if (p->airborne && all_free(pos.z + 2.25F)) return 1;
    if (all_free(pos.z - 1.35F)) {
        p->pos.y += 0.9F;
        p->eye.y += 0.9F;
        return 2;
    }
    return 0;
}


// --- Grenade flight ---

int physics_grenade_clipworld(AirProbe isair, int x, int y, int z) {
    if (x < 0) x += MAP_SIZE_X;
    if (x >= MAP_SIZE_X) x -= MAP_SIZE_X;
    if (y < 0) y += MAP_SIZE_Z;
    if (y >= MAP_SIZE_Z) y -= MAP_SIZE_Z;
    // Decided before the sideways range check, so above is free and below is solid even far
    // outside the map.
    if (z < 0) return 0;
    if (z >= MAP_HEIGHT) return 1;
    if (z == MAP_HEIGHT - 1) z = MAP_HEIGHT - 2;
    // Far outside the map even after one wrap (a thrown value from the network): free air.
    if (x < 0 || x >= MAP_SIZE_X || y < 0 || y >= MAP_SIZE_Z) return 0;
    return !isair(x, map_game_y(z), y);
}

int physics_grenade_move(float pos[3], float velocity[3], float dt, AirProbe isair) {
    float old[3] = {pos[0], pos[1], pos[2]};
    velocity[2] += dt;
    float f = dt * 32.0f;
    for (int i = 0; i < 3; i++) pos[i] += velocity[i] * f;
    // floor rather than a cast: -0.5 must give cell -1, not 0.
    int n[3] = {(int)std::floor(pos[0]), (int)std::floor(pos[1]), (int)std::floor(pos[2])};
    if (!physics_grenade_clipworld(isair, n[0], n[1], n[2])) return 0;
    int result = std::fabs(velocity[0]) > 0.1f || std::fabs(velocity[1]) > 0.1f || std::fabs(velocity[2]) > 0.1f ? 2 : 1;
    int o[3] = {(int)std::floor(old[0]), (int)std::floor(old[1]), (int)std::floor(old[2])};
    bool cx = n[0] != o[0], cy = n[1] != o[1], cz = n[2] != o[2];
    // An axis is reversed if it alone changed cell, or if the cell reached without its change is
    // free. Going from (10,5,39) to a solid (11,5,40), z reverses when (11,5,39) is free;
    // otherwise x is tried with (10,5,40).
    if (cz && ((!cx && !cy) || !physics_grenade_clipworld(isair, n[0], n[1], o[2])))
        velocity[2] = -velocity[2];
    else if (cx && ((!cy && !cz) || !physics_grenade_clipworld(isair, o[0], n[1], n[2])))
        velocity[0] = -velocity[0];
    else if (cy && ((!cx && !cz) || !physics_grenade_clipworld(isair, n[0], o[1], n[2])))
        velocity[1] = -velocity[1];
    for (int i = 0; i < 3; i++) {
        pos[i] = old[i];
        velocity[i] *= 0.36f;
    }
    return result;
}

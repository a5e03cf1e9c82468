/*
 * Moves the eye according to the current mode, loads the matching view transform, and casts rays
 * from the eye or from a player into the map and the players. `camera_update` and `camera_apply`
 * switch on the same `game.camera.mode`. The first settles position, velocity and orbit distance,
 * which the second reads, so the update has to come first. Mouse movement changes only the two
 * angles, and `camera_direction` turns these into the view vector used for flight, orbit and
 * aiming. The block casts share one static result record, so a hit must be read before the next
 * cast.
 */
#include "game/camera.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/config.h"
#include "game/chat.h"
#include "game/game.h"
#include "game/model.h"
#include "core/window.h"
#include "game/player.h"
#include "game/weapon.h"
#include "render/matrix.h"
#include "world/map.h"


static RaycastHit raycast_result;

// `rot_y` stays just inside the range 0 to pi, while `rot_x` wraps round a full turn. The wrap
// adds or subtracts a single turn, enough for a value less than one turn out: 6.3 becomes 0.017.
// Code that changes the angles should call this afterwards, as `camera_mouse_look` does.
void camera_angle_clamp() {
    if (camera.rot_y < 0.005F)
        camera.rot_y = 0.005F;
    else if (camera.rot_y > 3.14F)
        camera.rot_y = 3.14F;
    if (camera.rot_x > 6.283F) camera.rot_x -= 6.283F;
    if (camera.rot_x < 0.0F) camera.rot_x += 6.283F;
}

static bool aiming(const Player* p) {
    return p->held_item == TOOL_GUN && (p->input_buttons & PLAYER_BUTTON_SECONDARY);
}

// Aiming the gun in first person halves the turn. With a sensitivity of 5, a `dx` of 100 turns by
// 100 * 5 / 5 * 0.002 = 0.2 radians, or 0.1 while aiming. A positive `dx` lowers `rot_x`.
void camera_mouse_look(float dx, float dy) {
    Player* p = local_player();
    float f = (game.camera.mode == CAM_FIRST_PERSON && p && aiming(p)) ? 0.5F : 1.0F;
    float s = settings.mouse_sensitivity;
    if (settings.invert_y) dy = -dy;
    camera.rot_x -= f * dx * s / 5.0F * 0.002F;
    camera.rot_y += f * dy * s / 5.0F * 0.002F;
    camera_angle_clamp();
}

// The player whose eyes the camera uses, or null.
static Player* eyes_player() {
    if (game.camera.mode == CAM_FIRST_PERSON) return local_player();
    // The slot is checked before indexing. Unlike `followed_eyes`, this also answers for a dead
    // player, so callers must test `alive` themselves.
    if ((game.camera.mode == CAM_SPECTATOR || game.camera.mode == CAM_BODY_VIEW) && game.camera.bodyview_mode == 1 &&
        game.camera.bodyview_player >= 0 && game.camera.bodyview_player < PLAYERS_MAX)
        return &game.players[game.camera.bodyview_player];
    return nullptr;
}

// The narrow angle applies to whoever owns the eyes, so following a player who aims a gun narrows
// the view as well. Sprinting or being dead brings back the configured angle.
float camera_fov_scaled() {
    Player* p = eyes_player();
    if (p && aiming(p) && !(p->input_keys & PLAYER_KEY_SPRINT) && p->alive) return 47.145744F;
    return settings.camera_fov;
}

// A dead player still qualifies, since `alive` is not looked at; callers that need a living target
// test it separately. With no local player, or a local spectator, both teams are open.
int player_can_spectate(const Player* p) {
    if (!p->connected) return 0;
    if (game.camera.spectate_all) return p->team != TEAM_SPECTATOR;
    Player* local = local_player();
    if (!local || local->team == TEAM_SPECTATOR) return p->team != TEAM_SPECTATOR;
    return p->team == local->team;
}

// Stays put when the current slot is already acceptable, so a caller that wants a different player
// must step once before calling. Adding PLAYERS_MAX before the remainder keeps a step of -1 from
// slot 0 non-negative: it lands on the last slot. If nobody qualifies, the loop ends on a slot
// that is in range but not accepted.
void camera_cycle_target(int step) {
    for (int tries = 0; tries < 512; tries++) {
        if (game.camera.bodyview_player < 0 || game.camera.bodyview_player >= PLAYERS_MAX) game.camera.bodyview_player = 0;
        if (player_can_spectate(&game.players[game.camera.bodyview_player])) return;
        game.camera.bodyview_player = (game.camera.bodyview_player + step + PLAYERS_MAX) % PLAYERS_MAX;
    }
}

void camera_target_click(int button) {
    if (game.camera.mode != CAM_SPECTATOR && game.camera.mode != CAM_BODY_VIEW) return;
    if (button == 1) {
        if (game.camera.mode != CAM_BODY_VIEW) return;
        int nearest = -1;
        float best = FLT_MAX;
        for (int i = 0; i < PLAYERS_MAX; i++) {
            const Player* p = &game.players[i];
            // Distance is measured from the camera, not from the followed player, who is skipped
            // so that the click changes the target. Squared distances are enough for finding the
            // smallest.
            if (i == game.camera.bodyview_player || !p->alive || !player_can_spectate(p)) continue;
            float dx = p->pos.x - camera.x, dy = p->pos.y - camera.y, dz = p->pos.z - camera.z;
            float d = dx * dx + dy * dy + dz * dz;
            if (d < best) best = d, nearest = i;
        }
        if (nearest >= 0) game.camera.bodyview_player = nearest;
    } else {
        int step = button == 0 ? -1 : 1;
        // This step has to come before `camera_cycle_target`, which would otherwise accept the
        // present player and change nothing.
        game.camera.bodyview_player = (game.camera.bodyview_player + step + PLAYERS_MAX) % PLAYERS_MAX;
        camera_cycle_target(step);
        if (game.camera.mode == CAM_SPECTATOR) game.camera.bodyview_mode = 1;
    }
    // A zoom of 0 makes `bodyview_step` pull the camera out afresh from the target.
    game.camera.bodyview_zoom = 0;
}

void camera_toggle_follow() {
    if (game.camera.mode == CAM_SPECTATOR || game.camera.mode == CAM_BODY_VIEW) game.camera.bodyview_mode = !game.camera.bodyview_mode;
}

static bool key(int binding) { return window_key_down(binding) != 0; }


// The size must be set first, because `aabb_set_center` keeps whatever extent it finds. The result
// reaches 0.4 from the centre on each axis.
static AABB camera_box(float x, float y, float z) {
    AABB box{};
    aabb_set_size(&box, CAMERA_SIZE, CAMERA_HEIGHT, CAMERA_SIZE);
    aabb_set_center(&box, x, y, z);
    return box;
}

static void put_camera_at_eyes(const Player* p) {
    camera.x = p->eye.x;
    camera.y = p->eye.y + player_height(p);
    camera.z = p->eye.z;
    camera.velocity[0] = p->velocity.x;
    camera.velocity[1] = p->velocity.y;
    camera.velocity[2] = p->velocity.z;
}

// Turns keys and view angles into the local player's input state, then places the camera at that
// player's eyes. It also marks the player alive and connected, so this mode must not run for a
// dead one.
static void first_person_step(float dt) {
    Player* p = local_player();
    if (!p) return;
    float now = window_time();
    p->alive = 1;
    p->connected = 1;

    // A tool that has run out gives way to the next one: grenade, gun, block, spade.
    struct Fallback {
        uint8_t tool, next;
        bool empty;
    } const chain[3] = {
        {TOOL_GRENADE, TOOL_GUN, game.local.grenades == 0},
        {TOOL_GUN, TOOL_BLOCK, game.local.ammo + game.local.ammo_reserve == 0},
        {TOOL_BLOCK, TOOL_SPADE, game.local.blocks == 0},
    };
    bool switched = false;
    // The row order matters: `held_item` changes inside the loop, so one pass can fall through
    // several empty tools. With no grenades, ammo or blocks, a held grenade becomes gun, then
    // block, then spade, and `lasttool` ends as the block.
    for (const Fallback& f : chain) {
        if (p->held_item != f.tool || !f.empty) continue;
        game.local.lasttool = f.tool;
        p->held_item = f.next;
        switched = true;
    }
    if (switched) {
        p->item_disabled_time = p->items_show_time = now;
        p->items_show = 1;
    }

    // The height is shifted against the vertical speed: rising at 0.5 puts it 0.2 below the eye.
    game.camera.view_model_height = p->eye.y - p->velocity.y * 0.4F;

    bool typing = game.chat.input_active != 0;
    if (!typing) {
        // Only the crouch bit carries over from the previous step; the other bits are rebuilt from
        // the keys. Crouch has to persist because releasing the key is not enough to stand:
        // `player_stand_up` must also agree.
        uint8_t k = p->input_keys & PLAYER_KEY_CROUCH;
        if (key(BINDING_MOVE_FORWARD)) k |= PLAYER_KEY_FORWARD;
        if (key(BINDING_MOVE_BACKWARD)) k |= PLAYER_KEY_BACKWARD;
        if (key(BINDING_MOVE_LEFT)) k |= PLAYER_KEY_LEFT;
        if (key(BINDING_MOVE_RIGHT)) k |= PLAYER_KEY_RIGHT;
        bool crouch = key(BINDING_CROUCH);
        if ((k & PLAYER_KEY_CROUCH) && !crouch && player_stand_up(p)) k &= ~PLAYER_KEY_CROUCH;
        // Starting to crouch on the ground lowers body and eye by 0.9 at once. The view model
        // height was computed above from the old eye, so it needs the same drop. In the air only
        // the bit is set.
        if (crouch && !(k & PLAYER_KEY_CROUCH) && !p->airborne) {
            p->pos.y -= 0.9F;
            p->eye.y -= 0.9F;
            game.camera.view_model_height -= 0.9F;
        }
        if (crouch) k |= PLAYER_KEY_CROUCH;
        if (key(BINDING_SPRINT)) k |= PLAYER_KEY_SPRINT;
        if (key(BINDING_JUMP)) k |= PLAYER_KEY_JUMP;
        if (key(BINDING_SNEAK)) k |= PLAYER_KEY_SNEAK;
        if (key(BINDING_JUMP) && !p->airborne) p->jump = 1;
        p->input_keys = k;
    }

    camera.x = p->eye.x;
    camera.y = p->eye.y + player_height(p);
    camera.z = p->eye.z;

    // Sprinting keeps renewing the disabled time. Once the key is up, the `else` branch finds that
    // time less than 0.4 old and brings up the tool bar if it is not already showing.
    if (key(BINDING_SPRINT) && !typing) {
        p->item_disabled_time = now;
    } else if (now - p->item_disabled_time < 0.4F && !p->items_show) {
        p->items_show_time = now;
        p->items_show = 1;
    }

    uint8_t buttons = p->input_buttons & PLAYER_BUTTON_SECONDARY;
    buttons = (buttons & ~PLAYER_BUTTON_PRIMARY) | (key(BINDING_FIRE) ? PLAYER_BUTTON_PRIMARY : 0);
    if (p->held_item != TOOL_GUN || (settings.hold_down_sights && !p->items_show)) {
        buttons &= ~PLAYER_BUTTON_SECONDARY;
        if (key(BINDING_AIM)) buttons |= PLAYER_BUTTON_SECONDARY;
    } else if (settings.hold_down_sights) {
        buttons &= ~PLAYER_BUTTON_SECONDARY;  // no aiming while the tool bar shows
    }
    // With the gun and hold_down_sights off the aim bit is toggled by right clicks elsewhere.
    p->input_buttons = buttons;

    // The key block above is skipped while typing, so without this the last movement keys would
    // stay set and the player would walk on during chat.
    if (typing) {
        p->input_keys = 0;
        p->input_buttons = 0;
    }

    float d[3];
    camera_direction(camera.rot_x, camera.rot_y, d);
    // Raising the weight to 60 * dt makes the smoothing independent of frame rate. At dt = 1/60
    // the old direction keeps 0.7; at dt = 1/30 it keeps 0.49, the same as two of the shorter
    // steps.
    float w = std::pow(0.7F, 60.0F * dt);
    p->orientation_smooth.x = p->orientation_smooth.x * w + d[0] * (1.0F - w);
    p->orientation_smooth.y = p->orientation_smooth.y * w + d[1] * (1.0F - w);
    p->orientation_smooth.z = p->orientation_smooth.z * w + d[2] * (1.0F - w);
    Vec3f o = p->orientation_smooth;
    float len = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    // A blend of unit vectors is shorter than one, so `orientation` gets a normalised copy while
    // `orientation_smooth` stays as blended. A zero blend leaves the previous orientation in
    // place.
    if (len > 0) p->orientation = {o.x / len, o.y / len, o.z / len};

    camera.velocity[0] = p->velocity.x;
    camera.velocity[1] = p->velocity.y;
    camera.velocity[2] = p->velocity.z;
}

// Whether the follow views currently see through an alive player's eyes.
static Player* followed_eyes() {
    if (game.camera.bodyview_mode != 1 || game.camera.bodyview_player < 0 || game.camera.bodyview_player >= PLAYERS_MAX)
        return nullptr;
    Player* p = &game.players[game.camera.bodyview_player];
    return p->alive ? p : nullptr;
}

// Builds a wished direction from the keys, turns it into a displacement for this step, cancels the
// axes that would hit something, and then moves. When a living player is being followed, that
// player's eyes replace the result.
static void spectator_step(float dt) {
    float d[3];
    camera_direction(camera.rot_x, camera.rot_y, d);
    float v[3] = {0, 0, 0};
    if (key(BINDING_MOVE_FORWARD)) {
        v[0] += d[0], v[1] += d[1], v[2] += d[2];
    } else if (key(BINDING_MOVE_BACKWARD)) {
        v[0] -= d[0], v[1] -= d[1], v[2] -= d[2];
    }
    if (key(BINDING_MOVE_LEFT)) {
        v[0] += std::sin(camera.rot_x + 1.57F), v[2] += std::cos(camera.rot_x + 1.57F);
    } else if (key(BINDING_MOVE_RIGHT)) {
        v[0] += std::sin(camera.rot_x - 1.57F), v[2] += std::cos(camera.rot_x - 1.57F);
    }
    if (key(BINDING_JUMP))
        v[1] += 1;
    else if (key(BINDING_CROUCH))
        v[1] -= 1;

    float* m = game.camera.spectator_movement;
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // `m` holds blocks for this step, not a speed. With dt = 0.01 a held key gives 0.32, which the
    // decay below (0.0025^0.01, about 0.94) reduces to about 0.30. With no key down `m` is not
    // rewritten, so the decay makes the camera glide to a stop.
    if (len > 0)
        for (int i = 0; i < 3; i++) m[i] = v[i] / len * CAMERA_SPEED * dt;
    float decay = std::pow(0.0025F, dt);
    for (int i = 0; i < 3; i++)
        if (std::fabs(m[i]) < 1.0F) m[i] *= decay;

    // One axis at a time, so that a camera pressed against a wall slides along it.
    float x = camera.x + m[0];
    AABB box = camera_box(x, camera.y, camera.z);
    if (x < 0 || x > MAP_SIZE_X || aabb_intersection_terrain(&box, 0)) m[0] = 0;
    float y = camera.y + m[1];
    // The later axes are tested from the moves already accepted, so the final position is the one
    // that passed the last test. There is no upper limit on y: the camera may fly above the map.
    box = camera_box(camera.x + m[0], y, camera.z);
    if (y < 0 || aabb_intersection_terrain(&box, 0)) m[1] = 0;
    float z = camera.z + m[2];
    box = camera_box(camera.x + m[0], camera.y + m[1], z);
    if (z < 0 || z > MAP_SIZE_Z || aabb_intersection_terrain(&box, 0)) m[2] = 0;

    // Moves on to another player if the current one may no longer be watched. If the target is
    // dead, `followed_eyes` gives null and free flight continues from where the camera last was.
    if (game.camera.bodyview_mode == 1) {
        camera_cycle_target(1);
        if (Player* p = followed_eyes()) {
            put_camera_at_eyes(p);
            return;
        }
    }
    camera.x += m[0];
    camera.y += m[1];
    camera.z += m[2];
    for (int i = 0; i < 3; i++) camera.velocity[i] = m[i];
}

// The orbit target of the body view.
static Vec3f bodyview_target() {
    // The slot is used unchecked; `bodyview_step` runs `camera_cycle_target` first, which brings
    // it into range. A dead player's orbit centre lies one block above `pos`.
    const Player* p = &game.players[game.camera.bodyview_player];
    return {p->pos.x, p->pos.y + (p->alive ? 0.0F : 1.0F), p->pos.z};
}

// May stay null, in which case `solid_models` collects just the players' bodies.
int (*camera_hook_solids)(AABB* out, int max);

// The model's z axis is the world's y, and its y axis the world's z. The pivot lands on the given
// point: with scale 0.1, `xsiz` 10 and `xpivot` 5, a model at x = 20 spans 19.5 to 20.5.
AABB camera_model_box(const KV6Model* m, float x, float y, float z) {
    const float s = m->scale;
    return {x - m->xpivot * s, y - m->zpivot * s, z - m->ypivot * s, x + (m->xsiz - m->xpivot) * s,
            y + (m->zsiz - m->zpivot) * s, z + (m->ysiz - m->ypivot) * s};
}

// Strict comparisons: boxes that merely share a face do not touch here, whereas the terrain test
// counts shared faces.
static bool boxes_touch(const AABB& a, const AABB& b) {
    return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y && a.min_z < b.max_z &&
           b.min_z < a.max_z;
}

// The room a player's body takes as it is drawn: standing, from the feet to the top of the head;
// lying, the dead body's model turned any way about the vertical.
static AABB body_box(const Player* p) {
    if (p->alive)
        return {p->pos.x - 0.45F, p->pos.y - 2.25F, p->pos.z - 0.45F,
                p->pos.x + 0.45F, p->eye.y + player_height(p) + 0.3F, p->pos.z + 0.45F};
    AABB b = camera_model_box(&model_playerdead, p->pos.x, p->pos.y + 0.25F, p->pos.z);
    // The largest of the four horizontal reaches from `pos` becomes the half width on both axes,
    // so reaches of 0.4, 0.6, 0.3 and 1.2 give a square 2.4 wide.
    const float r = std::fmax(std::fmax(p->pos.x - b.min_x, b.max_x - p->pos.x),
                              std::fmax(p->pos.z - b.min_z, b.max_z - p->pos.z));
    return {p->pos.x - r, b.min_y, p->pos.z - r, p->pos.x + r, b.max_y, p->pos.z + r};
}

// The solid models a camera keeps out of: the game-mode objects and the bodies of the players
// (not the body of slot `except`, nor the local player's while the death view hides it).
struct CameraSolids {
    // Room for 64 objects plus one body per player slot. The hook must respect the maximum it is
    // given, since its count is clamped only after it has written.
    AABB boxes[64 + PLAYERS_MAX];
    int count;
};
static void solid_models(CameraSolids* out, int except) {
    out->count = camera_hook_solids ? std::clamp(camera_hook_solids(out->boxes, 64), 0, 64) : 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &game.players[i];
        if (!p->connected || i == except || (i == game.local_player_id && game.camera.mode == CAM_DEATH_VIEW)) continue;
        out->boxes[out->count++] = body_box(p);
    }
}
static bool touches_models(const AABB& box, const CameraSolids& solids) {
    for (int i = 0; i < solids.count; i++)
        if (boxes_touch(box, solids.boxes[i])) return true;
    return false;
}

// Chooses a signed orbit distance: positive puts the camera behind the target, against the view
// direction, and negative puts it in front, looking back. The distance is kept in `bodyview_zoom`,
// which `camera_apply` uses to build the view.
static void bodyview_step(float dt) {
    camera_cycle_target(1);
    Vec3f t = bodyview_target();
    float d[3];
    camera_direction(camera.rot_x, camera.rot_y, d);
    // Along the view line through the target, both ways: where the probe leaves the followed
    // body (an orbit round a standing player starts inside it), where blocks or other models
    // stop it behind, and the first free place in front. Outside its body the followed body
    // stops the line like any other.
    const AABB own = body_box(&game.players[game.camera.bodyview_player]);
    static CameraSolids solids;
    solid_models(&solids, game.camera.bodyview_player);
    float behind = -1, ahead = -1, out_behind = -1, out_ahead = -1;
    // A cube of side 0.4 is tried at distances 0 to 4.95 in steps of 0.05. A value of -1 means not
    // found yet, and the first find is kept. Blocks first touched at 2.0 behind give `behind` =
    // 1.9, the 0.1 being a margin.
    for (int i = 0; i < 100; i++) {
        float k = (float)i * 0.05F;
        AABB box{};
        aabb_set_size(&box, 0.4F, 0.4F, 0.4F);
        aabb_set_center(&box, t.x - d[0] * k, t.y - d[1] * k, t.z - d[2] * k);
        const bool in_own_behind = boxes_touch(box, own);
        if (out_behind < 0 && !in_own_behind) out_behind = k;
        if (behind < 0 && (aabb_intersection_terrain(&box, 0) || touches_models(box, solids) ||
                           (out_behind >= 0 && in_own_behind)))
            behind = std::fmax(k - 0.1F, 0.0F);
        aabb_set_center(&box, t.x + d[0] * k, t.y + d[1] * k, t.z + d[2] * k);
        const bool in_own_ahead = boxes_touch(box, own);
        if (out_ahead < 0 && !in_own_ahead) out_ahead = k;
        if (ahead < 0 && !in_own_ahead && !aabb_intersection_terrain(&box, 0) &&
            !touches_models(box, solids))
            ahead = std::fmax(k - 0.1F, out_ahead);
    }
    // A place behind counts only if it lies outside the followed body. With `out_behind` 0.7, a
    // `behind` of 1.9 is used as it is, but 0.3 would sit inside the body. The camera then goes in
    // front: an `ahead` of 0.8 gives -0.8.
    float wanted;
    if (behind < 0)
        wanted = 5.0F;
    else if (behind > 0 && behind >= out_behind)
        wanted = behind;
    else if (ahead >= 0)
        wanted = -ahead;  // against a wall: look from the near side
    else
        wanted = behind > 0 ? behind : -5.0F;  // no room anywhere: as near as the wall lets it
    // Moving out is gradual, 8 blocks per second, but moving in is immediate, since easing inwards
    // would leave the camera inside the obstacle meanwhile.
    if (game.camera.bodyview_zoom <= wanted)
        game.camera.bodyview_zoom = std::fmin(wanted, game.camera.bodyview_zoom + 8.0F * dt);
    else
        game.camera.bodyview_zoom = wanted;
    // Zooming out from the body starts outside it, not in it.
    if (out_behind > 0 && wanted >= out_behind) game.camera.bodyview_zoom = std::fmax(game.camera.bodyview_zoom, out_behind);

    const Player* p = &game.players[game.camera.bodyview_player];
    camera.x = t.x - d[0] * game.camera.bodyview_zoom;
    camera.y = t.y - d[1] * game.camera.bodyview_zoom;
    camera.z = t.z - d[2] * game.camera.bodyview_zoom;
    camera.velocity[0] = p->velocity.x;
    camera.velocity[1] = p->velocity.y;
    camera.velocity[2] = p->velocity.z;
    // Only the position is replaced. The zoom worked out above is kept, so switching back to the
    // orbit resumes at a usable distance.
    if (Player* e = followed_eyes()) {
        camera.x = e->eye.x;
        camera.y = e->eye.y + player_height(e);
        camera.z = e->eye.z;
    }
}

static void deathview_step(float dt) {
    float* v = game.camera.death_velocity;
    v[1] -= 32.0F * dt;
    AABB box = camera_box(camera.x + v[0] * dt, camera.y + v[1] * dt, camera.z + v[2] * dt);
    static CameraSolids solids;
    // No slot is -1, so no body is excepted by number; the local player's is left out because the
    // mode is CAM_DEATH_VIEW.
    solid_models(&solids, -1);
    if (!aabb_intersection_terrain(&box, 0) && !touches_models(box, solids)) {
        v[1] -= 32.0F * dt;
        camera.x += v[0] * dt;
        camera.y += v[1] * dt;
        camera.z += v[2] * dt;
    } else {
        // On contact the camera stays where it is and bounces: (2, -8, 0) becomes (1, 4, 0). Once
        // the speed falls below 0.05 the body view takes over from the next update, following the
        // player that `camctl_death_init` stored.
        v[0] *= 0.5F;
        v[1] *= -0.5F;
        v[2] *= 0.5F;
        if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < 0.05F) game.camera.mode = CAM_BODY_VIEW;
    }
    for (int i = 0; i < 3; i++) camera.velocity[i] = v[i];
}

void camera_update(float dt) {
    switch (game.camera.mode) {
        case CAM_SELECT:
            camera.x = 256.0F;
            camera.y = 79.0F;
            camera.z = 256.0F;
            camera.velocity[0] = camera.velocity[1] = camera.velocity[2] = 0;
            break;
        case CAM_FIRST_PERSON: first_person_step(dt); break;
        case CAM_SPECTATOR: spectator_step(dt); break;
        case CAM_BODY_VIEW: bodyview_step(dt); break;
        case CAM_DEATH_VIEW: deathview_step(dt); break;
        default: break;
    }
}

static void look_along(float dx, float dy, float dz) {
    matrix_look_at(camera.x, camera.y, camera.z, camera.x + dx, camera.y + dy, camera.z + dz, 0, 1, 0);
}

static void look_through(const Player* p) {
    Vec3f o = p->orientation_smooth;
    float len = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    if (len > 0) o = {o.x / len, o.y / len, o.z / len};
    look_along(o.x, o.y, o.z);
}

void camera_apply() {
    float d[3];
    camera_direction(camera.rot_x, camera.rot_y, d);
    switch (game.camera.mode) {
        case CAM_SELECT:
            matrix_rotate(90.0F, 1, 0, 0);
            matrix_translate(-camera.x, -camera.y, -camera.z);
            break;
        // The local view uses the raw angles, so it answers the mouse at once; followed players
        // are seen through their smoothed orientation.
        case CAM_FIRST_PERSON: look_along(d[0], d[1], d[2]); break;
        case CAM_SPECTATOR:
            if (Player* p = followed_eyes())
                look_through(p);
            else
                look_along(d[0], d[1], d[2]);
            break;
        case CAM_BODY_VIEW:
            if (Player* p = followed_eyes()) {
                look_through(p);
            } else {
                Vec3f t = bodyview_target();
                float z = game.camera.bodyview_zoom;
                // Repeats the eye position of `bodyview_step`, so the two formulas must stay the
                // same. Looking at the target rather than along `d` is what makes a negative zoom
                // face back towards the body.
                matrix_look_at(t.x - d[0] * z, t.y - d[1] * z, t.z - d[2] * z, t.x, t.y, t.z, 0, 1, 0);
            }
            break;
        case CAM_DEATH_VIEW:
            // The view keeps the player's last orientation, so mouse movement does not turn it
            // during the fall.
            if (Player* p = local_player()) look_along(p->orientation.x, p->orientation.y, p->orientation.z);
            break;
        default: break;
    }
}

// Must be called while the camera is still at the victim's eyes, because the throw runs from (x,
// y, z) to the camera's present position. A point 4 blocks away along x gives a velocity of (3, 0,
// 0); a point exactly at the camera gives none.
void camctl_death_init(int player, float x, float y, float z) {
    game.camera.mode = CAM_DEATH_VIEW;
    float v[3] = {camera.x - x, camera.y - y, camera.z - z};
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; i++) game.camera.death_velocity[i] = len > 0 ? v[i] / len * 3.0F : 0.0F;
    game.camera.bodyview_zoom = 0;
    game.camera.bodyview_player = player;
}

RaycastHit* camera_raycast_probe(int mode, float x, float y, float z, float dx, float dy, float dz,
                                 AirProbe isair, int size_x, int size_z) {
    float ex = x + dx * 128.0F, ey = y + dy * 128.0F, ez = z + dz * 128.0F;
    // Far outside the map (or broken input) nothing can be hit; this also keeps the casts below
    // inside the integer range.
    const float limit = 1.0e6F;
    // Written as a negated comparison so that NaN is rejected too.
    for (float v : {x, y, z, ex, ey, ez})
        if (!(std::fabs(v) < limit)) return nullptr;

    int sx = (int)std::floor(x), sy = (int)std::floor(y), sz = (int)std::floor(z);
    int end_x = (int)std::floor(ex), end_y = (int)std::floor(ey), end_z = (int)std::floor(ez);
    int step_x = end_x > sx ? 1 : (end_x < sx ? -1 : 0);
    int step_y = end_y > sy ? 1 : (end_y < sy ? -1 : 0);
    int step_z = end_z > sz ? 1 : (end_z < sz ? -1 : 0);
    // An axis without any span gets 1 in place of 0, since a zero would wipe out the products
    // below for the other axes.
    double lx = ex == x ? 1.0 : (double)ex - x;
    double ly = ey == y ? 1.0 : (double)ey - y;
    double lz = ez == z ? 1.0 : (double)ez - z;
    // The usual step along the ray is 1 / span for each axis. Multiplying all three by lx * ly *
    // lz removes the divisions and keeps their order: spans of 100, 50 and 1 give 50 for x and 100
    // for y, so x boundaries come twice as often.
    double tx_inc = ly * lz, ty_inc = lx * lz, tz_inc = lx * ly;
    // Distance to the first cell face in the direction of travel: from x = 2.25 it is 0.75 going
    // up and -0.25 going down. The sign follows the step, which is why magnitudes are compared
    // below.
    double tx = (sx + (step_x > 0 ? 1 : 0) - (double)x) * tx_inc;
    double ty = (sy + (step_y > 0 ? 1 : 0) - (double)y) * ty_inc;
    double tz = (sz + (step_z > 0 ? 1 : 0) - (double)z) * tz_inc;

    int cx = sx, cy = sy, cz = sz;
    int px = sx, py = sy, pz = sz;
    // Every step moves one cell towards the end cell; the bound only guards against rounding.
    int steps_left = std::abs(end_x - sx) + std::abs(end_y - sy) + std::abs(end_z - sz) + 3;
    while (steps_left-- > 0) {
        // A ray that starts or steps outside the map ends here without a hit. Cells above the map
        // are still walked, and `isair` answers for them.
        if (cx < 0 || cx >= size_x || cy < 0 || cz < 0 || cz >= size_z) return nullptr;
        bool solid = !isair(cx, cy, cz);
        if (mode == 0) {
            // The previous cell must be air, so a ray starting inside solid ground passes through
            // it until it has come out and meets the next surface. In the other mode a solid
            // starting cell is an immediate hit, with itself as the previous cell.
            if (solid && isair(px, py, pz)) {
                raycast_result = {px, py, pz, 0, 0, 0};
                return &raycast_result;
            }
        } else if (solid) {
            raycast_result = {cx, cy, cz, px, py, pz};
            return &raycast_result;
        }
        if (cx == end_x && cy == end_y && cz == end_z) return nullptr;
        px = cx, py = cy, pz = cz;
        // Compared whole, not truncated to integers: when one span is almost zero (aiming along
        // an axis) every boundary value is a small fraction, and truncated they would all tie,
        // sending the walk down the wrong axis.
        double ax = std::fabs(tx), ay = std::fabs(ty), az = std::fabs(tz);
        // Takes the axis whose next face is nearest, leaving out axes that have no step. On a tie
        // x gives way, and z goes before y: with x and y both at 2 and z at 3, the walk moves in
        // y.
        if (step_x != 0 && (step_y == 0 || ax < ay) && (step_z == 0 || ax < az)) {
            tx += tx_inc * step_x;
            cx += step_x;
        } else if (step_z != 0 && (step_y == 0 || az <= ay)) {
            tz += tz_inc * step_z;
            cz += step_z;
        } else if (step_y != 0) {
            ty += ty_inc * step_y;
            cy += step_y;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

RaycastHit* camera_raycast(int mode, float x, float y, float z, float dx, float dy, float dz) {
    return camera_raycast_probe(mode, x, y, z, dx, dy, dz, map_isair_unlocked, MAP_SIZE_X, MAP_SIZE_Z);
}

RaycastHit* camera_build_cell(int mode) {
    float d[3];
    camera_direction(camera.rot_x, camera.rot_y, d);
    return camera_raycast(mode, camera.x, camera.y, camera.z, d[0], d[1], d[2]);
}

// The block is found first and its distance becomes the mark that players must beat, so a wall in
// front of a player wins. `range` limits the horizontal distance only. The direction should be of
// unit length, as the angle test below divides by the offset's length alone.
void camera_hit(CameraHit* out, int excluded, float x, float y, float z, float dx, float dy, float dz,
                float range) {
    out->type = HIT_NONE;
    out->distance = FLT_MAX;
    Ray ray = {x, y, z, dx, dy, dz};

    if (RaycastHit* cell = camera_raycast(1, x, y, z, dx, dy, dz)) {
        float hx = cell->x - x, hz = cell->z - z;
        if (hx * hx + hz * hz <= range * range) {
            AABB box = {(float)cell->x, (float)cell->y, (float)cell->z,
                        (float)cell->x + 1, (float)cell->y + 1, (float)cell->z + 1};
            float d = aabb_intersection_ray(&box, &ray);
            if (d >= 0) {
                out->type = HIT_BLOCK;
                out->distance = d;
                out->x = (float)cell->x;
                out->y = (float)cell->y;
                out->z = (float)cell->z;
                out->prev_x = cell->prev_x;
                out->prev_y = cell->prev_y;
                out->prev_z = cell->prev_z;
            }
        }
    }

    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &game.players[i];
        if (!p->connected || !p->alive || i == excluded) continue;
        float ox = p->pos.x - x, oy = p->pos.y - y, oz = p->pos.z - z;
        if (std::sqrt(ox * ox + oz * oz) >= range) continue;
        float len = std::sqrt(ox * ox + oy * oy + oz * oz);
        if (len > 0) {
            float c = (dx * ox + dy * oy + dz * oz) / len;
            // Skips players more than about 45 degrees off the ray before the costlier model test.
            // For direction (1, 0, 0), an offset of (10, 0, 5) gives 0.46 radians and passes,
            // while (5, 0, 10) gives 1.11 and is skipped. The clamp keeps rounding from pushing
            // the cosine outside what `acos` accepts.
            if (!(std::acos(std::fmax(-1.0F, std::fmin(1.0F, c))) < 0.785375F)) continue;
        }
        PlayerHit hit{};
        player_render(p, i, &ray, 0, &hit);
        if (!hit.parts) continue;
        float d = player_hit_part_distance(&hit);
        if (d < out->distance) {
            out->type = HIT_PLAYER;
            out->distance = d;
            out->x = p->pos.x;
            out->y = p->pos.y;
            out->z = p->pos.z;
            out->player = (uint8_t)i;
            out->part = (uint8_t)player_hit_part_code(&hit);
        }
    }
}

void camera_trace_from_player(CameraHit* out, int slot, float range) {
    if (slot < 0 || slot >= PLAYERS_MAX) {
        out->type = HIT_NONE;
        out->distance = FLT_MAX;
        return;
    }
    const Player* p = &game.players[slot];
    float d[3];
    // The local player's stored orientation lags behind the mouse through smoothing, so the camera
    // angles are used for an exact aim.
    if (slot == game.local_player_id) {
        camera_direction(camera.rot_x, camera.rot_y, d);
    } else {
        d[0] = p->orientation.x, d[1] = p->orientation.y, d[2] = p->orientation.z;
    }
    // The slot is passed as the excluded one, because the ray starts inside that player's own
    // head.
    camera_hit(out, slot, p->eye.x, p->eye.y + player_height(p), p->eye.z, d[0], d[1], d[2], range);
}

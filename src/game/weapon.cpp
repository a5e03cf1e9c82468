/*
 * Turns the local player's buttons into shots, reloads, spade swings, blocks and grenades, and
 * replays the effects of other players' shots. Mouse events only record press times, start or
 * finish a drag or throw a grenade; weapon_step, run at a fixed step, then does what depends on a
 * button being held. Results go out through the hooks in weapon_sends, and blocks are not changed
 * in the map here beyond their damage count. Ammunition, blocks and grenades are counted in
 * game.local, while the waits between uses are clock times kept in the player record and
 * game.weapon. These are compared with weapon_clock, so all of them must come from that one clock.
 */
#include "game/weapon.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "core/config.h"
#include "core/rand.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "render/gfx.h"
#include "world/map.h"



float weapon_delay(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->fire_interval : 0.0f;
}

int weapon_ammo(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->magazine : 0;
}

int weapon_ammo_reserved(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->reserve : 0;
}

float weapon_recoil_anim(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->view_kick : 0.0f;
}

int weapon_block_damage(int weapon) {
    const WeaponRules* r = weapon_rules_of(weapon);
    return r ? r->block_damage : 0;
}


// Fills magazine and reserve from the rules of the player's weapon and drops a reload in progress,
// which would otherwise go on with the new weapon's counts. Without a local player the lookup gets
// -1.
void weapon_set() {
    const Player* p = local_player();
    int weapon = p ? p->weapon : -1;
    game.local.ammo = (uint8_t)weapon_ammo(weapon);
    game.local.ammo_reserve = (uint8_t)weapon_ammo_reserved(weapon);
    game.weapon.reloading = 0;
}

int weapon_local_ammo() { return game.local.ammo; }
int weapon_local_reserve() { return game.local.ammo_reserve; }

float (*weapon_clock)() = window_time;
// Unset counts as no menu open. While it answers non-zero, weapon_update fires nothing, but a
// running reload still goes on.
int (*weapon_hook_menu_open)();
// Each hook may stay unset; the send_ wrappers below then drop the message, and the local effects
// and counts go on as usual.
WeaponSends weapon_sends;

static void send_shot() {
    if (weapon_sends.shot) weapon_sends.shot();
}
static void send_hit(int player_id, int hit_type) {
    if (weapon_sends.hit) weapon_sends.hit(player_id, hit_type);
}
static void send_melee_hit(int player_id) {
    if (weapon_sends.melee_hit) weapon_sends.melee_hit(player_id);
}
static void send_block_action(int action, int x, int y, int z) {
    if (weapon_sends.block_action) weapon_sends.block_action(action, x, y, z);
}
static void send_block_line(const int start[3], const int end[3]) {
    if (weapon_sends.block_line) weapon_sends.block_line(start, end);
}
static void send_grenade(float fuse, const float pos[3], const float velocity[3]) {
    if (weapon_sends.grenade) weapon_sends.grenade(fuse, pos, velocity);
}
static void send_reload(int magazine, int reserve) {
    if (weapon_sends.reload) weapon_sends.reload(magazine, reserve);
}
static void send_color() {
    if (weapon_sends.color) weapon_sends.color();
}

static float now() { return weapon_clock(); }

static Sound* shot_sound(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &sounds.semishoot;
    case WEAPON_SMG: return &sounds.smgshoot;
    case WEAPON_SHOTGUN: return &sounds.shotgunshoot;
    default: return nullptr;
    }
}

static Sound* reload_sound(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &sounds.semireload;
    case WEAPON_SMG: return &sounds.smgreload;
    case WEAPON_SHOTGUN: return &sounds.shotgunreload;
    default: return nullptr;
    }
}

static void play_local(Sound* sound) {
    if (sound) sound_create(nullptr, SOUND_LOCAL, sound, 0, 0, 0);
}

// A world sound at a player that follows it.
static void play_at_player(Sound* sound, int slot) {
    const Player& p = game.players[slot];
    SoundSource* s = sound_create(nullptr, SOUND_WORLD, sound, p.pos.x, p.pos.y, p.pos.z);
    if (s) s->player = slot;
}

static void play_at(Sound* sound, float x, float y, float z) { sound_create(nullptr, SOUND_WORLD, sound, x, y, z); }

static bool is_shotgun(const Player* p) { return p->weapon == WEAPON_SHOTGUN; }

// Blood at the victim by the part hit: torso, head, arms, legs.
static void blood(int victim, int part) {
    // Height above the eye base, indexed by the HITPART_ codes: a head hit (1) bleeds one block
    // higher, a leg hit (3) one block lower. A code outside 0 to 3 uses 0.
    static const float offsets[4] = {0, 1, 0.25f, -1};
    const Player& v = game.players[victim];
    float offset = part >= 0 && part < 4 ? offsets[part] : 0;
    particle_create(255, v.eye.x, v.eye.y + offset, v.eye.z, 3.5f, 1.0f, 8, 0.1f, 0.4f);
}

// Debris of a block hit that did not destroy it: at the air cell before it.
static void debris(const CameraHit& hit) {
    uint32_t colour = map_get_unlocked((int)hit.x, (int)hit.y, (int)hit.z);
    particle_create(colour, hit.prev_x + 0.5f, hit.prev_y + 0.5f, hit.prev_z + 0.5f, 2.5f, 1.0f, 4, 0.1f, 0.25f);
}

// Adds a random error to each axis of the direction in place; the result is not brought back to
// unit length. The difference of two random numbers lies on both sides of zero. Aiming and
// crouching each halve it, so together they leave a quarter, but crouching does not help the
// shotgun.
void weapon_spread(const Player* p, float direction[3]) {
    const WeaponRules* rules = weapon_rules_of(p->weapon);
    float spread = rules ? rules->spread : 0.0f;
    for (int i = 0; i < 3; i++) {
        // Two statements fix the order of the draws; inside one expression the compiler could call
        // them in either order and a seeded sequence would give other shots.
        int first = rand_next();
        int second = rand_next();
        float r = (float)(first - second) / 16383.0f * spread;
        if (p->input_buttons & PLAYER_BUTTON_SECONDARY) r *= 0.5f;
        if ((p->input_keys & PLAYER_KEY_CROUCH) && !is_shotgun(p)) r *= 0.5f;
        direction[i] += r;
    }
}

// The origin of a player's shots: the camera height above its eye base.
static void shot_origin(const Player* p, float out[3]) {
    out[0] = p->eye.x;
    out[1] = p->eye.y + player_height(p);
    out[2] = p->eye.z;
}

// Fires one shot at once: the callers must have checked the trigger, the interval and the
// ammunition, and weapon_update takes the round off afterwards. Each pellet gets its own spread,
// ray, shot message and tracer, while recoil, sound and casing come once per shot.
void weapon_shoot() {
    Player* p = local_player();
    const WeaponRules* rules = p ? weapon_rules_of(p->weapon) : nullptr;
    if (!rules) return;
    float origin[3];
    shot_origin(p, origin);
    for (int pellet = 0; pellet < rules->pellets; pellet++) {
        float d[3] = {p->orientation.x, p->orientation.y, p->orientation.z};
        weapon_spread(p, d);
        CameraHit hit;
        camera_hit(&hit, game.local_player_id, origin[0], origin[1], origin[2], d[0], d[1], d[2], 128.0f);
        send_shot();
        if (hit.type == HIT_BLOCK && (int)hit.y == 0) hit.type = HIT_NONE;  // the indestructible floor
        if (hit.type == HIT_PLAYER) {
            play_at_player(hit.part == HITPART_HEAD ? &sounds.whack : &sounds.hitplayer, hit.player);
            blood(hit.player, hit.part);
            send_hit(hit.player, hit.part);
        } else if (hit.type == HIT_BLOCK) {
            int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
            // The damage is counted even on layer 1, but a block there is never reported as
            // destroyed and only throws debris.
            if (map_damage(x, y, z, rules->block_damage) >= 100 && y > 1)
                send_block_action(1, x, y, z);  // the server's echo removes it
            else
                debris(hit);
        }
        tracer_add(p->weapon, origin[0], origin[1], origin[2], d[0] * 8 + p->velocity.x, d[1] * 8 + p->velocity.y,
                   d[2] * 8 + p->velocity.z);
    }

    // Recoil: the view kicks upwards and to a side that wanders with the clock.
    float t = now();
    double up = rules->recoil_up;
    // The low nine bits of the milliseconds run from 0 to 511, giving -255.5 to 255.5 before
    // scaling. The sign flips every 512 ms, so the value swings back and forth without a jump:
    // 255.5 at 0 ms, -255.5 at 511 ms and again at 512 ms, then up to 255.5 at 1023 ms.
    double side = (((int)(t * 1000) & 0x1FF) - 255.5) * rules->recoil_side;
    if (!((int)(now() * 1000) & 0x200)) side = -side;
    bool aiming = p->input_buttons & PLAYER_BUTTON_SECONDARY;
    if ((p->input_keys & PLAYER_KEYS_MOVE) && !aiming) {
        up *= 2;
        side *= 2;
    }
    // The factors multiply: moving without aiming and being in the air give 4 times the recoil.
    // Crouching halves it only on the ground.
    if (p->airborne) {
        up *= 2;
        side *= 2;
    } else if (p->input_keys & PLAYER_KEY_CROUCH) {
        up *= 0.5;
        side *= 0.5;
    }
    float oy = p->orientation.y;
    // The sideways kick fades as the view nears straight up or down: level gives factor 1, oy =
    // 0.5 gives sqrt(1 - 0.0625), about 0.97, and vertical gives 0. The max keeps rounding from
    // putting a negative number under the root.
    camera.rot_x += (float)(side * std::sqrt(std::max(0.0f, 1.0f - oy * oy * oy * oy)));
    camera.rot_y -= (float)up;
    camera_angle_clamp();
    play_local(shot_sound(p->weapon));
    particle_create_casing(p);
}

// The time a shot fired at t counts as fired, the previous one at `last`: while the trigger stayed
// down, one interval after the previous one, when it was due, as the server counts them, so that
// the frames do not stretch every interval by what was left of a frame; after a fresh press, or
// a pause of more than an interval, now.
static float shot_time(float last, float interval, float t, bool held) {
    // With an interval of 0.5 and the last shot at 10.0, a held trigger noticed at 10.52 counts as
    // 10.5, so the next shot is due at 11.0 and not 11.02. Noticed at 11.1 it is 0.6 late, more
    // than an interval, and counts as 11.1.
    const float due = last + interval;
    return held && t - due < interval ? due : t;
}

// The gun stays down while it reloads and comes back up WEAPON_ITEM_RAISE after.
static void lower_gun(Player* p, float t) {
    if (p->held_item != TOOL_GUN) return;
    // Called on each step of a reload, so the wait starts over every time and runs out only after
    // the last of these calls.
    p->item_disabled_time = p->items_show_time = t;
    p->items_show = 1;
}

// Advances a reload, or else fires when the trigger is held and all waits are over. A reload
// always returns early, so no shot can fall into it, not even on the step that completes it.
void weapon_update() {
    Player* p = local_player();
    const WeaponRules* rules = p ? weapon_rules_of(p->weapon) : nullptr;
    if (!rules) return;
    float t = now();
    if (game.weapon.reloading) {
        if (rules->reload_kind == WEAPON_RELOAD_SHELL) {
            // Shells go in one at a time: each reload_time moves one from reserve to magazine, and
            // the timer starts again until the magazine is full or the reserve is empty.
            if (t - game.weapon.reload_start >= rules->reload_time) {
                if (game.local.ammo_reserve > 0) {
                    game.local.ammo++;
                    game.local.ammo_reserve--;
                }
                if (game.local.ammo >= rules->magazine || game.local.ammo_reserve == 0) {
                    game.weapon.reloading = 0;
                    play_local(&sounds.cock);
                } else {
                    game.weapon.reload_start = t;
                    play_local(&sounds.shotgunreload);
                }
            }
        } else if (t - game.weapon.reload_start >= rules->reload_time) {
            // Moves what is missing, but no more than the reserve has: with a magazine of 10, 3
            // loaded and 5 in reserve, n = min(10, 5, 7) = 5, leaving 8 and 0. A magazine already
            // over its size gives 0 and not a negative count.
            int n = std::max(0, std::min({rules->magazine, (int)game.local.ammo_reserve,
                                          rules->magazine - (int)game.local.ammo}));
            game.local.ammo = (uint8_t)(game.local.ammo + n);
            game.local.ammo_reserve = (uint8_t)(game.local.ammo_reserve - n);
            game.weapon.reloading = 0;
        }
        lower_gun(p, t);
        return;
    }
    if (weapon_hook_menu_open && weapon_hook_menu_open()) return;
    if (t - p->item_disabled_time >= WEAPON_ITEM_RAISE && (p->input_buttons & PLAYER_BUTTON_PRIMARY) && p->held_item == TOOL_GUN &&
        game.local.ammo > 0 && t - game.weapon.last_shot >= rules->fire_interval) {
        weapon_shoot();
        // The count is unsigned, so taking one from 0 would wrap to 255.
        if (game.local.ammo > 0) game.local.ammo--;
        // A press no later than the last shot means the trigger was already down then, so the shot
        // counts from its due time.
        game.weapon.last_shot = shot_time(game.weapon.last_shot, rules->fire_interval, t, p->primary_press_time <= game.weapon.last_shot);
    }
}

// Starts a reload if there is room in the magazine and something in reserve; a second call during
// a reload changes nothing. No rounds move yet: weapon_update does that when the time is up, so
// the counts sent are those before the reload.
void weapon_reload() {
    Player* p = local_player();
    const WeaponRules* rules = p ? weapon_rules_of(p->weapon) : nullptr;
    if (!rules || game.local.ammo_reserve == 0 || game.weapon.reloading) return;
    int n = std::min({rules->magazine, (int)game.local.ammo_reserve, rules->magazine - (int)game.local.ammo});
    if (n < 1) return;
    game.weapon.reloading = 1;
    game.weapon.reload_start = now();
    play_local(reload_sound(p->weapon));
    send_reload(game.local.ammo, game.local.ammo_reserve);
}

// Breaks off a shotgun reload and keeps the shells already in. Other weapons get their rounds only
// at the end, so their reload is left to finish.
void weapon_reload_abort() {
    Player* p = local_player();
    if (!p || !game.weapon.reloading || !is_shotgun(p)) return;
    game.weapon.reloading = 0;
    // Zero times lie far in the past once the clock has run a while, so the gun can fire without
    // waiting to be raised.
    p->item_use_time = p->item_disabled_time = 0;
    p->items_show = 0;
}

float weapon_recoil_offset(const Player* p) {
    const WeaponRules* rules = weapon_rules_of(p->weapon);
    if (!rules || p->held_item != TOOL_GUN || game.local.ammo == 0) return 0;
    float elapsed = now() - game.weapon.last_shot;
    if (elapsed < 0 || elapsed >= rules->fire_interval) return 0;
    // The kick is full at the shot and fades evenly to 0 over the fire interval; halfway through,
    // half of view_kick is left. An empty magazine returned 0 above, so the last round shows no
    // kick.
    return -rules->view_kick * (1.0f - elapsed / rules->fire_interval);
}

// --- Other players' shots and everyone's spade ---

void weapon_remote_shots(Player* p, int slot) {
    const WeaponRules* rules = weapon_rules_of(p->weapon);
    if (!rules || slot == game.local_player_id || !p->alive || !p->connected || p->held_item != TOOL_GUN ||
        !(p->input_buttons & PLAYER_BUTTON_PRIMARY))
        return;
    float t = now();
    if (!(t - p->gun_shoot_timer > rules->fire_interval) || p->ammo <= 0) return;
    p->ammo--;
    play_at_player(shot_sound(p->weapon), slot);
    float d[3] = {p->orientation.x, p->orientation.y, p->orientation.z};
    weapon_spread(p, d);
    float origin[3];
    shot_origin(p, origin);
    CameraHit hit;
    camera_hit(&hit, slot, origin[0], origin[1], origin[2], d[0], d[1], d[2], 128.0f);
    tracer_add(p->weapon, origin[0], origin[1], origin[2], d[0] * 8 + p->velocity.x, d[1] * 8 + p->velocity.y,
               d[2] * 8 + p->velocity.z);
    particle_create_casing(p);
    if (hit.type == HIT_BLOCK && (int)hit.y > 0) {
        debris(hit);
    } else if (hit.type == HIT_PLAYER) {
        play_at_player(hit.part == HITPART_HEAD ? &sounds.whack : &sounds.hitplayer, hit.player);
        blood(hit.player, hit.part);
    }
    // No press time is looked at here, so the trigger is taken as held; after two intervals or
    // more without a shot the count starts again from t.
    p->gun_shoot_timer = shot_time(p->gun_shoot_timer, rules->fire_interval, t, true);
}

// Runs the spade of the player in a slot. All players get sounds and particles, but only the local
// one damages blocks and sends messages. A primary swing hits at once, while a secondary press
// first winds up and digs only if still held after SPADE_DIG_INTERVAL.
void weapon_spade_step(Player* p, int slot) {
    const uint8_t both = PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY;
    float t = now();
    // Done before the checks below, so that letting go also resets a dead player or one holding
    // another tool. A primary swing keeps its timer, so quick clicks cannot beat
    // SPADE_HIT_INTERVAL; after a secondary one the timer is cleared and the next swing need not
    // wait.
    if (!(p->input_buttons & both)) {
        p->spade_used = 0;
        if (p->spade_use_type == 1) p->spade_use_type = 0;
        if (p->spade_use_type == 2) p->spade_use_timer = 0;
    }
    if (!p->connected || !p->alive || p->held_item != TOOL_SPADE || !(p->input_buttons & both) ||
        t - p->item_use_time < TOOL_USE_INTERVAL)
        return;
    bool local = slot == game.local_player_id;
    if ((p->input_buttons & PLAYER_BUTTON_PRIMARY) && t - p->spade_use_timer > SPADE_HIT_INTERVAL) {
        CameraHit hit;
        camera_trace_from_player(&hit, slot, SPADE_REACH);
        if (hit.type == HIT_BLOCK && (int)hit.y == 0) hit.type = HIT_NONE;
        if (hit.type == HIT_BLOCK) {
            int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
            play_at(&sounds.hitground, x + 0.5f, y + 0.5f, z + 0.5f);
            // The local test comes first, so a swing by someone else never reaches map_damage and
            // shows only debris.
            if (local && map_damage(x, y, z, SPADE_BLOCK_DAMAGE) >= 100 && y > 1) {
                send_block_action(1, x, y, z);
                game.local.blocks = (uint8_t)player_blocks_after_spade(game.local.blocks);
            } else {
                debris(hit);
            }
        } else if (hit.type == HIT_PLAYER) {
            play_at_player(&sounds.whack, slot);
            blood(hit.player, hit.part);
            if (local) send_melee_hit(hit.player);
        } else {
            play_at_player(&sounds.woosh, slot);
        }
        p->spade_use_type = 1;
        p->spade_used = 1;
        p->spade_use_timer = t;
    }
    if ((p->input_buttons & PLAYER_BUTTON_SECONDARY) && t - p->spade_use_timer > SPADE_DIG_INTERVAL) {
        // On a fresh secondary press this is still 0, so the first pass traces nothing and only
        // starts the timer; the pass one interval later digs. A primary swing also sets it, and
        // restarts the timer both buttons share.
        if (p->spade_used) {
            CameraHit hit;
            camera_trace_from_player(&hit, slot, SPADE_REACH);
            if (hit.type == HIT_BLOCK && (int)hit.y > 1) {
                int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
                play_at(&sounds.hitground, x + 0.5f, y + 0.5f, z + 0.5f);
                if (local) send_block_action(2, x, y, z);
            } else {
                play_at_player(&sounds.woosh, slot);
            }
        }
        p->spade_use_type = 2;
        p->spade_used = 1;
        p->spade_use_timer = t;
    }
}

// --- First-person input ---

bool weapon_cell_in_reach(const RaycastHit* cell) {
    if (!cell || cell->y <= 1) return false;
    float dx = cell->x - camera.x, dy = cell->y - camera.y, dz = cell->z - camera.z;
    // Less than 5 blocks from the camera to the cell's own coordinates, compared as squares:
    // differences of 3.5, 2 and 1.5 give 12.25 + 4 + 2.25 = 18.5, within reach.
    return dx * dx + dy * dy + dz * dz < 25;
}

// A build cell within reach of the camera, above the two floor layers.
static RaycastHit* build_cell_in_reach() {
    RaycastHit* cell = camera_build_cell(0);
    return weapon_cell_in_reach(cell) ? cell : nullptr;
}

// A grenade held past its fuse left the hand during the present press: its release throws
// nothing, and holding on drops no further one.
static bool grenade_left_hand;

// Drops a grenade whose fuse ran out in the hand. It needs the button still down, so it belongs in
// the fixed step and not in the mouse events; the flag then keeps primary_release from throwing a
// second one.
void weapon_grenade_hold() {
    Player* p = local_player();
    if (!p || game.camera.mode != CAM_FIRST_PERSON || p->held_item != TOOL_GRENADE ||
        !(p->input_buttons & PLAYER_BUTTON_PRIMARY))
        return;
    float t = now();
    if (grenade_left_hand || game.local.grenades == 0 || !(t - p->primary_press_time > GRENADE_FUSE)) return;
    // At the feet, without a fuse.
    const float pos[3] = {p->pos.x, p->pos.y, p->pos.z};
    const float still[3] = {0, 0, 0};
    send_grenade(0, pos, still);  // also creates the local grenade
    game.local.grenades--;
    p->primary_press_time = t;
    grenade_left_hand = true;
}

static void primary_press(Player* p) {
    float t = now();
    p->primary_press_time = t;
    grenade_left_hand = false;
    if (game.camera.mode != CAM_FIRST_PERSON) return;
    if (p->held_item == TOOL_GRENADE && game.local.grenades > 0 && t - p->item_use_time >= TOOL_USE_INTERVAL) {
        SoundSource* s = sound_create(nullptr, SOUND_LOCAL, &sounds.pin, 0, 0, 0);
        if (s) s->player = game.local_player_id;
    }
    if (p->held_item == TOOL_GUN) {
        // Before the ammunition test, so a shotgun with shells in it stops reloading and can fire
        // on this press.
        weapon_reload_abort();
        if (game.local.ammo == 0 && t - p->item_use_time >= TOOL_USE_INTERVAL) {
            play_local(&sounds.empty);
            chat_popup("RELOAD", 0.4f, 0x0000FF);
        }
    }
}

static void primary_release(Player* p) {
    float t = now();
    // Copied and cleared before the early returns, so the flag cannot outlast the press it belongs
    // to.
    const bool left_hand = grenade_left_hand;
    grenade_left_hand = false;
    if (left_hand || game.camera.mode != CAM_FIRST_PERSON || p->held_item != TOOL_GRENADE || game.local.grenades == 0 ||
        t - p->item_use_time < TOOL_USE_INTERVAL)
        return;
    game.local.grenades--;
    // The fuse burns from the press: if GRENADE_FUSE were 3 s, holding for 1.2 s would leave 1.8 s
    // in the air. With nothing left the grenade gets fuse 0 and no velocity, so it stays at the
    // player.
    float fuse = GRENADE_FUSE - (t - p->primary_press_time);
    float pos[3] = {p->pos.x, p->pos.y, p->pos.z};
    float velocity[3] = {0, 0, 0};
    if (fuse > 0) {
        velocity[0] = p->orientation.x + p->velocity.x;
        velocity[1] = p->orientation.y + p->velocity.y;
        velocity[2] = p->orientation.z + p->velocity.z;
    } else {
        fuse = 0;
    }
    send_grenade(fuse, pos, velocity);  // also creates the local grenade
    p->item_use_time = t;
}

static void secondary_press(Player* p) {
    float t = now();
    p->secondary_press_time = t;
    // Without hold_down_sights each press flips the aim bit, so one press aims and the next stops.
    // While the tool bar shows, the press does not flip it.
    if (p->held_item == TOOL_GUN && !settings.hold_down_sights && !p->items_show) {
        p->input_buttons ^= PLAYER_BUTTON_SECONDARY;
        game.local.drag_active = 0;
        return;
    }
    // Cleared first, so a press that finds no cell in reach cannot leave the start of an earlier
    // drag in use.
    game.local.drag_active = 0;
    if (p->held_item == TOOL_BLOCK && t - p->item_use_time >= TOOL_USE_INTERVAL) {
        if (RaycastHit* cell = build_cell_in_reach()) {
            game.local.drag_active = 1;
            game.local.drag_start[0] = cell->x;
            game.local.drag_start[1] = cell->y;
            game.local.drag_start[2] = cell->z;
        }
    }
}

// Counts the cells of the line from the drag start to an end cell, at most 64, and answers 0
// without a drag. With a null cells it only counts, as secondary_release does to learn the cost;
// otherwise the cells are turned back to world orientation in place.
int weapon_drag_cells(const int32_t end[3], int32_t (*cells)[3]) {
    if (!game.local.drag_active) return 0;
    const int32_t* s = game.local.drag_start;
    // The line walk speaks the wire's orientation.
    int32_t from[3], to[3];
    map_position_to_wire(s, from);
    map_position_to_wire(end, to);
    int n = map_block_line(from[0], from[1], from[2], to[0], to[1], to[2], cells);
    n = std::min(n, 64);
    if (cells)
        for (int i = 0; i < n; i++) map_position_from_wire(cells[i], cells[i]);
    return n;
}

static void secondary_release(Player* p) {
    if (game.local.drag_active && p->held_item == TOOL_BLOCK) {
        if (RaycastHit* cell = build_cell_in_reach()) {
            const int32_t end[3] = {cell->x, cell->y, cell->z};
            int n = weapon_drag_cells(end, nullptr);
            // The line is all or nothing: with 10 blocks a line of 8 leaves 2, while one of 12
            // sends nothing and costs nothing. The use interval starts over in both cases.
            if (game.local.blocks >= n) {
                const int start[3] = {game.local.drag_start[0], game.local.drag_start[1], game.local.drag_start[2]};
                const int stop[3] = {end[0], end[1], end[2]};
                send_block_line(start, stop);
                game.local.blocks = (uint8_t)(game.local.blocks - n);
            }
            p->item_use_time = now();
        }
    }
    game.local.drag_active = 0;
}

void weapon_mouse_button(int button, int action, int) {
    Player* p = local_player();
    if (!p) return;
    if (button == 0)
        action == 0 ? primary_press(p) : primary_release(p);
    else if (button == 2)
        action == 0 ? secondary_press(p) : secondary_release(p);
}

// Every switch remembers the previous item, plays the switch sound and lowers the new item.
static void switch_to(Player* p, int tool, bool remember, bool sound) {
    float t = now();
    if (remember) game.local.lasttool = p->held_item;
    p->held_item = (uint8_t)tool;
    if (sound) {
        SoundSource* s = sound_create(nullptr, SOUND_LOCAL, &sounds.switch_, 0, 0, 0);
        if (s) s->player = game.local_player_id;
    }
    p->item_disabled_time = p->items_show_time = t;
    p->items_show = 1;
}

void weapon_tool_select(int tool) {
    Player* p = local_player();
    if (!p || tool < TOOL_SPADE || tool > TOOL_GRENADE || p->held_item == tool) return;
    switch_to(p, tool, true, true);
}

void weapon_tool_last() {
    Player* p = local_player();
    if (!p) return;
    uint8_t previous = game.local.lasttool;
    if (previous > TOOL_GRENADE) return;
    // Must come before switch_to, which overwrites held_item. The two tools trade places, so
    // calling this twice returns to the first one.
    game.local.lasttool = p->held_item;
    switch_to(p, previous, false, false);
}

void weapon_tool_cycle(double y_offset) {
    Player* p = local_player();
    if (!p || y_offset == 0 || game.camera.mode != CAM_FIRST_PERSON) return;
    bool blocks = game.local.blocks > 0, grenades = game.local.grenades > 0;
    bool ammo = game.local.ammo + game.local.ammo_reserve > 0;
    int tool = p->held_item;
    // Goes from spade to block, gun, grenade and back to spade, passing over what has run out:
    // from the spade with no blocks but some ammunition, the gun comes next.
    if (y_offset < 0) {
        switch (p->held_item) {
        case TOOL_SPADE: tool = blocks ? TOOL_BLOCK : ammo ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE; break;
        case TOOL_BLOCK: tool = ammo ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE; break;
        case TOOL_GUN: tool = grenades ? TOOL_GRENADE : TOOL_SPADE; break;
        default: tool = TOOL_SPADE; break;
        }
    } else {
        switch (p->held_item) {
        case TOOL_SPADE: tool = grenades ? TOOL_GRENADE : TOOL_GUN; break;
        case TOOL_BLOCK: tool = TOOL_SPADE; break;
        case TOOL_GUN: tool = blocks ? TOOL_BLOCK : TOOL_SPADE; break;
        default: tool = ammo ? TOOL_GUN : TOOL_BLOCK; break;
        }
    }
    // While the tool bar shows, the previous item is not recorded again, so after several quick
    // wheel steps weapon_tool_last returns to the item held before the first.
    switch_to(p, tool, !p->items_show, true);
}

void weapon_color_sample() {
    Player* p = local_player();
    if (!p || p->held_item != TOOL_BLOCK) return;
    float t = now();
    p->item_disabled_time = p->items_show_time = t;
    p->items_show = 1;
    CameraHit hit;
    camera_trace_from_player(&hit, game.local_player_id, 128.0f);
    uint8_t rgb[3];
    if (hit.type == HIT_BLOCK) {
        int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
        uint32_t colour = map_get_unlocked(x, y, z);
        // A damaged block gives a darker colour, down to a quarter: damage 50 gives 0.5 * 0.75 +
        // 0.25 = 0.625, turning a channel of 200 into 125. The lowest byte of the colour is red.
        float shade = (100 - map_damage_get(x, y, z)) / 100.0f * 0.75f + 0.25f;
        for (int i = 0; i < 3; i++) rgb[i] = (uint8_t)((colour >> (8 * i) & 0xFF) * shade);
    } else if (hit.type == HIT_PLAYER) {
        const Player& other = game.players[hit.player];
        rgb[0] = other.block_red;
        rgb[1] = other.block_green;
        rgb[2] = other.block_blue;
    } else {
        for (int i = 0; i < 3; i++) rgb[i] = (uint8_t)(fog_colour[i] * 255);
    }
    p->block_red = rgb[0];
    p->block_green = rgb[1];
    p->block_blue = rgb[2];
    // Sent last, since the hook takes no colour and the new one must already be in the player
    // record.
    send_color();
}

// --- The fixed step ---

bool weapon_item_coming_up(const Player* p, float t) { return t - p->item_disabled_time < WEAPON_ITEM_COMING_UP; }

// While the item comes up its use timer keeps restarting, a held fire button counts as pressed
// now, and aiming waits.
static void hold_while_coming_up(Player* p, float t) {
    if (!weapon_item_coming_up(p, t)) return;
    p->item_use_time = t;
    // A grenade's fuse thus starts to burn only once it is up, even if the button was down before
    // the switch.
    if (p->input_buttons & PLAYER_BUTTON_PRIMARY) p->primary_press_time = t;
    p->input_buttons &= (uint8_t)~PLAYER_BUTTON_SECONDARY;
}

// A block on the aimed cell while the fire button is held, once per use interval, never on the
// camera's own column cell or the one below it, where the player stands.
static void place_block(Player* p, float t) {
    if (p->held_item != TOOL_BLOCK || t - p->item_use_time < TOOL_USE_INTERVAL || game.local.blocks == 0) return;
    RaycastHit* cell = build_cell_in_reach();
    if (!cell) return;
    const int cx = (int)camera.x, cy = (int)camera.y, cz = (int)camera.z;
    // With the camera at (10.5, 5.9, 7.2) the cells (10, 5, 7) and (10, 4, 7) are refused.
    if (cell->x == cx && cell->z == cz && (cell->y == cy || cell->y == cy - 1)) return;
    p->item_use_time = t;
    // Paid for at once, before any answer; the block itself is only asked for here and not put
    // into the map.
    game.local.blocks--;
    send_block_action(0, cell->x, cell->y, cell->z);  // build
}

// The local player's held buttons, once per fixed step. The tool bar and the raise wait run in
// every camera mode, the rest only in first person. weapon_update comes before the button test
// because a reload must go on with no button down.
void weapon_step() {
    Player* p = local_player();
    if (!p || !p->connected) return;
    const float t = now();
    if (p->items_show && t - p->items_show_time >= WEAPON_ITEM_RAISE) p->items_show = 0;
    // Before any use: a block must not be placed on the very step the tool was switched to it.
    hold_while_coming_up(p, t);
    if (game.camera.mode != CAM_FIRST_PERSON) return;
    weapon_update();
    if (!(p->input_buttons & PLAYER_BUTTON_PRIMARY)) return;
    place_block(p, t);
    weapon_grenade_hold();  // held too long, it leaves the hand
}

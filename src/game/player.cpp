/*
 * Ties the player simulation to the client: it steps players on the map store, turns the returned
 * event bits into sounds, and draws and hit-tests their models. player_update either moves every
 * connected player or smooths the view direction of the others, depending on `locked`.
 * player_render places each body part with the model matrix and uses that one placement for both
 * drawing and the ray test. player_render_all does this for the other players in view and leaves
 * the nearest hit along the camera's view in game.player_hit. Drawing a living player also writes
 * gun_pos and casing_dir into the record, so remote shots are handled after it.
 */
#include "game/player.h"
#include "game/game.h"
#include "game/weapon.h"

#include <cmath>
#include <cstdlib>
#include <cstring>


#include "audio/sound.h"
#include "core/config.h"
#include "core/rand.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/model.h"
#include "render/matrix.h"
#include "render/font.h"
#include "render/gfx.h"
#include "world/map.h"


// Null while the local id is outside the player table, so callers have to check.
Player* local_player() {
    return game.local_player_id >= 0 && game.local_player_id < PLAYERS_MAX ? &game.players[game.local_player_id] : nullptr;
}
// Optional. Asked for each body drawn from outside: 0 or 1 is the team passed on to the intel
// model, any other value draws none, and a null hook counts as -1.
int (*player_hook_intel_carried)(int slot);

static bool crouched(const Player* p) { return p->input_keys & PLAYER_KEY_CROUCH; }
static bool sprinting(const Player* p) { return p->input_keys & PLAYER_KEY_SPRINT; }

// The record's timers are compared with this clock, so they must be set from the same one.
float (*player_clock)() = window_time;

void player_init() {
    for (Player& p : game.players) {
        player_reset(&p);
        // player_reset does not touch the score, so it survives a reset and is zeroed only here.
        p.score = 0;
    }
}

// --- The client side: the map store, the clock and the first-person view height ---

int player_solid_at(float x, float y, float z) { return player_solid_at_probe(map_isair_unlocked, x, y, z); }

// Local sounds for the player seen through its own eyes, else at its position.
static SoundSource* play(Player* p, int slot, Sound* sound) {
    if (slot == game.local_player_id && game.camera.mode == CAM_FIRST_PERSON)
        return sound_create(nullptr, SOUND_LOCAL, sound, p->pos.x, p->pos.y, p->pos.z);
    return sound_create(nullptr, SOUND_WORLD, sound, p->pos.x, p->pos.y, p->pos.z);
}

void player_move(Player* p, float dt, int slot) {
    // One step can set several event bits, so each is tested on its own.
    unsigned events = player_physics(p, dt, player_clock(), map_isair_unlocked);
    // Follows the eye rather than the position, which gives the camera the soft rise after a step
    // up.
    if (p->alive && slot == game.local_player_id) game.camera.view_model_height = p->eye.y;
    if (events & PLAYER_EVENT_WATERJUMP) play(p, slot, &sounds.waterjump);
    if (events & PLAYER_EVENT_JUMP) play(p, slot, &sounds.jump);
    if (events & PLAYER_EVENT_FALLHURT) play(p, slot, &sounds.fallhurt);
    if (events & PLAYER_EVENT_WATERLAND) play(p, slot, &sounds.waterland);
    if (events & PLAYER_EVENT_LAND) play(p, slot, &sounds.land);
    if (events & (PLAYER_EVENT_FOOTSTEP | PLAYER_EVENT_WADE)) {
        static Sound* const steps[4] = {&sounds.footstep1, &sounds.footstep2, &sounds.footstep3, &sounds.footstep4};
        static Sound* const wades[4] = {&sounds.wade1, &sounds.wade2, &sounds.wade3, &sounds.wade4};
        int pick = rand_below(4);
        SoundSource* source = play(p, slot, (events & PLAYER_EVENT_WADE) ? wades[pick] : steps[pick]);
        if (source) source->player = slot;  // the step follows the player
    }
}

int player_stand_up(Player* p) {
    int result = player_stand_up_probe(p, map_isair_unlocked);
    // Only result 2 lifted the eye; the view height follows by the same 0.9 at once instead of
    // waiting for the next player_move. With result 1 the legs went down and the view stays.
    if (result == 2 && p == &game.players[game.local_player_id]) game.camera.view_model_height += 0.9F;
    return result != 0;
}

// With `locked` set this is a simulation step for all connected players. Without it only the drawn
// direction of the others is eased towards their real one; the local player's is not touched here.
void player_update(float dt, int locked) {
    // The share kept depends on elapsed time, not on the number of frames: 0.9 for 1/60 s and 0.81
    // for 1/30 s, the same as two steps of 1/60.
    float w = std::pow(0.9F, 60.0F * dt);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &game.players[i];
        if (!p->connected) continue;
        if (locked) {
            player_move(p, dt, i);
        } else if (i != game.local_player_id) {
            // A blend of two directions is usually shorter than either, so player_render
            // normalises it before use.
            p->orientation_smooth.x = p->orientation_smooth.x * w + p->orientation.x * (1.0F - w);
            p->orientation_smooth.y = p->orientation_smooth.y * w + p->orientation.y * (1.0F - w);
            p->orientation_smooth.z = p->orientation_smooth.z * w + p->orientation.z * (1.0F - w);
        }
    }
}

// --- Drawing and hit tests ---


float player_hit_part_distance(const PlayerHit* hit) {
    // The order is a rank, not nearness: a ray that meets the arms at 4.0 and the head at 4.3
    // yields 4.3. A result of -1 means no part was hit.
    if (hit->parts & PLAYER_PART_HEAD) return hit->head;
    if (hit->parts & PLAYER_PART_TORSO) return hit->torso;
    if (hit->parts & PLAYER_PART_LEG2) return hit->leg2;
    if (hit->parts & PLAYER_PART_LEG1) return hit->leg1;
    if (hit->parts & PLAYER_PART_ARMS) return hit->arms;
    return -1.0F;
}

int player_hit_part_code(const PlayerHit* hit) {
    // Must keep the same ranking as player_hit_part_distance, or the stored distance and part
    // would describe different hits.
    if (hit->parts & PLAYER_PART_HEAD) return HITPART_HEAD;
    if (hit->parts & PLAYER_PART_TORSO) return HITPART_TORSO;
    if (hit->parts & (PLAYER_PART_LEG1 | PLAYER_PART_LEG2)) return HITPART_LEGS;
    if (hit->parts & PLAYER_PART_ARMS) return HITPART_ARMS;
    return -1;
}

static float fraction(float v) { return v - std::floor(v); }
// Runs from -1 at f = 0 up to 1 at 0.5 and back to -1 at 1, so it joins up when f wraps.
static float triangle(float f) { return f < 0.5F ? 4.0F * f - 1.0F : 3.0F - 4.0F * f; }

static int intel_carried(int slot) { return player_hook_intel_carried ? player_hook_intel_carried(slot) : -1; }

// Also true for a player watched through its own eyes, not just the local one. render_alive then
// leaves out the body and draws only the held item.
static bool first_person_view(int slot) {
    if (slot == game.local_player_id && game.camera.mode == CAM_FIRST_PERSON) return true;
    return (game.camera.mode == CAM_SPECTATOR || game.camera.mode == CAM_BODY_VIEW) && game.camera.bodyview_mode == 1 &&
           slot == game.camera.bodyview_player;
}

Vec3f player_tool_offset(const Player* p) {
    Vec3f offset = {0, 0, 0};
    if (p != &game.players[game.local_player_id] || game.camera.mode != CAM_FIRST_PERSON) return offset;
    float now = player_clock();
    // For half a second after item_use_time render_alive swings the item up into place, and no
    // other offset is mixed in.
    if (now - p->item_use_time < 0.5F) return offset;
    if (p->held_item == TOOL_GUN) {
        offset.z = weapon_recoil_offset(p);
    } else if (p->held_item == TOOL_SPADE && p->spade_use_type == 2) {
        // The second kind of stroke thrusts forward between 0.4 and 0.7 s and returns by 1.0 s:
        // the offset is 0.4 at 0.55 s, 0.8 at 0.7 s and 0.4 again at 0.85 s.
        float a = now - p->spade_use_timer;
        if (a > 0.4F && a <= 0.7F)
            offset.z = (a - 0.4F) / 0.3F * 0.8F;
        else if (a > 0.7F && a <= 1.0F)
            offset.z = (0.3F - (a - 0.7F)) / 0.3F * 0.8F;
    } else if (p->held_item == TOOL_GRENADE && (p->input_buttons & PLAYER_BUTTON_PRIMARY)) {
        // The grenade moves further the longer the button is held: after 0.5 s the offset is
        // (-0.65, 0.65, 0).
        float c = (now - p->primary_press_time) * 1.3F;
        offset = {-c, c, 0};
    }
    return offset;
}

void player_spade_angles(const Player* p, float angles[2]) {
    // Degrees about the x and y axes. Zeroed first, so every early return leaves the spade at
    // rest.
    angles[0] = angles[1] = 0;
    float now = player_clock();
    float a = now - p->spade_use_timer;
    // A stroke of type 1 lasts 0.2 s and one of type 2 a full second; after that the spade rests
    // whatever the buttons say.
    if ((p->spade_use_type == 1 && a > 0.2F) || (p->spade_use_type == 2 && a > 1.0F)) return;
    if (p == &game.players[game.local_player_id] && game.camera.mode == CAM_FIRST_PERSON) {
        if (p->spade_use_type == 1) {
            // Starts at 90 degrees and drops to 0 over 0.2 s; halfway, at 0.1 s, it is 45.
            angles[0] = (1.0F - fraction(5.0F * a)) * 90.0F;
        } else if (p->spade_use_type == 2) {
            if (a <= 0.4F) {
                // The wind-up: at 0.2 s the spade is raised 30 degrees and turned -11.25.
                angles[0] = 60.0F - (1.0F - fraction(2.5F * a)) * 60.0F;
                angles[1] = -a / 0.4F * 22.5F;
            } else if (a <= 0.7F) {
                angles[0] = 60.0F;
                angles[1] = -22.5F;
            } else {
                angles[0] = (1.0F - fraction((a - 0.7F) / 0.3F)) * 60.0F;
                angles[1] = (a - 0.7F) / 0.4F * 22.5F - 22.5F;
            }
        }
        return;
    }
    // Outside the local first-person view the buttons choose the pace, k cycles per second, and
    // the angle runs 0 to 60 and back. With k = 2.5, 0.1 s in, f is 0.25, triangle gives 0 and the
    // angle is 30.
    float k;
    if (p->input_buttons & PLAYER_BUTTON_PRIMARY)
        k = 2.5F;
    else if (p->input_buttons & PLAYER_BUTTON_SECONDARY)
        k = 0.5F;
    else
        return;
    float f = fraction((now - p->spade_use_timer) * k);
    angles[0] = (triangle(f) + 1.0F) * 0.5F * 60.0F;
}

// Draws and/or tests one part placed by the current model matrix.
static void part(KV6Model* model, const Player* p, bool draw, const Ray* ray, PlayerHit* hit, uint8_t bit,
                 float* distance) {
    if (draw) {
        matrix_upload();
        kv6_render(model, p->team);
    }
    if (ray && hit) {
        float d = kv6_intersection(model, ray);
        // A negative result is a miss. The callers pass a null distance exactly when hit is null,
        // so the check above covers both pointers.
        if (d >= 0) {
            hit->parts |= bit;
            *distance = d;
        }
    }
}

static void name_tag(const Player* p) {
    // Shown only to a free spectator camera, and never for players of the spectator team.
    if (game.camera.mode != CAM_SPECTATOR || p->team == TEAM_SPECTATOR || game.camera.bodyview_mode != 0) return;
    matrix_push();
    matrix_translate(p->pos.x, p->eye.y + player_height(p) + 1.25F, p->pos.z);
    // Yaw and then pitch are taken from the camera, so the text faces the viewer.
    matrix_rotate(camera.rot_x / 3.1415F * 180.0F + 180.0F, 0, 1, 0);
    matrix_rotate(-camera.rot_y / 3.1415F * 180.0F + 90.0F, 1, 0, 0);
    matrix_scale(0.010869565F);
    matrix_upload();
    if (p->team < 2) {
        gfx_colour_word(kv6_hook_team_colour ? kv6_hook_team_colour(p->team) : 0);
    }
    font_set_type(FONT_FIXEDSYS);
    gfx_alpha_cutout(true);
    // Without the depth test the name shows through walls. It is switched back on below because
    // the models drawn next need it.
    gfx_depth_test(false);
    font_draw_centered(0, 0, 64, p->name);
    gfx_depth_test(true);
    gfx_alpha_cutout(false);
    gfx_colour(1, 1, 1);
    matrix_pop();
    matrix_upload();
}

static void render_alive(Player* p, int slot, const Ray* ray, bool draw, PlayerHit* hit, Vec3f d, float now) {
    bool crouch = crouched(p);
    bool first_person = first_person_view(slot);
    // The models of others hang 0.25 lower than the local player's in both stances: 0.85 against
    // 1.1 and 0.8 against 1.05.
    float h = slot == game.local_player_id ? player_height(p) : (crouch ? 0.8F : 0.85F);
    Vec3f top = {p->eye.x, p->eye.y + h, p->eye.z};
    KV6Model* torso = crouch ? &model_playertorsoc : &model_playertorso;

    if (!first_person) {
        KV6Model* head = &model_playerhead;
        matrix_push();
        matrix_translate(top.x, top.y, top.z);
        // The raw orientation is used because d has been normalised: its length l scales the head.
        // The lift makes up for the growth around the pivot; at l = 1 both steps change nothing.
        float l = std::sqrt(p->orientation.x * p->orientation.x + p->orientation.y * p->orientation.y +
                            p->orientation.z * p->orientation.z);
        matrix_translate(0, (head->scale * l - head->scale) * head->zpivot, 0);
        matrix_scale(l);
        matrix_point_to(d.x, d.y, d.z);
        matrix_rotate(90, 0, 1, 0);
        part(head, p, draw, ray, hit, PLAYER_PART_HEAD, hit ? &hit->head : nullptr);
        matrix_pop();

        matrix_push();
        matrix_translate(top.x, top.y, top.z - 0.01F);
        // Without the vertical part the torso turns with the view but stays upright.
        matrix_point_to(d.x, 0, d.z);
        matrix_rotate(90, 0, 1, 0);
        part(torso, p, draw, ray, hit, PLAYER_PART_TORSO, hit ? &hit->torso : nullptr);
        matrix_pop();

        // Not asked for in a pure hit test; the intel is drawn but never tested against the ray.
        int intel = draw ? intel_carried(slot) : -1;
        if (intel == 0 || intel == 1) {
            KV6Model* flag = &model_intel;
            float st = torso->scale;
            float k = crouch ? 0.125F : 0.25F;
            matrix_push();
            matrix_translate(top.x, top.y, top.z);
            matrix_point_to(-d.z, 0, d.x);
            matrix_translate((torso->xsiz - flag->xsiz) * 0.5F * st,
                             -(flag->zsiz * k + torso->zpivot - torso->zsiz * 0.5F) * st,
                             (torso->ypivot + flag->ypivot) * st);
            if (flag->scale > 0) matrix_scale(st / flag->scale);
            if (crouch) matrix_rotate(-45, 1, 0, 0);
            matrix_upload();
            kv6_render(flag, (uint8_t)intel);
            matrix_pop();
        }

        KV6Model* leg = crouch ? &model_playerlegc : &model_playerleg;
        // Half the difference in width puts each leg flush with the torso's outer side: a torso of
        // 8 and a leg of 3 voxels give 0.25.
        float side_offset = torso->xsiz * 0.1F * 0.5F - leg->xsiz * 0.1F * 0.5F;
        float y0 = crouch ? -torso->zsiz * 0.1F * 0.6F : -torso->zsiz * 0.1F;
        float z0 = crouch ? -torso->zsiz * 0.1F * 0.75F : 0.0F;
        // The swing follows the velocity along and across the view direction.
        float ox = p->orientation.x, oz = p->orientation.z;
        float ol = std::sqrt(ox * ox + oz * oz);
        float forward = 0, side = 0;
        // Looking straight up or down has no horizontal direction; the legs then stay still
        // instead of dividing by zero.
        if (ol > 0) {
            ox /= ol, oz /= ol;
            forward = p->velocity.x * ox + p->velocity.z * oz;
            side = p->velocity.z * ox - p->velocity.x * oz;
        }
        float cycle = sprinting(p) ? 0.3846154F : 0.5F;
        // w runs from -1 to 1 within a cycle, and player_physics flips walk_anim_phase when it
        // restarts the timer, so each swing begins where the last one ended. The clamp holds the
        // leg at the end of its swing when the timer is not renewed.
        float phase = std::fmin(std::fmax((now - p->walk_anim_timer) / cycle, 0.0F), 1.0F);
        float w = 2.0F * phase - 1.0F;
        if (!p->walk_anim_phase) w = -w;
        for (int i = 0; i < 2; i++) {
            float sign = i == 0 ? 1.0F : -1.0F;
            matrix_push();
            matrix_translate(top.x, top.y, top.z);
            matrix_point_to(d.x, 0, d.z);
            matrix_rotate(90, 0, 1, 0);
            matrix_translate(sign * side_offset, y0, z0);
            // The angle grows with speed: at a forward velocity of 0.25 a leg reaches 45 degrees,
            // the other one -45.
            matrix_rotate(forward * 4.0F * w * 45.0F * sign, 1, 0, 0);
            matrix_rotate(side * 4.0F * w * 45.0F * sign, 0, 0, 1);
            if (i == 0)
                part(leg, p, draw, ray, hit, PLAYER_PART_LEG1, hit ? &hit->leg1 : nullptr);
            else
                part(leg, p, draw, ray, hit, PLAYER_PART_LEG2, hit ? &hit->leg2 : nullptr);
            matrix_pop();
        }
    }

    matrix_push();
    matrix_translate(top.x, top.y, top.z);
    if (first_person) {
        matrix_point_to(d.x, d.y, d.z);
        matrix_rotate(90, 0, 1, 0);
        matrix_translate(0, -0.2F, -0.2F);
        Vec3f offset = player_tool_offset(p);
        float speed = std::sqrt(p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z);
        // The held item sways once per second in proportion to speed, by up to 0.1 at a velocity
        // of 0.25, and is still when the player stands.
        float bob = 0.1F * 4.0F * speed * triangle(fraction(now));
        matrix_translate(offset.x, offset.y, offset.z + bob);
    } else {
        matrix_translate(0, crouch ? -0.1F : -0.2F, 0);
        matrix_point_to(d.x, d.y, d.z);
        matrix_rotate(90, 0, 1, 0);
    }
    if (sprinting(p) && !crouch) matrix_rotate(45, 1, 0, 0);
    // The item comes up from 45 degrees to level in half a second; at 0.25 s it is at 22.5.
    if (first_person && now - p->item_use_time < 0.5F) matrix_rotate(45.0F - (now - p->item_use_time) * 90.0F, 1, 0, 0);
    bool local_first_person = first_person && slot == game.local_player_id;
    float spade[2] = {0, 0};
    if (p->held_item == TOOL_SPADE) player_spade_angles(p, spade);
    // Here the arms turn together with the spade. In the local first-person view no arms are
    // drawn, and the spade is turned about its own pivot further down.
    if (p->held_item == TOOL_SPADE && !local_first_person) {
        matrix_rotate(spade[0], 1, 0, 0);
        matrix_rotate(spade[1], 0, 1, 0);
    }
    if (!first_person) part(&model_playerarms, p, draw, ray, hit, PLAYER_PART_ARMS, hit ? &hit->arms : nullptr);
    // A pure hit test that missed the arms ends here and leaves gun_pos and casing_dir unchanged.
    if (!draw && !(hit && (hit->parts & PLAYER_PART_ARMS))) {
        matrix_pop();
        return;
    }
    if (draw) {
        matrix_translate(-0.34F, 0, 1);
        if (local_first_person && p->held_item == TOOL_SPADE && now - p->item_use_time >= 0.5F) {
            float pivot = (model_spade.zpivot - model_spade.zsiz) * 0.05F;
            // Shifting by the pivot, turning and shifting back makes the spade swing about that
            // point instead of the model's origin.
            matrix_translate(0, pivot, 0);
            matrix_rotate(spade[0], 1, 0, 0);
            matrix_rotate(spade[1], 0, 1, 0);
            matrix_translate(0, -pivot, 0);
        }
        KV6Model* tool = nullptr;
        switch (p->held_item) {
            case TOOL_BLOCK:
                tool = &model_block;
                // All players share the one block model, so its colour has to be set anew before
                // each draw.
                tool->red = p->block_red / 255.0F;
                tool->green = p->block_green / 255.0F;
                tool->blue = p->block_blue / 255.0F;
                break;
            case TOOL_SPADE: tool = &model_spade; break;
            case TOOL_GUN:
                // While aiming in first person the HUD draws the sight instead.
                if (!(first_person && (p->input_buttons & PLAYER_BUTTON_SECONDARY))) {
                    KV6Model* guns[3] = {&model_semi, &model_smg, &model_shotgun};
                    // A weapon number outside the table draws no gun.
                    tool = p->weapon < 3 ? guns[p->weapon] : nullptr;
                }
                break;
            case TOOL_GRENADE: tool = &model_grenade; break;
            default: break;
        }
        if (tool) {
            matrix_upload();
            kv6_render(tool, p->team);
        }
    }
    // Two points one block apart go through the held item's matrix. Their difference cancels the
    // translation and leaves a direction in world space, so this must come before the matrix is
    // popped.
    float port[4] = {0.1F, 0, -0.3F, 1};
    float far_end[4] = {1.1F, 0, -0.3F, 1};
    matrix_vector(port);
    matrix_vector(far_end);
    p->gun_pos = {port[0], port[1], port[2]};
    p->casing_dir = {port[0] - far_end[0], port[1] - far_end[1], port[2] - far_end[2]};
    matrix_pop();
}

static void render_dead(Player* p, int slot, Vec3f d, float now) {
    // In the death view the local player's own body is not drawn.
    if (slot == game.local_player_id && game.camera.mode == CAM_DEATH_VIEW) return;
    matrix_push();
    matrix_translate(p->pos.x, p->pos.y + 0.25F, p->pos.z);
    matrix_point_to(d.x, 0, d.z);
    matrix_rotate(90, 0, 1, 0);
    // Floating in the water layer, the body bobs.
    if (p->velocity.y < 0.05F && p->pos.y < 1.5F) {
        // s - 1 lies between -2 and 0, so the body sinks by up to 0.3 and never rises above its
        // resting height, tilting 5 degrees either way.
        float s = std::sin(1.5F * now);
        matrix_translate(0, (s - 1.0F) * 0.15F, 0);
        matrix_rotate(s * 5.0F, 1, 0, 0);
    }
    matrix_upload();
    kv6_render(&model_playerdead, p->team);
    matrix_pop();
}

void player_render(Player* p, int slot, const Ray* ray, int draw, PlayerHit* hit) {
    float now = player_clock();
    Vec3f d = p->orientation_smooth;
    float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A zero direction falls back to the x axis, so nothing divides by zero.
    d = len > 0 ? Vec3f{d.x / len, d.y / len, d.z / len} : Vec3f{1, 0, 0};
    // Ray and hit count only as a pair; a lone one turns the hit test off.
    if (!(ray && hit)) hit = nullptr;

    // The caller's selected matrix is restored at the end, as this function has to work on the
    // model matrix.
    float* previous = matrices.current;
    matrix_select(matrices.model);
    matrix_push();
    // A pure hit test places the parts in world space whatever the frame left in the matrix.
    if (!draw) matrix_identity();
    if (draw) {
        kv6_light_at((int)p->pos.x, (int)p->pos.y, (int)p->pos.z);
        name_tag(p);
    }
    if (p->alive)
        render_alive(p, slot, hit ? ray : nullptr, draw != 0, hit, d, now);
    else if (draw)
        render_dead(p, slot, d, now);
    matrix_pop();
    if (draw) matrix_upload();
    matrix_select(previous);
}

void player_render_all() {
    // Reset every frame: part -1 means nothing is aimed at, and only hits nearer than 1024 can
    // replace it.
    game.player_hit.part = -1;
    game.player_hit.distance = 1024.0F;
    float d[3];
    camera_direction(camera.rot_x, camera.rot_y, d);
    Ray ray = {camera.x, camera.y, camera.z, d[0], d[1], d[2]};
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &game.players[i];
        weapon_spade_step(p, i);  // every slot: its button bookkeeping, swings and digs
        if (!p->connected || i == game.local_player_id) continue;
        float dx = p->pos.x - camera.x, dz = p->pos.z - camera.z;
        // The 2 added blocks keep a player at the edge of the render distance from vanishing while
        // part of the model is still within it.
        if (camera_box_in_frustum(p->pos.x, p->pos.y, p->pos.z, 1.0F, 2.0F) &&
            std::sqrt(dx * dx + dz * dz) <= settings.render_distance + 2.0F) {
            PlayerHit hit{};
            player_render(p, i, &ray, 1, &hit);
            if (hit.parts) {
                float distance = player_hit_part_distance(&hit);
                // Across players the nearest hit wins, unlike within one player, where the part's
                // rank decides.
                if (distance < game.player_hit.distance) {
                    game.player_hit.distance = distance;
                    game.player_hit.slot = i;
                    game.player_hit.part = player_hit_part_code(&hit);
                }
            }
        }
        // The shots seen of the others, after drawing has placed their guns.
        if (p->alive && p->held_item == TOOL_GUN) weapon_remote_shots(p, i);
    }
}

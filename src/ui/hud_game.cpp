/*
 * Draws the game screen: a 2D layer of numbers, texts, maps and markers, and a small 3D pass of
 * turning models drawn in front of the world. Each frame draw_2d packs window size, scales and
 * time into one Frame2D and passes it down a fixed sequence of view functions, where later ones
 * paint over earlier ones. The views read the shared game, network and settings records and draw
 * at once; y grows upward and nearly every length is scaled by the window height. Colour and font
 * are shared drawing state, so each view hands them on as white and FONT_FIXEDSYS. The functions
 * outside the unnamed namespaces do the sorting, fitting and wording without drawing, and the
 * hud_game record at the end ties the callbacks to the window layer.
 */
#include "ui/hud_game.h"


#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/sound.h"
#include "core/config.h"
#include "core/log.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/model.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "game/weapon_rules.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/recorder.h"
#include "render/matrix.h"
#include "ui/chat.h"
#include "render/font.h"
#include "render/gfx.h"
#include "ui/game_input.h"
#include "render/texture.h"
#include "ui/run.h"
#include "world/map.h"


namespace {

// The controls help of the selection view: label, then the keys of its bindings as they are
// bound now (joined by spaces, then `extra`), or a fixed text where the action has no key.
struct ControlsHelpRow {
    // Drawn right-aligned against the middle of the window by controls_help_view.
    const char* label;
    // Rows with fewer than four bindings leave the rest 0, which hud_game_controls_help skips.
    int ids[4];
    const char* extra;
};
// controls_help_view runs its own loop to 18 over this table, so a row added or removed here needs
// that loop changed as well.
const ControlsHelpRow controls_help[18] = {
    {"Movement", {BINDING_MOVE_FORWARD, BINDING_MOVE_BACKWARD, BINDING_MOVE_LEFT, BINDING_MOVE_RIGHT}, ""},
    {"Fire", {BINDING_FIRE}, ""},
    {"Gunsight", {BINDING_AIM}, ""},
    {"Weapons", {BINDING_TOOL_SPADE, BINDING_TOOL_BLOCK, BINDING_TOOL_GUN, BINDING_TOOL_GRENADE}, "/Wheel"},
    {"Reload", {BINDING_RELOAD}, ""},
    {"Jump", {BINDING_JUMP}, ""},
    {"Crouch", {BINDING_CROUCH}, ""},
    {"Sneak", {BINDING_SNEAK}, ""},
    {"Sprint", {BINDING_SPRINT}, ""},
    {"View Score", {BINDING_VIEW_SCORE}, ""},
    {"Map", {BINDING_VIEW_MAP}, ""},
    {"Change Team", {BINDING_CHANGE_TEAM}, ""},
    {"Change Weapon", {BINDING_CHANGE_WEAPON}, ""},
    {"Global Chat", {BINDING_CHAT_GLOBAL}, ""},
    {"Team Chat", {BINDING_YES}, ""},
    {"Color Select",
     {BINDING_CUBE_COLOR_UP, BINDING_CUBE_COLOR_DOWN, BINDING_CUBE_COLOR_LEFT, BINDING_CUBE_COLOR_RIGHT},
     ""},
    {"Grab Color", {BINDING_CUBE_COLOR_SAMPLE}, ""},
    {"Quit", {BINDING_QUIT_GAME}, ""},
};
// Indexed by game.player_hit.part, which crosshair_notice first checks to be within 0 to 3.
const char* const part_names[4] = {"torso", "head", "arms", "legs"};

// The last number given to hud_game_countdown_beep. -1 stands for none yet, so the first number of
// a wait counts as a change.
int countdown_shown = -1;

// The layout of one frame: window size and the two scales.
struct Frame2D {
    // `now` is read once per frame, so all timers of the 2D pass compare against the same moment.
    float W, H, sx, sy, now;
};

// For any team but 0 and 1 the current colour stays as it is; callers that can meet such a team
// set a fallback colour first.
void team_colour(int team) {
    if (team == 0 || team == 1) {
        const TeamColor& c = game_state.team_color[team];
        gfx_colour_bytes(c.red, c.green, c.blue);
    }
}

// Tent squares and command posts: the team's colour, black for anything but the two teams.
void team_colour_or_black(int team) {
    // Black goes first because team_colour leaves it standing for a neutral owner.
    gfx_colour(0, 0, 0);
    team_colour(team);
}

void white() { gfx_colour(1, 1, 1); }

// x is the right edge: the text starts its own width to the left of it.
void text_right(float x, float y, float size, const char* text) { font_draw(x - font_width(size, text), y, size, text); }

// True when the view is attached to some player: the body view, or the spectator camera while its
// bodyview_mode is on. The name, the hint to switch players and the status block all depend on it.
bool following() {
    return game.camera.mode == CAM_BODY_VIEW || (game.camera.mode == CAM_SPECTATOR && game.camera.bodyview_mode);
}

// Checks only that the slot is in range; null means there is nobody to show, and callers test for
// it.
Player* followed_player() {
    if (game.camera.bodyview_player < 0 || game.camera.bodyview_player >= PLAYERS_MAX) return nullptr;
    return &game.players[game.camera.bodyview_player];
}

// Draws the traffic and ping history. Bars stand on y = 220 and reach at most 160 units up, which
// is exactly the inner area's top edge at 380.
void network_graph(const Frame2D& f) {
    const float sx = f.sx, sy = f.sy;
    if (connection.download.loading)
        white();
    else
        gfx_colour(0, 0, 0);
    // The inner area marks the depth buffer, so that the slightly larger quad only paints a
    // one-unit frame around it.
    const float inner[4] = {8 * sx, 380 * sy, 160 * sy, 160 * sy}, outer[4] = {7 * sx, 381 * sy, 162 * sy, 162 * sy};
    gfx_quad_outside(inner, outer);

    font_set_type(FONT_TERMINAL);
    // Starting at 1 keeps the divisions below defined when no byte was sent or received in the
    // whole history.
    int most = 1;
    for (const NetworkStat& s : connection.network.stats) most = std::max(most, s.out_bytes + s.in_bytes);
    // One array of quads per colour, oldest second on the left: traffic in blue, what came in
    // over it in green, the ping in red.
    static float bars[3][NETWORK_STATS * 12];
    for (int j = 0; j < NETWORK_STATS; j++) {
        // Index 0 is the newest entry, so counting down from the end puts the oldest at the left
        // edge.
        const NetworkStat& s = connection.network.stats[NETWORK_STATS - 1 - j];
        const float x = 8 * sx + 4 * sy * j, base = 220 * sy, w = 4 * sy;
        // Traffic is relative to the busiest entry, so its highest bar always fills the area. Ping
        // has a fixed scale of 25 to a unit: 500 makes a bar of 20 units, and from 4000 on it
        // stays at 160.
        const float heights[3] = {(float)(s.out_bytes + s.in_bytes) / most * 160 * sy,
                                  (float)s.in_bytes / most * 160 * sy, std::min(s.ping / 25.0f, 160.0f) * sy};
        for (int c = 0; c < 3; c++) {
            const float top = base + heights[c];
            // Two triangles, six corners of two floats each: hence 12 floats per entry in the
            // array and NETWORK_STATS * 6 vertices in the draw call.
            const float quad[12] = {x, top, x, base, x + w, base, x, top, x + w, base, x + w, top};
            memcpy(&bars[c][j * 12], quad, sizeof quad);
        }
    }
    const float bar_colours[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    // The order matters: green covers the lower part of blue, so the blue still visible is the
    // outgoing share, and the red ping bar covers both.
    for (int c = 0; c < 3; c++) {
        gfx_colour(bar_colours[c][0], bar_colours[c][1], bar_colours[c][2]);
        gfx_draw_triangles_2d(bars[c], NETWORK_STATS * 6);
    }
    char text[48];
    gfx_colour(0, 0, 1);
    // The three numbers come from entry 1, the one before the newest.
    snprintf(text, sizeof text, "out: %i b/s", connection.network.stats[1].out_bytes);
    font_draw(8 * sx + 80 * sy, 212 * sy, 8 * sy, text);
    gfx_colour(0, 1, 0);
    snprintf(text, sizeof text, "in: %i b/s", connection.network.stats[1].in_bytes);
    font_draw(8 * sx, 212 * sy, 8 * sy, text);
    gfx_colour(1, 0, 0);
    snprintf(text, sizeof text, "ping: %i", connection.network.stats[1].ping);
    font_draw(8 * sx, 202 * sy, 8 * sy, text);
    font_set_type(FONT_FIXEDSYS);
    white();
}

// A filled rectangle in the current colour, drawn through the white texture; y is its top edge.
void bar(float x, float y, float w, float h) { texture_blit(&textures.white, x, y, w, h); }

void loading_view(const Frame2D& f) {
    const float W = f.W, H = f.H, sy = f.sy;
    white();
    // The picture takes 70% of the window height and keeps a 4:3 shape, whatever the window's own
    // proportions are.
    const float w = H * 4 / 3 * 0.7f;
    texture_blit(&textures.splash, (W - w) / 2, 560 * sy, w, 0.7f * H);
    // A size below 1 means the total is not known yet; it counts as nothing done, which also
    // avoids dividing by zero. The clamp keeps the bar inside its frame if more arrives than was
    // announced.
    const float done = connection.download.size < 1 ? 0.0f
                                             : std::clamp((float)connection.download.received / connection.download.size, 0.0f, 1.0f);
    const float left = (W - 440 * sy) / 2;
    gfx_colour_bytes(68, 68, 68);
    // The grey rest starts where the yellow part ends, so the two never overlap: at a quarter
    // done, yellow is 110 units wide and grey 330.
    bar(left + 440 * sy * done, H / 4, 440 * sy * (1 - done), 20 * sy);
    gfx_colour_bytes(255, 255, 50);
    bar(left, H / 4, 440 * sy * done, 20 * sy);
    char text[64];
    snprintf(text, sizeof text, "Loading Map %iKB/%iKB", connection.download.received / 1024, connection.download.size / 1024);
    gfx_colour_bytes(69, 69, 69);
    font_draw_centered(W / 2, 130 * sy, 27 * sy, text);
    font_set_type(FONT_TERMINAL);
    gfx_colour(1, 1, 0);
    font_draw(0, 8 * sy, 8 * sy, "Hexcairn " WINDOW_VERSION " - every block, model and picture made by its own code");
    font_set_type(FONT_FIXEDSYS);
    white();
}

}  // namespace

// Writes the keys of one help row into `out` and returns the row's label. Names are looked up on
// each call, so a binding changed in the controls screen shows at once. A row outside the table
// gives two empty strings.
const char* hud_game_controls_help(int row, char* out, int size) {
    if (size <= 0) return "";
    // Ended before the row is checked, so the caller can print the buffer even for a row that does
    // not exist.
    out[0] = 0;
    if (row < 0 || row >= (int)(sizeof controls_help / sizeof controls_help[0])) return "";
    const ControlsHelpRow& r = controls_help[row];
    int used = 0;
    for (int id : r.ids) {
        // Unused places (0) and ids without a binding are left out and leave no gap between the
        // names.
        const KeyBinding* binding = id ? config_key(id) : nullptr;
        if (!binding) continue;
        char name[32];
        window_keyname(binding->key, name, sizeof name);
        // snprintf returns the length it wanted to write, so `used` can pass `size` when a name is
        // cut off. The check that follows must stay before the next write, because size - used
        // would turn into a huge size_t. `used` also decides on the separator: there is none
        // before the first name.
        used += snprintf(out + used, (size_t)(size - used), "%s%s", used ? " " : "", name);
        if (used >= size) return out;
    }
    snprintf(out + used, (size_t)(size - used), "%s", r.extra);
    return r.label;
}


// Starts the hit marker; crosshair shows it until HUD_GAME_HIT_MARKER_SECONDS have passed. A
// negative hit_time means there was no hit to show.
void hud_game_hit_marker_show() { run.hit_time = window_time(); }

// `weapon` counts from 0 while the text counts from 1, so weapon 0 is offered as "1: " and its
// name. A weapon without rules gets "?" instead of a name.
void hud_game_weapon_prompt(int weapon, char* out, int size) {
    const WeaponRules* rules = weapon_rules_of(weapon);
    snprintf(out, (size_t)size, "%i: %s", weapon + 1, rules ? rules->name : "?");
}

namespace {

// The crosshair of the settings (size, gap, colour) at the centre, and around it for a moment
// after an own shot hit a player the hit marker: four short diagonal strokes.
void crosshair(const Frame2D& f, bool own) {
    static const uint32_t colours[] = CONFIG_CROSSHAIR_COLOURS;
    const float cx = f.W / 2, cy = f.H / 2, sy = f.sy;
    // Settings are clamped here as well, so an odd value in the configuration cannot break the
    // drawing. Size 20 at a window height of 600 gives arms ending 10 pixels from the centre.
    const float half = std::clamp(settings.crosshair_size, 4, 64) * sy / 2;
    // The gap stays at least one pixel short of the arm's end, so an arm never vanishes or turns
    // negative: size 4 with gap 16 at scale 1 gives half 2, gap 1 and arms of 1 pixel.
    const float gap = std::min((float)std::clamp(settings.crosshair_gap, 0, 16) * sy, half - 1);
    // The thickness is rounded to whole pixels and is at least 1, so the lines stay visible in
    // small windows.
    const float t = std::max(1.0f, std::round(2 * sy)), arm = half - gap;
    gfx_texturing(false);
    gfx_colour_word(colours[std::clamp(settings.crosshair_colour, 0, CONFIG_CROSSHAIR_COLOUR_COUNT - 1)]);
    texture_quad(cx - half, cy + t / 2, arm, t);  // left
    texture_quad(cx + gap, cy + t / 2, arm, t);   // right
    texture_quad(cx - t / 2, cy + half, t, arm);  // top
    texture_quad(cx - t / 2, cy - gap, t, arm);   // bottom
    // Only for the player's own view: while following somebody else, the marker would seem to
    // belong to that player.
    if (own && settings.hit_marker && run.hit_time >= 0 && f.now - run.hit_time < HUD_GAME_HIT_MARKER_SECONDS) {
        gfx_colour_bytes(255, 60, 40);
        const float d = half * 0.75f + 3 * sy, length = std::max(6.0f, half * 0.6f);
        // Bit 0 of i picks right over left and bit 1 top over bottom. Opposite corners (0 and 3, 1
        // and 2) share an angle, which makes the strokes a broken X.
        for (int i = 0; i < 4; i++) {
            const float x = cx + (i & 1 ? d : -d), y = cy + (i & 2 ? d : -d);
            texture_quad_rotated(x, y, length, t, (i == 0 || i == 3) ? 0.785398f : -0.785398f);
        }
    }
    white();
}

// Shows the three choices of the open selection menu near the bottom and draws nothing when
// neither menu is open.
void selection_prompts(const Frame2D& f) {
    const float W = f.W, sy = f.sy;
    char texts[3][64];  // left to right
    // The texts are in screen order, not key order: spectating is key 3 but stands in the middle,
    // between the two teams.
    if (run.game_input.menu == GAME_MENU_TEAM) {
        snprintf(texts[0], sizeof texts[0], "Press 1 to join %s", game_state.team_name[0]);
        snprintf(texts[1], sizeof texts[1], "Press 3 to spectate");
        snprintf(texts[2], sizeof texts[2], "Press 2 to join %s", game_state.team_name[1]);
    } else if (run.game_input.menu == GAME_MENU_WEAPON) {
        for (int i = 0; i < 3; i++) hud_game_weapon_prompt(i, texts[i], sizeof texts[i]);
    } else {
        return;
    }
    const float size = 18 * sy;
    float widths[3], centres[3];
    for (int i = 0; i < 3; i++) widths[i] = font_width(size, texts[i]);
    // Widths are measured at full size; the returned scale (at most 1) must therefore be applied
    // to the text size when drawing, or the centres would not fit.
    const float scale = hud_game_prompt_row(widths, W, size, centres);
    gfx_colour(1, 0, 0);
    for (int i = 0; i < 3; i++) font_draw_centered(centres[i], 61 * sy, size * scale, texts[i]);
    white();
}

void scoreboard(const Frame2D& f) {
    const float W = f.W, H = f.H, sy = f.sy;
    char text[64];
    // Without a joined connection there is no ping worth showing, so the line is left out.
    if (connection.network.connected && connection.network.joined) {
        font_set_type(FONT_TERMINAL);
        gfx_colour(1, 0, 0);
        snprintf(text, sizeof text, "PING: %ims", network_ping());
        font_draw_centered(W / 2, 0.92f * H, 8 * sy, text);
        font_set_type(FONT_FIXEDSYS);
    }
    for (int team = 0; team < 2; team++) {
        // In a mode other than the two below the heading stays an empty string.
        text[0] = 0;
        if (game_state.mode == GAMEMODE_CTF) {
            snprintf(text, sizeof text, "%i-%i", game_state.ctf.team_score[team], game_state.ctf.capture_limit);
        } else if (game_state.mode == GAMEMODE_TC) {
            // The count comes from the game state and is limited to the array's length before it
            // is used as a loop bound.
            int count = std::min((int)game_state.tc.territory_count, (int)PACKET_TERRITORY_MAX), owned = 0;
            for (int i = 0; i < count; i++) owned += game_state.tc.territory[i].team == team;
            snprintf(text, sizeof text, "%i-%i", owned, count);
        }
        team_colour(team);
        font_draw_centered(team == 0 ? W / 4 : 3 * W / 4, 487 * sy, 53 * sy, text);
    }
    // The rows go out in one batch per colour: a full server is a hundred texts.
    static HudScoreRow rows[PLAYERS_MAX];
    // One buffer per row, because the texts are only collected in this loop and drawn after it; a
    // single shared buffer would hold just the last row by then.
    static char ids[PLAYERS_MAX][8], scores[PLAYERS_MAX][12];
    static FontText batch[3][PLAYERS_MAX * 3];
    // Each colour has room for three texts of every player, so the batches cannot overflow even if
    // all players fall into one colour.
    int batched[3] = {0, 0, 0};
    const int count = hud_game_scoreboard(rows);
    const float columns[3] = {W / 4, 3 * W / 4, W / 2}, size = 18 * sy;
    for (int i = 0; i < count; i++) {
        const Player& p = game.players[rows[i].slot];
        // Columns 0 and 1 are the teams at the quarters of the window, column 2 the others in the
        // middle. Rows go down from y = 427 in steps of 18 units.
        const float x = columns[rows[i].column], y = (427 - 18.0f * rows[i].row) * sy;
        // 0 is the local player (yellow), 1 a living one (white), 2 a dead one (grey).
        const int colour = rows[i].slot == game.local_player_id ? 0 : p.alive ? 1 : 2;
        FontText* out = batch[colour];
        int& n = batched[colour];
        // The name ends at the column's x; the slot number and the score follow to its right.
        out[n++] = {x - font_width(size, p.name), y, p.name};
        snprintf(ids[i], sizeof ids[i], "#%i", rows[i].slot);
        out[n++] = {x + 8.82f * sy, y, ids[i]};
        // Players outside the two teams have no score to show.
        if (rows[i].column < 2) {
            snprintf(scores[i], sizeof scores[i], "%i", p.score);
            out[n++] = {x + 44.1f * sy, y, scores[i]};
        }
    }
    const float greys[3][3] = {{1, 1, 0}, {1, 1, 1}, {0.6f, 0.6f, 0.6f}};
    for (int colour = 0; colour < 3; colour++) {
        gfx_colour(greys[colour][0], greys[colour][1], greys[colour][2]);
        font_draw_batch(size, batch[colour], batched[colour]);
    }
    white();
}

void spectator_texts(const Frame2D& f) {
    const float W = f.W, H = f.H, sy = f.sy;
    if (following()) {
        Player* p = followed_player();
        // The name is left out when the camera follows the local player itself.
        if (p && game.camera.bodyview_player != game.local_player_id) {
            font_set_type(FONT_TERMINAL);
            team_colour(p->team);
            font_draw_centered(W / 2, H / 4, 8 * sy, p->name);
            font_set_type(FONT_FIXEDSYS);
        }
    }
    if (following()) {
        gfx_colour(1, 1, 0);
        font_draw_centered(W / 2, H, 18 * sy, "Click to switch players");
    }
    // Only while waiting to respawn: servers may send one second more than the wait, and the
    // count would stay over the live HUD.
    const Player* local = local_player();
    const bool waiting = local && local->connected && !local->alive;
    if (waiting && (float)game.local.respawn_time >= f.now - game.local.death_time) {
        gfx_colour(1, 0, 0);
        // Elapsed time is cut to whole seconds, so the count steps down once a second: with a wait
        // of 5, 2.4 seconds after death shows 3 and 4.9 seconds shows 1.
        const int n = game.local.respawn_time - (int)(f.now - game.local.death_time);
        char text[32];
        snprintf(text, sizeof text, "INSERT COIN:%i", n);
        // While a player is followed, status_block draws the health number at height 53, so the
        // count moves one line up.
        font_draw_centered(W / 2, following() ? 106 * sy : 53 * sy, 53 * sy, text);
        // Asked every frame, but it answers with a beep only on the first frame of a new number.
        int beep = hud_game_countdown_beep(n);
        if (beep) sound_create(nullptr, SOUND_LOCAL, beep == 1 ? &sounds.beep1 : &sounds.beep2, 0, 0, 0);
    }
    white();
}

// Draws the sight picture of the shown weapon at the full window height and fills what is left at
// both sides. For a short time after a shot the picture is enlarged as a recoil effect.
void aiming_sight(const Frame2D& f, const Player* shown, bool own) {
    const float W = f.W, H = f.H;
    Texture* t = shown->weapon < 3 ? &textures.sight[shown->weapon] : &textures.sight[0];
    // A picture without a size would lead to a division by zero below.
    if (t->width <= 0 || t->height <= 0) return;
    float last = shown->gun_shoot_timer;
    // The local player's shots are timed by game.weapon; for others only the timer in their player
    // record is at hand.
    if (own) last = game.weapon.last_shot;
    const float delay = weapon_delay(shown->weapon);
    float k = 1;
    // The zoom is 1.25 at the moment of the shot and falls evenly to 1 over the weapon's delay, so
    // halfway through it is 1.125. The maximum stops it from shrinking further afterwards.
    if (delay > 0) k = std::max((1 - (f.now - last) / delay) * 0.25f + 1, 1.0f);
    const float a = (float)t->width / t->height;
    // `top` rises by half of the extra height, which keeps the picture centred: at k = 1.25 it
    // reaches from 1.125 H down to -0.125 H. A square picture in an 800 x 600 window leaves strips
    // of 100 pixels.
    const float side = (W - k * a * H) / 2, top = H * (0.5f * k + 0.5f);
    white();
    texture_blit(t, side, top, k * a * H, k * H);
    // The strips beside the sight repeat its outermost pixel columns.
    texture_blit_region(t, 0, top, side, k * H, 0, 0, 1.0f / t->width, 1);
    texture_blit_region(t, (W + k * a * H) / 2, top, side, k * H, (t->width - 1.0f) / t->width, 0, 1.0f / t->width, 1);
}

// Shows the state of the player whose eyes the camera uses: crosshair or sight, damage direction,
// health, ammunition and block colour. In the selection view and for a free spectator nobody is
// picked and nothing is drawn.
void status_block(const Frame2D& f) {
    const float W = f.W, H = f.H, sy = f.sy, now = f.now;
    Player* local = local_player();
    Player* shown = nullptr;
    if (game.camera.mode == CAM_FIRST_PERSON)
        shown = local;
    else if (following())
        shown = followed_player();
    if (!shown) return;
    // From here on `own` chooses between the exact values in game.local and what is known about
    // other players.
    const bool own = shown == local;
    char text[32];

    if (shown->held_item == TOOL_GUN && (shown->input_buttons & PLAYER_BUTTON_SECONDARY) && shown->alive) {
        aiming_sight(f, shown, own);
    } else {
        crosshair(f, own);
    }

    // The pointer towards the source of damage stays for half a second.
    if (own && now - game.local.hurt_time <= 0.5f) {
        const float* src = game.local.hurt_source;
        // The facing direction minus the direction from the source to the camera; the half turn
        // added reverses the latter, so the result points towards the source relative to where the
        // player looks.
        const float angle = std::atan2(shown->orientation.z, shown->orientation.x) -
                            std::atan2(camera.z - src[2], camera.x - src[0]) + 3.1415f;
        white();
        texture_blit_rotated(&textures.indicator, W / 2, H / 2, 200, 200, angle);
    }

    // The exact health of another player is not available here: alive counts as full, dead as 0.
    int health = shown->alive ? PLAYER_HEALTH_MAX : 0;
    if (own) health = shown->alive ? game.local.health : 0;
    if (shown->alive && health > 30)
        white();
    else
        gfx_colour(1, 0, 0);
    snprintf(text, sizeof text, "%i", health);
    text_right(W / 2, 53 * sy, 53 * sy, text);
    white();
    texture_blit(&textures.health, W / 2, 44 * sy, 32 * sy, 32 * sy);

    // The defaults for everything but gun and grenade: with the spade in hand, too, the number is
    // the count of blocks.
    Texture* icon = &textures.block;
    gfx_colour(1, 1, 0);
    switch (shown->held_item) {
        case TOOL_GUN: {
            const int magazine = own ? game.local.ammo : shown->ammo;
            snprintf(text, sizeof text, "%i-%i", magazine, own ? (int)game.local.ammo_reserve : shown->ammo_reserve);
            icon = &textures.ammo[shown->weapon < 3 ? shown->weapon : 0];
            // An empty magazine turns the number red even when there is a reserve to reload from.
            if (magazine == 0) gfx_colour(1, 0, 0);
            break;
        }
        case TOOL_GRENADE:
            // For other players the grenade count is a fixed 3, and the block count below a fixed
            // 50.
            snprintf(text, sizeof text, "%i", own ? (int)game.local.grenades : 3);
            icon = &textures.grenade;
            break;
        default: snprintf(text, sizeof text, "%i", own ? (int)game.local.blocks : 50); break;
    }
    // With a block in hand the palette fills the 64 units in the corner, so icon and number move
    // left by that much.
    const float o = shown->held_item == TOOL_BLOCK ? std::trunc(64 * sy) : 0;
    texture_blit(icon, W - 44 * sy - o, 44 * sy, 32 * sy, 32 * sy);
    text_right(W - 44 * sy - o, 53 * sy, 53 * sy, text);
    white();

    if (shown->held_item == TOOL_BLOCK) {
        int shade = 0, hue = 0;
        // A block colour that is not one of the palette's gets no marker.
        if (game_input_palette_find(shown->block_red, shown->block_green, shown->block_blue, &shade, &hue)) {
            // Switches between black and white every quarter of a second, so the marker is visible
            // against any colour.
            const float grey = ((int)(4 * now) & 1) ? 1.0f : 0.0f;
            gfx_colour(grey, grey, grey);
            // Cells are 8 units, shade counting to the right and hue downward: shade 2 and hue 3
            // put the corner 49 units from the right edge, at height 41.
            texture_quad(W + sy * (8 * shade - 65), sy * (65 - 8 * hue), 8 * sy, 8 * sy);
        }
        white();
        texture_blit(&textures.palette, W - 64 * sy, 64 * sy, 64 * sy, 64 * sy);
    }
}

bool recent(float time, float now) { return now - time < 10.0f; }

void chat_and_feed(const Frame2D& f) {
    const float H = f.H, sy = f.sy, x = 11 * sy;
    font_set_type(FONT_TERMINAL);
    // The chat stands on a fixed baseline above the health and ammunition numbers and grows
    // upward, newest line lowest; the open input line takes the baseline, its label above it.
    float chat_base = 0.15f * H;
    if (game.chat.input_active) {
        white();
        font_draw(x, chat_base + 10 * sy, 8 * sy, game.chat.input_active == CHAT_LINE_GLOBAL ? "Global:" : "Team:");
        char line[CHAT_TEXT + 1];
        snprintf(line, sizeof line, "%s_", game.chat.input);
        font_draw(x, chat_base, 8 * sy, line);
        // Makes room for the input line and its label, so the chat moves up while a message is
        // typed.
        chat_base += 20 * sy;
    }
    // Lines of one colour in a row go out together.
    for (int channel = 0; channel < 2; channel++) {
        const ChatChannel& c = game.chat.channels[channel];
        // This local array hides the screen's `run` record for the rest of the loop body.
        FontText run[6];
        int n = 0;
        uint32_t colour = 0;
        for (int k = 0; k < 6; k++) {
            // While a message is typed the old chat lines come back regardless of age; the feed
            // (channel 1) keeps to its ten seconds.
            const bool shown = c.text[k][0] && (recent(c.time[k], f.now) || (channel == 0 && game.chat.input_active));
            if (!shown) continue;
            // A change of colour draws what was collected so far in the old colour, then starts a
            // new batch.
            if (n > 0 && c.colour[k] != colour) {
                gfx_colour_word(colour);
                font_draw_batch(8 * sy, run, n);
                n = 0;
            }
            colour = c.colour[k];
            // The chat grows upward from its base, the feed downward from the top edge; index 0 is
            // the line nearest to that start.
            const float y = channel == 0 ? chat_base + 10 * sy * k : H - 22 * sy - 10 * sy * k;
            run[n++] = {x, y, c.text[k]};
        }
        // The last batch has no colour change after it, so it is drawn here.
        if (n > 0) {
            gfx_colour_word(colour);
            font_draw_batch(8 * sy, run, n);
        }
    }
    font_set_type(FONT_FIXEDSYS);
    white();
}

void controls_help_view(const Frame2D& f) {
    const float W = f.W, sy = f.sy;
    white();
    texture_blit(&textures.splash, (W - 240 * sy) / 2, 599 * sy, 240 * sy, 180 * sy);
    gfx_colour(1, 1, 0);
    font_draw_centered(W / 2, 420 * sy, 27 * sy, "CONTROLS");
    const float space = font_width(18 * sy, " ") - 18 * sy / 8;
    for (int i = 0; i < 18; i++) {
        const float y = (393 - 18.0f * i) * sy;
        char keys[96];
        hud_game_controls_help(i, keys, sizeof keys);
        text_right(W / 2, y, 18 * sy, controls_help[i].label);
        font_draw(W / 2 + space, y, 18 * sy, keys);
    }
    white();
}

// Squared distance of the local player from a territory (network position) in blocks.
float territory_distance2(const PacketTerritory& t, const Player& p) {
    const Vec3f at = map_position_from_wire(Vec3f{t.x, t.y, t.z});
    const float dx = at.x - p.pos.x, dy = at.y - p.pos.y, dz = at.z - p.pos.z;
    return dx * dx + dy * dy + dz * dz;
}

// Draws the progress of a territory capture near the local player as a two-coloured bar. It needs
// the territory mode, a valid territory that the capturing team does not hold yet, and a local
// player within 20 blocks.
void capture_bar(const Frame2D& f) {
    const float W = f.W, H = f.H, sy = f.sy;
    const CaptureProgress& c = capture_progress;
    if (game_state.mode != GAMEMODE_TC) return;
    const int count = std::min((int)game_state.tc.territory_count, (int)PACKET_TERRITORY_MAX);
    if (c.territory >= count) return;
    const PacketTerritory& t = game_state.tc.territory[c.territory];
    if (t.team == c.team) return;
    // Continues the last known progress by the time passed since, so the bar moves smoothly
    // between messages: progress 0.4 at rate 2 after 3 seconds gives 0.4 + 3 * 2 * 0.05 = 0.7.
    float p = c.progress + (f.now - c.start_time) * c.rate * 0.05f;
    if (p >= 1) return;
    // A falling progress stops at an empty bar instead of a negative width.
    p = std::max(p, 0.0f);
    Player* local = local_player();
    if (!local) return;
    // Compares squares: 400 is 20 blocks, the same reach within which carried_item shows the
    // command post.
    if (territory_distance2(t, *local) >= 400) {
        // A capture the player walked away from is over for it: coming back, the server
        // tells of the one then running.
        capture_progress_clear();
        return;
    }
    const float left = (W - 440 * sy) / 2;
    gfx_colour(0, 0, 0);  // neutral
    team_colour(t.team);
    // The owner's remaining share is on the right; the capturing team's share grows over it from
    // the left.
    bar(left + 440 * sy * p, H / 4, 440 * sy * (1 - p), 20 * sy);
    gfx_colour(0, 0, 0);
    team_colour(c.team);
    bar(left, H / 4, 440 * sy * p, 20 * sy);
    white();
}

// Screen position of a world point (x, z) on one of the two maps.
struct MapView {
    bool large;
    float mx, my;  // big map: screen corner
    float ox, oz;  // minimap: world origin of its window
    float W, sy;
    // World z runs down the screen while y runs up, hence the subtraction. On the minimap the
    // camera is 64 blocks from the window's origin, so it lands at W - 79 and 521 units, the
    // middle of the 128-unit square.
    void place(float x, float z, float* px, float* py) const {
        if (large) {
            *px = mx + x * sy;
            *py = my - z * sy;
        } else {
            *px = W - 143 * sy + (x - ox) * sy;
            *py = (585 - (z - oz)) * sy;
        }
    }
};

void marker(const MapView& v, Texture* t, float x, float z, float angle) {
    float px, py;
    v.place(x, z, &px, &py);
    texture_blit_rotated(t, px, py, 12 * v.sy, 12 * v.sy, angle);
}

// Objective markers take network positions (x, y horizontal); the minimap clamps them to its
// edge so that far ones still show their direction.
void objective(const MapView& v, Texture* t, const float* net, float angle) {
    float x = net[0], z = net[1];
    // The big map covers the whole world, so only the minimap needs its markers held at the edge.
    if (!v.large) {
        x = hud_game_minimap_clamp(x, v.ox);
        z = hud_game_minimap_clamp(z, v.oz);
    }
    marker(v, t, x, z, angle);
}

void tent(const MapView& v, int team) {
    const float* base = game_state.ctf.base[team];
    // A base at 0, 0 counts as not set. Among the placed objects of this mode 0 and 1 are the
    // intels, 2 and 3 the tents.
    if (!(base[0] > 0 || base[1] > 0) || !game_state_object_placed(2 + team)) return;
    float x = base[0], z = base[1];
    if (!v.large) {
        x = hud_game_minimap_clamp(x, v.ox);
        z = hud_game_minimap_clamp(z, v.oz);
    }
    float px, py;
    v.place(x, z, &px, &py);
    // The coloured square goes first, as the background of the white-tinted medical picture.
    team_colour_or_black(team);
    texture_quad_rotated(px, py, 12 * v.sy, 12 * v.sy, 0);
    white();
    texture_blit_rotated(&textures.medical, px, py, 12 * v.sy, 12 * v.sy, 0);
}

void intel(const MapView& v, int team) {
    // The shift binds tighter than the &, so this tests the bit of this team's intel.
    if (game_state.ctf.intel_flags >> team & 1) return;  // carried: its carrier shows it
    if (!game_state_object_placed(team)) return;
    team_colour(team);
    objective(v, &textures.intel, game_state.ctf.intel[team].pos, 0);
    white();
}

// Both tents, then both intels: an intel lying at a tent shows over it.
void ctf_markers(const MapView& v) {
    tent(v, 0);
    tent(v, 1);
    intel(v, 0);
    intel(v, 1);
}

void command_posts(const MapView& v) {
    const int count = std::min((int)game_state.tc.territory_count, (int)PACKET_TERRITORY_MAX);
    for (int i = 0; i < count; i++) {
        const PacketTerritory& t = game_state.tc.territory[i];
        // In this mode the object number is the territory's own index.
        if (!game_state_object_placed(i)) continue;
        const float net[2] = {t.x, t.y};
        team_colour_or_black(t.team);
        objective(v, &textures.command, net, 0);
    }
    white();
}

float player_angle(const Player& p) { return -std::atan2(p.orientation.z, p.orientation.x) - 1.57075f; }

// Marks the camera rather than a player, so it is also right for a spectator, who has no body on
// the map.
void camera_arrow(const MapView& v) {
    gfx_colour(0, 1, 1);
    marker(v, &textures.player, camera.x, camera.z, camera.rot_x + 3.1415f);
    white();
}

// Cells are 64 blocks wide, letters along x and digits along z, matching the labels around the big
// map: x = 200, z = 70 is "D2".
void grid_cell_text(char out[3], float x, float z) {
    out[0] = (char)('A' + (int)(x / 64));
    out[1] = (char)('1' + (int)(z / 64));
    out[2] = 0;
}

void big_map(const Frame2D& f, const Player* local) {
    const float sy = f.sy;
    // my is the upper edge, since place subtracts z from it. One unit is one block, so the
    // 512-block map fills 512 units.
    MapView v{true, (f.W - 513 * sy) / 2, sy * (43.5f + 513), 0, 0, f.W, sy};
    white();
    texture_blit(&textures.map_overview, v.mx, v.my, 512 * sy, 512 * sy);
    font_set_type(FONT_TERMINAL);
    for (int i = 0; i < 8; i++) {
        const char letter[2] = {(char)('A' + i), 0}, digit[2] = {(char)('1' + i), 0};
        font_draw_centered(v.mx + (32 + 64 * i) * sy, v.my + 8 * sy, 8 * sy, letter);
        font_draw_centered(v.mx - 8 * sy, v.my - (28 + 64 * i) * sy, 8 * sy, digit);
    }
    font_set_type(FONT_FIXEDSYS);
    tracer_draw_on_map(1, sy, v.mx, v.my);
    white();
    if (game_state.mode == GAMEMODE_CTF) {
        ctf_markers(v);
    } else if (game_state.mode == GAMEMODE_TC) {
        command_posts(v);
    }
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = game.players[i];
        // The local player is skipped because camera_arrow marks it at the end, on top of the
        // others.
        if (i == game.local_player_id || !p.connected || !p.alive || p.team == TEAM_SPECTATOR) continue;
        // Only the spectator camera sees both teams; in any other view the opponents' positions
        // must stay hidden.
        if (game.camera.mode != CAM_SPECTATOR && (!local || p.team != local->team)) continue;
        team_colour(p.team);
        marker(v, &textures.player, p.pos.x, p.pos.z, player_angle(p));
    }
    camera_arrow(v);
}

void minimap(const Frame2D& f, const Player* local) {
    const float W = f.W, sy = f.sy;
    // The window is 128 blocks wide with the camera in its middle.
    MapView v{false, 0, 0, camera.x - 64, camera.z - 64, W, sy};
    char cell[3];
    grid_cell_text(cell, camera.x, camera.z);
    // Black remains when there is no local player or it belongs to neither team.
    gfx_colour(0, 0, 0);
    if (local) team_colour(local->team);
    font_draw_centered(W - 79 * sy, 456 * sy, 20 * sy, cell);
    gfx_colour(0, 0, 0);
    // One unit larger on every side than the map drawn next, which leaves a black border.
    texture_quad(W - 144 * sy, 586 * sy, 130 * sy, 130 * sy);
    white();
    // Texture coordinates are fractions of the 512-block map: 0.25 is the 128-block window, and a
    // camera at x = 256 starts it at 0.375.
    texture_blit_region(&textures.map_overview, W - 143 * sy, 585 * sy, 128 * sy, 128 * sy, (camera.x - 64) / 512,
                        (camera.z - 64) / 512, 0.25f, 0.25f);
    tracer_draw_on_map(0, sy, v.ox, v.oz);
    white();
    if (game_state.mode == GAMEMODE_CTF) {
        ctf_markers(v);
    } else if (game_state.mode == GAMEMODE_TC) {
        command_posts(v);
    }
    const bool spectating = game.camera.mode == CAM_SPECTATOR;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = game.players[i];
        if (!p.connected || !p.alive) continue;
        const bool is_local = i == game.local_player_id;
        // A spectator camera shows itself and both teams; otherwise only players of the local
        // player's team appear, which includes the local player.
        if (spectating ? !(is_local || p.team != TEAM_SPECTATOR) : !(local && p.team == local->team)) continue;
        const float x = is_local ? camera.x : p.pos.x, z = is_local ? camera.z : p.pos.z;
        // Unlike the objectives, players outside the window are left out rather than held at its
        // edge.
        if (!(x - v.ox > 0 && x - v.ox < 128 && z - v.oz > 0 && z - v.oz < 128)) continue;
        if (is_local) {
            camera_arrow(v);
        } else {
            team_colour(p.team);
            marker(v, &textures.player, x, z, player_angle(p));
        }
    }
    white();
}

void crosshair_notice(const Frame2D& f, const Player* local) {
    if (game.player_hit.part < 0 || game.player_hit.part > 3 || game.player_hit.slot < 0 || game.player_hit.slot >= PLAYERS_MAX) return;
    const Player& target = game.players[game.player_hit.slot];
    // Names are shown for team mates, or to a spectator; an opponent under the crosshair is not
    // revealed.
    if (!local || !(local->team == TEAM_SPECTATOR || local->team == target.team)) return;
    font_set_type(FONT_TERMINAL);
    // White is the fallback for a target in neither team.
    white();
    team_colour(target.team);
    char text[64];
    snprintf(text, sizeof text, "%s's %s", target.name, part_names[game.player_hit.part]);
    font_draw_centered(f.W / 2, 0.2f * f.H, 8 * f.sy, text);
    font_set_type(FONT_FIXEDSYS);
    white();
}

void exit_question(const Frame2D& f) {
    const float W = f.W, H = f.H, sy = f.sy;
    gfx_colour(1, 0, 0);
    const char* question = "EXIT GAME? Y/N";
    font_draw((W - font_width(53 * sy, question)) / 2, H / 2 + 53 * sy, 53 * sy, question);
    const char* menus = "O: SETTINGS  K: CONTROLS";
    font_draw((W - font_width(27 * sy, menus)) / 2, H / 2 - 27 * sy, 27 * sy, menus);
    char text[48];
    // Whole seconds of the window's clock: 135 reads as 2m15s.
    const int t = (int)window_time();
    snprintf(text, sizeof text, "Playing for %im%is", t / 60, t % 60);
    // Beside the minimap rather than over it.
    const bool minimap_shown = game.camera.mode != CAM_SELECT && !window_key_down(BINDING_VIEW_MAP);
    text_right(minimap_shown ? W - 150 * sy : W, H, 27 * sy, text);
    white();
}

void popup(const Frame2D& f) {
    if (!(game.chat.popup_duration > f.now - game.chat.popup_time)) return;
    gfx_colour_word(game.chat.popup_colour);
    const float size = 53 * f.sy;
    font_draw((f.W - font_width(size, game.chat.popup_text)) / 2, f.H / 2, size, game.chat.popup_text);
    white();
}

// Whether the server is still there: a silent one is about to time out.
void interruption(const Frame2D& f) {
    static bool shown = false;
    char text[96];
    const bool now_shown = hud_game_interruption_text(network_silence(), text, sizeof text);
    // Logged only when the notice appears, so an interruption makes one log line instead of one
    // per frame.
    if (now_shown && !shown) log_warn("%s", text);
    shown = now_shown;
    if (!now_shown) return;
    // A band along the top edge, over whatever the view shows there.
    const bool blending = gfx_blending(true);
    gfx_colour(0, 0, 0, 0.7f);
    texture_quad(0, f.H, f.W, 36 * f.sy);
    // Blending is switched off again only if it was off before this band.
    if (!blending) gfx_blending(false);
    gfx_colour(1, 0.3f, 0.3f);
    font_draw_centered(f.W / 2, f.H - 4 * f.sy, 27 * f.sy, text);
    white();
}

// The game is being recorded: a red dot and "REC" at the top beside the minimap, under the line
// the exit question writes there (the kill feed runs along the top-left corner).
void recording_marker(const Frame2D& f) {
    font_set_type(FONT_FIXEDSYS);
    const float size = 20 * f.sy, dot = 14 * f.sy, top = f.H - 36 * f.sy;
    // Laid out from right to left: the text ends 150 units from the edge, clear of the minimap's
    // 144, and the dot stands before it.
    const float text_x = f.W - 150 * f.sy - font_width(size, "REC"), x = text_x - dot - 6 * f.sy;
    gfx_colour(0.9f, 0.1f, 0.1f);
    bar(x, top - 4 * f.sy, dot, dot);  // the blit's y is its top edge
    font_draw(text_x, top, size, "REC");
    white();
}

void frame_counter(const Frame2D& f) {
    font_set_type(FONT_FIXEDSYS);
    white();
    char text[32];
    snprintf(text, sizeof text, "PING: %ims", network_ping());
    font_draw(11 * f.sy, 0.33f * f.H, 20 * f.sy, text);
    snprintf(text, sizeof text, "FPS: %i", run.fps);
    font_draw(11 * f.sy, 0.33f * f.H - 20 * f.sy, 20 * f.sy, text);
}

void draw_2d(ImGuiContext*, float sx, float sy) {
    const Frame2D f{800 * sx, 600 * sy, sx, sy, window_time()};
    Player* local = local_player();
    const bool spectator = !local || local->team == TEAM_SPECTATOR;
    // A spectator has no model of its own to draw. In first person the model is also left out
    // while a selection menu is open.
    hud_game.draws_own_player = !spectator && (run.game_input.menu == GAME_MENU_NONE || game.camera.mode != CAM_FIRST_PERSON);
    gfx_texturing(false);
    font_set_type(FONT_FIXEDSYS);
    white();

    // Stands before the other branches, so the graph is available while a map loads and while the
    // HUD is hidden.
    if (window_key_down(BINDING_NETWORK_STATS)) network_graph(f);
    if (connection.download.loading) {
        loading_view(f);
    } else {
        // Leaves the whole function: the interruption notice and the frame counter below are
        // hidden as well.
        if (window_key_down(BINDING_HIDE_HUD)) return;
        selection_prompts(f);
        // After a won game the final scores stay up while the server holds them.
        const bool final_scores =
            connection.handlers.game_won_at >= 0 && f.now - connection.handlers.game_won_at < HANDLERS_FINAL_SCORES_SECONDS;
        if (window_key_down(BINDING_VIEW_SCORE) || game.camera.mode == CAM_SELECT || final_scores) scoreboard(f);
        spectator_texts(f);
        status_block(f);
        if (game.camera.mode == CAM_SELECT) {
            controls_help_view(f);
        } else {
            chat_and_feed(f);
            capture_bar(f);
            if (window_key_down(BINDING_VIEW_MAP))
                big_map(f, local);
            else
                minimap(f, local);
        }
        crosshair_notice(f, local);
        if (run.game_input.exit_question) exit_question(f);
        if (recorder.active) recording_marker(f);
        popup(f);
    }
    // Reached in both branches, so a silent server is also reported over the loading view.
    interruption(f);
    if (settings.show_fps) frame_counter(f);
    white();
}

// --- The 3D pass in front of the world ---

// Moves a model so that it turns about its own centre: the pivot's offset from the middle of
// its box, in model units.
void centre_model(const KV6Model& m, float scale) {
    // The model's z is its height, so it goes to the view's y, and the model's y to the view's z.
    matrix_translate(scale * (m.xpivot - m.xsiz * 0.5f), scale * (m.zpivot - m.zsiz * 0.5f),
                     scale * (m.ypivot - m.ysiz * 0.5f));
}

// Shows the four tools as turning models, leaving out what is used up; the places of missing ones
// stay empty. It also changes the player record, as the next line does.
void tool_bar(Player* local, float now) {
    local->input_buttons &= (uint8_t)~PLAYER_BUTTON_SECONDARY;  // no aiming while the bar shows
    KV6Model* const guns[3] = {&model_semi, &model_smg, &model_shotgun};
    // The order must match the tool numbers, since n is compared with held_item and TOOL_BLOCK.
    KV6Model* const tools[4] = {&model_spade, &model_block, guns[local->weapon < 3 ? local->weapon : 0], &model_grenade};
    // A gun counts as available as long as either the magazine or the reserve holds a round.
    const bool available[4] = {true, game.local.blocks > 0, game.local.ammo + game.local.ammo_reserve > 0,
                               game.local.grenades > 0};
    for (int n = 0; n < 4; n++) {
        if (!available[n]) continue;
        KV6Model* m = tools[n];
        const bool held = local->held_item == n;
        matrix_identity();
        matrix_translate(-2.25f, held ? -2.0f : -1.5f, -6);
        matrix_translate(1.5f * n, 0, 0);
        matrix_rotate(now * 57.4f, 0, 1, 0);
        matrix_translate((m->xpivot - (float)(m->xsiz / 2)) * 0.05f, (m->zpivot - (float)(m->zsiz / 2)) * 0.05f,
                         (m->ypivot - (float)(m->ysiz / 2)) * 0.05f);
        if (held) matrix_scale(1.5f);
        // The block model is tinted with the player's chosen colour, converted from bytes to the
        // range 0 to 1.
        if (n == TOOL_BLOCK) {
            m->red = local->block_red / 255.0f;
            m->green = local->block_green / 255.0f;
            m->blue = local->block_blue / 255.0f;
        }
        matrix_upload();
        kv6_render(m, local->team);
    }
}

void team_models() {
    Player preview{};
    preview.orientation = {1, 0, 0};
    preview.orientation_smooth.x = 1;
    preview.spade_use_timer = FLT_MAX;
    preview.alive = 1;
    for (int team = 0; team < 2; team++) {
        preview.team = (uint8_t)team;
        matrix_identity();
        matrix_translate(team == 0 ? -1.4f : 1.4f, -2, -3);
        matrix_rotate(team == 0 ? -67.5f : -112.5f, 0, 1, 0);
        // PLAYERS_MAX is one past the last real slot, so the preview is not taken for a player of
        // the game.
        player_render(&preview, PLAYERS_MAX, nullptr, 1, nullptr);
    }
}

void weapon_models(float now) {
    KV6Model* const guns[3] = {&model_semi, &model_smg, &model_shotgun};
    for (int i = 0; i < 3; i++) {
        KV6Model* m = guns[i];
        matrix_identity();
        // From left to right in weapon order, to match the prompts that selection_prompts writes
        // below.
        matrix_translate(-1.5f + 1.5f * i, -1.25f, -3.25f);
        matrix_rotate(now * 90, 0, 1, 0);
        centre_model(*m, m->scale);
        matrix_upload();
        kv6_render(m, TEAM_SPECTATOR);
    }
}

// Shows a turning model of the objective at hand: the command post within 20 blocks, or the
// opposing team's intel while the local player carries it. Otherwise it draws nothing.
void carried_item(const Player* local, float now) {
    KV6Model* model = nullptr;
    uint8_t team = TEAM_SPECTATOR;
    if (game_state.mode == GAMEMODE_TC) {
        const int count = std::min((int)game_state.tc.territory_count, (int)PACKET_TERRITORY_MAX);
        // The first territory in reach ends the search, so overlapping ones are settled by their
        // order in the list.
        for (int i = 0; i < count && !model; i++)
            if (territory_distance2(game_state.tc.territory[i], *local) <= 400) {
                model = &model_cp;
                team = game_state.tc.territory[i].team;
            }
    } else if (game_state.mode == GAMEMODE_CTF) {
        const PacketCtfState& ctf = game_state.ctf;
        const uint8_t id = (uint8_t)game.local_player_id;
        // Bit 1 (value 2) says that team 1's intel is being carried; only then is its carrier
        // field compared with the local slot. The next line is the mirror case.
        if (local->team == 0 && (ctf.intel_flags & 2) && ctf.intel[1].carrier == id) model = &model_intel, team = 1;
        if (local->team == 1 && (ctf.intel_flags & 1) && ctf.intel[0].carrier == id) model = &model_intel, team = 0;
    }
    if (!model) return;
    const float W = (float)settings.window_width, H = (float)settings.window_height;
    matrix_identity();
    matrix_translate(0, -(model->zsiz * 0.5f + model->zpivot) * model->scale, -10);
    matrix_rotate(now * 90, 0, 1, 0);
    matrix_upload();
    // Shifting the whole viewport moves the centred model to a tenth of the width and 0.7 of the
    // height without changing its perspective.
    gfx_viewport((int)(-0.4f * W), (int)(0.2f * H), (int)W, (int)H);
    kv6_render(model, team);
    // Without this, everything drawn afterwards would be shifted too.
    gfx_viewport(0, 0, (int)W, (int)H);
}

void draw_3d() {
    // Squeezes all depths of this pass into the nearest twentieth of the range, so the models
    // stand in front of the world while still hiding their own back sides. The full range must be
    // restored at the end.
    gfx_depth_range(0, 0.05);
    gfx_depth_test(true);
    matrix_select(matrices.projection);
    matrix_identity();
    matrix_perspective(70, (float)settings.window_width / (float)settings.window_height, 0.1f, 128);
    matrix_upload_p();
    matrix_select(matrices.view);
    matrix_identity();
    matrix_select(matrices.model);
    matrix_identity();
    matrix_upload();
    // During a download only the matrices are set up, since the models belong to a running game.
    if (!connection.download.loading) {
        const float now = window_time();
        kv6_light_at(-1, -1, -1);
        Player* local = local_player();
        if (local && game.camera.mode == CAM_FIRST_PERSON && local->items_show) tool_bar(local, now);
        if (run.game_input.menu == GAME_MENU_TEAM) team_models();
        if (run.game_input.menu == GAME_MENU_WEAPON) weapon_models(now);
        if (local && local->connected) carried_item(local, now);
        matrix_identity();
        matrix_upload();
    }
    gfx_depth_range(0, 1);
}

void touch_input(int, int, double, double) {}

}  // namespace

// Lists the connected players by falling score and numbers the rows separately for each column;
// `out` needs room for PLAYERS_MAX entries. With slot 0 (team 0, score 5), slot 1 (team 1, score
// 9) and slot 2 (team 0, score 9) the order is 1, 2, 0, and slot 0 lands in row 1 of column 0.
int hud_game_scoreboard(HudScoreRow* out) {
    int slots[PLAYERS_MAX], count = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (game.players[i].connected) slots[count++] = i;
    // Stable, so players with equal scores stay in slot order and do not swap places between
    // frames.
    std::stable_sort(slots, slots + count, [](int a, int b) { return game.players[a].score > game.players[b].score; });
    int rows[3] = {0, 0, 0};
    for (int i = 0; i < count; i++) {
        const int team = game.players[slots[i]].team;
        const int column = team == 0 || team == 1 ? team : 2;
        out[i] = {slots[i], column, rows[column]++};
    }
    return count;
}

// Returns 0 for no sound, 1 for the final number's beep and 2 for the other. Called with 4, 3, 3,
// 2, 1 it gives 0, 2, 0, 2, 1: repeats are silent, and so is anything above 3.
int hud_game_countdown_beep(int shown) {
    if (shown == countdown_shown) return 0;
    countdown_shown = shown;
    if (shown > 3) return 0;
    return shown == 1 ? 1 : 2;
}

// Forgets the last number, so that a new wait beginning with the same one still beeps.
void hud_game_countdown_restart() { countdown_shown = -1; }

// Places three centred texts in a row and returns the factor for their size. They stand at the
// quarters of the window if all gaps are then at least `gap`; otherwise they are spread evenly.
float hud_game_prompt_row(const float widths[3], float W, float gap, float centres[3]) {
    const float quarters[3] = {W / 4, W / 2, 3 * W / 4};
    bool fit = quarters[0] - widths[0] / 2 >= gap && quarters[2] + widths[2] / 2 <= W - gap;
    for (int i = 0; i < 2; i++)
        fit = fit && quarters[i] + widths[i] / 2 + gap <= quarters[i + 1] - widths[i + 1] / 2;
    if (fit) {
        std::copy(quarters, quarters + 3, centres);
        return 1;
    }
    // Spread over the width with equal gaps, the outer ones included; smaller when even that
    // leaves less than `gap` between them.
    const float total = widths[0] + widths[1] + widths[2];
    // (A window too narrow for any gap still gets texts of a positive size.)
    const float scale = total > 0 ? std::clamp((W - 4 * gap) / total, 0.05f, 1.0f) : 1.0f;
    // Three widths of 200 in W = 800 with gap 18 do not fit at the quarters; they keep scale 1,
    // get spaces of 50 and centres 150, 400 and 650. Widths of 300 shrink to about 0.81, which
    // leaves spaces of exactly 18.
    const float space = (W - scale * total) / 4;
    float x = space;
    for (int i = 0; i < 3; i++) {
        centres[i] = x + scale * widths[i] / 2;
        x += scale * widths[i] + space;
    }
    return scale;
}

// `origin` is the minimap window's lower corner on that axis; 128 must stay equal to the window's
// width in blocks.
float hud_game_minimap_clamp(float value, float origin) { return std::clamp(value, origin, origin + 128); }

// The initialisers follow the member order of Hud, so a member added there must be added here in
// the same place.
Hud hud_game = {
    game_input_init, draw_3d, draw_2d, game_input_keyboard, game_input_cursor_move, game_input_mouse_button,
    game_input_scroll, touch_input, nullptr,
    true,     // draws_world
    true,     // draws_own_player: rewritten every frame
    nullptr,  // ui_context: the game screen has no widgets
};

bool hud_game_interruption_text(float silence, char* out, int size) {
    // Written as a negated comparison so that a NaN also counts as no interruption. On false the
    // buffer is left untouched and must not be read.
    if (!(silence >= HUD_GAME_SILENCE_NOTICE) || size <= 0) return false;
    snprintf(out, (size_t)size, "Connection interrupted (%i s)", (int)silence);
    return true;
}

/*
 * Draws the live HUD with a timeline and a status line over it, and turns keys and clicks into
 * changes of the replay's time, speed and view. The handlers keep the chosen view and followed
 * slot in run.replay_view, and hud_replay_apply_camera turns these into the game's camera
 * settings. Drawing and clicking share hud_replay_bar, so a click lands on the time shown under
 * it. Mouse positions count from the top of the window and the drawing from the bottom, hence the
 * flips by h - y.
 */
#include "ui/hud_replay.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>

#include "core/config.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "net/replay.h"
#include "render/font.h"
#include "render/gfx.h"
#include "render/texture.h"
#include "ui/hud_game.h"
#include "ui/run.h"

void (*hud_replay_hook_leave)();

namespace {

constexpr double SEEK_STEP = 10.0;
constexpr float BAR_LEFT = 100, BAR_RIGHT = 700, BAR_BOTTOM = 62, BAR_HEIGHT = 12;  // at 800 x 600

HudReplayState& view() { return run.replay_view; }

// Filled rectangle with its bottom-left corner at (x, y), in the current colour.
void box(float x, float y, float w, float h) { texture_blit(&textures.white, x, y + h, w, h); }

void timeline(float W, float H) {
    const HudReplayBar b = hud_replay_bar(W, H);
    // A recording without a length would divide by zero below.
    const double length = replay.length > 0 ? replay.length : 1;
    // Capped at the full bar for a clock past the recorded length. At 800 x 600, 30 s of 120 s
    // fill 150 of the 600 pixels.
    const float played = (float)std::fmin(1.0, replay_time() / length) * b.w;
    gfx_colour(0.24f, 0.24f, 0.24f);
    box(b.x, b.y, b.w, b.h);
    gfx_colour(0.78f, 0.78f, 0.78f);
    box(b.x, b.y, played, b.h);
    for (const ReplayMark& m : replay.marks) {
        const float x = b.x + (float)(m.time / length) * b.w;
        if (m.kind == REPLAY_MARK_CAPTURE) {
            gfx_colour(1.0f, 0.85f, 0.0f);
            box(x - 1.5f, b.y - 3, 3, b.h + 10);
        } else {
            gfx_colour(0.95f, 0.2f, 0.2f);
            box(x - 1, b.y, 2, b.h + 4);
        }
    }
    gfx_colour(1, 1, 1);
    // The play position comes last, so that it stays visible over the marks.
    box(b.x + played - 1.5f, b.y - 4, 3, b.h + 8);
}

void status_line(float W, float H, float sy) {
    char now[16], total[16], text[160];
    hud_replay_clock_text(replay_time(), now);
    hud_replay_clock_text(replay.length, total);
    const char* speed_text = replay.speed == 0.25f ? "0.25x" : replay.speed == 0.5f ? "0.5x" : nullptr;
    char speed[16];
    // %g drops trailing zeros, so a speed of 2 reads "2x".
    if (!speed_text) snprintf(speed, sizeof speed, "%gx", replay.speed), speed_text = speed;
    const char* camera = "free camera";
    char followed[64];
    // The range check guards the index into game.players; without a valid slot the line says "free
    // camera".
    if (view().view != HUD_REPLAY_FREE && view().target >= 0 && view().target < PLAYERS_MAX) {
        snprintf(followed, sizeof followed, "%s (%s)", game.players[view().target].name,
                 view().view == HUD_REPLAY_EYES ? "eyes" : "behind");
        camera = followed;
    }
    snprintf(text, sizeof text, "%s / %s  %s%s  %s", now, total, speed_text, replay.paused ? "  PAUSED" : "", camera);
    // Right-aligned above the bar: the chat and the kill feed run along the left edge.
    const HudReplayBar b = hud_replay_bar(W, H);
    const float size = 18 * sy;
    font_set_type(FONT_FIXEDSYS);
    gfx_colour(1, 1, 1);
    font_draw(b.x + b.w - font_width(size, text), b.y + b.h + 26 * sy, size, text);
}

// Moves the followed slot by step, or starts following the present one with 0. Adding PLAYERS_MAX
// before the modulo makes slot 0 with step -1 wrap to the last slot. If the slot reached after
// camera_cycle_target cannot be spectated, the previous bodyview_player is put back, and the
// view's target copies the result.
void follow(int step) {
    game.camera.spectate_all = 1;
    int before = game.camera.bodyview_player;
    game.camera.bodyview_player = (view().target + step + PLAYERS_MAX) % PLAYERS_MAX;
    camera_cycle_target(step);
    if (!player_can_spectate(&game.players[game.camera.bodyview_player])) game.camera.bodyview_player = before;
    view().target = game.camera.bodyview_player;
    if (view().view == HUD_REPLAY_FREE) view().view = HUD_REPLAY_BEHIND;
}

void seek_by(double seconds) { replay_seek(replay_time() + seconds); }

void init() {
    window_mouse_mode(1);  // a free cursor: the timeline is clicked
    // A drag still set from earlier would turn the camera at the first mouse move.
    view().dragging = false;
}

// Empty on purpose: the live screen's 3D pass with its tool bar is not forwarded.
void draw_3d() {}

void draw_2d(ImGuiContext* ui, float sx, float sy) {
    // The live HUD as the recording client saw it, then the replay's own controls.
    hud_game.draw_2d(ui, sx, sy);
    // Through the recording player's own eyes its model would be in the way. This is set before
    // the return below, so it stays right while the HUD is hidden.
    hud_replay.draws_own_player = !(view().view == HUD_REPLAY_EYES && view().target == game.local_player_id);
    gfx_texturing(false);
    if (window_key_down(BINDING_HIDE_HUD)) return;
    timeline(800 * sx, 600 * sy);
    status_line(800 * sx, 600 * sy, sy);
    gfx_colour(1, 1, 1);
}

// Space and Control fly the free camera up and down, so pausing has a key of its own: P.
void keyboard(int key, int action, int, int raw_key) {
    if (action == 1) return;  // presses and repeats
    // Toggles on the first press only; with repeats a held key would flicker between paused and
    // running.
    if (raw_key == GLFW_KEY_P && action == 0) replay.paused = !replay.paused;
    switch (key) {
    case BINDING_CUBE_COLOR_LEFT: seek_by(-SEEK_STEP); break;
    case BINDING_CUBE_COLOR_RIGHT: seek_by(SEEK_STEP); break;
    case BINDING_CUBE_COLOR_UP: replay_set_speed(replay_speed_step(replay.speed, 1)); break;
    case BINDING_CUBE_COLOR_DOWN: replay_set_speed(replay_speed_step(replay.speed, -1)); break;
    case BINDING_TOOL_SPADE: view().view = HUD_REPLAY_FREE; break;
    case BINDING_TOOL_BLOCK:
        // Only coming from the free camera is a target picked anew. follow leaves the view at
        // BEHIND then, so the wanted view is assigned after it.
        if (view().view == HUD_REPLAY_FREE) follow(0);
        view().view = HUD_REPLAY_EYES;
        break;
    case BINDING_TOOL_GUN:
        if (view().view == HUD_REPLAY_FREE) follow(0);
        view().view = HUD_REPLAY_BEHIND;
        break;
    case BINDING_LAST_TOOL: follow(-1); break;
    case BINDING_CUBE_COLOR_SAMPLE: follow(1); break;
    case BINDING_QUIT_GAME:
        if (action == 0 && hud_replay_hook_leave) hud_replay_hook_leave();
        break;
    default: break;
    }
}

// The position is stored on moves without a drag too, so the first step of a drag is measured from
// the latest point.
void cursor_move(double x, double y) {
    if (view().dragging) camera_mouse_look((float)(x - view().mouse_x), (float)(y - view().mouse_y));
    view().mouse_x = x;
    view().mouse_y = y;
}

// A left press is tried as a seek on the timeline, then as a pick on the scoreboard while its key
// is held, and otherwise starts a drag. A left release ends the drag wherever the mouse is.
void mouse_button(double x, double y, int button, int action, int) {
    view().mouse_x = x;
    view().mouse_y = y;
    if (button != 0) return;
    const float W = (float)settings.window_width, H = (float)settings.window_height;
    if (action == 1) {
        view().dragging = false;
        return;
    }
    const double t = hud_replay_time_at(x, y, W, H, replay.length);
    // Zero is a hit too: the left end of the bar.
    if (t >= 0) {
        replay_seek(t);
        return;
    }
    if (window_key_down(BINDING_VIEW_SCORE)) {
        int slot = hud_replay_scoreboard_slot(x, y, W, H);
        if (slot >= 0) {
            view().target = slot;
            if (view().view == HUD_REPLAY_FREE) view().view = HUD_REPLAY_BEHIND;
            return;
        }
    }
    view().dragging = true;
}

void scroll(double) {}
void touch_input(int, int, double, double) {}

}  // namespace

// Each axis scales by itself: 1600 x 1200 gives x 200, y 124, width 1200 and height 24.
HudReplayBar hud_replay_bar(float w, float h) {
    const float sx = w / 800, sy = h / 600;
    return {BAR_LEFT * sx, BAR_BOTTOM * sy, (BAR_RIGHT - BAR_LEFT) * sx, BAR_HEIGHT * sy};
}

// At 800 x 600 with a length of 120, the point (250, 530) is 70 above the bottom, inside 62 to 74,
// and answers (250 - 100) / 600 * 120 = 30. The margin widens the bar only vertically, so the
// answer stays within 0 and length.
double hud_replay_time_at(double x, double y, float w, float h, double length) {
    const HudReplayBar b = hud_replay_bar(w, h);
    const double up = h - y, margin = 6.0 * h / 600;  // a bar a few pixels high is hard to hit exactly
    if (x < b.x || x > b.x + b.w || up < b.y - margin || up > b.y + b.h + margin) return -1;
    return (x - b.x) / b.w * length;
}

// The row geometry here has to agree with where the scoreboard is drawn. At 800 x 600, row 2 of
// column 0 has its top at 427 - 36 = 391, so it takes y from 209 up to but not including 227, and
// x from 60 to 280. The half-open height keeps neighbouring rows from sharing a pixel.
int hud_replay_scoreboard_slot(double x, double y, float w, float h) {
    HudScoreRow rows[PLAYERS_MAX];
    const int count = hud_game_scoreboard(rows);
    const float sy = h / 600, columns[3] = {w / 4, 3 * w / 4, w / 2};
    const double up = h - y;
    for (int i = 0; i < count; i++) {
        const float cx = columns[rows[i].column], top = (427 - 18.0f * rows[i].row) * sy;
        // A row is the name left of the column's middle and the numbers right of it.
        if (x >= cx - 140 * w / 800 && x <= cx + 80 * w / 800 && up <= top && up > top - 18 * sy) return rows[i].slot;
    }
    return -1;
}

void hud_replay_apply_camera() {
    game.camera.spectate_all = 1;
    const HudReplayState& v = view();
    const bool target_ok = v.target >= 0 && v.target < PLAYERS_MAX && game.players[v.target].connected;
    // A followed player who is not connected gives the free camera, but the view and target stay
    // as chosen, so following resumes if the slot is connected again.
    if (v.view == HUD_REPLAY_FREE || !target_ok) {
        game.camera.mode = CAM_SPECTATOR;
        game.camera.bodyview_mode = 0;
        return;
    }
    game.camera.bodyview_player = v.target;
    // The eyes view is the spectator mode with bodyview_mode 1; the view from behind is a camera
    // mode of its own.
    game.camera.mode = v.view == HUD_REPLAY_EYES ? CAM_SPECTATOR : CAM_BODY_VIEW;
    game.camera.bodyview_mode = v.view == HUD_REPLAY_EYES ? 1 : 0;
}

void hud_replay_clock_text(double seconds, char out[16]) {
    // Limits the value before the cast, which is undefined for numbers out of range: negative and
    // NaN become 0, and the top is 9999:59. 754.9 gives "12:34".
    const unsigned whole = seconds >= 0 && seconds < 599999 ? (unsigned)seconds : seconds >= 0 ? 599999u : 0u;
    snprintf(out, 16, "%u:%02u", whole / 60 % 10000, whole % 60);
}

// The entries are positional, so their order has to follow the fields of Hud.
Hud hud_replay = {
    init, draw_3d, draw_2d, keyboard, cursor_move, mouse_button, scroll, touch_input, nullptr,
    true,     // draws_world
    true,     // draws_own_player: rewritten every frame
    nullptr,  // ui_context: no widgets
};

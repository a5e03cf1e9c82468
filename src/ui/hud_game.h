#pragma once
// The game screen `hud_game` (declared with the screen record in ui/hud.h): the 2D HUD over
// the world (loading progress, selection prompts, scoreboard, spectator texts, crosshair and
// sight, health and ammunition, block palette, chat and event feed, capture bar, map and
// minimap, exit question, notices, network graph, frame counter), the 3D pass in front of the
// world (tool bar, the models of the selection menus, the carried objective) and, through
// ui/game_input.h, the in-game input. It only reads the game's state. Main thread only.
#include <cstdint>

#include "ui/hud.h"

// One scoreboard row: the player slot, its column (0 team 0 at W / 4, 1 team 1 at 3 W / 4,
// 2 spectators at W / 2) and its row in that column (0 at the top).
struct HudScoreRow {
    int slot;
    int column;
    int row;
};
// Every connected player by score, highest first; answers the count (at most 256).
int hud_game_scoreboard(HudScoreRow* out);

// The respawn countdown's sound for the number now shown: the beep to play (1 or 2), or 0 when
// the number did not change or is above 3. Remembers the number.
int hud_game_countdown_beep(int shown);
// A new death: the next number beeps again. The connection's hook.
void hud_game_countdown_restart();

// The selection prompts' row across a window W wide, for texts of these widths (left to right):
// their centres at W / 4, W / 2 and 3 W / 4 when they fit there at least `gap` apart and from the
// window's sides, else spread with equal spaces. Answers the factor for the text size: 1, or
// less when the texts are wider than the window leaves with those gaps.
float hud_game_prompt_row(const float widths[3], float W, float gap, float centres[3]);
// A marker position clamped into the minimap's 128-block window starting at origin.
float hud_game_minimap_clamp(float value, float origin);

// After this long without a packet from the server the HUD says the connection is interrupted.
constexpr float HUD_GAME_SILENCE_NOTICE = 2.0f;
// The notice for a server silent for `silence` seconds: false (and no text) below the threshold.
bool hud_game_interruption_text(float silence, char* out, int size);

// The weapon menu's text for a gun (0 rifle, 1 SMG, 2 shotgun): its key and its name, "1: Rifle".
void hud_game_weapon_prompt(int weapon, char* out, int size);
// Row `row` (0..17) of the controls help: its keys as bound now into `out` ("W S A D"); returns
// the row's label ("Movement"), "" past the last row.
const char* hud_game_controls_help(int row, char* out, int size);
#define HUD_GAME_HIT_MARKER_SECONDS 0.3f
void hud_game_hit_marker_show();

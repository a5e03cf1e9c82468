#pragma once
// The settings screen (hud_settings: an editable copy of the settings record, row by row from
// the settings table, applied and saved on request) and the controls screen (hud_controls: the
// key bindings by category, rebound by clicking a key's button and pressing the new key).
#include "ui/hud.h"


// What "Apply changes" does: the edited copy becomes the live settings, the window and the
// listener gain follow, and config.ini is written; the screen then says "Saved" or why saving
// failed. False when it failed.
bool settings_apply();
// Whether the copy holds edits not applied yet (they survive leaving the screen).
bool settings_edited();
// Drops the edits: the copy is the live settings again.
void settings_discard();
// The index of a window size among the screen's presets, or -1 (a custom size).
int settings_size_preset(int width, int height);
// What a settings change redoes in the rest of the program (the window, the sound volume, the
// models): set at start-up by the program, called by settings_apply before it saves.
extern void (*settings_hook_applied)();
// The integer a number box's floating copy stores: rounded half away from zero, 0 when not
// positive.
int settings_number_value(float copy);

#pragma once
// The screen of a replay: the game's HUD as the recording client saw it, the camera chosen by the
// viewer (free flight, or a player followed through its eyes or from behind), and the controls:
// pause, speed, seeking, and the timeline bar with the kills and captures on it.
#include "ui/hud.h"

extern Hud hud_replay;

enum HudReplayView { HUD_REPLAY_FREE = 0, HUD_REPLAY_EYES = 1, HUD_REPLAY_BEHIND = 2 };
struct HudReplayState {
    int view;        // HudReplayView
    int target;      // the followed slot
    bool dragging;   // the left button is held away from the timeline: the mouse looks around
    double mouse_x, mouse_y;
};

// What the screen asks of the program: leave the replay (Escape).
extern void (*hud_replay_hook_leave)();

// The timeline bar in window pixels (origin bottom-left) for a window of w x h.
struct HudReplayBar {
    float x, y, w, h;
};
HudReplayBar hud_replay_bar(float w, float h);
// The recording's time under window x (pixels from the left) on the bar, or -1 off the bar
// (y in window pixels from the top, as the mouse reports it).
double hud_replay_time_at(double x, double y, float w, float h, double length);
// The slot of the scoreboard row under the mouse (window pixels from the top), or -1.
int hud_replay_scoreboard_slot(double x, double y, float w, float h);
// Puts the camera where the view asks (after the handlers, which set it for a live game).
void hud_replay_apply_camera();
// "12:34" of a number of seconds (minutes up to 9999).
void hud_replay_clock_text(double seconds, char out[16]);

#pragma once
// A recording played in the program: the game's clocks follow the recording's, the handlers'
// effects that belong to a live game (the team menu) stay off, sounds and effects stop while
// seeking, and the loop's turn runs the replay's ticks instead of the live simulation.
#include <string>

#include "app/main.h"

// Loads the recording and shows it (the replay screen); false with the reason in `error` (the
// server browser stays and shows it).
bool playback_start(const char* path, std::string* error);
// The replay's hooks and clocks without the screen (playback_start's first step; tests drive a
// replay with them).
void playback_hooks_install();
// Back to the server browser, the live clocks and hooks again.
void playback_stop();
bool playback_active();
// The loop turn of a replay: its ticks as fixed steps, the camera as variable ones.
extern const MainTurnSteps playback_turn_steps;

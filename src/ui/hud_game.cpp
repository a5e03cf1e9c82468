#include "ui/hud_game.h"

// The game screen: the frame draws the world; its HUD, input and chat line come with the
// in-game screen.
Hud hud_game = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    true,     // draws_world
    true,     // draws_own_player
    nullptr,  // ui_context: the game screen has no widgets
};

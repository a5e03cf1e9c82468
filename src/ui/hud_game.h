#pragma once
// The game screen `hud_game` (declared with the screen record in ui/hud.h): the HUD over the
// world, the selection menus' models, and the in-game input.
#include "ui/hud.h"

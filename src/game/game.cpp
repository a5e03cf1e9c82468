/*
 * Defines the one game record that the game's modules share.
 */
#include "game/game.h"

GameRecord game;

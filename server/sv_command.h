#pragma once
// Chat commands: a chat line that starts with "/" is a command for the server, answered to its
// sender and never shown to the others. Everyone has /help, /kill and /ratio; an operator, who
// logged in with /login and the password the server was started with, also has /kick, /ban,
// /restart and /map.
struct SvGame;

// Runs the command line `line` ("/name arguments") of player `id`.
void sv_command_run(SvGame* game, int id, const char* line);

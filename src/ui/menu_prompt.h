#pragma once
// The questions the menus put to the player over the server browser: the player name on the
// first start (the name is still the default) and, on Escape, whether to quit. Drawn inside a
// widget frame of the browser; main thread only.

// Arms the name question (start-up does it when the name is still the default).
void menu_prompt_ask_name();
// Whether the name question is waiting for an answer (a join from the command line waits).
bool menu_prompt_name_wanted();
// A name the player typed, made fit to keep: spaces trimmed at both ends, at most 15 bytes,
// printable ASCII only. Empty when nothing of it is left or it is still the default name.
void menu_prompt_clean_name(const char* typed, char out[16]);
// Opens or closes the quit question (Escape in the browser).
void menu_prompt_quit_toggle();
bool menu_prompt_quit_open();
// A key for the open quit question (GLFW action and key, binding id): Y or Enter quits, N or
// Escape closes it, on the key's release. True when it was the question's.
bool menu_prompt_key(int id, int glfw_action, int raw_key);
// Escape (released) on a menu screen other than the browser: back to the game while connected, else to
// the browser.
void menu_prompt_leave_screen();
// Whether a question is up: the browser beneath takes no input meanwhile.
bool menu_prompt_shown();
// Draws the open question (scale: window height / 600).
void menu_prompt_draw(float scale);

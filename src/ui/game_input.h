#pragma once
// The input of the game screen: the keys of play (chat line, selection menus of team and weapon
// with the packets they send, the exit question, volume, block palette, the keys that only act
// without a server), and the routing of mouse look, clicks and the wheel to the camera and the
// tools. Main thread only.
#include <cstdint>

enum GameMenu { GAME_MENU_NONE = 0, GAME_MENU_TEAM = 1, GAME_MENU_WEAPON = 2 };

struct GameInput {
    int menu;         // GameMenu
    int menu_team;    // the team chosen before the local player exists (255 spectator)
    int exit_question;
    double mouse_x, mouse_y;  // last cursor position, for look deltas
    int mouse_known;          // 0 until the first cursor event after entering the screen
};

// The tools' side of the input (held item, use, reload, colour pick). The tools module fills
// these at start-up; a null hook ignores that input.
struct GameInputHooks {
    void (*tool_select)(int tool);  // TOOL_* value, from the number keys in first person
    void (*tool_last)();            // back to the previous tool
    void (*tool_cycle)(double y_offset);
    void (*reload)();
    void (*color_sample)();
    // Fire (button 0) or aim (button 2) in first person, from the key or mouse button bound to
    // it; action 0 press, 1 release.
    void (*mouse_button)(int button, int action, int ctrl);
    void (*demo_record)();  // the record key: starts or stops recording the game
};
extern GameInputHooks game_input_hooks;

// The game screen's callbacks.
void game_input_init();
void game_input_keyboard(int key, int action, int ctrl, int raw_key);
void game_input_cursor_move(double x, double y);
void game_input_mouse_button(double x, double y, int button, int action, int ctrl);
void game_input_scroll(double y_offset);

// The connection's hook: the game state arrived for a new player.
void game_input_team_menu_open();

// The palette cell (shade and hue, 0..7 each) of a block colour: the first match, hue outer,
// shade inner. 0 when the colour is not a palette colour.
int game_input_palette_find(uint8_t red, uint8_t green, uint8_t blue, int* shade, int* hue);
// The colour an arrow key moves to from a block colour: binding id of cube_color_up, _down,
// _left or _right; grey (shade 3, hue 0) when the colour is not in the palette. 0x00BBGGRR.
uint32_t game_input_palette_step(uint8_t red, uint8_t green, uint8_t blue, int key);
// The volume after volume_up (step 1) or volume_down (step -1), kept in 0..10.
int game_input_volume_step(int volume, int step);

#pragma once
// The screen record: exactly one screen is active; the window layer hands it every input event
// and the frame asks it to draw its 3D and 2D layers.

struct mu_Context;  // the menu screens' widget state
struct Texture;

struct Hud {
    void (*init)();  // right after the screen became active
    void (*draw_3d)();
    // Inside the 2D projection; scale_x = width / 800, scale_y = height / 600.
    void (*draw_2d)(mu_Context* ui, float scale_x, float scale_y);
    // key: a binding id or 0 for an unbound key; action: 0 release, 1 press, 2 repeat;
    // raw_key: the GLFW key code.
    void (*keyboard)(int key, int action, int ctrl, int raw_key);
    void (*cursor_move)(double x, double y);  // window coordinates, origin top-left
    // button 0 left, 1 middle, 2 right; action 0 press, 1 release.
    void (*mouse_button)(double x, double y, int button, int action, int ctrl);
    void (*scroll)(double y_offset);
    void (*touch_input)(int finger, int action, double x, double y);  // never called on the desktop
    Texture* (*icon_texture)(int icon_id, bool* keep_square);
    bool draws_world;
    bool draws_own_player;
    mu_Context* ui_context;
};

extern Hud hud_game;
extern Hud hud_serverlist;
extern Hud* hud_active;  // null before hud_init

// Makes the server browser active (once, at start-up, after fonts and textures exist).
void hud_init();
// Clears the toggle keys, makes `next` active, resets its widget state and calls its init.
void hud_switch(Hud* next);

// How the window layer feeds the widget toolkit of a screen's ui_context. The toolkit installs
// these; while a member is null that kind of input is not delivered.
struct HudUiInput {
    void (*mouse_move)(mu_Context* ui, int x, int y);
    void (*mouse_down)(mu_Context* ui, int x, int y, int button);
    void (*mouse_up)(mu_Context* ui, int x, int y, int button);
    void (*scroll)(mu_Context* ui, int x, int y);
    void (*key_down)(mu_Context* ui, int key);
    void (*key_up)(mu_Context* ui, int key);
    void (*text)(mu_Context* ui, const char* text);
    void (*reset)(mu_Context* ui);  // complete reset, styles included, when the screen is entered
};
extern HudUiInput hud_ui_input;

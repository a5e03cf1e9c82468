#pragma once
// The screen record: exactly one screen is active; the window layer hands it every input event
// and the frame asks it to draw its 3D and 2D layers. The three menu screens each own a widget
// context (Dear ImGui), reset whenever the screen is entered.

struct ImGuiContext;  // the menu screens' widget state
struct Texture;

struct Hud {
    void (*init)();  // right after the screen became active
    void (*draw_3d)();
    // Inside the 2D projection; scale_x = width / 800, scale_y = height / 600.
    void (*draw_2d)(ImGuiContext* ui, float scale_x, float scale_y);
    // key: a binding id or 0 for an unbound key; action: 0 release, 1 press, 2 repeat;
    // raw_key: the GLFW key code, or a mouse button's code (window_mouse_key) for a button.
    void (*keyboard)(int key, int action, int ctrl, int raw_key);
    void (*cursor_move)(double x, double y);  // window coordinates, origin top-left
    // button 0 left, 1 middle, 2 right; action 0 press, 1 release.
    void (*mouse_button)(double x, double y, int button, int action, int ctrl);
    void (*scroll)(double y_offset);
    void (*touch_input)(int finger, int action, double x, double y);  // never called on the desktop
    // The texture of a widget icon (2 check mark, 3 collapsed, 4 expanded, 16 join, 17 wait,
    // 32 and up news images); keep_square asks for a square of the cell's shorter side.
    Texture* (*icon_texture)(int icon_id, bool* keep_square);
    bool draws_world;
    bool draws_own_player;
    ImGuiContext* ui_context;
};

extern Hud hud_game;
extern Hud hud_serverlist;
extern Hud hud_settings;
extern Hud hud_controls;
extern Hud* hud_active;  // null before hud_init

// Makes a widget context for each menu screen, then the server browser active (once, at
// start-up, after fonts and textures exist).
void hud_init();
// Clears the toggle keys, makes `next` active, resets its widget state and calls its init.
// Asked for during a frame of a screen's widgets (a click, or a network hook serviced then), the
// switch takes effect right after that frame; the last one asked for wins.
void hud_switch(Hud* next);

// How the window layer feeds the widget toolkit of a screen's ui_context. hud_init installs
// the toolkit's; while a member is null that kind of input is not delivered.
struct HudUiInput {
    void (*mouse_move)(ImGuiContext* ui, int x, int y);
    void (*mouse_down)(ImGuiContext* ui, int x, int y, int button);
    void (*mouse_up)(ImGuiContext* ui, int x, int y, int button);
    void (*scroll)(ImGuiContext* ui, int x, int y);
    void (*key_down)(ImGuiContext* ui, int key);
    void (*key_up)(ImGuiContext* ui, int key);
    void (*text)(ImGuiContext* ui, const char* text);
    void (*reset)(ImGuiContext* ui);  // complete reset, styles included, when the screen is entered
};
extern HudUiInput hud_ui_input;

// The window's input for the active screen: its callbacks, then its widgets (the program hands
// these to the window at start-up). Keys come as binding ids and GLFW codes and actions; mouse
// buttons and actions as the window maps them (0 left, 1 middle, 2 right; 0 press, 1 release).
// Enter, Backspace and Shift (and Control+V, the paste) as text-field keys of the widgets:
// binding id, action 0 press, 1 release, 2 repeat.
void hud_input_binding(int id, int action, int ctrl);
// The widgets' cursor keys (left, right, Home, End, Delete) by GLFW code and action.
void hud_input_key(int key, int glfw_action);
void hud_input_keyboard(int id, int glfw_action, int ctrl, int key);
void hud_input_mouse_button(double x, double y, int button, int action, int ctrl);
void hud_input_cursor_move(double x, double y);
void hud_input_scroll(double dx, double dy);
// The low byte of the code point, as one character of text for the widgets.
void hud_input_text(unsigned int codepoint);

// The mappings to the widgets' numbers.
int hud_ui_mouse_button(int button);  // 0, 1, 2 -> the widgets' left, middle, right (ImuiButton)
int hud_ui_key(int id);               // 30, 31, 42 -> the widgets' return, backspace, shift (ImuiKey); else 0
int hud_ui_edit_key(int glfw_key);    // the arrows left and right, Home, End, Delete -> ImuiKey; else 0

// The widget pass of a frame for a screen with a ui context: one frame of its widgets at the
// window's size with draw_2d inside, then drawn (needs GL). hud_widgets_frame is the same
// without drawing (no GL), for tests and measurements.
void hud_draw_widgets(Hud* hud, int width, int height);
void hud_widgets_frame(Hud* hud, int width, int height);

// Widget helpers of the menu screens (inside a frame of the screen's context).
// The shared frame: scrolling background, the window "Main" and the tab row with `status` in
// its fourth column. True when the window's content is to be drawn; then hud_menu_end closes it.
bool hud_menu_begin(Hud* current, const char* status);
void hud_menu_end();
// The screen's text height in pixels (16 at a window height of 600).
float hud_text_height();
// Width of a label in the widgets' font.
float hud_text_width(const char* text);
// Draws icon `id` of the active screen into the rectangle (top-left x, y, size w x h).
void hud_icon(int id, float x, float y, float w, float h);
// A header that can be collapsed, with the screens' collapsed/expanded icons; open at first.
bool hud_header(const char* label);
// A checkbox with the screens' check-mark icon; true when it changed the value.
bool hud_checkbox(const char* id, int* value);

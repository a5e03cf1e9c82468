#pragma once
// The one window with its OpenGL context (GLFW), the program clock, cursor, clipboard and
// key-name queries, and the routing of input: the global key handler, then whoever registered
// in window_handlers (the program: the active screen and its widgets).

struct GLFWwindow;

#define WINDOW_TITLE "Hexcairn v0.1.4"
#define WINDOW_VERSION "v0.1.4"

extern GLFWwindow* window;  // null until window_init
// One entry per binding id: 1 while the action is active (toggles flip on press).
extern int key_state[64];

// Opens the window from settings (size, fullscreen, multisamples); fatal on failure.
void window_init();
// "Hexcairn v0.1.4", or "Hexcairn v0.1.4 - <suffix>" when suffix is not null.
void window_title(const char* suffix);
// Re-applies the window settings after the settings screen's apply.
void window_apply_settings();
// Takes the screenshot asked for (window_handlers.screenshot reads the finished frame from the
// back buffer), swaps the buffers, then polls events (the input callbacks run inside).
void window_update();
// Nonzero from a press of the screenshot key until the next window_update takes it.
extern int window_screenshot_pending;
// Whether the window has the keyboard focus and whether it can be seen (mapped and not
// minimised); without a window both hold. The loop's frame pacing reads them.
struct WindowPresence {
    bool focused;
    bool visible;
};
WindowPresence window_presence();
// Waits at most `seconds` for input and handles what arrives (the input callbacks run inside);
// returns as soon as any event came.
void window_wait_input(double seconds);
// window_time() of the latest key, button, pointer, wheel or character event; 0 before any.
float window_last_input();
// Nonzero once the user (or SIGINT/SIGTERM through window_request_close) asked to close.
int window_should_close();
// Asks the loop to end; safe to call from a signal handler.
void window_request_close();
// Seconds since the window library was initialised, single precision.
float window_time();
void window_swapping(int interval);
// 1: normal visible cursor, 0: captured for mouse look.
void window_mouse_mode(int mode);
void window_mouse_pos(double* x, double* y);
int window_key_down(int id);
// A readable name of a key code (a mouse button's code too); returns its length.
int window_keyname(int key, char* out, int size);

// Mouse buttons live in the key-binding table beside the keys, as codes past the window
// library's last key code: WINDOW_KEY_MOUSE + the library's button number (0 left, 1 right,
// 2 middle, 3.. the extra buttons).
#define WINDOW_KEY_MOUSE 400
#define WINDOW_MOUSE_BUTTONS 8
// The binding code of a mouse button of the window library, or -1 for none.
int window_mouse_key(int glfw_button);
// The window library's mouse button of a binding code, or -1 when the code is a key.
int window_key_mouse_button(int key);
// The clipboard text or null.
const char* window_clipboard();
int window_cores();
void window_deinit();

// The global key handler: one call per binding id of a pressed (0), released (1) or
// repeated (2) key.
void keys(GLFWwindow* w, int id, int scancode, int action, int ctrl);

// Where the window hands the input it does not handle itself (the active screen and its
// widgets, the chat line, the screenshot, the fonts): set at start-up by the program. A null
// entry drops that input.
struct WindowHandlers {
    // A binding id pressed (0), released (1) or repeated (2), before the key state changes.
    void (*binding)(int id, int action, int ctrl);
    // A key by its GLFW code and action, before its bindings.
    void (*key)(int key, int glfw_action);
    // For the active screen: binding id (0 for a key without one), GLFW action, ctrl, GLFW key.
    void (*keyboard)(int id, int glfw_action, int ctrl, int key);
    // Screen button 0 left, 1 middle, 2 right; action 0 press, 1 release; window pixels.
    void (*mouse_button)(double x, double y, int button, int action, int ctrl);
    void (*cursor_move)(double x, double y);
    void (*scroll)(double dx, double dy);
    void (*text)(unsigned int codepoint);
    // The framebuffer has a new size (never zero): the viewport follows it here, before the
    // settings take the size.
    void (*resized)(int width, int height);
    // The screenshot key was pressed: called from window_update with the finished frame in the
    // back buffer, before the swap.
    void (*screenshot)();
    // Nonzero while the chat line is open: toggle keys keep their state while the player types.
    int (*typing)();
};
extern WindowHandlers window_handlers;

// The window library's callbacks; they work without a window too (the tests call them). A
// mouse button goes the way of a key first (its bindings, the global key handler, the screen's
// keyboard with the button's code) and then to the screen's mouse_button; without a window
// the cursor is where the last cursor event put it.
void key_dispatch(GLFWwindow* w, int key, int scancode, int action, int mods);
void window_on_mouse_button(GLFWwindow* w, int button, int action, int mods);
void mouse(GLFWwindow* w, double x, double y);
void mouse_scroll(GLFWwindow* w, double dx, double dy);
void text_input(GLFWwindow* w, unsigned int codepoint);
void reshape(GLFWwindow* w, int width, int height);

// The mappings of the dispatch.
int window_map_key_action(int glfw_action);    // release 0, press 1, repeat 2 -> 1, 0, 2
int window_map_mouse_button(int glfw_button);  // 1 -> 2 (right), 2 -> 1 (middle), else 0 (left)
int window_map_mouse_action(int glfw_action);  // press 1 -> 0, release 0 -> 1, else -1

// Where the window goes when the fullscreen key is pressed: from fullscreen to a window of the
// configured size (the settings' window size) centred on the monitor's video mode, else onto
// the monitor at its own size.
struct WindowPlacement {
    int fullscreen;
    int x, y, width, height, refresh;
};
WindowPlacement window_fullscreen_toggle_target(int fullscreen, int mode_width, int mode_height, int refresh,
                                                int window_width, int window_height);

/*
 * Opens the GLFW window and turns its callbacks into calls on window_handlers and changes to
 * key_state. Keys and mouse buttons share one path: dispatch_code looks up the binding ids of a
 * code, and for each id runs keys and then the screen's keyboard handler. The callbacks run while
 * window_update or window_wait_input handles events, and the input ones also stamp last_input for
 * the idle query. Most functions check for a null window, so input routing and settings work
 * before window_init and after window_deinit. The size in settings follows the real window, while
 * configured_width and configured_height keep the chosen size for leaving fullscreen.
 */
#include "core/window.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/config.h"
#include "core/log.h"

GLFWwindow* window = nullptr;
int key_state[64];
WindowHandlers window_handlers;

// Of a type that a signal handler may write. Nothing here clears it, so a close request is final.
static volatile sig_atomic_t close_requested = 0;
static float last_input = 0.0f;  // window_time() of the latest input event

static const int key_state_size = (int)(sizeof key_state / sizeof key_state[0]);

// Values other than 0 and 1 turn vertical sync off: 2 gives 0, and so does -1.
static int swap_interval_of(int vsync) { return vsync == 0 || vsync == 1 ? vsync : 0; }

static void on_error(int code, const char* description) {
    // A null description must not reach %s, hence the empty text.
    log_fatal("Major error occured: [%i] %s", code, description ? description : "");
}

// Press and release swap their numbers here: GLFW's press is 1, but keys() expects 0. The handlers
// that take a glfw_action get the unmapped number.
int window_map_key_action(int glfw_action) {
    switch (glfw_action) {
        case GLFW_RELEASE: return 1;
        case GLFW_PRESS: return 0;
        default: return 2;
    }
}

int window_map_mouse_button(int glfw_button) {
    switch (glfw_button) {
        case GLFW_MOUSE_BUTTON_RIGHT: return 2;
        case GLFW_MOUSE_BUTTON_MIDDLE: return 1;
        default: return 0;
    }
}

// The -1 makes window_on_mouse_button drop the event before any binding sees it.
int window_map_mouse_action(int glfw_action) {
    switch (glfw_action) {
        case GLFW_PRESS: return 0;
        case GLFW_RELEASE: return 1;
        default: return -1;
    }
}

// The window size of the settings (config.ini or the last apply), where the fullscreen key
// returns to: the size the window has meanwhile (the monitor's, in fullscreen) is not it.
static int configured_width = 800, configured_height = 600;

static void remember_configured_size() {
    // Both sizes must be positive, otherwise the earlier pair stays, at first 800 x 600.
    if (settings.window_width > 0 && settings.window_height > 0) {
        configured_width = settings.window_width;
        configured_height = settings.window_height;
    }
}

WindowPlacement window_fullscreen_toggle_target(int fullscreen, int mode_width, int mode_height, int refresh,
                                                int window_width, int window_height) {
    // On a 1920 x 1080 monitor, an 800 x 600 window goes to x = 560, y = 240.
    if (fullscreen)
        return {0, (mode_width - window_width) / 2, (mode_height - window_height) / 2, window_width, window_height,
                GLFW_DONT_CARE};
    return {1, 0, 0, mode_width, mode_height, refresh};
}

static void toggle_fullscreen() {
    GLFWmonitor* monitor = window ? glfwGetPrimaryMonitor() : nullptr;
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    // Passes the configured size, not settings.window_width and window_height: reshape has
    // overwritten those with the monitor's size while in fullscreen.
    WindowPlacement target = window_fullscreen_toggle_target(settings.fullscreen, mode ? mode->width : 800,
                                                             mode ? mode->height : 600,
                                                             mode ? mode->refreshRate : GLFW_DONT_CARE,
                                                             configured_width, configured_height);
    if (window && mode)
        glfwSetWindowMonitor(window, target.fullscreen ? monitor : nullptr, target.x, target.y, target.width,
                             target.height, target.refresh);
    // Flips even without a window or video mode; the next press then computes the opposite target.
    settings.fullscreen = target.fullscreen;
}

void keys(GLFWwindow*, int id, int, int action, int ctrl) {
    // First the keys that also drive the menus' text fields (Enter, Backspace, Shift, paste).
    if (window_handlers.binding) window_handlers.binding(id, action, ctrl);
    // A repeat (2) matches neither branch, so holding a key does not flip a toggle again.
    if (action == 0) {
        KeyBinding* binding = config_key(id);
        if (binding && id >= 0 && id < key_state_size) {
            if (!binding->toggle)
                key_state[id] = 1;
            else if (!(window_handlers.typing && window_handlers.typing()))
                key_state[id] = !key_state[id];
        }
        // Tested outside the binding check above, so these two actions do not depend on config_key
        // finding an entry, nor on the chat line being closed.
        if (id == BINDING_FULLSCREEN) toggle_fullscreen();
        if (id == BINDING_SCREENSHOT) window_screenshot_pending = 1;
    } else if (action == 1) {
        KeyBinding* binding = config_key(id);
        // Toggles are left out: they change on press, and clearing them on release would undo
        // that.
        if (binding && !binding->toggle && id >= 0 && id < key_state_size) key_state[id] = 0;
    }
}

// A key code (or a mouse button's code) to its bindings: each bound id to the global handler,
// then to the screen; a code without a binding to the screen once, with id 0.
static void dispatch_code(GLFWwindow* w, int key, int scancode, int action, int ctrl) {
    // The first call, with a null buffer, only counts the bindings; the second fills a vector of
    // exactly that size.
    int count = config_key_translate(key, 0, nullptr);
    if (count == 0) {
        if (window_handlers.keyboard) window_handlers.keyboard(0, action, ctrl, key);
        return;
    }
    std::vector<int> ids((size_t)count);
    config_key_translate(key, 0, ids.data());
    int mapped = window_map_key_action(action);
    for (int id : ids) {
        // The key state changes before the screen hears of the id, so a screen that asks
        // window_key_down sees the new state. keys() gets the mapped action, the screen the GLFW
        // one.
        keys(w, id, scancode, mapped, ctrl);
        if (window_handlers.keyboard) window_handlers.keyboard(id, action, ctrl, key);
    }
}

void key_dispatch(GLFWwindow* w, int key, int scancode, int action, int mods) {
    last_input = window_time();
    // The cursor keys of the menus' text fields go on by their own key codes.
    if (window_handlers.key) window_handlers.key(key, action);
    // The mask leaves the modifier's own bit, not 1: test ctrl for nonzero.
    dispatch_code(w, key, scancode, action, mods & GLFW_MOD_CONTROL);
}

int window_mouse_key(int glfw_button) {
    // Codes run from 400 to 407: button 1 gives 401, while button 8 gives -1.
    return glfw_button >= 0 && glfw_button < WINDOW_MOUSE_BUTTONS ? WINDOW_KEY_MOUSE + glfw_button : -1;
}

int window_key_mouse_button(int key) {
    // The inverse of window_mouse_key: 402 gives button 2, and 408 gives -1.
    return key >= WINDOW_KEY_MOUSE && key < WINDOW_KEY_MOUSE + WINDOW_MOUSE_BUTTONS ? key - WINDOW_KEY_MOUSE : -1;
}

// The cursor of the last cursor event: where a button lands without a window.
static double cursor_x, cursor_y;

void window_on_mouse_button(GLFWwindow* w, int button, int action, int mods) {
    last_input = window_time();
    int mapped_action = window_map_mouse_action(action);
    if (mapped_action < 0) return;
    int ctrl = mods & GLFW_MOD_CONTROL;
    // Fire and aim are bindings like any key: the button acts through what it is bound to.
    const int code = window_mouse_key(button);
    // A button without a code skips the bindings but still reaches the screen's handler below.
    if (code >= 0) dispatch_code(w, code, 0, action, ctrl);
    // The screen knows three buttons, so an extra one arrives as 0: button 3 acts on bindings as
    // code 403 and on the screen as button 0.
    int mapped_button = window_map_mouse_button(button);
    double x = 0, y = 0;
    window_mouse_pos(&x, &y);
    if (window_handlers.mouse_button) window_handlers.mouse_button(x, y, mapped_button, mapped_action, ctrl);
}

void mouse(GLFWwindow*, double x, double y) {
    last_input = window_time();
    cursor_x = x;
    cursor_y = y;
    if (window_handlers.cursor_move) window_handlers.cursor_move(x, y);
}

void mouse_scroll(GLFWwindow*, double dx, double dy) {
    last_input = window_time();
    if (window_handlers.scroll) window_handlers.scroll(dx, dy);
}

void text_input(GLFWwindow*, unsigned int codepoint) {
    last_input = window_time();
    if (window_handlers.text) window_handlers.text(codepoint);
}

void reshape(GLFWwindow*, int width, int height) {
    // A minimised window reports a size of zero: keep the last real size, so that layouts, fonts
    // and a config.ini saved meanwhile never see a window of no pixels.
    if (width <= 0 || height <= 0) return;
    // Text sizes follow the window height: the fonts are baked anew at the new size.
    if (window_handlers.resized) window_handlers.resized(width, height);
    settings.window_width = width;
    settings.window_height = height;
    // Replaces an interval set through window_swapping with the one from the settings.
    if (window) glfwSwapInterval(swap_interval_of(settings.vsync));
}

static void framebuffer_size(GLFWwindow* w, int width, int height) { reshape(w, width, height); }
static void cursor_position(GLFWwindow* w, double x, double y) { mouse(w, x, y); }
static void scroll_wheel(GLFWwindow* w, double dx, double dy) { mouse_scroll(w, dx, dy); }
static void character(GLFWwindow* w, unsigned int codepoint) { text_input(w, codepoint); }

void window_init() {
    // GLFW allows this before glfwInit, so a failing init is reported through on_error too.
    glfwSetErrorCallback(on_error);
    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        exit(1);
    }
    // Has to run before the size callback is installed, since reshape overwrites the sizes in
    // settings.
    remember_configured_size();
    // Window hints take effect at creation, so they must come before glfwCreateWindow.
    if (settings.multisamples > 0) glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    // Kept hidden until it has been centred, so that it does not appear in one place and jump to
    // another.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    // A monitor makes the window fullscreen; null makes it an ordinary one.
    window = glfwCreateWindow(settings.window_width, settings.window_height, WINDOW_TITLE,
                              settings.fullscreen ? monitor : nullptr, nullptr);
    if (!window) {
        log_fatal("Could not open window");
        glfwTerminate();
        exit(1);
    }
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (mode && !settings.fullscreen)
        glfwSetWindowPos(window, (int)((mode->width - settings.window_width) * 0.5),
                         (int)((mode->height - settings.window_height) * 0.5));
    glfwShowWindow(window);
    // GL calls and glfwSwapInterval need a current context, so neither may come earlier.
    glfwMakeContextCurrent(window);
    glfwSetFramebufferSizeCallback(window, framebuffer_size);
    glfwSetCursorPosCallback(window, cursor_position);
    glfwSetKeyCallback(window, key_dispatch);
    glfwSetMouseButtonCallback(window, window_on_mouse_button);
    glfwSetScrollCallback(window, scroll_wheel);
    glfwSetCharCallback(window, character);
    // Raw motion takes effect only while the cursor is disabled, the captured mode of
    // window_mouse_mode.
    if (glfwRawMouseMotionSupported()) glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
}

void window_title(const char* suffix) {
    // A longer title is cut to 127 characters and stays terminated.
    char title[128];
    if (suffix)
        snprintf(title, sizeof title, "Hexcairn %s - %s", WINDOW_VERSION, suffix);
    else
        snprintf(title, sizeof title, "%s", WINDOW_TITLE);
    if (window) glfwSetWindowTitle(window, title);
}

void window_apply_settings() {
    // Comes first because the size call below can lead to reshape, which writes the same settings
    // fields. It also runs without a window, so the chosen size is kept.
    remember_configured_size();
    if (!window) return;
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwSetWindowSize(window, settings.window_width, settings.window_height);
    glfwSwapInterval(swap_interval_of(settings.vsync));
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    // Without a video mode there is nothing to centre on; the size and swap interval are already
    // applied.
    if (!mode) return;
    // Fullscreen here uses the size in settings, whereas the fullscreen key takes the monitor's
    // own.
    if (settings.fullscreen)
        glfwSetWindowMonitor(window, monitor, 0, 0, settings.window_width, settings.window_height,
                             mode->refreshRate);
    else
        glfwSetWindowMonitor(window, nullptr, (mode->width - settings.window_width) / 2,
                             (mode->height - settings.window_height) / 2, settings.window_width,
                             settings.window_height, GLFW_DONT_CARE);
}

int window_screenshot_pending;

void window_update() {
    if (!window) return;
    // The back buffer holds the finished frame only until the swap; what it holds after is
    // undefined. So the key (handled while polling, after the swap) only asks, and the shot is
    // taken here from the next frame.
    if (window_screenshot_pending) {
        window_screenshot_pending = 0;
        if (window_handlers.screenshot) window_handlers.screenshot();
    }
    // Polling follows the swap, so a screenshot key pressed here is served by the next call, with
    // the next frame.
    glfwSwapBuffers(window);
    glfwPollEvents();
}

WindowPresence window_presence() {
    if (!window) return {true, true};
    return {glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0,
            glfwGetWindowAttrib(window, GLFW_VISIBLE) != 0 && glfwGetWindowAttrib(window, GLFW_ICONIFIED) == 0};
}

void window_wait_input(double seconds) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // times.
    if (!window || !(seconds > 0.0)) return;
    glfwWaitEventsTimeout(seconds);
}

float window_last_input() { return last_input; }

// Having no window counts as closed, so a loop on this ends after window_deinit, and would not
// start before window_init.
int window_should_close() { return close_requested || !window || glfwWindowShouldClose(window); }

void window_request_close() { close_requested = 1; }

// Float steps grow with the running time: from 131072 seconds, about 36 hours, neighbouring values
// lie 1/64 second apart.
float window_time() { return (float)glfwGetTime(); }

void window_swapping(int interval) {
    if (window) glfwSwapInterval(interval);
}

void window_mouse_mode(int mode) {
    if (!window) return;
    // Reading the mode first makes repeated calls harmless and leaves a cursor in some third mode
    // as it is.
    int current = glfwGetInputMode(window, GLFW_CURSOR);
    if (mode == 1 && current == GLFW_CURSOR_DISABLED) glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    if (mode == 0 && current == GLFW_CURSOR_NORMAL) glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
}

void window_mouse_pos(double* x, double* y) {
    *x = cursor_x;
    *y = cursor_y;
    // Overwrites the remembered position with the live one when there is a window to ask.
    if (window) glfwGetCursorPos(window, x, y);
}

int window_key_down(int id) { return id >= 0 && id < key_state_size ? key_state[id] : 0; }

// Names of the keys the keyboard layout has no printable name for.
static const char* special_key_name(int key) {
    switch (key) {
        case GLFW_KEY_SPACE: return "SPACE";
        case GLFW_KEY_ESCAPE: return "ESCAPE";
        case GLFW_KEY_ENTER: return "ENTER";
        case GLFW_KEY_TAB: return "TAB";
        case GLFW_KEY_BACKSPACE: return "BACKSPACE";
        case GLFW_KEY_INSERT: return "INSERT";
        case GLFW_KEY_DELETE: return "DELETE";
        case GLFW_KEY_RIGHT: return "RIGHT";
        case GLFW_KEY_LEFT: return "LEFT";
        case GLFW_KEY_DOWN: return "DOWN";
        case GLFW_KEY_UP: return "UP";
        case GLFW_KEY_PAGE_UP: return "PAGE UP";
        case GLFW_KEY_PAGE_DOWN: return "PAGE DOWN";
        case GLFW_KEY_HOME: return "HOME";
        case GLFW_KEY_END: return "END";
        case GLFW_KEY_CAPS_LOCK: return "CAPS LOCK";
        case GLFW_KEY_SCROLL_LOCK: return "SCROLL LOCK";
        case GLFW_KEY_NUM_LOCK: return "NUM LOCK";
        case GLFW_KEY_PRINT_SCREEN: return "PRINT";
        case GLFW_KEY_PAUSE: return "PAUSE";
        case GLFW_KEY_KP_ENTER: return "KP ENTER";
        case GLFW_KEY_LEFT_SHIFT: return "LEFT SHIFT";
        case GLFW_KEY_LEFT_CONTROL: return "LEFT CTRL";
        case GLFW_KEY_LEFT_ALT: return "LEFT ALT";
        case GLFW_KEY_LEFT_SUPER: return "LEFT SUPER";
        case GLFW_KEY_RIGHT_SHIFT: return "RIGHT SHIFT";
        case GLFW_KEY_RIGHT_CONTROL: return "RIGHT CTRL";
        case GLFW_KEY_RIGHT_ALT: return "RIGHT ALT";
        case GLFW_KEY_RIGHT_SUPER: return "RIGHT SUPER";
        case GLFW_KEY_MENU: return "MENU";
        default: return nullptr;
    }
}

// Tries sources from the most specific to the most general; the first that yields a name wins, and
// the last one, the bare number, fits any key.
int window_keyname(int key, char* out, int size) {
    if (!out || size <= 0) return 0;
    // Comes before the character fallback, where code 32 would print as an invisible blank.
    const char* name = special_key_name(key);
    // `name` may point into this buffer until the final copy, so both must live in the same scope.
    char buffer[32];
    // In GLFW's button order, left, right, middle, which differs from the screen's order in
    // window_map_mouse_button.
    static const char* const mouse_names[3] = {"LEFT MOUSE", "RIGHT MOUSE", "MIDDLE MOUSE"};
    const int button = window_key_mouse_button(key);
    if (button >= 0 && button < 3) name = mouse_names[button];
    if (button >= 3) {
        // Counted from 1 for display: code 403 is button 3 and reads "MOUSE 4".
        snprintf(buffer, sizeof buffer, "MOUSE %i", button + 1);
        name = buffer;
    }
    if (!name && key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) {
        snprintf(buffer, sizeof buffer, "F%i", key - GLFW_KEY_F1 + 1);
        name = buffer;
    }
    if (!name && key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_EQUAL) {
        static const char* const keypad = "0123456789./*-+=";
        snprintf(buffer, sizeof buffer, "KP %c", keypad[key - GLFW_KEY_KP_0]);
        name = buffer;
    }
    if (!name && window) {
        // The string belongs to GLFW and may change with a later call, so it is copied to `out`
        // before returning. Names longer than one byte, such as accented letters in UTF-8, skip
        // the capitalising below.
        name = glfwGetKeyName(key, 0);
        // Printable keys come back as the layout's lower-case character; show them as on the key.
        if (name && name[0] && !name[1] && name[0] >= 'a' && name[0] <= 'z') {
            snprintf(buffer, sizeof buffer, "%c", name[0] - 'a' + 'A');
            name = buffer;
        }
    }
    // Reached without a window or when GLFW has no name. GLFW numbers these keys by their ASCII
    // character, so 65 reads "A".
    if (!name && key >= 32 && key < 127) {
        snprintf(buffer, sizeof buffer, "%c", (char)key);
        name = buffer;
    }
    if (!name) {
        snprintf(buffer, sizeof buffer, "KEY %i", key);
        name = buffer;
    }
    snprintf(out, (size_t)size, "%s", name);
    // Reports what fits in `out`, not the full name: "SPACE" with size 4 stores "SPA" and returns
    // 3.
    int length = (int)strlen(name);
    return length < size ? length : size - 1;
}

// GLFW owns the text and frees it at a later clipboard call or at termination; callers must copy
// what they keep and must not free it.
const char* window_clipboard() { return window ? glfwGetClipboardString(window) : nullptr; }

int window_cores() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, and hardware_concurrency may give 0, so the result is held at 1
    // or more.
    if (cores < 1) cores = (long)std::thread::hardware_concurrency();
    return cores < 1 ? 1 : (int)cores;
}

void window_deinit() {
    // Destroys the window and its context as well, so the pointer is cleared for the null checks
    // above.
    glfwTerminate();
    window = nullptr;
}

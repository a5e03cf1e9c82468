/*
 * Moves the configuration between "config.ini" and memory. config_reload rebuilds the lists in
 * `config` and parses the file. Each parsed line is kept as text in config.entries, and a known
 * one also changes the live `settings` or a row of config.key_bindings. config_save goes the other
 * way: it copies settings and named bindings into the entries by key, then prints the entries, so
 * lines it does not know survive a round trip. The settings-screen table points into
 * config.edited, not into the live settings. The value of config_defaults has to be in `settings`
 * before a reload, since a key absent from the file leaves its field as it was.
 */
#include "core/config.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>
#include <ini.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <initializer_list>

#include "core/file.h"
#include "core/log.h"
#include "core/window.h"

Settings settings;
// Static storage starts zeroed, so the first reset_list call sees lists in a defined state when it
// asks list_created.
ConfigState config;

#define CONFIG_FILE "config.ini"
#define NO_LIMIT 2147483647

// The empty braces zero the whole record first, so fields not assigned below, such as the four web
// addresses, start as empty text.
Settings config_defaults() {
    Settings s{};
    snprintf(s.name, sizeof s.name, "%s", CONFIG_DEFAULT_NAME);
    s.ambient_occlusion = 0;
    s.render_distance = 128.0f;
    s.window_width = 800;
    s.window_height = 600;
    s.multisamples = 0;
    s.fullscreen = 0;
    s.greedy_meshing = 0;
    s.vsync = 0;
    s.mouse_sensitivity = 5.0f;  // the look divides it by five: 0.002 radians a pixel
    s.show_news = 1;
    s.show_fps = 0;
    s.volume = 10;
    s.voxlap_models = 0;
    s.force_displaylist = 0;
    s.invert_y = 0;
    s.smooth_fog = 0;
    s.camera_fov = 70.0f;
    s.hold_down_sights = 0;
    s.demo_record = 1;
    s.menu_fps = 60;
    s.hit_marker = 1;
    s.crosshair_size = 16;
    s.crosshair_gap = 2;
    s.crosshair_colour = 0;
    snprintf(s.lan_address, sizeof s.lan_address, "%s", "255.255.255.255");
    return s;
}

// The bindings in the order they are created; fixed ones have no names.
static const KeyBinding default_bindings[] = {
    {BINDING_MOVE_FORWARD, GLFW_KEY_W, 0, "move_forward", "Forward", "Movement"},
    {BINDING_MOVE_BACKWARD, GLFW_KEY_S, 0, "move_backward", "Backward", "Movement"},
    {BINDING_MOVE_LEFT, GLFW_KEY_A, 0, "move_left", "Left", "Movement"},
    {BINDING_MOVE_RIGHT, GLFW_KEY_D, 0, "move_right", "Right", "Movement"},
    {BINDING_JUMP, GLFW_KEY_SPACE, 0, "jump", "Jump", "Movement"},
    {BINDING_SPRINT, GLFW_KEY_LEFT_SHIFT, 0, "sprint", "Sprint", "Movement"},
    {BINDING_SHIFT, GLFW_KEY_LEFT_SHIFT, 0, "", "", ""},
    {BINDING_CUBE_COLOR_UP, GLFW_KEY_UP, 0, "cube_color_up", "Color up", "Block"},
    {BINDING_CUBE_COLOR_DOWN, GLFW_KEY_DOWN, 0, "cube_color_down", "Color down", "Block"},
    {BINDING_CUBE_COLOR_LEFT, GLFW_KEY_LEFT, 0, "cube_color_left", "Color left", "Block"},
    {BINDING_CUBE_COLOR_RIGHT, GLFW_KEY_RIGHT, 0, "cube_color_right", "Color right", "Block"},
    {BINDING_BACKSPACE, GLFW_KEY_BACKSPACE, 0, "", "", ""},
    {BINDING_TOOL_SPADE, GLFW_KEY_1, 0, "tool_spade", "Select spade", "Tools & Weapons"},
    {BINDING_TOOL_BLOCK, GLFW_KEY_2, 0, "tool_block", "Select block", "Tools & Weapons"},
    {BINDING_TOOL_GUN, GLFW_KEY_3, 0, "tool_gun", "Select gun", "Tools & Weapons"},
    {BINDING_TOOL_GRENADE, GLFW_KEY_4, 0, "tool_grenade", "Select grenade", "Tools & Weapons"},
    {BINDING_VIEW_SCORE, GLFW_KEY_TAB, 0, "view_score", "Score", "Information"},
    {BINDING_QUIT_GAME, GLFW_KEY_ESCAPE, 0, "quit_game", "Quit", "Game"},
    {BINDING_VIEW_MAP, GLFW_KEY_M, 1, "view_map", "Map", "Information"},
    {BINDING_CROUCH, GLFW_KEY_LEFT_CONTROL, 0, "crouch", "Crouch", "Movement"},
    {BINDING_SNEAK, GLFW_KEY_V, 0, "sneak", "Sneak", "Movement"},
    {BINDING_ENTER, GLFW_KEY_ENTER, 0, "", "", ""},
    {BINDING_CAMERA_MODE_0, GLFW_KEY_F1, 0, "", "", ""},
    {BINDING_CAMERA_MODE_1, GLFW_KEY_F2, 0, "", "", ""},
    {BINDING_CAMERA_MODE_2, GLFW_KEY_F3, 0, "", "", ""},
    {BINDING_CAMERA_MODE_3, GLFW_KEY_F4, 0, "", "", ""},
    {BINDING_YES, GLFW_KEY_Y, 0, "", "", ""},
    {BINDING_YES, GLFW_KEY_Z, 0, "", "", ""},
    {BINDING_NO, GLFW_KEY_N, 0, "", "", ""},
    {BINDING_VOLUME_UP, GLFW_KEY_KP_ADD, 0, "volume_up", "Volume up", "Game"},
    {BINDING_VOLUME_DOWN, GLFW_KEY_KP_SUBTRACT, 0, "volume_down", "Volume down", "Game"},
    {BINDING_PASTE, GLFW_KEY_V, 0, "", "", ""},
    {BINDING_RELOAD, GLFW_KEY_R, 0, "reload", "Reload", "Tools & Weapons"},
    {BINDING_CHAT_GLOBAL, GLFW_KEY_T, 0, "chat_global", "Chat", "Game"},
    {BINDING_FULLSCREEN, GLFW_KEY_F11, 0, "fullscreen", "Fullscreen", "Game"},
    {BINDING_SCREENSHOT, GLFW_KEY_F5, 0, "screenshot", "Screenshot", "Game"},
    {BINDING_CHANGE_TEAM, GLFW_KEY_COMMA, 0, "change_team", "Team select", "Game"},
    {BINDING_CHANGE_WEAPON, GLFW_KEY_PERIOD, 0, "change_weapon", "Gun select", "Tools & Weapons"},
    {BINDING_CUBE_COLOR_SAMPLE, GLFW_KEY_E, 0, "cube_color_sample", "Pick color", "Block"},
    {BINDING_CHAT_COMMAND, GLFW_KEY_SLASH, 0, "chat_command", "Command", "Game"},
    {BINDING_HIDE_HUD, GLFW_KEY_F6, 1, "hide_hud", "Hide HUD", "Game"},
    {BINDING_LAST_TOOL, GLFW_KEY_Q, 0, "last_tool", "Last tool", "Tools & Weapons"},
    {BINDING_NETWORK_STATS, GLFW_KEY_F12, 1, "network_stats", "Network stats", "Information"},
    {BINDING_DEMO_RECORD, GLFW_KEY_F9, 0, "record_demo", "Record game", "Game"},
    {BINDING_FIRE, WINDOW_KEY_MOUSE + GLFW_MOUSE_BUTTON_LEFT, 0, "fire", "Fire", "Tools & Weapons"},
    {BINDING_AIM, WINDOW_KEY_MOUSE + GLFW_MOUSE_BUTTON_RIGHT, 0, "aim", "Aim", "Tools & Weapons"},
};
// The ids 1 to 45 each have a row and BINDING_YES has two (Y and Z), which makes 46.
// BINDING_ID_COUNT is also 46, but because it counts BINDING_NONE; the two numbers need not move
// together when a row is added.
static_assert(sizeof default_bindings / sizeof default_bindings[0] == 46, "46 bindings");

// Appends one row to config.settings_table, so the order of the calls is the order of the rows.
// Label and help are cut to 31 and 39 characters by the sizes of their arrays.
static void settings_row(void* target, int kind, int min, int max, const char* label, const char* help,
                         std::initializer_list<int> presets = {}) {
    SettingsEntry row{};
    row.target = target;
    row.kind = kind;
    row.min = min;
    row.max = max;
    snprintf(row.label, sizeof row.label, "%s", label);
    snprintf(row.help, sizeof row.help, "%s", help);
    // Presets past the eighth are dropped, which keeps the write inside row.presets; preset_count
    // is the number stored.
    for (int p : presets)
        if (row.preset_count < 8) row.presets[row.preset_count++] = p;
    list_add(&config.settings_table, &row);
}

// Each target is the address of a field in the global config.edited, so it stays valid across
// reloads, and an edit through it leaves the live settings alone. The table stores addresses and
// not values, so it can be built before config.edited is filled.
static void build_settings_table() {
    Settings& t = config.edited;
    // For text the maximum is a length: 15 characters plus the terminator fill the 16 bytes of
    // Settings::name.
    settings_row(t.name, SETTINGS_TEXT, 0, 15, "Name", "Ingame player name");
    settings_row(&t.mouse_sensitivity, SETTINGS_FLOAT, 0, NO_LIMIT, "Mouse sensitivity", "");
    settings_row(&t.camera_fov, SETTINGS_FLOAT, 70, 100, "Camera FOV", "Field of View in degrees");
    settings_row(&t.volume, SETTINGS_INT, 0, 10, "Volume", "");
    settings_row(&t.window_width, SETTINGS_INT, 0, NO_LIMIT, "Game width", "Default: 800",
                 {640, 800, 854, 1024, 1280, 1920});
    settings_row(&t.window_height, SETTINGS_INT, 0, NO_LIMIT, "Game height", "Default: 600",
                 {480, 600, 720, 768, 1024, 1080});
    settings_row(&t.vsync, SETTINGS_INT, 0, NO_LIMIT, "V-Sync", "Limits your game's fps", {0, 1, 60, 120, 240});
    settings_row(&t.fullscreen, SETTINGS_INT, 0, 1, "Fullscreen", "");
    settings_row(&t.multisamples, SETTINGS_INT, 0, 16, "Multisamples", "Smooth out block edges",
                 {0, 1, 2, 4, 8, 16});
    settings_row(&t.voxlap_models, SETTINGS_INT, 0, 1, "Voxlap models", "Render models like in voxlap");
    settings_row(&t.hold_down_sights, SETTINGS_INT, 0, 1, "Hold down sights", "Only aim while pressing RMB");
    settings_row(&t.greedy_meshing, SETTINGS_INT, 0, 1, "Greedy meshing", "Join similar mesh faces");
    settings_row(&t.force_displaylist, SETTINGS_INT, 0, 1, "Force Displaylist", "Enable this on buggy drivers");
    settings_row(&t.smooth_fog, SETTINGS_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers");
    settings_row(&t.ambient_occlusion, SETTINGS_INT, 0, 1, "Ambient occlusion", "(won't work with greedy mesh)");
    settings_row(&t.show_fps, SETTINGS_INT, 0, 1, "Show fps", "Show current fps and ping ingame");
    settings_row(&t.invert_y, SETTINGS_INT, 0, 1, "Invert y", "Invert vertical mouse movement");
    settings_row(&t.show_news, SETTINGS_INT, 0, 1, "Show news", "Open the kav news on exit");
    settings_row(&t.demo_record, SETTINGS_INT, 0, 1, "Record games", "Record every game into demos/");
    settings_row(&t.hit_marker, SETTINGS_INT, 0, 1, "Hit marker", "Mark the crosshair when a shot hits");
    settings_row(&t.crosshair_size, SETTINGS_INT, 4, 64, "Crosshair size", "Pixels at a height of 600");
    settings_row(&t.crosshair_gap, SETTINGS_INT, 0, 16, "Crosshair gap", "Room between the centre and the arms");
    // The colour is an index, so with 6 colours the highest value is 5.
    settings_row(&t.crosshair_colour, SETTINGS_INT, 0, CONFIG_CROSSHAIR_COLOUR_COUNT - 1, "Crosshair colour",
                 "white green yellow red cyan magenta");
    settings_row(&t.menu_fps, SETTINGS_INT, 0, 240, "Menu fps", "Frame limit of the menus (0: none)");
}

// The leading integer of a text in the given base (0 when there is none), kept within int.
static int read_int(const char* text, int base) {
    // strtol stops at the first character that does not fit: "12abc" gives 12. Where long is wider
    // than int, "3000000000" arrives here whole and is cut to 2147483647 below instead of wrapping
    // in the cast; where long has 32 bits, strtol itself stops at that bound.
    long value = strtol(text, nullptr, base);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

// Text without a number gives 0. strtof also accepts "nan", which is why the camera_fov branch
// words its comparison the way it does.
static float read_float(const char* text) { return strtof(text, nullptr); }

// Fixed bindings have an empty category and display name, so they sort ahead of the named ones and
// compare equal to each other; their order among themselves is left to list_sort.
static int compare_bindings(const void* a, const void* b) {
    const KeyBinding* x = (const KeyBinding*)a;
    const KeyBinding* y = (const KeyBinding*)b;
    int c = strcmp(x->category, y->category);
    return c != 0 ? c : strcmp(x->display_name, y->display_name);
}

// Lets config_reload run more than once: a list that already exists is emptied, not created a
// second time.
static void reset_list(List* list, int element_size) {
    if (list_created(list))
        list_clear(list);
    else
        list_create(list, element_size);
}

// The client-section keys read as plain integers.
static const struct {
    const char* key;
    // Points into the live settings, so a match stores straight into the field. Only keys whose
    // value needs no conversion or clamping belong here; "windowed" and "vol" are handled in
    // read_client_key for that reason.
    int* field;
} int_keys[] = {
    {"ambient_occlusion", &settings.ambient_occlusion},
    {"xres", &settings.window_width},
    {"yres", &settings.window_height},
    {"multisamples", &settings.multisamples},
    {"greedy_meshing", &settings.greedy_meshing},
    {"vsync", &settings.vsync},
    {"show_news", &settings.show_news},
    {"show_fps", &settings.show_fps},
    {"voxlap_models", &settings.voxlap_models},
    {"force_displaylist", &settings.force_displaylist},
    {"inverty", &settings.invert_y},
    {"smooth_fog", &settings.smooth_fog},
    {"hold_down_sights", &settings.hold_down_sights},
    {"demo_record", &settings.demo_record},
    {"menu_fps", &settings.menu_fps},
    {"hit_marker", &settings.hit_marker},
    {"crosshair_size", &settings.crosshair_size},
    {"crosshair_gap", &settings.crosshair_gap},
    {"crosshair_colour", &settings.crosshair_colour},
};

// Applies one key of the "client" section to the live settings: first the table of plain integers,
// then the keys that need their own handling. An unknown key changes nothing here, but
// config_read_entry has already stored its text for the next save.
static void read_client_key(const char* key, const char* value) {
    Settings& s = settings;
    for (const auto& k : int_keys) {
        if (!strcmp(key, k.key)) {
            *k.field = read_int(value, 10);
            return;
        }
    }
    if (!strcmp(key, "name")) {
        // At most 15 characters are taken, so a longer name is cut to fit the array with its
        // terminator.
        snprintf(s.name, sizeof s.name, "%.15s", value);
    } else if (!strcmp(key, "windowed")) {
        // The file stores the opposite of the field: "windowed = 0" sets fullscreen to 1, and any
        // other number sets it to 0. config_save turns it round again.
        s.fullscreen = read_int(value, 10) == 0;
    } else if (!strcmp(key, "mouse_sensitivity")) {
        s.mouse_sensitivity = read_float(value);
    } else if (!strcmp(key, "vol")) {
        int v = read_int(value, 10);
        // Kept within 0..10, the same range the settings screen offers: "15" becomes 10 and "-3"
        // becomes 0.
        s.volume = v < 0 ? 0 : v > 10 ? 10 : v;
    } else if (!strcmp(key, "server_list_url")) {
        snprintf(s.server_list_url, sizeof s.server_list_url, "%s", value);
    } else if (!strcmp(key, "version_url")) {
        snprintf(s.version_url, sizeof s.version_url, "%s", value);
    } else if (!strcmp(key, "news_url")) {
        snprintf(s.news_url, sizeof s.news_url, "%s", value);
    } else if (!strcmp(key, "download_url")) {
        snprintf(s.download_url, sizeof s.download_url, "%s", value);
    } else if (!strcmp(key, "lan_discovery_address")) {
        snprintf(s.lan_address, sizeof s.lan_address, "%s", value);
    } else if (!strcmp(key, "camera_fov")) {
        float fov = read_float(value);
        // Written so that a value that is not a number also lands on the lower bound.
        s.camera_fov = !(fov >= 70.0f) ? 70.0f : fov > 100.0f ? 100.0f : fov;
    }
}

// Appends without looking for an existing entry with the same key; callers that want to replace a
// value search first. The precisions are one less than each array, so over-long parts are cut and
// stay terminated.
static void add_entry(const char* section, const char* key, const char* value) {
    ConfigEntry entry{};
    snprintf(entry.section, sizeof entry.section, "%.31s", section);
    snprintf(entry.key, sizeof entry.key, "%.31s", key);
    snprintf(entry.value, sizeof entry.value, "%.255s", value);
    list_add(&config.entries, &entry);
}

// Button numbers are zero-based in the program and one-based in the text: the left button, 0, is
// written as "mouse1". A negative button number means the code is an ordinary key, written in
// decimal.
void config_binding_text(int key, char* out, int size) {
    const int button = window_key_mouse_button(key);
    if (button >= 0)
        snprintf(out, (size_t)size, "mouse%i", button + 1);
    else
        snprintf(out, (size_t)size, "%i", key);
}

// The "mouse" prefix is matched in any letter case. On a false return *key is left untouched,
// which config_read_entry relies on to keep the present key.
bool config_binding_read(const char* value, int* key) {
    if (strncasecmp(value, "mouse", 5) != 0) {
        *key = read_int(value, 0);
        // Base 0 lets the prefix choose the base: "70" and "0x46" both give 70, while a leading
        // zero means octal, so "010" gives 8. Text without a number gives key 0 and still counts
        // as read.
        return true;
    }
    const int number = read_int(value + 5, 10);
    // A bare "mouse" or one followed by other text reads as number 0 and is refused here, as is a
    // number above the last button.
    if (number < 1 || number > WINDOW_MOUSE_BUTTONS) return false;
    *key = window_mouse_key(number - 1);
    return true;
}

// Stores the raw text first, whatever the section, so that config_save can write back lines that
// mean nothing here. A "controls" line only changes a binding already in config.key_bindings, so
// the defaults must be in that list before any text is fed in.
int config_read_entry(const char* section, const char* key, const char* value) {
    add_entry(section, key, value);
    if (!strcmp(section, "client")) {
        read_client_key(key, value);
    } else if (!strcmp(section, "controls")) {
        for (int i = 0; i < list_size(&config.key_bindings); i++) {
            KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, i);
            if (binding->config_name[0] && !strcmp(binding->config_name, key)) {
                // A mouse button this program does not have keeps the default.
                int code = binding->key;
                if (!config_binding_read(value, &code)) log_warn("config.ini: %s = %s names no mouse button", key, value);
                log_debug("found override for %s, from %i to %i", binding->config_name, binding->key, code);
                binding->key = code;
                break;
            }
        }
    }
    return 1;
}

// Adapts config_read_entry to the callback signature of the ini parser; the unnamed first argument
// is the parser's user pointer, which config_reload passes as null.
static int on_ini_entry(void*, const char* section, const char* key, const char* value) {
    return config_read_entry(section, key, value);
}

// The default bindings go in before the parse because "controls" lines override existing rows.
// Sorting them beforehand is fine, since an override changes only the key and the order depends on
// category and display name. The live settings are not reset here, and config.edited is not
// filled.
void config_reload() {
    reset_list(&config.entries, sizeof(ConfigEntry));
    reset_list(&config.key_bindings, sizeof(KeyBinding));
    for (const KeyBinding& binding : default_bindings) list_add(&config.key_bindings, &binding);
    list_sort(&config.key_bindings, compare_bindings);

    unsigned char* text = file_load(CONFIG_FILE);
    ini_parse_string((const char*)text, on_ini_entry, nullptr);
    // The buffer can go now: the entry handler prints the strings it keeps into fixed arrays, so
    // nothing it stores points into the text.
    free(text);

    reset_list(&config.settings_table, sizeof(SettingsEntry));
    build_settings_table();
}

// Changes only the stored text, not the live settings. For a key that config_save writes itself,
// such as "vol", the next save replaces this value with the one in settings, so such a value has
// to be changed there.
void config_set(const char* key, const char* value) {
    for (int i = 0; i < list_size(&config.entries); i++) {
        ConfigEntry* entry = (ConfigEntry*)list_get(&config.entries, i);
        if (!strcmp(entry->key, key)) {
            snprintf(entry->value, sizeof entry->value, "%.255s", value);
            return;
        }
    }
    // The new entry goes to the end of the list, possibly after another section; config_save then
    // prints a second [client] header for it.
    add_entry("client", key, value);
}

static void set_int(const char* key, int value) {
    // The longest int, "-2147483648", takes 11 characters and a terminator.
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    config_set(key, text);
}

static void set_float(const char* key, float value) {
    // %f prints every digit before the point: the largest float has 39 of them, and with a sign,
    // the point and six decimals that makes 47 characters.
    char text[64];
    snprintf(text, sizeof text, "%0.6f", value);
    config_set(key, text);
}


// Works in three steps: settings into the entries, named bindings into the entries, entries into
// the file. The first two update an entry where it stands, so the order of the file is kept and
// only new keys are added at the end. A new setting needs a line here as well as one in the
// reading code.
bool config_save() {
    const Settings& s = settings;
    config_set("name", s.name);
    set_int("xres", s.window_width);
    set_int("yres", s.window_height);
    set_int("windowed", s.fullscreen ? 0 : 1);
    set_int("multisamples", s.multisamples);
    set_int("greedy_meshing", s.greedy_meshing);
    set_int("vsync", s.vsync);
    set_float("mouse_sensitivity", s.mouse_sensitivity);
    set_int("show_news", s.show_news);
    set_int("vol", s.volume);
    set_int("show_fps", s.show_fps);
    set_int("voxlap_models", s.voxlap_models);
    set_int("force_displaylist", s.force_displaylist);
    set_int("inverty", s.invert_y);
    set_int("smooth_fog", s.smooth_fog);
    set_int("ambient_occlusion", s.ambient_occlusion);
    set_float("camera_fov", s.camera_fov);
    set_int("hold_down_sights", s.hold_down_sights);
    set_int("demo_record", s.demo_record);
    set_int("menu_fps", s.menu_fps);
    set_int("hit_marker", s.hit_marker);
    set_int("crosshair_size", s.crosshair_size);
    set_int("crosshair_gap", s.crosshair_gap);
    set_int("crosshair_colour", s.crosshair_colour);
    config_set("server_list_url", s.server_list_url);
    config_set("version_url", s.version_url);
    config_set("news_url", s.news_url);
    config_set("download_url", s.download_url);
    config_set("lan_discovery_address", s.lan_address);

    // Does its own search instead of calling config_set, because a binding not yet in the file has
    // to be added under "controls" and not under "client".
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, i);
        if (!binding->config_name[0]) continue;
        char text[16];
        config_binding_text(binding->key, text, sizeof text);
        bool found = false;
        for (int k = 0; k < list_size(&config.entries) && !found; k++) {
            ConfigEntry* entry = (ConfigEntry*)list_get(&config.entries, k);
            if (!strcmp(entry->key, binding->config_name)) {
                snprintf(entry->value, sizeof entry->value, "%s", text);
                found = true;
            }
        }
        if (!found) add_entry("controls", binding->config_name, text);
    }

    // Cleared before the attempt, so a message from an earlier failure does not outlast a
    // successful save.
    config.save_error[0] = 0;
    // Binary mode keeps the explicit \r\n as written; text mode on Windows would turn it into
    // \r\r\n. Opening also empties the old file, so the entries must be complete by now.
    FILE* f = file_open(CONFIG_FILE, "wb");
    if (!f) {
        snprintf(config.save_error, sizeof config.save_error, "%s", strerror(errno));
        log_error("Could not save %s: %s", CONFIG_FILE, config.save_error);
        return false;
    }
    const char* previous = nullptr;
    for (int i = 0; i < list_size(&config.entries); i++) {
        ConfigEntry* entry = (ConfigEntry*)list_get(&config.entries, i);
        // A header is printed whenever the section differs from that of the entry before, so
        // entries of one section that are not adjacent get the header again. `previous` points
        // into the list, which does not change during this loop.
        if (!previous || strcmp(previous, entry->section) != 0) file_printf(f, "\r\n[%s]\r\n", entry->section);
        previous = entry->section;
        int width = (int)strlen(entry->key);
        // Pads the key to 31 columns so that the equals signs line up: "vol" is followed by 28
        // spaces. A key of the full 31 characters gets none.
        file_printf(f, "%s%*s= %s\r\n", entry->key, width < 31 ? 31 - width : 0, "", entry->value);
    }
    // A full disk shows when the buffered rest is written out.
    const bool written = fflush(f) == 0 && !ferror(f);
    // The reason is taken before file_close, which could overwrite errno.
    if (!written) snprintf(config.save_error, sizeof config.save_error, "%s", strerror(errno));
    file_close(f);
    if (!written) log_error("Could not save %s: %s", CONFIG_FILE, config.save_error);
    return written;
}

// The result points at the list's own element, so writing its key rebinds the action; it should
// not be held across config_reload, which refills the list. For an id with several bindings, such
// as BINDING_YES, only one is found here; config_key_translate reports them all.
KeyBinding* config_key(int id) {
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, i);
        if (binding->id == id) return binding;
    }
    return nullptr;
}

// Nothing limits the writes to `out`, so it needs room for every match; a call with null gives the
// count first. With the default keys, BINDING_YES gives two key codes (Y and Z), and the V key
// gives two ids (BINDING_SNEAK and BINDING_PASTE).
int config_key_translate(int value, int to_keys, int* out) {
    int count = 0;
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, i);
        if ((to_keys ? binding->id : binding->key) != value) continue;
        if (out) out[count] = to_keys ? binding->key : binding->id;
        count++;
    }
    return count;
}

// Rows are paired by config_name and not by index, because the list is sorted and default_bindings
// is not.
void config_bindings_reset() {
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, i);
        // Fixed bindings share the empty name, so without this skip each would match every fixed
        // default in turn and end up with the key of the last one, V from BINDING_PASTE.
        if (!binding->config_name[0]) continue;
        for (const KeyBinding& d : default_bindings)
            if (!strcmp(d.config_name, binding->config_name)) binding->key = d.key;
    }
}

// Returns the first match in table order. Fixed bindings are left out on both sides: by default
// Sprint shares the left Shift key with BINDING_SHIFT, and that is not reported. An index outside
// the list gives -1.
int config_binding_conflict(int index) {
    if (index < 0 || index >= list_size(&config.key_bindings)) return -1;
    const KeyBinding* a = (const KeyBinding*)list_get(&config.key_bindings, index);
    if (!a->config_name[0]) return -1;
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        const KeyBinding* b = (const KeyBinding*)list_get(&config.key_bindings, i);
        if (i != index && b->config_name[0] && b->key == a->key && b->id != a->id) return i;
    }
    return -1;
}

void config_key_reset_togglestates() {
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, i);
        // key_state is indexed by binding id, so the id is checked against its element count
        // before the write. Bindings without the toggle flag keep their state.
        if (binding->toggle && binding->id >= 0 && binding->id < (int)(sizeof key_state / sizeof key_state[0]))
            key_state[binding->id] = 0;
    }
}

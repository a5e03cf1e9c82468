#pragma once
// The settings record, the key-binding table and the settings-screen table, read from and
// written back to "config.ini" in the working directory.
#include "core/list.h"

struct Settings {
    char name[16];
    int ambient_occlusion;
    float render_distance;  // never read from the file; far plane and fog derive from it
    int window_width;
    int window_height;
    int multisamples;
    int fullscreen;
    int greedy_meshing;
    int vsync;  // 0 no vertical sync, 1 vertical sync, above 1 a frame-rate limit in frames per second
    float mouse_sensitivity;
    int show_news;
    int show_fps;
    int volume;  // 0..10
    int voxlap_models;
    int force_displaylist;
    int invert_y;
    int smooth_fog;
    float camera_fov;  // degrees, 70..100
    int hold_down_sights;
    int demo_record;  // 1: every game is recorded into demos/ from its start
    int hit_marker;        // 1: a mark on the crosshair when a shot hits a player
    int crosshair_size;    // pixels at a window height of 600
    int crosshair_gap;     // pixels between the centre and each arm, at a height of 600
    int crosshair_colour;  // index into CONFIG_CROSSHAIR_COLOURS
    int menu_fps;  // frames a second the menus draw at most; 0: as many as the loop turns
    // Where the server browser finds the public server list, the newest version text, the news
    // and the download page (http:// or https://; empty: none), and where it looks for servers
    // on the local network (a broadcast address, or 127.0.0.1 for this machine only).
    char server_list_url[256];
    char version_url[256];
    char news_url[256];
    char download_url[256];
    char lan_address[64];
};

extern Settings settings;      // live

// The built-in defaults, written into `settings` before the file is read.
Settings config_defaults();

// One (section, key, value) line of the file: section and key at most 31 characters, the value
// at most 255 (room for a web address).
struct ConfigEntry {
    char section[32];
    char key[32];
    char value[256];
};

// Binding ids (the actions). Several bindings may share an id, several ids a key.
enum BindingId {
    BINDING_NONE = 0,
    BINDING_MOVE_FORWARD = 1,
    BINDING_MOVE_BACKWARD = 2,
    BINDING_MOVE_LEFT = 3,
    BINDING_MOVE_RIGHT = 4,
    BINDING_SNEAK = 5,
    BINDING_CROUCH = 6,
    BINDING_SPRINT = 7,
    BINDING_JUMP = 8,
    BINDING_CUBE_COLOR_UP = 9,
    BINDING_CUBE_COLOR_DOWN = 10,
    BINDING_CUBE_COLOR_LEFT = 11,
    BINDING_CUBE_COLOR_RIGHT = 12,
    BINDING_VIEW_SCORE = 13,
    BINDING_QUIT_GAME = 14,
    BINDING_YES = 15,
    BINDING_NO = 16,
    BINDING_RELOAD = 17,
    BINDING_TOOL_SPADE = 18,
    BINDING_TOOL_BLOCK = 19,
    BINDING_TOOL_GUN = 20,
    BINDING_TOOL_GRENADE = 21,
    BINDING_CUBE_COLOR_SAMPLE = 22,
    BINDING_CHAT_GLOBAL = 23,
    BINDING_CAMERA_MODE_0 = 24,  // F1..F4: camera modes while not connected
    BINDING_CAMERA_MODE_1 = 25,
    BINDING_CAMERA_MODE_2 = 26,
    BINDING_CAMERA_MODE_3 = 27,
    BINDING_CHANGE_TEAM = 28,
    BINDING_CHANGE_WEAPON = 29,
    BINDING_ENTER = 30,      // confirm / send; the widgets' return key
    BINDING_BACKSPACE = 31,  // delete the last character; the widgets' backspace key
    BINDING_VIEW_MAP = 32,
    BINDING_VOLUME_UP = 33,
    BINDING_VOLUME_DOWN = 34,
    BINDING_PASTE = 35,  // with Control held
    BINDING_FULLSCREEN = 36,
    BINDING_SCREENSHOT = 37,
    BINDING_CHAT_COMMAND = 38,
    BINDING_HIDE_HUD = 39,
    BINDING_LAST_TOOL = 40,
    BINDING_NETWORK_STATS = 41,
    BINDING_SHIFT = 42,  // the widgets' shift key
    BINDING_DEMO_RECORD = 43,  // start or stop recording the game
    BINDING_FIRE = 44,  // the held tool's use: shoot, dig, place a block, throw
    BINDING_AIM = 45,   // the sights; with the spade and the block their second use
    BINDING_ID_COUNT = 46,
};

struct KeyBinding {
    int id;
    int key;  // GLFW key code, or a mouse button's code (window_mouse_key)
    int toggle;
    char config_name[24];  // empty: a fixed binding, never saved nor shown
    char display_name[24];
    char category[24];
};

// One row of the settings screen.
enum SettingsKind { SETTINGS_TEXT = 0, SETTINGS_INT = 1, SETTINGS_FLOAT = 2 };
struct SettingsEntry {
    void* target;  // a field of settings_tmp
    int kind;
    int min;
    int max;  // for text the maximum length; 2147483647 means no upper bound
    char label[32];
    char help[40];  // room for the longest help text whole
    int presets[8];
    int preset_count;
};

// The configuration of the run besides the live settings.
struct ConfigState {
    Settings edited;       // the copy the settings screen edits
    List entries;          // ConfigEntry, file order, then entries added later
    List key_bindings;     // KeyBinding, sorted by category, then display name
    List settings_table;   // SettingsEntry
    char save_error[128];  // why the last config_save failed
};
extern ConfigState config;

// (Re)builds the three lists and reads "config.ini"; a missing file is fatal.
void config_reload();
// Writes "config.ini" from settings, key_bindings and config_entries, keeping unknown entries.
// False (logged, with the reason in config.save_error) when the file could not be written.
bool config_save();
// The crosshair's colours (0x00BBGGRR, red in the low byte): white, green, yellow, red, cyan, magenta.
#define CONFIG_CROSSHAIR_COLOURS {0xFFFFFFu, 0x00FF00u, 0x00FFFFu, 0x0000FFu, 0xFFFF00u, 0xFF00FFu}
#define CONFIG_CROSSHAIR_COLOUR_COUNT 6
// The name every client starts with until the player chooses one.
#define CONFIG_DEFAULT_NAME "DEV_CLIENT"
// Sets the first entry with that key (any section), or appends one in section "client".
void config_set(const char* key, const char* value);
// The first binding with that id, or null.
KeyBinding* config_key(int id);
// to_keys 0: the ids bound to key code `value`; 1: the key codes bound to id `value`.
// Writes them to `out` (when not null) in table order and returns how many there are.
int config_key_translate(int value, int to_keys, int* out);
// Every named binding back to its default key (not saved).
void config_bindings_reset();
// Another named binding of another action on the same key as binding `index` of key_bindings
// (its index), or -1: the controls screen shows the pair as a conflict.
int config_binding_conflict(int index);
// Clears the state of every toggle binding (when the active screen changes).
void config_key_reset_togglestates();

// A binding's value in the "controls" section: a key as its code ("70"), a mouse button as
// "mouse1" (left), "mouse2" (right), "mouse3" (middle) up to "mouse8". config_binding_read
// takes those and the older plain codes in any base ("0x20"); false for a mouse text that
// names no button.
void config_binding_text(int key, char* out, int size);
bool config_binding_read(const char* value, int* key);

// The parser's entry handler, exposed so that text can be fed without a file.
// Returns 1 (never aborts the parse).
int config_read_entry(const char* section, const char* key, const char* value);

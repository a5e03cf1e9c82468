/*
 * Writes small config.ini texts into a fresh working directory, has the program read them, and
 * compares the resulting global state with expected values. The shared path is load(): it writes
 * the file, resets settings to the defaults and calls config_reload(), after which settings,
 * config.entries, config.key_bindings and config.settings_table can be inspected. The saving tests
 * go the other way: config_save() writes that state out, and the text is checked byte for byte or
 * loaded again. Because the state is global, a test has to load before it looks at any of it.
 */
#include "core/config.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/window.h"
#include "support/core_fixtures.h"

namespace {

// Each test reads its own config.ini in a fresh working directory.
struct Config : ::testing::Test {
    // folder has to stay declared before cwd: cwd is built from folder.path, and members are
    // destroyed in reverse order, so the working directory is given up before the folder goes.
    TempFolder folder;
    WorkingDirectory cwd{folder.path};
    // The reset to defaults comes before the reload because a key absent from the text leaves its
    // setting alone. Without it, a value from an earlier load in the same test would still be
    // there.
    void load(const std::string& text) {
        write_text("config.ini", text);
        settings = config_defaults();
        config_reload();
    }
    // Flattens the parsed entries to "section/key=value" in list order, so one comparison covers
    // their content, their number and their order.
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (int i = 0; i < list_size(&config.entries); i++) {
            ConfigEntry* e = (ConfigEntry*)list_get(&config.entries, i);
            out.push_back(std::string(e->section) + "/" + e->key + "=" + e->value);
        }
        return out;
    }
};

// Numbers are limited rather than refused: vol is held to 0..10, so 15 becomes 10 and -3 becomes
// 0, and camera_fov is held to 70..100, with nan giving 70. Digits are read up to the first other
// character, so 1024px is 1024 and tall is 0, and an integer too large stops at 2147483647.
// windowed is stored inverted as fullscreen, and a name keeps its first 15 characters.
TEST_F(Config, ClientKeysFollowTheirReadingRules) {
    struct Case {
        const char* line;
        // A plain function pointer is enough, since the lambdas capture nothing and read the
        // global settings after load() has filled it.
        bool (*check)();
    } cases[] = {
        {"vol = 15", [] { return settings.volume == 10; }},
        {"vol = -3", [] { return settings.volume == 0; }},
        {"vol = 7", [] { return settings.volume == 7; }},
        {"camera_fov = 120", [] { return settings.camera_fov == 100.0f; }},
        {"camera_fov = 30", [] { return settings.camera_fov == 70.0f; }},
        {"camera_fov = 85.5", [] { return settings.camera_fov == 85.5f; }},
        {"camera_fov = nan", [] { return settings.camera_fov == 70.0f; }},
        {"windowed = 0", [] { return settings.fullscreen == 1; }},
        {"windowed = 1", [] { return settings.fullscreen == 0; }},
        {"name = ABCDEFGHIJKLMNOPQRSTUVWXYZ", [] { return !strcmp(settings.name, "ABCDEFGHIJKLMNO"); }},
        {"xres = 1024px", [] { return settings.window_width == 1024; }},
        {"yres = tall", [] { return settings.window_height == 0; }},
        {"vsync = 99999999999", [] { return settings.vsync == 2147483647; }},
        {"mouse_sensitivity = 0.5x", [] { return settings.mouse_sensitivity == 0.5f; }},
        {"inverty = 1", [] { return settings.invert_y == 1; }},
    };
    for (const Case& c : cases) {
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_TRUE(c.check()) << c.line;
    }
}

// The section decides whether a key reaches settings: volume stays at its default 10 although vol
// = 3 was read. The entries are still kept, which is what lets a later save write them back.
TEST_F(Config, ClientKeysOutsideTheClientSectionChangeNothing) {
    load("[other]\nvol = 3\nname = X\n");
    EXPECT_EQ(settings.volume, 10);
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(entries(), (std::vector<std::string>{"other/vol=3", "other/name=X"}));
}

// The prefix of a number picks its base: 0x20 is 32, the space key, 74 is plain decimal for J, and
// 0101 is 64 + 1 = 65. A name that matches no binding is kept as an entry.
TEST_F(Config, ControlsOverrideKeysWithAutomaticBase) {
    load("[controls]\njump = 0x20\nsprint = 74\nreload = 0101\nnot_a_binding = 5\n");
    EXPECT_EQ(config_key(BINDING_JUMP)->key, GLFW_KEY_SPACE);
    EXPECT_EQ(config_key(BINDING_SPRINT)->key, GLFW_KEY_J);
    EXPECT_EQ(config_key(BINDING_RELOAD)->key, 65);  // octal
    EXPECT_EQ(entries().back(), "controls/not_a_binding=5");
    // The fixed text-field shift keeps LEFT_SHIFT when sprint moves.
    EXPECT_EQ(config_key(BINDING_SHIFT)->key, GLFW_KEY_LEFT_SHIFT);
}

// Fire and aim in the "controls" section: an old file without them gets the two mouse buttons,
// a new one may name a button or a key; the saved form reads back the same.
TEST_F(Config, FireAndAimReadFromOldAndNewFilesAndSaveReadably) {
    // The file counts mouse buttons from one and GLFW from zero, so mouse5 corresponds to
    // window_mouse_key(4). The word is accepted in either case, and a number outside the range,
    // such as mouse0 or mouse9, leaves the default button in place.
    const int left = window_mouse_key(GLFW_MOUSE_BUTTON_LEFT), right = window_mouse_key(GLFW_MOUSE_BUTTON_RIGHT);
    const struct {
        const char* name;
        const char* controls;
        int fire, aim;
        const char* fire_line;
        const char* aim_line;
    } cases[] = {
        {"old file", "jump = 32\nreload = 82\n", left, right, "mouse1", "mouse2"},
        {"a button", "fire = mouse5\naim = MOUSE3\n", window_mouse_key(4), window_mouse_key(GLFW_MOUSE_BUTTON_MIDDLE),
         "mouse5", "mouse3"},
        {"a key for fire", "fire = 70\naim = mouse1\n", GLFW_KEY_F, left, "70", "mouse1"},
        {"no such button", "fire = mouse9\naim = mouse0\n", left, right, "mouse1", "mouse2"},
    };
    for (const auto& c : cases) {
        load(std::string("[client]\nname = Someone\n[controls]\n") + c.controls);
        EXPECT_EQ(config_key(BINDING_FIRE)->key, c.fire) << c.name;
        EXPECT_EQ(config_key(BINDING_AIM)->key, c.aim) << c.name;
        EXPECT_EQ(config_key(BINDING_JUMP)->key, GLFW_KEY_SPACE) << c.name;
        ASSERT_TRUE(config_save());
        const std::string text = read_text("config.ini");
        // Keys are padded with spaces to 31 columns before the "= ", and lines end in CR LF, so
        // the search text has to reproduce the padding exactly.
        EXPECT_NE(text.find("fire                           = " + std::string(c.fire_line) + "\r\n"), std::string::npos)
            << c.name << "\n" << text;
        EXPECT_NE(text.find("aim                            = " + std::string(c.aim_line) + "\r\n"), std::string::npos)
            << c.name;
        load(text);
        EXPECT_EQ(config_key(BINDING_FIRE)->key, c.fire) << c.name << ": read back";
        EXPECT_EQ(config_key(BINDING_AIM)->key, c.aim) << c.name << ": read back";
    }
    char name[32];
    window_keyname(left, name, sizeof name);
    EXPECT_STREQ(name, "LEFT MOUSE");
    window_keyname(window_mouse_key(4), name, sizeof name);
    EXPECT_STREQ(name, "MOUSE 5");
}

// Category counts before name: by name alone chat_global would come ahead of cube_color_down, yet
// it stands at index 5, after the five Block bindings. The 11 fixed bindings have an empty
// config_name and the other 35 can be named in the file, 46 in all.
TEST_F(Config, BindingsAreSortedByCategoryThenName) {
    load("");
    ASSERT_EQ(list_size(&config.key_bindings), 46);
    std::vector<std::string> named;
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        KeyBinding* b = (KeyBinding*)list_get(&config.key_bindings, i);
        if (i < 11)
            EXPECT_STREQ(b->config_name, "") << "fixed bindings come first";
        else
            named.push_back(b->config_name);
    }
    ASSERT_EQ(named.size(), 35u);
    EXPECT_EQ(named.front(), "cube_color_down");
    EXPECT_EQ(named[5], "chat_global");  // Game follows Block
    EXPECT_EQ(named.back(), "tool_spade");
}

// The second argument gives the direction: 0 turns a key code into binding ids, 1 turns a binding
// id into key codes. The result is the number of matches, 0 when nothing is bound. An unknown id
// makes config_key() return null.
TEST_F(Config, TranslateFindsEveryBindingOfAKeyOrAnId) {
    load("");
    int out[8];
    ASSERT_EQ(config_key_translate(GLFW_KEY_LEFT_SHIFT, 0, out), 2);
    EXPECT_EQ(out[0], BINDING_SHIFT);
    EXPECT_EQ(out[1], BINDING_SPRINT);
    // With a null output array the matches are only counted.
    ASSERT_EQ(config_key_translate(GLFW_KEY_V, 0, nullptr), 2);
    ASSERT_EQ(config_key_translate(BINDING_YES, 1, out), 2);
    // The order of two keys bound to the same id is left open, so both orders pass.
    EXPECT_TRUE((out[0] == GLFW_KEY_Y && out[1] == GLFW_KEY_Z) || (out[0] == GLFW_KEY_Z && out[1] == GLFW_KEY_Y));
    EXPECT_EQ(config_key_translate(GLFW_KEY_F10, 0, out), 0);
    EXPECT_EQ(config_key(99), nullptr);
}

// One text covers the grammar: a byte order mark is skipped, ; and # start comment lines, and a
// colon separates as well as an equals sign. A semicolon begins an inline comment only after a
// space, so A;B stays whole. A line without a separator is dropped and reading goes on. An
// indented line after a key repeats that key with a new value, while the indented vol directly
// under its header is an ordinary key.
TEST_F(Config, IniGrammarOfTheParser) {
    load("\xEF\xBB\xBF; comment\n# another\n[client]\n  vol : 4 ; inline\nname=A;B\nbroken line\n[foreign]\nkey = "
         "first\n  second\n");
    EXPECT_EQ(settings.volume, 4);
    EXPECT_STREQ(settings.name, "A;B");
    EXPECT_EQ(entries(), (std::vector<std::string>{"client/vol=4", "client/name=A;B", "foreign/key=first",
                                                   "foreign/key=second"}));
}

// Section and key names keep 31 of their 40 letters, while the 40-letter value is kept whole. The
// address also contains colons, which must not be taken for separators once the equals sign has
// been found.
TEST_F(Config, LongNamesAreCutTo31AndValuesKeepAWebAddress) {
    std::string key(40, 'k'), value(40, 'v');
    load("[" + std::string(40, 's') + "]\n" + key + " = " + value + "\n");
    ConfigEntry* e = (ConfigEntry*)list_get(&config.entries, 0);
    EXPECT_EQ(std::string(e->section), std::string(31, 's'));
    EXPECT_EQ(std::string(e->key), std::string(31, 'k'));
    EXPECT_EQ(std::string(e->value), value);
    // A long address survives a save and a reload whole.
    std::string url = "http://127.0.0.1:40123/" + std::string(120, 'p') + "/servers.json";
    load("[client]\nserver_list_url = " + url + "\nlan_discovery_address = 127.0.0.1\n");
    EXPECT_EQ(std::string(settings.server_list_url), url);
    EXPECT_STREQ(settings.lan_address, "127.0.0.1");
    config_save();
    // Putting the defaults back first proves that the values checked after the reload came from
    // the file and not from memory.
    settings = config_defaults();
    EXPECT_STREQ(settings.lan_address, "255.255.255.255");
    config_reload();
    EXPECT_EQ(std::string(settings.server_list_url), url);
    EXPECT_STREQ(settings.lan_address, "127.0.0.1");
}

// Saving updates known keys where they stand and leaves foreign entries alone, so the order
// client, foreign, controls survives. The new values come from settings: vol was read as 3 but is
// written as 6, and fullscreen 1 is written as windowed = 0.
TEST_F(Config, SaveRoundTripKeepsForeignSectionsAndLayout) {
    load("[client]\nvol = 3\n[foreign]\nkeep_me = yes please\n[controls]\njump = 74\n");
    settings.volume = 6;
    settings.fullscreen = 1;
    config_save();
    std::string text = read_text("config.ini");
    // rfind with position 0 can match only at the very start, so this checks that the file begins
    // with an empty line and the client header.
    EXPECT_EQ(text.rfind("\r\n[client]\r\nvol                            = 6\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n[foreign]\r\nkeep_me                        = yes please\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n[controls]\r\njump                           = 74\r\n"), std::string::npos);
    EXPECT_NE(text.find("windowed                       = 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("camera_fov                     = 70.000000\r\n"), std::string::npos);
    EXPECT_NE(text.find("mouse_sensitivity              = 5.000000\r\n"), std::string::npos);
    // New client keys go to the end of the list, under a second client header.
    EXPECT_NE(text.find("\r\n[client]\r\nname                           = DEV_CLIENT\r\n"), std::string::npos);

    Settings saved = settings;
    load(text);
    EXPECT_EQ(settings.volume, 6);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(config_key(BINDING_JUMP)->key, 74);
    // The comparison covers the whole structure, including the bytes behind the end of each text,
    // so a reload must leave those the same too.
    EXPECT_EQ(memcmp(&saved, &settings, sizeof saved), 0);
    config_save();
    EXPECT_EQ(read_text("config.ini"), text) << "a second save changes nothing";
}

// With no controls section in the file, saving adds the 35 named bindings in list order under a
// single header.
TEST_F(Config, SaveWithoutControlsAppendsOneSortedSection) {
    load("[client]\nname = Someone\n");
    config_save();
    std::string text = read_text("config.ini");
    size_t controls = text.find("\r\n[controls]\r\n");
    ASSERT_NE(controls, std::string::npos);
    // The search starts just past the opening bracket of the header already found, so a match
    // could only be a second one.
    EXPECT_EQ(text.find("[controls]", controls + 3), std::string::npos);
    // The header with its line ends is 2 + 10 + 2 = 14 characters long. Each line with a two-digit
    // key is 31 + 2 + 2 + 2 = 37, the length used for the last one below.
    std::string section = text.substr(controls + 14);
    EXPECT_EQ(section.rfind("cube_color_down                = 264\r\n", 0), 0u) << section;
    EXPECT_GE(section.size(), 37u);
    EXPECT_EQ(section.substr(section.size() - 37), "tool_spade                     = 49\r\n");
    EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 35);
}

// A key of 31 letters fills the whole column, so the equals sign follows it directly.
TEST_F(Config, LongKeysGetNoPadding) {
    std::string key(31, 'x');
    load("[foreign]\n" + key + " = 1\n");
    config_save();
    EXPECT_NE(read_text("config.ini").find("\r\n[foreign]\r\n" + key + "= 1\r\n"), std::string::npos);
}

// config_set() looks a key up by name alone, so the foreign vol becomes 9 because it comes first
// and the client one stays 2. A key found nowhere is appended under client.
TEST_F(Config, SetChangesTheFirstEntryOfAKeyInAnySection) {
    load("[foreign]\nvol = 1\n[client]\nvol = 2\n");
    config_set("vol", "9");
    config_set("brand_new", "x");
    EXPECT_EQ(entries(), (std::vector<std::string>{"foreign/vol=9", "client/vol=2", "client/brand_new=x"}));
}

// The rows point into config.edited rather than settings, so a change made through the table does
// not touch the live values by itself. Row positions are fixed here by index, which means that
// inserting a setting shifts the numbers below. The maximum of 15 for the name equals the length
// the reader cuts it to.
TEST_F(Config, SettingsTableRowsPointIntoTheEditedCopy) {
    load("");
    ASSERT_EQ(list_size(&config.settings_table), 24);
    SettingsEntry* first = (SettingsEntry*)list_get(&config.settings_table, 0);
    EXPECT_EQ(first->target, (void*)config.edited.name);
    EXPECT_EQ(first->kind, SETTINGS_TEXT);
    EXPECT_EQ(first->max, 15);
    SettingsEntry* vsync = (SettingsEntry*)list_get(&config.settings_table, 6);
    EXPECT_STREQ(vsync->label, "V-Sync");
    EXPECT_EQ(vsync->target, (void*)&config.edited.vsync);
    EXPECT_EQ(vsync->preset_count, 5);
    EXPECT_EQ(vsync->presets[4], 240);
    SettingsEntry* fps = (SettingsEntry*)list_get(&config.settings_table, 15);
    EXPECT_STREQ(fps->help, "Show current fps and ping ingame");
    SettingsEntry* last = (SettingsEntry*)list_get(&config.settings_table, 17);
    EXPECT_STREQ(last->label, "Show news");
    EXPECT_EQ(((SettingsEntry*)list_get(&config.settings_table, 18))->target, (void*)&config.edited.demo_record);
    EXPECT_EQ(((SettingsEntry*)list_get(&config.settings_table, 19))->target, (void*)&config.edited.hit_marker);
    EXPECT_EQ(((SettingsEntry*)list_get(&config.settings_table, 23))->target, (void*)&config.edited.menu_fps);
    // A second reload rebuilds the lists instead of growing them.
    config_reload();
    EXPECT_EQ(list_size(&config.settings_table), 24);
    EXPECT_EQ(list_size(&config.key_bindings), 46);
}

// The three view switches go back to 0, while jump, which follows a held key, keeps its state.
TEST_F(Config, ResetClearsOnlyToggleStates) {
    load("");
    key_state[BINDING_VIEW_MAP] = 1;
    key_state[BINDING_HIDE_HUD] = 1;
    key_state[BINDING_NETWORK_STATS] = 1;
    key_state[BINDING_JUMP] = 1;
    config_key_reset_togglestates();
    EXPECT_EQ(key_state[BINDING_VIEW_MAP], 0);
    EXPECT_EQ(key_state[BINDING_HIDE_HUD], 0);
    EXPECT_EQ(key_state[BINDING_NETWORK_STATS], 0);
    EXPECT_EQ(key_state[BINDING_JUMP], 1);
}

TEST_F(Config, ShippedDefaultFileMatchesTheBuiltInDefaults) {
    load(read_text(HEXCAIRN_SOURCE_DIR "/resources/config.ini"));
    Settings defaults = config_defaults();
    EXPECT_EQ(memcmp(&defaults, &settings, sizeof defaults), 0);
    // Every named binding is listed, each with its default key.
    int listed = 0;
    for (int i = 0; i < list_size(&config.entries); i++) {
        ConfigEntry* e = (ConfigEntry*)list_get(&config.entries, i);
        if (strcmp(e->section, "controls")) continue;
        listed++;
        // Entries are matched to bindings by name, and config_binding_read() turns the text of the
        // value into the key code to compare.
        for (int b = 0; b < list_size(&config.key_bindings); b++) {
            KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, b);
            int key = -1;
            if (!strcmp(binding->config_name, e->key)) {
                EXPECT_TRUE(config_binding_read(e->value, &key)) << e->key;
                EXPECT_EQ(binding->key, key) << e->key;
            }
        }
    }
    EXPECT_EQ(listed, 35);
}

// EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
// program. The new folder holds no config.ini, which is what makes the reload fail.
TEST(ConfigDeathTest, MissingFileIsFatal) {
    TempFolder folder;
    WorkingDirectory cwd(folder.path);
    EXPECT_EXIT(config_reload(), testing::ExitedWithCode(1), "FATAL .*ERROR: failed to open 'config.ini', exiting");
}

}  // namespace

/*
 * Drives the menu screens by label and by raw key and button events, then checks where a value
 * ended up: config.edited (the copy being edited), settings (the live values) or config.ini on
 * disk. Tests begin on the settings screen, in a temporary folder loaded from config_text. A
 * lookup by label reads what drawn frames have marked, so frames must run between a change and the
 * check of what is on screen. The config, the settings, the active screen and the connection are
 * globals, so a test has to begin from, or put back, a known state.
 */
#include "net/connection.h"
#include "ui/run.h"
#include "ui/settings.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>

#include "app/main.h"
#include "core/config.h"
#include "core/window.h"
#include "net/network.h"
#include "ui/game_input.h"
#include "ui/hud_game.h"
#include "ui/menu_prompt.h"
#include "ui/ui_driver.h"

namespace {

// The values feed later checks: volume 10 is the live value that edits are compared with, jump =
// 32 is GLFW_KEY_SPACE, and the [foreign] section belongs to no setting, so a save can be checked
// for keeping it.
const char* const config_text =
    "[client]\nvol = 10\nmouse_sensitivity = 0.002\n[foreign]\nkeep_me = yes please\n[controls]\njump = 32\n";

// Member order matters: run writes and loads config.ini in its temporary folder before SetUp
// starts the screens. The member also hides the global run inside the tests, which is why they
// write ::run for the program's state.
struct Menus : ::testing::Test {
    UiFolder run{config_text};
    UiDriver ui;
    void SetUp() override {
        main_hooks_install();  // keys reach the screens as the program wires the window
        hud_init();
        hud_switch(&hud_settings);
        // Clicks find their target by the marks of drawn frames, so the screen has to be drawn
        // before the first lookup.
        ui.frames(2);
    }
    // The input state is global; emptying it keeps keys or clicks of one test from reaching the
    // next.
    void TearDown() override { hud_ui_input = {}; }
    // Shift and a click on the row's value make it a text field; the text and Enter set it.
    void enter(const char* row, const std::string& text) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(ui.click(row, true)) << row;
        ImGuiContext* context = hud_active->ui_context;
        // Sixteen backspaces empty a field of up to 16 characters; a longer value would keep its
        // beginning and the new text would be added to it.
        for (int i = 0; i < 16; i++) {
            hud_ui_input.key_down(context, IMUI_KEY_BACKSPACE);
            hud_ui_input.key_up(context, IMUI_KEY_BACKSPACE);
        }
        // Dear ImGui's event queue by default takes the press and the release of one key in
        // separate frames, so 16 pairs can need 32 frames. With 34 the field is empty before the
        // typing starts.
        ui.frames(34);
        ui.type(text);
    }
    // Finds a binding by its name in config.ini with a linear search and returns the list's own
    // entry, or nullptr for an unknown name. The tests dereference the result directly, so pass a
    // name that exists.
    KeyBinding* binding(const char* config_name) {
        for (int i = 0; i < list_size(&config.key_bindings); i++) {
            KeyBinding* b = (KeyBinding*)list_get(&config.key_bindings, i);
            if (!strcmp(b->config_name, config_name)) return b;
        }
        return nullptr;
    }
};

TEST_F(Menus, EditsSurviveATabSwitchUntilAppliedOrDiscarded) {
    enter("Volume", "3");
    EXPECT_EQ(config.edited.volume, 3);
    EXPECT_EQ(settings.volume, 10) << "not applied yet";
    ASSERT_TRUE(ui.click("Controls"));
    ASSERT_TRUE(ui.click("Settings"));
    EXPECT_EQ(config.edited.volume, 3) << "the edit survives the tab switch";
    ASSERT_TRUE(ui.click("Discard"));
    EXPECT_EQ(config.edited.volume, 10);
    EXPECT_FALSE(settings_edited());
    // Without edits the copy follows the live settings changed meanwhile (the volume keys).
    settings.volume = 7;
    // Leaving and reopening the tab is where an unedited copy has to take up the live 7. With an
    // edit pending, as with the 3 above, the same trip must leave the copy alone.
    ASSERT_TRUE(ui.click("Controls"));
    ASSERT_TRUE(ui.click("Settings"));
    EXPECT_EQ(config.edited.volume, 7);
}

TEST_F(Menus, ApplySaysWhetherItSaved) {
    enter("Volume", "4");
    EXPECT_TRUE(settings_apply());
    EXPECT_FALSE(settings_edited());
    // A config.ini that cannot be written: the apply says why.
    std::filesystem::remove("config.ini");
    // A directory at the file's path makes opening it for writing fail whatever the user's rights,
    // which a read-only file would not do for root. The file has to be removed first, since
    // create_directory does not replace it. The message checked below is the system's text for
    // EISDIR.
    std::filesystem::create_directory("config.ini");
    EXPECT_FALSE(settings_apply());
    EXPECT_STREQ(config.save_error, "Is a directory");
}

TEST_F(Menus, WindowSizeIsAPresetOrCustom) {
    ImVec4 r;
    // config_text gives no window size, so the screen starts from the defaults.
    EXPECT_FALSE(ui.rect("Game width", &r)) << "800 x 600 is a preset: no number boxes";
    ASSERT_TRUE(ui.click("Window size"));
    ASSERT_TRUE(ui.click("1280 x 720"));
    EXPECT_EQ(config.edited.window_width, 1280);
    EXPECT_EQ(config.edited.window_height, 720);
    ASSERT_TRUE(ui.click("Window size"));
    // Custom is chosen while the edited size is 1280 x 720, itself a preset, so the boxes must
    // appear because of the choice and not because the numbers match no preset.
    ASSERT_TRUE(ui.click("Custom"));
    EXPECT_TRUE(ui.rect("Game width", &r));
    EXPECT_TRUE(ui.rect("Game height", &r));
    // The lookup gives the preset's index, or -1 when none matches. For a match only the sign is
    // checked, so presets can be reordered without touching this test.
    EXPECT_EQ(settings_size_preset(1000, 700), -1);
    EXPECT_EQ(settings_size_preset(1920, 1080) >= 0, true);
}

// Help opens in a popup inside the 800 x 600 window and Escape closes it (not the screen); the
// driver workarounds have a section of their own.
TEST_F(Menus, HelpClosesWithEscapeAndStaysInTheWindow) {
    // A click goes to the marked position even if that lies below the window, so lower rows are
    // scrolled up first. reveal stops once the item's bottom edge is above 560, the height of 600
    // less 40.
    ASSERT_TRUE(ui.reveal("Multisamples help"));
    ASSERT_TRUE(ui.click("Multisamples help"));
    ImVec4 r;
    ASSERT_TRUE(ui.rect("Help popup", &r));
    // A mark holds left, top, width and height, so x + z is the right edge and y + w the bottom
    // one.
    EXPECT_LE(r.x + r.z, 800.0f);
    EXPECT_LE(r.y + r.w, 600.0f);
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    ui.frames(2);
    EXPECT_FALSE(ui.rect("Help popup", &r));
    EXPECT_EQ(hud_active, &hud_settings);
    ImVec4 fog;
    ASSERT_TRUE(ui.reveal("Smooth fog"));
    // Both rectangles are read after the scrolling with no frame in between, so they belong to the
    // same scroll position and can be compared.
    ASSERT_TRUE(ui.rect("Driver workarounds", &r));
    ASSERT_TRUE(ui.rect("Smooth fog", &fog));
    EXPECT_GT(fog.y, r.y) << "under its own header";
}

TEST_F(Menus, NumberBoxesKeepTheirBounds) {
    // Negative input ends at 0, a whole-number box rounds (1024.6 becomes 1025), and the other
    // boxes keep their fraction. Expected values are floats for all rows; those for the width are
    // whole, so the cast to int below loses nothing.
    struct {
        const char* row;
        const char* text;
        float expected;
    } cases[] = {
        {"Game width", "-5", 0},
        {"Game width", "1024.6", 1025},
        {"Mouse sensitivity", "0.05", 0.05f},
        {"Mouse sensitivity", "-1", 0},
        {"Camera FOV", "85.5", 85.5f},
    };
    // Game width has no box while a preset is selected, so Custom has to come before the cases.
    ASSERT_TRUE(ui.click("Window size"));
    ASSERT_TRUE(ui.click("Custom"));
    for (const auto& c : cases) {
        enter(c.row, c.text);
        if (!strcmp(c.row, "Game width")) {
            EXPECT_EQ(config.edited.window_width, (int)c.expected) << c.text;
        } else if (!strcmp(c.row, "Mouse sensitivity")) {
            EXPECT_FLOAT_EQ(config.edited.mouse_sensitivity, c.expected) << c.text;
        } else {
            EXPECT_FLOAT_EQ(config.edited.camera_fov, c.expected) << c.text;
        }
    }
    // A half goes up to 3, not to the even neighbour 2, and -0.4 gives 0.
    EXPECT_EQ(settings_number_value(2.5f), 3);
    EXPECT_EQ(settings_number_value(-0.4f), 0);
}

TEST_F(Menus, ApplyWritesAConfigThatReadsBackTheSame) {
    enter("Volume", "3");
    enter("Name", "Deckard");
    ASSERT_TRUE(ui.click("Apply changes"));
    EXPECT_EQ(settings.volume, 3);
    EXPECT_STREQ(settings.name, "Deckard");
    std::string text = read_text("config.ini");
    // The save writes foreign entries in its own layout too: config_text had single spaces and a
    // bare newline, the file has a padded name and a CRLF line end.
    EXPECT_NE(text.find("keep_me                        = yes please\r\n"), std::string::npos) << text;
    // The live values are overwritten with defaults first, so the 3 and the name found after the
    // reload must have come from the file.
    settings = config_defaults();
    config_reload();
    EXPECT_EQ(settings.volume, 3);
    EXPECT_STREQ(settings.name, "Deckard");
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.002f) << "untouched values keep their precision";
}

TEST_F(Menus, ClickingAKeyAndPressingTheNewOneRebindsAndSaves) {
    ASSERT_TRUE(ui.click("Controls"));
    ui.frames(2);
    ASSERT_TRUE(ui.reveal("Jump"));
    ASSERT_TRUE(ui.click("Jump"));
    // pending_rebind is an index into config.key_bindings, so 0 is a valid binding and -1 means
    // that none is waiting.
    EXPECT_GE(::run.pending_rebind, 0);
    // ui.click feeds the widgets directly and does not pass window_on_mouse_button, so this click
    // cancels instead of binding the left button. The mouse test below takes the window's route,
    // where the same click is bound.
    ASSERT_TRUE(ui.click("Jump"));
    EXPECT_EQ(::run.pending_rebind, -1) << "a second click cancels";
    ASSERT_TRUE(ui.click("Jump"));
    key_dispatch(nullptr, GLFW_KEY_F, 0, GLFW_PRESS, 0);
    // Read between press and release: the new key must be on disk already, and the release must
    // leave the text as it was.
    std::string saved = read_text("config.ini");
    key_dispatch(nullptr, GLFW_KEY_F, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(::run.pending_rebind, -1);
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_F);
    EXPECT_EQ(read_text("config.ini"), saved) << "written once, on the press";
    // GLFW's codes for letters equal their ASCII capitals, so F is saved as 70.
    EXPECT_NE(saved.find("jump                           = 70\r\n"), std::string::npos);
    EXPECT_NE(saved.find("keep_me"), std::string::npos);
    config_reload();
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_F);
}

// A rebind takes a mouse button as the window delivers it: the button becomes the binding, is
// saved as such, and its click on the button under the cursor does not ask for a rebind again.
TEST_F(Menus, ARebindTakesAMouseButtonAndItsClickStaysThere) {
    ASSERT_TRUE(ui.click("Controls"));
    ui.frames(2);
    ASSERT_TRUE(ui.reveal("Fire"));
    ImVec4 r;
    ASSERT_TRUE(ui.rect("Fire", &r));
    // As the window delivers a button: where the cursor is, to the bindings, then the widgets.
    auto press_on = [&](const char* label, int button) {
        ImVec4 at;
        ASSERT_TRUE(ui.rect(label, &at)) << label;
        // The button event carries no position, so the cursor is put on the middle of the item
        // first. The frames between press and release let the widgets see the button held.
        mouse(nullptr, at.x + at.z / 2, at.y + at.w / 2);
        window_on_mouse_button(nullptr, button, GLFW_PRESS, 0);
        ui.frames(2);
        window_on_mouse_button(nullptr, button, GLFW_RELEASE, 0);
        ui.frames(4);
    };
    // Mouse buttons share the key field with keyboard keys; window_mouse_key turns a button number
    // into the value stored there.
    EXPECT_EQ(binding("fire")->key, window_mouse_key(GLFW_MOUSE_BUTTON_LEFT));
    press_on("Fire", GLFW_MOUSE_BUTTON_LEFT);
    ASSERT_GE(::run.pending_rebind, 0) << "a left click on a key's button asks for its new key";
    press_on("Fire", GLFW_MOUSE_BUTTON_LEFT);
    EXPECT_EQ(::run.pending_rebind, -1) << "the button taken is not also a click asking again";
    EXPECT_EQ(binding("fire")->key, window_mouse_key(GLFW_MOUSE_BUTTON_LEFT));
    EXPECT_NE(read_text("config.ini").find("fire                           = mouse1\r\n"), std::string::npos);

    press_on("Fire", GLFW_MOUSE_BUTTON_LEFT);
    ASSERT_GE(::run.pending_rebind, 0);
    press_on("Fire", GLFW_MOUSE_BUTTON_MIDDLE);
    EXPECT_EQ(::run.pending_rebind, -1);
    EXPECT_EQ(binding("fire")->key, window_mouse_key(GLFW_MOUSE_BUTTON_MIDDLE));
    // The file counts buttons from one, GLFW from zero: left is 0 and saved as mouse1, middle is 2
    // and saved as mouse3.
    EXPECT_NE(read_text("config.ini").find("fire                           = mouse3\r\n"), std::string::npos);
    char keys[96];
    // The help returns the action's label and writes the bound keys into the caller's buffer. Row
    // 2 still shows the right button, untouched by the rebind of row 1.
    EXPECT_STREQ(hud_game_controls_help(1, keys, sizeof keys), "Fire");
    EXPECT_STREQ(keys, "MIDDLE MOUSE") << "the game's controls help shows the binding";
    hud_game_controls_help(2, keys, sizeof keys);
    EXPECT_STREQ(keys, "RIGHT MOUSE");

    // Fire's button taken for aim too shows as a conflict, as keys do.
    press_on("Aim", GLFW_MOUSE_BUTTON_LEFT);
    // The index is kept now because taking the button sets pending_rebind back to -1, and the
    // conflict check needs it afterwards.
    const int aim = ::run.pending_rebind;
    ASSERT_GE(aim, 0);
    press_on("Aim", GLFW_MOUSE_BUTTON_MIDDLE);
    EXPECT_EQ(binding("aim")->key, window_mouse_key(GLFW_MOUSE_BUTTON_MIDDLE));
    EXPECT_GE(config_binding_conflict(aim), 0);
}

TEST_F(Menus, CollapsingACategoryHidesOnlyItsBindings) {
    ASSERT_TRUE(ui.click("Controls"));
    ui.frames(2);
    ImVec4 r;
    // Rows are marked even when they lie outside the visible part, so rect needs no reveal here;
    // it fails only once the row is no longer drawn, as after the collapse.
    ASSERT_TRUE(ui.rect("Jump", &r));
    ASSERT_TRUE(ui.click("Movement"));
    EXPECT_FALSE(ui.rect("Jump", &r));
    EXPECT_FALSE(ui.rect("Forward", &r));
    EXPECT_TRUE(ui.rect("Chat", &r));
    EXPECT_TRUE(ui.rect("Reload", &r));
}



TEST_F(Menus, FirstStartAsksForANameAndSavesIt) {
    menu_prompt_ask_name();
    ui.frames(2);
    ImVec4 r;
    ASSERT_TRUE(ui.rect("Choose your player name", &r));
    // Nothing is clicked before the typing, so the prompt itself has to put the focus in its name
    // field.
    ui.type(std::string(CONFIG_DEFAULT_NAME));  // the default is no choice
    EXPECT_TRUE(menu_prompt_name_wanted());
    // The refused default name has to be erased before another is typed, with the same counts of
    // keys and frames as in enter.
    for (int i = 0; i < 16; i++) {
        hud_ui_input.key_down(hud_active->ui_context, IMUI_KEY_BACKSPACE);
        hud_ui_input.key_up(hud_active->ui_context, IMUI_KEY_BACKSPACE);
    }
    ui.frames(34);
    ui.type("  Newbie ");
    EXPECT_FALSE(menu_prompt_name_wanted());
    EXPECT_FALSE(ui.rect("Choose your player name", &r));
    EXPECT_STREQ(settings.name, "Newbie");
    EXPECT_NE(read_text("config.ini").find("name                           = Newbie\r\n"), std::string::npos);

    // Covers trimming, dropped control characters, the length limit, and an empty result for input
    // that is no choice. The literal with \x7f is split because the hex escape would otherwise
    // take in the c that follows.
    const struct {
        const char* typed;
        const char* kept;
    } names[] = {{"  Ann  ", "Ann"}, {"a\tb\x7f" "c", "abc"}, {"abcdefghijklmnopqrst", "abcdefghijklmno"},
                 {"   ", ""}, {CONFIG_DEFAULT_NAME, ""}, {"", ""}};
    for (const auto& n : names) {
        // Room for 15 characters and the terminator, so the 20 letters above are cut after the o.
        char kept[16];
        menu_prompt_clean_name(n.typed, kept);
        EXPECT_STREQ(kept, n.kept) << n.typed;
    }
}

TEST_F(Menus, EscapeCancelsARebindAndIsNeverBound) {
    ASSERT_TRUE(ui.click("Controls"));
    ui.frames(2);
    ASSERT_TRUE(ui.reveal("Jump"));
    ASSERT_TRUE(ui.click("Jump"));
    ASSERT_GE(::run.pending_rebind, 0);
    // While a rebind waits, it must get the Escape before the screen does.
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(::run.pending_rebind, -1);
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_SPACE);
    EXPECT_EQ(hud_active, &hud_controls) << "the Escape that cancels does not also leave the screen";
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(hud_active, &hud_serverlist) << "a second Escape leaves for the browser";
}

// From the game's exit question the settings and controls open with the connection kept; the
// first tab then returns to the game, as Escape does.
TEST_F(Menus, SettingsAndControlsOpenInGameAndReturnToIt) {
    // Only the flag is set, no real connection is made; the menus then have a game to return to.
    connection.network.connected = 1;
    hud_switch(&hud_game);
    ::run.game_input.exit_question = 1;
    // O and K open the settings and the controls as answers to the exit question, so the question
    // has to be open before either key is sent.
    game_input_keyboard(0, 0, 0, GLFW_KEY_O);
    ASSERT_EQ(hud_active, &hud_settings);
    ui.frames(2);
    ImVec4 r;
    EXPECT_FALSE(ui.rect("Servers", &r)) << "the browser would end the connection";
    ASSERT_TRUE(ui.click("Game"));
    EXPECT_EQ(hud_active, &hud_game);
    ::run.game_input.exit_question = 1;
    game_input_keyboard(0, 0, 0, GLFW_KEY_K);
    ASSERT_EQ(hud_active, &hud_controls);
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(hud_active, &hud_game);
    EXPECT_EQ(::run.game_input.exit_question, 0) << "the Escape that left the menu does not ask again";
    // The connection outlives the test, so the flag is cleared to keep later tests from starting
    // as if in a game.
    connection.network.connected = 0;
}

TEST_F(Menus, QuitAsksFirstAndNoKeepsTheGameRunning) {
    ASSERT_TRUE(ui.click("Quit"));
    EXPECT_TRUE(menu_prompt_quit_open());
    ImVec4 r;
    EXPECT_TRUE(ui.rect("Quit yes", &r));
    // No frame runs before the check, so N must close the question during key_dispatch itself and
    // not when widgets are next drawn.
    key_dispatch(nullptr, GLFW_KEY_N, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_N, 0, GLFW_RELEASE, 0);
    EXPECT_FALSE(menu_prompt_quit_open());
    ASSERT_TRUE(ui.click("Quit"));
    ASSERT_TRUE(ui.click("Quit yes"));
    EXPECT_TRUE(window_should_close());
}

// A key bound to two actions shows as a conflict; "Reset to defaults" undoes every rebind and
// saves; the movement keys come first; the game's controls help names the keys bound now.
TEST_F(Menus, ControlsShowConflictsResetAndPutMovementFirst) {
    // The loaded bindings must be free of conflicts, or the one made below would prove nothing.
    for (int i = 0; i < list_size(&config.key_bindings); i++)
        EXPECT_EQ(config_binding_conflict(i), -1) << ((KeyBinding*)list_get(&config.key_bindings, i))->config_name;
    char keys[96];
    EXPECT_STREQ(hud_game_controls_help(0, keys, sizeof keys), "Movement");
    EXPECT_STREQ(keys, "W S A D");
    hud_game_controls_help(3, keys, sizeof keys);
    EXPECT_STREQ(keys, "1 2 3 4/Wheel");

    ASSERT_TRUE(ui.click("Controls"));
    ui.frames(2);
    ImVec4 movement, block;
    ASSERT_TRUE(ui.rect("Movement", &movement));
    ASSERT_TRUE(ui.rect("Block", &block));
    EXPECT_LT(movement.y, block.y);
    ASSERT_TRUE(ui.click("Forward"));
    key_dispatch(nullptr, GLFW_KEY_J, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_J, 0, GLFW_RELEASE, 0);
    hud_game_controls_help(0, keys, sizeof keys);
    // Only the first entry changes, so the order in the help is fixed by action, with forward
    // first.
    EXPECT_STREQ(keys, "J S A D") << "the help follows the rebind";
    ASSERT_TRUE(ui.click("Backward"));
    key_dispatch(nullptr, GLFW_KEY_J, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_J, 0, GLFW_RELEASE, 0);
    int forward = -1, backward = -1;
    for (int i = 0; i < list_size(&config.key_bindings); i++) {
        const KeyBinding* b = (const KeyBinding*)list_get(&config.key_bindings, i);
        if (!strcmp(b->config_name, "move_forward")) forward = i;
        if (!strcmp(b->config_name, "move_backward")) backward = i;
    }
    // The function returns the index of the other binding with the same key, so the two bindings
    // on J must name each other.
    EXPECT_EQ(config_binding_conflict(forward), backward);
    EXPECT_EQ(config_binding_conflict(backward), forward);
    ASSERT_TRUE(ui.click("Reset to defaults"));
    EXPECT_EQ(binding("move_forward")->key, GLFW_KEY_W);
    EXPECT_EQ(binding("move_backward")->key, GLFW_KEY_S);
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_SPACE);
    // W is 87 on disk. The reset is saved at once, without a click on "Apply changes".
    EXPECT_NE(read_text("config.ini").find("move_forward                   = 87\r\n"), std::string::npos);
}

}  // namespace

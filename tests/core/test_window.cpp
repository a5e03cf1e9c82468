/*
 * Feeds GLFW codes straight into the window layer's callbacks, mostly with a null window, and
 * checks what comes out the other side. The recording functions stand in for the active screen and
 * its widgets, and append one string per call to the shared list, so comparing that list checks
 * arguments, number of calls and order at once. Bindings, settings, key states, chat line and
 * active screen are globals, so the fixture resets them before its tests and puts the screen back
 * afterwards. The remaining tests call mapping, naming, resize and processor count functions
 * without the fixture.
 */
#include "core/window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "app/main.h"
#include "game/chat.h"
#include "game/game.h"
#include "support/core_fixtures.h"
#include "support/gl_context.h"
#include "ui/hud.h"
#include "ui/imui.h"
#include "ui/run.h"

namespace {

// Everything the active screen and its widget toolkit were handed.
std::vector<std::string> calls;

void record(const std::string& call) { calls.push_back(call); }

// The key is a binding id and the action keeps GLFW's numbers: pressing W gives "keyboard 1 1 0
// 87", binding 1, pressed, no Control, GLFW key 87. Control shows as its modifier bit 2, while
// Shift alone leaves that field 0.
void on_keyboard(int key, int action, int ctrl, int raw) {
    record("keyboard " + std::to_string(key) + " " + std::to_string(action) + " " + std::to_string(ctrl) + " " +
           std::to_string(raw));
}
// Here 0 is a press and 1 a release, the reverse of the keyboard record. The position is cut to
// whole numbers.
void on_button(double x, double y, int button, int action, int ctrl) {
    record("button " + std::to_string((int)x) + "," + std::to_string((int)y) + " " + std::to_string(button) + " " +
           std::to_string(action) + " " + std::to_string(ctrl));
}
// std::to_string prints a double with six decimals, hence "10.750000" in the expected lists.
void on_cursor(double x, double y) { record("cursor " + std::to_string(x) + "," + std::to_string(y)); }
void on_scroll(double dy) { record("scroll " + std::to_string(dy)); }

// The widgets take whole pixels, so a cursor at 10.75,20.25 is recorded as 10,20.
void ui_mouse_move(ImGuiContext*, int x, int y) { record("ui move " + std::to_string(x) + "," + std::to_string(y)); }
void ui_mouse_down(ImGuiContext*, int x, int y, int b) {
    record("ui down " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(b));
}
void ui_mouse_up(ImGuiContext*, int x, int y, int b) {
    record("ui up " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(b));
}
void ui_scroll(ImGuiContext*, int x, int y) { record("ui scroll " + std::to_string(x) + "," + std::to_string(y)); }
void ui_key_down(ImGuiContext*, int key) { record("ui keydown " + std::to_string(key)); }
void ui_key_up(ImGuiContext*, int key) { record("ui keyup " + std::to_string(key)); }
void ui_text(ImGuiContext*, const char* text) { record(std::string("ui text ") + text); }

// The default bindings, a screen that records its input and, for the widget cases, a widget
// context (never dereferenced by the window layer).
struct Input : ::testing::Test {
    TempFolder folder;
    // Value-initialised, so the widget context starts null and only the screen's own callbacks are
    // reached until with_widgets() is called.
    Hud screen{};
    Hud* previous = nullptr;
    void SetUp() override {
        main_hooks_install();  // the window hands its input on as the program wires it
        {
            // The bindings are global and one test rebinds the fire action, so the configuration
            // is read again for each test, from an empty file in the temporary folder.
            WorkingDirectory cwd(folder.path);
            write_text("config.ini", "");
            config_reload();
        }
        settings = config_defaults();
        // Toggled keys stay set after their release; a map view left on by one test would make the
        // first press in another turn it off.
        memset(key_state, 0, sizeof key_state);
        game.chat.input_active = 0;
        game.chat.input[0] = 0;
        calls.clear();
        screen.keyboard = on_keyboard;
        screen.mouse_button = on_button;
        screen.cursor_move = on_cursor;
        screen.scroll = on_scroll;
        // The screen is a member of the fixture and dies with it, so the global pointer must be
        // put back in TearDown or it would dangle.
        previous = hud_active;
        hud_active = &screen;
        // Filled by position. Several neighbours share a signature, such as button down and up or
        // key down and up, so swapping them would still compile and only show in the recorded
        // names.
        hud_ui_input = {ui_mouse_move, ui_mouse_down, ui_mouse_up, ui_scroll, ui_key_down, ui_key_up, ui_text, nullptr};
    }
    void TearDown() override {
        hud_active = previous;
        hud_ui_input = {};
    }
    // Any non-null pointer will do: the recorders ignore their context argument, and the screen's
    // own address is at hand.
    void with_widgets() { screen.ui_context = reinterpret_cast<ImGuiContext*>(&screen); }
};

// Three button numberings meet here. The right button is 1 in GLFW, becomes 2 for the screen, and
// is turned back into 1 for the widgets.
TEST(WindowMapping, TablesOfTheDispatch) {
    EXPECT_EQ(window_map_key_action(GLFW_RELEASE), 1);
    EXPECT_EQ(window_map_key_action(GLFW_PRESS), 0);
    EXPECT_EQ(window_map_key_action(GLFW_REPEAT), 2);
    EXPECT_EQ(window_map_mouse_button(GLFW_MOUSE_BUTTON_LEFT), 0);
    EXPECT_EQ(window_map_mouse_button(GLFW_MOUSE_BUTTON_RIGHT), 2);
    EXPECT_EQ(window_map_mouse_button(GLFW_MOUSE_BUTTON_MIDDLE), 1);
    // A button other than the main three falls back to 0, the same number as the left one.
    EXPECT_EQ(window_map_mouse_button(GLFW_MOUSE_BUTTON_4), 0);
    EXPECT_EQ(window_map_mouse_action(GLFW_PRESS), 0);
    EXPECT_EQ(window_map_mouse_action(GLFW_RELEASE), 1);
    // -1 marks an action that is not passed on as a button event.
    EXPECT_EQ(window_map_mouse_action(GLFW_REPEAT), -1);
    EXPECT_EQ(hud_ui_mouse_button(0), IMUI_BUTTON_LEFT);
    EXPECT_EQ(hud_ui_mouse_button(1), IMUI_BUTTON_MIDDLE);
    EXPECT_EQ(hud_ui_mouse_button(2), IMUI_BUTTON_RIGHT);
    EXPECT_EQ(hud_ui_key(BINDING_ENTER), 16);
    EXPECT_EQ(hud_ui_key(BINDING_BACKSPACE), 8);
    EXPECT_EQ(hud_ui_key(BINDING_SHIFT), 1);
    // 0 means the binding has no widget key.
    EXPECT_EQ(hud_ui_key(BINDING_JUMP), 0);
    EXPECT_EQ(hud_ui_edit_key(GLFW_KEY_LEFT), IMUI_KEY_LEFT);
    EXPECT_EQ(hud_ui_edit_key(GLFW_KEY_DELETE), IMUI_KEY_DELETE);
    EXPECT_EQ(hud_ui_edit_key(GLFW_KEY_A), IMUI_KEY_NONE);
}

TEST_F(Input, ToggleFlipsOnPressIgnoresReleaseAndStaysWhileChatting) {
    key_dispatch(nullptr, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(window_key_down(BINDING_VIEW_MAP));
    key_dispatch(nullptr, GLFW_KEY_M, 0, GLFW_RELEASE, 0);
    EXPECT_TRUE(window_key_down(BINDING_VIEW_MAP));
    key_dispatch(nullptr, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(window_key_down(BINDING_VIEW_MAP));
    game.chat.input_active = 1;
    key_dispatch(nullptr, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    // The view was off before this press, so an accepted toggle would have turned it on.
    EXPECT_FALSE(window_key_down(BINDING_VIEW_MAP));
}

TEST_F(Input, HeldKeyIsDownUntilReleasedAndRepeatChangesNothing) {
    key_dispatch(nullptr, GLFW_KEY_W, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(window_key_down(BINDING_MOVE_FORWARD));
    key_dispatch(nullptr, GLFW_KEY_W, 0, GLFW_REPEAT, 0);
    EXPECT_TRUE(window_key_down(BINDING_MOVE_FORWARD));
    key_dispatch(nullptr, GLFW_KEY_W, 0, GLFW_RELEASE, 0);
    EXPECT_FALSE(window_key_down(BINDING_MOVE_FORWARD));
    EXPECT_EQ(calls, (std::vector<std::string>{"keyboard 1 1 0 87", "keyboard 1 2 0 87", "keyboard 1 0 0 87"}));
    // Ids outside the table, on either side, read as not pressed.
    EXPECT_FALSE(window_key_down(-1));
    EXPECT_FALSE(window_key_down(1000));
}

TEST_F(Input, DoublyBoundShiftSetsBothAndReachesTheScreenTwice) {
    key_dispatch(nullptr, GLFW_KEY_LEFT_SHIFT, 0, GLFW_PRESS, GLFW_MOD_SHIFT);
    EXPECT_TRUE(window_key_down(BINDING_SPRINT));
    EXPECT_TRUE(window_key_down(BINDING_SHIFT));
    // One physical key yields one record per binding, both with the same raw key 340.
    EXPECT_EQ(calls, (std::vector<std::string>{"keyboard 42 1 0 340", "keyboard 7 1 0 340"}));
}

TEST_F(Input, UnboundKeyReachesTheScreenOnceWithIdZero) {
    key_dispatch(nullptr, GLFW_KEY_F10, 0, GLFW_PRESS, GLFW_MOD_CONTROL);
    EXPECT_EQ(calls, (std::vector<std::string>{"keyboard 0 1 2 299"}));
}

TEST_F(Input, TextFieldKeysAndPasteFeedTheWidgets) {
    with_widgets();
    key_dispatch(nullptr, GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_REPEAT, 0);
    key_dispatch(nullptr, GLFW_KEY_ENTER, 0, GLFW_RELEASE, 0);
    // For keys the widgets come before the screen, the reverse of the mouse order. A repeat counts
    // as another key down, so a held Backspace keeps acting.
    EXPECT_EQ(calls, (std::vector<std::string>{"ui keydown 16", "keyboard 30 1 0 257", "ui keydown 8",
                                               "keyboard 31 2 0 259", "ui keyup 16", "keyboard 30 0 0 257"}));
    // Without a window there is no clipboard text: Control+V pastes nothing.
    calls.clear();
    key_dispatch(nullptr, GLFW_KEY_V, 0, GLFW_PRESS, GLFW_MOD_CONTROL);
    for (const std::string& call : calls) EXPECT_EQ(call.find("ui text"), std::string::npos) << call;
}

TEST_F(Input, ControlVPastesTheClipboardIntoTheWidgetsAndVAloneDoesNot) {
    GL_TEST_CONTEXT(64, 64);  // a window of the display, which has a clipboard
    with_widgets();
    // The clipboard is reached through this global, not through the callback's window argument,
    // which stays null below.
    window = glfwGetCurrentContext();
    glfwSetClipboardString(window, "qbx://127.0.0.1:32887");
    // The V key also leaves keyboard records, so only the text calls are compared.
    auto pasted = [] {
        std::vector<std::string> texts;
        for (const std::string& call : calls)
            if (call.rfind("ui text", 0) == 0) texts.push_back(call);
        return texts;
    };
    key_dispatch(nullptr, GLFW_KEY_V, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_V, 0, GLFW_RELEASE, 0);
    EXPECT_TRUE(pasted().empty()) << "V alone is a letter, typed through the character event";
    key_dispatch(nullptr, GLFW_KEY_V, 0, GLFW_PRESS, GLFW_MOD_CONTROL);
    key_dispatch(nullptr, GLFW_KEY_V, 0, GLFW_RELEASE, GLFW_MOD_CONTROL);
    EXPECT_EQ(pasted(), std::vector<std::string>{"ui text qbx://127.0.0.1:32887"}) << "once, on the press";
    // The context belongs to this test, and other tests rely on the global being null.
    window = nullptr;
}

// A button goes first the way of a key, by its code past the keys (bound: its actions; unbound:
// the screen's keyboard with id 0), then to the screen as a button and to the widgets.
TEST_F(Input, MouseButtonsActThroughTheirBindingsThenReachTheScreen) {
    with_widgets();
    // Button events carry no position of their own; they report the last cursor position, set here
    // to 0,0. The record of the move itself is then dropped.
    mouse(nullptr, 0, 0);
    calls.clear();
    const std::string fire = std::to_string(BINDING_FIRE), aim = std::to_string(BINDING_AIM);
    window_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_4, GLFW_PRESS, GLFW_MOD_CONTROL);
    window_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(key_state[BINDING_AIM], 1);
    window_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    EXPECT_EQ(key_state[BINDING_AIM], 0);
    window_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_REPEAT, 0);
    // Buttons are coded as 400 plus the GLFW number: button 4 is number 3, so 403, and the right
    // one is 401. The middle button's repeat leaves no record.
    EXPECT_EQ(calls, (std::vector<std::string>{"keyboard 0 1 2 403", "button 0,0 0 0 2", "ui down 0,0 0",
                                               "keyboard " + aim + " 1 0 401", "button 0,0 2 0 0", "ui down 0,0 1",
                                               "keyboard " + aim + " 0 0 401", "button 0,0 2 1 0", "ui up 0,0 1"}));

    // Rebound, the left button fires no more and a key does; the button lands where the cursor is.
    config_key(BINDING_FIRE)->key = GLFW_KEY_F;
    calls.clear();
    mouse(nullptr, 30, 40);
    window_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_EQ(key_state[BINDING_FIRE], 0);
    key_dispatch(nullptr, GLFW_KEY_F, 0, GLFW_PRESS, 0);
    EXPECT_EQ(key_state[BINDING_FIRE], 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"cursor 30.000000,40.000000", "ui move 30,40", "keyboard 0 1 0 400",
                                               "button 30,40 0 0 0", "ui down 30,40 0",
                                               "keyboard " + fire + " 1 0 70"}));
}

TEST_F(Input, CursorAndScrollReachScreenThenWidgets) {
    mouse(nullptr, 10.75, 20.25);
    mouse_scroll(nullptr, 0.0, 1.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"cursor 10.750000,20.250000", "scroll 1.000000"}));
    calls.clear();
    with_widgets();
    mouse(nullptr, 10.75, 20.25);
    mouse_scroll(nullptr, 0.5, 1.0);
    // The screen gets only the vertical scroll, unscaled. The widgets get both axes times -50: 0.5
    // becomes -25 and 1.0 becomes -50.
    EXPECT_EQ(calls, (std::vector<std::string>{"cursor 10.750000,20.250000", "ui move 10,20", "scroll 1.000000",
                                               "ui scroll -25,-50"}));
}

TEST_F(Input, ChatLineTakesAtMost128Characters) {
    text_input(nullptr, 'x');
    EXPECT_STREQ(game.chat.input, "") << "closed chat line takes nothing";
    game.chat.input_active = 2;
    // One character more than fits: the 129th is dropped and the last one kept is at index 127,
    // 'a' + 23, or 'x'.
    for (int i = 0; i < 129; i++) text_input(nullptr, 'a' + i % 26);
    EXPECT_EQ(strlen(game.chat.input), 128u);
    EXPECT_EQ(game.chat.input[127], 'a' + 127 % 26);
    text_input(nullptr, 0x141);  // only the low byte of the code point counts
    EXPECT_EQ(strlen(game.chat.input), 128u);
}

TEST_F(Input, CharactersGoToTheWidgetsAsOneCharacterText) {
    with_widgets();
    text_input(nullptr, 0x141);
    // 0x141 cut to its low byte is 0x41, the letter A.
    EXPECT_EQ(calls, (std::vector<std::string>{"ui text A"}));
}

TEST_F(Input, FullscreenKeyReturnsToTheConfiguredWindowSize) {
    // Leaving full screen centres the window on the monitor: x is (1920 - 800) / 2 = 560 and y is
    // (1080 - 600) / 2 = 240.
    WindowPlacement leave = window_fullscreen_toggle_target(1, 1920, 1080, 60, 800, 600);
    EXPECT_EQ(leave.fullscreen, 0);
    EXPECT_EQ(leave.width, 800);
    EXPECT_EQ(leave.height, 600);
    EXPECT_EQ(leave.x, 560);
    EXPECT_EQ(leave.y, 240);
    leave = window_fullscreen_toggle_target(1, 1920, 1080, 60, 1280, 720);
    EXPECT_EQ(leave.width, 1280);
    EXPECT_EQ(leave.height, 720);
    EXPECT_EQ(leave.x, 320);
    EXPECT_EQ(leave.y, 180);
    WindowPlacement enter = window_fullscreen_toggle_target(0, 1920, 1080, 60, 800, 600);
    EXPECT_EQ(enter.fullscreen, 1);
    EXPECT_EQ(enter.x, 0);
    EXPECT_EQ(enter.width, 1920);
    EXPECT_EQ(enter.height, 1080);
    EXPECT_EQ(enter.refresh, 60);

    settings.window_width = 1280;
    settings.fullscreen = 1;
    key_dispatch(nullptr, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
    EXPECT_EQ(settings.fullscreen, 0);
    key_dispatch(nullptr, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
    EXPECT_EQ(settings.fullscreen, 1);
}

TEST(Window, KeyNamesAreReadableWithoutAWindow) {
    struct Case {
        int key;
        const char* name;
    } cases[] = {{GLFW_KEY_SPACE, "SPACE"}, {GLFW_KEY_LEFT_SHIFT, "LEFT SHIFT"}, {GLFW_KEY_F11, "F11"},
                 {GLFW_KEY_KP_ADD, "KP +"}, {GLFW_KEY_W, "W"},                 {GLFW_KEY_UNKNOWN, "KEY -1"}};
    for (const Case& c : cases) {
        char out[32];
        EXPECT_EQ(window_keyname(c.key, out, sizeof out), (int)strlen(c.name));
        EXPECT_STREQ(out, c.name);
    }
    char small[4];
    // Three characters and the terminator fill the buffer. The result is the length written, not
    // the length of the full name as snprintf would return.
    EXPECT_EQ(window_keyname(GLFW_KEY_ESCAPE, small, sizeof small), 3);
    EXPECT_STREQ(small, "ESC");
}

TEST(Window, ResizeIsStoredButAMinimisedWindowKeepsItsSize) {
    // Not a fixture test, so it sets its own starting settings.
    settings = config_defaults();
    reshape(nullptr, 1024, 768);
    EXPECT_EQ(settings.window_width, 1024);
    EXPECT_EQ(settings.window_height, 768);
    reshape(nullptr, 0, 0);
    EXPECT_EQ(settings.window_width, 1024);
    EXPECT_EQ(settings.window_height, 768);
}

// The processors the system lists as online ("0-3,8,10-11" counts 7), read independently of the
// window module's query.
int processors_listed_online() {
    std::string text = read_text("/sys/devices/system/cpu/online");
    int count = 0;
    // Stops at the first character that is not a digit, such as the closing newline, which also
    // keeps std::stoi from throwing on it. For "0-3,8,10-11" the rounds add 4, 1 and 2.
    for (size_t at = 0; at < text.size() && isdigit((unsigned char)text[at]);) {
        size_t end = 0;
        int first = std::stoi(text.substr(at), &end), last = first;
        at += end;
        if (at < text.size() && text[at] == '-') {
            last = std::stoi(text.substr(at + 1), &end);
            // The length found counts from after the dash, so the dash itself adds one.
            at += 1 + end;
        }
        count += last - first + 1;
        if (at < text.size() && text[at] == ',') at++;
    }
    return count;
}

TEST(Window, CoresAreTheLogicalProcessorsOnline) {
    int listed = processors_listed_online();
    if (listed == 0) GTEST_SKIP() << "the system does not list its processors";
    EXPECT_EQ(window_cores(), listed);
}

}  // namespace

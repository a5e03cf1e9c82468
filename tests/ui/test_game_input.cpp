// The keys of the game screen: the menus of team and weapon and the exact packets they send to
// a real ENet peer, the chat line's packets, the exit question, volume and block palette.
#include "game/game.h"
#include "net/connection.h"
#include "ui/game_input.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "core/config.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/handlers.h"
#include "net/network.h"
#include "support/core_fixtures.h"
#include "support/net_peer.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/hud_game.h"
#include "render/texture.h"
#include "ui/run.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The join request of player 5 named "Tester" with the grey block colour of a new player.
Bytes join(uint8_t team, uint8_t weapon) {
    Bytes b = {9, 5, team, weapon, 2, 0, 0, 0, 0, 111, 111, 111};
    for (const char* c = "Tester"; *c; c++) b.push_back((uint8_t)*c);
    b.push_back(0);
    return b;
}

struct GameKeys : ::testing::Test {
    TempFolder folder;
    void SetUp() override {
        static bool started = false;
        if (!started) {
            network_init();
            main_hooks_install();
            started = true;
        }
        WorkingDirectory cwd(folder.path);
        write_text("config.ini", "");
        config_reload();
        snprintf(settings.name, sizeof settings.name, "Tester");
        player_init();
        game.local_player_id = 5;
        Player& me = game.players[5];
        me.block_red = me.block_green = me.block_blue = 111;
        game_state = GameState{};
        connection.network.joined = 0;
        game.camera.mode = CAM_SELECT;
        game.chat.input_active = CHAT_LINE_CLOSED;
        run.game_input = GameInput{GAME_MENU_NONE, TEAM_SPECTATOR, 0, 0, 0, 0};
        hud_active = &hud_game;
    }
    void TearDown() override {
        network_disconnect();
        hud_active = nullptr;
    }
    static void release(int key) { hud_game.keyboard(key, 0, 0, 0); }
    static void type(const char* text) {
        for (const char* c = text; *c; c++) text_input(nullptr, (unsigned char)*c);
    }
};

// Each sequence starts with the team menu open, as the game state leaves it, connected to a
// peer that records what arrives.
TEST_F(GameKeys, MenuSequencesSendTheirPackets) {
    struct Case {
        const char* name;
        int joined;
        std::vector<int> keys;
        std::vector<Bytes> packets;
        int menu_after;
    } cases[] = {
        {"team, then weapon: one join request", 0, {BINDING_TOOL_SPADE, BINDING_TOOL_BLOCK}, {join(0, 1)},
         GAME_MENU_NONE},
        {"second team with the shotgun", 0, {BINDING_TOOL_BLOCK, BINDING_TOOL_GUN}, {join(1, 2)}, GAME_MENU_NONE},
        {"the team alone sends nothing yet", 0, {BINDING_TOOL_BLOCK}, {}, GAME_MENU_WEAPON},
        {"spectator joins at once with the rifle", 0, {BINDING_TOOL_GUN}, {join(255, 0)}, GAME_MENU_NONE},
        {"before joining comma and period do not skip the choice", 0,
         {BINDING_CHANGE_TEAM, BINDING_CHANGE_WEAPON, BINDING_TOOL_GRENADE}, {}, GAME_MENU_TEAM},
        {"in the game a team is a change of team", 1, {BINDING_TOOL_BLOCK}, {{29, 5, 1}}, GAME_MENU_NONE},
        {"in the game spectator is a change of team too", 1, {BINDING_TOOL_GUN}, {{29, 5, 255}}, GAME_MENU_NONE},
        {"in the game period opens the weapons; a choice changes the weapon", 1,
         {BINDING_CHANGE_TEAM, BINDING_CHANGE_WEAPON, BINDING_TOOL_GUN}, {{30, 5, 2}}, GAME_MENU_NONE},
        {"in the game Esc closes the menu", 1, {BINDING_QUIT_GAME, BINDING_TOOL_SPADE}, {}, GAME_MENU_NONE},
    };
    for (const Case& c : cases) {
        SetUp();
        NetPeer peer([](NetPeer&, uint32_t) {});
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1) << c.name;
        connection.network.joined = c.joined;
        game_input_team_menu_open();
        for (int key : c.keys) release(key);
        EXPECT_EQ(run.game_input.menu, c.menu_after) << c.name;
        // What was sent arrives in order; then nothing else of these kinds.
        std::vector<Bytes> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.packets.empty() ? 300 : 3000);
        while (std::chrono::steady_clock::now() < end && got.size() < c.packets.size()) {
            network_update();
            got.clear();
            for (const NetPeerPacket& p : peer.received())
                if (p.data[0] == 9 || p.data[0] == 29 || p.data[0] == 30) got.push_back(p.data);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(got, c.packets) << c.name;
        network_disconnect();
    }
}

// In the game, the key that opened a menu closes it again; any other key that is no choice
// leaves it open.
TEST_F(GameKeys, AMenusOwnKeyClosesItOtherKeysDoNot) {
    struct Case {
        int opener, key, menu_after;
    } const cases[] = {
        {BINDING_CHANGE_TEAM, BINDING_CHANGE_TEAM, GAME_MENU_NONE},
        {BINDING_CHANGE_TEAM, BINDING_MOVE_FORWARD, GAME_MENU_TEAM},
        {BINDING_CHANGE_WEAPON, BINDING_CHANGE_WEAPON, GAME_MENU_NONE},
        {BINDING_CHANGE_WEAPON, BINDING_MOVE_FORWARD, GAME_MENU_WEAPON},
        {BINDING_CHANGE_WEAPON, BINDING_JUMP, GAME_MENU_WEAPON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opened by " << c.opener << ", then " << c.key);
        connection.network.joined = 1;
        run.game_input.menu = GAME_MENU_NONE;
        release(c.opener);
        ASSERT_EQ(run.game_input.menu, c.opener == BINDING_CHANGE_TEAM ? GAME_MENU_TEAM : GAME_MENU_WEAPON);
        release(c.key);
        EXPECT_EQ(run.game_input.menu, c.menu_after);
    }
}

TEST_F(GameKeys, EscBeforeJoiningAsksToLeaveInsteadOfClosingTheMenu) {
    NetPeer peer([](NetPeer&, uint32_t) {});
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    game_input_team_menu_open();
    release(BINDING_QUIT_GAME);
    EXPECT_EQ(run.game_input.menu, GAME_MENU_TEAM);
    EXPECT_EQ(run.game_input.exit_question, 1);
    release(BINDING_NO);
    EXPECT_EQ(run.game_input.exit_question, 0);
    EXPECT_EQ(hud_active, &hud_game);
    release(BINDING_QUIT_GAME);
    release(BINDING_YES);  // leaves the game for the server browser
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(connection.network.connected, 0);
}

TEST_F(GameKeys, ChatLinesGoOutAsChatPackets) {
    NetPeer peer([](NetPeer&, uint32_t) {});
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    connection.network.joined = 1;
    game.camera.mode = CAM_FIRST_PERSON;
    release(BINDING_CHAT_GLOBAL);
    type("hi all");
    release(BINDING_ENTER);
    release(BINDING_YES);  // the exit question is closed: team chat
    type("go");
    hud_game.keyboard(BINDING_ENTER, 2, 0, 0);  // a repeat sends too
    release(BINDING_CHAT_GLOBAL);
    release(BINDING_ENTER);  // empty: nothing goes out
    release(BINDING_CHAT_GLOBAL);
    type("never");
    release(BINDING_QUIT_GAME);  // Esc drops the line
    const Bytes global = {17, 5, 0, 'h', 'i', ' ', 'a', 'l', 'l', 0};
    const Bytes team = {17, 5, 1, 'g', 'o', 0};
    std::vector<Bytes> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end && got.size() < 2) {
        network_update();
        got.clear();
        for (const NetPeerPacket& p : peer.received())
            if (p.data[0] == 17) got.push_back(p.data);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    network_update();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(got, (std::vector<Bytes>{global, team}));
    EXPECT_EQ(peer.count(17), 2);
    EXPECT_EQ(game.chat.input_active, CHAT_LINE_CLOSED);
}

TEST_F(GameKeys, VolumeStaysInItsRangeAndSaysSo) {
    struct Case {
        int volume, step, after;
    } cases[] = {{10, 1, 10}, {9, 1, 10}, {0, -1, 0}, {1, -1, 0}, {5, -1, 4}, {-3, 1, 1}, {14, -1, 9}};
    for (const Case& c : cases) EXPECT_EQ(game_input_volume_step(c.volume, c.step), c.after) << c.volume;
    settings.volume = 10;
    game.camera.mode = CAM_FIRST_PERSON;
    release(BINDING_VOLUME_UP);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_STREQ(game.chat.channels[0].text[0], "Volume: 10");
    EXPECT_EQ(game.chat.channels[0].colour[0], 0x0000FFu);
}

TEST_F(GameKeys, PaletteArrowsWrapAndFallBackToGrey) {
    auto cell = [](int shade, int hue) { return texture_block_color(shade, hue); };
    auto step = [](uint32_t from, int key) {
        return game_input_palette_step(from & 0xFF, from >> 8 & 0xFF, from >> 16 & 0xFF, key);
    };
    EXPECT_EQ(step(cell(0, 2), BINDING_CUBE_COLOR_LEFT), cell(7, 2));
    EXPECT_EQ(step(cell(7, 2), BINDING_CUBE_COLOR_RIGHT), cell(0, 2));
    EXPECT_EQ(step(cell(3, 7), BINDING_CUBE_COLOR_DOWN), cell(3, 0));
    EXPECT_EQ(step(cell(3, 0), BINDING_CUBE_COLOR_UP), cell(3, 7));
    EXPECT_EQ(step(0x123456, BINDING_CUBE_COLOR_UP), 0x6F6F6Fu) << "not a palette colour: grey 111";

    // In the game: holding the block, an arrow changes the colour (and sends it).
    game.camera.mode = CAM_FIRST_PERSON;
    Player& me = game.players[5];
    me.held_item = TOOL_BLOCK;
    me.block_red = 1, me.block_green = 2, me.block_blue = 3;
    release(BINDING_CUBE_COLOR_LEFT);
    EXPECT_EQ(me.block_red, 111);
    EXPECT_EQ(me.block_green, 111);
    EXPECT_EQ(me.block_blue, 111);
}

TEST_F(GameKeys, OfflineKeysOnlyWithoutAServer) {
    ASSERT_EQ(connection.network.connected, 0);
    release(BINDING_CAMERA_MODE_2);
    EXPECT_EQ(game.camera.mode, CAM_SPECTATOR);
    game.players[5].alive = 1;
    release(BINDING_CROUCH);
    EXPECT_EQ(game.players[5].alive, 0);
    game.camera.mode = CAM_FIRST_PERSON;
    release(BINDING_SNEAK);
    EXPECT_EQ(game.players[5].pos.x, 256);
    EXPECT_EQ(game.players[5].pos.y, 63);

    NetPeer peer([](NetPeer&, uint32_t) {});
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    release(BINDING_CAMERA_MODE_0);
    EXPECT_EQ(game.camera.mode, CAM_FIRST_PERSON);
}

}  // namespace

namespace {

// What the tools were asked: fire (0) or aim (2), press (0) or release (1).
std::vector<std::string> uses;
void record_use(int button, int action, int) {
    uses.push_back(std::string(button == 0 ? "fire" : "aim") + (action == 0 ? " down" : " up"));
}

// Fire and aim come from whatever they are bound to, through the window as the program wires
// it: the default buttons, then a key for fire and another button for aim, after which the old
// fixed buttons do nothing in play.
TEST_F(GameKeys, FireAndAimFollowTheirBindings) {
    auto saved = game_input_hooks.mouse_button;
    game_input_hooks.mouse_button = record_use;
    uses.clear();
    game.camera.mode = CAM_FIRST_PERSON;
    auto button = [](int b, int action) { window_on_mouse_button(nullptr, b, action, 0); };
    auto key = [](int k, int action) { key_dispatch(nullptr, k, 0, action, 0); };

    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    EXPECT_EQ(window_key_down(BINDING_FIRE), 1) << "held, as the player's primary button reads it";
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    EXPECT_EQ(uses, (std::vector<std::string>{"fire down", "fire up", "aim down", "aim up"}));

    config_key(BINDING_FIRE)->key = GLFW_KEY_F;
    config_key(BINDING_AIM)->key = window_mouse_key(GLFW_MOUSE_BUTTON_4);
    uses.clear();
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    EXPECT_TRUE(uses.empty()) << "the old fixed buttons do nothing once rebound";
    EXPECT_EQ(window_key_down(BINDING_FIRE), 0);
    key(GLFW_KEY_F, GLFW_PRESS);
    key(GLFW_KEY_F, GLFW_REPEAT);
    EXPECT_EQ(window_key_down(BINDING_FIRE), 1);
    key(GLFW_KEY_F, GLFW_RELEASE);
    button(GLFW_MOUSE_BUTTON_4, GLFW_PRESS);
    EXPECT_EQ(window_key_down(BINDING_AIM), 1);
    button(GLFW_MOUSE_BUTTON_4, GLFW_RELEASE);
    EXPECT_EQ(uses, (std::vector<std::string>{"fire down", "fire up", "aim down", "aim up"}))
        << "a bound key fires, a bound button aims, a held key does not fire again";

    // Typing, the fire key is a letter of the line; a release still reaches the tool in hand.
    uses.clear();
    game.chat.input_active = CHAT_LINE_GLOBAL;
    key(GLFW_KEY_F, GLFW_PRESS);
    key(GLFW_KEY_F, GLFW_RELEASE);
    EXPECT_EQ(uses, std::vector<std::string>{"fire up"});
    game.chat.input_active = CHAT_LINE_CLOSED;
    // In the follow views fire and aim pick the player followed, not the tools.
    uses.clear();
    game.camera.mode = CAM_SPECTATOR;
    key(GLFW_KEY_F, GLFW_PRESS);
    EXPECT_TRUE(uses.empty());
    game_input_hooks.mouse_button = saved;
}

}  // namespace

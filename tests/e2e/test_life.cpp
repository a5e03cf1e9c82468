// A full life of a player with real key presses and mouse buttons: the real client joins the
// real server on the practice arena, walks (a scripted spectator sees it move), digs, builds a
// block in a colour picked from the palette, throws a grenade, fires and reloads each of the
// three guns, chats, dies by /kill, respawns, changes team, opens the settings and the
// controls in the game, leaves for the browser, joins again from the browser with the map from
// its cache, and quits through the menus. The server's log shows every action, the client's log no error; each
// step's screenshot stays in artefacts/e2e/life. Bounded to two minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/core_fixtures.h"
#include "support/game_window.h"
#include "support/menu_layout.h"
#include "support/server_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string artefacts = HEXCAIRN_BINARY_DIR "/artefacts/e2e/life";
constexpr double kBudget = 120.0;  // seconds for the whole life

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct LifeTest : ::testing::Test {
    TempFolder server_dir;
    ServerProcess server;
    GameWindow game;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int shots = 0;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        fs::remove_all(artefacts);
        fs::create_directories(artefacts);
        // The arena: a flat floor to dig and build on; a second between a death and the spawn.
        ASSERT_TRUE(harness_server_start(&server, {"--arena", "--respawn", "1"}, server_dir.path))
            << harness_server_log(server);
        // A sensitivity at which a few hundred pixels of mouse motion turn the view well down.
        game_window_prepare(&game, {{"mouse_sensitivity", "5.000000"}});
        game_window_start(&game, server.port);
    }
    void TearDown() override {
        game_window_stop(&game);
        if (server.pid > 0) harness_server_stop(&server);
        // The two logs beside the pictures, for a look at what each step did.
        if (fs::is_directory(artefacts)) {
            write_text(artefacts + "/server.log", harness_server_log(server));
            write_text(artefacts + "/client.log", game_window_log(game));
        }
    }
    double elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
    std::string server_log() { return harness_server_log(server); }
    std::string client_log() { return game_window_log(game); }
    std::string diagnosis() { return "client:\n" + client_log() + "\nserver:\n" + server_log(); }
    // Waits (within what is left of the budget) until the server's log holds `what` `times` times.
    bool server_says(const std::string& what, int times = 1, double seconds = 10) {
        return harness_wait_until([&] { return count_of(server_log(), what) >= times; },
                                  std::min(seconds, kBudget - elapsed()));
    }
    bool client_says(const std::string& what, int times = 1, double seconds = 10) {
        return harness_wait_until([&] { return count_of(client_log(), what) >= times; },
                                  std::min(seconds, kBudget - elapsed()));
    }
    bool x(const std::string& command) { return game_window_xdotool(&game, command); }
    // Plain xdotool commands, WINDOW standing for the client's window.
    bool sh(const std::string& commands) {
        return system(std::regex_replace(commands, std::regex("WINDOW"), game.window).c_str()) == 0;
    }
    // The step's picture, numbered in the order of the life. Past the budget no more are waited
    // for (each may take up to 15 s when the client stopped drawing).
    ShotImage shot(const std::string& name) {
        char prefix[8];
        snprintf(prefix, sizeof prefix, "%02d-", shots++);
        if (elapsed() > kBudget) {
            ADD_FAILURE() << "past the budget of " << kBudget << " s before the picture " << name;
            return {};
        }
        ShotImage image = game_window_screenshot(&game, artefacts + "/" + prefix + name + ".png");
        EXPECT_GT(image.width, 0u) << "no picture of " << name;
        return image;
    }
    // Hold a mouse button (1 left, 3 right) for a moment.
    bool hold(int button, double seconds) {
        bool ok = x("mousedown " + std::to_string(button));
        game_window_pause(seconds);
        return x("mouseup " + std::to_string(button)) && ok;
    }
};

TEST_F(LifeTest, AFullLifeFromJoinToQuit) {
    ASSERT_TRUE(client_says("map data was", 1, 60)) << diagnosis();
    ASSERT_TRUE(game_window_find(&game)) << diagnosis();
    ASSERT_TRUE(game_window_focus(&game));
    game_window_pause(1.5);  // the chunks are meshed meanwhile
    ASSERT_GT(shot("team-menu").width, 0u) << diagnosis();  // the client draws and takes pictures
    std::smatch m;
    const std::string connected = server_log();
    ASSERT_TRUE(std::regex_search(connected, m, std::regex("as player ([0-9]+)"))) << connected;
    const int me = std::stoi(m[1]);

    // Join: the first team, the rifle.
    ASSERT_TRUE(x("key 1"));
    ASSERT_TRUE(x("key 1"));
    ASSERT_TRUE(server_says("Tester joined the Blue team")) << diagnosis();
    ASSERT_TRUE(server_says("Tester spawns in the Blue team with the Rifle")) << diagnosis();
    game_window_pause(1);  // landed on the floor
    shot("joined");

    // Walk: a scripted spectator sees the player's position move on.
    TestClient watcher;
    ASSERT_TRUE(test_client_join(&watcher, server.port, "Watcher", TEAM_SPECTATOR)) << diagnosis();
    auto where = [&](float out[3]) {
        test_client_service(&watcher, 300);
        PacketWorldUpdate update{};
        if (!test_client_last(watcher, &update)) return false;
        for (const PacketWorldUpdateEntry& e : update.entries)
            if (e.player_id == me) {
                for (int i = 0; i < 3; i++) out[i] = e.pos[i];
                return true;
            }
        return false;
    };
    float before[3] = {}, after[3] = {};
    ASSERT_TRUE(where(before)) << diagnosis();
    ASSERT_TRUE(x("keydown w"));
    for (int i = 0; i < 5; i++) test_client_service(&watcher, 300);
    ASSERT_TRUE(x("keyup w"));
    ASSERT_TRUE(where(after));
    const float walked = std::hypot(after[0] - before[0], after[1] - before[1]);
    EXPECT_GT(walked, 2.0f) << "from " << before[0] << "," << before[1] << " to " << after[0] << "," << after[1];
    test_client_close(&watcher);
    shot("walked");

    // Dig: the spade, the floor in front, the second button held (the aim binding).
    ASSERT_TRUE(x("key 1"));
    ASSERT_TRUE(game_window_mouse_move(&game, 0, 400));
    ASSERT_TRUE(x("mousedown 3"));
    const bool dug = server_says("Tester dug at", 1, 6);
    ASSERT_TRUE(x("mouseup 3"));
    EXPECT_TRUE(dug) << diagnosis();
    shot("dug");

    // Build: the block, a colour two steps from the grey a new player has, on the floor beside
    // the hole.
    ASSERT_TRUE(x("key 2"));
    ASSERT_TRUE(x("key Up"));
    ASSERT_TRUE(x("key Right"));
    ASSERT_TRUE(game_window_mouse_move(&game, 120, 0));
    // Pressed for less than the block's interval: one block.
    ASSERT_TRUE(sh("xdotool mousedown --window WINDOW 1 && sleep 0.15 && xdotool mouseup --window WINDOW 1"));
    EXPECT_TRUE(server_says("Tester built a block at")) << diagnosis();
    EXPECT_FALSE(std::regex_search(server_log(), std::regex("built a block at [0-9 ]+ in the colour 111 111 111")))
        << "built in the grey a new player has, not the colour picked\n" << diagnosis();
    shot("built");

    // Grenade: thrown well up and away.
    ASSERT_TRUE(x("key 4"));
    ASSERT_TRUE(game_window_mouse_move(&game, 0, -600));
    ASSERT_TRUE(hold(1, 0.3));
    EXPECT_TRUE(server_says("Tester threw a grenade")) << diagnosis();
    game_window_pause(0.3);
    shot("grenade");
    ASSERT_TRUE(game_window_mouse_move(&game, 0, 200));

    // Each gun fired and reloaded; a change of gun takes effect at the next spawn.
    struct Gun {
        const char* name;
        const char* key;
        double hold;
    };
    int spawns = 1;
    for (const Gun& gun : {Gun{"Rifle", "", 1.2}, Gun{"SMG", "2", 0.8}, Gun{"Shotgun", "3", 0.2}}) {
        SCOPED_TRACE(gun.name);
        const std::string name = gun.name;
        if (gun.key[0]) {
            ASSERT_TRUE(x("key period"));
            ASSERT_TRUE(x(std::string("key ") + gun.key));
            ASSERT_TRUE(server_says("Tester changes to the " + name)) << diagnosis();
            ASSERT_TRUE(server_says("Tester spawns in the Blue team with the " + name, 1, 8)) << diagnosis();
            spawns++;
            game_window_pause(1);
        }
        ASSERT_TRUE(x("key 3"));
        game_window_pause(0.5);  // the gun comes up
        ASSERT_TRUE(hold(1, gun.hold));
        const std::regex fired("Tester fired [0-9]+ shots? of the " + name);
        EXPECT_TRUE(harness_wait_until([&] { return std::regex_search(server_log(), fired); }, 5)) << diagnosis();
        shot("fired-" + name);
        ASSERT_TRUE(x("key r"));
        EXPECT_TRUE(server_says("Tester reloads the " + name)) << diagnosis();
        shot("reloading-" + name);
    }

    // Chat.
    ASSERT_TRUE(x("key t"));
    ASSERT_TRUE(x("type --delay 20 'hello from a full life'"));
    ASSERT_TRUE(x("key Return"));
    EXPECT_TRUE(server_says("Tester: hello from a full life")) << diagnosis();
    shot("chat");

    // Die by the server's command, then respawn.
    ASSERT_TRUE(x("key slash"));
    ASSERT_TRUE(x("type --delay 20 kill"));
    ASSERT_TRUE(x("key Return"));
    ASSERT_TRUE(server_says("Tester used /kill")) << diagnosis();
    EXPECT_TRUE(server_says("Tester fell too far")) << diagnosis();
    shot("dead");
    ASSERT_TRUE(server_says("Tester spawns in the Blue team with the Shotgun", 2, 8)) << diagnosis();
    game_window_pause(1);
    shot("respawned");

    // Change team.
    ASSERT_TRUE(x("key comma"));
    ASSERT_TRUE(x("key 2"));
    ASSERT_TRUE(server_says("Tester changes to the Green team")) << diagnosis();
    ASSERT_TRUE(server_says("Tester spawns in the Green team with the Shotgun", 1, 8)) << diagnosis();
    game_window_pause(1);
    shot("green-team");

    // The settings in the game, from the exit question, and back without leaving the server.
    ASSERT_TRUE(x("key Escape"));
    shot("exit-question");
    ASSERT_TRUE(x("key o"));
    game_window_pause(0.5);
    shot("settings-in-game");
    ASSERT_TRUE(x("key Escape"));
    game_window_pause(0.5);
    shot("back-in-game");
    // The controls the same way, scrolled down to the tools: fire and aim are rows of the table.
    ASSERT_TRUE(x("key Escape"));
    ASSERT_TRUE(x("key k"));
    ASSERT_TRUE(sh("xdotool mousemove --window WINDOW 400 400 && xdotool click --repeat 12 --delay 40 5"));
    game_window_pause(0.5);
    shot("controls-in-game");
    // Fire's button (its row at the bottom of the scrolled screen, 800 x 600) takes the middle
    // button, then the left one again, each saved at once.
    const std::string fire_button = "xdotool mousemove --window WINDOW 564 401 click 1 && sleep 0.4 && ";
    auto fire_saved = [&](const char* value) {
        return harness_wait_until(
            [&] {
                return std::regex_search(read_text(game.run->file("config.ini")),
                                         std::regex(std::string("\nfire +=  ?") + value + "\r\n"));
            },
            3);
    };
    ASSERT_TRUE(sh(fire_button + "xdotool click --window WINDOW 2"));
    EXPECT_TRUE(fire_saved("mouse3")) << "the Fire row is no longer at 564, 401?\n"
                                      << read_text(game.run->file("config.ini"));
    game_window_pause(0.5);
    shot("fire-on-middle-button");
    ASSERT_TRUE(sh(fire_button + "xdotool click --window WINDOW 1"));
    EXPECT_TRUE(fire_saved("mouse1")) << read_text(game.run->file("config.ini"));
    game_window_pause(0.5);
    shot("fire-on-left-button");
    ASSERT_TRUE(x("key Escape"));
    game_window_pause(0.5);
    EXPECT_EQ(server_log().find("Tester left the game"), std::string::npos) << diagnosis();

    // Disconnect: the exit question answered yes leaves for the browser.
    const int browsers = count_of(client_log(), "Server browser opened");
    ASSERT_TRUE(x("key Escape"));
    ASSERT_TRUE(x("key y"));
    ASSERT_TRUE(server_says("Tester left the game")) << diagnosis();
    ASSERT_TRUE(client_says("Server browser opened", browsers + 1)) << diagnosis();
    game_window_pause(0.5);
    shot("browser");

    // Reconnect through the browser's address field: the map comes from the cache.
    const std::string address = "127.0.0.1:" + std::to_string(server.port);
    ASSERT_TRUE(sh("xdotool mousemove --window WINDOW " + std::to_string(MENU_ADDRESS_X) + " " +
                   std::to_string(MENU_ADDRESS_Y) + " click 1 && sleep 0.2 && xdotool key End && " +
                   "xdotool key --repeat 24 --delay 5 BackSpace && xdotool type --delay 20 '" + address +
                   "' && sleep 0.5 && xdotool key Return"));
    ASSERT_TRUE(server_says("had the map", 1, 15)) << diagnosis();
    EXPECT_TRUE(client_says("Map loaded from the cache")) << diagnosis();
    game_window_pause(1);
    shot("reconnected");

    // Quit from the menus: Escape asks, yes leaves the server; in the browser Escape asks again.
    ASSERT_TRUE(x("key Escape"));
    ASSERT_TRUE(x("key y"));
    ASSERT_TRUE(client_says("Server browser opened", browsers + 2)) << diagnosis();
    ASSERT_TRUE(x("key Escape"));
    shot("quit-question");
    ASSERT_TRUE(x("key y"));
    EXPECT_TRUE(child_wait(&game.process, 10)) << "the client quits by itself\n" << diagnosis();
    EXPECT_EQ(game.process.status, 0) << diagnosis();

    EXPECT_EQ(client_log().find("ERROR"), std::string::npos) << diagnosis();
    EXPECT_LT(elapsed(), kBudget);
    printf("a full life took %.1f s; %d screenshots in %s\n", elapsed(), shots, artefacts.c_str());
}

}  // namespace

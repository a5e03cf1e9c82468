// The client's own modules join the real server on 127.0.0.1, spawn through the network's
// senders, and dig with the spade: the server logs the dig and another player sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/config.h"
#include "core/file.h"
#include "app/main.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/handlers.h"
#include "net/network.h"
#include "support/core_fixtures.h"
#include "support/server_harness.h"
#include "world/map.h"

namespace {

float steady_clock_seconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

// Turns of a main loop without a window: physics, the tools' step, the network; until `done`
// holds or `seconds` pass.
bool play(double seconds, const std::function<void()>& turn, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        turn();
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return done();
}

}  // namespace

TEST(DigTest, ASpawnedPlayerDigsAndTheServerAndAnotherPlayerSeeIt) {
    TempFolder server_dir, client_dir;
    ServerProcess server;
    ASSERT_TRUE(harness_server_start(&server, {}, server_dir.path)) << harness_server_log(server);
    WorkingDirectory in(client_dir.path);
    file_dir_create("cache");

    settings = config_defaults();
    map_init();
    network_init();
    main_hooks_install();
    network_clock = map_hook_time = weapon_clock = steady_clock_seconds;
    player_init();

    // The game state opens the team menu: the moment to choose.
    static bool menu = false;
    menu = false;
    handlers_hooks.team_menu_open = [] { menu = true; };
    std::string address = "qbx://127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(network_connect_string(address.c_str()), 1) << harness_server_log(server);
    ASSERT_TRUE(play(60, [] {}, [] { return menu; })) << harness_server_log(server);

    // Spawning: the team and the weapon go out; the server creates the local player.
    network_send_join(TEAM_1, WEAPON_RIFLE);
    ASSERT_TRUE(play(10, [] {}, [] { return game.players[game.local_player_id].alive && game.players[game.local_player_id].connected; }))
        << harness_server_log(server);
    Player& me = game.players[game.local_player_id];
    EXPECT_EQ(game.local.ammo, weapon_ammo(WEAPON_RIFLE));  // the gun stays in hand
    EXPECT_EQ(me.held_item, TOOL_GUN);

    // Another player who will see the dig.
    TestClient watcher;
    ASSERT_TRUE(test_client_join(&watcher, server.port, "watcher", TEAM_2)) << harness_server_log(server);

    // Land, take the spade and look straight down.
    const int id = game.local_player_id;
    auto physics = [] { player_update(1.0f / 60, 1); };
    play(2, physics, [] { return false; });
    ASSERT_FALSE(me.airborne);
    me.held_item = TOOL_SPADE;
    play(0.6, physics, [] { return false; });  // the tool change reaches the server
    game.camera.mode = CAM_FIRST_PERSON;
    camera.rot_y = 3.1f;
    me.input_buttons = PLAYER_BUTTON_SECONDARY;
    auto seen = [&] {
        test_client_service(&watcher, 0);
        for (size_t i = 0; i < watcher.received.size(); i++) {
            const std::vector<uint8_t>& p = watcher.received[i];
            PacketBlockAction a{};
            if (p[0] == PACKET_BLOCK_ACTION && packet_decode(p.data() + 1, (int)p.size() - 1, &a) &&
                a.player_id == id && a.action == BLOCK_ACTION_SPADE)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(play(6, [&] { physics(); weapon_spade_step(&me, id); }, seen)) << harness_server_log(server);
    EXPECT_TRUE(harness_wait_until([&] { return harness_server_log(server).find(" dug at ") != std::string::npos; }, 5))
        << harness_server_log(server);

    me.input_buttons = 0;
    test_client_close(&watcher);
    network_disconnect();
    game.camera.mode = CAM_SPECTATOR;
    harness_server_stop(&server);
}

#pragma once
// Shared set-up of the network tests: the network started once, a real clock for its timers, a
// fresh working folder (for "cache/"), the player slots and the map reset, and a loop that
// services the connection like the main loop does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/main.h"
#include "core/file.h"
#include "game/chat.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "support/core_fixtures.h"
#include "world/map.h"

inline float net_test_clock() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

// Calls network_update every few milliseconds until `done` holds or `seconds` pass; answers
// whether `done` held. Stops early when the server ended the connection.
inline bool net_pump(double seconds, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        if (!network_update()) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A created player in slot `id`, alive.
inline void add_player(int id, const char* name, uint8_t team) {
    Player& p = game.players[id];
    player_reset(&p);
    snprintf(p.name, sizeof p.name, "%s", name);
    p.team = team;
    p.connected = 1;
    p.alive = 1;
}

// Declared after the test peer, so that it ends first: the client leaves while the peer still
// answers, instead of waiting out the disconnect timeout.
struct NetLeave {
    ~NetLeave() { network_disconnect(); }
};

class NetTest : public ::testing::Test {
  protected:
    TempFolder folder;
    WorkingDirectory* cwd = nullptr;

    void SetUp() override {
        static bool started = false;
        if (!started) {
            map_init();
            network_init();
            main_hooks_install();
            started = true;
        }
        network_clock = net_test_clock;
        cwd = new WorkingDirectory(folder.path);
        file_dir_create("cache");
        player_init();
        game.local_player_id = 0;
        game_state = GameState{};
        handlers_hooks = HandlersHooks{};
    }
    void TearDown() override {
        network_disconnect();
        connection = Connection{};
        delete cwd;
    }
};

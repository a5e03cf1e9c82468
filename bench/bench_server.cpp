// Load run of the game server: 32 scripted players join a server running in this process, then
// walk, turn, build, shoot at each other and throw grenades for 30 seconds. Prints the server's
// time per tick (mean and worst) and checks that nobody was dropped and no block change was lost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

#include "net/packet.h"
#include "server.h"
#include "sv_bot.h"
#include "sv_game.h"
#include "sv_map.h"
#include "world/map.h"
#include "support/server_harness.h"

namespace {

void BM_ServerLoad(benchmark::State& state) {
    const int players = 32;
    const auto duration = std::chrono::seconds(30);
    for (auto _ : state) {
        SvConfig config;
        config.port = harness_free_port();
        std::atomic<bool> stop{false};
        ServerStats stats;
        std::thread server([&] { server_run(config, stop, &stats); });
        while (!stats.ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));

        BotCrowd crowd;
        const int joined = bot_crowd_join(&crowd, config.port, players, "load");
        stats.reset = true;  // the figures of the load alone, without the joins
        int shots = 0, grenades = 0;
        // Besides walking and building: bursts of fire with a hit reported on someone of the
        // other team now and then, and a grenade at the feet every few seconds.
        crowd.also = [&](BotCrowd* crowd, size_t i, int round) {
            TestClient* c = &crowd->bots[i];
            const float* home = &crowd->home[i * 3];
            if (round % 6 == 0) {
                bool firing = (round / 6) % 2 == 0;
                test_client_send(c, PacketWeaponInput{(uint8_t)c->id, (uint8_t)(firing ? PLAYER_BUTTON_PRIMARY : 0)});
                if (firing) {
                    const TestClient& enemy = crowd->bots[(i + 1 + 2 * (size_t)(round / 6)) % players];
                    test_client_send(c, PacketSetTool{(uint8_t)c->id, TOOL_GUN});
                    test_client_send(c, PacketHit{(uint8_t)enemy.id, (uint8_t)(round % 4 == 0 ? HIT_HEAD : HIT_TORSO)});
                    shots++;
                }
            }
            if (round % 150 == (int)i % 150) {
                PacketGrenade g{};
                g.player_id = (uint8_t)c->id;
                g.fuse = 1.5f;
                g.pos[0] = home[0];
                g.pos[1] = home[1];
                g.pos[2] = home[2];
                g.vel[0] = 0.3f;
                test_client_send(c, g);
                grenades++;
            }
        };
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < duration) bot_crowd_step(&crowd);
        std::vector<TestClient*> all;
        for (TestClient& c : crowd.bots) all.push_back(&c);
        test_clients_until(all, [] { return false; }, 2000);
        const uint64_t ticks = stats.ticks;
        int connected = 0;
        long min_seen = -1, max_seen = 0;
        for (TestClient& c : crowd.bots) {
            connected += c.connected;
            long seen = test_client_count(c, PACKET_BLOCK_ACTION);
            min_seen = min_seen < 0 ? seen : std::min(min_seen, seen);
            max_seen = std::max(max_seen, seen);
        }
        state.counters["players_joined"] = joined;
        state.counters["players_connected"] = connected;
        state.counters["block_changes_sent"] = crowd.changes;
        state.counters["hits_sent"] = shots;
        state.counters["grenades_sent"] = grenades;
        // Every accepted change reaches every player: the fewest and the most any player saw.
        state.counters["block_changes_seen_min"] = (double)min_seen;
        state.counters["block_changes_seen_max"] = (double)max_seen;
        state.counters["ticks"] = (double)ticks;
        state.counters["tick_ms_mean"] = ticks ? stats.busy_total * 1000.0 / (double)ticks : 0;
        state.counters["tick_ms_max"] = stats.busy_max * 1000.0;
        state.counters["malformed"] = (double)stats.malformed;
        bot_crowd_close(&crowd);
        stop = true;
        server.join();
    }
}

// 31 bots on the default map for 20 seconds: walking, path searches, fights, digs and grenades,
// all inside the server's tick.
void BM_ServerBots(benchmark::State& state) {
    for (auto _ : state) {
        SvConfig config;
        config.port = harness_free_port();
        config.bots = 31;
        std::atomic<bool> stop{false};
        ServerStats stats;
        std::thread server([&] { server_run(config, stop, &stats); });
        while (!stats.ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The bots join one a tick: the figures start once all have.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stats.reset = true;
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const uint64_t ticks = stats.ticks;
        state.counters["bots"] = config.bots;
        state.counters["ticks"] = (double)ticks;
        state.counters["tick_ms_mean"] = ticks ? stats.busy_total * 1000.0 / (double)ticks : 0;
        state.counters["tick_ms_max"] = stats.busy_max * 1000.0;
        stop = true;
        server.join();
    }
}

// 31 bots playing capture the flag on the default map for ten minutes of game time, the game
// stepped as fast as it goes: the cost of a tick over a whole game (the first fights, runners at
// the enemy intel, carriers chased home), which the 20 s above do not reach.
void BM_ServerBotsGame(benchmark::State& state) {
    const int minutes = 10;
    for (auto _ : state) {
        map_init();
        sv_map_generate(1);
        sv_map_snapshot();  // compressed before anyone joins, as the server does
        SvConfig config;
        config.bots = 31;
        SvGame* game = new SvGame{};
        sv_game_init(game, config);
        SvBots* bots = new SvBots{};
        sv_bot_init(bots, config.bots, config.bot_skill, config.seed);
        double total = 0, worst = 0;
        int captures = 0, kills = 0;
        const int ticks = minutes * 60 * 60;
        for (int i = 1; i <= ticks; i++) {
            const double now = i / 60.0;
            auto t0 = std::chrono::steady_clock::now();
            sv_bot_tick(bots, game, now);
            sv_game_tick(game, now, 1.0f / 60);
            double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            total += took;
            worst = std::max(worst, took);
            for (const SvMessage& m : game->outbox) {
                captures += m.data[0] == PACKET_INTEL_CAPTURE;
                kills += m.data[0] == PACKET_KILL_ACTION && m.data.size() > 2 && m.data[1] != m.data[2];
            }
            game->outbox.clear();
        }
        state.counters["bots"] = config.bots;
        state.counters["game_minutes"] = minutes;
        state.counters["tick_ms_mean"] = total / ticks;
        state.counters["tick_ms_max"] = worst;
        state.counters["captures"] = captures;
        state.counters["kills"] = kills;
        delete bots;
        delete game;
    }
}

}  // namespace

BENCHMARK(BM_ServerBotsGame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerBots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

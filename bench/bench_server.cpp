// Load runs of the game server in this process: 32 scripted players that walk, turn, build,
// shoot at each other and throw grenades for 30 seconds (nobody dropped, no block change lost);
// 31 bots; 31 bots beside a builder and connections coming and going; a whole bot game stepped
// as fast as it goes. Each prints the server's time per tick (mean and worst).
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

// 31 bots on the default map while one player builds and digs beside its spawn at the block
// tool's pace and other connections come and go: each takes the map download (or says it has
// the map cached, every other one) and leaves, two at a time, for 20 seconds. The compressed
// map is made beside the ticks and shared by the connects within its reuse interval.
void BM_ServerChurn(benchmark::State& state) {
    for (auto _ : state) {
        SvConfig config;
        config.port = harness_free_port();
        config.bots = 31;
        config.max_pending_per_address = 0;  // the churn all comes from this machine
        std::atomic<bool> stop{false};
        ServerStats stats;
        std::thread server([&] { server_run(config, stop, &stats); });
        while (!stats.ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        BotCrowd builder;
        const int joined = bot_crowd_join(&builder, config.port, 1, "builder");
        builder.keep_packets = false;
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the bots are in
        stats.reset = true;
        int connects = 0, downloads = 0, refused = 0;
        std::vector<TestClient> churn(2);
        std::vector<int> phase(churn.size(), 0);
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            bot_crowd_step(&builder);
            for (size_t i = 0; i < churn.size(); i++) {
                TestClient& c = churn[i];
                if (!c.host) {
                    test_client_connect(&c, config.port, PACKET_PROTOCOL_VERSION, 1000);
                    connects++;
                    phase[i] = 0;
                    continue;
                }
                test_client_service(&c, 0);
                if (phase[i] == 0 && test_client_find(c, PACKET_MAP_START) >= 0) {
                    test_client_send(&c, PacketMapCached{(uint8_t)(i % 2)});
                    phase[i] = 1;
                }
                if (!c.connected || test_client_find(c, PACKET_STATE_DATA) >= 0) {
                    downloads += test_client_count(c, PACKET_MAP_CHUNK) > 0;
                    refused += !c.connected;
                    test_client_close(&c);
                }
            }
        }
        const uint64_t ticks = stats.ticks;
        state.counters["bots"] = config.bots;
        state.counters["builder_joined"] = joined;
        state.counters["block_changes_sent"] = builder.changes;
        state.counters["connects"] = connects;
        state.counters["downloads"] = downloads;
        state.counters["refused"] = refused;
        state.counters["ticks"] = (double)ticks;
        state.counters["tick_ms_mean"] = ticks ? stats.busy_total * 1000.0 / (double)ticks : 0;
        state.counters["tick_ms_max"] = stats.busy_max * 1000.0;
        for (TestClient& c : churn) test_client_close(&c);
        bot_crowd_close(&builder);
        stop = true;
        server.join();
    }
}

}  // namespace

// The game scripts/play starts (the default map, seven bots of the given skill, the default
// respawn time; /1 in the practice arena, --arena) with one newcomer who joins the first team and stands still wherever it spawns,
// for 20 minutes of game time stepped as fast as it goes: how long each of its lives lasts.
// `over_5s_pct` is the share of its spawns it survived by more than 5 s (a life still going at
// the end counts when it had already lasted that long); `deaths`, `median_life_s`.
void BM_NewcomerStandingAtSpawn(benchmark::State& state) {
    const int skill = (int)state.range(0);
    const bool arena = state.range(1) != 0;
    const double minutes = 20;
    for (auto _ : state) {
        map_init();
        SvConfig config;
        config.arena = arena;
        sv_map_generate(config.seed);
        sv_map_snapshot();
        config.bots = 7;
        config.bot_skill = skill;
        SvGame* game = new SvGame{};
        sv_game_init(game, config);
        SvBots* bots = new SvBots{};
        sv_bot_init(bots, config.bots, config.bot_skill, config.seed);
        const int id = SV_PLAYERS_MAX - 1;
        auto receive = [&](const auto& packet) {
            std::vector<uint8_t> bytes = packet_build(packet);
            sv_game_receive(game, id, bytes.data(), bytes.size());
        };
        bool joined = false, alive = false;
        double spawned_at = 0;
        std::vector<double> lives;
        int over = 0, spawns = 0;
        const int ticks = (int)(minutes * 60 * 60);
        for (int i = 1; i <= ticks; i++) {
            const double now = i / 60.0;
            sv_bot_tick(bots, game, now);
            if (!joined && now > 5.0) {  // the bots are in first, as on a server already running
                sv_bot_make_room(bots, game, id);
                sv_game_connect(game, id);
                receive(PacketMapCached{1});
                PacketExistingPlayer request{};
                request.player_id = (uint8_t)id;
                request.team = 0;
                snprintf(request.name, sizeof request.name, "Newcomer");
                receive(request);
                joined = true;
            }
            sv_game_tick(game, now, 1.0f / 60);
            game->outbox.clear();
            const bool now_alive = joined && game->players[id].alive;
            if (now_alive && !alive) {
                spawned_at = now;
                spawns++;
            }
            if (!now_alive && alive) {
                lives.push_back(now - spawned_at);
                over += now - spawned_at > 5.0;
            }
            alive = now_alive;
        }
        if (alive && ticks / 60.0 - spawned_at > 5.0) over++;
        std::sort(lives.begin(), lives.end());
        state.counters["skill"] = skill;
        state.counters["arena"] = arena;
        state.counters["spawns"] = spawns;
        state.counters["deaths"] = (double)lives.size();
        state.counters["median_life_s"] = lives.empty() ? minutes * 60 : lives[lives.size() / 2];
        state.counters["over_5s_pct"] = spawns ? 100.0 * over / spawns : 0;
        delete bots;
        delete game;
    }
}

BENCHMARK(BM_NewcomerStandingAtSpawn)->ArgsProduct({{1, 2, 3, 4, 5}, {0, 1}})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerChurn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerBotsGame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerBots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ServerLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

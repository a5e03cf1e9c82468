// Load run of the game server: 32 scripted players join a server running in this process, then
// walk, turn, build, shoot at each other and throw grenades for 30 seconds. Prints the server's
// time per tick (mean and worst) and checks that nobody was dropped and no block change was lost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "server.h"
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

        std::vector<TestClient> bots(players);
        std::vector<TestClient*> all;
        int joined = 0;
        for (int i = 0; i < players; i++) {
            char name[16];
            snprintf(name, sizeof name, "load%d", i);
            joined += test_client_join(&bots[i], config.port, name, (uint8_t)(i % 2));
            all.push_back(&bots[i]);
        }
        // Each bot works on its own column next to where it spawned.
        std::vector<float> home(players * 3);
        for (int i = 0; i < players; i++) {
            PacketCreatePlayer me{};
            for (const auto& p : bots[i].received)
                if (p.size() > 1 && p[0] == PACKET_CREATE_PLAYER && p[1] == bots[i].id)
                    packet_decode(p.data() + 1, (int)p.size() - 1, &me);
            home[i * 3] = me.x;
            home[i * 3 + 1] = me.y;
            home[i * 3 + 2] = me.z;
        }
        stats.reset = true;  // the figures of the load alone, without the joins
        int changes = 0, shots = 0, grenades = 0;
        auto start = std::chrono::steady_clock::now();
        for (int round = 0; std::chrono::steady_clock::now() - start < duration; round++) {
            for (int i = 0; i < players; i++) {
                TestClient* c = &bots[i];
                float turn = round * 0.05f + i;
                test_client_send(c, PacketOrientationData{std::cos(turn), std::sin(turn), 0.0f});
                if (round % 10 == 0) {
                    uint8_t keys = (round / 10) % 2 ? PLAYER_KEY_FORWARD : PLAYER_KEY_BACKWARD;
                    test_client_send(c, PacketInputData{(uint8_t)c->id, keys});
                    test_client_send(c, PacketPositionData{home[i * 3], home[i * 3 + 1], home[i * 3 + 2]});
                }
                if (round % 4 == 0) {
                    bool build = (round / 4) % 2 == 0;
                    int x = (int)home[i * 3] + 1, y = (int)home[i * 3 + 1];
                    int z = (int)std::floor(home[i * 3 + 2] + 2.4f) - 1;  // on the ground beside it
                    test_client_send(c, PacketSetTool{(uint8_t)c->id, (uint8_t)(build ? TOOL_BLOCK : TOOL_SPADE)});
                    test_client_send(c, PacketBlockAction{(uint8_t)c->id,
                                                          build ? BLOCK_ACTION_BUILD : BLOCK_ACTION_DESTROY, x, y, z});
                    changes++;
                }
                // Bursts of fire with a hit reported on someone of the other team now and then,
                // and a grenade at the feet every few seconds.
                if (round % 6 == 0) {
                    bool firing = (round / 6) % 2 == 0;
                    test_client_send(c, PacketWeaponInput{(uint8_t)c->id, (uint8_t)(firing ? PLAYER_BUTTON_PRIMARY : 0)});
                    if (firing) {
                        const TestClient& enemy = bots[(i + 1 + 2 * (round / 6)) % players];
                        test_client_send(c, PacketSetTool{(uint8_t)c->id, TOOL_GUN});
                        test_client_send(c, PacketHit{(uint8_t)enemy.id, (uint8_t)(round % 4 == 0 ? HIT_HEAD : HIT_TORSO)});
                        shots++;
                    }
                }
                if (round % 150 == i % 150) {
                    PacketGrenade g{};
                    g.player_id = (uint8_t)c->id;
                    g.fuse = 1.5f;
                    g.pos[0] = home[i * 3];
                    g.pos[1] = home[i * 3 + 1];
                    g.pos[2] = home[i * 3 + 2];
                    g.vel[0] = 0.3f;
                    test_client_send(c, g);
                    grenades++;
                }
            }
            test_clients_until(all, [] { return false; }, 20);
        }
        test_clients_until(all, [] { return false; }, 2000);
        const uint64_t ticks = stats.ticks;
        int connected = 0;
        long min_seen = -1, max_seen = 0;
        for (TestClient& c : bots) {
            connected += c.connected;
            long seen = test_client_count(c, PACKET_BLOCK_ACTION);
            min_seen = min_seen < 0 ? seen : std::min(min_seen, seen);
            max_seen = std::max(max_seen, seen);
        }
        state.counters["players_joined"] = joined;
        state.counters["players_connected"] = connected;
        state.counters["block_changes_sent"] = changes;
        state.counters["hits_sent"] = shots;
        state.counters["grenades_sent"] = grenades;
        // Every accepted change reaches every player: the fewest and the most any player saw.
        state.counters["block_changes_seen_min"] = (double)min_seen;
        state.counters["block_changes_seen_max"] = (double)max_seen;
        state.counters["ticks"] = (double)ticks;
        state.counters["tick_ms_mean"] = ticks ? stats.busy_total * 1000.0 / (double)ticks : 0;
        state.counters["tick_ms_max"] = stats.busy_max * 1000.0;
        state.counters["malformed"] = (double)stats.malformed;
        for (TestClient& c : bots) test_client_close(&c);
        stop = true;
        server.join();
    }
}

}  // namespace

BENCHMARK(BM_ServerLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

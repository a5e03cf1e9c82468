// Hostile players against the server program: scripted ENet clients on loopback that cheat,
// flood and hold slots, beside honest ones. Each case is bounded in packets and time; the whole
// program runs in well under two minutes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "flat_map.h"
#include "game/weapon_rules.h"
#include "support/core_fixtures.h"
#include "support/server_harness.h"

namespace {

constexpr float STAND_Z = FLAT_GROUND - 2.25f;

class HostileClients : public ::testing::Test {
protected:
    TempFolder folder;
    ServerProcess server;
    std::vector<TestClient*> clients;

    void start(std::vector<std::string> extra = {}) {
        std::vector<uint8_t> vxl = flat_map_document(true);
        FILE* f = fopen(folder.file("walled.vxl").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(vxl.data(), 1, vxl.size(), f);
        fclose(f);
        std::vector<std::string> args = {"--map", "walled.vxl", "--respawn", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(harness_server_start(&server, args, folder.path)) << harness_server_log(server);
    }
    void TearDown() override {
        for (TestClient* c : clients) {
            test_client_close(c);
            delete c;
        }
        if (server.pid > 0) {
            EXPECT_EQ(harness_server_stop(&server), 0) << harness_server_log(server);
        }
    }
    TestClient* client() {
        clients.push_back(new TestClient);
        return clients.back();
    }
    TestClient* joined(const char* name, uint8_t team) {
        TestClient* c = client();
        EXPECT_TRUE(test_client_join(c, server.port, name, team)) << harness_server_log(server);
        return c;
    }
    bool until(const std::function<bool()>& done, int ms = 3000) { return test_clients_until(clients, done, ms); }
    void wait(int ms) { test_clients_until(clients, [] { return false; }, ms); }
    static int count_from(const TestClient& c, uint8_t id, size_t from, int player = -1) {
        int n = 0;
        for (size_t i = from; i < c.received.size(); i++) {
            const std::vector<uint8_t>& p = c.received[i];
            n += p.size() > 1 && p[0] == id && (player < 0 || p[1] == player);
        }
        return n;
    }
    // Where `observer` last saw player `id` in the world updates (wire orientation).
    static bool seen_at(const TestClient& observer, int id, float out[3]) {
        for (size_t i = observer.received.size(); i-- > 0;) {
            const std::vector<uint8_t>& p = observer.received[i];
            PacketWorldUpdate w{};
            if (p[0] != PACKET_WORLD_UPDATE || !packet_decode(p.data() + 1, (int)p.size() - 1, &w)) continue;
            for (const PacketWorldUpdateEntry& e : w.entries)
                if (e.player_id == id) {
                    std::copy(e.pos, e.pos + 3, out);
                    return true;
                }
        }
        return false;
    }
    static PacketCreatePlayer creation(const TestClient& c) {
        PacketCreatePlayer me{};
        for (const std::vector<uint8_t>& p : c.received)
            if (p.size() > 1 && p[0] == PACKET_CREATE_PLAYER && p[1] == c.id) packet_decode(p.data() + 1, (int)p.size() - 1, &me);
        return me;
    }
};

// Reports 3.5 blocks apart, in a burst and then one a tick, would carry a player across the
// map at 180 blocks a second; the server keeps it within what running allows and puts it back.
TEST_F(HostileClients, ChainedTeleportsAreCorrected) {
    start();
    TestClient* cheat = joined("Jumper", TEAM_1);
    TestClient* watch = joined("Watcher", TEAM_2);
    PacketCreatePlayer spawn = creation(*cheat);
    const float step = spawn.y < 256 ? 3.5f : -3.5f;
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode == 0 ? "in a burst" : "one a tick");
        float start[3];
        ASSERT_TRUE(until([&] { return seen_at(*watch, cheat->id, start); }));
        size_t mark = cheat->received.size();
        const int reports = 30;
        for (int i = 1; i <= reports; i++) {
            test_client_send(cheat, PacketPositionData{start[0], start[1] + step * (float)i, STAND_Z});
            if (mode == 1) wait(16);
        }
        wait(400);
        float now[3];
        ASSERT_TRUE(seen_at(*watch, cheat->id, now));
        // What running covers in that time and the slack, not the 105 blocks of the reports.
        EXPECT_LT(std::fabs(now[1] - start[1]), 25.0f) << harness_server_log(server);
        EXPECT_GT(count_from(*cheat, PACKET_POSITION_DATA, mark), 0) << "the cheat is told where it is";
        wait(2000);  // the budget fills again
    }
}

// A hit through twenty blocks of wall, one while facing away and one from 150 blocks behind a
// wall are refused; an aimed hit in the open counts.
TEST_F(HostileClients, HitsNeedAimAndAClearLine) {
    start({"--trust-positions"});
    TestClient* a = joined("Shooter", TEAM_1);
    TestClient* b = joined("Target", TEAM_2);
    struct Case {
        const char* what;
        float from_x, to_x, facing_x;
        bool counts;
    } cases[] = {
        {"through the wall", 190.5f, 230.5f, 1.0f, false},
        {"facing away", 240.5f, 250.5f, -1.0f, false},
        {"150 blocks behind the wall", 80.5f, 230.5f, 1.0f, false},
        {"aimed in the open", 240.5f, 250.5f, 1.0f, true},
    };
    int sent = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test_client_send(a, PacketPositionData{k.from_x, 256.5f, STAND_Z});
        test_client_send(b, PacketPositionData{k.to_x, 256.5f, STAND_Z});
        test_client_send(a, PacketOrientationData{k.facing_x, 0.0f, 0.0f});
        wait(700);  // longer than the latency a hit may aim into the past with
        size_t mark = b->received.size(), kills = a->received.size();
        test_client_send(a, PacketWeaponInput{(uint8_t)a->id, PLAYER_BUTTON_PRIMARY});
        test_client_send(a, PacketHit{(uint8_t)b->id, HIT_HEAD});
        test_client_send(a, PacketWeaponInput{(uint8_t)a->id, 0});
        sent++;
        wait(500);
        bool counted = count_from(*b, PACKET_SET_HP, mark) > 0 || count_from(*a, PACKET_KILL_ACTION, kills, b->id) > 0;
        EXPECT_EQ(counted, k.counts);
        wait(600);  // a killed target is back
    }
    EXPECT_EQ(sent, 4);
}

// 49 digs and 143 destroys in one burst: only what the spade's intervals allow goes through.
TEST_F(HostileClients, SpadeBurstsKeepTheSpadesPace) {
    start({"--trust-positions"});
    TestClient* a = joined("Digger", TEAM_1);
    TestClient* b = joined("Watcher", TEAM_2);
    test_client_send(a, PacketPositionData{300.5f, 300.5f, STAND_Z});
    test_client_send(a, PacketSetTool{(uint8_t)a->id, TOOL_SPADE});
    wait(200);
    size_t mark = b->received.size();
    int digs = 0, destroys = 0;
    for (int dx = -3; dx <= 3 && digs < 49; dx++)
        for (int dy = -3; dy <= 3 && digs < 49; dy++, digs++)
            test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_SPADE, 300 + dx, 300 + dy, FLAT_GROUND});
    // The destroys on solid blocks within the spade's reach of another spot.
    test_client_send(a, PacketPositionData{310.5f, 300.5f, STAND_Z});
    for (int z = FLAT_GROUND; z <= FLAT_GROUND + 1; z++)
        for (int dx = -6; dx <= 6; dx++)
            for (int dy = -6; dy <= 6 && destroys < 143; dy++) {
                float d = std::sqrt((float)(dx * dx + dy * dy) + (z + 0.5f - STAND_Z) * (z + 0.5f - STAND_Z));
                if (d > 5.9f) continue;
                test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_DESTROY, 310 + dx, 300 + dy, z});
                destroys++;
            }
    ASSERT_EQ(digs, 49);
    ASSERT_EQ(destroys, 143);
    wait(500);
    int seen_digs = 0, seen_destroys = 0;
    for (size_t i = mark; i < b->received.size(); i++) {
        PacketBlockAction action{};
        const std::vector<uint8_t>& p = b->received[i];
        if (p[0] != PACKET_BLOCK_ACTION || !packet_decode(p.data() + 1, (int)p.size() - 1, &action)) continue;
        seen_digs += action.action == BLOCK_ACTION_SPADE;
        seen_destroys += action.action == BLOCK_ACTION_DESTROY;
    }
    // A few at once for packets that bunched up, then the intervals over the half second.
    EXPECT_GE(seen_digs, 1);
    EXPECT_LE(seen_digs, 4);
    EXPECT_GE(seen_destroys, 1);
    EXPECT_LE(seen_destroys, 6);
}

// Connections that never join: one address holds at most four of them, the rest are refused
// with "Connection limit" and get no map; a player can still join.
TEST_F(HostileClients, IdleConnectionsOfOneAddressAreLimited) {
    start();
    std::vector<TestClient*> idle;
    for (int i = 0; i < 8; i++) {
        idle.push_back(client());
        test_client_connect(idle.back(), server.port);
    }
    wait(1500);
    int with_map = 0, refused = 0;
    for (TestClient* c : idle) {
        with_map += test_client_find(*c, PACKET_MAP_START) >= 0;
        refused += c->disconnect_reason == 2;
    }
    EXPECT_EQ(with_map, 4);
    EXPECT_EQ(refused, 4);
    // Once one of them leaves, a newcomer gets its map and joins.
    test_client_close(idle[0]);
    TestClient* player = client();
    EXPECT_TRUE(test_client_join(player, server.port, "Player", TEAM_1)) << harness_server_log(server);
}

// Floods beside honest players: chat lines beyond the rate are dropped with one notice, a burst
// of key packets reaches the others merged, and bytes the clients cannot draw are replaced.
TEST_F(HostileClients, FloodsAreRatedAndChatIsDrawable) {
    start();
    TestClient* a = joined("Flooder", TEAM_1);
    TestClient* b = joined("Reader", TEAM_2);
    size_t mark = b->received.size(), own = a->received.size();
    for (int i = 0; i < 200; i++) {
        PacketChatMessage m{};
        m.player_id = (uint8_t)a->id;
        m.chat_type = CHAT_ALL;
        snprintf(m.text, sizeof m.text, "line %d", i);
        test_client_send(a, m);
    }
    for (int i = 0; i < 300; i++)
        test_client_send(a, PacketInputData{(uint8_t)a->id, (uint8_t)(i % 2 ? PLAYER_KEY_FORWARD : PLAYER_KEY_LEFT)});
    wait(800);
    int lines = 0, notices = 0;
    for (size_t i = mark; i < b->received.size(); i++) {
        const std::vector<uint8_t>& p = b->received[i];
        lines += p.size() > 2 && p[0] == PACKET_CHAT_MESSAGE && p[1] == a->id && p[2] == CHAT_ALL;
    }
    for (size_t i = own; i < a->received.size(); i++) {
        const std::vector<uint8_t>& p = a->received[i];
        notices += p.size() > 2 && p[0] == PACKET_CHAT_MESSAGE && p[2] == CHAT_SYSTEM;
    }
    EXPECT_GE(lines, 10);
    EXPECT_LE(lines, 16);  // the burst and the rate over the time the flood took
    EXPECT_EQ(notices, 1);
    int keys = count_from(*b, PACKET_INPUT_DATA, mark, a->id);
    EXPECT_GE(keys, 1);
    EXPECT_LE(keys, 30);  // at most one a tick over the time the burst took to arrive
    // The last keys are the ones the others go by.
    PacketInputData last{};
    for (size_t i = mark; i < b->received.size(); i++) {
        const std::vector<uint8_t>& p = b->received[i];
        if (p.size() > 1 && p[0] == PACKET_INPUT_DATA && p[1] == a->id) packet_decode(p.data() + 1, (int)p.size() - 1, &last);
    }
    EXPECT_EQ(last.keys, PLAYER_KEY_FORWARD);

    wait(2500);  // the chat rate fills again
    mark = b->received.size();
    PacketChatMessage m{};
    m.player_id = (uint8_t)a->id;
    m.chat_type = CHAT_ALL;
    snprintf(m.text, sizeof m.text, "caf\xC3\xA9 \xFF\x01!");
    test_client_send(a, m);
    ASSERT_TRUE(until([&] { return count_from(*b, PACKET_CHAT_MESSAGE, mark) > 0; }));
    PacketChatMessage got{};
    ASSERT_TRUE(test_client_last(*b, &got));
    EXPECT_STREQ(got.text, "caf? ? !");
}

}  // namespace

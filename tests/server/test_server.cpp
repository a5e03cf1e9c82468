// The server program on a free loopback port, played by scripted ENet clients.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game/weapon_rules.h"
#include "support/core_fixtures.h"
#include "support/server_harness.h"

namespace {

namespace fs = std::filesystem;

// Ground level of the fixture map: every column solid from this wire z down to the bottom.
constexpr int GROUND = 60;
// A player standing on it has its position 2.25 above the ground's top face.
constexpr float STAND_Z = GROUND - 2.25f;

// A flat map written directly in the VXL layout: one span per column, its top block coloured.
void write_flat_map(const std::string& path) {
    std::vector<uint8_t> vxl;
    vxl.reserve(512 * 512 * 8);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t column[8] = {0, GROUND, GROUND, 0, (uint8_t)(x & 0x3F), 0x80, (uint8_t)(y & 0x3F), 0};
            vxl.insert(vxl.end(), column, column + 8);
        }
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(vxl.data(), 1, vxl.size(), f);
    fclose(f);
}

struct CreatedAt {
    float x, y, z;
};

class ServerTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string dir = folder.path;
    ServerProcess server;
    std::vector<TestClient*> clients;

    void SetUp() override {
        write_flat_map(dir + "/flat.vxl");
    }
    void start(std::vector<std::string> extra = {}) {
        // The scripts move their players by telling positions anywhere on the map.
        std::vector<std::string> args = {"--map", "flat.vxl", "--respawn", "1", "--trust-positions"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(harness_server_start(&server, args, dir)) << harness_server_log(server);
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
    TestClient* joined(const char* name, uint8_t team, uint8_t weapon = WEAPON_RIFLE) {
        TestClient* c = client();
        EXPECT_TRUE(test_client_join(c, server.port, name, team, weapon)) << harness_server_log(server);
        return c;
    }
    bool until(const std::function<bool()>& done, int ms = 3000) { return test_clients_until(clients, done, ms); }
    // The last creation of `id` that `c` has seen.
    static bool created(const TestClient& c, int id, PacketCreatePlayer* out, size_t from = 0) {
        bool found = false;
        for (size_t i = from; i < c.received.size(); i++) {
            const std::vector<uint8_t>& p = c.received[i];
            if (p.size() > 1 && p[0] == PACKET_CREATE_PLAYER && p[1] == id) {
                found = packet_decode(p.data() + 1, (int)p.size() - 1, out);
            }
        }
        return found;
    }
    static bool has_packet(const TestClient& c, const std::function<bool(const std::vector<uint8_t>&)>& match,
                           size_t from = 0) {
        for (size_t i = from; i < c.received.size(); i++)
            if (match(c.received[i])) return true;
        return false;
    }
    void teleport(TestClient* c, float x, float y, float z) { test_client_send(c, PacketPositionData{x, y, z}); }
};

TEST_F(ServerTest, AnswersPingsOnItsGamePort) {
    start({"--name", "Test range", "--mode", "tc"});
    EXPECT_EQ(harness_udp_ask(server.port, "HELLO", 1000), "HI");
    nlohmann::json lan = nlohmann::json::parse(harness_udp_ask(server.port, "HELLOLAN", 1000));
    EXPECT_EQ(lan["name"], "Test range");
    EXPECT_EQ(lan["game_mode"], "tc");
    EXPECT_EQ(lan["map"], "flat");
    EXPECT_EQ(lan["players_current"], 0);
    EXPECT_EQ(lan["players_max"], 32);
}

TEST_F(ServerTest, MapTransferThenCachedJoinSkipsTheChunks) {
    start();
    TestClient* c = client();
    ASSERT_TRUE(test_client_join(c, server.port, "Downloader", TEAM_1));
    PacketMapStart map{};
    ASSERT_TRUE(test_client_last(*c, &map));
    ASSERT_TRUE(map.has_crc);
    EXPECT_STREQ(map.name, "flat");

    std::vector<uint8_t> compressed;
    int chunks = 0;
    for (const std::vector<uint8_t>& p : c->received)
        if (p[0] == PACKET_MAP_CHUNK) {
            EXPECT_LE(p.size() - 1, 8192u);
            compressed.insert(compressed.end(), p.begin() + 1, p.end());
            chunks++;
        }
    EXPECT_GT(chunks, 0);
    EXPECT_EQ(compressed.size(), map.map_size);
    std::vector<uint8_t> vxl(8u << 20);
    size_t n = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(d, compressed.data(), compressed.size(), vxl.data(), vxl.size(), &n),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    uint32_t crc = libdeflate_crc32(0, vxl.data(), n);
    // The CRC goes out most significant byte first, so that the cache name read from the
    // announcement is the name the download is stored under.
    EXPECT_EQ(__builtin_bswap32(map.crc), crc);
    // The game state follows the last chunk.
    EXPECT_GT(test_client_find(*c, PACKET_STATE_DATA), test_client_find(*c, PACKET_MAP_CHUNK));

    TestClient* again = client();
    ASSERT_TRUE(test_client_join(again, server.port, "Cached", TEAM_2, WEAPON_RIFLE, true));
    EXPECT_EQ(test_client_count(*again, PACKET_MAP_CHUNK), 0);
    EXPECT_GE(test_client_find(*again, PACKET_STATE_DATA), 0);
    // The newcomer hears about the player already there.
    EXPECT_TRUE(has_packet(*again, [&](const std::vector<uint8_t>& p) {
        return p.size() > 1 && p[0] == PACKET_EXISTING_PLAYER && p[1] == c->id;
    }));
}

TEST_F(ServerTest, RefusesWrongProtocolAndInvalidNames) {
    start();
    TestClient* old = client();
    test_client_connect(old, server.port, 4);  // ENet accepts, the game refuses at once
    ASSERT_TRUE(until([&] { return old->disconnect_reason >= 0; }));
    EXPECT_EQ(old->disconnect_reason, 3);  // "Wrong protocol"

    TestClient* bad = client();
    EXPECT_FALSE(test_client_join(bad, server.port, "tab\tname", TEAM_1));
    ASSERT_TRUE(until([&] { return bad->disconnect_reason >= 0; }));
    EXPECT_EQ(bad->disconnect_reason, 20);  // "Invalid name"
}

TEST_F(ServerTest, TwoPlayersSeeEachOtherMoveAndTakenNamesAreNumbered) {
    start();
    TestClient* a = joined("Same", TEAM_1);
    TestClient* b = joined("Same", TEAM_2);
    PacketExistingPlayer ea{};
    PacketCreatePlayer cb{};
    ASSERT_TRUE(test_client_last(*b, &ea));  // the newcomer hears of the player already there
    EXPECT_EQ(ea.player_id, a->id);
    EXPECT_STREQ(ea.name, "Same");
    ASSERT_TRUE(until([&] { return created(*a, b->id, &cb); }));  // and the first sees the second arrive
    EXPECT_STREQ(cb.name, "Same2");

    size_t mark = b->received.size();
    teleport(a, 200.5f, 300.5f, STAND_Z);
    test_client_send(a, PacketOrientationData{0.0f, 1.0f, 0.0f});
    test_client_send(a, PacketInputData{(uint8_t)a->id, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT});
    auto sees_a_there = [&] {
        for (size_t i = mark; i < b->received.size(); i++) {
            const std::vector<uint8_t>& p = b->received[i];
            PacketWorldUpdate w{};
            if (p[0] != PACKET_WORLD_UPDATE || !packet_decode(p.data() + 1, (int)p.size() - 1, &w)) continue;
            for (const PacketWorldUpdateEntry& e : w.entries)
                if (e.player_id == a->id && std::fabs(e.pos[0] - 200.5f) < 3 && std::fabs(e.pos[1] - 300.5f) < 3 &&
                    e.dir[1] > 0.9f)
                    return true;
        }
        return false;
    };
    ASSERT_TRUE(until(sees_a_there)) << harness_server_log(server);
    // The keys are relayed under the sender's id, whatever id it claimed.
    EXPECT_TRUE(has_packet(*b, [&](const std::vector<uint8_t>& p) {
        return p.size() == 3 && p[0] == PACKET_INPUT_DATA && p[1] == a->id &&
               p[2] == (PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);
    }, mark));
    // So is a grenade thrown at the feet, to the other player and not back to the thrower.
    float at[3];
    {
        PacketWorldUpdate w{};
        for (size_t i = mark; i < b->received.size(); i++) {
            const std::vector<uint8_t>& p = b->received[i];
            if (p[0] == PACKET_WORLD_UPDATE && packet_decode(p.data() + 1, (int)p.size() - 1, &w))
                for (const PacketWorldUpdateEntry& e : w.entries)
                    if (e.player_id == a->id) std::copy(e.pos, e.pos + 3, at);
        }
    }
    PacketGrenade g{};
    g.player_id = 9;
    g.fuse = 2.0f;
    std::copy(at, at + 3, g.pos);
    test_client_send(a, g);
    PacketGrenade relayed{};
    ASSERT_TRUE(until([&] { return test_client_last(*b, &relayed); }));
    EXPECT_EQ(relayed.player_id, a->id);
    EXPECT_FLOAT_EQ(relayed.fuse, 2.0f);
    EXPECT_EQ(test_client_find(*a, PACKET_GRENADE), -1);
}

TEST_F(ServerTest, BlocksBuiltByOneAppearForTheOtherWithinTheRules) {
    start();
    TestClient* a = joined("Builder", TEAM_1);
    TestClient* b = joined("Watcher", TEAM_2);
    teleport(a, 100.5f, 100.5f, STAND_Z);
    test_client_send(a, PacketSetTool{(uint8_t)a->id, TOOL_BLOCK});
    test_client_send(a, PacketSetColor{(uint8_t)a->id, 10, 20, 30});
    // Out of reach, floating in the air, in the floor layers, outside the map: refused.
    test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_BUILD, 140, 100, GROUND - 1});
    test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_BUILD, 101, 100, GROUND - 4});
    test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_BUILD, 101, 100, 62});
    test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_BUILD, 600, 100, GROUND - 1});
    // In reach on the ground: built, and a line of three on top of it.
    test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_BUILD, 101, 100, GROUND - 1});
    test_client_send(a, PacketBlockLine{(uint8_t)a->id, 101, 101, GROUND - 1, 101, 103, GROUND - 1});
    auto got = [&](TestClient* c, uint8_t id) {
        return test_client_find(*c, id) >= 0;
    };
    ASSERT_TRUE(until([&] { return got(b, PACKET_BLOCK_LINE) && got(a, PACKET_BLOCK_LINE); }));
    PacketBlockAction build{};
    ASSERT_TRUE(test_client_last(*b, &build));
    EXPECT_EQ(build.player_id, a->id);
    EXPECT_EQ(build.action, BLOCK_ACTION_BUILD);
    EXPECT_EQ(build.x, 101);
    EXPECT_EQ(build.z, GROUND - 1);
    EXPECT_EQ(test_client_count(*b, PACKET_BLOCK_ACTION), 1);
    EXPECT_TRUE(has_packet(*b, [&](const std::vector<uint8_t>& p) {
        return p.size() == 5 && p[0] == PACKET_SET_COLOR && p[1] == a->id && p[4] == 30;
    }));

    // Digging it away again with the spade reaches the other player too.
    test_client_send(a, PacketSetTool{(uint8_t)a->id, TOOL_SPADE});
    test_client_send(a, PacketBlockAction{(uint8_t)a->id, BLOCK_ACTION_DESTROY, 101, 100, GROUND - 1});
    ASSERT_TRUE(until([&] { return test_client_count(*b, PACKET_BLOCK_ACTION) == 2; }));
    ASSERT_TRUE(test_client_last(*b, &build));
    EXPECT_EQ(build.action, BLOCK_ACTION_DESTROY);

    // A newcomer soon after gets the compressed map already made and, after it, the changes
    // since; once that map is older than its reuse, a newcomer has a new one made, and the next
    // downloads the line in the map itself.
    PacketMapStart first{}, later{};
    ASSERT_TRUE(test_client_last(*a, &first));
    TestClient* c = joined("Late", TEAM_1);
    ASSERT_TRUE(test_client_last(*c, &later));
    auto changes_after_state = [](const TestClient& t) {
        int state = test_client_find(t, PACKET_STATE_DATA), n = 0;
        for (size_t i = (size_t)std::max(state, 0); state >= 0 && i < t.received.size(); i++)
            n += t.received[i][0] == PACKET_BLOCK_ACTION || t.received[i][0] == PACKET_BLOCK_LINE;
        return n;
    };
    if (later.crc == first.crc) {
        EXPECT_EQ(changes_after_state(*c), 3);  // the build, the line, the dig
    }
    test_clients_until(clients, [] { return false; }, 2500);
    joined("Later", TEAM_2);
    test_clients_until(clients, [] { return false; }, 1000);
    TestClient* d = joined("Latest", TEAM_2);
    ASSERT_TRUE(test_client_last(*d, &later));
    EXPECT_NE(first.crc, later.crc);
    EXPECT_EQ(changes_after_state(*d), 0);
}

TEST_F(ServerTest, ChatGoesToEveryoneOrToTheTeam) {
    start();
    TestClient* a = joined("Talker", TEAM_1);
    TestClient* friend_ = joined("Friend", TEAM_1);
    TestClient* enemy = joined("Enemy", TEAM_2);
    PacketChatMessage say{};
    say.player_id = 7;  // a lie the server corrects
    say.chat_type = CHAT_ALL;
    snprintf(say.text, sizeof say.text, "hello\x01 all");
    test_client_send(a, say);
    say.chat_type = CHAT_TEAM;
    snprintf(say.text, sizeof say.text, "team only");
    test_client_send(a, say);
    ASSERT_TRUE(until([&] { return test_client_count(*friend_, PACKET_CHAT_MESSAGE) == 2; }));
    test_clients_until(clients, [] { return false; }, 200);
    PacketChatMessage got{};
    ASSERT_EQ(test_client_count(*enemy, PACKET_CHAT_MESSAGE), 1);
    ASSERT_TRUE(test_client_last(*enemy, &got));
    EXPECT_EQ(got.player_id, a->id);
    EXPECT_EQ(got.chat_type, CHAT_ALL);
    EXPECT_STREQ(got.text, "hello  all");
    ASSERT_TRUE(test_client_last(*friend_, &got));
    EXPECT_EQ(got.chat_type, CHAT_TEAM);
    EXPECT_STREQ(got.text, "team only");
    EXPECT_EQ(test_client_count(*a, PACKET_CHAT_MESSAGE), 2);  // the sender sees its own lines
}

TEST_F(ServerTest, AHitKillsAndTheVictimRespawns) {
    start();
    TestClient* a = joined("Shooter", TEAM_1);
    TestClient* b = joined("Target", TEAM_2);
    teleport(b, 250.5f, 250.5f, STAND_Z);
    teleport(a, 254.5f, 250.5f, STAND_Z);
    test_client_send(a, PacketOrientationData{-1.0f, 0.0f, 0.0f});  // facing the target
    test_clients_until(clients, [] { return false; }, 200);  // both moves arrive before the shot
    // A torso hit hurts and tells the victim where it came from; the trigger stays held.
    test_client_send(a, PacketWeaponInput{(uint8_t)a->id, PLAYER_BUTTON_PRIMARY});
    test_client_send(a, PacketHit{(uint8_t)b->id, HIT_TORSO});
    ASSERT_TRUE(until([&] { return test_client_find(*b, PACKET_SET_HP) >= 0; }));
    PacketSetHP hp{};
    ASSERT_TRUE(test_client_last(*b, &hp));
    EXPECT_EQ(hp.health, 100 - 49);
    EXPECT_EQ(hp.type, 1);
    EXPECT_NEAR(hp.x, 254.5f, 1.0f);
    // Friendly fire and hits on oneself do nothing; a headshot after the fire interval kills.
    test_client_send(a, PacketHit{(uint8_t)a->id, HIT_HEAD});
    test_clients_until(clients, [] { return false; }, 600);
    size_t mark = b->received.size();
    test_client_send(a, PacketHit{(uint8_t)b->id, HIT_HEAD});
    ASSERT_TRUE(until([&] { return test_client_find(*a, PACKET_KILL_ACTION) >= 0; }));
    PacketKillAction kill{};
    ASSERT_TRUE(test_client_last(*a, &kill));
    EXPECT_EQ(kill.victim_id, b->id);
    EXPECT_EQ(kill.killer_id, a->id);
    EXPECT_EQ(kill.kill_type, KILL_HEADSHOT);
    EXPECT_EQ(kill.respawn_time, 1);
    PacketCreatePlayer again{};
    ASSERT_TRUE(until([&] { return created(*b, b->id, &again, mark); })) << harness_server_log(server);
    EXPECT_EQ(again.team, TEAM_2);
    ASSERT_TRUE(until([&] { return created(*a, b->id, &again, 0) && again.x > 300; }));
}

TEST_F(ServerTest, TeamAndWeaponChangesRespawnThePlayerForEveryone) {
    start();
    TestClient* a = joined("Changer", TEAM_1);
    TestClient* b = joined("Watcher", TEAM_2);
    size_t mark = b->received.size();
    test_client_send(a, PacketChangeTeam{(uint8_t)a->id, TEAM_2});
    PacketCreatePlayer again{};
    ASSERT_TRUE(until([&] { return created(*b, a->id, &again, mark); })) << harness_server_log(server);
    EXPECT_EQ(again.team, TEAM_2);
    PacketKillAction kill{};
    ASSERT_TRUE(test_client_last(*b, &kill));
    EXPECT_EQ(kill.victim_id, a->id);
    EXPECT_EQ(kill.killer_id, a->id);
    EXPECT_EQ(kill.kill_type, KILL_TEAM_CHANGE);

    mark = b->received.size();
    test_client_send(a, PacketChangeWeapon{(uint8_t)a->id, WEAPON_SHOTGUN});
    ASSERT_TRUE(until([&] { return created(*b, a->id, &again, mark); }));
    EXPECT_EQ(again.weapon, WEAPON_SHOTGUN);
    EXPECT_EQ(again.team, TEAM_2);
    ASSERT_TRUE(test_client_last(*b, &kill));
    EXPECT_EQ(kill.kill_type, KILL_WEAPON_CHANGE);
    // Tools and reloads reach the others under the sender's id (a reload after a shot: a full
    // magazine has nothing to reload).
    test_client_send(a, PacketWeaponInput{(uint8_t)a->id, PLAYER_BUTTON_PRIMARY});
    test_client_send(a, PacketWeaponInput{(uint8_t)a->id, 0});
    test_client_send(a, PacketWeaponReload{(uint8_t)a->id, 5, 48});
    test_client_send(a, PacketSetTool{99, TOOL_SPADE});
    ASSERT_TRUE(until([&] { return test_client_find(*b, PACKET_WEAPON_RELOAD, mark) >= 0; }));
    EXPECT_TRUE(has_packet(*b, [&](const std::vector<uint8_t>& p) {
        return p.size() == 3 && p[0] == PACKET_SET_TOOL && p[1] == a->id && p[2] == TOOL_SPADE;
    }, mark));
}

TEST_F(ServerTest, IntelIsPickedUpAndCaptured) {
    start({"--capture-limit", "1"});
    TestClient* a = joined("Runner", TEAM_1);
    TestClient* b = joined("Guard", TEAM_2);
    PacketStateData state{};
    ASSERT_TRUE(test_client_last(*a, &state));
    ASSERT_EQ(state.mode, GAMEMODE_CTF);
    EXPECT_EQ(state.ctf.capture_limit, 1);
    EXPECT_EQ(state.ctf.intel_flags, 0);
    const float* intel = state.ctf.intel[1].pos;  // the other team's intel
    const float* base = state.ctf.base[0];
    EXPECT_GT(intel[0], 384.0f);
    EXPECT_LT(base[0], 128.0f);
    teleport(a, intel[0], intel[1], STAND_Z);
    ASSERT_TRUE(until([&] { return test_client_find(*b, PACKET_INTEL_PICKUP) >= 0; }));
    teleport(a, base[0], base[1], STAND_Z);
    ASSERT_TRUE(until([&] { return test_client_find(*b, PACKET_INTEL_CAPTURE) >= 0; }));
    PacketIntelCapture capture{};
    ASSERT_TRUE(test_client_last(*b, &capture));
    EXPECT_EQ(capture.player_id, a->id);
    EXPECT_EQ(capture.winning, 1);
    // After the final scores' hold of 10 s the next game begins: the intel goes back to its
    // side of the map.
    ASSERT_TRUE(until([&] { return test_client_find(*b, PACKET_MOVE_OBJECT) >= 0; }, 14000));
    PacketMoveObject moved{};
    ASSERT_TRUE(test_client_last(*b, &moved));
    EXPECT_EQ(moved.object_id, 1);
    EXPECT_GT(moved.x, 384.0f);
}

TEST_F(ServerTest, TerritoryCaptureBarStartsForATeamAlone) {
    start({"--mode", "tc"});
    TestClient* a = joined("Taker", TEAM_1);
    PacketStateData state{};
    ASSERT_TRUE(test_client_last(*a, &state));
    ASSERT_EQ(state.mode, GAMEMODE_TC);
    ASSERT_GT(state.tc.territory_count, 2);
    EXPECT_EQ(state.tc.territory[0].team, 0);
    int target = -1;
    for (int i = 0; i < state.tc.territory_count && target < 0; i++)
        if (state.tc.territory[i].team == 2) target = i;
    ASSERT_GE(target, 0);
    const PacketTerritory& t = state.tc.territory[target];
    teleport(a, t.x, t.y, STAND_Z);
    ASSERT_TRUE(until([&] { return test_client_find(*a, PACKET_PROGRESS_BAR) >= 0; }));
    PacketProgressBar bar{};
    ASSERT_TRUE(test_client_last(*a, &bar));
    EXPECT_EQ(bar.territory, target);
    EXPECT_EQ(bar.team, 0);
    EXPECT_EQ(bar.rate, 1);
    EXPECT_LT(bar.progress, 0.1f);
    // Walking away hides the bar: the owner (neutral) is named as the capturing team.
    teleport(a, t.x, t.y + 40, STAND_Z);
    ASSERT_TRUE(until([&] { return test_client_count(*a, PACKET_PROGRESS_BAR) >= 2; }));
    ASSERT_TRUE(test_client_last(*a, &bar));
    EXPECT_EQ(bar.rate, 0);
    EXPECT_EQ(bar.team, 2);
}

namespace {

PacketChatMessage chat_line(const TestClient* c, const char* text) {
    PacketChatMessage m{};
    m.player_id = (uint8_t)c->id;
    m.chat_type = CHAT_ALL;
    snprintf(m.text, sizeof m.text, "%s", text);
    return m;
}

// The system lines a client was told, from packet `from` on.
std::vector<std::string> told(const TestClient& c, size_t from = 0) {
    std::vector<std::string> lines;
    for (size_t i = from; i < c.received.size(); i++) {
        const std::vector<uint8_t>& p = c.received[i];
        PacketChatMessage m{};
        if (!p.empty() && p[0] == PACKET_CHAT_MESSAGE && packet_decode(p.data() + 1, (int)p.size() - 1, &m) &&
            m.chat_type == CHAT_SYSTEM)
            lines.push_back(m.text);
    }
    return lines;
}

bool told_line(const TestClient& c, const std::string& start, size_t from = 0) {
    for (const std::string& line : told(c, from))
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

}  // namespace

TEST_F(ServerTest, ChatCommandsAndTheOperator) {
    start({"--admin-password", "s3cret-Pw"});
    TestClient* a = joined("Op", TEAM_1);
    TestClient* b = joined("Bob", TEAM_2);
    TestClient* c = joined("Carl", TEAM_2);
    // What everyone has, answered to the sender alone and never shown as chat.
    struct Case {
        const char* line;
        const char* answer;  // how the answer starts
    } everyone[] = {
        {"/help", "Commands: /help, /kill, /ratio"},
        {"/ratio", "0 kills, 0 deaths"},
        {"/kick Bob", "/kick is for the operator"},
        {"/restart", "/restart is for the operator"},
        {"/login wrong", "Wrong password"},
        {"/fly", "Unknown command /fly"},
    };
    for (const Case& k : everyone) {
        SCOPED_TRACE(k.line);
        size_t mark = a->received.size(), other = b->received.size();
        test_client_send(a, chat_line(a, k.line));
        EXPECT_TRUE(until([&] { return told_line(*a, k.answer, mark); })) << ::testing::PrintToString(told(*a, mark));
        EXPECT_EQ(test_client_find(*b, PACKET_CHAT_MESSAGE, other), -1);
        test_clients_until(clients, [] { return false; }, 250);  // typed at a person's pace
    }
    size_t mark = b->received.size();
    test_client_send(a, chat_line(a, "/kill"));
    ASSERT_TRUE(until([&] { return test_client_find(*b, PACKET_KILL_ACTION, mark) >= 0; }));

    // The operator: after the login, kicks and bans (the ban outlasts the connection).
    mark = a->received.size();
    test_client_send(a, chat_line(a, "/login s3cret-Pw"));
    ASSERT_TRUE(until([&] { return told_line(*a, "Logged in as operator", mark); }));
    test_client_send(a, chat_line(a, "/kick Bob being rude"));
    ASSERT_TRUE(until([&] { return b->disconnect_reason >= 0; }));
    EXPECT_EQ(b->disconnect_reason, 10);
    EXPECT_TRUE(until([&] { return told_line(*c, "Bob was kicked: being rude"); }));
    test_client_send(a, chat_line(a, ("/ban #" + std::to_string(c->id)).c_str()));
    ASSERT_TRUE(until([&] { return c->disconnect_reason >= 0; }));
    EXPECT_EQ(c->disconnect_reason, 1);
    TestClient* again = client();
    EXPECT_TRUE(test_client_connect(again, server.port));
    EXPECT_TRUE(until([&] { return again->disconnect_reason >= 0; }));
    EXPECT_EQ(again->disconnect_reason, 1);

    // Maps only from below the server's folder; a new map from a seed is announced to everyone,
    // who choose a team again.
    mark = a->received.size();
    test_client_send(a, chat_line(a, "/map ../flat.vxl"));
    EXPECT_TRUE(until([&] { return told_line(*a, "/map needs a seed", mark); }));
    mark = a->received.size();
    test_client_send(a, chat_line(a, "/map 7"));
    ASSERT_TRUE(until([&] { return test_client_find(*a, PACKET_MAP_START, mark) >= 0; }, 10000));
    // The password is never written down.
    EXPECT_EQ(harness_server_log(server).find("s3cret-Pw"), std::string::npos);
}

TEST_F(ServerTest, WithoutAPasswordNobodyIsOperator) {
    start();
    TestClient* a = joined("Op", TEAM_1);
    test_client_send(a, chat_line(a, "/login "));
    EXPECT_TRUE(until([&] { return told_line(*a, "This server has no operator login"); }));
    test_client_send(a, chat_line(a, "/restart"));
    EXPECT_TRUE(until([&] { return told_line(*a, "/restart is for the operator"); }));
}

TEST_F(ServerTest, MalformedPacketsAreDroppedAndEndInAKick) {
    start();
    TestClient* good = joined("Good", TEAM_1);
    TestClient* bad = joined("Bad", TEAM_2);
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> junk = {
        {PACKET_BLOCK_ACTION, 0, 0},                          // short
        {PACKET_SET_TOOL, 0, 9},                              // no such tool
        {PACKET_CHAT_MESSAGE, 0, 5, 'x', 0},                  // a type clients may not send
        {200, 1, 2, 3},                                       // no such packet
        {PACKET_POSITION_DATA, 0, 0, 0xC0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0},  // NaN
        {PACKET_HIT, 77, 0},                                  // no such player
        {PACKET_BLOCK_LINE, 0, 0xFF, 0xFF, 0xFF, 0x7F},       // short, huge coordinates
    };
    for (const std::vector<uint8_t>& p : junk) test_client_send_raw(bad, p);
    test_clients_until(clients, [] { return false; }, 300);
    EXPECT_TRUE(bad->connected);  // a few mistakes are forgiven
    for (int i = 0; i < 40; i++) {
        std::vector<uint8_t> noise(1 + random() % 40);
        for (uint8_t& byte : noise) byte = (uint8_t)random();
        noise[0] = (uint8_t)(64 + random() % 190);
        test_client_send_raw(bad, noise);
    }
    ASSERT_TRUE(until([&] { return bad->disconnect_reason >= 0; }, 5000));
    EXPECT_EQ(bad->disconnect_reason, 10);  // "Kicked"
    EXPECT_TRUE(harness_server_running(&server));
    EXPECT_TRUE(good->connected);
    ASSERT_TRUE(until([&] { return test_client_find(*good, PACKET_PLAYER_LEFT) >= 0; }));
    // The server still plays.
    PacketChatMessage say{};
    say.chat_type = CHAT_ALL;
    snprintf(say.text, sizeof say.text, "still here");
    test_client_send(good, say);
    EXPECT_TRUE(until([&] { return test_client_find(*good, PACKET_CHAT_MESSAGE) >= 0; }));
}

// The short form of the load run: 32 players join, walk and build for a few seconds, a 33rd
// is turned away, and every block change reaches every player.
TEST_F(ServerTest, ThirtyTwoPlayersBuildWithoutLoss) {
    start();
    const int n = 32;
    std::vector<TestClient*> bots;
    for (int i = 0; i < n; i++) {
        char name[16];
        snprintf(name, sizeof name, "bot%d", i);
        bots.push_back(joined(name, (uint8_t)(i % 2)));
        ASSERT_GE(bots.back()->id, 0);
    }
    TestClient* extra = client();
    test_client_connect(extra, server.port);  // accepted by ENet, then refused by the game
    ASSERT_TRUE(until([&] { return extra->disconnect_reason >= 0; }));
    EXPECT_EQ(extra->disconnect_reason, 4);  // "Server full"

    std::vector<size_t> marks;
    for (int i = 0; i < n; i++) {
        TestClient* c = bots[i];
        marks.push_back(c->received.size());
        teleport(c, 20.5f + 12 * (i % 16), 200.5f + 40 * (i / 16), STAND_Z);
    }
    int changes = 0;
    auto start_time = std::chrono::steady_clock::now();
    for (int round = 0; std::chrono::steady_clock::now() - start_time < std::chrono::seconds(3); round++) {
        // Every player turns every round and builds or digs at the block tool's pace.
        const int pace = (int)(TOOL_USE_INTERVAL / 0.05f) + 1;
        for (int i = 0; i < n; i++) {
            TestClient* c = bots[i];
            float turn = round * 0.1f + i;
            test_client_send(c, PacketOrientationData{std::cos(turn), std::sin(turn), 0.0f});
            if (round % pace != 0) continue;
            int x = 21 + 12 * (i % 16), y = 200 + 40 * (i / 16);
            bool build = round / pace % 2 == 0;
            test_client_send(c, PacketSetTool{(uint8_t)c->id, (uint8_t)(build ? TOOL_BLOCK : TOOL_SPADE)});
            test_client_send(c, PacketBlockAction{(uint8_t)c->id, build ? BLOCK_ACTION_BUILD : BLOCK_ACTION_DESTROY,
                                                  x, y, GROUND - 1});
            changes++;
        }
        test_clients_until(clients, [] { return false; }, 50);
    }
    auto all_seen = [&] {
        for (int i = 0; i < n; i++)
            if (test_client_count(*bots[i], PACKET_BLOCK_ACTION) != changes) return false;
        return true;
    };
    EXPECT_TRUE(until(all_seen, 10000));
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(bots[i]->connected) << i;
        EXPECT_EQ(test_client_count(*bots[i], PACKET_BLOCK_ACTION), changes) << i;
        EXPECT_GT(test_client_count(*bots[i], PACKET_WORLD_UPDATE), 10) << i;
    }
    EXPECT_TRUE(harness_server_running(&server));
}

TEST(ServerProgram, HelpBadOptionsAndUnreadableMap) {
    std::string program = std::string(HEXCAIRN_RUN_DIR) + "/hexcairn-server";
    auto run = [&](const std::string& args, std::string* output) {
        std::string command = program + " " + args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        output->clear();
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
        int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(run("--help", &out), 0);
    EXPECT_NE(out.find("--seed N"), std::string::npos);
    EXPECT_EQ(run("--mode dm", &out), 2);
    EXPECT_NE(out.find("--mode must be ctf or tc"), std::string::npos);
    EXPECT_EQ(run("--map /nonexistent/island.vxl --port " + std::to_string(harness_free_port()), &out), 1);
    EXPECT_NE(out.find("cannot open the map '/nonexistent/island.vxl'"), std::string::npos) << out;
    TempFolder dir;
    write_text(dir.file("broken.vxl"), "\x05\x00\x00");
    EXPECT_EQ(run("--map " + dir.file("broken.vxl") + " --port " + std::to_string(harness_free_port()), &out), 1);
    EXPECT_NE(out.find("is not a whole 512 x 512 x 64 VXL map"), std::string::npos) << out;
    // A port another program holds.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr*)&address, sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    EXPECT_EQ(run("--seed 3 --port " + std::to_string(ntohs(address.sin_port)), &out), 1);
    EXPECT_NE(out.find("cannot listen on 127.0.0.1 port"), std::string::npos) << out;
    close(fd);
}

}  // namespace

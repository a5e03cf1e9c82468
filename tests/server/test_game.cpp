// The game record driven directly, without sockets: what goes out to whom, and when.
#include <gtest/gtest.h>

#include "game/weapon_rules.h"
#include "net/packet.h"
#include "sv_game.h"
#include "sv_map.h"
#include "world/map.h"

namespace {

// Flat ground: every column solid from wire z 60 down.
void load_flat_map() {
    std::vector<uint8_t> vxl;
    for (int i = 0; i < 512 * 512; i++) {
        const uint8_t column[8] = {0, 60, 60, 0, 0x40, 0x80, 0x40, 0};
        vxl.insert(vxl.end(), column, column + 8);
    }
    map_init();
    ASSERT_TRUE(sv_map_load_bytes(vxl.data(), vxl.size(), "flat"));
}

struct GameTest : ::testing::Test {
    SvGame game;
    void SetUp() override {
        load_flat_map();
        SvConfig config;
        config.respawn_time = 2;
        sv_game_init(&game, config);
    }
    template <typename T>
    void receive(int id, const T& packet) {
        std::vector<uint8_t> bytes = packet_build(packet);
        sv_game_receive(&game, id, bytes.data(), bytes.size());
    }
    void join(int id, uint8_t team) {
        sv_game_connect(&game, id);
        receive(id, PacketMapCached{1});
        PacketExistingPlayer request{};
        request.player_id = (uint8_t)id;
        request.team = team;
        snprintf(request.name, sizeof request.name, "p%d", id);
        receive(id, request);
    }
    // Packet ids sent to the player, in order.
    std::vector<uint8_t> ids_to(int id) const {
        std::vector<uint8_t> ids;
        for (const SvMessage& m : game.outbox)
            if (m.to >> id & 1) ids.push_back(m.data[0]);
        return ids;
    }
    static int index_of(const std::vector<uint8_t>& ids, uint8_t id) {
        for (size_t i = 0; i < ids.size(); i++)
            if (ids[i] == id) return (int)i;
        return -1;
    }
};

TEST_F(GameTest, ChangesDuringADownloadArriveAfterTheMapTheyChanged) {
    join(0, TEAM_1);
    game.outbox.clear();
    sv_game_connect(&game, 1);  // announced: the map as it is now
    std::vector<uint8_t> before = ids_to(1);
    ASSERT_EQ(before.at(0), PACKET_MAP_START);
    PacketMapStart start{};
    ASSERT_TRUE(packet_decode(game.outbox[0].data.data() + 1, (int)game.outbox[0].data.size() - 1, &start));

    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(0, PacketSetTool{0, TOOL_BLOCK});
    receive(0, PacketBlockAction{0, BLOCK_ACTION_BUILD, 101, 100, 59});
    EXPECT_EQ(index_of(ids_to(0), PACKET_BLOCK_ACTION) >= 0, true);
    EXPECT_EQ(index_of(ids_to(1), PACKET_BLOCK_ACTION), -1);  // held back during the download

    game.outbox.clear();
    receive(1, PacketMapCached{0});
    std::vector<uint8_t> after = ids_to(1);
    int chunk = index_of(after, PACKET_MAP_CHUNK), state = index_of(after, PACKET_STATE_DATA);
    int existing = index_of(after, PACKET_EXISTING_PLAYER), block = index_of(after, PACKET_BLOCK_ACTION);
    ASSERT_GE(chunk, 0);
    EXPECT_LT(chunk, state);
    EXPECT_LT(state, existing);
    EXPECT_LT(existing, block);
    // The chunks are the announced map, without the block: it arrives as the change after it.
    std::vector<uint8_t> compressed;
    for (const SvMessage& m : game.outbox)
        if ((m.to >> 1 & 1) && m.data[0] == PACKET_MAP_CHUNK)
            compressed.insert(compressed.end(), m.data.begin() + 1, m.data.end());
    EXPECT_EQ(compressed.size(), start.map_size);
    EXPECT_NE(sv_map_snapshot()->crc, __builtin_bswap32(start.crc));
}

TEST_F(GameTest, BlocksAreCountedAndRefilledBySpadeDigs) {
    join(0, TEAM_1);
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(0, PacketSetTool{0, TOOL_BLOCK});
    receive(0, PacketBlockAction{0, BLOCK_ACTION_BUILD, 101, 100, 59});
    EXPECT_EQ(game.players[0].blocks, SV_BLOCKS - 1);
    // A line longer than the blocks left is refused whole.
    game.players[0].blocks = 2;
    receive(0, PacketBlockLine{0, 100, 101, 59, 100, 103, 59});
    EXPECT_EQ(game.players[0].blocks, 2);
    EXPECT_FALSE(sv_map_solid(100, 101, 59));
    game.players[0].blocks = SV_BLOCKS - 1;
    receive(0, PacketBlockLine{0, 100, 101, 59, 100, 103, 59});
    EXPECT_EQ(game.players[0].blocks, SV_BLOCKS - 4);
    EXPECT_TRUE(sv_map_solid(100, 103, 59));
    receive(0, PacketSetTool{0, TOOL_SPADE});
    receive(0, PacketBlockAction{0, BLOCK_ACTION_DESTROY, 101, 100, 59});
    EXPECT_FALSE(sv_map_solid(101, 100, 59));
    EXPECT_EQ(game.players[0].blocks, SV_BLOCKS - 3);
    // The floor layers stay.
    receive(0, PacketBlockAction{0, BLOCK_ACTION_SPADE, 100, 100, 62});
    EXPECT_TRUE(sv_map_solid(100, 100, 62));
    EXPECT_TRUE(sv_map_solid(100, 100, 61));
}

TEST_F(GameTest, GrenadeHurtsAroundItAndBreaksTheBlocks) {
    join(0, TEAM_1);
    join(1, TEAM_2);
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(1, PacketPositionData{102.5f, 100.5f, 57.75f});
    game.outbox.clear();
    PacketGrenade g{};
    g.fuse = 0.5f;
    g.pos[0] = 101.5f;
    g.pos[1] = 100.5f;
    g.pos[2] = 59.5f;  // on the ground beside player 1
    receive(0, g);
    receive(0, PacketPositionData{130.5f, 100.5f, 57.75f});  // the thrower runs
    EXPECT_EQ(index_of(ids_to(1), PACKET_GRENADE), 0);  // relayed to the others
    EXPECT_EQ(index_of(ids_to(0), PACKET_GRENADE), -1);
    EXPECT_EQ(game.players[0].grenades, SV_GRENADES - 1);
    for (int t = 1; t <= 60; t++) sv_game_tick(&game, t / 60.0, 1.0f / 60);
    EXPECT_LT(game.players[1].health, SV_HEALTH);
    EXPECT_EQ(game.players[0].health, SV_HEALTH);  // too far for harm
    EXPECT_FALSE(sv_map_solid(101, 100, 60));      // the ground under it is gone
    EXPECT_GE(index_of(ids_to(1), PACKET_BLOCK_ACTION), 0);
}

// Counters a client's packets raise stop at their limits instead of wrapping.
TEST_F(GameTest, KillsAndCapturesSaturate) {
    join(0, TEAM_1);
    join(1, TEAM_2);
    // A head shot from next to the victim kills it; the killer's count is at its top already.
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(1, PacketPositionData{102.5f, 100.5f, 57.75f});
    game.players[0].kills = UINT32_MAX;
    receive(0, PacketHit{1, HIT_HEAD});
    ASSERT_FALSE(game.players[1].alive);
    EXPECT_EQ(game.players[0].kills, UINT32_MAX);

    // An intel brought home by a player near the top.
    SvPlayer& carrier = game.players[0];
    carrier.kills = UINT32_MAX - 3;
    game.carrier[1] = 0;
    carrier.body.pos = Vec3f{game.base[0][0], map_game_y(game.base[0][2] - 1.5f), game.base[0][1]};
    sv_game_tick(&game, 1.0, 1.0f / 60);
    EXPECT_EQ(game.carrier[1], -1) << "the capture did not happen";
    EXPECT_EQ(carrier.kills, UINT32_MAX);
}

}  // namespace

namespace {

// The kill actions in the outbox, decoded.
std::vector<PacketKillAction> kills_sent(const SvGame& game) {
    std::vector<PacketKillAction> kills;
    for (const SvMessage& m : game.outbox) {
        PacketKillAction k{};
        if (m.data[0] == PACKET_KILL_ACTION && packet_decode(m.data.data() + 1, (int)m.data.size() - 1, &k))
            kills.push_back(k);
    }
    return kills;
}

}  // namespace

// A thrower who leaves before the burst hands the kill to nobody, and certainly not to the
// newcomer who took the slot.
TEST_F(GameTest, GrenadeOfAThrowerWhoLeftBelongsToNobody) {
    join(0, TEAM_1);
    join(1, TEAM_2);
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(1, PacketPositionData{101.5f, 100.5f, 57.75f});
    game.players[1].health = 10;
    PacketGrenade g{};
    g.fuse = 0.5f;
    g.pos[0] = 101.5f;
    g.pos[1] = 100.5f;
    g.pos[2] = 59.5f;
    receive(0, g);
    sv_game_disconnect(&game, 0);
    join(0, TEAM_1);  // someone else in the slot
    receive(0, PacketPositionData{200.5f, 200.5f, 57.75f});
    game.outbox.clear();
    for (int t = 1; t <= 60; t++) sv_game_tick(&game, t / 60.0, 1.0f / 60);
    std::vector<PacketKillAction> kills = kills_sent(game);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].victim_id, 1);
    EXPECT_EQ(kills[0].killer_id, 1);  // nobody's: named as its own
    EXPECT_EQ(kills[0].kill_type, KILL_GRENADE);
    EXPECT_EQ(game.players[0].kills, 0u);
}

// Hits reported twice as fast as the gun fires count only at the gun's rate.
TEST_F(GameTest, HitsCountAtMostAtTheWeaponsRate) {
    join(0, TEAM_1);
    join(1, TEAM_2);
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(1, PacketPositionData{110.5f, 100.5f, 57.75f});
    ASSERT_EQ(game.players[0].weapon, WEAPON_RIFLE);
    receive(0, PacketSetTool{0, TOOL_GUN});
    game.players[1].health = 1000;  // never dies in this test
    const float interval = weapon_rules[WEAPON_RIFLE].fire_interval;
    const int reports = 40;
    for (int i = 0; i < reports; i++) {
        game.now = 10.0 + i * interval * 0.5;
        receive(0, PacketHit{1, HIT_LEGS});
    }
    int counted = (1000 - game.players[1].health) / weapon_rules[WEAPON_RIFLE].damage[HIT_LEGS];
    EXPECT_LE(counted, reports / 2 + 1);
    EXPECT_GE(counted, reports / 2 - 1);
}

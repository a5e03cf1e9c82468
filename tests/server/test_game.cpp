// The game record driven directly, without sockets: what goes out to whom, and when.
#include <cmath>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <string>

#include "game/game.h"
#include "game/weapon_rules.h"
#include "net/packet.h"
#include "flat_map.h"
#include "sv_game.h"
#include "sv_map.h"
#include "world/map.h"

namespace {

struct GameTest : ::testing::Test {
    SvGame game;
    void SetUp() override {
        game = SvGame{};
        load_flat_map();
        SvConfig config;
        config.respawn_time = 2;
        sv_game_init(&game, config);
        game.trust_positions = true;  // the tests place players by telling positions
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
    // Ticks at 60 per second from the game's clock to `until`.
    void run_until(double until) {
        while (game.now + 1.0 / 60 <= until + 1e-9) sv_game_tick(&game, game.now + 1.0 / 60, 1.0f / 60);
    }
    // Packets of one type sent to the player, decoded, in order.
    template <typename T>
    std::vector<T> sent_to(int id) const {
        std::vector<T> out;
        for (const SvMessage& m : game.outbox) {
            T p{};
            if ((m.to >> id & 1) && m.data[0] == T::id && packet_decode(m.data.data() + 1, (int)m.data.size() - 1, &p))
                out.push_back(p);
        }
        return out;
    }
    // The system lines sent to the player.
    std::vector<std::string> told(int id) const {
        std::vector<std::string> lines;
        for (const PacketChatMessage& m : sent_to<PacketChatMessage>(id))
            if (m.chat_type == CHAT_SYSTEM) lines.push_back(m.text);
        return lines;
    }
    // Players 0 (first team) and 1 (second team) two blocks apart on the flat ground.
    void face_off() {
        game.trust_positions = true;
        join(0, TEAM_1);
        join(1, TEAM_2);
        receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
        receive(1, PacketPositionData{102.5f, 100.5f, 57.75f});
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
    EXPECT_EQ(game.players[0].blocks, PLAYER_BLOCKS_MAX - 1);
    // A line longer than the blocks left is refused whole.
    game.players[0].blocks = 2;
    receive(0, PacketBlockLine{0, 100, 101, 59, 100, 103, 59});
    EXPECT_EQ(game.players[0].blocks, 2);
    EXPECT_FALSE(sv_map_solid(100, 101, 59));
    game.players[0].blocks = PLAYER_BLOCKS_MAX - 1;
    receive(0, PacketBlockLine{0, 100, 101, 59, 100, 103, 59});
    EXPECT_EQ(game.players[0].blocks, PLAYER_BLOCKS_MAX - 4);
    EXPECT_TRUE(sv_map_solid(100, 103, 59));
    receive(0, PacketSetTool{0, TOOL_SPADE});
    receive(0, PacketBlockAction{0, BLOCK_ACTION_DESTROY, 101, 100, 59});
    EXPECT_FALSE(sv_map_solid(101, 100, 59));
    EXPECT_EQ(game.players[0].blocks, PLAYER_BLOCKS_MAX - 3);
    // The floor layers stay.
    receive(0, PacketBlockAction{0, BLOCK_ACTION_SPADE, 100, 100, 62});
    EXPECT_TRUE(sv_map_solid(100, 100, 62));
    EXPECT_TRUE(sv_map_solid(100, 100, 61));
}

// A block is built only against a solid face: one next to a block in the air on each of its six
// sides is taken, one with nothing around it is not.
TEST_F(GameTest, BlocksAreBuiltOnlyAgainstASolidFace) {
    join(0, TEAM_1);
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(0, PacketSetTool{0, TOOL_BLOCK});
    sv_map_build(102, 102, 54, 0x808080);  // a block in the air, within reach
    struct Case {
        int x, y, z;
        bool built;
    } const cases[] = {
        {103, 102, 54, true}, {101, 102, 54, true}, {102, 103, 54, true}, {102, 101, 54, true},
        {102, 102, 55, true}, {102, 102, 53, true}, {104, 102, 52, false}, {102, 104, 52, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        run_until(game.now + 1);
        game.players[0].blocks = PLAYER_BLOCKS_MAX;
        receive(0, PacketBlockAction{0, BLOCK_ACTION_BUILD, c.x, c.y, c.z});
        EXPECT_EQ(sv_map_solid(c.x, c.y, c.z) != 0, c.built);
        EXPECT_EQ(game.players[0].blocks, c.built ? PLAYER_BLOCKS_MAX - 1 : PLAYER_BLOCKS_MAX);
        sv_map_remove(c.x, c.y, c.z);
    }
}

// Reports of a position beyond the map on any side, or not a number, leave the player where
// it was; one inside is taken.
TEST_F(GameTest, PositionsOutsideTheMapAreRefused) {
    join(0, TEAM_1);
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    const float nan = std::nanf("");
    struct Case {
        float x, y, z;
        bool taken;
    } const cases[] = {
        {-0.5f, 100.5f, 57.75f, false}, {512.5f, 100.5f, 57.75f, false}, {100.5f, -0.5f, 57.75f, false},
        {100.5f, 512.5f, 57.75f, false}, {100.5f, 100.5f, -64.5f, false}, {100.5f, 100.5f, 64.5f, false},
        {nan, 100.5f, 57.75f, false},   {100.5f, nan, 57.75f, false},    {101.5f, 101.5f, 57.75f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        const Vec3f before = game.players[0].body.pos;
        receive(0, PacketPositionData{c.x, c.y, c.z});
        const Vec3f after = game.players[0].body.pos;
        EXPECT_EQ(after.x != before.x || after.y != before.y || after.z != before.z, c.taken);
    }
}

// Every client learns both teams' colours whole, each channel of each team in its field.
TEST_F(GameTest, TheStateCarriesBothTeamsColours) {
    const uint8_t colours[2][3] = {{11, 22, 33}, {44, 55, 66}};
    for (int t = 0; t < 2; t++)
        for (int k = 0; k < 3; k++) game.team_colour[t][k] = colours[t][k];
    game.outbox.clear();
    join(0, TEAM_1);
    std::vector<PacketStateData> states = sent_to<PacketStateData>(0);
    ASSERT_FALSE(states.empty());
    for (int t = 0; t < 2; t++) {
        EXPECT_EQ(states[0].team_red[t], colours[t][0]) << "team " << t;
        EXPECT_EQ(states[0].team_green[t], colours[t][1]) << "team " << t;
        EXPECT_EQ(states[0].team_blue[t], colours[t][2]) << "team " << t;
    }
}

// Each malformed packet is a strike that wears off at one a second: a client that errs now and
// then stays, one that keeps at it is let go.
TEST_F(GameTest, StrikesWearOffWithTime) {
    join(0, TEAM_1);
    const uint8_t junk[] = {0xFF, 1, 2, 3};
    SvPlayer& p = game.players[0];
    sv_game_receive(&game, 0, junk, sizeof junk);
    EXPECT_DOUBLE_EQ(p.strikes, 1);
    run_until(game.now + 0.5);
    EXPECT_NEAR(p.strikes, 0.5, 0.02);
    run_until(game.now + 1);
    EXPECT_EQ(p.strikes, 0);
    for (int i = 0; i < 3 * SV_STRIKES_MAX; i++) {
        sv_game_receive(&game, 0, junk, sizeof junk);
        run_until(game.now + 1.1);
    }
    EXPECT_FALSE(p.kicked) << "one strike a second never adds up";
    for (int i = 0; i < SV_STRIKES_MAX; i++) sv_game_receive(&game, 0, junk, sizeof junk);
    EXPECT_TRUE(p.kicked);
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
    EXPECT_EQ(game.players[0].grenades, PLAYER_GRENADES_MAX - 1);
    for (int t = 1; t <= 60; t++) sv_game_tick(&game, t / 60.0, 1.0f / 60);
    EXPECT_LT(game.players[1].health, PLAYER_HEALTH_MAX);
    EXPECT_EQ(game.players[0].health, PLAYER_HEALTH_MAX);  // too far for harm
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
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});  // the shot that hits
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

// Hits and block destroys count against the shots the weapon rules let leave: a shot per fire
// interval while the trigger is held, rounds from the magazine, a reload that takes its time.
TEST_F(GameTest, ShotsFollowTheWeaponRules) {
    face_off();
    SvPlayer& shooter = game.players[0];
    SvPlayer& target = game.players[1];
    auto hit = [&] {
        int before = target.health;
        receive(0, PacketHit{1, HIT_ARMS});
        int taken = before - target.health;
        target.health = PLAYER_HEALTH_MAX;  // no kills in between
        return taken > 0;
    };
    EXPECT_FALSE(hit()) << "a hit without a shot";
    run_until(game.now + 0.5);  // and no trigger soon after it
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
    EXPECT_TRUE(hit());
    EXPECT_FALSE(hit()) << "the rifle fires one pellet a shot";
    // Held for 6 s the rifle empties its magazine of 10 and fires no more.
    run_until(6.0);
    EXPECT_EQ(shooter.ammo, 0);
    EXPECT_EQ(shooter.reserve, 50);
    run_until(7.5);
    EXPECT_FALSE(hit()) << "a hit long after the last round";
    receive(0, PacketWeaponInput{0, 0});
    // A reload takes 2.5 s; no shot leaves meanwhile.
    receive(0, PacketWeaponReload{0, 0, 50});
    EXPECT_TRUE(shooter.reloading);
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
    EXPECT_FALSE(hit());
    run_until(7.5 + 2.5);
    EXPECT_FALSE(shooter.reloading);
    EXPECT_EQ(shooter.reserve, 40);
    EXPECT_TRUE(hit());
    // A reload with a full magazine does nothing.
    receive(0, PacketWeaponInput{0, 0});
    shooter.ammo = 10;
    receive(0, PacketWeaponReload{0, 10, 40});
    EXPECT_FALSE(shooter.reloading);
}

// A shot is seen from the eyes: over a wall up to the chest it counts, through one over the head
// it does not.
TEST_F(GameTest, HitsOverALowWallCountFromTheEyes) {
    for (int top : {57, 54}) {
        SCOPED_TRACE(testing::Message() << "wall from wire z " << top);
        SetUp();
        face_off();
        for (int y = 98; y <= 102; y++)
            for (int z = top; z < 60; z++) sv_map_build(101, y, z, 0x808080);
        receive(0, PacketOrientationData{1, 0, 0});
        SvPlayer& target = game.players[1];
        run_until(game.now + 0.5);
        receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
        receive(0, PacketHit{1, HIT_HEAD});
        EXPECT_EQ(target.health < PLAYER_HEALTH_MAX, top == 57);
        for (int y = 98; y <= 102; y++)
            for (int z = top; z < 60; z++) sv_map_remove(101, y, z);
    }
}

TEST_F(GameTest, ShotgunReloadsShellByShellUntilTheTrigger) {
    join(0, TEAM_1);
    receive(0, PacketChangeWeapon{0, WEAPON_SHOTGUN});
    run_until(3.0);  // respawned with the shotgun
    SvPlayer& p = game.players[0];
    ASSERT_EQ(p.weapon, WEAPON_SHOTGUN);
    p.ammo = 2;
    receive(0, PacketWeaponReload{0, 2, 48});
    run_until(game.now + 1.05);  // two shells
    EXPECT_EQ(p.ammo, 4);
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});  // the trigger stops the reload
    EXPECT_FALSE(p.reloading);
    EXPECT_EQ(p.ammo, 3);  // and fires
    EXPECT_EQ(p.reserve, 46);
}

// A gun shot damages a block by its weapon's block damage; the destroy needs 100 of it.
TEST_F(GameTest, GunsWearBlocksDownByTheirBlockDamage) {
    struct Case {
        uint8_t weapon;
        int shots;  // shots before a destroy is honoured
    } cases[] = {{WEAPON_RIFLE, 2}, {WEAPON_SMG, 3}, {WEAPON_SHOTGUN, 1}};
    int x = 110;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weapon);
        SetUp();
        join(0, TEAM_1);
        if (c.weapon != WEAPON_RIFLE) {
            receive(0, PacketChangeWeapon{0, c.weapon});
            run_until(game.now + 3.0);
        }
        receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
        x++;
        double interval = 1.0;
        for (int shot = 1; shot <= c.shots; shot++) {
            receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
            receive(0, PacketBlockAction{0, BLOCK_ACTION_DESTROY, x, 100, 60});
            EXPECT_EQ(sv_map_solid(x, 100, 60) != 0, shot < c.shots) << "after shot " << shot;
            receive(0, PacketWeaponInput{0, 0});
            run_until(game.now + interval);
        }
    }
}

// The winning capture: everyone is told, the final score stays for the hold (no capture
// meanwhile), then the next game begins with both players created anew and the intels home.
TEST_F(GameTest, WinningCaptureHoldsTheFinalScoreThenStartsANewGame) {
    SvConfig config;
    config.capture_limit = 1;
    sv_game_init(&game, config);
    face_off();
    SvPlayer& carrier = game.players[0];
    game.carrier[1] = 0;
    game.score[1] = 0;
    float home[3] = {game.intel[1][0], game.intel[1][1], game.intel[1][2]};
    game.outbox.clear();
    carrier.body.pos = Vec3f{game.base[0][0], map_game_y(game.base[0][2] - 1.5f), game.base[0][1]};
    run_until(game.now + 1.0 / 60);
    EXPECT_EQ(game.score[0], 1) << "the final score stays for the scoreboard";
    EXPECT_EQ(game.carrier[1], -1);
    EXPECT_EQ(game.rounds, 0);
    EXPECT_EQ(sent_to<PacketCreatePlayer>(0).size(), 0u);
    // The enemy intel back in the carrier's hands at the base is no second capture.
    game.carrier[1] = 0;
    run_until(game.now + SV_GAME_END_HOLD - 0.5);
    EXPECT_EQ(game.score[0], 1);
    EXPECT_EQ(game.rounds, 0);
    run_until(game.now + 1.0);
    EXPECT_EQ(game.score[0], 0);
    EXPECT_EQ(game.rounds, 1);
    for (int id : {0, 1}) {
        SCOPED_TRACE(id);
        std::vector<PacketIntelCapture> captures = sent_to<PacketIntelCapture>(id);
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_EQ(captures[0].winning, 1);
        std::vector<std::string> lines = told(id);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "The Blue team wins the game!"), lines.end());
        // Both players are created anew, both intels are moved home.
        std::vector<PacketCreatePlayer> created = sent_to<PacketCreatePlayer>(id);
        EXPECT_EQ(created.size(), 2u);
        EXPECT_EQ(sent_to<PacketMoveObject>(id).size(), 2u);
    }
    EXPECT_EQ(game.intel[1][2], home[2]);
}

TEST_F(GameTest, HoldingEveryTerritoryWinsAndResetsThem) {
    SvConfig config;
    config.mode = SV_MODE_TC;
    sv_game_init(&game, config);
    face_off();
    // The first team holds all but one territory and stands on the last.
    for (SvTerritory& t : game.territories) t.team = 0;
    SvTerritory& last = game.territories.back();
    last.team = 1;
    game.players[0].body.pos = Vec3f{last.pos[0], map_game_y(last.pos[2] - 1.0f), last.pos[1]};
    game.players[1].body.pos = Vec3f{10.5f, map_game_y(57.75f), 10.5f};
    game.outbox.clear();
    run_until(game.now + 25.0 + SV_GAME_END_HOLD);  // one player takes 20 s, then the final score's hold
    EXPECT_EQ(game.rounds, 1);
    for (const SvTerritory& t : game.territories) EXPECT_EQ(t.team, t.start_team);
    std::vector<PacketTerritoryCapture> captures = sent_to<PacketTerritoryCapture>(1);
    ASSERT_FALSE(captures.empty());
    EXPECT_EQ(captures.back().winning, 1);
    EXPECT_EQ(captures.back().team, 0);
    EXPECT_EQ(captures.back().territory, game.territories.size() - 1);
    EXPECT_EQ(sent_to<PacketCreatePlayer>(1).size(), 2u);
    // Every client is told each territory's first owner again, where it stands.
    std::vector<PacketMoveObject> moves = sent_to<PacketMoveObject>(1);
    ASSERT_GE(moves.size(), game.territories.size());
    moves.erase(moves.begin(), moves.end() - (long)game.territories.size());
    for (size_t k = 0; k < game.territories.size(); k++) {
        const SvTerritory& t = game.territories[k];
        EXPECT_EQ(moves[k].object_id, k);
        EXPECT_EQ(moves[k].team, t.start_team);
        EXPECT_EQ(moves[k].x, t.pos[0]) << "territory " << k;
        EXPECT_EQ(moves[k].y, t.pos[1]) << "territory " << k;
        EXPECT_EQ(moves[k].z, t.pos[2]) << "territory " << k;
    }
}

// Everything a won game puts back, in either mode, whenever the rules do it after the win: both
// teams' scores, the intels home on their own side and carried by nobody, the territories
// to their first owners with no capture under way, the grenades in flight gone, and every
// player, the dead and the worn-out too, alive with a full stock.
TEST_F(GameTest, AWonGameResetsTheScoresObjectivesGrenadesAndPlayers) {
    for (int mode : {SV_MODE_CTF, SV_MODE_TC}) {
        SCOPED_TRACE(mode == SV_MODE_CTF ? "capture the flag" : "territory control");
        game = SvGame{};
        SvConfig config;
        config.mode = mode;
        config.capture_limit = 3;
        config.respawn_time = 2;
        sv_game_init(&game, config);
        face_off();
        join(2, TEAM_2);
        game.score[0] = 2;
        game.score[1] = 2;
        for (int id : {0, 1, 2}) {
            SvPlayer& p = game.players[id];
            p.health = 40;
            p.blocks = 3;
            p.grenades = 0;
            p.ammo = p.reserve = 0;
        }
        SvPlayer& dead = game.players[2];
        dead.alive = false;
        dead.body.alive = 0;
        dead.respawn_at = game.now + 1000;
        dead.body.pos = Vec3f{10.5f, map_game_y(57.75f), 10.5f};
        game.grenades.push_back(SvGrenade{1, game.now + 1000, {256, 256, 30}, {0, 0, 0}});
        SvPlayer& winner = game.players[0];
        if (mode == SV_MODE_CTF) {
            // The second team carries the first team's intel far from home; the first team's
            // player brings the second team's intel to its base for the third point.
            game.players[1].body.pos = Vec3f{256.5f, map_game_y(57.75f), 256.5f};
            game.intel[0][0] = game.intel[0][1] = 256;
            game.carrier[0] = 1;
            game.carrier[1] = 0;
            winner.body.pos = Vec3f{game.base[0][0], map_game_y(game.base[0][2] - 1.5f), game.base[0][1]};
        } else {
            // The first team holds all but the last territory, which it has nearly taken; a
            // capture of another one has stalled half way.
            for (SvTerritory& t : game.territories) t.team = 0;
            SvTerritory& last = game.territories.back();
            last.team = 1;
            last.capturing = 0;
            last.progress = 0.99f;
            game.territories[0].capturing = 1;
            game.territories[0].progress = 0.5f;
            winner.body.pos = Vec3f{last.pos[0], map_game_y(last.pos[2] - 1.0f), last.pos[1]};
        }
        run_until(game.now + 12.0);  // the win and whatever pause the rules keep after it
        EXPECT_EQ(game.rounds, 1);
        EXPECT_EQ(game.score[0], 0);
        EXPECT_EQ(game.score[1], 0);
        EXPECT_TRUE(game.grenades.empty());
        for (int t = 0; t < 2 && mode == SV_MODE_CTF; t++) {
            SCOPED_TRACE(t);
            EXPECT_EQ(game.carrier[t], -1);
            EXPECT_FALSE(game.intel_dropped[t]);
            EXPECT_TRUE(t == 0 ? game.intel[t][0] < 128 : game.intel[t][0] >= 384) << game.intel[t][0];
        }
        for (int id : {0, 1, 2}) {
            SCOPED_TRACE(id);
            const SvPlayer& p = game.players[id];
            EXPECT_TRUE(p.alive);
            EXPECT_TRUE(p.body.alive);
            EXPECT_EQ(p.health, PLAYER_HEALTH_MAX);
            EXPECT_EQ(p.blocks, PLAYER_BLOCKS_MAX);
            EXPECT_EQ(p.grenades, PLAYER_GRENADES_MAX);
            EXPECT_EQ(p.ammo, weapon_rules[p.weapon].magazine);
            EXPECT_EQ(p.reserve, weapon_rules[p.weapon].reserve);
        }
        for (const SvTerritory& t : game.territories) {
            EXPECT_EQ(t.team, t.start_team);
            EXPECT_EQ(t.capturing, t.team);
            EXPECT_EQ(t.progress, 0.0f);
            EXPECT_EQ(t.rate, 0);
        }
    }
}

TEST_F(GameTest, TerritoriesRestockTheirOwners) {
    SvConfig config;
    config.mode = SV_MODE_TC;
    sv_game_init(&game, config);
    join(0, TEAM_1);
    SvPlayer& p = game.players[0];
    const SvTerritory& own = game.territories.front();
    ASSERT_EQ(own.team, 0);
    p.blocks = 10;
    game.outbox.clear();
    p.body.pos = Vec3f{own.pos[0] + 2, map_game_y(own.pos[2] - 1.0f), own.pos[1]};
    run_until(game.now + 1.0 / 60);
    EXPECT_EQ(p.blocks, PLAYER_BLOCKS_MAX);
    EXPECT_EQ(sent_to<PacketRestock>(0).size(), 1u);
}

TEST_F(GameTest, DroppedIntelGoesHomeAfterThirtySeconds) {
    face_off();
    game.carrier[1] = 0;
    sv_game_kill(&game, 0, 0, KILL_FALL);  // the carrier drops it where it stands
    ASSERT_TRUE(game.intel_dropped[1]);
    float dropped_at[3] = {game.intel[1][0], game.intel[1][1], game.intel[1][2]};
    game.players[1].body.pos = Vec3f{300.5f, map_game_y(57.75f), 300.5f};  // nobody near it
    double dropped = game.now;
    game.outbox.clear();
    run_until(dropped + SV_INTEL_RETURN - 0.5);
    EXPECT_TRUE(sent_to<PacketMoveObject>(1).empty());
    EXPECT_EQ(game.intel[1][0], dropped_at[0]);
    run_until(dropped + SV_INTEL_RETURN + 0.1);
    std::vector<PacketMoveObject> moves = sent_to<PacketMoveObject>(1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].object_id, 1);
    EXPECT_FALSE(game.intel_dropped[1]);
}

// A newcomer is told every player already in the game as the server holds it: slot, team,
// weapon, tool in hand, kills, block colour and name, with nobody's field taken for another's.
TEST_F(GameTest, NewcomersAreToldEachPlayerAsItIs) {
    face_off();
    const struct {
        int id;
        uint8_t team, weapon, tool, colour[3];
        uint32_t kills;
    } players[] = {{0, TEAM_1, WEAPON_SHOTGUN, TOOL_BLOCK, {10, 20, 30}, 7},
                   {1, TEAM_2, WEAPON_SMG, TOOL_SPADE, {200, 150, 100}, 2}};
    for (const auto& c : players) {
        SvPlayer& p = game.players[c.id];
        p.weapon = c.weapon;
        p.body.held_item = c.tool;
        std::copy(std::begin(c.colour), std::end(c.colour), p.colour);
        p.kills = c.kills;
    }
    game.outbox.clear();
    join(2, TEAM_2);
    std::vector<PacketExistingPlayer> told = sent_to<PacketExistingPlayer>(2);
    ASSERT_EQ(told.size(), std::size(players));
    for (size_t i = 0; i < told.size(); i++) {
        const auto& c = players[i];
        const PacketExistingPlayer& e = told[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(e.player_id, c.id);
        EXPECT_EQ(e.team, c.team);
        EXPECT_EQ(e.weapon, c.weapon);
        EXPECT_EQ(e.held_item, c.tool);
        EXPECT_EQ(e.kills, c.kills);
        EXPECT_EQ((std::array<int, 3>{e.red, e.green, e.blue}), (std::array<int, 3>{c.colour[0], c.colour[1], c.colour[2]}));
        EXPECT_STREQ(e.name, ("p" + std::to_string(c.id)).c_str());
    }
}

TEST_F(GameTest, NewcomersSeeTheDeadAsDead) {
    face_off();
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
    receive(0, PacketHit{1, HIT_HEAD});
    ASSERT_FALSE(game.players[1].alive);
    ASSERT_EQ(game.players[0].kills, 1u);
    game.outbox.clear();
    join(2, TEAM_1);
    std::vector<PacketExistingPlayer> existing = sent_to<PacketExistingPlayer>(2);
    ASSERT_EQ(existing.size(), 2u);
    // The killer's record leaves its last kill to the told death, which the client counts.
    EXPECT_EQ(existing[0].player_id, 0);
    EXPECT_EQ(existing[0].kills, 0u);
    std::vector<PacketKillAction> deaths = sent_to<PacketKillAction>(2);
    ASSERT_EQ(deaths.size(), 1u);
    EXPECT_EQ(deaths[0].victim_id, 1);
    EXPECT_EQ(deaths[0].killer_id, 0);
    EXPECT_EQ(deaths[0].kill_type, KILL_HEADSHOT);
    EXPECT_EQ(deaths[0].respawn_time, 2);
    std::vector<uint8_t> ids = ids_to(2);
    EXPECT_LT(index_of(ids, PACKET_EXISTING_PLAYER), index_of(ids, PACKET_KILL_ACTION));
}

TEST_F(GameTest, JoinsToAFullerTeamGoToTheOther) {
    struct Case {
        int first, second;  // players already in each team
        uint8_t wanted, gets;
    } cases[] = {
        {2, 0, TEAM_1, TEAM_2}, {1, 0, TEAM_1, TEAM_1}, {3, 1, TEAM_1, TEAM_2},
        {0, 2, TEAM_2, TEAM_1}, {2, 0, TEAM_2, TEAM_2}, {2, 0, TEAM_SPECTATOR, TEAM_SPECTATOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " v " << c.second << ", wants " << (int)c.wanted);
        SetUp();
        int id = 0;
        auto place = [&](uint8_t team) {
            join(id, team);
            game.players[id].team = game.players[id].next_team = team;  // whatever the balance said
            id++;
        };
        for (int i = 0; i < c.first; i++) place(TEAM_1);
        for (int i = 0; i < c.second; i++) place(TEAM_2);
        game.outbox.clear();
        join(id, c.wanted);
        EXPECT_EQ(game.players[id].team, c.gets);
        EXPECT_EQ(told(id).size(), c.wanted == c.gets ? 0u : 1u);
    }
    // A change of team is balanced the same way.
    SetUp();
    join(0, TEAM_1);
    join(1, TEAM_1);
    join(2, TEAM_2);
    receive(2, PacketChangeTeam{2, TEAM_1});
    EXPECT_EQ(game.players[2].next_team, TEAM_2);
}

// A client that has the map answers once it found and loaded its cached copy, which takes a
// slow machine a second or more: it still gets no download. One that never answers gets the
// map soon.
TEST_F(GameTest, ClientsThatNeverAnswerTheCacheQuestionGetTheMapSoon) {
    auto chunks_to = [&](int id) {
        const std::vector<uint8_t> ids = ids_to(id);
        return std::count(ids.begin(), ids.end(), PACKET_MAP_CHUNK);
    };
    sv_game_connect(&game, 0);
    sv_game_connect(&game, 1);
    run_until(1.2);
    EXPECT_EQ(chunks_to(0) + chunks_to(1), 0);
    receive(1, PacketMapCached{1});
    EXPECT_EQ(chunks_to(1), 0) << "a cached map is not sent again, however late the answer";
    EXPECT_GE(index_of(ids_to(1), PACKET_STATE_DATA), 0);
    run_until(SV_MAP_CACHED_TIMEOUT - 0.1);
    EXPECT_EQ(chunks_to(0), 0);
    run_until(SV_MAP_CACHED_TIMEOUT + 0.05);
    EXPECT_GT(chunks_to(0), 0);
    EXPECT_GE(index_of(ids_to(0), PACKET_STATE_DATA), 0);
    // A while into the game the wait still counts from the question.
    run_until(game.now + 100);
    const double asked = game.now;
    sv_game_connect(&game, 2);
    run_until(asked + SV_MAP_CACHED_TIMEOUT - 0.1);
    EXPECT_EQ(chunks_to(2), 0);
    run_until(asked + SV_MAP_CACHED_TIMEOUT + 0.05);
    EXPECT_GT(chunks_to(2), 0);
}

// A reported position beyond what the movement allows since the last one is corrected back.
TEST_F(GameTest, PositionsBeyondTheMovementAreCorrected) {
    game.trust_positions = false;
    join(0, TEAM_1);
    SvPlayer& p = game.players[0];
    run_until(game.now + 0.1);
    float at[3] = {p.body.pos.x, p.body.pos.z, map_wire_z(p.body.pos.y)};
    struct Case {
        const char* what;
        double wait;  // seconds since the last report
        float dx;     // blocks along x from where the server has the player
        bool taken;
    } cases[] = {
        {"a step", 0.0, 2.0f, true},
        {"a jump across the map at once", 0.0, 150.0f, false},
        {"a second's run", 1.0, 12.0f, true},
        {"ten blocks in no time", 0.0, 10.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_until(game.now + c.wait);
        at[0] = p.body.pos.x;
        game.outbox.clear();
        receive(0, PacketPositionData{at[0] + c.dx, at[1], at[2]});
        EXPECT_EQ(p.body.pos.x == at[0] + c.dx, c.taken);
        std::vector<PacketPositionData> back = sent_to<PacketPositionData>(0);
        ASSERT_EQ(back.size(), c.taken ? 0u : 1u);
        if (!c.taken) {
            EXPECT_NEAR(back[0].x, at[0], 0.01f);
        }
    }
}

TEST(ServerSecrets, ComparedWhole) {
    EXPECT_TRUE(sv_secret_equal("hunter2", "hunter2"));
    EXPECT_FALSE(sv_secret_equal("hunter2", "hunter3"));
    EXPECT_FALSE(sv_secret_equal("hunter2", "hunter"));
    EXPECT_FALSE(sv_secret_equal("", "x"));
    EXPECT_TRUE(sv_secret_equal("", ""));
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
    // The trigger held from the first report on, with rounds enough that only the rate limits.
    game.now = 10.0;
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
    game.players[0].ammo = 100;
    for (int i = 0; i < reports; i++) {
        game.now = 10.0 + i * interval * 0.5;
        receive(0, PacketHit{1, HIT_LEGS});
    }
    int counted = (1000 - game.players[1].health) / weapon_rules[WEAPON_RIFLE].damage[HIT_LEGS];
    EXPECT_LE(counted, reports / 2 + 1);
    EXPECT_GE(counted, reports / 2 - 1);
}

TEST_F(GameTest, ArenaIsLevelledAndTheTeamsSpawnFacingEachOther) {
    game = SvGame{};
    SvConfig config;
    config.arena = true;
    sv_game_init(&game, config);
    // The floor is flat and open to the sky across the arena; the land around it is untouched.
    for (int x : {SV_ARENA_X0, 256, SV_ARENA_X1 - 1})
        for (int y : {SV_ARENA_Y0, SV_ARENA_Y1 - 1}) EXPECT_EQ(sv_map_ground(x, y), SV_ARENA_FLOOR) << x << "," << y;
    EXPECT_EQ(sv_map_ground(SV_ARENA_X0 - 1, 256), 60);
    EXPECT_EQ(sv_map_ground(256, SV_ARENA_Y1), 60);
    // Base, intel and spawn of each team on the middle line, the first team's to the west.
    EXPECT_FLOAT_EQ(game.base[0][0], 243.5f);
    EXPECT_FLOAT_EQ(game.intel[0][0], 246.5f);
    EXPECT_FLOAT_EQ(game.intel[1][0], 266.5f);
    EXPECT_FLOAT_EQ(game.base[1][0], 269.5f);
    for (int t = 0; t < 2; t++) {
        EXPECT_FLOAT_EQ(game.base[t][1], 256.5f);
        EXPECT_FLOAT_EQ(game.intel[t][2], (float)SV_ARENA_FLOOR);
    }
    join(0, TEAM_1);
    join(1, TEAM_2);
    std::vector<PacketCreatePlayer> created = sent_to<PacketCreatePlayer>(0);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_FLOAT_EQ(created[0].x, 250.5f);
    EXPECT_FLOAT_EQ(created[1].x, 262.5f);
    for (const PacketCreatePlayer& c : created) {
        EXPECT_FLOAT_EQ(c.y, 256.5f);
        EXPECT_NEAR(c.z, SV_ARENA_FLOOR - 2.4f, 1e-4);
    }
    EXPECT_GT(game.players[0].body.orientation.x, 0) << "the first team looks east, at the second";
    EXPECT_LT(game.players[1].body.orientation.x, 0);
    // A new map is levelled too.
    load_flat_map();
    sv_game_change_map(&game);
    EXPECT_EQ(sv_map_ground(256, 256), SV_ARENA_FLOOR);
}

// What a newcomer is told of deaths: a kill during its download once (its scoreboard counts
// every kill it is told), and a killer who left is no longer named by the slot it had.
TEST_F(GameTest, NewcomersAreToldEachDeathOnceAndByTheRightKiller) {
    face_off();
    sv_game_connect(&game, 2);  // the download starts
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
    receive(0, PacketHit{1, HIT_HEAD});
    ASSERT_FALSE(game.players[1].alive);
    game.outbox.clear();
    receive(2, PacketMapCached{1});
    std::vector<PacketKillAction> deaths = sent_to<PacketKillAction>(2);
    ASSERT_EQ(deaths.size(), 1u);
    EXPECT_EQ(deaths[0].killer_id, 0);
    int kills = 0;
    for (const PacketExistingPlayer& e : sent_to<PacketExistingPlayer>(2))
        if (e.player_id == 0) kills = (int)e.kills;
    EXPECT_EQ(kills + (int)deaths.size(), 1) << "the killer's record and the kills told add up to its one kill";

    // The killer leaves and someone else takes its slot while the victim still lies dead.
    sv_game_disconnect(&game, 0);
    join(0, TEAM_1);
    game.outbox.clear();
    join(3, TEAM_2);
    deaths = sent_to<PacketKillAction>(3);
    ASSERT_EQ(deaths.size(), 1u);
    EXPECT_EQ(deaths[0].victim_id, 1);
    EXPECT_EQ(deaths[0].killer_id, 1) << "not the newcomer in the killer's old slot";
}

// The reloading player is told the rounds the server counts; the others see the reload.
TEST_F(GameTest, AReloadIsAnsweredWithTheServersCounts) {
    face_off();
    SvPlayer& p = game.players[0];
    p.ammo = 3;
    p.reserve = 20;
    game.outbox.clear();
    receive(0, PacketWeaponReload{0, 9, 99});  // a client that lost count
    std::vector<PacketWeaponReload> mine = sent_to<PacketWeaponReload>(0);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].player_id, 0);
    EXPECT_EQ(mine[0].ammo, 3);
    EXPECT_EQ(mine[0].reserve, 20);
    EXPECT_EQ(sent_to<PacketWeaponReload>(1).size(), 1u);
    run_until(game.now + 3.0);
    EXPECT_EQ(p.ammo, 10);
    EXPECT_EQ(p.reserve, 13);
}

// A hit whose packet comes just before the trigger of its shot still counts; one whose trigger
// never comes does not.
TEST_F(GameTest, AHitBeforeItsTriggerCounts) {
    face_off();
    receive(0, PacketHit{1, HIT_TORSO});
    EXPECT_EQ(game.players[1].health, PLAYER_HEALTH_MAX);
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
    EXPECT_EQ(game.players[1].health, PLAYER_HEALTH_MAX - sv_damage(WEAPON_RIFLE, HIT_TORSO));
    receive(0, PacketWeaponInput{0, 0});
    run_until(game.now + 1.0);
    receive(0, PacketHit{1, HIT_TORSO});
    run_until(game.now + 1.0);
    receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
    EXPECT_EQ(game.players[1].health, PLAYER_HEALTH_MAX - sv_damage(WEAPON_RIFLE, HIT_TORSO));
    // With the trigger held, a hit that comes ahead of its shot's time counts when it leaves.
    const int torso = sv_damage(WEAPON_RIFLE, HIT_TORSO);
    game.players[1].health = 1000;
    receive(0, PacketHit{1, HIT_TORSO});  // the pressed shot's
    EXPECT_EQ(game.players[1].health, 1000 - torso);
    run_until(game.now + 0.3);
    receive(0, PacketHit{1, HIT_TORSO});  // the next shot leaves 0.2 s later
    EXPECT_EQ(game.players[1].health, 1000 - torso);
    run_until(game.now + 0.25);
    EXPECT_EQ(game.players[1].health, 1000 - 2 * torso);
}

// A player who lets go of crouch under a ceiling stays crouched, and the others are told so.
TEST_F(GameTest, ACrouchKeptUnderACeilingIsRelayed) {
    face_off();
    receive(0, PacketInputData{0, PLAYER_KEY_CROUCH});
    run_until(game.now + 0.1);
    sv_map_build(100, 100, 57, 0x808080);  // just over the crouched head
    game.outbox.clear();
    receive(0, PacketInputData{0, 0});
    run_until(game.now + 0.1);
    EXPECT_TRUE(game.players[0].body.input_keys & PLAYER_KEY_CROUCH);
    std::vector<PacketInputData> relayed = sent_to<PacketInputData>(1);
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed.back().keys, PLAYER_KEY_CROUCH);
}

// A connection that has the map and never joins is let go after 30 s, with a reason its client
// shows.
TEST_F(GameTest, ConnectionsThatNeverJoinAreLetGo) {
    sv_game_connect(&game, 0);
    receive(0, PacketMapCached{1});
    ASSERT_EQ(game.players[0].state, SV_READY);
    run_until(29.0);
    EXPECT_TRUE(game.kicks.empty());
    game.outbox.clear();
    run_until(31.0);
    ASSERT_EQ(game.kicks.size(), 1u);
    EXPECT_EQ(game.kicks[0].id, 0);
    EXPECT_EQ(game.kicks[0].reason, SV_REASON_KICKED);
    std::vector<PacketChatMessage> lines = sent_to<PacketChatMessage>(0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].player_id, 255);  // the client's disconnect reason
    EXPECT_EQ(lines[0].chat_type, CHAT_SYSTEM);
    EXPECT_STREQ(lines[0].text, "Join timed out");
    // One who joined in time stays.
    SetUp();
    join(1, TEAM_1);
    run_until(70.0);
    EXPECT_TRUE(game.kicks.empty());
}

// The operator's --join-timeout moves the deadline (the own server a newcomer plays gives one
// the time to read the team menu); 0 keeps a connection waiting for good.
TEST_F(GameTest, TheJoinTimeoutOptionMovesTheDeadline) {
    struct Case {
        const char* seconds;
        double kept_at, gone_at;  // gone_at 0: never let go
    } cases[] = {{"60", 59.0, 61.0}, {"0", 600.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        SetUp();
        const char* argv[] = {"hexcairn-server", "--join-timeout", c.seconds};
        SvConfig config;
        std::string error;
        ASSERT_EQ(sv_config_parse(3, argv, &config, &error), SV_CONFIG_OK) << error;
        config.respawn_time = 2;
        sv_game_init(&game, config);
        game.trust_positions = true;
        sv_game_connect(&game, 0);
        receive(0, PacketMapCached{1});
        ASSERT_EQ(game.players[0].state, SV_READY);
        run_until(c.kept_at);
        EXPECT_TRUE(game.kicks.empty()) << "let go before its deadline";
        if (c.gone_at > 0) {
            run_until(c.gone_at);
            ASSERT_EQ(game.kicks.size(), 1u);
            EXPECT_EQ(game.kicks[0].id, 0);
        }
    }
}

// Honest hits on a sprinting target, aimed where the shooter saw it a latency ago, count.
TEST_F(GameTest, HonestHitsAtALatencyCount) {
    face_off();
    game.trust_positions = false;
    receive(1, PacketPositionData{102.5f, 100.5f, 57.75f});
    game.players[1].body.pos = Vec3f{125.5f, map_game_y(57.5f), 60.5f};  // it settles on the ground
    game.players[1].health = 100000;  // never dies here
    receive(1, PacketOrientationData{0.0f, 1.0f, 0.0f});
    receive(1, PacketInputData{1, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT});
    std::vector<std::pair<double, Vec3f>> seen;
    auto run = [&](double seconds) {
        double until = game.now + seconds;
        while (game.now + 1.0 / 60 <= until + 1e-9) {
            sv_game_tick(&game, game.now + 1.0 / 60, 1.0f / 60);
            seen.push_back({game.now, game.players[1].body.pos});
        }
    };
    run(1.0);
    for (double latency : {0.03, 0.06, 0.12, 1.0}) {
        SCOPED_TRACE(latency);
        Vec3f at = seen.front().second;
        for (const auto& [t, pos] : seen)
            if (t <= game.now - latency + 1e-6) at = pos;
        const Vec3f& eye = game.players[0].body.pos;
        // Wire orientation, from the camera to the chest.
        float d[3] = {at.x - eye.x, at.z - eye.z, (eye.y + 1.1f) - (at.y - 0.5f)};
        receive(0, PacketOrientationData{d[0], d[1], d[2]});
        int before = game.players[1].health;
        receive(0, PacketWeaponInput{0, PLAYER_BUTTON_PRIMARY});
        receive(0, PacketHit{1, HIT_TORSO});
        receive(0, PacketWeaponInput{0, 0});
        EXPECT_EQ(game.players[1].health < before, latency < 0.5);
        run(0.6);
    }
    EXPECT_GT(game.players[1].body.pos.z, 90.0f) << "the target ran";
}

// With the compressor running, connects while a player builds share the compressed map made
// last (a new one at most every reuse interval, made beside the ticks), and each newcomer is
// sent, after its map, exactly the changes the map lacks.
TEST_F(GameTest, ConnectsWhileTheMapChangesShareACompressedMap) {
    sv_map_compressor_start();
    struct Stop {
        ~Stop() { sv_map_compressor_stop(); }
    } stop;
    join(0, TEAM_1);
    receive(0, PacketPositionData{100.5f, 100.5f, 57.75f});
    receive(0, PacketSetTool{0, TOOL_BLOCK});
    std::vector<const SvMapSnapshot*> given;
    int builds = 0;
    for (int step = 1; step <= 60; step++) {  // six seconds
        run_until(step * 0.1);
        if (step % 6 == 0) {
            receive(0, PacketBlockAction{0, BLOCK_ACTION_BUILD, 101, 100 + builds % 8, 59 - builds / 8});
            builds++;
        }
        game.outbox.clear();
        sv_game_connect(&game, 1);
        const SvPlayer& p = game.players[1];
        ASSERT_TRUE(p.transfer);
        if (given.empty() || given.back() != p.transfer.get()) given.push_back(p.transfer.get());
        // The changes the map lacks: every build since its copy, in order, none it holds.
        EXPECT_EQ(p.transfer->edits + p.pending.size(), sv_map.edits) << step;
        for (const std::vector<uint8_t>& bytes : p.pending) EXPECT_EQ(bytes[0], PACKET_BLOCK_ACTION);
        sv_game_disconnect(&game, 1);
        // Give the compressor a moment, as the ticks between connects would.
        for (int i = 0; i < 5 && !sv_map_poll(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(builds, 10);
    EXPECT_GE(given.size(), 2u);
    EXPECT_LE(given.size(), (size_t)(6.0 / SV_MAP_REUSE) + 2);
}

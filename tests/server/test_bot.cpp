// Bots in the game record, stepped in simulated time: joining as ordinary players, aiming
// through walls and in the open, making room for people, and whole games between two teams.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/log.h"
#include "flat_map.h"
#include "game/game.h"
#include "net/packet.h"
#include "support/render_log.h"
#include "sv_bot.h"
#include "sv_game.h"
#include "sv_map.h"
#include "world/map.h"

namespace {

// A standing place on the flat map (ground top at wire z 60), world orientation.
Vec3f stand_at(float x, float y) { return Vec3f{x, map_game_y(60.0f - 2.4f), y}; }

int count_to(const SvGame& game, int id, uint8_t packet) {
    int n = 0;
    for (const SvMessage& m : game.outbox) n += (m.to >> id & 1) && m.data[0] == packet;
    return n;
}

struct BotTest : ::testing::Test {
    SvGame game;
    SvBots bots;
    void start(int count, int skill, int mode = SV_MODE_CTF) {
        game = SvGame{};
        SvConfig config;
        config.mode = mode;
        sv_game_init(&game, config);
        sv_bot_init(&bots, count, skill, 7);
    }
    void step() {
        double now = game.now + 1.0 / 60;
        sv_bot_tick(&bots, &game, now);
        sv_game_tick(&game, now, 1.0f / 60);
    }
    // A person in slot `id` of team `team`, standing where the test puts it.
    void person(int id, uint8_t team) {
        sv_bot_make_room(&bots, &game, id);
        sv_game_connect(&game, id);
        std::vector<uint8_t> cached = packet_build(PacketMapCached{1});
        sv_game_receive(&game, id, cached.data(), cached.size());
        PacketExistingPlayer join{};
        join.team = team;
        snprintf(join.name, sizeof join.name, "person%d", id & 0xff);  // a slot: fits the name
        std::vector<uint8_t> bytes = packet_build(join);
        sv_game_receive(&game, id, bytes.data(), bytes.size());
    }
};

TEST_F(BotTest, BotsJoinAsOrdinaryPlayersAndMakeRoomForPeople) {
    load_flat_map();
    start(SV_BOTS_MAX + 5, 3);
    for (int i = 0; i < 40; i++) step();
    // Never more than the slots allow, one always left free, both teams filled alike.
    EXPECT_EQ(sv_bot_count(&bots), SV_BOTS_MAX);
    int team[2] = {0, 0};
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        const SvPlayer& p = game.players[id];
        if (!sv_bot_is(&bots, id)) {
            EXPECT_EQ(p.state, SV_FREE);
            continue;
        }
        EXPECT_EQ(p.state, SV_PLAYING);
        EXPECT_TRUE(sv_name_valid(p.name));
        team[p.team]++;
    }
    EXPECT_LE(std::abs(team[0] - team[1]), 1);
    // A new map sends everyone through the join again, bots too.
    sv_game_change_map(&game);
    for (int i = 0; i < 3; i++) step();
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        if (sv_bot_is(&bots, id)) {
            EXPECT_EQ(game.players[id].state, SV_PLAYING) << id;
        }
    }
    // Every client hears of a bot as of anyone: a create record with its name.
    start(1, 3);
    person(0, 0);
    game.outbox.clear();
    step();
    int bot = SV_PLAYERS_MAX - 1;
    ASSERT_TRUE(sv_bot_is(&bots, bot));
    EXPECT_EQ(count_to(game, 0, PACKET_CREATE_PLAYER), 1);

    // People fill the server from the lowest slots: the bots leave, the last slot stays free.
    start(SV_BOTS_MAX, 3);
    for (int i = 0; i < 40; i++) step();
    for (int id = 0; id < 5; id++) person(id, 1);
    for (int i = 0; i < 5; i++) step();
    EXPECT_EQ(sv_bot_count(&bots), SV_PLAYERS_MAX - 5 - SV_BOT_FREE_SLOTS);
    int free_slots = 0;
    for (const SvPlayer& p : game.players) free_slots += p.state == SV_FREE;
    EXPECT_EQ(free_slots, SV_BOT_FREE_SLOTS);
}

// Asked for fewer bots (by the console, say), the extra ones leave one a tick until the count
// is met; asked for more, they come back.
TEST_F(BotTest, TheBotCountFollowsTheWantedCount) {
    load_flat_map();
    start(10, 3);
    for (int i = 0; i < 40; i++) step();
    ASSERT_EQ(sv_bot_count(&bots), 10);
    bots.wanted = 4;
    for (int i = 0; i < 40; i++) step();
    EXPECT_EQ(sv_bot_count(&bots), 4);
    bots.wanted = 6;
    for (int i = 0; i < 40; i++) step();
    EXPECT_EQ(sv_bot_count(&bots), 6);
}

// Defenders take a post near their own intel and hold it for a while, wherever the intel lies:
// on a line across the map, off the diagonal, so that a post measured against the wrong axis
// would not stand.
TEST_F(BotTest, DefendersHoldAPostNearTheirIntel) {
    load_flat_map();
    start(8, 3);
    game.intel[0][0] = 120, game.intel[0][1] = 300;
    game.intel[1][0] = 400, game.intel[1][1] = 180;
    int defenders = 0;
    int posts[SV_PLAYERS_MAX][2];
    int changes[SV_PLAYERS_MAX] = {};
    for (auto& post : posts) post[0] = post[1] = -1;
    for (int i = 0; i < 60 * 8; i++) {  // 8 s, within one post's interval
        step();
        for (int id = 0; id < SV_PLAYERS_MAX; id++) {
            if (!sv_bot_is(&bots, id) || bots.bot[id].role != SV_BOT_DEFENDER) continue;
            const SvBot& b = bots.bot[id];
            if (b.guard_x < 0) continue;
            const float* intel = game.intel[game.players[id].team];
            EXPECT_LE(std::abs(b.guard_x - (int)intel[0]), 9) << id;
            EXPECT_LE(std::abs(b.guard_y - (int)intel[1]), 9) << id;
            if (posts[id][0] != b.guard_x || posts[id][1] != b.guard_y) changes[id]++;
            posts[id][0] = b.guard_x, posts[id][1] = b.guard_y;
        }
    }
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        if (!changes[id]) continue;
        defenders++;
        EXPECT_LE(changes[id], 2) << "defender " << id << " took a new post every step";
    }
    EXPECT_GT(defenders, 0);
}

// One bot and a person who stands still 15 blocks away; both are held in place, the bot turned
// towards the person (what it has behind it, it does not see). Territory control: in capture
// the flag a lone bot is a runner, who keeps out of fights.
struct AimResult {
    int hits = 0;
    double first_hit = -1;
    bool targeted = false;  // whether the bot ever took the person for its target
};

AimResult aim(BotTest* t, int skill, bool wall, double seconds) {
    t->start(1, skill, SV_MODE_TC);
    t->person(0, 1);
    t->step();
    const int bot = SV_PLAYERS_MAX - 1;
    EXPECT_TRUE(sv_bot_is(&t->bots, bot));
    if (wall)
        for (int y = 90; y <= 110; y++)
            for (int z = 50; z < 60; z++) sv_map_build(112, y, z, 0x808080);
    AimResult r;
    double start = t->game.now;
    while (t->game.now - start < seconds) {
        SvPlayer& b = t->game.players[bot];
        SvPlayer& p = t->game.players[0];
        if (b.alive) b.body.pos = b.body.eye = stand_at(100.5f, 100.5f);
        b.body.velocity = Vec3f{0, 0, 0};
        if (t->bots.bot[bot].target < 0) b.body.orientation = Vec3f{1, 0, 0};
        p.body.pos = p.body.eye = stand_at(115.5f, 100.5f);
        p.body.velocity = Vec3f{0, 0, 0};
        // Kept alive and unhurt, so every hit shows.
        p.health = PLAYER_HEALTH_MAX;
        t->game.outbox.clear();
        t->step();
        r.targeted |= t->bots.bot[bot].target >= 0;
        int hits = count_to(t->game, 0, PACKET_SET_HP) + count_to(t->game, 0, PACKET_KILL_ACTION);
        if (hits && r.first_hit < 0) r.first_hit = t->game.now - start;
        r.hits += hits;
    }
    return r;
}

TEST_F(BotTest, AimsAtWhatItSeesAfterItsReaction) {
    load_flat_map();
    AimResult blocked = aim(this, 5, true, 6.0);
    EXPECT_EQ(blocked.hits, 0) << "a shot through the wall";
    EXPECT_FALSE(blocked.targeted) << "a bot aims only at what it sees";

    load_flat_map();
    AimResult sure = aim(this, 5, false, 6.0);
    load_flat_map();
    AimResult wild = aim(this, 1, false, 6.0);
    EXPECT_TRUE(sure.targeted);
    EXPECT_GT(sure.hits, 3);
    EXPECT_GE(sure.first_hit, sv_bot_reaction(5));
    EXPECT_GE(wild.first_hit < 0 ? 1e9 : wild.first_hit, sv_bot_reaction(1));
    EXPECT_GT(sure.hits, wild.hits) << "a sure aim hits more often than a wild one";
    EXPECT_GT(sv_bot_spread(1), sv_bot_spread(5));
}

float apart(const SvPlayer& a, const SvPlayer& b) { return std::hypot(a.body.pos.x - b.body.pos.x, a.body.pos.z - b.body.pos.z); }

float from_base(const SvGame& game, const SvPlayer& p) {
    return std::hypot(p.body.pos.x - game.base[p.team][0], p.body.pos.z - game.base[p.team][1]);
}

// Three a side on the flat map. One takes the enemy intel in the middle of the map: it heads
// home, the enemy near it gives chase; killed, it drops the intel, which a teammate nearby takes up.
TEST_F(BotTest, CarriersHeadHomeChasedAndADroppedIntelIsTakenUp) {
    load_flat_map();
    start(6, 3);
    for (int i = 0; i < 30; i++) step();
    int carrier = -1, friend_near = -1, hunter = -1;
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        if (!sv_bot_is(&bots, id)) continue;
        int team = game.players[id].team;
        if (team == 0 && carrier < 0) carrier = id;
        else if (team == 0 && bots.bot[id].role == SV_BOT_ATTACKER && friend_near < 0) friend_near = id;
        else if (team == 1 && bots.bot[id].role != SV_BOT_RUNNER && hunter < 0) hunter = id;
    }
    ASSERT_GE(carrier, 0);
    ASSERT_GE(friend_near, 0);
    ASSERT_GE(hunter, 0);
    SvPlayer& c = game.players[carrier];
    c.body.pos = c.body.eye = stand_at(256.5f, 256.5f);
    game.players[hunter].body.pos = game.players[hunter].body.eye = stand_at(296.5f, 256.5f);
    game.players[friend_near].body.pos = game.players[friend_near].body.eye = stand_at(236.5f, 270.5f);
    game.carrier[1] = carrier;
    // Nobody shoots here: what is seen is where they go.
    for (SvPlayer& p : game.players) p.ammo = p.reserve = 0;
    const float home = from_base(game, c);
    const SvPlayer before = game.players[hunter];
    for (int i = 0; i < 4 * 60; i++) step();
    ASSERT_EQ(game.carrier[1], carrier);
    EXPECT_LT(from_base(game, c), home - 15.0f) << "the carrier heads home";
    // As fast as the carrier, the hunter keeps its distance, on the carrier's heels.
    EXPECT_GT(apart(before, game.players[hunter]), 15.0f) << "the enemy chases it";
    EXPECT_LT(apart(c, game.players[hunter]), apart(c, before)) << "the enemy chases it";

    sv_game_kill(&game, carrier, hunter, KILL_WEAPON);
    EXPECT_EQ(game.carrier[1], -1);
    ASSERT_TRUE(game.intel_dropped[1]);
    for (int i = 0; i < 10 * 60 && game.carrier[1] < 0; i++) step();
    ASSERT_GE(game.carrier[1], 0) << "nobody took the dropped intel up";
    EXPECT_EQ(game.players[game.carrier[1]].team, 0);
}

TEST(BotRays, BlocksAndBodies) {
    load_flat_map();
    float from[3] = {10.5f, 10.5f, 50.0f}, down[3] = {0, 0, 1}, across[3] = {1, 0, 0};
    EXPECT_NEAR(sv_bot_ray_blocks(from, down, 100.0f), 10.0f, 1e-3f);  // ground top at z 60
    EXPECT_EQ(sv_bot_ray_blocks(from, across, 30.0f), 30.0f);
    SvPlayer target{};
    target.body.pos = Vec3f{20.5f, map_game_y(50.0f), 10.5f};
    float d = 0;
    EXPECT_EQ(sv_bot_ray_body(target, from, across, &d), HIT_HEAD);
    EXPECT_NEAR(d, 10.0f, 0.5f);
    float low[3] = {10.5f, 10.5f, 51.1f};
    EXPECT_EQ(sv_bot_ray_body(target, low, across, &d), HIT_TORSO);
    float wide[3] = {10.5f, 13.0f, 50.0f};
    EXPECT_EQ(sv_bot_ray_body(target, wide, across, &d), -1);
}

}  // namespace

namespace {

// What the server's own log says of a game: the lines of captures and kills, per team.
struct Tally {
    int captures[2] = {0, 0};
    int kills[2] = {0, 0};
    uint64_t digest = 0;  // of where everyone ended, to tell two runs apart
};

double game_clock = 0;
double game_seconds() { return game_clock; }

// Eight bots a side on the default generated map, in simulated time.
Tally play_game(int mode, uint32_t seed, int seconds) {
    sv_map_generate(1);
    SvGame game;
    SvConfig config;
    config.seed = seed;
    config.mode = mode;
    sv_game_init(&game, config);
    SvBots bots;
    sv_bot_init(&bots, 16, 3, seed);
    // The log folds a burst of lines of one kind within a second: its seconds are the game's.
    game_clock = 0;
    double (*saved_clock)() = log_clock;
    log_clock = game_seconds;
    Tally t;
    {
        LogCapture log;
        for (int i = 1; i <= seconds * 60; i++) {
            double now = i / 60.0;
            game_clock = now;
            sv_bot_tick(&bots, &game, now);
            sv_game_tick(&game, now, 1.0f / 60);
            game.outbox.clear();
        }
        for (int team = 0; team < 2; team++) {
            const std::string own = game.team_name[team], other = game.team_name[1 - team];
            t.captures[team] = mode == SV_MODE_CTF ? log.count("captured the " + other + " intel")
                                                   : log.count("the " + own + " team captured territory");
            t.kills[team] = log.count(" of the " + own + " team killed ");
        }
    }
    log_clock = saved_clock;
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        const SvPlayer& p = game.players[id];
        if (p.state != SV_PLAYING || p.team > 1) continue;
        t.digest = t.digest * 1000003u + (uint64_t)(p.body.pos.x * 16) + (uint64_t)(p.body.pos.z * 16) * 7919u;
    }
    return t;
}

// A game of either mode ends with captures and kills on both sides. Territory control is quick;
// in capture the flag the intels lie some 370 blocks apart, a walk of two minutes there and back
// with nobody in the way, so that game runs fifteen minutes.
TEST(BotGame, EightASideEndWithCapturesAndKillsOnBothSides) {
    struct Case {
        int mode;
        int seconds;
    } cases[] = {{SV_MODE_TC, 120}, {SV_MODE_CTF, 900}};
    for (const Case& c : cases) {
        Tally a = play_game(c.mode, 42, c.seconds);
        for (int team = 0; team < 2; team++) {
            EXPECT_GT(a.captures[team], 0) << "mode " << c.mode << ", team " << team;
            EXPECT_GT(a.kills[team], 0) << "mode " << c.mode << ", team " << team;
        }
        printf("mode %d, %d s: captures %d:%d, kills %d:%d\n", c.mode, c.seconds, a.captures[0], a.captures[1],
               a.kills[0], a.kills[1]);
    }
    // The same seed plays the same game (a shorter one, past the first fights, to keep the test
    // quick).
    Tally b = play_game(SV_MODE_CTF, 42, 90), c = play_game(SV_MODE_CTF, 42, 90);
    EXPECT_GT(b.kills[0] + b.kills[1], 0);
    EXPECT_EQ(b.digest, c.digest);
    for (int team = 0; team < 2; team++) {
        EXPECT_EQ(b.kills[team], c.kills[team]);
        EXPECT_EQ(b.captures[team], c.captures[team]);
    }
}

}  // namespace

namespace {

TEST(BotOptions, CountAndSkillAreBounded) {
    struct Case {
        std::vector<const char*> args;
        int result, bots, skill;
    } cases[] = {
        {{}, SV_CONFIG_OK, 0, 3},
        {{"--bots", "7", "--bot-skill", "5"}, SV_CONFIG_OK, 7, 5},
        {{"--bots=31", "--bot-skill=1"}, SV_CONFIG_OK, 31, 1},
        {{"--bots", "32"}, SV_CONFIG_ERROR, 0, 0},
        {{"--bots", "-1"}, SV_CONFIG_ERROR, 0, 0},
        {{"--bot-skill", "0"}, SV_CONFIG_ERROR, 0, 0},
        {{"--bot-skill", "6"}, SV_CONFIG_ERROR, 0, 0},
        {{"--bot-skill"}, SV_CONFIG_ERROR, 0, 0},
    };
    for (Case& c : cases) {
        c.args.insert(c.args.begin(), "hexcairn-server");
        SvConfig config;
        std::string error;
        ASSERT_EQ(sv_config_parse((int)c.args.size(), c.args.data(), &config, &error), c.result) << c.args.size();
        if (c.result != SV_CONFIG_OK) {
            EXPECT_NE(error.find("--bot"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(config.bots, c.bots);
        EXPECT_EQ(config.bot_skill, c.skill);
    }
}

}  // namespace

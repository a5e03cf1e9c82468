#pragma once
// Bots: players that live inside the server. Each one takes a player slot and plays through the
// very packets a client sends (joining, input, orientation, tools, shots' hits, grenades,
// reloads, digs and builds), so the game's rules check them as they check everyone and every
// client sees an ordinary player. They walk to their goal along a path search on the blocks,
// fight the nearest enemy they can see, and make room for people who join.
#include <cstdint>
#include <random>
#include <vector>

#include "sv_game.h"
#include "sv_path.h"

constexpr int SV_BOT_SKILL_MIN = 1;
constexpr int SV_BOT_SKILL_MAX = 5;
// Slots no bot takes, so that a person can always connect; a bot leaves when one is taken.
constexpr int SV_BOT_FREE_SLOTS = 1;
constexpr int SV_BOTS_MAX = SV_PLAYERS_MAX - SV_BOT_FREE_SLOTS;
// Path nodes all bots together may expand in one tick, and one bot's search in all.
constexpr int SV_BOT_PATH_BUDGET = 600;
constexpr int SV_BOT_PATH_NODES = 6000;

// What a bot does for its team in capture the flag. Runners go for the enemy intel and keep out
// of fights, defenders hold their own intel, attackers take on the enemy on the way to its intel.
// Whoever carries an intel heads home with the team's escort; a carried own intel is chased.
enum SvBotRole : uint8_t { SV_BOT_ATTACKER = 0, SV_BOT_RUNNER, SV_BOT_DEFENDER };
constexpr int SV_BOT_THREATS = 4;  // enemies a runner keeps in mind to walk around

struct SvBot {
    bool active = false;
    uint8_t role = SV_BOT_ATTACKER;
    std::mt19937 random;
    SvPathSearch search;
    bool searching = false;
    std::vector<SvPathStep> path;
    size_t next = 0;           // the step walked towards
    int goal_x = -1, goal_y = -1;
    double replan_at = 0;
    double step_since = 0;     // when the current step was taken up (stuck detection)
    double act_at = 0;         // the next dig or build
    int target = -1;           // the enemy aimed at
    double target_since = 0;   // seen since: the reaction delay runs from here
    double look_at = 0;        // the next look for enemies
    float aim_error[3] = {};   // the hand's error, drawn anew now and then
    double aim_error_at = 0;
    double grenade_at = 0;     // no grenade before this
    double last_shot_at = -1e9;  // the server's last shot of this bot already resolved
    double swing_at = 0;
    uint8_t keys = 0, buttons = 0;
    bool dead_seen = false;
    int last_health = 0;
    double hurt_at = -1e9;     // health last dropped: a runner shot at shoots back
    int lane = 0;              // a runner's flank for this life: -1, +1, or 0 straight on
    bool lane_done = false;    // past the flank's waypoint
    float stage[2] = {-1, -1}; // where a runner waits for another before the rush to the intel
    double stage_since = -1;   // there since
    bool stage_done = false;
    bool carrying = false;     // had the enemy intel at the last look at its goal
    float carry_from[3] = {};  // where it took the intel up
    int guard_x = -1, guard_y = -1;  // a defender's post near its intel
    double guard_at = 0;       // the next new post
    double glance_at = 0;      // the next look about at the post
    int threats = 0;           // enemies seen nearby, wire x and y
    float threat[SV_BOT_THREATS][2] = {};
    double dodge_at = 0;       // no new path around enemies before this
};

struct SvBots {
    int wanted = 0;   // bots to keep in the game while slots allow
    int skill = 3;
    std::mt19937 random{1};
    SvBot bot[SV_PLAYERS_MAX];
    int budget_left = 0;  // path nodes left in this tick
    uint64_t path_nodes = 0;
};

// Reaction delay (seconds) and aim error (radians, one standard deviation) of a skill 1..5.
float sv_bot_reaction(int skill);
float sv_bot_spread(int skill);

void sv_bot_init(SvBots* bots, int count, int skill, uint32_t seed);
// Before the game's tick at `now`: bots join or leave to keep their number, look, decide and
// send their packets.
void sv_bot_tick(SvBots* bots, SvGame* game, double now);
// A person's connection is about to take slot `id`: a bot there leaves, and one more leaves
// when the slots would run out.
void sv_bot_make_room(SvBots* bots, SvGame* game, int id);
bool sv_bot_is(const SvBots* bots, int id);
int sv_bot_count(const SvBots* bots);
// The block grid of the server's map for the path search.
SvGrid sv_bot_grid();
// Distance along a ray (wire orientation, unit direction) to the first solid block of the
// server's map, `limit` when none comes sooner.
float sv_bot_ray_blocks(const float from[3], const float dir[3], float limit);
// The hit part (HIT_* code) a ray from `from` along unit `dir` makes on a player's body, -1 for
// none; `distance` gets how far along the ray.
int sv_bot_ray_body(const SvPlayer& target, const float from[3], const float dir[3], float* distance);

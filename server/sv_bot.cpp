#include "sv_bot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "game/physics.h"
#include "game/weapon_rules.h"
#include "net/packet.h"
#include "world/map.h"

namespace {

constexpr float EYE_TO_CHEST = 1.0f;      // wire z from the position down to the middle of the body
constexpr float SIGHT = 110.0f;           // blocks: farther enemies are lost in the fog
constexpr double LOOK_INTERVAL = 0.1;
constexpr float VIEW_COS = 0.5f;          // enemies within 60 degrees of the view are seen
constexpr float HEAR_RANGE = 10.0f;
constexpr double AIM_ERROR_INTERVAL = 0.35;
constexpr double STUCK_TIME = 3.0;        // seconds on one step before a new path
constexpr double REPLAN_INTERVAL = 4.0;
constexpr double DIG_INTERVAL = 0.5;      // two swings wear a block away
constexpr double GRENADE_INTERVAL = 10.0;
constexpr int RETREAT_HEALTH = 35;
constexpr float RETREAT_RANGE = 100.0f;  // blocks to the base a hurt bot still walks back
constexpr float MELEE_RANGE = 2.5f;
constexpr float NOTICE_NEAR = 15.0f;      // blocks within which an enemy is made out at once
constexpr float NOTICE_SCALE = 30.0f;     // every this many blocks beyond take one reaction longer
constexpr float SETTLE_EXTRA = 2.0f;      // the aim's error on a new target, times the settled one, beyond it
constexpr double SETTLE_TIME = 1.5;       // seconds the aim takes to settle after the reaction
constexpr float MOVING_SPEED = 0.05f;     // blocks per 1/32 s: a bot walking shoots with
constexpr float MOVING_EXTRA = 2.0f;      // this much more error (the gun kicks more)
constexpr float TRACK_LAG = 0.2f;         // of the reaction delay: how far behind a moving target the aim is
// Capture the flag.
constexpr float CLOSE_RANGE = 12.0f;      // an enemy this near blocks a runner's way: it is fought
constexpr double SHOT_AT_TIME = 3.0;      // a runner hurt this recently fights back
constexpr float THREAT_RANGE = 45.0f;     // enemies a runner walks around
constexpr float AVOID_RADIUS = 16.0f;
constexpr float AVOID_COST = 4.0f;
constexpr double DODGE_INTERVAL = 2.0;
constexpr float LANE_OFFSET = 150.0f;     // a flank's waypoint beside the straight line, in blocks
constexpr float LANE_SHARE = 0.4f;        // of the way's length, at most LANE_OFFSET
constexpr float LANE_REACHED = 24.0f;
constexpr float STAGE_DISTANCE = 85.0f;   // runners gather this far from the enemy intel
constexpr float STAGE_RADIUS = 6.0f;
constexpr double STAGE_WAIT = 15.0;
constexpr float RUSH_RANGE = 70.0f;       // a runner this near the enemy intel fights what it meets
constexpr float CHASE_RANGE = 100.0f;     // an enemy carrier this near is hunted
constexpr float ESCORT_RADIUS = 5.0f;     // escorts keep this near their carrier
constexpr int GUARD_SPREAD = 9;           // a defender's post lies this near its intel
constexpr double GUARD_INTERVAL = 15.0;
constexpr double GLANCE_INTERVAL = 2.0;
constexpr float DEFENDER_PICKUP = 50.0f;  // a defender takes an enemy intel lying this near

const char* const bot_names[] = {"Ash",   "Birch", "Cedar", "Dune",  "Ember", "Flint", "Gale",  "Heath",
                                 "Iris",  "Juniper", "Kestrel", "Larch", "Moss", "Nettle", "Onyx", "Pike",
                                 "Quill", "Rook",  "Sorrel", "Thorn", "Umber", "Vale",  "Wren",  "Yarrow",
                                 "Alder", "Bracken", "Clove", "Dusk", "Elm",   "Fern",  "Garnet", "Hazel"};

// The water layer at the bottom is waded through: feet stand in it, on the map's floor.
bool grid_solid(const void*, int x, int y, int z) { return z < MAP_HEIGHT - 1 && sv_map_solid(x, y, z); }
// The two lowest layers are the indestructible floor, as the block rules have it.
bool grid_editable(const void*, int, int, int z) { return z < MAP_HEIGHT - 2; }

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

float distance3(const float a[3], const float b[3]) {
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return length3(d);
}

template <typename T>
void say(SvGame* game, int id, const T& packet) {
    std::vector<uint8_t> bytes = packet_build(packet);
    sv_game_receive(game, id, bytes.data(), bytes.size());
}

int team_size(const SvGame* game, int team) {
    int n = 0;
    for (const SvPlayer& p : game->players) n += p.state == SV_PLAYING && p.next_team == team;
    return n;
}

bool in_play(const SvPlayer& p) { return p.state == SV_PLAYING && p.alive && p.team < 2; }

// Answers the map announcement and asks to join, as a client does on connecting and after the
// map changed.
void join(SvBots* bots, SvGame* game, int id) {
    SvBot& b = bots->bot[id];
    if (game->players[id].state == SV_MAP) say(game, id, PacketMapCached{1});
    if (game->players[id].state != SV_READY) return;
    b.path.clear();
    b.searching = false;
    b.target = -1;
    b.keys = b.buttons = 0;
    PacketExistingPlayer join{};
    join.team = (uint8_t)(team_size(game, 0) <= team_size(game, 1) ? 0 : 1);
    join.weapon = (uint8_t)std::uniform_int_distribution<int>(0, WEAPON_COUNT - 1)(b.random);
    join.held_item = TOOL_GUN;
    join.red = join.green = join.blue = 111;
    char name[PLAYER_NAME_LENGTH + 1];
    snprintf(name, sizeof name, "%s [bot]", bot_names[id % (int)(sizeof bot_names / sizeof bot_names[0])]);
    packet_text_copy(join.name, sizeof join.name, name, (int)strlen(name));
    say(game, id, join);
}

void add_bot(SvBots* bots, SvGame* game, int id) {
    SvBot& b = bots->bot[id];
    b = SvBot{};
    b.active = true;
    b.random.seed(bots->random());
    sv_game_connect(game, id, 0);
    join(bots, game, id);
}

void remove_bot(SvBots* bots, SvGame* game, int id) {
    bots->bot[id].active = false;
    sv_game_disconnect(game, id);
    bots->bot[id] = SvBot{};
}

int free_slots(const SvBots* bots, const SvGame* game) {
    int n = 0;
    for (int i = 0; i < SV_PLAYERS_MAX; i++) n += game->players[i].state == SV_FREE && !bots->bot[i].active;
    return n;
}

// Keeps the number of bots: one joins or leaves per tick, from the top slots down, so that the
// network's lowest-first slots meet them last.
void keep_count(SvBots* bots, SvGame* game) {
    int have = sv_bot_count(bots);
    int want = std::min(bots->wanted, SV_BOTS_MAX);
    if (have < want && free_slots(bots, game) > SV_BOT_FREE_SLOTS) {
        for (int id = SV_PLAYERS_MAX - 1; id >= 0; id--)
            if (game->players[id].state == SV_FREE && !bots->bot[id].active) {
                add_bot(bots, game, id);
                return;
            }
    }
    if (have > want || (have > 0 && free_slots(bots, game) < SV_BOT_FREE_SLOTS)) {
        for (int id = 0; id < SV_PLAYERS_MAX; id++)
            if (bots->bot[id].active) {
                remove_bot(bots, game, id);
                return;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Seeing

bool can_see(const float from[3], const float to[3]) {
    float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float n = length3(d);
    if (n < 1e-3f) return true;
    for (float& c : d) c /= n;
    return sv_bot_ray_blocks(from, d, n) >= n;
}

void eye_of(const SvPlayer& p, float out[3]) { sv_position_to_wire(p.body.pos, out); }

void chest_of(const SvPlayer& p, float out[3]) {
    sv_position_to_wire(p.body.pos, out);
    out[2] += EYE_TO_CHEST;
}

float horizontal(const float a[3], const float b[3]) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

bool carrying(const SvGame* game, int id) {
    const SvPlayer& p = game->players[id];
    return game->mode == SV_MODE_CTF && p.team < 2 && game->carrier[1 - p.team] == id;
}

// Runners and carriers keep out of fights: they take on an enemy in their way or one that shoots
// at them, and walk around the others.
bool cautious(const SvBots* bots, const SvGame* game, int id) {
    if (game->mode != SV_MODE_CTF) return false;
    if (carrying(game, id)) return true;
    if (bots->bot[id].role != SV_BOT_RUNNER) return false;
    // At the enemy intel a runner fights its way to it.
    const SvPlayer& p = game->players[id];
    float at[3];
    sv_position_to_wire(p.body.pos, at);
    return horizontal(at, game->intel[1 - p.team]) > RUSH_RANGE;
}

void look(SvBots* bots, SvGame* game, int id) {
    SvBot& b = bots->bot[id];
    const SvPlayer& p = game->players[id];
    float eye[3];
    eye_of(p, eye);
    int best = -1;
    float best_score = SIGHT;
    const bool careful = cautious(bots, game, id);
    const bool shot_at = game->now - b.hurt_at < SHOT_AT_TIME;
    // A carrier runs on (a sprint holds the gun down); a runner fights back.
    const float fight_range = !careful ? SIGHT : shot_at && !carrying(game, id) ? SIGHT : CLOSE_RANGE;
    const float see_range = careful ? std::max(fight_range, THREAT_RANGE) : SIGHT;
    // The carrier of the own intel comes first: it is worth twice as much as anyone else.
    const int wanted = game->mode == SV_MODE_CTF && p.team < 2 ? game->carrier[p.team] : -1;
    b.threats = 0;
    float threat_distance[SV_BOT_THREATS];
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        const SvPlayer& o = game->players[i];
        if (i == id || !in_play(o) || o.team == p.team) continue;
        float at[3], head[3];
        chest_of(o, at);
        float d = distance3(at, eye);
        if (d >= see_range) continue;
        // What lies behind is not seen, unless it is near enough to be heard, it is the enemy
        // already fought, or the bot was just shot at and looks around.
        if (d > HEAR_RANGE && i != b.target && !shot_at) {
            float fx = p.body.orientation.x, fy = p.body.orientation.z, fn = std::hypot(fx, fy);
            float tx = at[0] - eye[0], ty = at[1] - eye[1], tn = std::hypot(tx, ty);
            if (fn > 1e-3f && tn > 1e-3f && (fx * tx + fy * ty) / (fn * tn) < VIEW_COS) continue;
        }
        float score = i == wanted ? d * 0.5f : d;
        if (d >= fight_range && !careful) continue;
        if (score >= best_score && !careful) continue;
        eye_of(o, head);
        if (!can_see(eye, at) && !can_see(eye, head)) continue;
        if (d < fight_range && score < best_score) {
            best = i;
            best_score = score;
        }
        if (careful) {
            // The nearest few, for the path around them.
            int slot = b.threats < SV_BOT_THREATS ? b.threats++ : -1;
            if (slot < 0) {
                slot = 0;
                for (int k = 1; k < SV_BOT_THREATS; k++)
                    if (threat_distance[k] > threat_distance[slot]) slot = k;
                if (threat_distance[slot] <= d) continue;
            }
            b.threat[slot][0] = at[0];
            b.threat[slot][1] = at[1];
            threat_distance[slot] = d;
        }
    }
    if (best != b.target) {
        b.target = best;
        b.target_since = game->now;
    }
}

// ---------------------------------------------------------------------------------------------
// Goals and paths

// The flank waypoint of a runner, on the way to the enemy intel and again with it on the way
// home: halfway between `from` and `to`, off to one side of the straight line, where the crowd
// in the middle is not. Answers false once it is passed.
bool lane_point(SvBot& b, const float from[3], const float to[3], const float at[3], float out[3]) {
    if (b.lane == 0 || b.lane_done) return false;
    float dx = to[0] - from[0], dy = to[1] - from[1], n = std::hypot(dx, dy);
    if (n < 2 * LANE_REACHED) return false;
    dx /= n;
    dy /= n;
    const float offset = std::min(LANE_OFFSET, n * LANE_SHARE) * (float)b.lane;
    out[0] = std::clamp((from[0] + to[0]) / 2 - dy * offset, 8.0f, MAP_SIZE_X - 8.0f);
    out[1] = std::clamp((from[1] + to[1]) / 2 + dx * offset, 8.0f, MAP_SIZE_Z - 8.0f);
    out[2] = at[2];
    float along = (at[0] - from[0]) * dx + (at[1] - from[1]) * dy;
    if (horizontal(at, out) < LANE_REACHED || along > n / 2) {
        b.lane_done = true;
        return false;
    }
    return true;
}

// Short of the enemy intel a runner waits for another runner of its team, or for a while, so
// that the two go in together.
bool stage_point(SvBots* bots, const SvGame* game, int id, const float at[3], float out[3]) {
    SvBot& b = bots->bot[id];
    const SvPlayer& p = game->players[id];
    if (b.stage_done) return false;
    const float* intel = game->intel[1 - p.team];
    if (b.stage[0] < 0) {
        float dx = at[0] - intel[0], dy = at[1] - intel[1], n = std::hypot(dx, dy);
        if (n < STAGE_DISTANCE) {
            b.stage_done = true;
            return false;
        }
        b.stage[0] = intel[0] + dx / n * STAGE_DISTANCE;
        b.stage[1] = intel[1] + dy / n * STAGE_DISTANCE;
    }
    out[0] = b.stage[0];
    out[1] = b.stage[1];
    out[2] = at[2];
    if (horizontal(at, out) > STAGE_RADIUS * 2) return true;
    if (b.stage_since < 0) b.stage_since = game->now;
    int together = 0;
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        const SvBot& o = bots->bot[i];
        if (i == id || !o.active || o.role != SV_BOT_RUNNER || !in_play(game->players[i]) || game->players[i].team != p.team)
            continue;
        float there[3];
        sv_position_to_wire(game->players[i].body.pos, there);
        together += horizontal(there, out) < STAGE_RADIUS * 3;
    }
    if (together > 0 || game->now - b.stage_since > STAGE_WAIT) {
        b.stage_done = true;
        return false;
    }
    return true;
}

struct Goal {
    float at[3];
    float radius = 1.5f;
};

// Capture the flag, by role: see SvBotRole.
void goal_ctf(SvBots* bots, SvGame* game, int id, const float at[3], Goal* g) {
    SvBot& b = bots->bot[id];
    const SvPlayer& p = game->players[id];
    const int own = p.team, enemy = 1 - p.team;
    const bool hurt = p.health < RETREAT_HEALTH;
    auto go = [&](const float* where, float radius) {
        memcpy(g->at, where, sizeof g->at);
        g->radius = radius;
    };
    float there[3];
    if (game->carrier[enemy] == id) {
        // Home by a flank from where it took the intel up, the way it came (the other way after
        // a straight run).
        if (!b.carrying) {
            b.carrying = true;
            b.lane = b.lane != 0 ? -b.lane : (b.random() % 2 ? 1 : -1);
            b.lane_done = false;
            memcpy(b.carry_from, at, sizeof b.carry_from);
        }
        if (lane_point(b, b.carry_from, game->base[own], at, there)) return go(there, LANE_REACHED / 2);
        return go(game->base[own], 1.5f);
    }
    b.carrying = false;
    if (hurt && b.role != SV_BOT_RUNNER && horizontal(at, game->base[own]) < RETREAT_RANGE)
        return go(game->base[own], 1.5f);
    const int friend_carrier = game->carrier[enemy], enemy_carrier = game->carrier[own];
    // A defender takes an enemy intel that lies near, whoever dropped it there.
    if (b.role == SV_BOT_DEFENDER && friend_carrier < 0 && horizontal(at, game->intel[enemy]) < DEFENDER_PICKUP)
        return go(game->intel[enemy], 1.5f);
    if (enemy_carrier >= 0 && b.role != SV_BOT_RUNNER) {
        // The carrier of the own intel is hunted by those near enough to catch it.
        sv_position_to_wire(game->players[enemy_carrier].body.pos, there);
        if (horizontal(at, there) < CHASE_RANGE) return go(there, 1.5f);
    }
    if (b.role == SV_BOT_DEFENDER) {
        // A post near the own intel, wherever it lies, now and then another.
        const float* intel = game->intel[own];
        if (game->now >= b.guard_at || std::abs(b.guard_x - (int)intel[0]) > GUARD_SPREAD ||
            std::abs(b.guard_y - (int)intel[1]) > GUARD_SPREAD) {
            std::uniform_int_distribution<int> spread(-GUARD_SPREAD, GUARD_SPREAD);
            b.guard_x = (int)intel[0] + spread(b.random);
            b.guard_y = (int)intel[1] + spread(b.random);
            b.guard_at = game->now + GUARD_INTERVAL + (double)(b.random() % 100) / 20.0;
        }
        there[0] = (float)b.guard_x + 0.5f;
        there[1] = (float)b.guard_y + 0.5f;
        there[2] = intel[2];
        return go(there, 2.0f);
    }
    if (friend_carrier >= 0) {
        sv_position_to_wire(game->players[friend_carrier].body.pos, there);
        return go(there, ESCORT_RADIUS);
    }
    if (b.role == SV_BOT_RUNNER && !game->intel_dropped[enemy]) {
        if (lane_point(b, game->base[own], game->intel[enemy], at, there)) return go(there, LANE_REACHED / 2);
        if (stage_point(bots, game, id, at, there)) return go(there, STAGE_RADIUS);
    }
    go(game->intel[enemy], 1.5f);
}

void goal_of(SvBots* bots, SvGame* game, int id, Goal* g) {
    SvBot& b = bots->bot[id];
    const SvPlayer& p = game->players[id];
    float at[3];
    sv_position_to_wire(p.body.pos, at);
    memcpy(g->at, at, sizeof g->at);
    if (game->mode == SV_MODE_CTF) return goal_ctf(bots, game, id, at, g);
    // The nearest territory the team does not hold; when hurt, the nearest it holds.
    const bool hurt = p.health < RETREAT_HEALTH;
    float best = 1e9f;
    for (const SvTerritory& t : game->territories) {
        bool wanted = hurt ? t.team == p.team && horizontal(at, t.pos) < RETREAT_RANGE : t.team != p.team;
        float d = horizontal(at, t.pos) + (float)(b.random() % 8);
        if (wanted && d < best) {
            best = d;
            memcpy(g->at, t.pos, sizeof g->at);
        }
    }
}

bool feet_of(const SvGrid& grid, const SvPlayer& p, int* x, int* y, int* z) {
    float at[3];
    sv_position_to_wire(p.body.pos, at);
    *x = (int)std::floor(at[0]);
    *y = (int)std::floor(at[1]);
    return sv_path_stand(grid, *x, *y, (int)std::floor(at[2] + 2.0f), z);
}

// An enemy a runner keeps in mind lies near the stretch of path ahead: time to walk around it.
bool threatened(const SvBot& b) {
    const size_t end = std::min(b.path.size(), b.next + 40);
    for (int k = 0; k < b.threats; k++)
        for (size_t i = b.next; i < end; i += 2) {
            float dx = (float)b.path[i].x + 0.5f - b.threat[k][0], dy = (float)b.path[i].y + 0.5f - b.threat[k][1];
            if (dx * dx + dy * dy < AVOID_RADIUS * AVOID_RADIUS * 0.5f) return true;
        }
    return false;
}

void plan(SvBots* bots, SvGame* game, int id, const SvGrid& grid) {
    SvBot& b = bots->bot[id];
    const SvPlayer& p = game->players[id];
    Goal goal;
    goal_of(bots, game, id, &goal);
    const int gx = std::clamp((int)goal.at[0], 0, MAP_SIZE_X - 1), gy = std::clamp((int)goal.at[1], 0, MAP_SIZE_Z - 1);
    bool moved = std::abs(gx - b.goal_x) + std::abs(gy - b.goal_y) > 4;
    bool done = !b.searching && b.next >= b.path.size();
    // There: no new path while the goal stays put.
    if (done && !moved && b.goal_x >= 0) {
        float at[3];
        sv_position_to_wire(p.body.pos, at);
        if (std::hypot(at[0] - (float)gx - 0.5f, at[1] - (float)gy - 0.5f) <= goal.radius + 1.0f) done = false;
    }
    const bool careful = cautious(bots, game, id);
    bool dodge = careful && b.threats > 0 && game->now >= b.dodge_at && !b.searching && threatened(b);
    if (!b.searching && (moved || done || dodge || game->now >= b.replan_at)) {
        int x, y, z;
        if (!feet_of(grid, p, &x, &y, &z)) return;  // in the air: wait to land
        b.goal_x = gx;
        b.goal_y = gy;
        b.search.goal_radius = goal.radius;
        b.search.node_limit = SV_BOT_PATH_NODES;
        b.search.may_dig = true;
        b.search.may_build = p.blocks > 0;
        b.search.avoid.clear();
        if (careful) {
            if (dodge) b.dodge_at = game->now + DODGE_INTERVAL;
            for (int k = 0; k < b.threats; k++)
                b.search.avoid.push_back(SvPathAvoid{b.threat[k][0], b.threat[k][1], AVOID_RADIUS, AVOID_COST});
        }
        sv_path_begin(&b.search, grid, x, y, z, gx, gy);
        b.searching = true;
    }
    if (b.searching && bots->budget_left > 0) {
        int used = 0;
        int status = sv_path_run(&b.search, grid, std::min(bots->budget_left, SV_BOT_PATH_BUDGET / 3), &used);
        bots->budget_left -= used;
        bots->path_nodes += (uint64_t)used;
        if (status != SV_PATH_PENDING) {
            b.searching = false;
            b.path = std::move(b.search.path);
            b.search.path.clear();
            b.next = b.path.size() > 1 ? 1 : b.path.size();
            b.step_since = game->now;
            b.replan_at = game->now + REPLAN_INTERVAL + (double)(b.random() % 100) / 100.0;
        }
    }
}

void set_tool(SvGame* game, int id, uint8_t tool) {
    if (game->players[id].body.held_item != tool) say(game, id, PacketSetTool{(uint8_t)id, tool});
}

void face(SvGame* game, int id, const float dir[3]) {
    float n = length3(dir);
    if (n < 1e-4f) return;
    say(game, id, PacketOrientationData{dir[0] / n, dir[1] / n, dir[2] / n});
}

// The keys that move the body along `want` (wire x, y) while it looks along its orientation.
uint8_t keys_towards(const SvPlayer& p, float wx, float wy) {
    float ox = p.body.orientation.x, oy = p.body.orientation.z;
    float h = std::hypot(ox, oy), w = std::hypot(wx, wy);
    if (h < 1e-4f || w < 1e-4f) return 0;
    ox /= h;
    oy /= h;
    wx /= w;
    wy /= w;
    float forward = ox * wx + oy * wy, right = -oy * wx + ox * wy;
    uint8_t keys = 0;
    if (forward > 0.38f) keys |= PLAYER_KEY_FORWARD;
    if (forward < -0.38f) keys |= PLAYER_KEY_BACKWARD;
    if (right > 0.38f) keys |= PLAYER_KEY_RIGHT;
    if (right < -0.38f) keys |= PLAYER_KEY_LEFT;
    return keys;
}

bool climb_ahead(const SvBot& b) {
    for (size_t i = b.next; i < b.path.size() && i < b.next + 2; i++)
        if (b.path[i].move == SV_PATH_CLIMB || b.path[i].move == SV_PATH_DIG) return true;
    return false;
}

// Walks the path: the keys for the next step, digs and builds on the way. Answers the keys, and
// whether the bot may look where it likes (it is not busy with the blocks).
uint8_t walk(SvBots* bots, SvGame* game, int id, const SvGrid& grid, bool* busy) {
    SvBot& b = bots->bot[id];
    const SvPlayer& p = game->players[id];
    *busy = false;
    if (b.next >= b.path.size()) return 0;
    float at[3];
    sv_position_to_wire(p.body.pos, at);
    const SvPathStep& to = b.path[b.next];
    const SvPathStep& from = b.path[b.next - 1];
    float cx = to.x + 0.5f, cy = to.y + 0.5f;
    float dx = cx - at[0], dy = cy - at[1];
    float distance = std::hypot(dx, dy);
    float feet = at[2] + 2.0f;
    if (distance < 0.55f && std::fabs(feet - (float)to.z) < 2.2f) {
        b.next++;
        b.step_since = game->now;
        return walk(bots, game, id, grid, busy);
    }
    if (game->now - b.step_since > STUCK_TIME) {
        b.path.clear();  // a new path from where the body is
        b.next = 0;
        return PLAYER_KEY_JUMP;
    }
    if (to.move == SV_PATH_DIG) {
        int cells[4][3];
        int n = sv_path_dig_cells(grid, from, to, cells);
        if (n > 0) {
            *busy = true;
            set_tool(game, id, TOOL_SPADE);
            float aim[3] = {cells[0][0] + 0.5f - at[0], cells[0][1] + 0.5f - at[1], cells[0][2] + 0.5f - at[2]};
            face(game, id, aim);
            if (game->now >= b.act_at) {
                b.act_at = game->now + DIG_INTERVAL;
                say(game, id, PacketBlockAction{(uint8_t)id, BLOCK_ACTION_DESTROY, cells[0][0], cells[0][1], cells[0][2]});
                b.step_since = game->now;
            }
            return distance > 1.2f ? keys_towards(p, dx, dy) : 0;
        }
    }
    if (to.move == SV_PATH_BUILD) {
        int cell[3];
        if (sv_path_build_cell(grid, to, cell) && p.blocks > 0) {
            *busy = true;
            set_tool(game, id, TOOL_BLOCK);
            float aim[3] = {cell[0] + 0.5f - at[0], cell[1] + 0.5f - at[1], cell[2] + 0.5f - at[2]};
            face(game, id, aim);
            if (game->now >= b.act_at) {
                b.act_at = game->now + DIG_INTERVAL;
                say(game, id, PacketBlockAction{(uint8_t)id, BLOCK_ACTION_BUILD, cell[0], cell[1], cell[2]});
                b.step_since = game->now;
            }
            return 0;
        }
    }
    uint8_t keys = keys_towards(p, dx, dy);
    // The movement steps up one block by itself (a jump would cost the landing's speed); two
    // take a jump.
    if (to.move == SV_PATH_CLIMB && from.z - to.z >= 2 && distance < 1.6f) keys |= PLAYER_KEY_JUMP;
    // Held up by something the path did not foresee (a ledge, another body): jump.
    if (game->now - b.step_since > 1.0) keys |= PLAYER_KEY_JUMP;
    if (to.move == SV_PATH_JUMP && distance < 1.7f) keys |= PLAYER_KEY_JUMP;
    return keys;
}

// ---------------------------------------------------------------------------------------------
// Fighting

void draw_aim_error(SvBots* bots, SvBot& b) {
    std::normal_distribution<float> error(0.0f, sv_bot_spread(bots->skill));
    for (float& e : b.aim_error) e = error(b.random);
}

// Each shot the server let leave since the last look: its pellets fly along the view with the
// gun's spread, and those that reach the target before any block are reported as hits.
void resolve_shots(SvBots*, SvGame* game, int id, SvBot& b) {
    SvPlayer& p = game->players[id];
    if (p.last_shot_at == b.last_shot_at) return;
    b.last_shot_at = p.last_shot_at;
    const WeaponRules* w = weapon_rules_of(p.weapon);
    if (!w || b.target < 0) return;
    const SvPlayer& t = game->players[b.target];
    if (!in_play(t)) return;
    float eye[3], view[3] = {p.body.orientation.x, p.body.orientation.z, -p.body.orientation.y};
    eye_of(p, eye);
    std::uniform_real_distribution<float> spread(-w->spread, w->spread);
    for (int i = 0; i < w->pellets; i++) {
        float d[3] = {view[0] + spread(b.random), view[1] + spread(b.random), view[2] + spread(b.random)};
        float n = length3(d);
        for (float& c : d) c /= n;
        float distance = 0;
        int part = sv_bot_ray_body(t, eye, d, &distance);
        if (part < 0 || sv_bot_ray_blocks(eye, d, distance) < distance) continue;
        say(game, id, PacketHit{(uint8_t)b.target, (uint8_t)part});
    }
}

// Enemies near the target: a grenade is worth it for two or more.
int group_near(const SvGame* game, int team, const float at[3]) {
    int n = 0;
    for (const SvPlayer& o : game->players) {
        if (!in_play(o) || o.team == team) continue;
        float c[3];
        chest_of(o, c);
        n += horizontal(c, at) < 5.0f;
    }
    return n;
}

// A throw that lands near `at`: the flight of each of a few pitches is run with the grenade
// physics, and the best one's fuse runs out where it comes closest.
bool throw_grenade(SvGame* game, int id, const float at[3]) {
    const SvPlayer& p = game->players[id];
    float eye[3];
    eye_of(p, eye);
    float dx = at[0] - eye[0], dy = at[1] - eye[1], h = std::hypot(dx, dy);
    if (h < 1e-3f) return false;
    float best = 1e9f, best_vel[3] = {}, best_fuse = 0;
    for (int k = 0; k < 8; k++) {
        float pitch = -0.2f + 0.12f * (float)k;  // radians upwards
        float vel[3] = {dx / h * std::cos(pitch), dy / h * std::cos(pitch), -std::sin(pitch)};
        float pos[3] = {eye[0], eye[1], eye[2]}, v[3] = {vel[0], vel[1], vel[2]};
        const float dt = 1.0f / 60.0f;
        for (int step = 1; step <= 180; step++) {
            physics_grenade_move(pos, v, dt, map_isair_unlocked);
            float miss = distance3(pos, at);
            if (miss < best) {
                best = miss;
                memcpy(best_vel, vel, sizeof best_vel);
                best_fuse = (float)step * dt;
            }
        }
    }
    if (best > 4.0f) return false;
    set_tool(game, id, TOOL_GRENADE);
    PacketGrenade g{};
    g.player_id = (uint8_t)id;
    g.fuse = std::max(best_fuse, 0.5f);
    memcpy(g.pos, eye, sizeof g.pos);
    memcpy(g.vel, best_vel, sizeof g.vel);
    say(game, id, g);
    return true;
}

// Aims, shoots, reloads and throws; answers whether it is fighting (the view is taken).
bool fight(SvBots* bots, SvGame* game, int id) {
    SvBot& b = bots->bot[id];
    SvPlayer& p = game->players[id];
    const WeaponRules* w = weapon_rules_of(p.weapon);
    if (!w) return false;
    bool fighting = b.target >= 0 && in_play(game->players[b.target]);
    uint8_t buttons = 0;
    if (fighting) {
        const SvPlayer& t = game->players[b.target];
        float eye[3], at[3];
        eye_of(p, eye);
        chest_of(t, at);
        // The hand follows a moving target a moment late: a sprinting runner is hard to hit.
        const float lag = TRACK_LAG * sv_bot_reaction(bots->skill) * 32.0f;
        at[0] -= t.body.velocity.x * lag;
        at[1] -= t.body.velocity.z * lag;
        at[2] += t.body.velocity.y * lag;
        if (game->now >= b.aim_error_at) {
            b.aim_error_at = game->now + AIM_ERROR_INTERVAL;
            draw_aim_error(bots, b);
        }
        float d[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
        float n = length3(d);
        // The hand settles on a new target over a moment, and shakes while the body moves.
        const double tracked = game->now - b.target_since - sv_bot_reaction(bots->skill);
        float shake = 1.0f + SETTLE_EXTRA * (float)std::clamp(1.0 - tracked / SETTLE_TIME, 0.0, 1.0);
        const Vec3f& v = p.body.velocity;
        if (v.x * v.x + v.z * v.z > MOVING_SPEED * MOVING_SPEED) shake += MOVING_EXTRA;
        for (int i = 0; i < 3; i++) d[i] = d[i] / n + b.aim_error[i] * shake;
        // A far enemy takes longer to make out than a near one.
        const float notice = sv_bot_reaction(bots->skill) * (1.0f + std::max(0.0f, n - NOTICE_NEAR) / NOTICE_SCALE);
        bool ready = game->now - b.target_since >= notice;
        if (ready && p.grenades > 0 && game->now >= b.grenade_at && n > 8.0f && n < 30.0f &&
            group_near(game, p.team, at) >= 2) {
            b.grenade_at = game->now + GRENADE_INTERVAL;
            if (throw_grenade(game, id, at)) return true;
        }
        face(game, id, d);
        if (n < MELEE_RANGE && (p.ammo == 0 || p.reloading)) {
            set_tool(game, id, TOOL_SPADE);
            if (ready && game->now >= b.swing_at) {
                b.swing_at = game->now + 0.5;
                say(game, id, PacketHit{(uint8_t)b.target, HIT_MELEE});
            }
        } else {
            set_tool(game, id, TOOL_GUN);
            if (p.ammo == 0 && !p.reloading && p.reserve > 0)
                say(game, id, PacketWeaponReload{(uint8_t)id, (uint8_t)p.ammo, (uint8_t)p.reserve});
            if (ready && p.ammo > 0 && !p.reloading && p.body.held_item == TOOL_GUN) buttons = PLAYER_BUTTON_PRIMARY;
        }
    } else {
        b.target = -1;
        // A quiet moment: fill the magazine.
        if (p.body.held_item == TOOL_GUN && !p.reloading && p.reserve > 0 && p.ammo < w->magazine / 2)
            say(game, id, PacketWeaponReload{(uint8_t)id, (uint8_t)p.ammo, (uint8_t)p.reserve});
    }
    if (buttons != b.buttons) {
        b.buttons = buttons;
        say(game, id, PacketWeaponInput{(uint8_t)id, buttons});
    }
    return fighting;
}

void think(SvBots* bots, SvGame* game, int id, const SvGrid& grid) {
    SvBot& b = bots->bot[id];
    SvPlayer& p = game->players[id];
    if (p.state != SV_PLAYING) return;
    if (!p.alive) {
        if (!b.dead_seen) {
            b.dead_seen = true;
            b.keys = b.buttons = 0;
            b.target = -1;
            b.path.clear();
            b.searching = false;
            // Now and then a bot takes another gun for its next life; while dead that costs
            // nothing.
            if (b.random() % 5 == 0)
                say(game, id, PacketChangeWeapon{(uint8_t)id, (uint8_t)(b.random() % WEAPON_COUNT)});
        }
        return;
    }
    if (b.dead_seen || b.last_health == 0) {
        // A new life: a runner picks its flank, mostly one side or the other.
        b.lane = (int)(b.random() % 5) - 2;
        b.lane = b.lane < 0 ? -1 : b.lane > 0 ? 1 : 0;
        b.lane_done = false;
        b.stage[0] = b.stage[1] = -1;
        b.stage_since = -1;
        b.stage_done = false;
        b.last_health = p.health;
    }
    b.dead_seen = false;
    if (p.health < b.last_health) b.hurt_at = game->now;
    b.last_health = p.health;
    resolve_shots(bots, game, id, b);
    if (game->now >= b.look_at) {
        b.look_at = game->now + LOOK_INTERVAL;
        look(bots, game, id);
    }
    plan(bots, game, id, grid);
    bool busy = false;
    uint8_t keys = walk(bots, game, id, grid, &busy);
    bool fighting = !busy && fight(bots, game, id);
    if (!busy && !fighting) {
        set_tool(game, id, TOOL_GUN);
        if (b.next < b.path.size()) {
            float at[3];
            sv_position_to_wire(p.body.pos, at);
            const SvPathStep& to = b.path[b.next];
            float d[3] = {to.x + 0.5f - at[0], to.y + 0.5f - at[1], 0.0f};
            face(game, id, d);
            keys = walk(bots, game, id, grid, &busy);
        } else if (game->mode == SV_MODE_CTF && b.role == SV_BOT_DEFENDER && p.team < 2) {
            // At its post a defender looks about, most often the way the enemy comes.
            if (game->now >= b.glance_at) {
                b.glance_at = game->now + GLANCE_INTERVAL + (double)(b.random() % 100) / 50.0;
                float at[3];
                sv_position_to_wire(p.body.pos, at);
                const float* from = game->base[1 - p.team];
                float yaw = std::atan2(from[1] - at[1], from[0] - at[0]);
                yaw += std::uniform_real_distribution<float>(-2.2f, 2.2f)(b.random);
                float d[3] = {std::cos(yaw), std::sin(yaw), 0.0f};
                face(game, id, d);
            }
        }
    }
    // Sprint on long open stretches, not while fighting or climbing (a sprinting body does not
    // step up).
    if (!fighting && !busy && (keys & PLAYER_KEY_FORWARD) && !(keys & PLAYER_KEY_JUMP) && p.health >= RETREAT_HEALTH &&
        !climb_ahead(b))
        keys |= PLAYER_KEY_SPRINT;
    // A jump leaves with the input that asks for it: asked again once the body has landed.
    bool jump_again = (keys & PLAYER_KEY_JUMP) && !p.body.airborne && !p.body.jump;
    if (keys != b.keys || jump_again) {
        b.keys = keys;
        say(game, id, PacketInputData{(uint8_t)id, keys});
    }
}

// Each team's bots in slot order take the roles of this pattern, which repeats: a team of three
// has one of each, a team of eight three runners, one defender and four attackers.
void assign_roles(SvBots* bots, const SvGame* game) {
    static const uint8_t pattern[] = {SV_BOT_RUNNER, SV_BOT_DEFENDER, SV_BOT_ATTACKER, SV_BOT_RUNNER,
                                      SV_BOT_ATTACKER, SV_BOT_ATTACKER, SV_BOT_RUNNER, SV_BOT_ATTACKER};
    int rank[2] = {0, 0};
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        SvBot& b = bots->bot[id];
        const SvPlayer& p = game->players[id];
        if (!b.active || p.state != SV_PLAYING || p.team > 1) continue;
        b.role = pattern[rank[p.team]++ % sizeof pattern];
    }
}

}  // namespace

float sv_bot_reaction(int skill) {
    skill = std::clamp(skill, SV_BOT_SKILL_MIN, SV_BOT_SKILL_MAX);
    return 1.0f - 0.18f * (float)(skill - 1);  // 1.0 s down to 0.28 s
}

float sv_bot_spread(int skill) {
    skill = std::clamp(skill, SV_BOT_SKILL_MIN, SV_BOT_SKILL_MAX);
    static const float spread[] = {0.09f, 0.06f, 0.04f, 0.025f, 0.012f};
    return spread[skill - 1];
}

SvGrid sv_bot_grid() { return SvGrid{MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, nullptr, grid_solid, grid_editable}; }

float sv_bot_ray_blocks(const float from[3], const float dir[3], float limit) { return sv_map_ray(from, dir, limit); }

int sv_bot_ray_body(const SvPlayer& target, const float from[3], const float dir[3], float* distance) {
    // Head, torso and legs as spheres down from the position (wire z grows downwards).
    static const struct {
        float down, radius;
        int part;
    } parts[] = {{0.3f, 0.4f, HIT_HEAD}, {1.1f, 0.55f, HIT_TORSO}, {1.9f, 0.45f, HIT_LEGS}};
    float pos[3];
    sv_position_to_wire(target.body.pos, pos);
    int best = -1;
    float best_t = 1e30f;
    for (const auto& part : parts) {
        float c[3] = {pos[0] - from[0], pos[1] - from[1], pos[2] + part.down - from[2]};
        float t = c[0] * dir[0] + c[1] * dir[1] + c[2] * dir[2];
        if (t <= 0) continue;
        float miss2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] - t * t;
        if (miss2 <= part.radius * part.radius && t < best_t) {
            best_t = t;
            best = part.part;
        }
    }
    if (distance) *distance = best_t;
    return best;
}

void sv_bot_init(SvBots* bots, int count, int skill, uint32_t seed) {
    *bots = SvBots{};
    bots->wanted = std::clamp(count, 0, SV_BOTS_MAX);
    bots->skill = std::clamp(skill, SV_BOT_SKILL_MIN, SV_BOT_SKILL_MAX);
    bots->random.seed(seed ^ 0xb075u);
}

bool sv_bot_is(const SvBots* bots, int id) { return id >= 0 && id < SV_PLAYERS_MAX && bots->bot[id].active; }

int sv_bot_count(const SvBots* bots) {
    int n = 0;
    for (const SvBot& b : bots->bot) n += b.active;
    return n;
}

void sv_bot_make_room(SvBots* bots, SvGame* game, int id) {
    if (sv_bot_is(bots, id)) {
        log_info("%s makes room for a player", game->players[id].name);
        remove_bot(bots, game, id);
    }
    // The newcomer takes one of the free slots: a bot leaves when that would be the last.
    if (free_slots(bots, game) - 1 < SV_BOT_FREE_SLOTS) {
        for (int i = 0; i < SV_PLAYERS_MAX; i++)
            if (i != id && bots->bot[i].active) {
                log_info("%s makes room for a player", game->players[i].name);
                remove_bot(bots, game, i);
                break;
            }
    }
}

void sv_bot_tick(SvBots* bots, SvGame* game, double now) {
    game->now = now;
    keep_count(bots, game);
    // Someone (an operator's kick) may have ended a bot's slot behind its back.
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        SvBot& b = bots->bot[id];
        if (b.active && (game->players[id].state == SV_FREE || game->players[id].kicked)) remove_bot(bots, game, id);
        else if (b.active && game->players[id].state != SV_PLAYING) join(bots, game, id);
    }
    assign_roles(bots, game);
    bots->budget_left = SV_BOT_PATH_BUDGET;
    const SvGrid grid = sv_bot_grid();
    // A different bot searches first each tick, so that no one waits behind the others.
    int first = (int)(bots->random() % SV_PLAYERS_MAX);
    for (int k = 0; k < SV_PLAYERS_MAX; k++) {
        int id = (first + k) % SV_PLAYERS_MAX;
        if (bots->bot[id].active) think(bots, game, id, grid);
    }
}

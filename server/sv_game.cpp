#include "sv_game.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/saturate.h"
#include "game/physics.h"
#include "game/weapon_rules.h"
#include "net/packet.h"
#include "world/map.h"
#include "sv_command.h"

// ---------------------------------------------------------------------------------------------
// Rules tables

int sv_damage(int weapon, int hit_type) {
    if (hit_type == HIT_MELEE) return SPADE_DAMAGE;
    const WeaponRules* rules = weapon_rules_of(weapon);
    if (!rules || hit_type < 0 || hit_type >= WEAPON_DAMAGE_PARTS) return 0;
    return rules->damage[hit_type];
}

int sv_grenade_damage(float distance) {
    if (!(distance < 16.0f)) return 0;
    float d2 = std::max(distance * distance, 1.0f);
    return std::min(100, (int)(512.0f / d2));
}

bool sv_name_valid(const char* name) {
    size_t n = strnlen(name, PLAYER_NAME_LENGTH + 1);
    if (n == 0 || n > PLAYER_NAME_LENGTH) return false;
    bool visible = false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 32 || c > 126) return false;
        if (c != ' ') visible = true;
    }
    return visible;
}

static bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

std::string sv_unique_name(const SvGame* game, int id, const char* wanted) {
    auto taken = [&](const std::string& name) {
        for (int i = 0; i < SV_PLAYERS_MAX; i++)
            if (i != id && game->players[i].state == SV_PLAYING && same_name(game->players[i].name, name.c_str()))
                return true;
        return false;
    };
    std::string base = wanted;
    if (!taken(base)) return base;
    for (int n = 2; n < 100; n++) {
        std::string suffix = std::to_string(n);
        std::string name = base.substr(0, PLAYER_NAME_LENGTH - suffix.size()) + suffix;
        if (!taken(name)) return name;
    }
    return base;  // unreachable with 32 players
}

// ---------------------------------------------------------------------------------------------
// Coordinates: the Player record is in world orientation (y up), the wire and the objectives in
// wire orientation (z down).

void sv_position_to_wire(const Vec3f& world, float out[3]) {
    const Vec3f wire = map_position_to_wire(world);
    out[0] = wire.x, out[1] = wire.y, out[2] = wire.z;
}

static Vec3f from_wire(float x, float y, float z) { return map_position_from_wire(Vec3f{x, y, z}); }

static void dir_to_wire(const Vec3f& world, float out[3]) {
    const Vec3f wire = map_direction_to_wire(world);
    out[0] = wire.x, out[1] = wire.y, out[2] = wire.z;
}

static float distance3(const float a[3], const float b[3]) {
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

static bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

static bool cell_inside(int x, int y, int z) {
    return x >= 0 && x < MAP_SIZE_X && y >= 0 && y < MAP_SIZE_Z && z >= 0 && z < MAP_HEIGHT;
}

// The two lowest layers are the indestructible floor: nothing is built or destroyed there.
static bool cell_editable(int x, int y, int z) { return cell_inside(x, y, z) && z < MAP_HEIGHT - 2; }

// Distance from the player's position to the centre of a block (wire orientation).
static float reach_to(const SvPlayer& p, int x, int y, int z) {
    float pos[3], cell[3] = {x + 0.5f, y + 0.5f, z + 0.5f};
    sv_position_to_wire(p.body.pos, pos);
    return distance3(pos, cell);
}

// ---------------------------------------------------------------------------------------------
// Sending

uint32_t sv_game_mask(const SvGame* game, int state) {
    uint32_t mask = 0;
    for (int i = 0; i < SV_PLAYERS_MAX; i++)
        if (game->players[i].state >= state && !game->players[i].kicked) mask |= 1u << i;
    return mask;
}

int sv_game_player_count(const SvGame* game) {
    int n = 0;
    for (const SvPlayer& p : game->players) n += p.state != SV_FREE;
    return n;
}

template <typename T>
static void send_to(SvGame* game, uint32_t to, const T& packet) {
    if (to) game->outbox.push_back(SvMessage{to, packet_build(packet)});
}

// To every player in the game. Players still downloading the map get it once their transfer
// ends, so nothing they must know is lost in between.
template <typename T>
static void broadcast(SvGame* game, const T& packet, int except = -1) {
    std::vector<uint8_t> bytes = packet_build(packet);
    uint32_t to = 0;
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        SvPlayer& p = game->players[i];
        if (i == except || p.kicked) continue;
        if (p.state == SV_MAP)
            p.pending.push_back(bytes);
        else if (p.state >= SV_READY)
            to |= 1u << i;
    }
    if (to) game->outbox.push_back(SvMessage{to, std::move(bytes)});
}

// A block change to everyone, kept for newcomers whose compressed map is older than it.
template <typename T>
static void broadcast_block_change(SvGame* game, const T& packet) {
    broadcast(game, packet);
    game->block_log.push_back(SvBlockChange{sv_map.edits, packet_build(packet)});
}

// The changes the current compressed map holds need no keeping.
static void trim_block_log(SvGame* game) {
    uint64_t held = sv_map.snapshot ? sv_map.snapshot->edits : 0;
    auto old = [&](const SvBlockChange& c) { return c.edits <= held; };
    game->block_log.erase(std::remove_if(game->block_log.begin(), game->block_log.end(), old), game->block_log.end());
}

static void kick(SvGame* game, int id, int reason) {
    SvPlayer& p = game->players[id];
    if (p.kicked) return;
    p.kicked = true;
    game->kicks.push_back(SvKick{id, reason});
}

void sv_game_kick(SvGame* game, int id, int reason) {
    if (id >= 0 && id < SV_PLAYERS_MAX && game->players[id].state != SV_FREE) kick(game, id, reason);
}

static PacketChatMessage system_line(const char* text) {
    PacketChatMessage m{};
    m.player_id = 0;
    m.chat_type = CHAT_SYSTEM;
    packet_text_copy(m.text, sizeof m.text, text, (int)strlen(text));
    return m;
}

void sv_game_tell(SvGame* game, int id, const char* text) {
    if (id >= 0 && id < SV_PLAYERS_MAX && game->players[id].state >= SV_READY) send_to(game, 1u << id, system_line(text));
}

void sv_game_announce(SvGame* game, const char* text) { broadcast(game, system_line(text)); }

int sv_game_find_player(const SvGame* game, const char* text) {
    if (text[0] == '#') {
        char* end = nullptr;
        long id = strtol(text + 1, &end, 10);
        if (end == text + 1 || *end || id < 0 || id >= SV_PLAYERS_MAX) return -1;
        return game->players[id].state != SV_FREE ? (int)id : -1;
    }
    for (int i = 0; i < SV_PLAYERS_MAX; i++)
        if (game->players[i].state == SV_PLAYING && same_name(game->players[i].name, text)) return i;
    return -1;
}

bool sv_secret_equal(const std::string& a, const std::string& b) {
    size_t n = std::max(a.size(), b.size());
    unsigned diff = (unsigned)(a.size() ^ b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = i < a.size() ? (unsigned char)a[i] : 0, y = i < b.size() ? (unsigned char)b[i] : 0;
        diff |= (unsigned)(x ^ y);
    }
    return diff == 0;
}

int sv_balanced_team(const SvGame* game, int id, int wanted) {
    if (wanted != 0 && wanted != 1) return wanted;
    int count[2] = {0, 0};
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        const SvPlayer& p = game->players[i];
        if (i != id && p.state == SV_PLAYING && p.next_team < 2) count[p.next_team]++;
    }
    return count[wanted] - count[1 - wanted] >= SV_TEAM_IMBALANCE ? 1 - wanted : wanted;
}

static const char* team_text(const SvGame* game, int team) {
    if (team == 0 || team == 1) return game->team_name[team].c_str();
    return "Spectator";
}

// ---------------------------------------------------------------------------------------------
// Map positions

// A standing position (wire orientation) on the ground of the column.
static void ground_position(int x, int y, float out[3]) {
    out[0] = x + 0.5f;
    out[1] = y + 0.5f;
    // The feet are 2.25 below the position; start a little above the ground.
    out[2] = (float)sv_map_ground(x, y) - 2.4f;
}

// A column on a team's side: inside its base area on a generated map, else in the west
// (first team) or east (second team) quarter.
static void team_column(SvGame* game, int team, int* x, int* y) {
    for (int attempt = 0; attempt < 32; attempt++) {
        if (sv_map.has_layout) {
            const MapgenLayout& l = sv_map.layout;
            int r = std::max(1, l.base_radius * 3 / 4);
            std::uniform_int_distribution<int> offset(-r, r);
            *x = std::clamp(l.base_x[team] + offset(game->random), 0, MAP_SIZE_X - 1);
            *y = std::clamp(l.base_y[team] + offset(game->random), 0, MAP_SIZE_Z - 1);
        } else {
            std::uniform_int_distribution<int> across(0, 127), along(128, 383);
            *x = across(game->random) + (team == 1 ? 384 : 0);
            *y = along(game->random);
        }
        if (sv_map_ground(*x, *y) < MAP_HEIGHT - 2) return;  // dry land
    }
}

// Clients draw an object one above the render height of the z they are sent, that is on the top
// face of block z: an object resting on the ground carries the ground block's own z.
static float object_z(int x, int y) { return (float)sv_map_ground(x, y); }

static void object_at(int x, int y, float out[3]) {
    out[0] = x + 0.5f;
    out[1] = y + 0.5f;
    out[2] = object_z(x, y);
}

static void object_position(SvGame* game, int team, float out[3]) {
    int x, y;
    team_column(game, team, &x, &y);
    object_at(x, y, out);
}

// Places in the practice arena, on its middle line, in blocks west of the middle for the first
// team; the second team's mirror them. The teams face each other from their spawns.
constexpr int ARENA_SPAWN = 6, ARENA_INTEL = 10, ARENA_BASE = 13;

static int arena_x(int team, int from_middle) {
    const int middle = (SV_ARENA_X0 + SV_ARENA_X1) / 2;
    return team == 0 ? middle - from_middle : middle + from_middle;
}
constexpr int ARENA_Y = (SV_ARENA_Y0 + SV_ARENA_Y1) / 2;

// The base stands in the middle of a generated map's base area, the intel to one side of it.
static void base_position(SvGame* game, int team, float out[3]) {
    if (game->arena) return object_at(arena_x(team, ARENA_BASE), ARENA_Y, out);
    if (!sv_map.has_layout) return object_position(game, team, out);
    object_at(sv_map.layout.base_x[team], sv_map.layout.base_y[team], out);
}

static void intel_position(SvGame* game, int team, float out[3]) {
    if (game->arena) return object_at(arena_x(team, ARENA_INTEL), ARENA_Y, out);
    if (!sv_map.has_layout) return object_position(game, team, out);
    const MapgenLayout& l = sv_map.layout;
    object_at(l.base_x[team], std::clamp(l.base_y[team] + l.base_radius / 2, 0, MAP_SIZE_Z - 1), out);
}

// ---------------------------------------------------------------------------------------------
// Game state for a joining player

static PacketStateData state_data(const SvGame* game, int id) {
    PacketStateData s{};
    s.player_id = (uint8_t)id;
    s.fog_red = game->fog_colour[0];
    s.fog_green = game->fog_colour[1];
    s.fog_blue = game->fog_colour[2];
    for (int t = 0; t < 2; t++) {
        s.team_red[t] = game->team_colour[t][0];
        s.team_green[t] = game->team_colour[t][1];
        s.team_blue[t] = game->team_colour[t][2];
        packet_text_copy(s.team_name[t], sizeof s.team_name[t], game->team_name[t].c_str(),
                         (int)game->team_name[t].size());
    }
    s.mode = (uint8_t)game->mode;
    if (game->mode == SV_MODE_CTF) {
        s.ctf.team_score[0] = game->score[0];
        s.ctf.team_score[1] = game->score[1];
        s.ctf.capture_limit = (uint8_t)game->capture_limit;
        for (int t = 0; t < 2; t++) {
            if (game->carrier[t] >= 0) {
                s.ctf.intel_flags |= (uint8_t)(1 << t);
                s.ctf.intel[t].carrier = (uint8_t)game->carrier[t];
            }
            memcpy(s.ctf.intel[t].pos, game->intel[t], sizeof game->intel[t]);
            memcpy(s.ctf.base[t], game->base[t], sizeof game->base[t]);
        }
    } else {
        s.tc.territory_count = (uint8_t)std::min<size_t>(game->territories.size(), PACKET_TERRITORY_MAX);
        for (int i = 0; i < s.tc.territory_count; i++) {
            const SvTerritory& t = game->territories[i];
            s.tc.territory[i] = PacketTerritory{t.pos[0], t.pos[1], t.pos[2], t.team};
        }
    }
    return s;
}

static PacketExistingPlayer existing_player(const SvGame* game, int id) {
    const SvPlayer& p = game->players[id];
    PacketExistingPlayer e{};
    e.player_id = (uint8_t)id;
    e.team = p.team;
    e.weapon = p.weapon;
    e.held_item = p.body.held_item;
    e.kills = p.kills;
    e.red = p.colour[0];
    e.green = p.colour[1];
    e.blue = p.colour[2];
    packet_text_copy(e.name, sizeof e.name, p.name, (int)strlen(p.name));
    return e;
}

// The rest of the transfer after the client said whether it has the map.
static void finish_transfer(SvGame* game, int id, bool cached) {
    SvPlayer& p = game->players[id];
    uint32_t to = 1u << id;
    if (!cached && p.transfer) {
        const std::vector<uint8_t>& data = p.transfer->compressed;
        for (size_t at = 0; at < data.size(); at += SV_MAP_CHUNK) {
            size_t n = std::min(SV_MAP_CHUNK, data.size() - at);
            PacketMapChunk chunk{std::span<const uint8_t>(data.data() + at, n)};
            send_to(game, to, chunk);
        }
    }
    p.transfer.reset();
    send_to(game, to, state_data(game, id));
    // Players lying dead are told as alive by the join record; the death that killed them
    // follows it, from here when it came before the map was announced, else among the held-back
    // broadcasts (told once, not twice). A client counts each kill it is told for its killer
    // again, so the killer's record goes out with one kill less for every kill told after it.
    uint32_t told_kills[SV_PLAYERS_MAX] = {};
    bool death_held_back[SV_PLAYERS_MAX] = {};
    for (const std::vector<uint8_t>& bytes : p.pending) {
        PacketKillAction k{};
        if (bytes.size() < 2 || bytes[0] != PACKET_KILL_ACTION ||
            !packet_decode(bytes.data() + 1, (int)bytes.size() - 1, &k) || k.victim_id >= SV_PLAYERS_MAX)
            continue;
        death_held_back[k.victim_id] = true;
        if (k.killer_id != k.victim_id && k.killer_id < SV_PLAYERS_MAX) told_kills[k.killer_id]++;
    }
    auto death_told_here = [&](int i) {
        const SvPlayer& o = game->players[i];
        return i != id && o.state == SV_PLAYING && !o.alive && !death_held_back[i];
    };
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        const SvPlayer& o = game->players[i];
        if (death_told_here(i) && o.death_killer >= 0 && o.death_killer != i) told_kills[o.death_killer]++;
    }
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        if (i == id || game->players[i].state != SV_PLAYING) continue;
        PacketExistingPlayer e = existing_player(game, i);
        e.kills = e.kills > told_kills[i] ? e.kills - told_kills[i] : 0;
        send_to(game, to, e);
    }
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        const SvPlayer& o = game->players[i];
        if (!death_told_here(i)) continue;
        int killer = o.death_killer >= 0 && game->players[o.death_killer].state == SV_PLAYING ? o.death_killer : i;
        double left = std::ceil(std::max(0.0, o.respawn_at - game->now));
        send_to(game, to, PacketKillAction{(uint8_t)i, (uint8_t)killer, o.death_type, (uint8_t)std::min(left, 255.0)});
    }
    for (std::vector<uint8_t>& bytes : p.pending) game->outbox.push_back(SvMessage{to, std::move(bytes)});
    p.pending.clear();
    p.state = SV_READY;
    p.ready_at = game->now;
    log_info("player %i %s the map", id, cached ? "had" : "downloaded");
}

// ---------------------------------------------------------------------------------------------
// Life and death

static void spawn(SvGame* game, int id) {
    SvPlayer& p = game->players[id];
    p.team = p.next_team;
    p.weapon = p.next_weapon;
    float pos[3];
    if (p.team == 0 || p.team == 1) {
        int x, y;
        if (game->arena) {
            x = arena_x(p.team, ARENA_SPAWN);
            y = ARENA_Y;
        } else {
            team_column(game, p.team, &x, &y);
        }
        ground_position(x, y, pos);
    } else {
        pos[0] = MAP_SIZE_X / 2.0f;
        pos[1] = MAP_SIZE_Z / 2.0f;
        pos[2] = 0.0f;
    }
    player_reset(&p.body);
    p.body.connected = 1;
    p.body.alive = 1;
    p.body.team = p.team;
    p.body.weapon = p.weapon;
    p.body.held_item = TOOL_GUN;
    p.body.pos = from_wire(pos[0], pos[1], pos[2]);
    p.body.eye = p.body.pos;
    p.body.orientation = Vec3f{p.team == 0 ? 1.0f : -1.0f, 0.0f, 0.0f};
    p.body.orientation_smooth = p.body.orientation;
    // Every client gives a new body the grey build colour until its player picks another.
    p.colour[0] = p.colour[1] = p.colour[2] = 111;
    p.alive = true;
    p.health = PLAYER_HEALTH_MAX;
    p.blocks = PLAYER_BLOCKS_MAX;
    p.grenades = PLAYER_GRENADES_MAX;
    const WeaponRules& w = weapon_rules[p.weapon < WEAPON_COUNT ? p.weapon : 0];
    p.ammo = w.magazine;
    p.reserve = w.reserve;
    p.reloading = false;
    p.next_shot_at = game->now;
    p.last_shot_at = -1e9;
    p.hit_credits = 0;
    p.block_credit = 0;
    p.death_killer = -1;
    sv_move_reset(&p.move, pos, game->now);
    sv_trail_clear(&p.trail);
    sv_trail_add(&p.trail, game->now, pos);
    p.early_hits.clear();
    PacketCreatePlayer create{};
    create.player_id = (uint8_t)id;
    create.weapon = p.weapon;
    create.team = p.team;
    create.x = pos[0];
    create.y = pos[1];
    create.z = pos[2];
    packet_text_copy(create.name, sizeof create.name, p.name, (int)strlen(p.name));
    broadcast(game, create);
    if (p.team == 0 || p.team == 1)
        log_info("%s spawns in the %s team with the %s", p.name, team_text(game, p.team), w.name);
    else
        log_info("%s spawns as a spectator", p.name);
}

static void drop_intel(SvGame* game, int id) {
    for (int t = 0; t < 2; t++) {
        if (game->carrier[t] != id) continue;
        game->carrier[t] = -1;
        float pos[3];
        sv_position_to_wire(game->players[id].body.pos, pos);
        int x = std::clamp((int)pos[0], 0, MAP_SIZE_X - 1), y = std::clamp((int)pos[1], 0, MAP_SIZE_Z - 1);
        game->intel[t][0] = x + 0.5f;
        game->intel[t][1] = y + 0.5f;
        game->intel[t][2] = object_z(x, y);
        game->intel_dropped[t] = true;
        game->intel_dropped_at[t] = game->now;
        PacketIntelDrop drop{(uint8_t)id, game->intel[t][0], game->intel[t][1], game->intel[t][2]};
        broadcast(game, drop);
        log_info("%s dropped the %s intel", game->players[id].name, team_text(game, t));
    }
}

// The log's line for a death, as the kill feed has it, with the killer's team.
static void log_kill(const SvGame* game, int victim, int killer, int type) {
    const SvPlayer& v = game->players[victim];
    if (type == KILL_FALL) {
        log_info("%s fell too far", v.name);
        return;
    }
    if (killer == victim || killer < 0 || type > KILL_GRENADE) return;
    const SvPlayer& k = game->players[killer];
    static const char* const how[] = {nullptr, "Headshot", "Spade", "Grenade"};
    const WeaponRules* w = weapon_rules_of(k.weapon);
    log_info("%s of the %s team killed %s (%s)", k.name, team_text(game, k.team), v.name,
             type == KILL_WEAPON ? (w ? w->name : "Gun") : how[type]);
}

static void kill(SvGame* game, int victim, int killer, int type) {
    SvPlayer& v = game->players[victim];
    if (!v.alive) return;
    v.alive = false;
    v.health = 0;
    v.body.alive = 0;
    v.body.input_keys = 0;
    v.body.input_buttons = 0;
    v.respawn_at = game->now + game->respawn_time;
    v.deaths = saturate_add(v.deaths, 1u);
    v.death_killer = killer;
    v.death_type = (uint8_t)type;
    if (killer != victim && killer >= 0) {
        uint32_t& kills = game->players[killer].kills;
        kills = saturate_add(kills, 1u);
    }
    PacketKillAction k{(uint8_t)victim, (uint8_t)killer, (uint8_t)type, (uint8_t)game->respawn_time};
    broadcast(game, k);
    log_kill(game, victim, killer, type);
    drop_intel(game, victim);
}

void sv_game_kill(SvGame* game, int victim, int killer, int type) {
    if (victim < 0 || victim >= SV_PLAYERS_MAX || game->players[victim].state != SV_PLAYING) return;
    if (killer < 0 || killer >= SV_PLAYERS_MAX) killer = victim;
    kill(game, victim, killer, type);
}

// `attacker` -1 is nobody (the victim is named as its own killer); the hurt comes from `source`
// (wire orientation) when given, else from the attacker.
static void damage(SvGame* game, int victim, int attacker, int amount, int kill_type, const float* source = nullptr) {
    SvPlayer& v = game->players[victim];
    if (!v.alive || amount <= 0) return;
    v.health -= amount;
    if (v.health <= 0) {
        kill(game, victim, attacker >= 0 ? attacker : victim, kill_type);
        return;
    }
    PacketSetHP hp{};
    hp.health = (uint8_t)v.health;
    hp.type = 1;
    float from[3];
    if (source)
        memcpy(from, source, sizeof from);
    else
        sv_position_to_wire(game->players[attacker >= 0 ? attacker : victim].body.pos, from);
    hp.x = from[0];
    hp.y = from[1];
    hp.z = from[2];
    send_to(game, 1u << victim, hp);
}

// A landing hard enough for the hurt sound also hurts: nothing at that speed (a drop of about
// five blocks), a kill from about fifteen.
int sv_fall_damage(float speed) {
    if (!(speed > SV_FALL_HURT_SPEED)) return 0;
    return std::min(100, (int)((speed - SV_FALL_HURT_SPEED) * 250.0f));
}

static void fall_damage(SvGame* game, int id, float speed) {
    SvPlayer& p = game->players[id];
    int amount = sv_fall_damage(speed);
    if (amount <= 0 || !p.alive) return;
    p.health -= amount;
    if (p.health <= 0) {
        kill(game, id, id, KILL_FALL);
        return;
    }
    float at[3];
    sv_position_to_wire(p.body.pos, at);
    send_to(game, 1u << id, PacketSetHP{(uint8_t)p.health, 0, at[0], at[1], at[2]});
}

// ---------------------------------------------------------------------------------------------
// Setup

static void place_objectives(SvGame* game) {
    if (game->arena) sv_map_arena();
    for (int t = 0; t < 2; t++) {
        base_position(game, t, game->base[t]);
        intel_position(game, t, game->intel[t]);
        game->carrier[t] = -1;
    }
    game->territories.clear();
    for (int i = 0; i < SV_TERRITORIES; i++) {
        SvTerritory t{};
        // Spread west to east; the outer two on each side start with that side's team.
        int x = 32 + i * (MAP_SIZE_X - 64) / (SV_TERRITORIES - 1);
        int y = 256 + (i % 2 ? 64 : -64);
        t.pos[0] = x + 0.5f;
        t.pos[1] = y + 0.5f;
        t.pos[2] = object_z(x, y);
        t.start_team = i < 2 ? 0 : i >= SV_TERRITORIES - 2 ? 1 : 2;
        t.team = t.start_team;
        t.capturing = t.team;
        game->territories.push_back(t);
    }
}

void sv_game_init(SvGame* game, const SvConfig& config) {
    game->mode = config.mode;
    game->team_name[0] = config.team1;
    game->team_name[1] = config.team2;
    game->respawn_time = config.respawn_time;
    game->capture_limit = config.capture_limit;
    game->admin_password = config.admin_password;
    game->trust_positions = config.trust_positions;
    game->max_pending_per_address = config.max_pending_per_address;
    game->join_deadline = config.join_timeout;
    game->arena = config.arena;
    game->map_file = config.map_file;
    game->map_seed = config.seed;
    game->random.seed(config.seed ^ 0x5eedu);
    place_objectives(game);
}

// ---------------------------------------------------------------------------------------------
// Connections

// The map announcement that starts a player's transfer.
static void announce_map(SvGame* game, int id) {
    SvPlayer& p = game->players[id];
    p.state = SV_MAP;
    p.map_sent_at = game->now;
    // While the server runs, compressed maps come from their own thread: the newcomer gets the
    // latest, and the changes since it as if they had happened during its download.
    if (!sv_map_compressor_running() || !sv_map.snapshot) {
        p.transfer = sv_map_snapshot(game->now);
        trim_block_log(game);
    } else {
        if (sv_map.dirty && game->now - sv_map.snapshot->taken_at >= SV_MAP_REUSE) sv_map_compress_later(game->now);
        p.transfer = sv_map.snapshot;
    }
    for (const SvBlockChange& c : game->block_log)
        if (c.edits > p.transfer->edits) p.pending.push_back(c.bytes);
    PacketMapStart start{};
    start.map_size = (uint32_t)p.transfer->compressed.size();
    start.has_crc = 1;
    // The client names its cache file by the CRC's bytes in the order they arrive and stores a
    // download under the CRC written most significant digit first: send it big-endian.
    start.crc = __builtin_bswap32(p.transfer->crc);
    packet_text_copy(start.name, sizeof start.name, sv_map.name.c_str(), (int)sv_map.name.size());
    send_to(game, 1u << id, start);
}

void sv_game_connect(SvGame* game, int id, uint32_t address) {
    SvPlayer& p = game->players[id];
    p = SvPlayer{};
    p.address = address;
    if (address && std::find(game->banned.begin(), game->banned.end(), address) != game->banned.end()) {
        p.state = SV_MAP;
        log_info("player %i refused: banned", id);
        kick(game, id, SV_REASON_BANNED);
        return;
    }
    // Connections that have not joined get the whole map: one address may hold only a few.
    uint32_t waiting[SV_PLAYERS_MAX];
    size_t count = 0;
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        const SvPlayer& o = game->players[i];
        if (i != id && !o.kicked && (o.state == SV_MAP || o.state == SV_READY)) waiting[count++] = o.address;
    }
    if (!sv_pending_allowed(waiting, count, address, game->max_pending_per_address)) {
        p.state = SV_MAP;
        log_info("player %i refused: %i connections of its address wait without joining", id,
                 game->max_pending_per_address);
        kick(game, id, SV_REASON_CONNECTION_LIMIT);
        return;
    }
    announce_map(game, id);
    send_to(game, 1u << id, PacketVersionGet{});
}

void sv_game_change_map(SvGame* game) {
    game->block_log.clear();
    place_objectives(game);
    game->score[0] = game->score[1] = 0;
    game->intel_dropped[0] = game->intel_dropped[1] = false;
    game->grenades.clear();
    game->rounds = saturate_add(game->rounds, 1);
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        SvPlayer& p = game->players[id];
        if (p.state == SV_FREE || p.kicked) continue;
        // Who is in the game chooses a team again on the new map, as on joining, with a fresh
        // score; the connection and the operator's login stay.
        SvPlayer kept = SvPlayer{};
        kept.address = p.address;
        kept.admin = p.admin;
        kept.login_failures = p.login_failures;
        kept.strikes = p.strikes;
        p = kept;
        announce_map(game, id);
    }
}

void sv_game_disconnect(SvGame* game, int id) {
    SvPlayer& p = game->players[id];
    if (p.state == SV_PLAYING) {
        drop_intel(game, id);
        log_info("%s left the game", p.name);
        p.state = SV_FREE;
        broadcast(game, PacketPlayerLeft{(uint8_t)id});
    } else {
        log_info("player %i left before joining", id);
    }
    // Its grenades still fly, but no longer on behalf of a slot that someone else may take; the
    // deaths it caused no longer name the slot either.
    for (SvGrenade& g : game->grenades)
        if (g.thrower == id) g.thrower = -1;
    for (int i = 0; i < SV_PLAYERS_MAX; i++)
        if (game->players[i].death_killer == id) game->players[i].death_killer = i;
    p = SvPlayer{};
}

// ---------------------------------------------------------------------------------------------
// Packets from clients

namespace {

// The handler's verdict on one packet.
enum { DROP_MALFORMED = 0, HANDLED = 1 };

void take_early_hits(SvGame* game, int id);

void balance_notice(SvGame* game, int id, int wanted) {
    char line[160];
    snprintf(line, sizeof line, "The %s team has %i or more players more: you play for the %s team",
             team_text(game, wanted), SV_TEAM_IMBALANCE, team_text(game, 1 - wanted));
    sv_game_tell(game, id, line);
}

int on_join(SvGame* game, int id, const PacketExistingPlayer& in) {
    SvPlayer& p = game->players[id];
    if (p.state != SV_READY) return HANDLED;  // a repeated request changes nothing
    if ((in.team > 1 && in.team != TEAM_SPECTATOR) || in.weapon > 2) return DROP_MALFORMED;
    if (!sv_name_valid(in.name)) {
        log_info("player %i refused: invalid name", id);
        kick(game, id, SV_REASON_INVALID_NAME);
        return HANDLED;
    }
    std::string name = sv_unique_name(game, id, in.name);
    snprintf(p.name, sizeof p.name, "%s", name.c_str());
    p.next_team = (uint8_t)sv_balanced_team(game, id, in.team);
    p.next_weapon = in.weapon;
    p.colour[0] = in.red;
    p.colour[1] = in.green;
    p.colour[2] = in.blue;
    p.state = SV_PLAYING;
    log_info("%s joined the %s team", p.name, team_text(game, p.next_team));
    spawn(game, id);
    if (p.team != in.team) balance_notice(game, id, in.team);
    return HANDLED;
}

bool in_play(const SvPlayer& p) { return p.state == SV_PLAYING && p.alive && (p.team == 0 || p.team == 1); }

// The gun as the server counts it, run up to time `t`: a reload that has had its time ends, and
// while the trigger is held with the gun in hand a shot leaves every fire interval as long as
// rounds remain. Each shot owes its pellets' hits and its block damage to what it hit.
void weapon_advance(SvPlayer& p, double t) {
    const WeaponRules* w = weapon_rules_of(p.weapon);
    if (!w) return;
    while (p.reloading && t >= p.reload_done_at) {
        p.next_shot_at = std::max(p.next_shot_at, p.reload_done_at);
        if (w->reload_kind == WEAPON_RELOAD_SHELL) {
            if (p.reserve > 0 && p.ammo < w->magazine) {
                p.ammo++;
                p.reserve--;
            }
            if (p.ammo >= w->magazine || p.reserve <= 0)
                p.reloading = false;
            else
                p.reload_done_at += w->reload_time;
        } else {
            int n = std::max(0, std::min({w->magazine, p.reserve, w->magazine - p.ammo}));
            p.ammo += n;
            p.reserve -= n;
            p.reloading = false;
        }
    }
    bool trigger = (p.body.input_buttons & PLAYER_BUTTON_PRIMARY) && p.body.held_item == TOOL_GUN && p.alive;
    while (trigger && !p.reloading && p.ammo > 0 && p.next_shot_at <= t) {
        p.ammo--;
        p.burst_shots++;
        p.last_shot_at = p.next_shot_at;
        p.next_shot_at += w->fire_interval;
        p.hit_credits = std::min(p.hit_credits + w->pellets, 2 * w->pellets);
        p.block_credit = std::min(p.block_credit + w->pellets * w->block_damage, SV_BLOCK_CREDIT_MAX);
    }
}

// A report of what a shot did, allowed when a shot the rules let leave is still owed it.
bool shot_owes_hit(SvGame* game, SvPlayer& p) {
    weapon_advance(p, game->now + SV_SHOT_SLACK);
    if (game->now - p.last_shot_at > SV_SHOT_LATENCY) p.hit_credits = 0;
    if (p.hit_credits <= 0) return false;
    p.hit_credits--;
    return true;
}

bool shot_destroys_block(SvGame* game, SvPlayer& p) {
    weapon_advance(p, game->now + SV_SHOT_SLACK);
    if (p.block_credit < 100) return false;
    p.block_credit -= 100;
    return true;
}

int on_position(SvGame* game, int id, const PacketPositionData& in) {
    SvPlayer& p = game->players[id];
    // Anywhere over the map, up to a map height above it.
    if (!finite3(in.x, in.y, in.z) || in.x < 0 || in.x >= MAP_SIZE_X || in.y < 0 || in.y >= MAP_SIZE_Z ||
        in.z < -MAP_HEIGHT || in.z >= MAP_HEIGHT)
        return DROP_MALFORMED;
    if (p.state != SV_PLAYING || !p.alive) return HANDLED;
    Vec3f reported = from_wire(in.x, in.y, in.z);
    const float wire[3] = {in.x, in.y, in.z};
    if (!game->trust_positions && p.team != TEAM_SPECTATOR && !sv_move_report(&p.move, wire, game->now)) {
        // Beyond what the movement allows since the last accepted position: the player goes
        // back to where the server has it.
        float back[3];
        sv_position_to_wire(p.body.pos, back);
        p.positions_corrected = saturate_add(p.positions_corrected, 1u);
        if (p.positions_corrected <= 3 || p.positions_corrected % 100 == 0)
            log_info("%s moved too far (%.1f blocks from the server's position): corrected", p.name,
                     distance3(wire, back));
        sv_move_put_back(&p.move, back, game->now);
        send_to(game, 1u << id, PacketPositionData{back[0], back[1], back[2]});
        return HANDLED;
    }
    p.body.pos = reported;
    return HANDLED;
}

int on_orientation(SvGame* game, int id, const PacketOrientationData& in) {
    SvPlayer& p = game->players[id];
    if (!finite3(in.x, in.y, in.z)) return DROP_MALFORMED;
    float length = std::sqrt(in.x * in.x + in.y * in.y + in.z * in.z);
    if (!(length > 1e-3f) || length > 1e3f) return DROP_MALFORMED;
    if (p.state != SV_PLAYING) return HANDLED;
    p.body.orientation = Vec3f{in.x / length, -in.z / length, in.y / length};
    return HANDLED;
}

int on_input(SvGame* game, int id, const PacketInputData& in) {
    SvPlayer& p = game->players[id];
    if (!in_play(p)) return HANDLED;
    uint8_t was = p.body.input_keys;
    p.body.input_keys = in.keys;
    if (in.keys & PLAYER_KEY_JUMP) p.body.jump = 1;
    // Crouching lowers the body on the ground, standing up needs room, as on the client.
    if ((in.keys & PLAYER_KEY_CROUCH) && !(was & PLAYER_KEY_CROUCH) && !p.body.airborne) {
        p.body.pos.y -= 0.9f;
        p.body.eye.y -= 0.9f;
    } else if (!(in.keys & PLAYER_KEY_CROUCH) && (was & PLAYER_KEY_CROUCH)) {
        if (!player_stand_up_probe(&p.body, map_isair_unlocked)) p.body.input_keys |= PLAYER_KEY_CROUCH;
    }
    // The others see the keys the server goes by (a crouch it keeps under a ceiling included).
    p.input_jumped |= in.keys & PLAYER_KEY_JUMP;
    if (p.input_relayed_at == game->now) {
        p.input_waiting = true;
        return HANDLED;
    }
    p.input_relayed_at = game->now;
    broadcast(game, PacketInputData{(uint8_t)id, p.body.input_keys}, id);
    p.input_jumped = 0;
    return HANDLED;
}

int on_weapon_input(SvGame* game, int id, const PacketWeaponInput& in) {
    SvPlayer& p = game->players[id];
    if (!in_play(p)) return HANDLED;
    weapon_advance(p, game->now);
    bool pressed = (in.buttons & PLAYER_BUTTON_PRIMARY) && !(p.body.input_buttons & PLAYER_BUTTON_PRIMARY);
    if (pressed) {
        // The first shot leaves with the press, once the fire interval since the last one has
        // passed; a press stops a shell-by-shell reload.
        p.next_shot_at = std::max(p.next_shot_at, game->now);
        const WeaponRules* w = weapon_rules_of(p.weapon);
        if (p.reloading && w && w->reload_kind == WEAPON_RELOAD_SHELL) p.reloading = false;
    }
    const bool let_go = !(in.buttons & PLAYER_BUTTON_PRIMARY) && (p.body.input_buttons & PLAYER_BUTTON_PRIMARY);
    if (pressed) p.burst_shots = 0;
    p.body.input_buttons = in.buttons & 3;
    weapon_advance(p, game->now);
    if (pressed) take_early_hits(game, id);
    if (let_go && p.burst_shots > 0) {
        const WeaponRules* w = weapon_rules_of(p.weapon);
        log_info("%s fired %i %s of the %s (%i left, %i in reserve)", p.name, p.burst_shots,
                 p.burst_shots == 1 ? "shot" : "shots", w ? w->name : "gun", p.ammo, p.reserve);
        p.burst_shots = 0;
    }
    if (p.buttons_relayed_at == game->now) {
        p.buttons_waiting = true;
        return HANDLED;
    }
    p.buttons_relayed_at = game->now;
    broadcast(game, PacketWeaponInput{(uint8_t)id, (uint8_t)(in.buttons & 3)}, id);
    return HANDLED;
}

int on_set_tool(SvGame* game, int id, const PacketSetTool& in) {
    SvPlayer& p = game->players[id];
    if (in.tool > TOOL_GRENADE) return DROP_MALFORMED;
    if (!in_play(p)) return HANDLED;
    p.body.held_item = in.tool;
    broadcast(game, PacketSetTool{(uint8_t)id, in.tool}, id);
    return HANDLED;
}

int on_set_color(SvGame* game, int id, const PacketSetColor& in) {
    SvPlayer& p = game->players[id];
    if (p.state != SV_PLAYING) return HANDLED;
    p.colour[0] = in.red;
    p.colour[1] = in.green;
    p.colour[2] = in.blue;
    p.body.block_red = in.red;
    p.body.block_green = in.green;
    p.body.block_blue = in.blue;
    broadcast(game, PacketSetColor{(uint8_t)id, in.blue, in.green, in.red}, id);
    return HANDLED;
}

uint32_t build_colour(const SvPlayer& p) {
    return (uint32_t)p.colour[0] | (uint32_t)p.colour[1] << 8 | (uint32_t)p.colour[2] << 16;
}

bool touches_solid(int x, int y, int z) {
    static const int d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& o : d)
        if (cell_inside(x + o[0], y + o[1], z + o[2]) && sv_map_solid(x + o[0], y + o[1], z + o[2])) return true;
    return false;
}

void remove_block(int x, int y, int z) {
    sv_map_remove(x, y, z);
    // Structures cut off from the ground fall apart on every client; the server's map follows.
    map_block_removed(x, map_game_y(z), y);
}

int on_block_action(SvGame* game, int id, const PacketBlockAction& in) {
    SvPlayer& p = game->players[id];
    if (in.action > BLOCK_ACTION_SPADE) return DROP_MALFORMED;
    if (!cell_inside(in.x, in.y, in.z)) return DROP_MALFORMED;
    if (!in_play(p) || !cell_editable(in.x, in.y, in.z)) return HANDLED;
    float reach = reach_to(p, in.x, in.y, in.z);
    uint8_t tool = p.body.held_item;
    switch (in.action) {
    case BLOCK_ACTION_BUILD:
        if (tool != TOOL_BLOCK || reach > SV_BUILD_REACH || p.blocks <= 0) return HANDLED;
        if (sv_map_solid(in.x, in.y, in.z) || !touches_solid(in.x, in.y, in.z)) return HANDLED;
        if (!sv_rate_take(&p.build_rate, game->now, 1.0 / TOOL_USE_INTERVAL, SV_TOOL_BURST)) return HANDLED;
        p.blocks--;
        sv_map_build(in.x, in.y, in.z, build_colour(p));
        log_info("%s built a block at %d %d %d in the colour %i %i %i", p.name, in.x, in.y, in.z, p.colour[0],
                 p.colour[1], p.colour[2]);
        break;
    case BLOCK_ACTION_DESTROY:
        if (tool == TOOL_SPADE ? reach > SV_SPADE_REACH : tool != TOOL_GUN || reach > SV_GUN_REACH) return HANDLED;
        if (!sv_map_solid(in.x, in.y, in.z)) return HANDLED;
        // Shots wear a block down by their weapon's block damage: the destroy needs 100 of it.
        if (tool == TOOL_GUN && !shot_destroys_block(game, p)) return HANDLED;
        // The spade wears a block down swing by swing: a destroy takes the swings that add up
        // to a whole block (and gives a block back).
        if (tool == TOOL_SPADE &&
            !sv_rate_take(&p.destroy_rate, game->now, SPADE_BLOCK_DAMAGE / (100.0 * SPADE_HIT_INTERVAL), SV_TOOL_BURST))
            return HANDLED;
        remove_block(in.x, in.y, in.z);
        if (tool == TOOL_SPADE) p.blocks = player_blocks_after_spade(p.blocks);
        break;
    case BLOCK_ACTION_SPADE:
        if (tool != TOOL_SPADE || reach > SV_SPADE_REACH) return HANDLED;
        if (!sv_rate_take(&p.dig_rate, game->now, 1.0 / SPADE_DIG_INTERVAL, SV_TOOL_BURST)) return HANDLED;
        for (int z = in.z + 1; z >= in.z - 1; z--)
            if (cell_editable(in.x, in.y, z) && sv_map_solid(in.x, in.y, z)) remove_block(in.x, in.y, z);
        break;
    }
    if (in.action != BLOCK_ACTION_BUILD)
        log_info("%s %s at %d %d %d", p.name, in.action == BLOCK_ACTION_SPADE ? "dug" : "broke a block", in.x, in.y,
                 in.z);
    broadcast_block_change(game, PacketBlockAction{(uint8_t)id, in.action, in.x, in.y, in.z});
    return HANDLED;
}

int on_block_line(SvGame* game, int id, const PacketBlockLine& in) {
    SvPlayer& p = game->players[id];
    if (!cell_inside(in.sx, in.sy, in.sz) || !cell_inside(in.ex, in.ey, in.ez)) return DROP_MALFORMED;
    if (!in_play(p) || p.body.held_item != TOOL_BLOCK) return HANDLED;
    if (!cell_editable(in.sx, in.sy, in.sz) || !cell_editable(in.ex, in.ey, in.ez)) return HANDLED;
    // The start was in reach when the drag began; the player may have walked since.
    if (reach_to(p, in.ex, in.ey, in.ez) > SV_BUILD_REACH || reach_to(p, in.sx, in.sy, in.sz) > 3 * SV_BUILD_REACH)
        return HANDLED;
    int32_t cells[64][3];
    int n = map_block_line(in.sx, in.sy, in.sz, in.ex, in.ey, in.ez, cells);
    if (n <= 0 || n > p.blocks) return HANDLED;
    if (!sv_rate_take(&p.build_rate, game->now, 1.0 / TOOL_USE_INTERVAL, SV_TOOL_BURST)) return HANDLED;
    p.blocks -= n;
    uint32_t colour = build_colour(p);
    for (int i = n - 1; i >= 0; i--) {
        const int32_t* cell = cells[i];
        if (cell_editable(cell[0], cell[1], cell[2]) && !sv_map_solid(cell[0], cell[1], cell[2]))
            sv_map_build(cell[0], cell[1], cell[2], colour);
    }
    log_info("%s built a line of %d blocks from %d %d %d in the colour %i %i %i", p.name, n, in.sx, in.sy, in.sz,
             p.colour[0], p.colour[1], p.colour[2]);
    PacketBlockLine out = in;
    out.player_id = (uint8_t)id;
    broadcast_block_change(game, out);
    return HANDLED;
}

// Whether the shooter's last orientation points at the victim (where it stands or stood a
// latency ago) and nothing solid lies between: from the camera above the eye, or from the
// position itself (a camera may sit in the block over the head).
bool aimed_and_seen(const SvGame* game, const SvPlayer& a, const SvPlayer& v, float reach) {
    float eye[3], dir[3];
    sv_position_to_wire(a.body.pos, eye);
    dir_to_wire(a.body.orientation, dir);
    float camera[3] = {eye[0], eye[1], eye[2] - player_height(&a.body)}, at[3];
    sv_position_to_wire(v.body.pos, at);
    return sv_hit_plausible(camera, dir, at, v.trail, game->now, reach) ||
           sv_hit_plausible(eye, dir, at, v.trail, game->now, reach);
}

// A reported hit on `victim`, which came at `came_at`. A gun's hit that no shot owes yet waits a
// little for its shot (its packet may come before the trigger's, or the shot's time).
void judge_hit(SvGame* game, int id, int victim, int hit_type, double came_at) {
    SvPlayer& a = game->players[id];
    SvPlayer& v = game->players[victim];
    if (!in_play(a) || !in_play(v) || victim == id || a.team == v.team) return;
    bool melee = hit_type == HIT_MELEE;
    if (a.body.held_item != (melee ? TOOL_SPADE : TOOL_GUN)) return;
    float reach = melee ? SV_SPADE_REACH : SV_GUN_REACH;
    float from[3], to[3];
    sv_position_to_wire(a.body.pos, from);
    sv_position_to_wire(v.body.pos, to);
    if (distance3(from, to) > reach + 2.0f) return;  // not even a latency's walk from the reach
    if (!aimed_and_seen(game, a, v, reach)) return;
    // No more hits than the weapon can fire: pellets per fire interval, with a little slack for
    // packets that arrive closer together than they were sent.
    float interval = melee ? SPADE_HIT_INTERVAL : weapon_rules[a.weapon].fire_interval;
    int pellets = melee ? 1 : weapon_rules[a.weapon].pellets;
    if (game->now - a.hit_window >= interval * SV_HIT_WINDOW_SLACK) {
        a.hit_window = game->now;
        a.hit_count = 0;
    }
    if (a.hit_count >= pellets || (!melee && !shot_owes_hit(game, a))) {
        if (!melee && game->now - came_at <= SV_EARLY_HIT_WAIT && a.early_hits.size() < (size_t)(2 * pellets))
            a.early_hits.push_back(SvPlayer::EarlyHit{(uint8_t)victim, (uint8_t)hit_type, came_at});
        return;
    }
    a.hit_count++;
    int type = melee ? KILL_SPADE : hit_type == HIT_HEAD ? KILL_HEADSHOT : KILL_WEAPON;
    damage(game, victim, id, sv_damage(a.weapon, hit_type), type);
}

// The trigger came, or time passed: the hits that arrived before their shot count now if a
// shot owes them; the others wait on until they are too old.
void take_early_hits(SvGame* game, int id) {
    std::vector<SvPlayer::EarlyHit> hits;
    hits.swap(game->players[id].early_hits);
    for (const SvPlayer::EarlyHit& h : hits) judge_hit(game, id, h.victim, h.hit_type, h.at);
}

int on_hit(SvGame* game, int id, const PacketHit& in) {
    if (in.player_id >= SV_PLAYERS_MAX || in.hit_type > HIT_MELEE) return DROP_MALFORMED;
    judge_hit(game, id, in.player_id, in.hit_type, game->now);
    return HANDLED;
}

int on_grenade(SvGame* game, int id, const PacketGrenade& in) {
    SvPlayer& p = game->players[id];
    if (!std::isfinite(in.fuse) || !finite3(in.pos[0], in.pos[1], in.pos[2]) ||
        !finite3(in.vel[0], in.vel[1], in.vel[2]))
        return DROP_MALFORMED;
    if (!in_play(p) || p.grenades <= 0) return HANDLED;
    float at[3];
    sv_position_to_wire(p.body.pos, at);
    float speed = std::sqrt(in.vel[0] * in.vel[0] + in.vel[1] * in.vel[1] + in.vel[2] * in.vel[2]);
    if (distance3(at, in.pos) > 5.0f || speed > 5.0f) return HANDLED;
    p.grenades--;
    SvGrenade g{};
    g.thrower = id;
    float fuse = std::clamp(in.fuse, 0.0f, 3.0f);
    g.explode_at = game->now + fuse;
    memcpy(g.pos, in.pos, sizeof g.pos);
    memcpy(g.vel, in.vel, sizeof g.vel);
    game->grenades.push_back(g);
    log_info("%s threw a grenade (fuse %.1f s)", p.name, fuse);
    PacketGrenade out = in;
    out.player_id = (uint8_t)id;
    out.fuse = fuse;
    broadcast(game, out, id);
    return HANDLED;
}

int on_chat(SvGame* game, int id, const PacketChatMessage& in) {
    SvPlayer& p = game->players[id];
    if (in.chat_type != CHAT_ALL && in.chat_type != CHAT_TEAM) return DROP_MALFORMED;
    if (p.state != SV_PLAYING) return HANDLED;
    if (!sv_rate_take(&p.chat_rate, game->now, SV_CHAT_RATE, SV_CHAT_BURST)) {
        if (!p.chat_dropped) sv_game_tell(game, id, "Too many chat lines: the last ones were not sent");
        p.chat_dropped = true;
        return HANDLED;
    }
    p.chat_dropped = false;
    PacketChatMessage out{};
    out.player_id = (uint8_t)id;
    out.chat_type = in.chat_type;
    // What the clients cannot draw would reach every client's chat lines.
    if (sv_chat_text(in.text, sizeof in.text, out.text, sizeof out.text) == 0) return HANDLED;
    if (out.text[0] == '/') {
        sv_command_run(game, id, out.text);
        return HANDLED;
    }
    log_info("%s%s: %s", in.chat_type == CHAT_TEAM ? "(team) " : "", p.name, out.text);
    if (in.chat_type == CHAT_ALL) {
        broadcast(game, out);
    } else {
        uint32_t to = 0;
        for (int i = 0; i < SV_PLAYERS_MAX; i++)
            if (game->players[i].state == SV_PLAYING && game->players[i].team == p.team) to |= 1u << i;
        send_to(game, to, out);
    }
    return HANDLED;
}

int on_reload(SvGame* game, int id, const PacketWeaponReload& in) {
    SvPlayer& p = game->players[id];
    if (!in_play(p)) return HANDLED;
    const WeaponRules* w = weapon_rules_of(p.weapon);
    weapon_advance(p, game->now);
    // The reloading player is told the rounds the server counts before the reload, which its
    // own reload then moves: its counts cannot drift from the server's.
    send_to(game, 1u << id,
            PacketWeaponReload{(uint8_t)id, (uint8_t)std::clamp(p.ammo, 0, 255), (uint8_t)std::clamp(p.reserve, 0, 255)});
    // As on the client: nothing without reserve, with a full magazine or during a reload.
    if (!w || p.reloading || p.reserve <= 0 || p.ammo >= w->magazine) return HANDLED;
    p.reloading = true;
    p.reload_done_at = game->now + w->reload_time;
    log_info("%s reloads the %s (%i in the magazine, %i in reserve)", p.name, w->name, p.ammo, p.reserve);
    broadcast(game, PacketWeaponReload{(uint8_t)id, in.ammo, in.reserve}, id);
    return HANDLED;
}

int on_change_team(SvGame* game, int id, const PacketChangeTeam& in) {
    SvPlayer& p = game->players[id];
    if (in.team > 1 && in.team != TEAM_SPECTATOR) return DROP_MALFORMED;
    if (p.state != SV_PLAYING || in.team == p.next_team) return HANDLED;
    uint8_t team = (uint8_t)sv_balanced_team(game, id, in.team);
    if (team != in.team) {
        balance_notice(game, id, in.team);
        if (team == p.next_team) return HANDLED;
    }
    p.next_team = team;
    if (p.alive && p.team != TEAM_SPECTATOR) {
        kill(game, id, id, KILL_TEAM_CHANGE);
    } else if (p.alive) {
        p.alive = false;  // a spectator joins a team at once
        p.respawn_at = game->now;
    }
    log_info("%s changes to the %s team", p.name, team_text(game, team));
    return HANDLED;
}

int on_change_weapon(SvGame* game, int id, const PacketChangeWeapon& in) {
    SvPlayer& p = game->players[id];
    if (in.weapon > 2) return DROP_MALFORMED;
    if (p.state != SV_PLAYING || in.weapon == p.next_weapon) return HANDLED;
    p.next_weapon = in.weapon;
    log_info("%s changes to the %s", p.name, weapon_rules[in.weapon].name);
    if (p.alive && p.team != TEAM_SPECTATOR) kill(game, id, id, KILL_WEAPON_CHANGE);
    return HANDLED;
}

}  // namespace

template <typename T, typename F>
static int decode_and(SvGame* game, int id, const uint8_t* payload, int length, F handler) {
    T packet{};
    if (!packet_decode(payload, length, &packet)) return DROP_MALFORMED;
    return handler(game, id, packet);
}

static int dispatch(SvGame* game, int id, const uint8_t* data, size_t length) {
    if (length < 1 || length > SV_PACKET_MAX) return DROP_MALFORMED;
    const uint8_t* payload = data + 1;
    int n = (int)length - 1;
    SvPlayer& p = game->players[id];
    switch (data[0]) {
    case PACKET_MAP_CACHED: {
        PacketMapCached cached{};
        if (!packet_decode(payload, n, &cached)) return DROP_MALFORMED;
        if (p.state == SV_MAP) finish_transfer(game, id, cached.cached == 1);
        return HANDLED;
    }
    case PACKET_VERSION_SEND: {
        PacketVersionSend version{};
        if (!packet_decode(payload, n, &version)) return DROP_MALFORMED;
        char text[sizeof version.text];
        size_t i = 0;
        for (; i < sizeof text - 1 && version.text[i]; i++)
            text[i] = version.text[i] >= 32 && version.text[i] < 127 ? version.text[i] : '?';
        text[i] = 0;
        log_info("player %i runs '%s' %i.%i.%i", id, text, version.major, version.minor, version.revision);
        return HANDLED;
    }
    case PACKET_EXT_INFO:
    case PACKET_HANDSHAKE_RETURN:
        return HANDLED;  // the server asks for neither
    case PACKET_EXISTING_PLAYER: return decode_and<PacketExistingPlayer>(game, id, payload, n, on_join);
    case PACKET_POSITION_DATA: return decode_and<PacketPositionData>(game, id, payload, n, on_position);
    case PACKET_ORIENTATION_DATA: return decode_and<PacketOrientationData>(game, id, payload, n, on_orientation);
    case PACKET_INPUT_DATA: return decode_and<PacketInputData>(game, id, payload, n, on_input);
    case PACKET_WEAPON_INPUT: return decode_and<PacketWeaponInput>(game, id, payload, n, on_weapon_input);
    case PACKET_HIT: return decode_and<PacketHit>(game, id, payload, n, on_hit);
    case PACKET_GRENADE: return decode_and<PacketGrenade>(game, id, payload, n, on_grenade);
    case PACKET_SET_TOOL: return decode_and<PacketSetTool>(game, id, payload, n, on_set_tool);
    case PACKET_SET_COLOR: return decode_and<PacketSetColor>(game, id, payload, n, on_set_color);
    case PACKET_BLOCK_ACTION: return decode_and<PacketBlockAction>(game, id, payload, n, on_block_action);
    case PACKET_BLOCK_LINE: return decode_and<PacketBlockLine>(game, id, payload, n, on_block_line);
    case PACKET_CHAT_MESSAGE: return decode_and<PacketChatMessage>(game, id, payload, n, on_chat);
    case PACKET_WEAPON_RELOAD: return decode_and<PacketWeaponReload>(game, id, payload, n, on_reload);
    case PACKET_CHANGE_TEAM: return decode_and<PacketChangeTeam>(game, id, payload, n, on_change_team);
    case PACKET_CHANGE_WEAPON: return decode_and<PacketChangeWeapon>(game, id, payload, n, on_change_weapon);
    default: return DROP_MALFORMED;
    }
}

int sv_game_receive(SvGame* game, int id, const uint8_t* data, size_t length) {
    if (id < 0 || id >= SV_PLAYERS_MAX) return 0;
    SvPlayer& p = game->players[id];
    if (p.state == SV_FREE || p.kicked) return 1;
    p.packets_in++;
    if (dispatch(game, id, data, length)) return 1;
    log_debug("player %i: dropped a malformed packet (id %i, %zu bytes)", id, length ? data[0] : -1, length);
    p.strikes += 1;
    if (p.strikes >= SV_STRIKES_MAX) {
        log_warn("player %i kicked: it keeps sending malformed packets", id);
        kick(game, id, SV_REASON_KICKED);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The tick

// Keys and buttons that came after the first of their tick go out as one.
static void relay_waiting(SvGame* game, int id) {
    SvPlayer& p = game->players[id];
    if (p.input_waiting) {
        p.input_waiting = false;
        p.input_relayed_at = game->now;
        broadcast(game, PacketInputData{(uint8_t)id, (uint8_t)(p.body.input_keys | p.input_jumped)}, id);
        p.input_jumped = 0;
    }
    if (p.buttons_waiting) {
        p.buttons_waiting = false;
        p.buttons_relayed_at = game->now;
        broadcast(game, PacketWeaponInput{(uint8_t)id, p.body.input_buttons}, id);
    }
    // Hits that came before their shot: counted once it leaves, forgotten when it never does.
    if (!p.early_hits.empty()) take_early_hits(game, id);
}

// Ends a connection with a reason the client shows (a system line from player 255 sets the
// text its disconnect names).
static void let_go(SvGame* game, int id, const char* reason) {
    PacketChatMessage m{};
    m.player_id = 255;
    m.chat_type = CHAT_SYSTEM;
    packet_text_copy(m.text, sizeof m.text, reason, (int)strlen(reason));
    send_to(game, 1u << id, m);
    kick(game, id, SV_REASON_KICKED);
}

// A grenade whose thrower has left belongs to nobody: it hurts every team and credits no kill.
static void explode(SvGame* game, const SvGrenade& g) {
    int cx = (int)std::floor(g.pos[0]), cy = (int)std::floor(g.pos[1]), cz = (int)std::floor(g.pos[2]);
    const SvPlayer* thrower = g.thrower >= 0 ? &game->players[g.thrower] : nullptr;
    for (int i = 0; i < SV_PLAYERS_MAX; i++) {
        SvPlayer& v = game->players[i];
        if (!in_play(v)) continue;
        if (thrower && i != g.thrower && thrower->state == SV_PLAYING && v.team == thrower->team) continue;
        float at[3];
        sv_position_to_wire(v.body.pos, at);
        at[2] += 1.0f;  // the middle of the body
        int amount = sv_grenade_damage(distance3(at, g.pos));
        if (amount > 0) damage(game, i, g.thrower, amount, KILL_GRENADE, g.pos);
    }
    bool changed = false;
    for (int z = cz - 1; z <= cz + 1; z++)
        for (int y = cy - 1; y <= cy + 1; y++)
            for (int x = cx - 1; x <= cx + 1; x++)
                if (cell_editable(x, y, z) && sv_map_solid(x, y, z)) {
                    remove_block(x, y, z);
                    changed = true;
                }
    // Sent even when the centre lies just outside the map: the clients clear the same cells.
    if (changed)
        broadcast_block_change(game, PacketBlockAction{(uint8_t)(thrower ? g.thrower : 255), BLOCK_ACTION_GRENADE, cx, cy, cz});
}

static void update_grenades(SvGame* game, float dt) {
    for (size_t i = 0; i < game->grenades.size();) {
        SvGrenade& g = game->grenades[i];
        if (game->now >= g.explode_at) {
            SvGrenade done = g;
            game->grenades.erase(game->grenades.begin() + (long)i);
            explode(game, done);
            continue;
        }
        physics_grenade_move(g.pos, g.vel, dt, map_isair_unlocked);
        i++;
    }
}

// Health, blocks, grenades and rounds back to a fresh life's, now and then, where the rules give
// them: at the own base, or at a territory the own team holds.
static void restock(SvGame* game, int id) {
    SvPlayer& p = game->players[id];
    const WeaponRules& w = weapon_rules[p.weapon < WEAPON_COUNT ? p.weapon : 0];
    if (game->now < p.restock_at) return;
    if (p.health >= PLAYER_HEALTH_MAX && p.blocks >= PLAYER_BLOCKS_MAX && p.grenades >= PLAYER_GRENADES_MAX && p.ammo >= w.magazine &&
        p.reserve >= w.reserve)
        return;
    p.health = PLAYER_HEALTH_MAX;
    p.blocks = PLAYER_BLOCKS_MAX;
    p.grenades = PLAYER_GRENADES_MAX;
    p.ammo = w.magazine;
    p.reserve = w.reserve;
    p.reloading = false;
    p.restock_at = game->now + SV_RESTOCK_INTERVAL;
    send_to(game, 1u << id, PacketRestock{});
}

static void move_intel_home(SvGame* game, int team) {
    intel_position(game, team, game->intel[team]);
    game->intel_dropped[team] = false;
    PacketMoveObject move{(uint8_t)team, (uint8_t)team, game->intel[team][0], game->intel[team][1],
                          game->intel[team][2]};
    broadcast(game, move);
}

void sv_game_new_round(SvGame* game) {
    game->game_end_at = 0;
    game->rounds = saturate_add(game->rounds, 1);
    game->score[0] = game->score[1] = 0;
    game->grenades.clear();
    if (game->mode == SV_MODE_CTF) {
        for (int t = 0; t < 2; t++) {
            game->carrier[t] = -1;
            move_intel_home(game, t);
        }
    } else {
        for (size_t k = 0; k < game->territories.size(); k++) {
            SvTerritory& r = game->territories[k];
            r.team = r.start_team;
            r.capturing = r.team;
            r.progress = 0;
            r.rate = 0;
            broadcast(game, PacketMoveObject{(uint8_t)k, r.team, r.pos[0], r.pos[1], r.pos[2]});
        }
    }
    for (int id = 0; id < SV_PLAYERS_MAX; id++)
        if (game->players[id].state == SV_PLAYING && !game->players[id].kicked) spawn(game, id);
    sv_game_announce(game, "A new game begins");
}

// The final scores then stay for SV_GAME_END_HOLD seconds before the next game begins.
static void announce_winner(SvGame* game, int team) {
    char line[96];
    snprintf(line, sizeof line, "The %s team wins the game!", team_text(game, team));
    sv_game_announce(game, line);
    log_info("the %s team wins (%i:%i); the next game begins in %.0f s", team_text(game, team), game->score[0],
             game->score[1], SV_GAME_END_HOLD);
    game->game_end_at = game->now + SV_GAME_END_HOLD;
}

static void update_ctf(SvGame* game) {
    // A dropped intel nobody touches goes home.
    for (int t = 0; t < 2; t++)
        if (game->intel_dropped[t] && game->carrier[t] < 0 && game->now - game->intel_dropped_at[t] >= SV_INTEL_RETURN) {
            log_info("the %s intel returns home", team_text(game, t));
            move_intel_home(game, t);
        }
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        SvPlayer& p = game->players[id];
        if (!in_play(p)) continue;
        int own = p.team, enemy = 1 - p.team;
        float at[3];
        sv_position_to_wire(p.body.pos, at);
        at[2] += 1.5f;  // near the feet, where objects lie
        if (game->carrier[enemy] < 0 && distance3(at, game->intel[enemy]) < SV_INTEL_REACH) {
            game->carrier[enemy] = id;
            game->intel_dropped[enemy] = false;
            broadcast(game, PacketIntelPickup{(uint8_t)id});
            log_info("%s picked up the %s intel", p.name, team_text(game, enemy));
        }
        if (distance3(at, game->base[own]) < SV_INTEL_REACH) restock(game, id);
        if (game->carrier[enemy] == id && distance3(at, game->base[own]) < SV_INTEL_REACH) {
            game->score[own] = saturate_add<uint8_t>(game->score[own], 1);
            p.kills = saturate_add(p.kills, 10u);
            bool winning = game->score[own] >= game->capture_limit;
            broadcast(game, PacketIntelCapture{(uint8_t)id, (uint8_t)winning});
            log_info("%s captured the %s intel (%i:%i)", p.name, team_text(game, enemy), game->score[0],
                     game->score[1]);
            game->carrier[enemy] = -1;
            if (winning) {
                announce_winner(game, own);
                return;
            }
            // The intel goes home to a fresh spot.
            move_intel_home(game, enemy);
        }
    }
}

static void update_tc(SvGame* game, float dt) {
    int in_range[SV_PLAYERS_MAX];
    for (int id = 0; id < SV_PLAYERS_MAX; id++) in_range[id] = -1;
    for (size_t i = 0; i < game->territories.size(); i++) {
        SvTerritory& t = game->territories[i];
        int count[2] = {0, 0};
        for (int id = 0; id < SV_PLAYERS_MAX; id++) {
            SvPlayer& p = game->players[id];
            if (!in_play(p)) continue;
            float at[3];
            sv_position_to_wire(p.body.pos, at);
            if (distance3(at, t.pos) < SV_TERRITORY_RADIUS) {
                count[p.team]++;
                in_range[id] = (int)i;
                if (t.team == p.team) restock(game, id);
            }
        }
        // One team alone on a territory it does not own pushes the progress towards it; the
        // owners alone push it back.
        int8_t rate = 0;
        if (count[0] > 0 && count[1] == 0)
            rate = (int8_t)std::min(count[0], 3) * (t.capturing == 0 || t.progress == 0 ? 1 : -1);
        else if (count[1] > 0 && count[0] == 0)
            rate = (int8_t)std::min(count[1], 3) * (t.capturing == 1 || t.progress == 0 ? 1 : -1);
        int present = count[0] > 0 && count[1] == 0 ? 0 : count[1] > 0 && count[0] == 0 ? 1 : -1;
        if (present >= 0 && t.progress == 0 && t.team != present) t.capturing = (uint8_t)present;
        if (present >= 0 && t.team == present && t.progress == 0) rate = 0;
        if (rate != 0) {
            t.progress = std::clamp(t.progress + rate * dt * SV_TERRITORY_PROGRESS, 0.0f, 1.0f);
            if (t.progress >= 1.0f) {
                t.team = t.capturing;
                t.progress = 0;
                rate = 0;
                bool winning = true;
                for (const SvTerritory& other : game->territories) winning &= other.team == t.team;
                broadcast(game, PacketTerritoryCapture{(uint8_t)i, (uint8_t)winning, t.team});
                log_info("the %s team captured territory %zu", team_text(game, t.team), i);
                if (winning) {
                    announce_winner(game, t.team);
                    return;
                }
            }
        }
        if (rate != t.rate) {
            t.rate = rate;
            uint32_t to = 0;
            // Players who just came in range get the bar below.
            for (int id = 0; id < SV_PLAYERS_MAX; id++)
                if (in_range[id] == (int)i && game->players[id].progress_territory == (int)i) to |= 1u << id;
            send_to(game, to, PacketProgressBar{(uint8_t)i, t.capturing, rate, t.progress});
        }
    }
    // Players who walked into a capture in progress, or out of one, get their bar.
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        SvPlayer& p = game->players[id];
        if (p.state != SV_PLAYING || p.progress_territory == in_range[id]) continue;
        if (p.progress_territory >= 0) {
            const SvTerritory& old = game->territories[p.progress_territory];
            // The owner as the capturing team hides the bar.
            send_to(game, 1u << id, PacketProgressBar{(uint8_t)p.progress_territory, old.team, 0, old.progress});
        }
        if (in_range[id] >= 0) {
            const SvTerritory& t = game->territories[in_range[id]];
            if (t.rate != 0)
                send_to(game, 1u << id, PacketProgressBar{(uint8_t)in_range[id], t.capturing, t.rate, t.progress});
        }
        p.progress_territory = in_range[id];
    }
}

static void world_update(SvGame* game) {
    int last = -1;
    for (int id = 0; id < SV_PLAYERS_MAX; id++)
        if (game->players[id].state == SV_PLAYING) last = id;
    uint32_t to = sv_game_mask(game, SV_READY);
    if (last < 0 || !to) return;
    PacketWorldUpdate update{};
    update.with_ids = 0;
    for (int id = 0; id <= last; id++) {
        const SvPlayer& p = game->players[id];
        PacketWorldUpdateEntry e{};
        e.player_id = (uint8_t)id;
        // Dead players too: a newcomer was told they exist and alive, and would otherwise put
        // them at the map's corner until they respawn.
        if (p.state == SV_PLAYING) {
            sv_position_to_wire(p.body.pos, e.pos);
            dir_to_wire(p.body.orientation, e.dir);
        }
        update.entries.push_back(e);
    }
    send_to(game, to, update);
}

void sv_game_tick(SvGame* game, double now, float dt) {
    game->now = now;
    if (sv_map_poll()) trim_block_log(game);
    if (game->block_log.size() > SV_BLOCK_LOG_MAX) sv_map_compress_later(now);
    for (int id = 0; id < SV_PLAYERS_MAX; id++) {
        SvPlayer& p = game->players[id];
        if (p.state == SV_FREE || p.kicked) continue;
        p.strikes = std::max(0.0, p.strikes - dt);
        if (p.state == SV_MAP && now - p.map_sent_at > SV_MAP_CACHED_TIMEOUT) finish_transfer(game, id, false);
        if (p.state == SV_READY && game->join_deadline > 0 && now - p.ready_at > game->join_deadline) {
            log_info("player %i let go: it did not join within %.0f s of its map", id, game->join_deadline);
            let_go(game, id, SV_JOIN_DEADLINE_REASON);
            continue;
        }
        if (p.state != SV_PLAYING) continue;
        relay_waiting(game, id);
        if (!p.alive) {
            if (now >= p.respawn_at) spawn(game, id);
            continue;
        }
        if (p.team == TEAM_SPECTATOR) continue;
        weapon_advance(p, now);
        float fall = -p.body.velocity.y;  // blocks per 1/32 s, downwards
        unsigned events = player_physics(&p.body, dt, (float)now, map_isair_unlocked);
        if (events & PLAYER_EVENT_FALLHURT) fall_damage(game, id, fall);
        float at[3];
        sv_position_to_wire(p.body.pos, at);
        sv_trail_add(&p.trail, now, at);
    }
    update_grenades(game, dt);
    map_falling_update(dt);
    // While a won game's final scores are shown nothing is captured; then the next game begins.
    if (game->game_end_at > 0) {
        if (now >= game->game_end_at) sv_game_new_round(game);
    } else if (game->mode == SV_MODE_CTF) {
        update_ctf(game);
    } else {
        update_tc(game, dt);
    }
    if (now >= game->next_world_update) {
        game->next_world_update = now + SV_WORLD_UPDATE_INTERVAL;
        world_update(game);
    }
}

#pragma once
// The server's game: players, rules and relaying, as functions of the game record. Packets from
// a client go in through sv_game_receive; everything the server says comes out as messages in
// `outbox` (bytes plus a bit mask of player ids) and connection ends as `kicks`, which the
// network edge delivers. No sockets here, so the rules are tested directly.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "game/player.h"
#include "game/weapon_rules.h"
#include "sv_config.h"
#include "sv_guard.h"
#include "sv_map.h"
#include "sv_net.h"

enum SvPlayerState {
    SV_FREE = 0,
    SV_MAP,      // map announced; waiting for the client to say whether it has it cached
    SV_READY,    // map and game state sent; waiting for the join request
    SV_PLAYING,  // created in the game (a team or spectator)
};

// Values of the rules a maintainer may want to tune, in one place.
// A fresh life's health, blocks and grenades are the shared rules' (game/weapon_rules.h).
// Seconds to wait for the cache answer. A client answers once it has found and loaded its
// cached copy, which takes a slow machine (or a sanitizer build) a second or more; one that
// never answers still gets the download soon.
constexpr double SV_MAP_CACHED_TIMEOUT = 3.0;
constexpr double SV_WORLD_UPDATE_INTERVAL = 0.1;
constexpr size_t SV_MAP_CHUNK = 8192;
// A compressed map is given to every newcomer for this long after its copy was taken (with the
// block changes since); a newcomer after that has a new one made, without waiting for it.
constexpr double SV_MAP_REUSE = 2.0;
// Block changes kept for newcomers before a new compressed map is made anyway.
constexpr size_t SV_BLOCK_LOG_MAX = 1024;
constexpr float SV_BUILD_REACH = 6.5f;        // eye to block centre, blocks (client: 5 plus slack)
// Share of a fire interval after which a new hit counts against the next shot.
constexpr float SV_HIT_WINDOW_SLACK = 0.9f;
constexpr float SV_SPADE_REACH = 6.0f;        // spade digs and hits (client: 4 plus slack)
constexpr float SV_GUN_REACH = 160.0f;        // shots (client: 128 plus slack)
constexpr float SV_INTEL_REACH = 3.0f;        // picking up an intel, capturing at a base
constexpr double SV_RESTOCK_INTERVAL = 15.0;  // seconds between two restocks at the base
// A won game's final scores stay for this long (no captures meanwhile) before the next begins.
constexpr double SV_GAME_END_HOLD = 10.0;
constexpr float SV_TERRITORY_RADIUS = 8.0f;
// Capture progress per second for each unit of rate (one player: 20 s), as the clients draw it.
constexpr float SV_TERRITORY_PROGRESS = 0.05f;
constexpr int SV_TERRITORIES = 8;
constexpr float SV_FALL_HURT_SPEED = 0.58f;
constexpr int SV_STRIKES_MAX = 10;  // malformed packets (one forgiven per second) before a kick
constexpr double SV_INTEL_RETURN = 30.0;  // seconds a dropped intel lies untouched before it goes home
constexpr int SV_TEAM_IMBALANCE = 2;      // a join to a team this many players larger goes to the other
// Fair play: how far the server's weapon clock may run ahead for a shot it is told about (the
// client's clock started its shot or reload a little earlier), how long a shot's hits may take
// to arrive, and how much block damage unspent shots may hold for later destroys.
constexpr double SV_SHOT_SLACK = 0.1;
constexpr double SV_SHOT_LATENCY = 1.0;
constexpr int SV_BLOCK_CREDIT_MAX = 200;
// How long a reported hit waits for the trigger of its shot when it arrives before it.
constexpr double SV_EARLY_HIT_WAIT = 0.25;
constexpr int SV_LOGIN_TRIES = 3;  // wrong passwords before /login stops answering for that player

struct SvMessage {
    uint32_t to;  // bit i: player i
    std::vector<uint8_t> data;
};

struct SvKick {
    int id;
    int reason;
};

struct SvPlayer {
    int state = SV_FREE;
    Player body{};           // movement state, world orientation (y up)
    char name[PLAYER_NAME_LENGTH + 1] = "";
    uint8_t team = TEAM_SPECTATOR;
    uint8_t weapon = WEAPON_RIFLE;
    uint8_t next_team = TEAM_SPECTATOR;   // taken at the next spawn
    uint8_t next_weapon = WEAPON_RIFLE;
    uint8_t colour[3] = {111, 111, 111};  // red, green, blue of the blocks it builds
    int health = 0;
    int blocks = 0;
    int grenades = 0;
    uint32_t kills = 0;
    bool alive = false;
    double respawn_at = 0;
    double restock_at = 0;
    double map_sent_at = 0;
    std::shared_ptr<const SvMapSnapshot> transfer;  // the map as it was announced to this player
    double hit_window = 0;  // start of the current fire interval
    int hit_count = 0;      // hits reported within it
    double strikes = 0;
    bool kicked = false;
    int progress_territory = -1;  // territory whose capture bar this player is shown
    uint32_t address = 0;         // IPv4, network byte order (0 in tests without sockets)
    uint32_t deaths = 0;
    int death_killer = -1;        // the last death, told again to players who join meanwhile
    uint8_t death_type = 0;
    bool admin = false;           // logged in with the operator's password
    int login_failures = 0;
    // The gun as the server counts it: rounds, the reload under way, the shot schedule, hits
    // still owed to fired pellets and block damage fired but not yet spent on a destroy.
    int ammo = 0;
    int reserve = 0;
    bool reloading = false;
    double reload_done_at = 0;
    double next_shot_at = 0;
    double last_shot_at = -1e9;
    int burst_shots = 0;  // shots since the trigger was pressed, for the log when it is let go
    int hit_credits = 0;
    int block_credit = 0;
    uint32_t positions_corrected = 0;
    // Fair play: the distance reports may still cover, where the body stood over the last
    // ticks, the rates of the tools and the chat, and hits that came before their trigger.
    SvMoveBudget move;
    SvTrail trail;
    SvRate build_rate, destroy_rate, dig_rate, chat_rate;
    bool chat_dropped = false;  // told that lines are dropped, since the last line that went out
    struct EarlyHit {
        uint8_t victim, hit_type;
        double at;
    };
    std::vector<EarlyHit> early_hits;
    // Relays of keys and buttons: the first of a tick goes out at once, later ones wait for the
    // tick's end as one.
    double input_relayed_at = -1, buttons_relayed_at = -1;
    bool input_waiting = false, buttons_waiting = false;
    uint8_t input_jumped = 0;     // a jump among the keys that wait
    double ready_at = 0;          // when the map transfer ended (the join deadline runs from here)
    std::vector<std::vector<uint8_t>> pending;  // broadcasts held back during the map transfer
    uint64_t packets_in = 0;
};

// A block change as broadcast, with the map's edit count after it (sv_map.edits).
struct SvBlockChange {
    uint64_t edits;
    std::vector<uint8_t> bytes;
};

struct SvGrenade {
    int thrower;  // -1 once the thrower has left
    double explode_at;
    float pos[3];  // wire orientation
    float vel[3];
};

struct SvTerritory {
    float pos[3];  // wire orientation
    uint8_t team;  // 0, 1 or 2 (neutral)
    uint8_t start_team;
    uint8_t capturing;  // team the progress counts for
    float progress;     // 0..1
    int8_t rate;
};

struct SvGame {
    int mode = SV_MODE_CTF;
    std::string team_name[2];
    uint8_t team_colour[2][3] = {{44, 117, 255}, {57, 196, 60}};  // red, green, blue
    uint8_t fog_colour[3] = {128, 232, 255};
    int respawn_time = 5;
    int capture_limit = 10;
    double now = 0;
    double next_world_update = 0;
    SvPlayer players[SV_PLAYERS_MAX];
    // capture the flag, wire orientation
    uint8_t score[2] = {0, 0};
    int carrier[2] = {-1, -1};  // who carries team t's intel
    float intel[2][3] = {};
    float base[2][3] = {};
    // territory control
    std::vector<SvTerritory> territories;
    std::vector<SvGrenade> grenades;
    std::vector<SvBlockChange> block_log;  // the changes the current compressed map lacks
    std::vector<SvMessage> outbox;
    std::vector<SvKick> kicks;
    std::mt19937 random{12345};
    bool intel_dropped[2] = {false, false};  // lying away from home since intel_dropped_at
    double intel_dropped_at[2] = {0, 0};
    std::string admin_password;
    bool trust_positions = false;
    int max_pending_per_address = 4;
    double join_deadline = SV_JOIN_DEADLINE;  // seconds; 0: no limit
    bool arena = false;    // spawns and objectives in the practice arena, levelled on every map
    std::string map_file;  // where the current map came from: this file, or else the generator
    uint32_t map_seed = 1;
    std::vector<uint32_t> banned;  // addresses refused for the rest of the run
    int rounds = 0;                // games ended or restarted
    double game_end_at = 0;        // a won game's hold ends then and the next begins; 0: playing
};

// Sets up the rules and the objectives on the current map.
void sv_game_init(SvGame* game, const SvConfig& config);
// A connection from `address` was accepted as player `id`: the map transfer starts (or the
// connection ends at once when the address is banned).
void sv_game_connect(SvGame* game, int id, uint32_t address = 0);
// The connection of player `id` ended.
void sv_game_disconnect(SvGame* game, int id);
// One packet (id byte first) from player `id`. Answers 0 when it was malformed or out of range
// (and dropped), 1 otherwise. Repeated malformed packets end in a kick.
int sv_game_receive(SvGame* game, int id, const uint8_t* data, size_t length);
// Advances the game to `now` (seconds): movement, respawns, grenades, objectives, world updates.
void sv_game_tick(SvGame* game, double now, float dt);

// A new game on the same map: team scores, intels and territories back to the start, every
// player respawned at once. Called when a team wins and by /restart.
void sv_game_new_round(SvGame* game);
// The map store holds a new map: objectives placed on it, every player sent the new map (they
// choose their team again, as on joining).
void sv_game_change_map(SvGame* game);
// Kills a player (kill type of the protocol); the killer is the victim for deaths without one.
void sv_game_kill(SvGame* game, int victim, int killer, int type);
// Ends a player's connection with the reason code of the protocol.
void sv_game_kick(SvGame* game, int id, int reason);
// A system chat line to one player, or to everyone in the game.
void sv_game_tell(SvGame* game, int id, const char* text);
void sv_game_announce(SvGame* game, const char* text);
// The player a command names: "#<id>" or a name (case does not matter); -1 when none plays.
int sv_game_find_player(const SvGame* game, const char* text);

// Players in a state at least `state`, as a bit mask.
uint32_t sv_game_mask(const SvGame* game, int state);
int sv_game_player_count(const SvGame* game);

// Rules as pure functions.
// Damage of one reported hit, 0 when the hit type is unknown.
int sv_damage(int weapon, int hit_type);
// A name free among the other players: `wanted` itself, or with a number appended (cut to fit).
std::string sv_unique_name(const SvGame* game, int id, const char* wanted);
// A usable player name: 1 to 16 printable ASCII characters.
bool sv_name_valid(const char* name);
// Damage of a landing at `speed` (blocks per 1/32 s); the clients play the hurt sound above
// SV_FALL_HURT_SPEED.
int sv_fall_damage(float speed);
// Damage of a grenade exploding `distance` blocks away.
int sv_grenade_damage(float distance);
// A body's position (world orientation) as the wire and the objectives give positions.
void sv_position_to_wire(const Vec3f& world, float out[3]);
// The team a join request for `wanted` ends in: the other team when `wanted` already has
// SV_TEAM_IMBALANCE or more players than it (`id` itself not counted); spectators stay.
int sv_balanced_team(const SvGame* game, int id, int wanted);
// Equal texts, compared in a time that does not depend on where they differ.
bool sv_secret_equal(const std::string& a, const std::string& b);

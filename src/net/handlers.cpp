/*
 * Applies the server's packets to the client's game: handlers_install fills a table indexed by
 * packet id, and the handlers it holds decode a payload, drop it when decoding fails, and write
 * the result into the shared game, game_state and connection. Positions and directions from the
 * wire are checked for non-numbers before use; player positions are turned into game axes, while
 * objectives stay in wire axes. Order matters in a join: the game state gives the local player's
 * id and the team names, releases the join lines held back until then and finishes the map
 * download, and the local player's creation then marks the client as joined.
 */
#include "net/handlers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "audio/sound.h"
#include "core/log.h"
#include "core/saturate.h"
#include "game/chat.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/weapon_rules.h"
#include "net/connection.h"
#include "net/download.h"
#include "render/gfx.h"
#include "world/map.h"


namespace {

// Chat colours hold red in the lowest byte, then green, then blue, the layout block_colour also
// builds: 0x0000FF is red, and 0x00FFFF is red plus green, so yellow.
constexpr uint32_t RED = 0x0000FF;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t YELLOW = 0x00FFFF;
constexpr int LINE = 256;  // a chat line: 255 characters
// Finite positions beyond this are clamped: far outside any map, yet safe to draw and to turn
// into block numbers.
constexpr float POSITION_LIMIT = 4096.0f;

// Button presses, damage, deaths and capture progress are all stamped from this one clock, so
// these times can be compared with each other. The time of a won game is the exception: it is
// taken from the popup.
float now() { return network_clock(); }

// Gives a useful answer once read_PacketStateData has stored the local player's id.
bool is_local(int id) { return id == game.local_player_id; }

// A reference into the slot array, so handlers edit the slot in place. It says nothing about
// whether the slot is in use: callers test connected or known themselves.
Player& player(uint8_t id) { return game.players[id]; }

// A slot the server has created (or the local player's, which exists from the game state on).
// Packets about other slots come from a server that has not announced the player, or from one
// that already left: they change nothing and print nothing.
bool known(uint8_t id) { return game.players[id].connected || is_local(id); }


// A wire position, clamped into a sane range; false when a coordinate is not a number.
bool wire_position_ok(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
// The finite test has to come first: fmin and fmax ignore a NaN argument, so a NaN would otherwise
// come out as 4096. Infinities become 0 as well, while a finite 5000 becomes 4096 and -5000
// becomes -4096.
float clamp_coordinate(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::fmax(-POSITION_LIMIT, std::fmin(POSITION_LIMIT, v));
}
// Works in place and serves velocities as well as positions.
void clamp3(float v[3]) {
    for (int i = 0; i < 3; i++) v[i] = clamp_coordinate(v[i]);
}

// Game position of a wire position, or false when the server sent no numbers.
bool render_position(float x, float y, float z, float out[3]) {
    // On false, out is left as it was. read_PacketCreatePlayer relies on this to keep its zero
    // position when the server sent no numbers.
    if (!wire_position_ok(x, y, z)) return false;
    const float wire[3] = {x, y, z};
    map_position_from_wire(wire, out);
    // Clamped after the conversion, so the limit holds for the game axes that the caller receives.
    clamp3(out);
    return true;
}

// Game direction of a wire direction; false for non-numbers and for the zero vector, which
// has no direction to look in.
bool render_direction(float x, float y, float z, float out[3]) {
    if (!wire_position_ok(x, y, z)) return false;
    // The length is needed for the test alone; the direction is handed on as sent, not scaled to
    // length 1. Finite input can still fail here: a coordinate of 1e20 squared exceeds a float's
    // range, the length becomes infinite, and the direction is refused.
    float length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 1e-6f) || !std::isfinite(length)) return false;
    const float wire[3] = {x, y, z};
    map_direction_from_wire(wire, out);
    return true;
}

Vec3f vec(const float v[3]) { return {v[0], v[1], v[2]}; }

// Red goes in the low byte, blue in the third: the starting colour 111, 111, 111 packs to
// 0x6F6F6F, and 255, 0, 0 packs to 0x0000FF, the same value as RED.
uint32_t block_colour(const Player& p) {
    return (uint32_t)p.block_red | (uint32_t)p.block_green << 8 | (uint32_t)p.block_blue << 16;
}

// A name longer than the field is cut and still terminated. The "%s" keeps percent signs in a
// player's name from being read as format instructions.
void copy_name(Player& p, const char* name) { snprintf(p.name, sizeof p.name, "%s", name); }

// Takes the amounts from the weapon number in the slot, so the weapon must be stored before this
// is called.
void set_ammo_from_weapon(Player& p) {
    p.ammo = weapon_ammo(p.weapon);
    p.ammo_reserve = weapon_ammo_reserved(p.weapon);
}

// Runs when the game state arrives, when the local player is created and on a restock. It touches
// the local player's own counters, not the player slot.
void refill_local() {
    game.local.health = PLAYER_HEALTH_MAX;
    game.local.blocks = PLAYER_BLOCKS_MAX;
    game.local.grenades = PLAYER_GRENADES_MAX;
    weapon_set();
}

void play_local(Sound* s) { sound_create(nullptr, SOUND_LOCAL, s, 0, 0, 0); }
void play_at(Sound* s, float x, float y, float z) { sound_create(nullptr, SOUND_WORLD, s, x, y, z); }

void block_debris(uint32_t colour, float x, float y, float z) {
    particle_create(colour, x, y, z, 2.5f, 1.0f, 8, 0.1f, 0.25f);
}

// A game cell from a wire cell, when it lies inside the map (the arithmetic is done wide so
// that no wire value can overflow it).
bool render_cell(int32_t wx, int32_t wy, int32_t wz, int* x, int* y, int* z) {
    const int64_t wire[3] = {wx, wy, wz};
    // Inside this function the name means the converted cell and hides the global game.
    int64_t game[3];
    map_position_from_wire(wire, game);
    const int64_t gx = game[0], gy = game[1], gz = game[2];
    // Tested while still 64 bits wide, since narrowing a far cell first could wrap it back into
    // the map. The outputs are written on success alone, so callers must not use them after false.
    if (gx < 0 || gx >= MAP_SIZE_X || gy < 0 || gy >= MAP_HEIGHT || gz < 0 || gz >= MAP_SIZE_Z) return false;
    *x = (int)gx;
    *y = (int)gy;
    *z = (int)gz;
    return true;
}

// Has its own bounds test because the grenade cube and the spade column step to neighbours that
// may lie outside the map. The cell is already air when map_block_removed is told about it.
void remove_block(int x, int y, int z) {
    if (x < 0 || x >= MAP_SIZE_X || z < 0 || z >= MAP_SIZE_Z || y < 0 || y >= MAP_HEIGHT) return;
    map_set(x, y, z, MAP_AIR);
    map_block_removed(x, y, z);
}

// A team name that already says "Team" ("Blue Team") gets no second one in messages.
bool names_a_team(const char* name) {
    // Compares the last four letters without regard to case. The length test keeps the pointer
    // from starting before the text, and a name that is just "Team" passes with a length of
    // exactly 4.
    size_t n = strlen(name);
    return n >= 4 && strncasecmp(name + n - 4, "team", 4) == 0;
}

// Team numbers count from 0 but are shown from 1: with no name, team 0 reads "joined team 1". A
// team called "Blue" gives "joined the Blue team", and "Blue Team" gives "joined the Blue Team".
void join_line(const char* name, uint8_t team) {
    char line[LINE];
    const char* team_name = game_state_team_name(team);
    if (!team_name[0])  // a server that names no teams
        snprintf(line, sizeof line, "%s joined team %i", name, team + 1);
    else
        snprintf(line, sizeof line, "%s joined the %s%s", name, team_name, names_a_team(team_name) ? "" : " team");
    chat_add(0, RED, line);
}

void join_message(uint8_t id, const char* name, uint8_t team) {
    // A join waits when the game state has not come yet and its team still lacks a name. The test
    // team < 2 must stand before the name lookup, which has two entries; a higher team number is
    // announced at once.
    if (!connection.handlers.state_received && team < 2 && !game_state.team_name[team][0]) {
        connection.handlers.joins_waiting[id] = true;
        return;
    }
    join_line(name, team);
}

// The lines of the joins that waited for the team names, for players still in the game.
void joins_announce() {
    // Set before the loop, so that from here on join_message prints directly, even for a server
    // whose teams have no names.
    connection.handlers.state_received = true;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        if (!connection.handlers.joins_waiting[id]) continue;
        // Cleared before the slot is tested, so a join is announced at most once. The line uses
        // the name and team the slot holds now, which may be newer than those of the packet that
        // was held back.
        connection.handlers.joins_waiting[id] = false;
        if (game.players[id].connected) join_line(game.players[id].name, game.players[id].team);
    }
}

// "Blue Team Wins!", whether the team's name says "Team" or not.
void win_popup(const char* team_name) {
    char line[LINE];
    snprintf(line, sizeof line, "%s%s Wins!", team_name, names_a_team(team_name) ? "" : " Team");
    chat_popup(line, 5.0f, RED);
    connection.handlers.game_won_at = game.chat.popup_time;  // the program's clock, read by the popup
}

// An object's position from the server: kept clamped, drawn only when it was a number.
void place_object(int object, float pos[3], bool numbers) {
    // The objects share a 32-bit mask, one bit each, so the range test also keeps the shift valid.
    // In capture the flag, 0 and 1 are the intels and 2 and 3 the bases; in territory control the
    // number is the territory's index.
    if (object < 0 || object >= 32) return;
    // Clamps the caller's array, so a position that was no number becomes 0 in that coordinate and
    // can be stored, while the cleared bit keeps the object from being drawn.
    clamp3(pos);
    if (numbers)
        game_state.placed |= 1u << object;
    else
        game_state.placed &= ~(1u << object);
}

// "A1" .. "H8": the map square of a network position.
void map_square(float x, float y, char out[3]) {
    // Squares are 64 cells wide. For x 300 and y 100, 300 / 64 is 4 and 100 / 64 is 1, which gives
    // "E2". Clamping to 511 caps the quotient at 7, so the result stays within A to H and 1 to 8.
    int cx = (int)std::fmax(0.0f, std::fmin(511.0f, x));
    int cy = (int)std::fmax(0.0f, std::fmin(511.0f, y));
    out[0] = (char)('A' + cx / 64);
    out[1] = (char)('1' + cy / 64);
    out[2] = 0;
}

// The number comes from the killer's slot, where the handlers for other players store it without a
// range test of their own; the default gives the kill line a word for a number outside 0 to 2.
const char* weapon_name(int weapon) {
    switch (weapon) {
    case 0: return "Rifle";
    case 1: return "SMG";
    case 2: return "Shotgun";
    default: return "Weapon";
    }
}

// A weapon number outside 0 to 2 has no reload sound and gives null, which read_PacketWeaponReload
// passes on to sound_create.
Sound* reload_sound(int weapon) {
    switch (weapon) {
    case 0: return &sounds.semireload;
    case 1: return &sounds.smgreload;
    case 2: return &sounds.shotgunreload;
    default: return nullptr;
    }
}

}  // namespace

// The packet names no player: it moves the local one. Without a local player, or with a coordinate
// that is no number, nothing changes.
void read_PacketPositionData(const uint8_t* payload, int length) {
    PacketPositionData p;
    float pos[3];
    if (!packet_decode(payload, length, &p) || !render_position(p.x, p.y, p.z, pos)) return;
    if (Player* local = local_player()) local->pos = vec(pos);
}

// A zero or non-number direction leaves the local player looking where it looked before.
void read_PacketOrientationData(const uint8_t* payload, int length) {
    PacketOrientationData p;
    float dir[3];
    if (!packet_decode(payload, length, &p) || !render_direction(p.x, p.y, p.z, dir)) return;
    if (Player* local = local_player()) local->orientation = vec(dir);
}

void read_PacketWorldUpdate(const uint8_t* payload, int length) {
    PacketWorldUpdate p;
    // The layout of the entries depends on the connection's protocol version, so the decoder has
    // to be told which one applies.
    if (!packet_decode_world_update(payload, length, connection.network.protocol_version, &p)) return;
    for (const PacketWorldUpdateEntry& e : p.entries) {
        Player& pl = player(e.player_id);
        // The local player is left out, so this broadcast does not pull it about; the server moves
        // it through read_PacketPositionData. Dead players keep the place where they fell.
        if (!pl.connected || !pl.alive || is_local(e.player_id)) continue;
        float pos[3], dir[3];
        if (render_position(e.pos[0], e.pos[1], e.pos[2], pos)) {
            // Compares squared distances, so 0.01 stands for a tenth of a block. A difference of
            // 0.05 squares to 0.0025 and is ignored, leaving the slot's own position; one of 0.2
            // squares to 0.04 and moves the player to the server's position.
            float dx = pos[0] - pl.pos.x, dy = pos[1] - pl.pos.y, dz = pos[2] - pl.pos.z;
            if (dx * dx + dy * dy + dz * dz > 0.01f) pl.pos = vec(pos);
        }
        // Judged apart from the position: an entry with a bad position can still turn the player,
        // and the reverse.
        if (render_direction(e.dir[0], e.dir[1], e.dir[2], dir)) pl.orientation = vec(dir);
    }
}

void read_PacketInputData(const uint8_t* payload, int length) {
    PacketInputData p;
    if (!packet_decode(payload, length, &p) || !known(p.player_id)) return;
    Player& pl = player(p.player_id);
    // The server's echo does not overwrite the keys of the local player, though the jump flag
    // below is taken for the local player too.
    if (!is_local(p.player_id)) pl.input_keys = p.keys;
    pl.jump = (p.keys & PLAYER_KEY_JUMP) ? 1 : 0;
}

void read_PacketWeaponInput(const uint8_t* payload, int length) {
    PacketWeaponInput p;
    if (!packet_decode(payload, length, &p) || is_local(p.player_id) || !known(p.player_id)) return;
    Player& pl = player(p.player_id);
    // Replaces the two lowest bits and keeps the rest: stored 5 with received 2 becomes 4 | 2 = 6.
    // The press times below are set when a received bit is set, and a release leaves them as they
    // were.
    pl.input_buttons = (uint8_t)((pl.input_buttons & ~3) | (p.buttons & 3));
    if (p.buttons & PLAYER_BUTTON_PRIMARY) pl.primary_press_time = now();
    if (p.buttons & PLAYER_BUTTON_SECONDARY) pl.secondary_press_time = now();
}

void read_PacketSetHP(const uint8_t* payload, int length) {
    PacketSetHP p;
    if (!packet_decode(payload, length, &p)) return;
    // Health is taken from the packet whatever its type; type 1 alone adds the hurt time and the
    // sound.
    game.local.health = p.health;
    if (p.type == 1) {
        game.local.hurt_time = now();
        play_local(&sounds.hitplayer);
    }
    float pos[3];
    // The source goes through a temporary, so a position that is no number leaves the previous
    // source whole.
    if (render_position(p.x, p.y, p.z, pos)) std::memcpy(game.local.hurt_source, pos, sizeof pos);
}

void read_PacketGrenade(const uint8_t* payload, int length) {
    PacketGrenade p;
    if (!packet_decode(payload, length, &p) || !std::isfinite(p.fuse)) return;
    float pos[3], velocity[3];
    if (!render_position(p.pos[0], p.pos[1], p.pos[2], pos)) return;
    // Checked for numbers here instead of through render_direction, which refuses the zero vector:
    // a grenade at rest is valid. The direction conversion is used because a velocity has no
    // origin to shift.
    if (!wire_position_ok(p.vel[0], p.vel[1], p.vel[2])) return;
    map_direction_from_wire(p.vel, velocity);
    clamp3(velocity);
    grenade_create(p.player_id, p.fuse, pos, velocity);
}

void read_PacketSetTool(const uint8_t* payload, int length) {
    PacketSetTool p;
    // TOOL_GRENADE is the highest tool number accepted; anything above it leaves the held item as
    // it was.
    if (!packet_decode(payload, length, &p) || p.tool > TOOL_GRENADE || !known(p.player_id)) return;
    player(p.player_id).held_item = p.tool;
}

// Block packets carry no colour of their own: the build and line handlers use the colour stored
// here. A change therefore affects blocks placed afterwards, and the two kinds of packet must be
// handled in the order they came.
void read_PacketSetColor(const uint8_t* payload, int length) {
    PacketSetColor p;
    if (!packet_decode(payload, length, &p) || !known(p.player_id)) return;
    Player& pl = player(p.player_id);
    pl.block_red = p.red;
    pl.block_green = p.green;
    pl.block_blue = p.blue;
}

void read_PacketExistingPlayer(const uint8_t* payload, int length) {
    PacketExistingPlayer p;
    if (!packet_decode(payload, length, &p)) return;
    Player& pl = player(p.player_id);
    // Until the local player is in the game these records are the roster of the players already
    // there (sent before or after the game state): listed silently. Later ones are real joins.
    if (!pl.connected && connection.network.joined) join_message(p.player_id, p.name, p.team);
    // The reset follows the connected test above, which needs the slot's old state. It also clears
    // what an earlier player left in the slot before the new fields go in.
    player_reset(&pl);
    // World updates skip a slot until both flags are set, so from here on the player can be moved.
    pl.alive = 1;
    pl.connected = 1;
    pl.team = p.team;
    pl.weapon = p.weapon;
    pl.held_item = p.held_item;
    pl.score = saturate_cast<int32_t>(p.kills);
    pl.block_red = p.red;
    pl.block_green = p.green;
    pl.block_blue = p.blue;
    set_ammo_from_weapon(pl);
    copy_name(pl, p.name);
}

// Registered so that the arrival shows in the log; the payload is not read.
void read_PacketShortPlayerData(const uint8_t*, int) { log_warn("Unexpected ShortPlayerDataPacket"); }

void read_PacketMoveObject(const uint8_t* payload, int length) {
    PacketMoveObject p;
    if (!packet_decode(payload, length, &p)) return;
    float pos[3] = {p.x, p.y, p.z};
    // Must be worked out before clamp3, which turns non-numbers into 0 and would make the test
    // pass every time.
    bool numbers = wire_position_ok(p.x, p.y, p.z);
    clamp3(pos);
    if (game_state.mode == GAMEMODE_CTF) {
        if (p.object_id < 4) place_object(p.object_id, pos, numbers);
        PacketCtfState& c = game_state.ctf;
        // An intel that the server places somewhere is no longer carried, so its bit is cleared:
        // moving object 1 clears bit 1. Objects 2 and 3 are bases 0 and 1.
        if (p.object_id < 2) {
            std::memcpy(c.intel[p.object_id].pos, pos, sizeof pos);
            c.intel_flags &= (uint8_t)~(1 << p.object_id);
        } else if (p.object_id < 4) {
            std::memcpy(c.base[p.object_id - 2], pos, sizeof pos);
        }
    } else if (game_state.mode == GAMEMODE_TC) {
        PacketTcState& tc = game_state.tc;
        // Bounded twice: by the number of territories the server announced and by the size of the
        // array. The packet also sets the territory's team, so a move can change its owner.
        if (p.object_id < tc.territory_count && p.object_id < PACKET_TERRITORY_MAX) {
            place_object(p.object_id, pos, numbers);
            tc.territory[p.object_id] = {pos[0], pos[1], pos[2], p.team};
        }
    }
}

void read_PacketCreatePlayer(const uint8_t* payload, int length) {
    PacketCreatePlayer p;
    if (!packet_decode(payload, length, &p)) return;
    Player& pl = player(p.player_id);
    // Must come before the slot is reset and marked connected. A respawn of a player already in
    // the game finds the slot connected and so prints no join line.
    if (!pl.connected) join_message(p.player_id, p.name, p.team);
    player_reset(&pl);
    pl.team = p.team;
    pl.weapon = p.weapon;
    pl.held_item = TOOL_GUN;
    pl.alive = 1;
    pl.connected = 1;
    float pos[3] = {0, 0, 0};
    // A bad position is logged but does not stop the creation: the player is placed at 0, 0, 0,
    // the values set above, until a later position arrives.
    if (!render_position(p.x, p.y, p.z, pos)) log_warn("Player %i created at an undefined position", p.player_id);
    pl.pos = vec(pos);
    copy_name(pl, p.name);
    // TEAM_1 starts looking along +x, everyone else along -x. The smoothed direction gets the same
    // value, so it does not have to turn from an old one.
    float facing = p.team == TEAM_1 ? 1.0f : -1.0f;
    pl.orientation = {facing, 0, 0};
    pl.orientation_smooth = {facing, 0, 0};
    // A starting colour until the player's own colour packet arrives.
    pl.block_red = pl.block_green = pl.block_blue = 111;
    set_ammo_from_weapon(pl);

    // What follows sets up the camera and the local counters, so it must not run for other
    // players.
    if (!is_local(p.player_id)) return;
    if (p.team == TEAM_SPECTATOR) {
        game.camera.mode = CAM_SPECTATOR;
        camera.x = pos[0];
        camera.y = pos[1];
        camera.z = pos[2];
        camera.rot_x = 4.71225f;
    } else {
        game.camera.mode = CAM_FIRST_PERSON;
        // Matches the facing above: the two angles differ by 3.1415, half a turn, just as the two
        // teams look in opposite directions.
        camera.rot_x = p.team == TEAM_1 ? 1.57075f : 4.71225f;
    }
    camera.rot_y = 1.57075f;
    // From now on read_PacketExistingPlayer treats new players as real joins and announces them.
    // read_PacketMapStart sets this back to 0 for the next map.
    connection.network.joined = 1;
    game.local.lasttool = TOOL_GUN;
    refill_local();
}

void read_PacketBlockAction(const uint8_t* payload, int length) {
    PacketBlockAction p;
    int x, y, z;
    if (!packet_decode(payload, length, &p)) return;
    // Handled before render_cell, which would reject a centre outside the map.
    if (p.action == BLOCK_ACTION_GRENADE) {
        // A grenade that burst just outside the map still clears the cells of its cube inside it
        // (the server removed them too).
        const int64_t wire[3] = {p.x, p.y, p.z};
        // Hides the global game until the end of this block.
        int64_t game[3];
        map_position_from_wire(wire, game);
        const int64_t gx = game[0], gy = game[1], gz = game[2];
        // One cell of margin is enough for a cube of three: a centre at x -1 still reaches x 0,
        // one at -2 reaches nothing. The limit also makes the later casts to int exact.
        if (gx < -1 || gx > MAP_SIZE_X || gy < -1 || gy > MAP_HEIGHT || gz < -1 || gz > MAP_SIZE_Z) return;
        for (int64_t cy = gy - 1; cy <= gy + 1; cy++) {
            // Layers 0 and 1 withstand grenades: with the centre at height 2, layers 2 and 3 are
            // cleared and layer 1 is skipped.
            if (cy <= 1) continue;
            for (int64_t cz = gz - 1; cz <= gz + 1; cz++)
                for (int64_t cx = gx - 1; cx <= gx + 1; cx++) remove_block((int)cx, (int)cy, (int)cz);
        }
        return;
    }
    if (!render_cell(p.x, p.y, p.z, &x, &y, &z)) return;
    switch (p.action) {
    case BLOCK_ACTION_BUILD:
        // The packet has no colour, so the builder's current block colour is used, even if the
        // slot has no connected player.
        map_set(x, y, z, block_colour(player(p.player_id)));
        play_at(&sounds.build, x + 0.5f, y + 0.5f, z + 0.5f);
        break;
    case BLOCK_ACTION_DESTROY:
        // The lowest layer cannot be destroyed. Layer 1 can be by this action, unlike with the
        // grenade and the spade.
        if (y > 0) {
            // Read before the removal, since afterwards the cell holds air and the debris would
            // lose the block's colour.
            uint32_t colour = map_get_unlocked(x, y, z);
            remove_block(x, y, z);
            block_debris(colour, x + 0.5f, y + 0.5f, z + 0.5f);
        }
        break;
    case BLOCK_ACTION_SPADE:
        // Digs a column of three around the hit cell, but not layers 0 and 1: a hit at height 2
        // removes 2 and 3. Debris comes from the hit cell alone, so a hit at height 1 removes
        // layer 2 and throws none.
        for (int cy = y - 1; cy <= y + 1; cy++) {
            if (cy <= 1) continue;
            uint32_t colour = cy == y ? map_get_unlocked(x, cy, z) : 0;
            remove_block(x, cy, z);
            if (cy == y) block_debris(colour, x + 0.5f, cy + 0.5f, z + 0.5f);
        }
        break;
    default: break;
    }
}

void read_PacketBlockLine(const uint8_t* payload, int length) {
    PacketBlockLine p;
    int sx, sy, sz, ex, ey, ez;
    // Both ends must be cells of the map; the line walk is not asked to handle anything else.
    if (!packet_decode(payload, length, &p) || !render_cell(p.sx, p.sy, p.sz, &sx, &sy, &sz) ||
        !render_cell(p.ex, p.ey, p.ez, &ex, &ey, &ez))
        return;
    uint32_t colour = block_colour(player(p.player_id));
    // A single cell is set even if it is already solid, which recolours it. Longer lines fill air
    // alone.
    if (p.sx == p.ex && p.sy == p.ey && p.sz == p.ez) {
        map_set(sx, sy, sz, colour);
    } else {
        int32_t cells[64][3];
        // The line is walked in wire cells and converted cell by cell afterwards. The count is
        // then held to the 64 entries of the array.
        int count = map_block_line(p.sx, p.sy, p.sz, p.ex, p.ey, p.ez, cells);
        if (count > 64) count = 64;
        for (int i = count - 1; i >= 0; i--) {
            int x, y, z;
            if (!render_cell(cells[i][0], cells[i][1], cells[i][2], &x, &y, &z)) continue;
            // Blocks already standing on the line keep their colour.
            if (map_isair_unlocked(x, y, z)) map_set(x, y, z, colour);
        }
    }
    // One sound for the whole line, at the centre of its middle cell: from x 10 to x 13, 23 / 2
    // gives 11, so it plays at 11.5.
    play_at(&sounds.build, (float)((sx + ex) / 2) + 0.5f, (float)((sy + ey) / 2) + 0.5f, (float)((sz + ez) / 2) + 0.5f);
}

void read_PacketStateData(const uint8_t* payload, int length) {
    PacketStateData p;
    if (!packet_decode(payload, length, &p)) return;
    for (int t = 0; t < 2; t++) {
        // The names must be in place before joins_announce below, which prints them.
        std::memcpy(game_state.team_name[t], p.team_name[t], sizeof p.team_name[t]);
        game_state.team_color[t] = {p.team_red[t], p.team_green[t], p.team_blue[t]};
    }
    game_state.mode = p.mode;
    capture_progress_clear();
    if (p.mode == GAMEMODE_CTF) {
        game_state.ctf = p.ctf;
        // Cleared first, so that no object of the previous game stays marked as drawable in this
        // one.
        game_state.placed = 0;
        for (int t = 0; t < 2; t++) {
            float* intel = game_state.ctf.intel[t].pos;
            // The number test is an argument, so it is evaluated before place_object clamps the
            // same array in place.
            place_object(t, intel, wire_position_ok(intel[0], intel[1], intel[2]));
            float* base = game_state.ctf.base[t];
            place_object(2 + t, base, wire_position_ok(base[0], base[1], base[2]));
        }
    } else if (p.mode == GAMEMODE_TC) {
        game_state.tc = p.tc;
        game_state.placed = 0;
        for (int i = 0; i < PACKET_TERRITORY_MAX; i++) {
            PacketTerritory& t = game_state.tc.territory[i];
            // The coordinates are separate fields, so they are clamped in a temporary array and
            // written back. They remain in wire axes, as map_square expects later.
            float pos[3] = {t.x, t.y, t.z};
            place_object(i, pos, wire_position_ok(t.x, t.y, t.z));
            t.x = pos[0];
            t.y = pos[1];
            t.z = pos[2];
        }
    } else {
        // An unknown mode is logged and nothing more: the player still gets an id, the team menu
        // and the map.
        log_error("Unknown gamemode!");
    }
    play_local(&sounds.intro);
    fog_colour[0] = p.fog_red / 255.0f;
    fog_colour[1] = p.fog_green / 255.0f;
    fog_colour[2] = p.fog_blue / 255.0f;
    // Set before refill_local and the menu hook, so that both run with the new id in force.
    game.local_player_id = p.player_id;
    refill_local();
    game.camera.mode = CAM_SELECT;
    Player& local = player(p.player_id);
    local.block_red = local.block_green = local.block_blue = 111;
    // The hook is optional and may be null.
    if (handlers_hooks.team_menu_open) handlers_hooks.team_menu_open();
    connection.download.loading = 0;
    game.chat.popup_duration = 0;
    // Comes after the names are stored, and before download_finish, which can return early inside
    // itself but does not affect the lines.
    joins_announce();
    // Last, so that the map is opened with the new game state already in force.
    download_finish();
}

void read_PacketKillAction(const uint8_t* payload, int length) {
    PacketKillAction p;
    if (!packet_decode(payload, length, &p) || p.kill_type > KILL_WEAPON_CHANGE || !game.players[p.victim_id].connected)
        return;
    // A killer the server never announced (or one who has left) is no killer: the victim still
    // dies, nobody scores, and no feed line names an empty player.
    bool killer_known = p.killer_id == p.victim_id || game.players[p.killer_id].connected;
    // Making the victim its own killer lets the tests below treat this as a death without a
    // killer: no score and no hurt source. killer_known keeps the difference for the feed.
    if (!killer_known) p.killer_id = p.victim_id;
    Player& victim = player(p.victim_id);
    Player& killer = player(p.killer_id);
    if (is_local(p.victim_id)) {
        capture_progress_clear();
        game.local.death_time = now();
        game.local.respawn_time = p.respawn_time;
        if (handlers_hooks.respawn_countdown_restart) handlers_hooks.respawn_countdown_restart();
        play_local(&sounds.death);
        if (p.killer_id != p.victim_id) {
            // Reuses the stored death time, so hurt and death carry exactly the same moment.
            game.local.hurt_time = game.local.death_time;
            game.local.hurt_source[0] = killer.pos.x;
            game.local.hurt_source[1] = killer.pos.y;
            game.local.hurt_source[2] = killer.pos.z;
            camctl_death_init(p.victim_id, killer.pos.x, killer.pos.y, killer.pos.z);
        } else {
            // A death without another player as killer has no place to look at, so zeros are
            // passed.
            camctl_death_init(p.victim_id, 0, 0, 0);
        }
    }
    victim.alive = 0;
    // Nothing stays pressed on a dead player.
    victim.input_keys = 0;
    victim.input_buttons = 0;
    // A player who dies by their own hand gains no point.
    if (p.killer_id != p.victim_id) killer.score = saturate_add(killer.score, 1);

    char text[LINE];
    switch (p.kill_type) {
    case KILL_WEAPON:
        snprintf(text, sizeof text, "%s killed %s (%s)", killer.name, victim.name, weapon_name(killer.weapon));
        break;
    case KILL_HEADSHOT: snprintf(text, sizeof text, "%s killed %s (Headshot)", killer.name, victim.name); break;
    case KILL_SPADE: snprintf(text, sizeof text, "%s killed %s (Spade)", killer.name, victim.name); break;
    case KILL_GRENADE: snprintf(text, sizeof text, "%s killed %s (Grenade)", killer.name, victim.name); break;
    case KILL_FALL: snprintf(text, sizeof text, "%s fell too far", victim.name); break;
    case KILL_TEAM_CHANGE: snprintf(text, sizeof text, "%s changed teams", victim.name); break;
    // Kinds above KILL_WEAPON_CHANGE were refused at the top, so the default stands for the weapon
    // change.
    default: snprintf(text, sizeof text, "%s changed weapons", victim.name); break;
    }
    // The kinds up to KILL_GRENADE name a killer in their text, so an unknown one suppresses the
    // line. Falls and changes name just the victim and are still shown. This depends on the
    // numbering of the kinds.
    if (!killer_known && p.kill_type <= KILL_GRENADE) return;
    // Lines about the local player are red, others take the killer's team colour. A killer in
    // neither team gives no line unless the local player is involved.
    if (is_local(p.killer_id) || is_local(p.victim_id)) {
        chat_add(1, RED, text);
    } else if (killer.team == TEAM_1 || killer.team == TEAM_2) {
        chat_add(1, game_state_team_color(killer.team), text);
    }
}

void read_PacketChatMessage(const uint8_t* payload, int length) {
    PacketChatMessage p;
    if (!packet_decode(payload, length, &p)) return;
    char line[LINE];
    switch (p.chat_type) {
    case CHAT_ALL:
    case CHAT_TEAM: {
        const Player& sender = player(p.player_id);
        if (!sender.connected) {  // the server itself speaks, from an id that is no player
            chat_add(0, RED, p.text);
            break;
        }
        char prefix[64] = "";
        uint32_t colour = WHITE;
        if (sender.team == TEAM_1 || sender.team == TEAM_2)
            snprintf(prefix, sizeof prefix, "%s (%s)", sender.name, game_state.team_name[sender.team]);
        else if (sender.team == TEAM_SPECTATOR)
            snprintf(prefix, sizeof prefix, "%s (Spectator)", sender.name);
        if (p.chat_type == CHAT_TEAM) colour = game_state_team_color(sender.team);
        // Cut to the line's size: a long text simply ends early.
        size_t n = (size_t)snprintf(line, sizeof line, "%s: ", prefix);
        packet_text_copy(line + n, (int)(sizeof line - n), p.text, (int)sizeof p.text);
        chat_add(0, colour, line);
        break;
    }
    case CHAT_SYSTEM:
        // A system message from id 255 is not shown in the chat: it is kept as the connection's
        // custom reason.
        if (p.player_id == 255) {
            packet_text_copy(connection.network.custom_reason, sizeof connection.network.custom_reason, p.text, (int)sizeof p.text);
        } else {
            chat_add(0, RED, p.text);
        }
        break;
    case CHAT_BIG_RED: chat_popup(p.text, 5.0f, RED); break;
    case CHAT_BIG_WHITE: chat_popup(p.text, 5.0f, WHITE); break;
    case CHAT_BIG_YELLOW_BEEP:
        play_local(&sounds.beep1);
        chat_popup(p.text, 5.0f, YELLOW);
        break;
    case CHAT_BIG_RED_BEEP:
        play_local(&sounds.beep2);
        chat_popup(p.text, 5.0f, RED);
        break;
    // A message of an unknown type is still shown, in white.
    default: chat_add(0, WHITE, p.text); break;
    }
}

void read_PacketPlayerLeft(const uint8_t* payload, int length) {
    PacketPlayerLeft p;
    if (!packet_decode(payload, length, &p)) return;
    Player& pl = player(p.player_id);
    // A second departure of the same player prints nothing.
    if (!pl.connected) return;
    // The name and team stay in the slot: the line below still needs the name. An intel the player
    // carried stays marked until a drop or move packet clears it.
    pl.alive = 0;
    pl.connected = 0;
    // Who leaves before the team names came was never announced, and goes as quietly.
    if (connection.handlers.joins_waiting[p.player_id]) {
        connection.handlers.joins_waiting[p.player_id] = false;
        return;
    }
    char line[LINE];
    snprintf(line, sizeof line, "%s disconnected", pl.name);
    chat_add(0, RED, line);
}

void read_PacketTerritoryCapture(const uint8_t* payload, int length) {
    PacketTerritoryCapture p;
    if (!packet_decode(payload, length, &p) || game_state.mode != GAMEMODE_TC) return;
    PacketTcState& tc = game_state.tc;
    // Tested against the announced count and the array size, as the count comes from the server.
    if (p.territory >= tc.territory_count || p.territory >= PACKET_TERRITORY_MAX) return;
    PacketTerritory& t = tc.territory[p.territory];
    t.team = p.team;
    play_local(p.winning ? &sounds.horn : &sounds.pickup);
    // Team 1 takes the second name; any other number falls to the first, so the lookup stays
    // within the two entries.
    const char* name = game_state.team_name[p.team == 1 ? 1 : 0];
    char square[3], line[LINE];
    // Territory positions are kept in wire axes, so they go in without conversion.
    map_square(t.x, t.y, square);
    snprintf(line, sizeof line, "%s have captured %s", name, square);
    chat_add(0, RED, line);
    if (p.winning) win_popup(name);
}

void read_PacketProgressBar(const uint8_t* payload, int length) {
    PacketProgressBar p;
    if (!packet_decode(payload, length, &p) || game_state.mode != GAMEMODE_TC) return;
    if (p.territory >= game_state.tc.territory_count || p.territory >= PACKET_TERRITORY_MAX) return;
    // A value that is no number counts as no progress, then the range is held to 0 to 1: 1.5
    // becomes 1.
    float progress = std::isfinite(p.progress) ? p.progress : 0.0f;
    capture_progress.progress = std::fmax(0.0f, std::fmin(1.0f, progress));
    capture_progress.territory = p.territory;
    capture_progress.rate = (float)p.rate;
    capture_progress.team = p.team;
    // Marks the moment at which the progress value above held.
    capture_progress.start_time = now();
}

void read_PacketIntelCapture(const uint8_t* payload, int length) {
    PacketIntelCapture p;
    if (!packet_decode(payload, length, &p) || game_state.mode != GAMEMODE_CTF || !game.players[p.player_id].connected)
        return;
    Player& carrier = player(p.player_id);
    char text[LINE] = "";
    if (carrier.team == TEAM_1 || carrier.team == TEAM_2) {
        // The teams are 0 and 1, so this is the opposing one, whose intel was taken.
        int other = 1 - carrier.team;
        uint8_t& team_score = game_state.ctf.team_score[carrier.team];
        team_score = saturate_add<uint8_t>(team_score, 1);
        snprintf(text, sizeof text, "%s has captured the %s Intel", carrier.name, game_state.team_name[other]);
    }
    play_local(p.winning ? &sounds.horn : &sounds.pickup);
    // The carrier gets ten points even when in neither team, in which case no team scores and no
    // line is printed.
    carrier.score = saturate_add(carrier.score, 10);
    if (text[0]) chat_add(0, RED, text);
    if (p.winning) {
        win_popup(game_state_team_name(carrier.team));
        // Reset after the win, so that the next round counts from zero.
        game_state.ctf.team_score[0] = 0;
        game_state.ctf.team_score[1] = 0;
    }
}

void read_PacketIntelPickup(const uint8_t* payload, int length) {
    PacketIntelPickup p;
    if (!packet_decode(payload, length, &p) || game_state.mode != GAMEMODE_CTF || !game.players[p.player_id].connected)
        return;
    const Player& carrier = player(p.player_id);
    if (carrier.team == TEAM_1 || carrier.team == TEAM_2) {
        int intel = 1 - carrier.team;  // a team takes the other team's intel
        // One bit for each intel: a carrier of team 0 takes intel 1, which sets the value 2. The
        // carrier's id is stored too, and read_PacketIntelDrop uses it to find the intel of a
        // player who has left.
        game_state.ctf.intel_flags |= (uint8_t)(1 << intel);
        game_state.ctf.intel[intel].carrier = p.player_id;
        char text[LINE];
        snprintf(text, sizeof text, "%s has the %s Intel", carrier.name, game_state.team_name[intel]);
        chat_add(0, RED, text);
    }
    play_local(&sounds.pickup);
}

void read_PacketIntelDrop(const uint8_t* payload, int length) {
    PacketIntelDrop p;
    if (!packet_decode(payload, length, &p) || game_state.mode != GAMEMODE_CTF) return;
    const Player& carrier = player(p.player_id);
    PacketCtfState& ctf = game_state.ctf;
    int intel;
    if (carrier.connected && (carrier.team == TEAM_1 || carrier.team == TEAM_2)) {
        intel = 1 - carrier.team;
    } else {
        // A carrier who has already left: the intel it carried still lands, without a line.
        intel = -1;
        for (int t = 0; t < 2; t++)
            if ((ctf.intel_flags >> t & 1) && ctf.intel[t].carrier == p.player_id) intel = t;
        if (intel < 0) return;
    }
    ctf.intel_flags &= (uint8_t)~(1 << intel);
    float pos[3] = {p.x, p.y, p.z};
    place_object(intel, pos, wire_position_ok(p.x, p.y, p.z));
    // Copied after place_object has clamped pos, so the stored position is finite.
    std::memcpy(ctf.intel[intel].pos, pos, sizeof pos);
    if (!carrier.connected) return;
    char text[LINE];
    snprintf(text, sizeof text, "%s has dropped the %s Intel", carrier.name, game_state.team_name[intel]);
    chat_add(0, RED, text);
}

// The packet's arrival is the whole message: its payload is not read, and the refill is for the
// local player.
void read_PacketRestock(const uint8_t*, int) {
    refill_local();
    play_local(&sounds.switch_);
}

void read_PacketFogColor(const uint8_t* payload, int length) {
    PacketFogColor p;
    if (!packet_decode(payload, length, &p)) return;
    // Scales a byte to the range 0 to 1: 255 becomes 1 and 51 becomes 0.2.
    fog_colour[0] = p.red / 255.0f;
    fog_colour[1] = p.green / 255.0f;
    fog_colour[2] = p.blue / 255.0f;
}

void read_PacketWeaponReload(const uint8_t* payload, int length) {
    PacketWeaponReload p;
    if (!packet_decode(payload, length, &p)) return;
    if (is_local(p.player_id)) {
        // The local player takes the server's exact counts. For others the packet's counts are
        // ignored and the slot gets the full amounts of its weapon.
        game.local.ammo = p.ammo;
        game.local.ammo_reserve = p.reserve;
        return;
    }
    Player& pl = player(p.player_id);
    if (!pl.connected) return;
    SoundSource* s = sound_create(nullptr, SOUND_WORLD, reload_sound(pl.weapon), pl.pos.x, pl.pos.y, pl.pos.z);
    // The inert source is shared, so it must not be tagged with a player.
    if (s != &sounds.inert) s->player = p.player_id;
    set_ammo_from_weapon(pl);
}

void read_PacketChangeWeapon(const uint8_t* payload, int length) {
    PacketChangeWeapon p;
    if (!packet_decode(payload, length, &p)) return;
    if (is_local(p.player_id)) {
        // Servers tell the player its own change back: the gun in hand becomes the new one,
        // with that gun's ammunition.
        if (p.weapon >= WEAPON_COUNT) {
            log_warn("ChangeWeaponPacket for the local player with unknown weapon %i", p.weapon);
            return;
        }
        game.players[p.player_id].weapon = p.weapon;
        // Follows the new weapon number, from which it takes the amounts.
        set_ammo_from_weapon(game.players[p.player_id]);
        weapon_set();
        return;
    }
    // For other players the number alone changes; their ammunition is set at the next reload or
    // creation.
    if (game.players[p.player_id].connected) game.players[p.player_id].weapon = p.weapon;
}

void read_PacketHandshakeInit(const uint8_t* payload, int length) {
    PacketHandshakeInit p;
    if (!packet_decode(payload, length, &p) || !connection.network.connected) return;
    // Sends the received value back unchanged. Without a connection there is nobody to answer, so
    // the packet is dropped.
    network_send_packet(PacketHandshakeReturn{p.data});
}

void read_PacketVersionGet(const uint8_t*, int) {
    if (connection.network.connected) network_send_packet(packet_client_version());
}

void read_PacketExtInfo(const uint8_t* payload, int length) {
    PacketExtInfo p;
    if (!packet_decode(payload, length, &p)) return;
    if (p.count == 0) {
        log_info("Server does not support extensions");
    } else {
        log_info("Server supports the following extensions:");
        for (int i = 0; i < p.count; i++) {
            log_info("Extension 0x%02X of version %i", p.extensions[i].id, p.extensions[i].version);
            if (p.extensions[i].id >= PACKET_EXTENSION_PACKETLESS) log_info("(which is packetless)");
        }
    }
    // Answered even when the server listed no extensions.
    if (connection.network.connected) network_send_packet(packet_client_extensions());
}


void handlers_install(NetworkHandler table[256]) {
    // Ids that get no entry below stay null, so whoever calls through the table must test for
    // that. With 256 entries, any id byte is a valid index. The handlers for the map's start and
    // its chunks come from the download module.
    for (int i = 0; i < 256; i++) table[i] = nullptr;
    table[PACKET_POSITION_DATA] = read_PacketPositionData;
    table[PACKET_ORIENTATION_DATA] = read_PacketOrientationData;
    table[PACKET_WORLD_UPDATE] = read_PacketWorldUpdate;
    table[PACKET_INPUT_DATA] = read_PacketInputData;
    table[PACKET_WEAPON_INPUT] = read_PacketWeaponInput;
    table[PACKET_SET_HP] = read_PacketSetHP;
    table[PACKET_GRENADE] = read_PacketGrenade;
    table[PACKET_SET_TOOL] = read_PacketSetTool;
    table[PACKET_SET_COLOR] = read_PacketSetColor;
    table[PACKET_EXISTING_PLAYER] = read_PacketExistingPlayer;
    table[PACKET_SHORT_PLAYER_DATA] = read_PacketShortPlayerData;
    table[PACKET_MOVE_OBJECT] = read_PacketMoveObject;
    table[PACKET_CREATE_PLAYER] = read_PacketCreatePlayer;
    table[PACKET_BLOCK_ACTION] = read_PacketBlockAction;
    table[PACKET_BLOCK_LINE] = read_PacketBlockLine;
    table[PACKET_STATE_DATA] = read_PacketStateData;
    table[PACKET_KILL_ACTION] = read_PacketKillAction;
    table[PACKET_CHAT_MESSAGE] = read_PacketChatMessage;
    table[PACKET_MAP_START] = read_PacketMapStart;
    table[PACKET_MAP_CHUNK] = read_PacketMapChunk;
    table[PACKET_PLAYER_LEFT] = read_PacketPlayerLeft;
    table[PACKET_TERRITORY_CAPTURE] = read_PacketTerritoryCapture;
    table[PACKET_PROGRESS_BAR] = read_PacketProgressBar;
    table[PACKET_INTEL_CAPTURE] = read_PacketIntelCapture;
    table[PACKET_INTEL_PICKUP] = read_PacketIntelPickup;
    table[PACKET_INTEL_DROP] = read_PacketIntelDrop;
    table[PACKET_RESTOCK] = read_PacketRestock;
    table[PACKET_FOG_COLOR] = read_PacketFogColor;
    table[PACKET_WEAPON_RELOAD] = read_PacketWeaponReload;
    table[PACKET_CHANGE_WEAPON] = read_PacketChangeWeapon;
    table[PACKET_HANDSHAKE_INIT] = read_PacketHandshakeInit;
    table[PACKET_VERSION_GET] = read_PacketVersionGet;
    table[PACKET_EXT_INFO] = read_PacketExtInfo;
}

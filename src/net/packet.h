#pragma once
// The game protocol's packet layouts, shared by the client and the server: one record per
// packet, decoded from and encoded to the packed little-endian payload (the bytes after the
// one-byte packet id). Decoding checks lengths and never reads past the payload; encoding
// appends to a byte vector. Both directions exist for every packet so that either side of
// the connection builds on the same definitions.
#include <cstdint>
#include <span>
#include <vector>

enum PacketId : uint8_t {
    PACKET_POSITION_DATA = 0,
    PACKET_ORIENTATION_DATA = 1,
    PACKET_WORLD_UPDATE = 2,
    PACKET_INPUT_DATA = 3,
    PACKET_WEAPON_INPUT = 4,
    PACKET_SET_HP = 5,  // server to client; the client's PACKET_HIT shares the id
    PACKET_HIT = 5,
    PACKET_GRENADE = 6,
    PACKET_SET_TOOL = 7,
    PACKET_SET_COLOR = 8,
    PACKET_EXISTING_PLAYER = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_MOVE_OBJECT = 11,
    PACKET_CREATE_PLAYER = 12,
    PACKET_BLOCK_ACTION = 13,
    PACKET_BLOCK_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL_ACTION = 16,
    PACKET_CHAT_MESSAGE = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_LEFT = 20,
    PACKET_TERRITORY_CAPTURE = 21,
    PACKET_PROGRESS_BAR = 22,
    PACKET_INTEL_CAPTURE = 23,
    PACKET_INTEL_PICKUP = 24,
    PACKET_INTEL_DROP = 25,
    PACKET_RESTOCK = 26,
    PACKET_FOG_COLOR = 27,
    PACKET_WEAPON_RELOAD = 28,
    PACKET_CHANGE_TEAM = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_HANDSHAKE_INIT = 31,  // server to client; the client's PACKET_MAP_CACHED shares the id
    PACKET_MAP_CACHED = 31,
    PACKET_HANDSHAKE_RETURN = 32,
    PACKET_VERSION_GET = 33,
    PACKET_VERSION_SEND = 34,
    PACKET_EXT_INFO = 60,
};

// Protocol values.
enum : int { PACKET_PROTOCOL_VERSION = 3, PACKET_PROTOCOL_VERSION_FALLBACK = 4, PACKET_DEFAULT_PORT = 32887 };
// Team, weapon, held-item, input-key and button values are the player record's (game/player.h).
enum : uint8_t { HIT_TORSO = 0, HIT_HEAD = 1, HIT_ARMS = 2, HIT_LEGS = 3, HIT_MELEE = 4 };
enum : uint8_t { BLOCK_ACTION_BUILD = 0, BLOCK_ACTION_DESTROY = 1, BLOCK_ACTION_SPADE = 2, BLOCK_ACTION_GRENADE = 3 };
enum : uint8_t {
    KILL_WEAPON = 0, KILL_HEADSHOT = 1, KILL_SPADE = 2, KILL_GRENADE = 3, KILL_FALL = 4,
    KILL_TEAM_CHANGE = 5, KILL_WEAPON_CHANGE = 6,
};
enum : uint8_t {
    CHAT_ALL = 0, CHAT_TEAM = 1, CHAT_SYSTEM = 2, CHAT_BIG_RED = 3, CHAT_BIG_WHITE = 4,
    CHAT_BIG_YELLOW_BEEP = 5, CHAT_BIG_RED_BEEP = 6,
};
enum : uint8_t { GAMEMODE_CTF = 0, GAMEMODE_TC = 1 };
enum : int { PACKET_TERRITORY_MAX = 16 };

// Sizes of the text fields that received texts are cut to (including the terminating zero).
enum : int {
    PACKET_NAME_SIZE = 17,       // a player name: 16 characters
    PACKET_TEAM_NAME_SIZE = 11,  // the 10-byte team name fields of the game state
    PACKET_CHAT_SIZE = 256,      // a chat line: 255 characters
    PACKET_MAP_NAME_SIZE = 64,
    PACKET_VERSION_TEXT_SIZE = 64,
};

// The client's own announcement, answered to PacketVersionGet; its text names the operating
// system and the commit of the build, "Hexcairn (Linux) 1a2b3c4".
enum : uint8_t { PACKET_CLIENT_ID = 0x48, PACKET_CLIENT_MAJOR = 0, PACKET_CLIENT_MINOR = 1, PACKET_CLIENT_REVISION = 4 };

struct PacketPositionData {
    static constexpr uint8_t id = PACKET_POSITION_DATA;
    float x, y, z;
};

struct PacketOrientationData {
    static constexpr uint8_t id = PACKET_ORIENTATION_DATA;
    float x, y, z;
};

struct PacketWorldUpdateEntry {
    uint8_t player_id;
    float pos[3];
    float dir[3];
};

// Two forms chosen by length: 24-byte entries for players 0, 1, 2, ... (at most 256 are
// taken), or 25-byte entries that start with the player id. The 24-byte form wins when both fit.
struct PacketWorldUpdate {
    static constexpr uint8_t id = PACKET_WORLD_UPDATE;
    std::vector<PacketWorldUpdateEntry> entries;
    uint8_t with_ids;  // encoding: 1 writes the 25-byte form; decoding: the form that was read
};

struct PacketInputData {
    static constexpr uint8_t id = PACKET_INPUT_DATA;
    uint8_t player_id;
    uint8_t keys;
};

struct PacketWeaponInput {
    static constexpr uint8_t id = PACKET_WEAPON_INPUT;
    uint8_t player_id;
    uint8_t buttons;
};

struct PacketSetHP {
    static constexpr uint8_t id = PACKET_SET_HP;
    uint8_t health;
    uint8_t type;  // 1: a hit (hurt effect and sound); other values: a health change only
    float x, y, z;  // where the damage came from
};

struct PacketHit {
    static constexpr uint8_t id = PACKET_HIT;
    uint8_t player_id;
    uint8_t hit_type;
};

struct PacketGrenade {
    static constexpr uint8_t id = PACKET_GRENADE;
    uint8_t player_id;
    float fuse;
    float pos[3];
    float vel[3];
};

struct PacketSetTool {
    static constexpr uint8_t id = PACKET_SET_TOOL;
    uint8_t player_id;
    uint8_t tool;
};

struct PacketSetColor {
    static constexpr uint8_t id = PACKET_SET_COLOR;
    uint8_t player_id;
    uint8_t blue, green, red;
};

struct PacketExistingPlayer {
    static constexpr uint8_t id = PACKET_EXISTING_PLAYER;
    uint8_t player_id;
    uint8_t team;
    uint8_t weapon;
    uint8_t held_item;
    uint32_t kills;
    uint8_t blue, green, red;
    char name[PACKET_NAME_SIZE];
};

struct PacketShortPlayerData {
    static constexpr uint8_t id = PACKET_SHORT_PLAYER_DATA;
};

struct PacketMoveObject {
    static constexpr uint8_t id = PACKET_MOVE_OBJECT;
    uint8_t object_id;
    uint8_t team;
    float x, y, z;
};

struct PacketCreatePlayer {
    static constexpr uint8_t id = PACKET_CREATE_PLAYER;
    uint8_t player_id;
    uint8_t weapon;
    uint8_t team;
    float x, y, z;
    char name[PACKET_NAME_SIZE];
};

struct PacketBlockAction {
    static constexpr uint8_t id = PACKET_BLOCK_ACTION;
    uint8_t player_id;
    uint8_t action;
    int32_t x, y, z;
};

struct PacketBlockLine {
    static constexpr uint8_t id = PACKET_BLOCK_LINE;
    uint8_t player_id;
    int32_t sx, sy, sz;
    int32_t ex, ey, ez;
};

// An intel lies at `pos` (network coordinates) or is carried by `carrier`; the wire holds one
// of the two in the same 12 bytes, chosen by the intel flags.
struct PacketIntel {
    float pos[3];
    uint8_t carrier;
};

struct PacketCtfState {
    uint8_t team_score[2];
    uint8_t capture_limit;
    uint8_t intel_flags;  // bit 0: team 0's intel is carried, bit 1: team 1's
    PacketIntel intel[2];
    float base[2][3];
};

struct PacketTerritory {
    float x, y, z;
    uint8_t team;  // 0, 1, or 2 for neutral
};

struct PacketTcState {
    uint8_t territory_count;  // decoded at most PACKET_TERRITORY_MAX
    PacketTerritory territory[PACKET_TERRITORY_MAX];
};

struct PacketStateData {
    static constexpr uint8_t id = PACKET_STATE_DATA;
    uint8_t player_id;
    uint8_t fog_blue, fog_green, fog_red;
    uint8_t team_blue[2], team_green[2], team_red[2];
    char team_name[2][PACKET_TEAM_NAME_SIZE];
    uint8_t mode;
    PacketCtfState ctf;  // meaningful for GAMEMODE_CTF
    PacketTcState tc;    // meaningful for GAMEMODE_TC
};

struct PacketKillAction {
    static constexpr uint8_t id = PACKET_KILL_ACTION;
    uint8_t victim_id;
    uint8_t killer_id;
    uint8_t kill_type;
    uint8_t respawn_time;
};

struct PacketChatMessage {
    static constexpr uint8_t id = PACKET_CHAT_MESSAGE;
    uint8_t player_id;
    uint8_t chat_type;
    char text[PACKET_CHAT_SIZE];
};

struct PacketMapStart {
    static constexpr uint8_t id = PACKET_MAP_START;
    uint32_t map_size;
    uint8_t has_crc;  // the 8-byte form with CRC and name
    uint32_t crc;     // the four bytes as a little-endian number
    char name[PACKET_MAP_NAME_SIZE];
};

// A view into the received payload; valid only while the payload is.
struct PacketMapChunk {
    static constexpr uint8_t id = PACKET_MAP_CHUNK;
    std::span<const uint8_t> data;
};

struct PacketPlayerLeft {
    static constexpr uint8_t id = PACKET_PLAYER_LEFT;
    uint8_t player_id;
};

struct PacketTerritoryCapture {
    static constexpr uint8_t id = PACKET_TERRITORY_CAPTURE;
    uint8_t territory;
    uint8_t winning;
    uint8_t team;
};

struct PacketProgressBar {
    static constexpr uint8_t id = PACKET_PROGRESS_BAR;
    uint8_t territory;
    uint8_t team;
    int8_t rate;
    float progress;
};

struct PacketIntelCapture {
    static constexpr uint8_t id = PACKET_INTEL_CAPTURE;
    uint8_t player_id;
    uint8_t winning;
};

struct PacketIntelPickup {
    static constexpr uint8_t id = PACKET_INTEL_PICKUP;
    uint8_t player_id;
};

struct PacketIntelDrop {
    static constexpr uint8_t id = PACKET_INTEL_DROP;
    uint8_t player_id;
    float x, y, z;
};

struct PacketRestock {
    static constexpr uint8_t id = PACKET_RESTOCK;
};

struct PacketFogColor {
    static constexpr uint8_t id = PACKET_FOG_COLOR;
    uint8_t unused;
    uint8_t blue, green, red;
};

struct PacketWeaponReload {
    static constexpr uint8_t id = PACKET_WEAPON_RELOAD;
    uint8_t player_id;
    uint8_t ammo;
    uint8_t reserve;
};

struct PacketChangeTeam {
    static constexpr uint8_t id = PACKET_CHANGE_TEAM;
    uint8_t player_id;
    uint8_t team;
};

struct PacketChangeWeapon {
    static constexpr uint8_t id = PACKET_CHANGE_WEAPON;
    uint8_t player_id;
    uint8_t weapon;
};

// Opaque bytes the client returns unchanged; a view into the received payload.
struct PacketHandshakeInit {
    static constexpr uint8_t id = PACKET_HANDSHAKE_INIT;
    std::span<const uint8_t> data;
};

struct PacketMapCached {
    static constexpr uint8_t id = PACKET_MAP_CACHED;
    uint8_t cached;
};

struct PacketHandshakeReturn {
    static constexpr uint8_t id = PACKET_HANDSHAKE_RETURN;
    std::span<const uint8_t> data;
};

struct PacketVersionGet {
    static constexpr uint8_t id = PACKET_VERSION_GET;
};

// The text runs to the end of the packet, without a terminating zero.
struct PacketVersionSend {
    static constexpr uint8_t id = PACKET_VERSION_SEND;
    uint8_t client;
    uint8_t major, minor, revision;
    char text[PACKET_VERSION_TEXT_SIZE];
};

struct PacketExtension {
    uint8_t id;
    uint8_t version;
};

struct PacketExtInfo {
    static constexpr uint8_t id = PACKET_EXT_INFO;
    uint8_t count;
    PacketExtension extensions[255];
};

// Extension ids from this value on carry no packets of their own.
enum : uint8_t { PACKET_EXTENSION_PACKETLESS = 0xC0 };

// Every packet record, for code that treats them all alike (declarations, tests, fuzzing).
#define PACKET_RECORDS(X) \
    X(PacketPositionData) \
    X(PacketOrientationData) \
    X(PacketWorldUpdate) \
    X(PacketInputData) \
    X(PacketWeaponInput) \
    X(PacketSetHP) \
    X(PacketHit) \
    X(PacketGrenade) \
    X(PacketSetTool) \
    X(PacketSetColor) \
    X(PacketExistingPlayer) \
    X(PacketShortPlayerData) \
    X(PacketMoveObject) \
    X(PacketCreatePlayer) \
    X(PacketBlockAction) \
    X(PacketBlockLine) \
    X(PacketStateData) \
    X(PacketKillAction) \
    X(PacketChatMessage) \
    X(PacketMapStart) \
    X(PacketMapChunk) \
    X(PacketPlayerLeft) \
    X(PacketTerritoryCapture) \
    X(PacketProgressBar) \
    X(PacketIntelCapture) \
    X(PacketIntelPickup) \
    X(PacketIntelDrop) \
    X(PacketRestock) \
    X(PacketFogColor) \
    X(PacketWeaponReload) \
    X(PacketChangeTeam) \
    X(PacketChangeWeapon) \
    X(PacketHandshakeInit) \
    X(PacketMapCached) \
    X(PacketHandshakeReturn) \
    X(PacketVersionGet) \
    X(PacketVersionSend) \
    X(PacketExtInfo)

// Decoding: 1 and *out filled when the payload holds the layout, 0 (and *out unspecified) when
// it is too short or, for the world update and extension list, of a length the layout can't have.
// What the layout leaves out (the short map start, the other mode's data, a carried intel's
// position) decodes as zero.
// Encoding: appends the payload (without the id byte) to `out`. Texts are written with a
// terminating zero, except the version text, which ends the packet.
#define PACKET_DECLARE(T)                                            \
    int packet_decode(const uint8_t* payload, int length, T* out); \
    void packet_encode(const T& in, std::vector<uint8_t>& out);
PACKET_RECORDS(PACKET_DECLARE)
#undef PACKET_DECLARE

// The world update of a session that connected with `protocol_version`: version 3 servers send
// the 24-byte form, version 4 servers the 25-byte form with ids, and the length alone can't
// tell them apart (24 players of 25 bytes fill 600 bytes, 25 entries of 24). The session's
// form is taken when the length fits it; otherwise, and for any other version, the length
// decides as packet_decode does.
int packet_decode_world_update(const uint8_t* payload, int length, int protocol_version, PacketWorldUpdate* out);

// A whole game packet: the id byte, then the payload.
template <typename T>
std::vector<uint8_t> packet_build(const T& packet) {
    std::vector<uint8_t> out;
    out.push_back(T::id);
    packet_encode(packet, out);
    return out;
}

// What this client announces: its version packet and its extension list (three packetless
// extensions 0xC0, 0xC1, 0xC2 of version 1).
PacketVersionSend packet_client_version();
PacketExtInfo packet_client_extensions();

// Copies a text of up to `length` bytes into a field of `size` bytes: it ends at the first zero
// byte or at `length`, is cut to size - 1 characters and is always zero-terminated.
void packet_text_copy(char* field, int size, const void* text, int length);


#pragma once
// The 256 player slots, the player record shared by the whole program, and the movement
// physics. The physics is a pure function of (player record, block probe, dt, clock) so that the
// client's prediction and the local game server run the very same code; the client layer around
// it only adds sounds and the first-person view height.
#include <cstdint>

#include "game/aabb.h"

#define PLAYERS_MAX 256
#define PLAYER_NAME_LENGTH 16

// input_keys bits (the layout of the input packet).
#define PLAYER_KEY_FORWARD 0x01
#define PLAYER_KEY_BACKWARD 0x02
#define PLAYER_KEY_LEFT 0x04
#define PLAYER_KEY_RIGHT 0x08
#define PLAYER_KEY_JUMP 0x10
#define PLAYER_KEY_CROUCH 0x20
#define PLAYER_KEY_SNEAK 0x40
#define PLAYER_KEY_SPRINT 0x80
#define PLAYER_KEYS_MOVE 0x0F
// input_buttons bits (the layout of the weapon-input packet).
#define PLAYER_BUTTON_PRIMARY 0x01
#define PLAYER_BUTTON_SECONDARY 0x02

// Team, weapon and held-item values of the protocol.
#define TEAM_1 0
#define TEAM_2 1
#define TEAM_SPECTATOR 255
#define WEAPON_RIFLE 0
#define WEAPON_SMG 1
#define WEAPON_SHOTGUN 2
#define TOOL_SPADE 0
#define TOOL_BLOCK 1
#define TOOL_GUN 2
#define TOOL_GRENADE 3

struct Vec3f {
    float x, y, z;
};

// World orientation (y up) throughout; velocities are blocks per 1/32 s; times are seconds of
// the program clock.
struct Player {
    char name[PLAYER_NAME_LENGTH + 1];
    Vec3f pos;                 // position
    Vec3f orientation;         // view direction, unit length
    Vec3f orientation_smooth;  // smoothed view direction for drawing and the follow views
    Vec3f gun_pos;             // ejection port, written when drawn
    Vec3f casing_dir;          // ejection direction, written when drawn
    float gun_shoot_timer;     // last shot effect of a remote player
    int32_t ammo;              // magazine of a remote player
    int32_t ammo_reserve;      // reserve of a remote player
    float spade_use_timer;     // last spade swing
    uint8_t spade_used;        // a swing was made since both buttons were last up
    uint8_t spade_use_type;    // 0 none, 1 primary swing, 2 secondary swing
    int32_t score;
    uint8_t team;
    uint8_t weapon;
    uint8_t held_item;
    uint8_t alive;
    uint8_t connected;
    float item_use_time;       // last block placement, block line or grenade throw
    float item_disabled_time;  // the held item is unusable until 0.5 s after this
    float items_show_time;     // start of the 0.5 s in which the tool bar shows
    uint8_t items_show;
    uint8_t block_red, block_green, block_blue;
    uint8_t input_keys;     // PLAYER_KEY_* bits
    uint8_t input_buttons;  // PLAYER_BUTTON_* bits
    float primary_press_time;
    float secondary_press_time;
    uint8_t jump;      // a jump is requested; the next physics step performs and clears it
    uint8_t airborne;  // not standing on anything
    uint8_t wade;      // standing in the water layer
    float lastclimb;   // last step-up
    Vec3f velocity;
    Vec3f eye;  // eye base point; the camera sits player_height above it
    float sound_step_timer;
    float walk_anim_timer;  // start of the current half walk cycle
    uint8_t walk_anim_phase;
};

// The players are game.players, the local player's slot game.local_player_id (game/game.h).
// The local player's slot, or null while game.local_player_id names none (-1 before a game, or a
// number from elsewhere out of range). Not tested for `connected`: the first-person step and
// the offline keys act on the slot of a map opened without a server before it is; callers that
// want a player in the game test p->connected themselves.
Player* local_player();
// Which intel the player in a slot carries (0 the first team's, 1 the second's, -1 none): the
// game state's, which the network fills; set at start-up by the program. Null: none.
extern int (*player_hook_intel_carried)(int slot);
// The clock of the physics and the tool animations (the window's; a replay sets its own).
extern float (*player_clock)();

// What one physics step did, for the caller to turn into sounds.
enum PlayerEvent : unsigned {
    PLAYER_EVENT_JUMP = 0x01,
    PLAYER_EVENT_WATERJUMP = 0x02,
    PLAYER_EVENT_LAND = 0x04,
    PLAYER_EVENT_WATERLAND = 0x08,
    PLAYER_EVENT_FALLHURT = 0x10,
    PLAYER_EVENT_FOOTSTEP = 0x20,  // on land
    PLAYER_EVENT_WADE = 0x40,      // a footstep in the water layer
};

// Resets all slots (start-up and every map start).
void player_init();
// Clears a record before a player is created into it.
void player_reset(Player* p);
// Every connected slot: locked = 1 runs the physics (fixed step), locked = 0 smooths the
// orientation of the remote players (variable step).
void player_update(float dt, int locked);
// One physics step of one player on the map store, with its sounds.
void player_move(Player* p, float dt, int slot);
// Raises a crouched player to standing when there is room; 1 on success.
int player_stand_up(Player* p);
// Camera height above the eye base point: 1.05 crouched, 1.1 standing.
float player_height(const Player* p);
// 1 when the point (network orientation: z down) blocks a player, on the map store.
int player_solid_at(float x, float y, float z);

// The movement model itself, on any block source (game/physics.cpp, shared with the server and
// free of drawing). `now` is the clock.
unsigned player_physics(Player* p, float dt, float now, AirProbe isair);
int player_solid_at_probe(AirProbe isair, float x, float y, float z);
// 0 no room; 1 in the air, the legs come down (nothing moves); 2 risen by 0.9.
int player_stand_up_probe(Player* p, AirProbe isair);

// --- Drawing and hit tests ---

// Parts of a player hit by a ray (PlayerHit.parts bits).
#define PLAYER_PART_HEAD 0x01
#define PLAYER_PART_TORSO 0x02
#define PLAYER_PART_LEG1 0x04
#define PLAYER_PART_LEG2 0x08
#define PLAYER_PART_ARMS 0x10
// Hit-part codes of the protocol.
#define HITPART_TORSO 0
#define HITPART_HEAD 1
#define HITPART_ARMS 2
#define HITPART_LEGS 3

// Caller-owned, zeroed before each test: the parts hit and their ray distances.
struct PlayerHit {
    uint8_t parts;
    float head, torso, leg1, leg2, arms;
};
// The most important part hit (head, torso, second leg, first leg, arms): its distance and its
// hit-part code; -1 for both when nothing was hit.
float player_hit_part_distance(const PlayerHit* hit);
int player_hit_part_code(const PlayerHit* hit);

// The crosshair target, recomputed every frame by player_render_all (game.player_hit).
struct PlayerTarget {
    int slot = 0;
    int part = -1;            // hit-part code, -1 none
    float distance = 1024.0F;  // 1024 none
};

// Places the player's parts on the model matrix; draws them when `draw` is set, and tests them
// against the ray when both a ray and a hit record are given. Slot 256 is a preview player that
// belongs to nobody.
void player_render(Player* p, int slot, const Ray* ray, int draw, PlayerHit* hit);
// Every other visible player, the crosshair target and the per-player tool effects; once a frame.
void player_render_all();
// Offset of the held tool in the local first-person view (recoil, spade push, grenade pull).
Vec3f player_tool_offset(const Player* p);
// The spade swing angles about x and about y, degrees.
void player_spade_angles(const Player* p, float angles[2]);

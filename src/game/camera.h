#pragma once
// The camera's five controllers, which move the eye (render/camera.h: position, angles, velocity
// and frustum), the field of view, and the ray casts through the map and against players.
// World coordinates, y up.
#include <cstdint>

#include "game/aabb.h"
#include "render/camera.h"

enum CameraMode {
    CAM_SELECT = 0,        // fixed top-down view of the map centre
    CAM_FIRST_PERSON = 1,  // the local player's eyes; reads the movement keys
    CAM_SPECTATOR = 2,     // free flight, or through a followed player's eyes
    CAM_BODY_VIEW = 3,     // orbit around a followed player, or through its eyes
    CAM_DEATH_VIEW = 4,    // thrown away from the killer, falling
};

constexpr float CAMERA_SPEED = 32.0F;  // free-fly speed, blocks per second
constexpr float CAMERA_SIZE = 0.8F;    // x and z extent of the collision box
constexpr float CAMERA_HEIGHT = 0.8F;  // y extent of the collision box

// The controllers' state in a game (game.camera, game/game.h).
struct CameraControl {
    int mode = CAM_SPECTATOR;
    int bodyview_player = 0;
    int bodyview_mode = 0;  // 1: through the followed player's eyes
    // Any player of either team may be followed (a replay), not only the local player's team mates.
    int spectate_all = 0;
    float bodyview_zoom = 0.0F;
    float spectator_movement[3] = {};
    float death_velocity[3] = {};
    float view_model_height = 0.0F;  // the local player's eye height as the first-person view smooths it
};

struct RaycastHit {
    int32_t x, y, z;
    int32_t prev_x, prev_y, prev_z;
};

enum CameraHitType { HIT_NONE = 0, HIT_BLOCK = 1, HIT_PLAYER = 2 };

struct CameraHit {
    uint8_t type;
    float x, y, z;   // block: the cell's corner; player: its pos
    float distance;  // along the ray; 3.4028235e38 when nothing was hit
    int32_t prev_x, prev_y, prev_z;  // block hits: the air cell before the hit cell
    uint8_t player;  // player hits: slot
    uint8_t part;    // player hits: 0 torso, 1 head, 2 arms, 3 legs
};

// The boxes of the game-mode objects the world shows (tents, intels, command posts), at most
// `max`, answering the count: solid for the death and body views, which keep out of them (and
// out of the players' bodies). Filled by the program from the game state.
extern int (*camera_hook_solids)(AABB* out, int max);
struct KV6Model;
// The box of a model drawn translated to (x, y, z), unturned.
AABB camera_model_box(const KV6Model* model, float x, float y, float z);

void camera_update(float dt);
// Loads the view transform into the current matrix (the view matrix, reset to identity).
void camera_apply();
float camera_fov_scaled();
void camera_angle_clamp();
void camera_mouse_look(float dx, float dy);
// Walks the cells from origin to origin + 128·dir. Mode 1: the first solid cell and the cell
// before it; mode 0: the air cell in front of the first air-to-solid step. Null for none; the
// record is shared and valid until the next call.
RaycastHit* camera_raycast(int mode, float x, float y, float z, float dx, float dy, float dz);
// The same on any block source and map size.
RaycastHit* camera_raycast_probe(int mode, float x, float y, float z, float dx, float dy, float dz,
                                 AirProbe isair, int size_x, int size_z);
// camera_raycast from the camera along its view direction.
RaycastHit* camera_build_cell(int mode);
void camera_hit(CameraHit* out, int excluded, float x, float y, float z, float dx, float dy, float dz,
                float range);
void camera_trace_from_player(CameraHit* out, int slot, float range);
void camctl_death_init(int player, float x, float y, float z);
struct Player;
int player_can_spectate(const Player* p);

// A mouse button pressed in the spectator and body views (0 left, 1 middle, 2 right): left
// follows the previous player that may be watched, right the next one; in the body view the
// middle button follows the nearest alive one instead.
void camera_target_click(int button);
// The sneak key in the spectator and body views: between the free or orbit view and the
// followed player's eyes.
void camera_toggle_follow();

// Moves camctl_bodyview_player forward (step 1) or back (step -1) until player_can_spectate
// accepts it, at most 512 tries.
void camera_cycle_target(int step);

#pragma once
// The map store: the one voxel world of the client in game coordinates (x, z horizontal, y up,
// y = 0 the bottom layer), guarded by one reader/writer lock so that other threads can read
// while the main thread edits; the damage shading of hit blocks; and the block physics that
// turns structures cut off from the ground into falling bodies.
//
// Threads: the map has one writer, the thread that last called map_init or map_vxl_load (the
// client's main thread, the server's tick thread). Every edit comes from it, under the write
// lock. Its own reads never overlap a change, so it reads through the *_unlocked functions;
// any other thread reads through the locked ones (today the chunk workers and the server's
// compressor work on copies the writer made, under the read lock, and read the map no more).
// Builds with assertions check that the unlocked reads and the edits come from the writer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/hashtable.h"
#include "world/vxl.h"

// Map geometry, the same for the client, the server and the tools.
constexpr int MAP_SIZE_X = 512;  // x
constexpr int MAP_HEIGHT = 64;   // y, up
constexpr int MAP_SIZE_Z = 512;  // z
constexpr int MAP_CHUNK_SIZE = VXL_CHUNK_SIZE;                             // columns per chunk side
constexpr int MAP_CHUNKS_X = (MAP_SIZE_X + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE;  // 32
constexpr int MAP_CHUNKS_Z = (MAP_SIZE_Z + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE;  // 32
// Bytes of the solid bitmap snapshot (2 MiB).
constexpr size_t MAP_SOLIDS_BYTES = ((size_t)MAP_SIZE_X * MAP_SIZE_Z * MAP_HEIGHT + 31) / 32 * 4;

// Orientations. The store and the wire use VXL orientation (z down, 0 = top); the game uses y up.
// A block at wire (x, y, z) is the game block (x, 63 - z, y); store x = x, store y = game z,
// store z = 63 - game y. A game direction (x, y, z) is the wire vector (x, z, -y).
constexpr int map_wire_z(int game_y) { return MAP_HEIGHT - 1 - game_y; }
constexpr int map_game_y(int wire_z) { return MAP_HEIGHT - 1 - wire_z; }
constexpr float map_wire_z(float game_y) { return (float)(MAP_HEIGHT - 1) - game_y; }
constexpr float map_game_y(float wire_z) { return (float)(MAP_HEIGHT - 1) - wire_z; }

// The one conversion between the orientations, of a position (or a cell) and of a direction:
// game (x, y, z) is wire (x, z, 63 - y), a game direction (x, y, z) the wire vector (x, z, -y).
// On three numbers of any type (`from` may be `to`), or on any record of x, y and z (Vec3f).
template <typename T> constexpr void map_position_to_wire(const T game[3], T wire[3]) {
    const T x = game[0], y = game[1], z = game[2];
    wire[0] = x, wire[1] = z, wire[2] = (T)(MAP_HEIGHT - 1) - y;
}
template <typename T> constexpr void map_position_from_wire(const T wire[3], T game[3]) {
    const T x = wire[0], y = wire[1], z = wire[2];
    game[0] = x, game[1] = (T)(MAP_HEIGHT - 1) - z, game[2] = y;
}
template <typename T> constexpr void map_direction_to_wire(const T game[3], T wire[3]) {
    const T x = game[0], y = game[1], z = game[2];
    wire[0] = x, wire[1] = z, wire[2] = -y;
}
template <typename T> constexpr void map_direction_from_wire(const T wire[3], T game[3]) {
    const T x = wire[0], y = wire[1], z = wire[2];
    game[0] = x, game[1] = -z, game[2] = y;
}
template <typename V> constexpr V map_position_to_wire(const V& game) {
    V wire{};
    wire.x = game.x, wire.y = game.z, wire.z = (MAP_HEIGHT - 1) - game.y;
    return wire;
}
template <typename V> constexpr V map_position_from_wire(const V& wire) {
    V game{};
    game.x = wire.x, game.y = (MAP_HEIGHT - 1) - wire.z, game.z = wire.y;
    return game;
}
template <typename V> constexpr V map_direction_to_wire(const V& game) {
    V wire{};
    wire.x = game.x, wire.y = game.z, wire.z = -game.y;
    return wire;
}
template <typename V> constexpr V map_direction_from_wire(const V& wire) {
    V game{};
    game.x = wire.x, game.y = -wire.z, game.z = wire.y;
    return game;
}

// Colour words of map_get / map_set: red in bits 0-7, green 8-15, blue 16-23. The store keeps
// VXL order (red in 16-23); this swaps one into the other.
constexpr uint32_t map_swap_rb(uint32_t c) {
    return (c & 0x00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
}
// The colour of a solid block the store holds no colour for, in map_get order.
constexpr uint32_t MAP_DEFAULT_COLOUR = map_swap_rb(VXL_DEFAULT_COLOUR);  // 0x284067
// map_set with this colour removes the block.
constexpr uint32_t MAP_AIR = 0xFFFFFFFFu;

// Packed key of a block in game coordinates used by the block physics: y in bits 0-7, x in
// 8-19, z in 20-31 (so the low byte orders by height).
constexpr uint32_t map_pos_key(int x, int y, int z) {
    return (uint32_t)y | (uint32_t)x << 8 | (uint32_t)z << 20;
}
constexpr int map_pos_key_x(uint32_t key) { return (int)(key >> 8 & 0xFFF); }
constexpr int map_pos_key_y(uint32_t key) { return (int)(key & 0xFF); }
constexpr int map_pos_key_z(uint32_t key) { return (int)(key >> 20); }

// A block currently drawn as damaged (main thread only).
struct DamagedVoxel {
    int32_t x, y, z;  // game coordinates
    int32_t damage;   // 0..100
    int32_t used;     // slot in use
    float time;       // clock time of the last hit
};
constexpr int MAP_DAMAGE_SLOTS = 8;
constexpr float MAP_DAMAGE_LIFETIME = 10.0f;  // seconds a damage mark lasts after its last hit

// A collapsing body: a rigid group of blocks cut off from the ground (main thread only).
struct FallingBody {
    HashTable blocks;       // map_pos_key of the block at the moment of breaking -> colour word
    float velocity[3];      // blocks per 1/32 s
    float position[3];      // world position of the pivot
    float pivot[3];         // centre of the blocks in map coordinates when it broke
    float rotation_x, rotation_y;  // degrees, about x and then about y
    int32_t block_count;
    int32_t used;
    int32_t rotation_dir;   // bit 0: rotation_x grows, bit 1: rotation_y grows
    int32_t has_mesh;       // the drawing side has built `mesh`
    void* mesh;             // owned by the drawing side (map_hook_falling_release frees it)
};
constexpr int MAP_FALLING_SLOTS = 32;

extern DamagedVoxel map_damaged[MAP_DAMAGE_SLOTS];
extern FallingBody map_falling[MAP_FALLING_SLOTS];

// Hooks that other modules fill in; a null hook's call is skipped.
// A block of column (x, z) changed: the chunk holding it needs a new mesh.
extern void (*map_hook_chunk_notify)(int x, int y, int z);
// The chunks (chunk x, chunk z) whose meshes an edit of column (x, z) changes, its own first;
// answers how many it wrote. They lie among the 3 x 3 around the column's own. The map notifies
// a column of each; when null, only the column's own chunk.
constexpr int MAP_TOUCHED_CHUNKS_MAX = 9;
extern int (*map_hook_chunks_touched)(int x, int z, int out[MAP_TOUCHED_CHUNKS_MAX][2]);
// Clock in seconds of the damage marks and the falling bodies: the program sets its window clock;
// when null, seconds since the first use.
extern float (*map_hook_time)();
// Particles of a body that came to rest: colour word, position, speed, vertical factor,
// count, smallest and largest size.
extern void (*map_hook_particle)(uint32_t colour, float x, float y, float z, float speed, float vertical,
                                 int count, float size_min, float size_max);
// World sounds of the block physics at a position.
enum MapSound { MAP_SOUND_DEBRIS = 0, MAP_SOUND_BOUNCE = 1 };
extern void (*map_hook_sound)(int sound, float x, float y, float z);
// Drawing of the damage overlay and of the falling bodies, once per frame in the world pass.
extern void (*map_hook_damage_render)();
extern void (*map_hook_falling_render)();
// A body came to rest: release what the drawing side made for it (its mesh).
extern void (*map_hook_falling_release)(FallingBody* body);

// Creates the empty map (air with a floor in the bottom layer) and frees the damage and body
// slots. Once at start, before the chunk workers.
void map_init();
// Replaces the map with one read from VXL bytes (a partial document leaves a partial map).
// 1 when the whole document was read as a map, 0 otherwise.
int map_vxl_load(const uint8_t* bytes, size_t length);
// The current map as a VXL document, under the read lock.
void map_vxl_write(std::vector<uint8_t>* out);
// A copy of the current store, under the read lock: another thread can then write or read it
// at leisure (vxl_free it afterwards).
void map_vxl_copy(VxlMap* out);

// Colour word; 0 for air and outside the map. Under the read lock: any thread.
uint32_t map_get(int x, int y, int z);
// Nonzero for air. Outside: x or z outside the map and y < 0 are solid, y > 63 is air. Under
// the read lock: any thread.
int map_isair(int x, int y, int z);
// The same two without the lock, for the writer's thread only (see the top): physics, rays,
// paths and the block physics probe the map thousands of times a tick.
uint32_t map_get_unlocked(int x, int y, int z);
int map_isair_unlocked(int x, int y, int z);
// Places or recolours a block (MAP_AIR removes it), then notifies the chunks. Outside: ignored.
// The writer's thread only.
void map_set(int x, int y, int z, uint32_t colour);
// Brightness 0..1 from the blocks diagonally above towards -z.
float map_sun_shade(int x, int y, int z);
// 1 when an object's position has been set (x > 0 or z > 0).
int map_object_placed(float x, float y, float z);
// Blocks of the line from the first to the second point, both in wire orientation, at most 64,
// written to out when not null. Answers the count.
int map_block_line(int x1, int y1, int z1, int x2, int y2, int z2, int32_t (*out)[3]);

// Records a hit; answers the block's new damage.
int map_damage(int x, int y, int z, int amount);
int map_damage_get(int x, int y, int z);
// Frees the damage slots that expired (10 s after their last hit) or whose block is gone.
void map_damage_expire();
// Expires slots, then draws the overlay through map_hook_damage_render.
void map_damage_render();

// Snapshots for the chunk workers; the caller frees them with free().
// The coloured blocks of chunk (chunk_x, chunk_z), 0..31 each: (key, colour in VXL order) sorted
// by key. Outside the grid: an empty array.
VxlBlock* map_copy_blocks(int chunk_x, int chunk_z, int* count);
// The solid bitmap, MAP_SOLIDS_BYTES bytes, bit store z + 64 * (x + 512 * store y).
uint32_t* map_copy_solids();
// The whole columns x0 .. x0 + width - 1 by z0 .. z0 + depth - 1 (game x and z, wrapping around
// the map's edges) of the solid bitmap into out: bit store z + 64 * (column x + width * column z),
// width * depth * 64 / 32 words. A chunk job copies only the columns its mesh looks at.
void map_copy_solids_window(int x0, int z0, int width, int depth, uint32_t* out);

// Block physics, on the writer's thread: it reads without the lock and takes the structure
// that breaks off out of the map under one write lock, so a snapshot holds all of it or none.
// After the server destroyed the block (x, y, z): searches from each solid neighbour for
// structures cut off from the ground.
void map_block_removed(int x, int y, int z);
// Turns the structure holding (x, y, z) into a falling body when it cannot reach the ground.
void map_check_floating(int x, int y, int z);
// Moves, spins and lands the bodies; dt at most 1/60 s.
void map_falling_update(float dt);
// Sorts the bodies far to near from the camera (used first), for translucent drawing.
void map_falling_sort(float eye_x, float eye_y, float eye_z);
// Draws the bodies through map_hook_falling_render.
void map_falling_render();
// Solid tests made by the floating search since start (a measure of its cost).
extern uint64_t map_search_probes;

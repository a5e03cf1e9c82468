#pragma once
// The server's map: the shared map store holds the blocks; this keeps the map's name and the
// compressed VXL snapshot that joining players download. While the server runs, snapshots are
// compressed by a thread of their own from a copy of the store, so that no tick waits for one;
// a joining player gets the latest snapshot and the block changes made since (see sv_game).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "world/mapgen.h"

// Limit on a map file read from disk; real maps are a few MiB.
constexpr size_t SV_MAP_FILE_MAX = 64u << 20;

struct SvMapSnapshot {
    std::vector<uint8_t> compressed;  // zlib stream of the VXL document
    uint32_t crc = 0;                 // CRC-32 of the uncompressed document
    size_t size = 0;                  // uncompressed bytes
    uint64_t edits = 0;               // SvMapState::edits when the map was copied for it
    double taken_at = 0;              // the caller's clock then
};

struct SvMapState {
    std::string name;
    bool has_layout = false;  // a generated map: `layout` says where its team bases are
    MapgenLayout layout{};
    std::shared_ptr<const SvMapSnapshot> snapshot;
    bool dirty = true;     // blocks changed since `snapshot` was copied
    uint64_t edits = 0;    // blocks built or removed through sv_map_build and sv_map_remove
    uint32_t generation = 0;  // maps loaded: a snapshot of an earlier map is thrown away
};

extern SvMapState sv_map;

// Replaces the map with a VXL file; 0 and `error` when it can't be read or is not a whole map.
int sv_map_load_file(const char* path, std::string* error);
// Replaces the map with one made by the map generator from the seed.
void sv_map_generate(uint32_t seed);
// Replaces the map with VXL bytes already in memory (tests, tools); 0 when they are not a
// whole 512 x 512 x 64 map.
int sv_map_load_bytes(const uint8_t* bytes, size_t length, const char* name);
// The current map compressed, rebuilt at once (on the calling thread) when blocks changed since
// the last one. A player keeps the snapshot it was announced until its transfer ends.
std::shared_ptr<const SvMapSnapshot> sv_map_snapshot(double now = 0);

// The compressor thread, from the server's start to its end.
void sv_map_compressor_start();
void sv_map_compressor_stop();
bool sv_map_compressor_running();
// Hands a copy of the store (made here, a few milliseconds) to the compressor, stamped `now`;
// false when it is still busy with the last one (nothing is copied then).
bool sv_map_compress_later(double now);
// Takes a snapshot the compressor finished as sv_map.snapshot; true when one came.
bool sv_map_poll();
// zlib compression of a VXL document and its CRC-32.
void sv_map_compress(const std::vector<uint8_t>& vxl, SvMapSnapshot* out);

// Block access in wire orientation (x, y horizontal, z down, 0 = top layer). The tick thread
// only (the map's writer): the reads take no lock.
int sv_map_solid(int x, int y, int z);
// Wire z of the highest solid block of a column (63 when only the water layer is there).
int sv_map_ground(int x, int y);
// Distance along a ray (unit direction) to the first solid block, or off the map's sides or
// below it, `limit` when none comes sooner. Above the map is open sky.
float sv_map_ray(const float from[3], const float dir[3], float limit);
// colour_rgb: red in bits 0-7, green 8-15, blue 16-23.
void sv_map_build(int x, int y, int z, uint32_t colour_rgb);
void sv_map_remove(int x, int y, int z);

// The practice arena (--arena): a flat floor with open sky above it in the middle of the map.
// Wire x and y ranges (ends excluded) and the wire z of the floor's top layer.
constexpr int SV_ARENA_X0 = 232, SV_ARENA_X1 = 280;
constexpr int SV_ARENA_Y0 = 248, SV_ARENA_Y1 = 264;
constexpr int SV_ARENA_FLOOR = 48;
constexpr uint32_t SV_ARENA_COLOUR = 0x646E78;  // red 120, green 110, blue 100: sandstone
// Levels the arena on the current map: everything above the floor removed, the floor and what
// is under it filled.
void sv_map_arena();

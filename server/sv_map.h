#pragma once
// The server's map: the shared map store holds the blocks; this keeps the map's name and the
// compressed VXL snapshot that joining players download, rebuilt only after the map changed.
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
};

struct SvMapState {
    std::string name;
    bool has_layout = false;  // a generated map: `layout` says where its team bases are
    MapgenLayout layout{};
    std::shared_ptr<const SvMapSnapshot> snapshot;
    bool dirty = true;
};

extern SvMapState sv_map;

// Replaces the map with a VXL file; 0 and `error` when it can't be read or is not a whole map.
int sv_map_load_file(const char* path, std::string* error);
// Replaces the map with one made by the map generator from the seed.
void sv_map_generate(uint32_t seed);
// Replaces the map with VXL bytes already in memory (tests, tools); 0 when they are not a
// whole 512 x 512 x 64 map.
int sv_map_load_bytes(const uint8_t* bytes, size_t length, const char* name);
// The current map compressed, rebuilt when blocks changed since the last call. A player keeps
// the snapshot it was announced until its transfer ends.
std::shared_ptr<const SvMapSnapshot> sv_map_snapshot();
// zlib compression of a VXL document and its CRC-32.
void sv_map_compress(const std::vector<uint8_t>& vxl, SvMapSnapshot* out);

// Block access in wire orientation (x, y horizontal, z down, 0 = top layer).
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

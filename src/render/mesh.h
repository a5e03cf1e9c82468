#pragma once
// The meshers: one chunk's blocks and the solid columns around them in, a Tesselator of coloured
// quads (or a joined mesh with its colour texture) out. Pure computation, no GL, no locks: the
// chunk workers run them on snapshots of the map, the benchmarks and tests call them directly.
#include <cstdint>

#include "render/tesselator.h"
#include "world/map.h"

// A chunk mesh holds its quads grouped by face direction, in the mesher's order -z, +z, -x, +x,
// top (+y), bottom (-y): direction k is the vertices first[k] .. first[k + 1] - 1. Faces turned
// away from the camera never show, so a frame draws only the directions that can face it.
constexpr int MESH_DIRECTIONS = 6;
struct MeshFaces {
    int32_t first[MESH_DIRECTIONS + 1];
    int32_t triangles[MESH_DIRECTIONS];  // triangles of each direction (a quad is two, a joined mesh has single ones)
};

// The colours of a joined mesh: a small texture with one texel per block face, each rectangle of
// faces covering its own rectangle of texels (with a border of one texel repeating its edge), and
// the texture coordinates of every vertex (two floats each, in the Tesselator's vertex order).
// Owned by whoever holds it (malloc'd arrays).
struct MeshTexture {
    uint32_t* texels;  // width x height RGBA words, red in the low byte
    int32_t width, height;
    float* texcoords;
};
constexpr int MESH_TEXTURE_WIDTH = 64;  // at least the widest rectangle, a chunk's side

constexpr int MESH_OVERVIEW_BYTES = MAP_CHUNK_SIZE * MAP_CHUNK_SIZE * 4;

// The solid blocks a job meshes against: a window of whole columns of the map's solid bitmap
// starting at map column (x0, z0), wrapping around the map's edges. Bit (63 - y) + height *
// (lx + width * lz) for the window column (lx, lz). The whole map is the window (0, 0, 512, 512).
struct MeshSolids {
    const uint32_t* bits;
    int32_t x0, z0;
    int32_t width, depth;
};

// Columns a chunk's mesh looks at beyond its own: one beyond each side and corner for the faces,
// ambient occlusion and the joined mesh's corners of the neighbouring chunks, and nine toward -z
// (beside its own columns only) for the sun occlusion.
constexpr int MESH_REACH_SIDE = 1;
constexpr int MESH_REACH_SUN = 9;
constexpr int MESH_WINDOW_WIDTH = MAP_CHUNK_SIZE + 2 * MESH_REACH_SIDE;
constexpr int MESH_WINDOW_DEPTH = MAP_CHUNK_SIZE + MESH_REACH_SUN + MESH_REACH_SIDE;
constexpr int MESH_WINDOW_WORDS = MESH_WINDOW_WIDTH * MESH_WINDOW_DEPTH * MAP_HEIGHT / 32;
// The window's first column for chunk (chunk_x, chunk_z), wrapped into the map.
int mesh_window_x0(int chunk_x);
int mesh_window_z0(int chunk_z);

// The chunks whose meshes an edit of column (x, z) can change, its own first, wrapped around the
// map like the meshes' probes: those whose window of reach above holds the column. Answers how
// many it wrote into `out` (chunk x, chunk z). The map store's notification asks this.
static_assert(MESH_REACH_SUN < MAP_CHUNK_SIZE, "an edit touches only the chunks around its own");
int mesh_chunks_touched(int x, int z, int out[MAP_TOUCHED_CHUNKS_MAX][2]);

// Solid test of the mesher: x and z wrap around the map, y outside 0..63 is air.
int mesh_solid(const MeshSolids* solids, int x, int y, int z);

// Meshes the blocks of one chunk (keys of map_copy_blocks, VXL colours) into the created
// Tesselator (int16 vertices, no normals) and writes max_height. With `greedy` (and without
// ambient occlusion) adjacent coplanar faces of the same final colour become one quad. The quads
// come grouped by direction (within one direction in block order); `faces`, when given, gets
// where each direction starts (vertex indexes of the Tesselator).
void mesh_generate(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* tesselator,
                    int* max_height, int ao, int greedy, MeshFaces* faces = nullptr);
// The joined mesh: coplanar faces of one direction are cut into rectangles whatever their colours,
// which go to `texture` (one texel per face, the plain mesher's exact colours); the vertex colours
// are white. A rectangle is one quad, unless corners of other rectangles (also those of the
// neighbouring chunks) lie on its edges: it then takes them as vertices and becomes a few quads
// and triangles, so that the meshes stay watertight. Drawn with nearest filtering it shows the
// plain mesher's picture with far fewer quads. Without ambient occlusion only (per-vertex shading
// needs the plain quads).
void mesh_generate_joined(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* tesselator,
                           int* max_height, MeshFaces* faces, MeshTexture* texture);
// The 16 x 16 overview pixels of a chunk from its blocks (topmost block of a column wins; a
// white grid line every 64 blocks).
void mesh_overview(const VxlBlock* blocks, int count, int chunk_x, int chunk_z, uint8_t* image);


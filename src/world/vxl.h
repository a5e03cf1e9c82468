#pragma once
// The VXL block store: a solid bitmap plus, for every visible solid block, its colour, kept in
// the VXL layout and orientation (x, y horizontal, z down: z = 0 is the top layer). Reads maps
// from VXL bytes, writes them back, answers queries and keeps "only visible blocks carry a
// colour" true while blocks are placed and removed. No locking, no game coordinates: the map
// store wraps it.
#include <cstddef>
#include <cstdint>
#include <vector>

// The colour a solid block reads as when the store holds none for it (VXL order: red in bits
// 16-23, so red 0x67, green 0x40, blue 0x28).
constexpr uint32_t VXL_DEFAULT_COLOUR = 0x674028;

// Chunk lists grow and shrink in steps of this many entries.
constexpr int VXL_CHUNK_STEP = 512;

// Columns per chunk side: a chunk is a group of 16 x 16 columns.
constexpr int VXL_CHUNK_SIZE = 16;

// Largest sizes: x and y as far as the key's 12 bits reach; the depth such that a span's start
// z (an all-air column starts its last span at z = depth) fits the document's byte.
constexpr int VXL_MAX_SIDE = 4096;
constexpr int VXL_MAX_DEPTH = 255;

struct VxlBlock {
    uint32_t key;     // z | x << 8 | y << 20
    uint32_t colour;  // blue in bits 0-7, green 8-15, red 16-23, the file's fourth byte in 24-31
};

struct VxlChunk {
    VxlBlock* blocks;  // sorted by key ascending, no duplicates
    int32_t capacity;  // entries allocated
    int32_t count;     // entries used
};

struct VxlMap {
    int32_t width;      // size in x
    int32_t height;     // size in y
    int32_t depth;      // size in z
    VxlChunk* chunks;   // ceil(width / 16) * ceil(height / 16), index (y / 16) * ceil(width / 16) + x / 16
    uint32_t* solids;   // bit z + depth * (x + width * y), in word bit / 32 at bit bit % 32
    // The chunk lists as read are carved from one allocation (a list that grows later moves
    // out of it): a map's memory is then had in a few large pieces.
    VxlBlock* arena;
    size_t arena_entries;
};

constexpr uint32_t vxl_key(int x, int y, int z) {
    return (uint32_t)z | (uint32_t)x << 8 | (uint32_t)y << 20;
}
constexpr int vxl_key_x(uint32_t key) { return (int)(key >> 8 & 0xFFF); }
constexpr int vxl_key_y(uint32_t key) { return (int)(key >> 20); }
constexpr int vxl_key_z(uint32_t key) { return (int)(key & 0xFF); }

// Creates the store from a VXL document (bytes may be null: an all-air map with a floor of
// default colour in the bottom layer). Answers 1 when the whole document was read, 0 when the
// reading stopped at a truncated or inconsistent span: the map then keeps what was read and the
// remaining columns stay solid without colours. Sizes outside 1..4096 (1..255 for depth) give
// an empty 0 x 0 x 0 map and answer 0. Allocation failure is fatal.
int vxl_create(VxlMap* map, int width, int height, int depth, const uint8_t* bytes, size_t length);
// The same with the document's bands read on at most `threads` threads (1: on the calling
// thread alone); vxl_create uses up to VXL_READ_THREADS where the machine has them. Every count
// gives the same map.
int vxl_create_threads(VxlMap* map, int width, int height, int depth, const uint8_t* bytes, size_t length,
                       int threads);
constexpr int VXL_READ_THREADS = 4;
void vxl_free(VxlMap* map);
// A copy of the whole store into `to` (which holds nothing), its lists in one allocation; a few
// milliseconds for a full map, against tens for writing the document. Allocation failure is fatal.
void vxl_copy(const VxlMap* from, VxlMap* to);

// The bit of (x, y, z), inside the map, in `solids`.
inline size_t vxl_solid_bit(const VxlMap* map, int x, int y, int z) {
    return (size_t)z + (size_t)map->depth * ((size_t)x + (size_t)map->width * (size_t)y);
}
// Outside the map: sideways and below count as solid, above as air. Inline: physics and the
// bots' paths probe it millions of times a second.
inline int vxl_is_solid(const VxlMap* map, int x, int y, int z) {
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) return 1;
    if (z >= map->depth) return 1;
    if (z < 0) return 0;
    const size_t bit = vxl_solid_bit(map, x, y, z);
    return (int)(map->solids[bit >> 5] >> (bit & 31) & 1);
}
// Whether every position z0..z1 of column (x, y) is solid (one word test per 32 positions).
int vxl_is_solid_run(const VxlMap* map, int x, int y, int z0, int z1);
// Solid and touching air inside the map, or in the top layer.
int vxl_is_surface(const VxlMap* map, int x, int y, int z);
// 0 for air and outside the map, else the stored colour or VXL_DEFAULT_COLOUR.
uint32_t vxl_get(const VxlMap* map, int x, int y, int z);
// Places or recolours a block; hidden neighbours drop their colours. Outside: ignored.
void vxl_set(VxlMap* map, int x, int y, int z, uint32_t colour);
// Removes a block; neighbours it exposes get the default colour. Outside: ignored.
void vxl_set_air(VxlMap* map, int x, int y, int z);

// Number of chunks and of bitmap words of a map of the map's size.
int vxl_chunk_count(const VxlMap* map);
size_t vxl_solid_words(const VxlMap* map);
// The chunk list holding column (x, y), which must lie inside the map.
const VxlChunk* vxl_chunk_of(const VxlMap* map, int x, int y);

// Encodes the store as a VXL document (replacing out's contents) that vxl_create reads back to
// the same solids and the same colours of every visible block. Colours the store keeps for
// hidden blocks are not written: the format has no place for them.
void vxl_write(const VxlMap* map, std::vector<uint8_t>* out);

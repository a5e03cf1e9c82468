#pragma once
// What the meshers share: the face directions and their shading, the solid columns a block's
// faces and sun occlusion look at, and the rectangles of faces in a chunk's slices. Only the
// meshers' own files include this.
#include <bit>
#include <cstdint>
#include <cstring>

#include "render/mesh.h"

// The faces in emission order: the neighbour that must be air and the shading factor.
struct ChunkFace {
    int face;
    int dx, dy, dz;
    float factor;
};
inline constexpr ChunkFace chunk_faces[6] = {
    {4, 0, 0, -1, 0.875f}, {5, 0, 0, 1, 0.625f}, {0, -1, 0, 0, 0.75f},
    {1, 1, 0, 0, 0.75f},   {3, 0, 1, 0, 1.0f},   {2, 0, -1, 0, 0.5f},
};

// S / 127 for every sun value S, as the single-precision division gives it.
struct SunShades {
    float v[128];
    SunShades() {
        for (int i = 0; i < 128; i++) v[i] = (float)i / 127.0f;
    }
    float operator[](int i) const { return v[i]; }
};
inline const SunShades sun_shades;

// trunc(c * factor) of every channel value c for each face factor, as the float product gives it.
struct FaceChannels {
    uint8_t v[6][256];
    FaceChannels() {
        for (int order = 0; order < 6; order++)
            for (int c = 0; c < 256; c++) v[order][c] = (uint8_t)(int)((float)c * chunk_faces[order].factor);
    }
};
inline const FaceChannels face_channels;



// Greedy meshing collects the final face colours per direction into slices of the chunk and joins
// equal neighbours into rectangles. Per direction: the normal axis, the slice axis extent and
// the two plane axes (u, v) in block axes.
struct GreedyAxes {
    int normal, u, v;
};
inline GreedyAxes greedy_axes(int face) {
    switch (face) {
        case 0:
        case 1: return {0, 2, 1};  // x faces: plane (z, y)
        case 2:
        case 3: return {1, 0, 2};  // y faces: plane (x, z)
        default: return {2, 0, 1}; // z faces: plane (x, y)
    }
}
inline int axis_extent(int axis) { return axis == 1 ? MAP_HEIGHT : MAP_CHUNK_SIZE; }

// The minimum corner of the rectangle at (u, v) of slice `slice` of direction `face` in the chunk
// whose minimum corner is (x0, 0, z0), and the four corners of a w x h rectangle from there, in
// the face's vertex order.
inline void rect_base(int face, int x0, int z0, int slice, int u, int v, int base[3]) {
    const GreedyAxes g = greedy_axes(face);
    const int origin[3] = {x0, 0, z0};
    base[g.normal] = origin[g.normal] + slice;
    base[g.u] = origin[g.u] + u;
    base[g.v] = origin[g.v] + v;
}
__attribute__((always_inline)) inline void rect_corners(int face, const int base[3], int w, int h, int out[4][3]) {
    const GreedyAxes g = greedy_axes(face);
    int size[3];
    size[g.normal] = 1;
    size[g.u] = w;
    size[g.v] = h;
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++)
#pragma GCC unroll 3
        for (int a = 0; a < 3; a++) out[k][a] = base[a] + TESSELATOR_FACE_CORNERS[face][k][a] * size[a];
}


// One 64-block column of the window as a word: bit (63 - y) is the block at height y.
static_assert(MAP_HEIGHT == 64, "one column is one 64-bit word");
static_assert(std::endian::native == std::endian::little, "columns and vertex lanes are read as little-endian words");
inline uint64_t column_word(const uint32_t* column) {
    uint64_t c;
    memcpy(&c, column, sizeof c);
    return c;
}

// The column of map position (x, z) in the window, through the wrapping solid test's rules.
inline uint64_t column_at(const MeshSolids* s, int x, int z) {
    unsigned lx = (unsigned)(x - s->x0) & (MAP_SIZE_X - 1), lz = (unsigned)(z - s->z0) & (MAP_SIZE_Z - 1);
    if (lx >= (unsigned)s->width || lz >= (unsigned)s->depth) return 0;
    return column_word(s->bits + 2 * (lx + (unsigned)s->width * lz));
}


// The columns a block's faces and sun occlusion look at.
struct BlockColumns {
    uint64_t own, minus_x, plus_x, plus_z;
    uint64_t minus_z[9];  // [k - 1]: the column k steps toward -z (k = 1 is the -z neighbour)
    uint64_t shadow;      // bit sz: some sun probe of the block at store z sz is solid
};

__attribute__((always_inline)) inline void block_columns(const MeshSolids* s, int x, int z, BlockColumns* c) {
    const int w = s->width;
    const int lx = (x - s->x0) & (MAP_SIZE_X - 1), lz = (z - s->z0) & (MAP_SIZE_Z - 1);
    if ((unsigned)(lx - 1) < (unsigned)(w - 2) && (unsigned)(lz - 9) < (unsigned)(s->depth - 10)) {
        // Inside the window with a margin for every probe (every block of a job's own chunk).
        const uint32_t* col = s->bits + 2 * (lx + w * lz);
        c->own = column_word(col);
        c->minus_x = column_word(col - 2);
        c->plus_x = column_word(col + 2);
        c->plus_z = column_word(col + 2 * w);
#pragma GCC unroll 9
        for (int k = 1; k <= 9; k++) c->minus_z[k - 1] = column_word(col - 2 * w * k);
    } else {
        c->own = column_at(s, x, z);
        c->minus_x = column_at(s, x - 1, z);
        c->plus_x = column_at(s, x + 1, z);
        c->plus_z = column_at(s, x, z + 1);
        for (int k = 1; k <= 9; k++) c->minus_z[k - 1] = column_at(s, x, z - k);
    }
    // The sun's probe k is bit sz - k of its column; above the top layer the shifted-in zeros
    // are air. All nine at once (constant shifts), for one test per block.
    c->shadow = 0;
#pragma GCC unroll 9
    for (int k = 1; k <= 9; k++) c->shadow |= c->minus_z[k - 1] << k;
}

// The four diagonal neighbours of column (x, z) for ambient occlusion: [0] (-x, -z), [1] (+x, -z),
// [2] (-x, +z), [3] (+x, +z).
__attribute__((always_inline)) inline void diagonal_columns(const MeshSolids* s, int x, int z, uint64_t out[4]) {
    const int w = s->width;
    const int lx = (x - s->x0) & (MAP_SIZE_X - 1), lz = (z - s->z0) & (MAP_SIZE_Z - 1);
    if ((unsigned)(lx - 1) < (unsigned)(w - 2) && (unsigned)(lz - 1) < (unsigned)(s->depth - 2)) {
        const uint32_t* col = s->bits + 2 * (lx + w * lz);
        out[0] = column_word(col - 2 * w - 2);
        out[1] = column_word(col - 2 * w + 2);
        out[2] = column_word(col + 2 * w - 2);
        out[3] = column_word(col + 2 * w + 2);
    } else {
        out[0] = column_at(s, x - 1, z - 1);
        out[1] = column_at(s, x + 1, z - 1);
        out[2] = column_at(s, x - 1, z + 1);
        out[3] = column_at(s, x + 1, z + 1);
    }
}

// The faces (bits in emission order) of the block at store z `sz` whose neighbour is air. Above
// the top layer is air, so its top always shows; below the bottom counts as solid here, so the
// bottom layer never shows its bottom.
__attribute__((always_inline)) inline unsigned open_faces(const BlockColumns& c, int sz) {
    unsigned solid = (unsigned)(c.minus_z[0] >> sz & 1) | (unsigned)(c.plus_z >> sz & 1) << 1 |
                     (unsigned)(c.minus_x >> sz & 1) << 2 | (unsigned)(c.plus_x >> sz & 1) << 3 |
                     (unsigned)(c.own << 1 >> sz & 1) << 4 | (unsigned)((c.own >> 1 | 1ull << 63) >> sz & 1) << 5;
    return ~solid & 63u;
}

// Sun occlusion: blocks diagonally above toward -z, at most nine, nearer ones weigh more. From
// the column's shadow word and minus_z(k), the column k steps toward -z.
template <class MinusZ>
__attribute__((always_inline)) inline int sun_value_of(uint64_t shadow, int sz, MinusZ&& minus_z) {
    int sun = 127;
    if (!(shadow >> sz & 1)) return sun;  // most blocks see the sun
#pragma GCC unroll 9
    for (int k = 1; k <= 9; k++) sun -= (int)(minus_z(k) << k >> sz & 1) * (20 - 2 * k);
    return sun;
}
__attribute__((always_inline)) inline int sun_value(const BlockColumns& c, int sz) {
    return sun_value_of(c.shadow, sz, [&](int k) { return c.minus_z[k - 1]; });
}

// A block's channels (from its VXL colour word, blue low) in the sun, truncated as the float
// product gives them; in full sun the shade is exactly 1.
__attribute__((always_inline)) inline void sun_shaded(uint32_t colour, int sun, int* r, int* g, int* b) {
    *r = (int)(colour >> 16 & 0xFF), *g = (int)(colour >> 8 & 0xFF), *b = (int)(colour & 0xFF);
    if (sun == 127) return;
    const float shade = sun_shades[sun];
    *r = (int)((float)*r * shade), *g = (int)((float)*g * shade), *b = (int)((float)*b * shade);
}

// Walks a chunk's blocks in key order (a column's blocks are consecutive), reading the columns
// around each column once for all its blocks; keeps the highest block seen.
struct BlockWalk {
    const MeshSolids* solids;
    BlockColumns columns{};
    uint32_t column_key = ~0u;
    int x = 0, y = 0, z = 0, sz = 0, largest_y = 0;
    // Takes the block `key`; answers whether it starts a new column.
    __attribute__((always_inline)) bool next(uint32_t key) {
        x = (int)(key >> 8 & 0xFFF), z = (int)(key >> 20), sz = (int)(key & 0xFF);
        y = MAP_HEIGHT - 1 - sz;
        if (y > largest_y) largest_y = y;
        if (key >> 8 == column_key) return false;
        column_key = key >> 8;
        block_columns(solids, x, z, &columns);
        return true;
    }
};

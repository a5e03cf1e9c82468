#include "render/mesh.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"
#include "render/mesh_columns.h"

// ---- Meshing (pure, runs on the workers) ----

static int wrap(int v, int size) {
    v %= size;
    return v < 0 ? v + size : v;
}

int mesh_window_x0(int chunk_x) { return wrap(chunk_x * MAP_CHUNK_SIZE - MESH_REACH_SIDE, MAP_SIZE_X); }
int mesh_window_z0(int chunk_z) { return wrap(chunk_z * MAP_CHUNK_SIZE - MESH_REACH_SUN, MAP_SIZE_Z); }

int mesh_chunks_touched(int x, int z, int out[MAP_TOUCHED_CHUNKS_MAX][2]) {
    x = wrap(x, MAP_SIZE_X);
    z = wrap(z, MAP_SIZE_Z);
    const int cx = x / MAP_CHUNK_SIZE, cz = z / MAP_CHUNK_SIZE;
    auto between = [](int v, int from, int to) { return v >= from && v <= to; };
    // Whether the chunk at (dx, dz) from the column's own looks at the column, (rx, rz) in its
    // coordinates.
    auto reaches = [&](int dx, int dz) {
        const int rx = x % MAP_CHUNK_SIZE - dx * MAP_CHUNK_SIZE, rz = z % MAP_CHUNK_SIZE - dz * MAP_CHUNK_SIZE;
        const int last = MAP_CHUNK_SIZE - 1;
        return (between(rx, -MESH_REACH_SIDE, last + MESH_REACH_SIDE) &&
                between(rz, -MESH_REACH_SIDE, last + MESH_REACH_SIDE)) ||
               (between(rx, 0, last) && between(rz, -MESH_REACH_SUN, -1));
    };
    int n = 0;
    out[n][0] = cx;
    out[n++][1] = cz;
    for (int dz = -1; dz <= 1; dz++)
        for (int dx = -1; dx <= 1; dx++)
            if ((dx || dz) && reaches(dx, dz)) {
                out[n][0] = wrap(cx + dx, MAP_CHUNKS_X);
                out[n++][1] = wrap(cz + dz, MAP_CHUNKS_Z);
            }
    return n;
}

// The map sides are powers of two, so wrapping is a mask (also for negative offsets).
static_assert((MAP_SIZE_X & (MAP_SIZE_X - 1)) == 0 && (MAP_SIZE_Z & (MAP_SIZE_Z - 1)) == 0);

static inline int solid_at(const MeshSolids* s, int x, int y, int z) {
    if ((unsigned)y >= (unsigned)MAP_HEIGHT) return 0;
    unsigned lx = (unsigned)(x - s->x0) & (MAP_SIZE_X - 1), lz = (unsigned)(z - s->z0) & (MAP_SIZE_Z - 1);
    if (lx >= (unsigned)s->width || lz >= (unsigned)s->depth) return 0;  // the window covers every probe
    uint32_t bit = (uint32_t)(MAP_HEIGHT - 1 - y) + MAP_HEIGHT * (lx + (uint32_t)s->width * lz);
    return (s->bits[bit >> 5] >> (bit & 31)) & 1;
}

int mesh_solid(const MeshSolids* s, int x, int y, int z) { return solid_at(s, x, y, z); }

static uint32_t pack_colour(float r, float g, float b) {
    return (uint32_t)(int)r | (uint32_t)(int)g << 8 | (uint32_t)(int)b << 16 | 0xFF000000u;
}


// Ambient occlusion of one vertex looks, in the layer in front of the face, at the two side
// positions and the diagonal corner next to the vertex: their offsets from the block for every
// direction (in emission order) and vertex of the face, [side 1, side 2, corner][x, y, z]. All
// lie in the 3 x 3 columns around the block's own. `index` names each probe's column and
// height as a word of AroundWords.
static const struct AoProbes {
    int8_t v[6][4][3][3];
    uint8_t index[6][4][3];
    AoProbes();
} ao_probes;

// The 3 x 3 columns around a block's own, each also moved by one block up and down: bit sz of
// word (dy + 1) * 9 + (dz + 1) * 3 + dx + 1 is the block at offset (dx, dy, dz) from the block
// at store z sz (above the top and below the bottom the shifted-in zeros are air).
struct AroundWords {
    uint64_t w[27];
    void set(const uint64_t around[3][3]) {
        for (int dz = 0; dz < 3; dz++)
            for (int dx = 0; dx < 3; dx++) {
                const uint64_t c = around[dz][dx];
                w[dz * 3 + dx] = c >> 1;      // dy = -1: bit sz + 1
                w[9 + dz * 3 + dx] = c;       // dy = 0
                w[18 + dz * 3 + dx] = c << 1; // dy = +1: bit sz - 1
            }
    }
};

// How occluded one vertex is: 0 (open) to 3, both sides solid counting as 3 whatever the
// corner; its light is 1 - level / 4.
static inline int vertex_ao_level(const AroundWords& around, const uint8_t* probe, int sz) {
    const int side1 = (int)(around.w[probe[0]] >> sz & 1), side2 = (int)(around.w[probe[1]] >> sz & 1);
    if (side1 && side2) return 3;
    return side1 + side2 + (int)(around.w[probe[2]] >> sz & 1);
}

AoProbes::AoProbes() {
    for (int order = 0; order < 6; order++) {
        const auto& f = chunk_faces[order];
        const int normal[3] = {f.dx, f.dy, f.dz};
        const int normal_axis = f.dx ? 0 : f.dy ? 1 : 2;
        const int a = normal_axis == 0 ? 1 : 0, b = normal_axis == 2 ? 1 : 2;
        for (int vertex = 0; vertex < 4; vertex++) {
            const int8_t* c = TESSELATOR_FACE_CORNERS[f.face][vertex];
            int8_t(*p)[3] = v[order][vertex];
            for (int k = 0; k < 3; k++)
                for (int axis = 0; axis < 3; axis++) p[k][axis] = (int8_t)normal[axis];
            p[0][a] += c[a] ? 1 : -1;
            p[1][b] += c[b] ? 1 : -1;
            p[2][a] += c[a] ? 1 : -1;
            p[2][b] += c[b] ? 1 : -1;
            for (int k = 0; k < 3; k++) index[order][vertex][k] = (uint8_t)((p[k][1] + 1) * 9 + (p[k][2] + 1) * 3 + p[k][0] + 1);
        }
    }
}

constexpr int GREEDY_CELLS = MAP_CHUNK_SIZE * MAP_CHUNK_SIZE * MAP_HEIGHT;

struct GreedyMask {
    std::vector<uint32_t> cells;  // 6 directions x GREEDY_CELLS final colours, 0 = no face
    uint64_t touched[6];          // slices holding faces, per direction
    uint64_t rows[6][64];         // rows (v) holding faces, per direction and slice
    std::vector<uint16_t> faces;  // 6 directions x 64 slices x 64 rows: the faces of each row (bit u)
    uint16_t* row_faces(int order, int slice) { return &faces[((size_t)order * 64 + (size_t)slice) * 64]; }
};

static uint32_t* greedy_cell(GreedyMask* m, int order, int face, const int local[3]) {
    GreedyAxes g = greedy_axes(face);
    int u_size = axis_extent(g.u), v_size = axis_extent(g.v);
    m->touched[order] |= 1ull << local[g.normal];
    m->rows[order][local[g.normal]] |= 1ull << local[g.v];
    m->row_faces(order, local[g.normal])[local[g.v]] |= (uint16_t)(1u << local[g.u]);
    return &m->cells[(size_t)order * GREEDY_CELLS +
                     ((size_t)local[g.normal] * v_size + local[g.v]) * u_size + local[g.u]];
}

// Greedy meshing of one colour: rectangles of coplanar faces of the same final colour, straight
// into the Tesselator.
static void greedy_emit(GreedyMask* m, Tesselator* t, int chunk_x, int chunk_z, MeshFaces* faces) {
    const int origin[3] = {chunk_x * MAP_CHUNK_SIZE, 0, chunk_z * MAP_CHUNK_SIZE};
    for (int order = 0; order < 6; order++) {
        faces->first[order] = t->quad_count * 4;
        int face = chunk_faces[order].face;
        GreedyAxes g = greedy_axes(face);
        int u_size = axis_extent(g.u), v_size = axis_extent(g.v);
        for (int slice = 0; slice < 64; slice++) {
            if (!(m->touched[order] >> slice & 1)) continue;
            uint32_t* plane = &m->cells[(size_t)order * GREEDY_CELLS + (size_t)slice * v_size * u_size];
            const uint64_t rows = m->rows[order][slice];
            m->rows[order][slice] = 0;
            memset(m->row_faces(order, slice), 0, sizeof(uint16_t) * 64);
            for (int v = 0; v < v_size; v++) {
                if (!(rows >> v & 1)) continue;  // rows joined into a rectangle above are empty too
                for (int u = 0; u < u_size; u++) {
                    uint32_t colour = plane[v * u_size + u];
                    if (!colour) continue;  // face colours are never 0 (alpha is 0xFF): 0 marks "no face"
                    int w = 1;
                    while (u + w < u_size && plane[v * u_size + u + w] == colour) w++;
                    int h = 1;
                    for (; v + h < v_size; h++) {
                        bool same = true;
                        for (int k = 0; k < w && same; k++) same = plane[(v + h) * u_size + u + k] == colour;
                        if (!same) break;
                    }
                    for (int j = 0; j < h; j++) memset(&plane[(v + j) * u_size + u], 0, sizeof(uint32_t) * w);
                    int base[3], corners[4][3];
                    rect_base(face, origin[0], origin[2], slice, u, v, base);
                    rect_corners(face, base, w, h, corners);
                    int16_t coords[12];
                    for (int k = 0; k < 12; k++) coords[k] = (int16_t)corners[k / 3][k % 3];
                    tesselator_set_colour(t, colour);
                    tesselator_add(t, coords);
                    u += w - 1;
                }
            }
        }
        m->touched[order] = 0;
    }
}

// The plain mesher writes each quad's twelve int16 coordinates as three 64-bit words of four
// lanes; coordinates and corner offsets are small and positive, so adding the words adds lane by
// lane. FaceLanes::v[order] holds the corner offsets of that face in lane order.
static const struct FaceLanes {
    uint64_t v[6][3];
    FaceLanes() {
        for (int order = 0; order < 6; order++)
            for (int j = 0; j < 3; j++) {
                v[order][j] = 0;
                for (int l = 0; l < 4; l++) {
                    int i = 4 * j + l;
                    v[order][j] |= (uint64_t)TESSELATOR_FACE_CORNERS[chunk_faces[order].face][i / 3][i % 3] << 16 * l;
                }
            }
    }
} face_lanes;

// Lanes x, y, z, x | y, z, x, y | z, x, y, z of a block's corner.
__attribute__((always_inline)) static inline void corner_lanes(int x, int y, int z, uint64_t base[3]) {
    const uint64_t xyz = (uint64_t)x | (uint64_t)y << 16 | (uint64_t)z << 32;
    base[0] = xyz | xyz << 48;
    base[1] = xyz >> 16 | xyz << 32;
    base[2] = xyz >> 32 | xyz << 16;
}
// The twelve coordinates of the face of direction `order` of the block at (x, y, z) as lanes.
__attribute__((always_inline)) static inline void face_corner_lanes(int order, int x, int y, int z, uint64_t lanes[3]) {
    corner_lanes(x, y, z, lanes);
    for (int j = 0; j < 3; j++) lanes[j] += face_lanes.v[order][j];
}

// The quads of one job, collected per direction (a block adds at most one face to each) and
// joined direction by direction into the Tesselator at the end. Per worker thread, grown to the
// largest chunk seen.
struct DirectionQuads {
    std::vector<uint64_t> coord_store[6], colour_store[6];
    uint64_t* coords[6];   // three words (twelve int16) a quad
    uint64_t* colours[6];  // two words (four colour words) a quad
    int count[6];

    void start(int blocks) {
        for (int k = 0; k < 6; k++) {
            if (coord_store[k].size() < (size_t)blocks * 3) {
                coord_store[k].resize((size_t)blocks * 3);
                colour_store[k].resize((size_t)blocks * 2);
            }
            coords[k] = coord_store[k].data();
            colours[k] = colour_store[k].data();
            count[k] = 0;
        }
    }
    void add(int order, const int16_t* xyz, const uint32_t* four_colours) {
        int n = count[order]++;
        memcpy(coords[order] + 3 * n, xyz, 24);
        memcpy(colours[order] + 2 * n, four_colours, 16);
    }
    void finish(Tesselator* t, MeshFaces* faces) {
        int total = 0;
        for (int k = 0; k < 6; k++) total += count[k];
        tesselator_reserve(t, total);
        for (int k = 0; k < 6; k++) {
            faces->first[k] = t->quad_count * 4;
            memcpy((int16_t*)t->vertices + (size_t)t->quad_count * 12, coords[k], (size_t)count[k] * 24);
            memcpy(t->colours + (size_t)t->quad_count * 4, colours[k], (size_t)count[k] * 16);
            t->quad_count += count[k];
        }
    }
};

// A block of the plain mesh between its two passes: its corner, the faces it shows (bits in
// emission order) and its channels in the sun.
struct PlainBlock {
    int16_t x, y, z;
    uint8_t open, r, g, b;
};

// Faces of each direction of a set of open bits, as 16-bit counters: directions 0 to 3 in
// `low`, 4 and 5 in `high`, so that one addition per block counts them all.
static const struct FaceCounts {
    uint64_t low[64], high[64];
    FaceCounts() {
        for (int open = 0; open < 64; open++) {
            low[open] = high[open] = 0;
            for (int k = 0; k < 6; k++)
                if (open >> k & 1) (k < 4 ? low[open] : high[open]) |= 1ull << (16 * (k & 3));
        }
    }
} face_counts;

// The plain mesh in two passes over the blocks: the faces each shows and its colour in the sun
// first, counting the faces of each direction; then the quads straight into the Tesselator, each
// direction at its place.
static void mesh_plain(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t, int* max_height,
                       MeshFaces* faces) {
    thread_local std::vector<PlainBlock> shown_store;
    if (shown_store.size() < (size_t)count) shown_store.resize((size_t)count);
    PlainBlock* shown = shown_store.data();
    int n = 0;
    uint64_t low = 0, high = 0;
    BlockWalk walk{solids};
    const BlockColumns& columns = walk.columns;
    for (int i = 0; i < count; i++) {
        walk.next(blocks[i].key);
        const int x = walk.x, y = walk.y, z = walk.z, sz = walk.sz;
        const unsigned open = open_faces(columns, sz);
        if (!open) continue;
        int r, g, b;
        sun_shaded(blocks[i].colour, sun_value(columns, sz), &r, &g, &b);
        shown[n++] = {(int16_t)x, (int16_t)y, (int16_t)z, (uint8_t)open, (uint8_t)r, (uint8_t)g, (uint8_t)b};
        low += face_counts.low[open];
        high += face_counts.high[open];
    }
    int per[6];
    for (int k = 0; k < 6; k++) per[k] = (int)((k < 4 ? low >> (16 * k) : high >> (16 * (k - 4))) & 0xFFFF);
    int total = 0;
    for (int k = 0; k < 6; k++) total += per[k];
    tesselator_reserve(t, total);
    MeshFaces ranges;
    uint64_t* coords[6];   // three words (twelve int16) a quad
    uint64_t* colours[6];  // two words (four colour words) a quad
    for (int k = 0, at = t->quad_count; k < 6; k++) {
        ranges.first[k] = at * 4;
        ranges.triangles[k] = per[k] * 2;
        coords[k] = (uint64_t*)t->vertices + (size_t)at * 3;
        colours[k] = (uint64_t*)t->colours + (size_t)at * 2;
        at += per[k];
    }
    for (int i = 0; i < n; i++) {
        const PlainBlock& p = shown[i];
        uint64_t base[3];
        corner_lanes(p.x, p.y, p.z, base);
        for (unsigned open = p.open; open; open &= open - 1) {
            const int order = __builtin_ctz(open);
            const uint8_t* ch = face_channels.v[order];
            const uint64_t c = ch[p.r] | (uint32_t)ch[p.g] << 8 | (uint32_t)ch[p.b] << 16 | 0xFF000000u;
            const uint64_t pair = c | c << 32;
            uint64_t* v = coords[order];
            coords[order] += 3;
#pragma GCC unroll 3
            for (int j = 0; j < 3; j++) v[j] = base[j] + face_lanes.v[order][j];
            colours[order][0] = pair;
            colours[order][1] = pair;
            colours[order] += 2;
        }
    }
    t->quad_count += total;
    ranges.first[MESH_DIRECTIONS] = t->quad_count * 4;
    if (faces) *faces = ranges;
    *max_height = walk.largest_y + 1;
}

// The scratch of each worker thread, grown to the largest chunk seen.
static thread_local GreedyMask mesh_mask;
static thread_local DirectionQuads mesh_quads;

// One loop for each kind of mesh, so that each runs only its own code.
template <bool ao, bool greedy>
static void mesh_chunk_as(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t, int* max_height,
                          MeshFaces* faces) {
    GreedyMask& mask = mesh_mask;
    DirectionQuads& quads = mesh_quads;
    MeshFaces ranges;
    if (greedy && mask.cells.empty()) {
        mask.cells.assign((size_t)6 * GREEDY_CELLS, 0);
        mask.faces.assign((size_t)6 * 64 * 64, 0);
    }
    if (!greedy) quads.start(count);
    int chunk_x = 0, chunk_z = 0;
    BlockWalk walk{solids};
    const BlockColumns& columns = walk.columns;
    AroundWords around;  // the columns around it for ambient occlusion, once a block of it has a face
    bool around_known = false;
    for (int i = 0; i < count; i++) {
        if (walk.next(blocks[i].key)) {
            chunk_x = walk.x / MAP_CHUNK_SIZE;
            chunk_z = walk.z / MAP_CHUNK_SIZE;
            around_known = false;
        }
        const int x = walk.x, y = walk.y, z = walk.z, sz = walk.sz;
        unsigned open = open_faces(columns, sz);
        if (!open) continue;  // a coloured block buried on every side: no face, no shading

        int ri, gi, bi;
        sun_shaded(blocks[i].colour, sun_value(columns, sz), &ri, &gi, &bi);
        const float rs = (float)ri, gs = (float)gi, bs = (float)bi;
        for (; open; open &= open - 1) {
            const int order = __builtin_ctz(open);
            const auto& f = chunk_faces[order];
            if (!ao) {
                const int local[3] = {x - chunk_x * MAP_CHUNK_SIZE, y, z - chunk_z * MAP_CHUNK_SIZE};
                const uint8_t* ch = face_channels.v[order];
                *greedy_cell(&mask, order, f.face, local) = ch[ri] | (uint32_t)ch[gi] << 8 | (uint32_t)ch[bi] << 16 | 0xFF000000u;
                continue;
            }
            const float fr = rs * f.factor, fg = gs * f.factor, fb = bs * f.factor;
            if (!around_known) {
                around_known = true;
                uint64_t d[4];
                diagonal_columns(solids, x, z, d);
                const uint64_t columns_around[3][3] = {
                    {d[0], columns.minus_z[0], d[1]},
                    {columns.minus_x, columns.own, columns.plus_x},
                    {d[2], columns.plus_z, d[3]},
                };
                around.set(columns_around);
            }
            uint64_t lanes[3];
            face_corner_lanes(order, x, y, z, lanes);
            int16_t coords[12];
            memcpy(coords, lanes, sizeof coords);
            uint32_t colours[4], of_level[4];
            unsigned known = 0;  // levels whose colour is worked out (most vertices are open)
            for (int v = 0; v < 4; v++) {
                const int level = vertex_ao_level(around, ao_probes.index[order][v], sz);
                if (!(known >> level & 1)) {
                    known |= 1u << level;
                    const float a = 1.0f - 0.25f * (float)level;
                    of_level[level] = pack_colour(fr * a, fg * a, fb * a);
                }
                colours[v] = of_level[level];
            }
            quads.add(order, coords, colours);
        }
    }
    if (greedy)
        greedy_emit(&mask, t, chunk_x, chunk_z, &ranges);
    else
        quads.finish(t, &ranges);
    for (int k = 0; k < MESH_DIRECTIONS; k++)
        ranges.triangles[k] = ((k + 1 < MESH_DIRECTIONS ? ranges.first[k + 1] : t->quad_count * 4) - ranges.first[k]) / 2;
    ranges.first[MESH_DIRECTIONS] = t->quad_count * 4;
    if (faces) *faces = ranges;
    *max_height = walk.largest_y + 1;
}

static void mesh_chunk(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t, int* max_height,
                       int ao, int greedy, MeshFaces* faces) {
    if (ao)
        mesh_chunk_as<true, false>(blocks, count, solids, t, max_height, faces);
    else if (greedy)
        mesh_chunk_as<false, true>(blocks, count, solids, t, max_height, faces);
    else
        mesh_plain(blocks, count, solids, t, max_height, faces);
}

void mesh_generate(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t, int* max_height,
                    int ao, int greedy, MeshFaces* faces) {
    mesh_chunk(blocks, count, solids, t, max_height, ao, greedy, faces);
}

void mesh_overview(const VxlBlock* blocks, int count, int chunk_x, int chunk_z, uint8_t* image) {
    memset(image, 0, MESH_OVERVIEW_BYTES);
    for (int i = count - 1; i >= 0; i--) {
        uint32_t key = blocks[i].key, colour = blocks[i].colour;
        int x = (int)(key >> 8 & 0xFFF), z = (int)(key >> 20);
        int lx = x - chunk_x * MAP_CHUNK_SIZE, lz = z - chunk_z * MAP_CHUNK_SIZE;
        if (lx < 0 || lx >= MAP_CHUNK_SIZE || lz < 0 || lz >= MAP_CHUNK_SIZE) continue;
        uint8_t* p = image + (lz * MAP_CHUNK_SIZE + lx) * 4;
        if (x % 64 == 0 || z % 64 == 0) {
            p[0] = p[1] = p[2] = p[3] = 0xFF;
        } else {
            p[0] = (uint8_t)(colour >> 16);
            p[1] = (uint8_t)(colour >> 8);
            p[2] = (uint8_t)colour;
            p[3] = 0xFF;
        }
    }
}


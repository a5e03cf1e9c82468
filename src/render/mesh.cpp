#include "render/mesh.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"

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

// The faces in emission order: the neighbour that must be air and the shading factor.
static const struct {
    int face;
    int dx, dy, dz;
    float factor;
} chunk_faces[6] = {
    {4, 0, 0, -1, 0.875f}, {5, 0, 0, 1, 0.625f}, {0, -1, 0, 0, 0.75f},
    {1, 1, 0, 0, 0.75f},   {3, 0, 1, 0, 1.0f},   {2, 0, -1, 0, 0.5f},
};

// S / 127 for every sun value S, as the single-precision division gives it.
static const struct SunShades {
    float v[128];
    SunShades() {
        for (int i = 0; i < 128; i++) v[i] = (float)i / 127.0f;
    }
    float operator[](int i) const { return v[i]; }
} sun_shades;

// trunc(c * factor) of every channel value c for each face factor, as the float product gives it.
static const struct FaceChannels {
    uint8_t v[6][256];
    FaceChannels();
} face_channels;

static uint32_t pack_colour(float r, float g, float b) {
    return (uint32_t)(int)r | (uint32_t)(int)g << 8 | (uint32_t)(int)b << 16 | 0xFF000000u;
}

FaceChannels::FaceChannels() {
    for (int order = 0; order < 6; order++)
        for (int c = 0; c < 256; c++) v[order][c] = (uint8_t)(int)((float)c * chunk_faces[order].factor);
}

// Ambient occlusion of one vertex looks, in the layer in front of the face, at the two side
// positions and the diagonal corner next to the vertex: their offsets from the block for every
// direction (in emission order) and vertex of the face, [side 1, side 2, corner][x, y, z]. All
// lie in the 3 x 3 columns around the block's own.
static const struct AoProbes {
    int8_t v[6][4][3][3];
    AoProbes();
} ao_probes;

// Whether the block at offset (dx, dy, dz) from a block at store z `sz` is solid, from the 3 x 3
// columns around it ([dz + 1][dx + 1]); above the top and below the bottom is air.
static inline int around_solid(const uint64_t around[3][3], const int8_t* d, int sz) {
    const int bit = sz - d[1];
    return (unsigned)bit < 64u ? (int)(around[d[2] + 1][d[0] + 1] >> bit & 1) : 0;
}

static inline float vertex_ao(const uint64_t around[3][3], const int8_t (*probe)[3], int sz) {
    const int side1 = around_solid(around, probe[0], sz), side2 = around_solid(around, probe[1], sz);
    if (side1 && side2) return 0.25f;
    return 1.0f - 0.25f * (float)(side1 + side2 + around_solid(around, probe[2], sz));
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
        }
    }
}

// Greedy meshing collects the final face colours per direction into slices of the chunk and joins
// equal neighbours into rectangles. Per direction: the normal axis, the slice axis extent and
// the two plane axes (u, v) in block axes.
struct GreedyAxes {
    int normal, u, v;
};
static GreedyAxes greedy_axes(int face) {
    switch (face) {
        case 0:
        case 1: return {0, 2, 1};  // x faces: plane (z, y)
        case 2:
        case 3: return {1, 0, 2};  // y faces: plane (x, z)
        default: return {2, 0, 1}; // z faces: plane (x, y)
    }
}
static int axis_extent(int axis) { return axis == 1 ? MAP_HEIGHT : MAP_CHUNK_SIZE; }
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

// The minimum corner of the rectangle at (u, v) of slice `slice` of direction `face` in the chunk
// whose minimum corner is (x0, 0, z0), and the four corners of a w x h rectangle from there, in
// the face's vertex order.
static void rect_base(int face, int x0, int z0, int slice, int u, int v, int base[3]) {
    const GreedyAxes g = greedy_axes(face);
    const int origin[3] = {x0, 0, z0};
    base[g.normal] = origin[g.normal] + slice;
    base[g.u] = origin[g.u] + u;
    base[g.v] = origin[g.v] + v;
}
static void rect_corners(int face, const int base[3], int w, int h, int out[4][3]) {
    const GreedyAxes g = greedy_axes(face);
    int size[3];
    size[g.normal] = 1;
    size[g.u] = w;
    size[g.v] = h;
    for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++) out[k][a] = base[a] + TESSELATOR_FACE_CORNERS[face][k][a] * size[a];
}

// One rectangle of a joined mesh: its faces, where their colours wait to go into the texture, and
// the quads it became.
struct JoinedRect {
    int order, face, w, h;
    int base[3];     // the rectangle's minimum corner in block coordinates
    size_t colours;  // w x h colours, row by row, in JoinedScratch::colours
    int first_quad, quads;
};
struct JoinedScratch {
    std::vector<JoinedRect> rects;
    std::vector<uint32_t> colours;
    std::vector<int> order;
};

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

// One 64-block column of the window as a word: bit (63 - y) is the block at height y.
static_assert(MAP_HEIGHT == 64, "one column is one 64-bit word");
static_assert(std::endian::native == std::endian::little, "columns and vertex lanes are read as little-endian words");
static inline uint64_t column_word(const uint32_t* column) {
    uint64_t c;
    memcpy(&c, column, sizeof c);
    return c;
}

// The column of map position (x, z) in the window, through the wrapping solid test's rules.
static uint64_t column_at(const MeshSolids* s, int x, int z) {
    unsigned lx = (unsigned)(x - s->x0) & (MAP_SIZE_X - 1), lz = (unsigned)(z - s->z0) & (MAP_SIZE_Z - 1);
    if (lx >= (unsigned)s->width || lz >= (unsigned)s->depth) return 0;
    return column_word(s->bits + 2 * (lx + (unsigned)s->width * lz));
}

// ---- Joined meshes ----
// A corner of one rectangle that lies inside an edge of another (a T-junction) would leave a
// hairline crack between them: the rasterizer snaps the corner to its pixel grid, and the long
// edge passes beside it. So every edge takes the rectangle corners that lie on it as vertices of
// its own. Along a chunk's sides those are partly the neighbouring chunk's corners, which a job
// cannot see; so the faces are cut into rectangles by a rule under which every rectangle that
// touches a side of its chunk depends only on the faces next to that side, and each job works out
// the neighbours' corners on its sides from the solid columns around it.

// Calls emit(u, v, w, h) for the rectangles of one slice whose faces are the bits of rows[v] (bit
// u = the face in column u). The side columns (u = 0 and 15) are cut into runs along v, each run
// growing toward the other side over the columns that hold faces all along it (a run from side
// to side also taking the other side's run when that is the same run); but where v too ends at
// the chunk's sides (the top and bottom faces), a run that reaches the first or last row stays in
// its column. The faces left between them are cut row by row into runs along u, a run joining the
// one of the row before only when it is the same run. So a rectangle's corners on a side of the
// chunk are where the runs of the faces next to that side begin and end.
template <class Emit>
static void joined_decompose(const uint16_t* rows, uint64_t used, int v_size, Emit&& emit) {
    constexpr int LAST = MAP_CHUNK_SIZE - 1;
    const bool sided = v_size == MAP_CHUNK_SIZE;
    uint16_t left[64];
    memcpy(left, rows, sizeof(uint16_t) * (size_t)v_size);
    // The faces by column (bit v: the face of row v), as given and as still left.
    uint64_t given[MAP_CHUNK_SIZE] = {};
    for (uint64_t m = used; m; m &= m - 1) {
        const int v = __builtin_ctzll(m);
        for (unsigned r = rows[v]; r; r &= r - 1) given[__builtin_ctz(r)] |= 1ull << v;
    }
    uint64_t open[MAP_CHUNK_SIZE];
    memcpy(open, given, sizeof open);
    auto given_at = [&](int u, int v) { return v >= 0 && v < v_size && (given[u] >> v & 1); };
    for (int column : {0, LAST})
        for (uint64_t runs = open[column]; runs;) {
            const int start = __builtin_ctzll(runs);
            const uint64_t from_start = runs >> start;
            const int length = ~from_start ? __builtin_ctzll(~from_start) : 64 - start;
            const int v = start + length;
            const uint64_t run = (length == 64 ? ~0ull : (1ull << length) - 1) << start;
            runs &= ~run;
            int from = column, to = column;  // the columns taken, inclusive
            if (!sided || (start > 0 && v < v_size)) {
                const int step = column == 0 ? 1 : -1;
                auto full = [&](int u) { return (open[u] & run) == run; };
                int u = column + step;
                while (u >= 1 && u < LAST && full(u)) u += step;
                // Across the whole chunk only onto the same run of the other side's column.
                if (column == 0 && u == LAST && full(LAST) && !given_at(LAST, start - 1) && !given_at(LAST, v))
                    u = LAST + 1;
                (column == 0 ? to : from) = u - step;
            }
            for (int c = from; c <= to; c++) open[c] &= ~run;
            const uint16_t taken = (uint16_t)(((1u << (to - from + 1)) - 1) << from);
            for (int k = start; k < v; k++) left[k] &= (uint16_t)~taken;
            emit(from, start, to - from + 1, v - start);
        }
    // Every run of the row before is open; a row like the one before changes nothing, so only
    // the rows holding faces and those right after them are looked at.
    int open_start[MAP_CHUNK_SIZE] = {};  // by first column: the row it began in
    unsigned before = 0;
    auto next_row = [&](int v, unsigned row) {
        if (row == before) return;
        auto same_run = [](unsigned bits, int a, int length) {
            const unsigned run = ((1u << length) - 1) << a;
            return (bits & run) == run && !(bits >> (a - 1) & 1) && !(bits >> (a + length) & 1);
        };
        for (unsigned starts = before & ~(before << 1); starts; starts &= starts - 1) {
            const int a = __builtin_ctz(starts), length = __builtin_ctz(~(before >> a));
            if (!same_run(row, a, length)) emit(a, open_start[a], length, v - open_start[a]);
        }
        for (unsigned starts = row & ~(row << 1); starts; starts &= starts - 1) {
            const int a = __builtin_ctz(starts), length = __builtin_ctz(~(row >> a));
            if (!same_run(before, a, length)) open_start[a] = v;
        }
        before = row;
    };
    uint64_t remaining = 0;
    for (uint64_t m = used; m; m &= m - 1) remaining |= (uint64_t)(left[__builtin_ctzll(m)] != 0) << __builtin_ctzll(m);
    for (uint64_t m = remaining | remaining << 1; m; m &= m - 1) {
        const int v = __builtin_ctzll(m);
        if (v >= v_size) break;
        next_row(v, left[v]);
    }
    next_row(v_size, 0);
}

// The block corners of one chunk (chunk-relative x and z 0..16, y 0..64) that are a corner of
// some rectangle, its own or a neighbour's.
struct CornerMarks {
    static constexpr int NX = MAP_CHUNK_SIZE + 1, NY = MAP_HEIGHT + 1;
    uint64_t bits[(NX * NY * NX + 63) / 64];
    static int index(int lx, int y, int lz) { return (lz * NX + lx) * NY + y; }
    void set(int lx, int y, int lz) {
        int i = index(lx, y, lz);
        bits[i >> 6] |= 1ull << (i & 63);
    }
    bool get(int lx, int y, int lz) const {
        int i = index(lx, y, lz);
        return bits[i >> 6] >> (i & 63) & 1;
    }
};

// The corners of the rectangle (u, v, w, h) of slice `slice` (all in the coordinates of the
// chunk whose minimum corner is (x0, 0, z0)) that lie on the box of the chunk at (ax, az), marked.
static inline void mark_corners(CornerMarks* marks, int face, int x0, int z0, int slice, int u, int v, int w, int h,
                                int ax, int az) {
    // In the chunk-relative coordinates of the box: the plane of the faces (a positive face lies
    // on the far side of its blocks) and the rectangle's extent on the two axes in it.
    const GreedyAxes g = greedy_axes(face);
    int lo[3], hi[3];
    const int origin[3] = {x0 - ax, 0, z0 - az};
    lo[g.normal] = hi[g.normal] = origin[g.normal] + slice + (face & 1);
    lo[g.u] = origin[g.u] + u;
    hi[g.u] = lo[g.u] + w;
    lo[g.v] = origin[g.v] + v;
    hi[g.v] = lo[g.v] + h;
    for (int lx : {lo[0], hi[0]}) {
        if (lx < 0 || lx > MAP_CHUNK_SIZE) continue;
        for (int lz : {lo[2], hi[2]}) {
            if (lz < 0 || lz > MAP_CHUNK_SIZE) continue;
            marks->set(lx, lo[1], lz);
            marks->set(lx, hi[1], lz);
        }
    }
}

// Faces of direction `order` of a solid column (bit 63 - y = height y), from the solid columns
// of the window, by the mesher's rules.
static uint64_t column_faces(const MeshSolids* s, int order, int x, int z) {
    const uint64_t own = column_at(s, x, z);
    switch (order) {
        case 0: return own & ~column_at(s, x, z - 1);
        case 1: return own & ~column_at(s, x, z + 1);
        case 2: return own & ~column_at(s, x - 1, z);
        case 3: return own & ~column_at(s, x + 1, z);
        case 4: return own & ~(own << 1);
        default: return own & ~(own >> 1) & ~(1ull << 63);
    }
}

struct JoinedSlices {
    uint16_t rows[64][64];  // [slice][v], bit u
    uint64_t used[64];      // [slice], bit v: rows holding faces
    uint64_t touched;
};

// Marks the corners that the eight neighbouring chunks' rectangles put on the box of the chunk at
// (ax, az): those of the rectangles holding faces of the columns next to the box, which by the
// cutting rule are what they are in the neighbour's own mesh.
static void mark_neighbour_corners(const MeshSolids* s, int ax, int az, CornerMarks* marks) {
    thread_local JoinedSlices slices;
    for (int cz = -1; cz <= 1; cz++)
        for (int cx = -1; cx <= 1; cx++) {
            if (!cx && !cz) continue;
            const int x0 = ax + cx * MAP_CHUNK_SIZE, z0 = az + cz * MAP_CHUNK_SIZE;
            // The neighbour's columns next to the box, with their faces of every direction.
            const int x_from = cx < 0 ? MAP_CHUNK_SIZE - 1 : 0, x_to = cx ? x_from : MAP_CHUNK_SIZE - 1;
            const int z_from = cz < 0 ? MAP_CHUNK_SIZE - 1 : 0, z_to = cz ? z_from : MAP_CHUNK_SIZE - 1;
            struct Border {
                int lx, lz;
                uint64_t faces[6];
            } border[MAP_CHUNK_SIZE];
            int columns = 0;
            for (int lz = z_from; lz <= z_to; lz++)
                for (int lx = x_from; lx <= x_to; lx++) {
                    Border& b = border[columns++];
                    b.lx = lx;
                    b.lz = lz;
                    for (int order = 0; order < 6; order++) b.faces[order] = column_faces(s, order, x0 + lx, z0 + lz);
                }
            for (int order = 0; order < 6; order++) {
                // Faces whose plane lies beyond the box (the far side of the columns next to it)
                // put no corner on it.
                if ((order == 0 && cz < 0) || (order == 1 && cz > 0) || (order == 2 && cx < 0) || (order == 3 && cx > 0))
                    continue;
                const int face = chunk_faces[order].face;
                const GreedyAxes g = greedy_axes(face);
                slices.touched = 0;
                for (int k = 0; k < columns; k++)
                    for (uint64_t f = border[k].faces[order]; f; f &= f - 1) {
                        const int c[3] = {border[k].lx, MAP_HEIGHT - 1 - __builtin_ctzll(f), border[k].lz};
                        if (!(slices.touched >> c[g.normal] & 1)) {
                            slices.touched |= 1ull << c[g.normal];
                            memset(slices.rows[c[g.normal]], 0, sizeof slices.rows[0]);
                            slices.used[c[g.normal]] = 0;
                        }
                        slices.rows[c[g.normal]][c[g.v]] |= (uint16_t)(1u << c[g.u]);
                        slices.used[c[g.normal]] |= 1ull << c[g.v];
                    }
                for (uint64_t t = slices.touched; t; t &= t - 1) {
                    const int slice = __builtin_ctzll(t);
                    joined_decompose(slices.rows[slice], slices.used[slice], axis_extent(g.v), [&](int u, int v, int w, int h) {
                        mark_corners(marks, face, x0, z0, slice, u, v, w, h, ax, az);
                    });
                }
            }
        }
}

// The joined mesh's rectangles from the faces collected in `m`, with their colours, and the
// corners of every rectangle on or in the chunk, its own and its neighbours'.
static void joined_rects(GreedyMask* m, const MeshSolids* s, int chunk_x, int chunk_z, JoinedScratch* joined,
                         CornerMarks* marks) {
    const int x0 = chunk_x * MAP_CHUNK_SIZE, z0 = chunk_z * MAP_CHUNK_SIZE;
    memset(marks->bits, 0, sizeof marks->bits);
    uint16_t rows[64];
    for (int order = 0; order < 6; order++) {
        const int face = chunk_faces[order].face;
        const GreedyAxes g = greedy_axes(face);
        const int u_size = axis_extent(g.u), v_size = axis_extent(g.v);
        for (int slice = 0; slice < 64; slice++) {
            if (!(m->touched[order] >> slice & 1)) continue;
            uint32_t* plane = &m->cells[(size_t)order * GREEDY_CELLS + (size_t)slice * v_size * u_size];
            const uint64_t used = m->rows[order][slice];
            m->rows[order][slice] = 0;
            uint16_t* faces = m->row_faces(order, slice);
            for (int v = 0; v < v_size; v++) {
                rows[v] = used >> v & 1 ? faces[v] : 0;
                faces[v] = 0;
            }
            joined_decompose(rows, used, v_size, [&](int u, int v, int w, int h) {
                JoinedRect r{order, face, w, h, {}, joined->colours.size(), 0, 0};
                rect_base(face, x0, z0, slice, u, v, r.base);
                for (int j = 0; j < h; j++) {
                    uint32_t* row = &plane[(v + j) * u_size + u];
                    joined->colours.insert(joined->colours.end(), row, row + w);
                    memset(row, 0, sizeof(uint32_t) * w);
                }
                joined->rects.push_back(r);
                mark_corners(marks, face, x0, z0, slice, u, v, w, h, x0, z0);
            });
        }
        m->touched[order] = 0;
    }
    mark_neighbour_corners(s, x0, z0, marks);
}

// The joined rectangles into the Tesselator, direction by direction. An edge takes the marked
// corners on it as vertices, and a rectangle with such vertices is cut into triangles (each
// stored as a quad whose last vertex repeats the third).
static void joined_emit(JoinedScratch* joined, const CornerMarks& marks, Tesselator* t, int chunk_x, int chunk_z,
                        MeshFaces* faces) {
    const int ox = chunk_x * MAP_CHUNK_SIZE, oz = chunk_z * MAP_CHUNK_SIZE;
    int order = 0;
    faces->first[0] = t->quad_count * 4;
    struct Point {
        int16_t p[3];
    };
    thread_local std::vector<Point> polygon;
    for (int k = 0; k < MESH_DIRECTIONS; k++) faces->triangles[k] = 0;
    auto add_triangle = [&](int a, int b, int c) {
        faces->triangles[order]++;
        int16_t coords[12];
        const int corner[4] = {a, b, c, c};
        for (int k = 0; k < 4; k++) memcpy(&coords[3 * k], polygon[(size_t)corner[k]].p, sizeof(int16_t) * 3);
        tesselator_add(t, coords);
    };
    auto add_quad = [&](int a, int b, int c, int d) {
        faces->triangles[order] += 2;
        int16_t coords[12];
        const int corner[4] = {a, b, c, d};
        for (int k = 0; k < 4; k++) memcpy(&coords[3 * k], polygon[(size_t)corner[k]].p, sizeof(int16_t) * 3);
        tesselator_add(t, coords);
    };
    int corner_at[5];
    for (JoinedRect& r : joined->rects) {
        while (order < r.order) faces->first[++order] = t->quad_count * 4;
        r.first_quad = t->quad_count;
        polygon.clear();
        int corners[4][3];
        rect_corners(r.face, r.base, r.w, r.h, corners);
        for (int k = 0; k < 4; k++) {
            const int* a = corners[k];
            const int* b = corners[(k + 1) & 3];
            corner_at[k] = (int)polygon.size();
            polygon.push_back({{(int16_t)a[0], (int16_t)a[1], (int16_t)a[2]}});
            const int axis = a[0] != b[0] ? 0 : a[1] != b[1] ? 1 : 2;
            const int step = b[axis] > a[axis] ? 1 : -1, length = (b[axis] - a[axis]) * step;
            int q[3] = {a[0], a[1], a[2]};
            for (int i = 1; i < length; i++) {
                q[axis] = a[axis] + i * step;
                if (marks.get(q[0] - ox, q[1], q[2] - oz)) polygon.push_back({{(int16_t)q[0], (int16_t)q[1], (int16_t)q[2]}});
            }
        }
        if (polygon.size() == 4) {
            add_quad(0, 1, 2, 3);
        } else {
            // Two opposite edges (those with more vertices) are zipped together with quads whose
            // sides lie on them; the vertices of the other two edges are fanned from the nearest
            // vertex on the rails.
            const int n = (int)polygon.size();
            corner_at[4] = n;
            auto inner = [&](int k) { return corner_at[(k & 3) + 1] - corner_at[k & 3] - 1; };
            const int s0 = inner(0) + inner(2) >= inner(1) + inner(3) ? 0 : 1;
            // Bottom rail B_0 .. B_m from corner s0 to s0 + 1 in ring order; top rail L_0 .. L_n from
            // corner s0 + 3 back to s0 + 2 (ring order reversed); sides between them.
            auto ring_at = [&](int i) { return ((i % n) + n) % n; };
            const int b0 = corner_at[s0], m = inner(s0) + 1;
            const int l0 = corner_at[(s0 + 3) & 3], top = inner(s0 + 2) + 1;
            auto B = [&](int i) { return ring_at(b0 + i); };
            auto L = [&](int j) { return ring_at(l0 - j); };
            const int right = inner(s0 + 1), left = inner(s0 + 3);
            int bi0 = 0, bi1 = m, tj0 = 0, tj1 = top;
            if (left) {  // L_0, the left side's vertices, B_0, fanned from B_1 or L_1
                const int apex = m >= 2 ? B(1) : L(1);
                if (m >= 2) bi0 = 1; else tj0 = 1;
                for (int k = 0; k <= left; k++) {
                    const int p = ring_at(l0 + k), q = ring_at(l0 + k + 1);
                    if (m >= 2) add_triangle(p, q, apex); else add_triangle(apex, p, q);
                }
            }
            if (right) {  // B_m, the right side's vertices, L_top, fanned from B_(m-1) or L_(top-1)
                const bool from_bottom = m >= 2;
                const int apex = from_bottom ? B(m - 1) : L(top - 1);
                if (from_bottom) bi1 = m - 1; else tj1 = top - 1;
                for (int k = 0; k <= right; k++) {
                    const int p = ring_at(b0 + m + k), q = ring_at(b0 + m + k + 1);
                    if (from_bottom) add_triangle(apex, p, q); else add_triangle(p, q, apex);
                }
            }
            int i = bi0, j = tj0;
            while (i < bi1 || j < tj1) {
                if (i < bi1 && j < tj1) {
                    add_quad(B(i), B(i + 1), L(j + 1), L(j));
                    i++, j++;
                } else if (i < bi1) {
                    add_triangle(B(i), B(i + 1), L(j));
                    i++;
                } else {
                    add_triangle(B(i), L(j + 1), L(j));
                    j++;
                }
            }
        }
        r.quads = t->quad_count - r.first_quad;
    }
    while (order < MESH_DIRECTIONS - 1) faces->first[++order] = t->quad_count * 4;
}

// The columns a block's faces and sun occlusion look at.
struct BlockColumns {
    uint64_t own, minus_x, plus_x, plus_z;
    uint64_t minus_z[9];  // [k - 1]: the column k steps toward -z (k = 1 is the -z neighbour)
};

__attribute__((always_inline)) static inline void block_columns(const MeshSolids* s, int x, int z, BlockColumns* c) {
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
}

// The faces (bits in emission order) of the block at store z `sz` whose neighbour is air. Above
// the top layer is air, so its top always shows; below the bottom counts as solid here, so the
// bottom layer never shows its bottom.
__attribute__((always_inline)) static inline unsigned open_faces(const BlockColumns& c, int sz) {
    unsigned solid = (unsigned)(c.minus_z[0] >> sz & 1) | (unsigned)(c.plus_z >> sz & 1) << 1 |
                     (unsigned)(c.minus_x >> sz & 1) << 2 | (unsigned)(c.plus_x >> sz & 1) << 3 |
                     (unsigned)(c.own << 1 >> sz & 1) << 4 | (unsigned)((c.own >> 1 | 1ull << 63) >> sz & 1) << 5;
    return ~solid & 63u;
}

// Sun occlusion: blocks diagonally above toward -z, at most nine, nearer ones weigh more. The
// probe k is bit sz - k of its column; above the top layer the shifted-in zeros are air.
__attribute__((always_inline)) static inline int sun_value(const BlockColumns& c, int sz) {
    int sun = 127;
    // Most blocks see the sun: all nine probes at once first (constant shifts, one test).
    uint64_t shadow = 0;
#pragma GCC unroll 9
    for (int k = 1; k <= 9; k++) shadow |= c.minus_z[k - 1] << k;
    if (!(shadow >> sz & 1)) return sun;
#pragma GCC unroll 9
    for (int k = 1; k <= 9; k++) sun -= (int)(c.minus_z[k - 1] << k >> sz & 1) * (20 - 2 * k);
    return sun;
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

__attribute__((always_inline)) static inline void emit_plain_faces(DirectionQuads* q, unsigned open, int x, int y, int z, int ri, int gi, int bi) {
    // Lanes x, y, z, x | y, z, x, y | z, x, y, z of the block's corner.
    const uint64_t xyz = (uint64_t)x | (uint64_t)y << 16 | (uint64_t)z << 32;
    const uint64_t base[3] = {xyz | xyz << 48, xyz >> 16 | xyz << 32, xyz >> 32 | xyz << 16};
    for (; open; open &= open - 1) {
        const int order = __builtin_ctz(open);
        const uint8_t* ch = face_channels.v[order];
        const uint64_t c = ch[ri] | (uint32_t)ch[gi] << 8 | (uint32_t)ch[bi] << 16 | 0xFF000000u;
        const uint64_t pair = c | c << 32;
        const int n = q->count[order]++;
        uint64_t* v = q->coords[order] + 3 * n;
        uint64_t* col = q->colours[order] + 2 * n;
#pragma GCC unroll 3
        for (int j = 0; j < 3; j++) v[j] = base[j] + face_lanes.v[order][j];
        col[0] = pair;
        col[1] = pair;
    }
}

// The scratch of each worker thread, grown to the largest chunk seen.
static thread_local GreedyMask mesh_mask;
static thread_local DirectionQuads mesh_quads;

// One loop for each kind of mesh, so that each runs only its own code.
template <bool ao, bool greedy>
static void mesh_chunk_as(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t, int* max_height,
                          MeshFaces* faces, JoinedScratch* joined) {
    GreedyMask& mask = mesh_mask;
    DirectionQuads& quads = mesh_quads;
    MeshFaces ranges;
    if (greedy && mask.cells.empty()) {
        mask.cells.assign((size_t)6 * GREEDY_CELLS, 0);
        mask.faces.assign((size_t)6 * 64 * 64, 0);
    }
    if (!greedy) quads.start(count);
    int largest_y = 0;
    int chunk_x = 0, chunk_z = 0;
    for (int i = 0; i < count; i++) {
        uint32_t key = blocks[i].key;
        const int x = (int)(key >> 8 & 0xFFF), z = (int)(key >> 20), sz = (int)(key & 0xFF);
        const int y = MAP_HEIGHT - 1 - sz;
        if (y > largest_y) largest_y = y;
        chunk_x = x / MAP_CHUNK_SIZE;
        chunk_z = z / MAP_CHUNK_SIZE;

        BlockColumns columns;
        block_columns(solids, x, z, &columns);
        unsigned open = open_faces(columns, sz);
        if (!open) continue;  // a coloured block buried on every side: no face, no shading

        uint32_t colour = blocks[i].colour;
        int r = colour >> 16 & 0xFF, g = colour >> 8 & 0xFF, b = colour & 0xFF;
        int ri = r, gi = g, bi = b;  // in full sun the shade is exactly 1
        const int sun = sun_value(columns, sz);
        if (sun != 127) {
            const float shade = sun_shades[sun];
            ri = (int)((float)r * shade), gi = (int)((float)g * shade), bi = (int)((float)b * shade);
        }
        if (!ao && !greedy) {
            emit_plain_faces(&quads, open, x, y, z, ri, gi, bi);
            continue;
        }
        const float rs = (float)ri, gs = (float)gi, bs = (float)bi;
        uint64_t around[3][3];  // the columns around the block for ambient occlusion, once it has a face
        bool around_known = false;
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
                around[0][0] = column_at(solids, x - 1, z - 1);
                around[0][1] = columns.minus_z[0];
                around[0][2] = column_at(solids, x + 1, z - 1);
                around[1][0] = columns.minus_x;
                around[1][1] = columns.own;
                around[1][2] = columns.plus_x;
                around[2][0] = column_at(solids, x - 1, z + 1);
                around[2][1] = columns.plus_z;
                around[2][2] = column_at(solids, x + 1, z + 1);
            }
            int16_t coords[12];
            uint32_t colours[4];
            for (int v = 0; v < 4; v++) {
                const int8_t* c = TESSELATOR_FACE_CORNERS[f.face][v];
                coords[v * 3] = (int16_t)(x + c[0]);
                coords[v * 3 + 1] = (int16_t)(y + c[1]);
                coords[v * 3 + 2] = (int16_t)(z + c[2]);
                const float a = vertex_ao(around, ao_probes.v[order][v], sz);
                colours[v] = pack_colour(fr * a, fg * a, fb * a);
            }
            quads.add(order, coords, colours);
        }
    }
    if (joined) {
        thread_local CornerMarks marks;
        joined_rects(&mask, solids, chunk_x, chunk_z, joined, &marks);
        tesselator_set_colour(t, 0xFFFFFFFFu);  // white: the texture gives the colour
        joined_emit(joined, marks, t, chunk_x, chunk_z, &ranges);
    } else {
        if (greedy)
            greedy_emit(&mask, t, chunk_x, chunk_z, &ranges);
        else
            quads.finish(t, &ranges);
        for (int k = 0; k < MESH_DIRECTIONS; k++)
            ranges.triangles[k] = ((k + 1 < MESH_DIRECTIONS ? ranges.first[k + 1] : t->quad_count * 4) - ranges.first[k]) / 2;
    }
    ranges.first[MESH_DIRECTIONS] = t->quad_count * 4;
    if (faces) *faces = ranges;
    *max_height = largest_y + 1;
}

static void mesh_chunk(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t, int* max_height,
                       int ao, int greedy, MeshFaces* faces, JoinedScratch* joined) {
    if (ao)
        mesh_chunk_as<true, false>(blocks, count, solids, t, max_height, faces, joined);
    else if (greedy || joined)
        mesh_chunk_as<false, true>(blocks, count, solids, t, max_height, faces, joined);
    else
        mesh_chunk_as<false, false>(blocks, count, solids, t, max_height, faces, joined);
}

void mesh_generate(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t, int* max_height,
                    int ao, int greedy, MeshFaces* faces) {
    mesh_chunk(blocks, count, solids, t, max_height, ao, greedy, faces, nullptr);
}

void mesh_generate_joined(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t,
                           int* max_height, MeshFaces* faces, MeshTexture* texture) {
    thread_local JoinedScratch joined;
    joined.rects.clear();
    joined.colours.clear();
    mesh_chunk(blocks, count, solids, t, max_height, 0, 1, faces, &joined);
    // Each rectangle's texels with a border of one more texel around them that repeats its edge
    // texels: the texture coordinates are interpolated in floats, and a sample that falls just
    // outside the rectangle (at a pixel on the quad's very edge) takes the edge face's colour, not
    // a neighbouring rectangle's. Tallest rectangles first, left to right in shelves as tall as
    // the first of each.
    std::vector<int>& order = joined.order;
    order.resize(joined.rects.size());
    int first_of_height[MAP_HEIGHT + 2] = {};  // counted by height, then where each height starts
    for (const JoinedRect& r : joined.rects) first_of_height[r.h]++;
    for (int h = MAP_HEIGHT, at = 0; h >= 1; h--) {
        const int n = first_of_height[h];
        first_of_height[h] = at;
        at += n;
    }
    for (size_t i = 0; i < joined.rects.size(); i++) order[(size_t)first_of_height[joined.rects[i].h]++] = (int)i;
    struct Place {
        int x, y;
    };
    std::vector<Place> at(joined.rects.size());
    int shelf_x = 0, shelf_y = 0, shelf_h = 0;
    for (int i : order) {
        const JoinedRect& r = joined.rects[i];
        const int w = r.w + 2, h = r.h + 2;
        if (shelf_x + w > MESH_TEXTURE_WIDTH) {
            shelf_y += shelf_h;
            shelf_x = 0;
            shelf_h = 0;
        }
        if (!shelf_h) shelf_h = h;
        at[i] = {shelf_x, shelf_y};
        shelf_x += w;
    }
    const int used = std::max(1, shelf_y + shelf_h);
    const int width = MESH_TEXTURE_WIDTH, height = used;
    texture->width = width;
    texture->height = height;
    texture->texels = (uint32_t*)calloc((size_t)width * height, sizeof(uint32_t));
    texture->texcoords = (float*)malloc(sizeof(float) * 8 * (size_t)std::max(1, t->quad_count));
    CHECK_ALLOCATION(texture->texels);
    CHECK_ALLOCATION(texture->texcoords);
    for (size_t i = 0; i < joined.rects.size(); i++) {
        const JoinedRect& r = joined.rects[i];
        for (int j = -1; j <= r.h; j++) {
            const uint32_t* from = &joined.colours[r.colours + (size_t)std::clamp(j, 0, r.h - 1) * r.w];
            uint32_t* to = &texture->texels[(size_t)(at[i].y + 1 + j) * width + at[i].x];
            to[0] = from[0];
            memcpy(to + 1, from, sizeof(uint32_t) * r.w);
            to[r.w + 1] = from[r.w - 1];
        }
        // Each vertex at its place in the rectangle's texels.
        const GreedyAxes g = greedy_axes(r.face);
        const int16_t* vertex = (const int16_t*)t->vertices + (size_t)r.first_quad * 12;
        float* tc = &texture->texcoords[(size_t)r.first_quad * 8];
        for (int k = 0; k < 4 * r.quads; k++) {
            tc[2 * k] = (float)(at[i].x + 1 + vertex[3 * k + g.u] - r.base[g.u]) / (float)width;
            tc[2 * k + 1] = (float)(at[i].y + 1 + vertex[3 * k + g.v] - r.base[g.v]) / (float)height;
        }
    }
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


#include "render/chunk.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/channel.h"
#include "core/config.h"
#include "core/hashtable.h"
#include "core/log.h"
#include "core/window.h"
#include "render/camera.h"
#include "render/matrix.h"
#include "render/texture.h"

Chunk chunks[MAP_CHUNKS_Z][MAP_CHUNKS_X];

// ---- Meshing (pure, runs on the workers) ----

static int wrap(int v, int size) {
    v %= size;
    return v < 0 ? v + size : v;
}

int chunk_window_x0(int chunk_x) { return wrap(chunk_x * MAP_CHUNK_SIZE - 1, MAP_SIZE_X); }
int chunk_window_z0(int chunk_z) { return wrap(chunk_z * MAP_CHUNK_SIZE - 9, MAP_SIZE_Z); }

// The map sides are powers of two, so wrapping is a mask (also for negative offsets).
static_assert((MAP_SIZE_X & (MAP_SIZE_X - 1)) == 0 && (MAP_SIZE_Z & (MAP_SIZE_Z - 1)) == 0);

static inline int solid_at(const ChunkSolids* s, int x, int y, int z) {
    if ((unsigned)y >= (unsigned)MAP_HEIGHT) return 0;
    unsigned lx = (unsigned)(x - s->x0) & (MAP_SIZE_X - 1), lz = (unsigned)(z - s->z0) & (MAP_SIZE_Z - 1);
    if (lx >= (unsigned)s->width || lz >= (unsigned)s->depth) return 0;  // the window covers every probe
    uint32_t bit = (uint32_t)(MAP_HEIGHT - 1 - y) + MAP_HEIGHT * (lx + (uint32_t)s->width * lz);
    return (s->bits[bit >> 5] >> (bit & 31)) & 1;
}

int chunk_solid(const ChunkSolids* s, int x, int y, int z) { return solid_at(s, x, y, z); }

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

// Ambient occlusion of one vertex: the corner offsets c (0/1 per axis) pick, in the layer in
// front of the face, the two side positions and the diagonal corner next to the vertex.
static float vertex_ao(const ChunkSolids* s, int lx, int ly, int lz, const int8_t* c, int normal_axis) {
    int a = normal_axis == 0 ? 1 : 0;
    int b = normal_axis == 2 ? 1 : 2;
    int step_a[3] = {0, 0, 0}, step_b[3] = {0, 0, 0};
    step_a[a] = c[a] ? 1 : -1;
    step_b[b] = c[b] ? 1 : -1;
    int side1 = solid_at(s, lx + step_a[0], ly + step_a[1], lz + step_a[2]);
    int side2 = solid_at(s, lx + step_b[0], ly + step_b[1], lz + step_b[2]);
    if (side1 && side2) return 0.25f;
    int corner = solid_at(s, lx + step_a[0] + step_b[0], ly + step_a[1] + step_b[1], lz + step_a[2] + step_b[2]);
    return 1.0f - 0.25f * (float)(side1 + side2 + corner);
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
};

static uint32_t* greedy_cell(GreedyMask* m, int order, int face, const int local[3]) {
    GreedyAxes g = greedy_axes(face);
    int u_size = axis_extent(g.u), v_size = axis_extent(g.v);
    m->touched[order] |= 1ull << local[g.normal];
    m->rows[order][local[g.normal]] |= 1ull << local[g.v];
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
static void greedy_emit(GreedyMask* m, Tesselator* t, int chunk_x, int chunk_z, ChunkFaces* faces) {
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
static uint64_t column_at(const ChunkSolids* s, int x, int z) {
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
static void joined_decompose(const uint16_t* rows, int v_size, Emit&& emit) {
    constexpr int LAST = MAP_CHUNK_SIZE - 1;
    const bool sided = v_size == MAP_CHUNK_SIZE;
    uint16_t left[64];
    memcpy(left, rows, sizeof(uint16_t) * (size_t)v_size);
    auto column_bit = [&](const uint16_t* r, int v, int u) { return v >= 0 && v < v_size && (r[v] >> u & 1); };
    for (int column : {0, LAST})
        for (int v = 0; v < v_size;) {
            if (!column_bit(left, v, column)) {
                v++;
                continue;
            }
            const int start = v;
            while (column_bit(left, v, column)) v++;
            int from = column, to = column;  // the columns taken, inclusive
            if (!sided || (start > 0 && v < v_size)) {
                const int step = column == 0 ? 1 : -1;
                auto full = [&](int u) {
                    for (int k = start; k < v; k++)
                        if (!column_bit(left, k, u)) return false;
                    return true;
                };
                int u = column + step;
                while (u >= 1 && u < LAST && full(u)) u += step;
                // Across the whole chunk only onto the same run of the other side's column.
                if (column == 0 && u == LAST && full(LAST) && !column_bit(rows, start - 1, LAST) &&
                    !column_bit(rows, v, LAST))
                    u = LAST + 1;
                (column == 0 ? to : from) = u - step;
            }
            const uint16_t taken = (uint16_t)(((1u << (to - from + 1)) - 1) << from);
            for (int k = start; k < v; k++) left[k] &= (uint16_t)~taken;
            emit(from, start, to - from + 1, v - start);
        }
    // Every run of the row before is open; a row like the one before changes nothing.
    int open_start[MAP_CHUNK_SIZE] = {};  // by first column: the row it began in
    unsigned before = 0;
    for (int v = 0; v <= v_size; v++) {
        const unsigned row = v < v_size ? left[v] : 0;
        if (row == before) continue;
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
    }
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
static void mark_corners(CornerMarks* marks, int face, int x0, int z0, int slice, int u, int v, int w, int h, int ax,
                         int az) {
    int base[3], corners[4][3];
    rect_base(face, x0, z0, slice, u, v, base);
    rect_corners(face, base, w, h, corners);
    for (const int* p : corners) {
        const int lx = p[0] - ax, lz = p[2] - az;
        if (lx >= 0 && lz >= 0 && lx <= MAP_CHUNK_SIZE && lz <= MAP_CHUNK_SIZE) marks->set(lx, p[1], lz);
    }
}

// Faces of direction `order` of a solid column (bit 63 - y = height y), from the solid columns
// of the window, by the mesher's rules.
static uint64_t column_faces(const ChunkSolids* s, int order, int x, int z) {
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
    uint64_t touched;
};

// Marks the corners that the eight neighbouring chunks' rectangles put on the box of the chunk at
// (ax, az): those of the rectangles holding faces of the columns next to the box, which by the
// cutting rule are what they are in the neighbour's own mesh.
static void mark_neighbour_corners(const ChunkSolids* s, int ax, int az, CornerMarks* marks) {
    thread_local JoinedSlices slices;
    for (int cz = -1; cz <= 1; cz++)
        for (int cx = -1; cx <= 1; cx++) {
            if (!cx && !cz) continue;
            const int x0 = ax + cx * MAP_CHUNK_SIZE, z0 = az + cz * MAP_CHUNK_SIZE;
            // The neighbour's columns next to the box.
            const int x_from = cx < 0 ? MAP_CHUNK_SIZE - 1 : 0, x_to = cx ? x_from : MAP_CHUNK_SIZE - 1;
            const int z_from = cz < 0 ? MAP_CHUNK_SIZE - 1 : 0, z_to = cz ? z_from : MAP_CHUNK_SIZE - 1;
            for (int order = 0; order < 6; order++) {
                const int face = chunk_faces[order].face;
                const GreedyAxes g = greedy_axes(face);
                slices.touched = 0;
                for (int lz = z_from; lz <= z_to; lz++)
                    for (int lx = x_from; lx <= x_to; lx++)
                        for (uint64_t f = column_faces(s, order, x0 + lx, z0 + lz); f; f &= f - 1) {
                            const int c[3] = {lx, MAP_HEIGHT - 1 - __builtin_ctzll(f), lz};
                            if (!(slices.touched >> c[g.normal] & 1)) {
                                slices.touched |= 1ull << c[g.normal];
                                memset(slices.rows[c[g.normal]], 0, sizeof slices.rows[0]);
                            }
                            slices.rows[c[g.normal]][c[g.v]] |= (uint16_t)(1u << c[g.u]);
                        }
                for (uint64_t t = slices.touched; t; t &= t - 1) {
                    const int slice = __builtin_ctzll(t);
                    joined_decompose(slices.rows[slice], axis_extent(g.v), [&](int u, int v, int w, int h) {
                        mark_corners(marks, face, x0, z0, slice, u, v, w, h, ax, az);
                    });
                }
            }
        }
}

// The joined mesh's rectangles from the faces collected in `m`, with their colours, and the
// corners of every rectangle on or in the chunk, its own and its neighbours'.
static void joined_rects(GreedyMask* m, const ChunkSolids* s, int chunk_x, int chunk_z, JoinedScratch* joined,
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
            for (int v = 0; v < v_size; v++) {
                rows[v] = 0;
                if (used >> v & 1)
                    for (int u = 0; u < u_size; u++) rows[v] |= (uint16_t)((plane[v * u_size + u] != 0) << u);
            }
            joined_decompose(rows, v_size, [&](int u, int v, int w, int h) {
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
                        ChunkFaces* faces) {
    const int ox = chunk_x * MAP_CHUNK_SIZE, oz = chunk_z * MAP_CHUNK_SIZE;
    int order = 0;
    faces->first[0] = t->quad_count * 4;
    struct Point {
        int16_t p[3];
    };
    thread_local std::vector<Point> polygon;
    for (int k = 0; k < CHUNK_DIRECTIONS; k++) faces->triangles[k] = 0;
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
    while (order < CHUNK_DIRECTIONS - 1) faces->first[++order] = t->quad_count * 4;
}

// The columns a block's faces and sun occlusion look at.
struct BlockColumns {
    uint64_t own, minus_x, plus_x, plus_z;
    uint64_t minus_z[9];  // [k - 1]: the column k steps toward -z (k = 1 is the -z neighbour)
};

static inline void block_columns(const ChunkSolids* s, int x, int z, BlockColumns* c) {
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
static inline unsigned open_faces(const BlockColumns& c, int sz) {
    unsigned solid = (unsigned)(c.minus_z[0] >> sz & 1) | (unsigned)(c.plus_z >> sz & 1) << 1 |
                     (unsigned)(c.minus_x >> sz & 1) << 2 | (unsigned)(c.plus_x >> sz & 1) << 3 |
                     (unsigned)(c.own << 1 >> sz & 1) << 4 | (unsigned)((c.own >> 1 | 1ull << 63) >> sz & 1) << 5;
    return ~solid & 63u;
}

// Sun occlusion: blocks diagonally above toward -z, at most nine, nearer ones weigh more. The
// probe k is bit sz - k of its column; above the top layer the shifted-in zeros are air.
static inline int sun_value(const BlockColumns& c, int sz) {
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
    void finish(Tesselator* t, ChunkFaces* faces) {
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

static inline void emit_plain_faces(DirectionQuads* q, unsigned open, int x, int y, int z, int ri, int gi, int bi) {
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

static void mesh_chunk(const VxlBlock* blocks, int count, const ChunkSolids* solids, Tesselator* t, int* max_height,
                       int ao, int greedy, ChunkFaces* faces, JoinedScratch* joined) {
    greedy = (greedy || joined) && !ao;
    thread_local GreedyMask mask;
    thread_local DirectionQuads quads;
    ChunkFaces ranges;
    if (greedy && mask.cells.empty()) mask.cells.assign((size_t)6 * GREEDY_CELLS, 0);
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
        for (; open; open &= open - 1) {
            const int order = __builtin_ctz(open);
            const auto& f = chunk_faces[order];
            float fr = rs * f.factor, fg = gs * f.factor, fb = bs * f.factor;
            if (!ao) {
                const int local[3] = {x - chunk_x * MAP_CHUNK_SIZE, y, z - chunk_z * MAP_CHUNK_SIZE};
                *greedy_cell(&mask, order, f.face, local) = pack_colour(fr, fg, fb);
                continue;
            }
            int normal_axis = f.dx ? 0 : f.dy ? 1 : 2;
            int16_t coords[12];
            uint32_t colours[4];
            for (int v = 0; v < 4; v++) {
                const int8_t* c = TESSELATOR_FACE_CORNERS[f.face][v];
                coords[v * 3] = (int16_t)(x + c[0]);
                coords[v * 3 + 1] = (int16_t)(y + c[1]);
                coords[v * 3 + 2] = (int16_t)(z + c[2]);
                float a = vertex_ao(solids, x + f.dx, y + f.dy, z + f.dz, c, normal_axis);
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
        for (int k = 0; k < CHUNK_DIRECTIONS; k++)
            ranges.triangles[k] = ((k + 1 < CHUNK_DIRECTIONS ? ranges.first[k + 1] : t->quad_count * 4) - ranges.first[k]) / 2;
    }
    ranges.first[CHUNK_DIRECTIONS] = t->quad_count * 4;
    if (faces) *faces = ranges;
    *max_height = largest_y + 1;
}

void chunk_generate(const VxlBlock* blocks, int count, const ChunkSolids* solids, Tesselator* t, int* max_height,
                    int ao, int greedy, ChunkFaces* faces) {
    mesh_chunk(blocks, count, solids, t, max_height, ao, greedy, faces, nullptr);
}

void chunk_generate_joined(const VxlBlock* blocks, int count, const ChunkSolids* solids, Tesselator* t,
                           int* max_height, ChunkFaces* faces, ChunkTexture* texture) {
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
    for (size_t i = 0; i < order.size(); i++) order[i] = (int)i;
    std::stable_sort(order.begin(), order.end(),
                     [](int a, int b) { return joined.rects[a].h > joined.rects[b].h; });
    struct Place {
        int x, y;
    };
    std::vector<Place> at(joined.rects.size());
    int shelf_x = 0, shelf_y = 0, shelf_h = 0;
    for (int i : order) {
        const JoinedRect& r = joined.rects[i];
        const int w = r.w + 2, h = r.h + 2;
        if (shelf_x + w > CHUNK_TEXTURE_WIDTH) {
            shelf_y += shelf_h;
            shelf_x = 0;
            shelf_h = 0;
        }
        if (!shelf_h) shelf_h = h;
        at[i] = {shelf_x, shelf_y};
        shelf_x += w;
    }
    const int used = std::max(1, shelf_y + shelf_h);
    const int width = CHUNK_TEXTURE_WIDTH, height = used;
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

void chunk_overview(const VxlBlock* blocks, int count, int chunk_x, int chunk_z, uint8_t* image) {
    memset(image, 0, CHUNK_OVERVIEW_BYTES);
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

int chunk_worker_count(int cores) {
    if (cores >= 32) return 16;
    if (cores >= 4) return cores / 2;
    return 1;
}

// ---- Scheduling ----

// What a worker thread is doing, for the stop at exit.
enum WorkerState { WORKER_RUNNING, WORKER_ENDED, WORKER_STOPPED };

// For the whole run. The queues are never destroyed: a worker that stopped on a fatal failure
// stays until the process ends.
static struct {
    bool started;
    Channel* jobs;     // ChunkJob, main thread -> workers
    Channel* results;  // ChunkResult, workers -> main thread
    HashTable pending; // Chunk* -> ChunkJob: chunks touched since the last flush (main thread)
    int workers;
    std::vector<std::thread> threads;
    std::vector<WorkerState> states;  // under worker_lock
    std::mutex worker_lock;
    std::condition_variable worker_changed;
    std::vector<ChunkResult> batch;      // scratch of chunk_upload_results
    std::vector<ChunkDrawEntry> visible; // scratch of chunk_draw_visible
    std::atomic<uint64_t> results_made;  // handed back by the workers since start
    std::atomic<uint64_t> jobs_taken;    // taken by the workers since start
    // Main thread only: the last job's sequence number, the sequence number of the job whose mesh
    // each chunk shows, and the chunks of a newly loaded map (jobs from `awaited_from` on) whose
    // first mesh of it has not been uploaded yet.
    uint64_t sequence;
    uint64_t shown[MAP_CHUNKS_Z][MAP_CHUNKS_X];
    uint64_t awaited_from;
    int awaited;
    uint8_t awaiting[MAP_CHUNKS_Z][MAP_CHUNKS_X];
} chunk_state;

int chunk_quads_drawn, chunk_triangles_drawn;

// One job on a worker: snapshot the chunk's blocks and the solid columns its mesh looks at, mesh,
// and build the overview pixels.
ChunkResult chunk_job_run(const ChunkJob* job) {
    ChunkResult result{};
    result.chunk = job->chunk;
    result.sequence = job->sequence;
    result.image = (uint8_t*)malloc(CHUNK_OVERVIEW_BYTES);
    CHECK_ALLOCATION(result.image);
    tesselator_create(&result.tesselator, TESSELATOR_VERTEX_INT16, 0);
    int count = 0;
    VxlBlock* blocks = map_copy_blocks(job->x, job->z, &count);
    uint32_t window[CHUNK_WINDOW_WORDS];
    ChunkSolids solids{window, chunk_window_x0(job->x), chunk_window_z0(job->z), CHUNK_WINDOW_WIDTH,
                       CHUNK_WINDOW_DEPTH};
    map_copy_solids_window(solids.x0, solids.z0, solids.width, solids.depth, window);
    // Read once per job; the settings screen writes them on the main thread.
    int ao = __atomic_load_n(&settings.ambient_occlusion, __ATOMIC_RELAXED);
    int greedy = __atomic_load_n(&settings.greedy_meshing, __ATOMIC_RELAXED);
    // The lighting fog colours vertices before texturing, so it needs the colours in the quads.
    int smooth_fog = __atomic_load_n(&settings.smooth_fog, __ATOMIC_RELAXED);
    if (!ao && !smooth_fog && __atomic_load_n(&chunk_join_faces, __ATOMIC_RELAXED))
        chunk_generate_joined(blocks, count, &solids, &result.tesselator, &result.max_height, &result.faces,
                              &result.texture);
    else
        chunk_generate(blocks, count, &solids, &result.tesselator, &result.max_height, ao, greedy, &result.faces);
    chunk_overview(blocks, count, job->x, job->z, result.image);
    free(blocks);
    return result;
}

static void worker_state(int index, WorkerState state) {
    std::lock_guard<std::mutex> guard(chunk_state.worker_lock);
    chunk_state.states[(size_t)index] = state;
    chunk_state.worker_changed.notify_all();
}

static void chunk_worker(int index) {
    log_on_thread_stop([](void* user) { worker_state((int)(intptr_t)user, WORKER_STOPPED); }, (void*)(intptr_t)index);
    while (true) {
        ChunkJob job;
        channel_await(chunk_state.jobs, &job);
        if (!job.chunk) break;
        chunk_state.jobs_taken.fetch_add(1, std::memory_order_relaxed);
        ChunkResult result{};
        try {
            result = chunk_job_run(&job);
        } catch (const std::bad_alloc&) {  // the greedy mesher's scratch
            log_alloc_failure(__func__, __FILE__, __LINE__);
        }
        channel_put(chunk_state.results, &result);
        chunk_state.results_made.fetch_add(1, std::memory_order_release);
    }
    worker_state(index, WORKER_ENDED);
}

// At exit, before the map store the workers take snapshots of is destroyed: the queued jobs are
// dropped, every worker is given the ending job and joined once it finished the job it was in.
// A worker that stopped on a fatal failure never takes its ending job and is left as it is.
static void chunk_stop_workers() {
    channel_clear(chunk_state.jobs);
    for (int i = 0; i < chunk_state.workers; i++) {
        ChunkJob end{0, 0, nullptr, 0};
        channel_put(chunk_state.jobs, &end);
    }
    for (size_t i = 0; i < chunk_state.threads.size(); i++) {
        std::unique_lock<std::mutex> guard(chunk_state.worker_lock);
        chunk_state.worker_changed.wait(guard, [i] { return chunk_state.states[i] != WORKER_RUNNING; });
        const bool ended = chunk_state.states[i] == WORKER_ENDED;
        guard.unlock();
        if (ended)
            chunk_state.threads[i].join();
        else
            chunk_state.threads[i].detach();
    }
    chunk_state.threads.clear();
}

void chunk_init() {
    if (chunk_state.started) return;
    chunk_state.started = true;
    for (int z = 0; z < MAP_CHUNKS_Z; z++)
        for (int x = 0; x < MAP_CHUNKS_X; x++) {
            Chunk c{};
            c.max_height = 1;
            c.x = x;
            c.z = z;
            chunks[z][x] = c;
        }
    chunk_state.jobs = new Channel;
    chunk_state.results = new Channel;
    // The queues fail only for want of memory, which is fatal like every allocation.
    if (!channel_create(chunk_state.jobs, sizeof(ChunkJob), 1024) ||
        !channel_create(chunk_state.results, sizeof(ChunkResult), 1024))
        log_alloc_failure(__func__, __FILE__, __LINE__);
    if (ht_setup(&chunk_state.pending, sizeof(Chunk*), sizeof(ChunkJob), 64) < 0)
        log_alloc_failure(__func__, __FILE__, __LINE__);
    chunk_state.workers = chunk_worker_count(window_cores());
    log_info("%i cores enabled for chunk generation", chunk_state.workers);
    chunk_state.states.assign((size_t)chunk_state.workers, WORKER_RUNNING);
    for (int i = 0; i < chunk_state.workers; i++) chunk_state.threads.emplace_back(chunk_worker, i);
    atexit(chunk_stop_workers);
    map_hook_chunk_notify = chunk_notify_block;
    map_hook_ambient_occlusion = [] { return (int)__atomic_load_n(&settings.ambient_occlusion, __ATOMIC_RELAXED); };
}

void chunk_notify_block(int x, int, int z) {
    if (!chunk_state.started || x < 0 || z < 0 || x >= MAP_SIZE_X || z >= MAP_SIZE_Z) return;
    ChunkJob job{x / MAP_CHUNK_SIZE, z / MAP_CHUNK_SIZE, nullptr, 0};
    job.chunk = &chunks[job.z][job.x];
    ht_insert(&chunk_state.pending, &job.chunk, &job);
}

int chunk_flush_block_queue() {
    if (!chunk_state.started) return 0;
    int queued = chunk_state.pending.count;
    ht_for_each(&chunk_state.pending, [](void*, void* value) {
        ((ChunkJob*)value)->sequence = ++chunk_state.sequence;
        channel_put(chunk_state.jobs, value);
    });
    ht_clear(&chunk_state.pending);
    return queued;
}

void chunk_rebuild_all() {
    if (!chunk_state.started) return;
    channel_clear(chunk_state.jobs);
    for (int z = 0; z < MAP_CHUNKS_Z; z++)
        for (int x = 0; x < MAP_CHUNKS_X; x++) {
            ChunkJob job{x, z, &chunks[z][x], ++chunk_state.sequence};
            channel_put(chunk_state.jobs, &job);
        }
}

void chunk_rebuild_new_map() {
    if (!chunk_state.started) return;
    chunk_state.awaited_from = chunk_state.sequence + 1;
    chunk_rebuild_all();
    memset(chunk_state.awaiting, 1, sizeof chunk_state.awaiting);
    chunk_state.awaited = MAP_CHUNKS_X * MAP_CHUNKS_Z;
}

bool chunk_world_ready() { return chunk_state.awaited == 0; }

// The chunk shows the mesh of job `sequence`: when that job meshed the newly loaded map, one
// chunk less to wait for.
static void chunk_arrived(const Chunk* c, uint64_t sequence) {
    if (!chunk_state.awaited || sequence < chunk_state.awaited_from) return;
    uint8_t& awaiting = chunk_state.awaiting[c->z][c->x];
    if (!awaiting) return;
    awaiting = 0;
    chunk_state.awaited--;
}

void chunk_drop_buffers() {
    for (auto& row : chunks)
        for (Chunk& c : row)
            if (c.created) {
                gfx_destroy(&c.buffer);
                if (c.texture) glDeleteTextures(1, &c.texture);
                c.texture = 0;
                c.textured = 0;
                c.texels = 0;
                c.created = 0;
                c.max_height = 1;
            }
}

int chunk_jobs_queued() { return chunk_state.started ? channel_size(chunk_state.jobs) : 0; }
int chunk_jobs_running() {
    const uint64_t made = chunk_state.results_made.load(std::memory_order_acquire);
    const uint64_t taken = chunk_state.jobs_taken.load(std::memory_order_relaxed);
    return taken > made ? (int)(taken - made) : 0;
}
int chunk_results_waiting() { return chunk_state.started ? channel_size(chunk_state.results) : 0; }
uint64_t chunk_results_made() { return chunk_state.results_made.load(std::memory_order_acquire); }

void chunk_upload_results() {
    if (!chunk_state.started) return;
    int n = channel_size(chunk_state.results);
    if (n == 0) return;
    std::vector<ChunkResult>& batch = chunk_state.batch;
    batch.resize(n);
    // Each chunk takes the result of its latest job, in this batch or before: workers finish in
    // any order, and a job that was under way when a newer one was queued (an edit, a new map)
    // may hand its outdated mesh back last.
    for (int i = 0; i < n; i++) {
        channel_await(chunk_state.results, &batch[i]);
        Chunk* c = batch[i].chunk;
        uint64_t& shown = chunk_state.shown[c->z][c->x];
        if (batch[i].sequence > shown) {
            shown = batch[i].sequence;
            c->updated = 0;
        }
    }
    for (int i = n - 1; i >= 0; i--) {
        ChunkResult& r = batch[i];
        Chunk* c = r.chunk;
        if (!c->updated && r.sequence == chunk_state.shown[c->z][c->x]) {
            c->updated = 1;
            // Also when GL could not make the buffer: the world then goes on without this chunk.
            chunk_arrived(c, r.sequence);
            // A buffer GL could not make is tried again with the chunk's next mesh; until then
            // the chunk is not drawn.
            if (!c->created) c->created = (uint8_t)gfx_create(&c->buffer, 1, 0);
            if (!c->created) {
                tesselator_free(&r.tesselator);
                free(r.texture.texels);
                free(r.texture.texcoords);
                free(r.image);
                continue;
            }
            c->max_height = r.max_height;
            c->faces = r.faces;
            const Tesselator& t = r.tesselator;
            c->textured = r.texture.texels != nullptr;
            if (c->textured) {
                if (!c->texture) glGenTextures(1, &c->texture);
                glBindTexture(GL_TEXTURE_2D, c->texture);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r.texture.width, r.texture.height, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, r.texture.texels);
                glBindTexture(GL_TEXTURE_2D, 0);
                c->texels = r.texture.width * r.texture.height;
            } else {
                // A mesh with vertex colours (ambient occlusion or smooth fog switched on): the old
                // colours' texture goes.
                if (c->texture) glDeleteTextures(1, &c->texture);
                c->texture = 0;
                c->texels = 0;
            }
            gfx_update_parts(&c->buffer, 4 * t.quad_count, GFX_VERTEX_INT16_QUADS, t.colours, t.vertices, nullptr,
                             c->faces.first, CHUNK_DIRECTIONS, c->textured ? r.texture.texcoords : nullptr);
            if (texture_map_overview.gl_name) {
                glBindTexture(GL_TEXTURE_2D, texture_map_overview.gl_name);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                glTexSubImage2D(GL_TEXTURE_2D, 0, c->x * MAP_CHUNK_SIZE, c->z * MAP_CHUNK_SIZE, MAP_CHUNK_SIZE,
                                MAP_CHUNK_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, r.image);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        }
        tesselator_free(&r.tesselator);
        free(r.texture.texels);
        free(r.texture.texcoords);
        free(r.image);
    }
    batch.clear();
}

void chunk_draw_list(float camera_x, float camera_z, float render_distance,
                     int (*in_frustum)(float x, float y, float z, float size, float height),
                     std::vector<ChunkDrawEntry>* out) {
    out->clear();
    const float r = render_distance;
    const int n = (int)((r + MAP_CHUNK_SIZE - 1) * 0.0625f + 1);
    const float reach = (r + 22.624f) * (r + 22.624f);  // 22.624: half a chunk's diagonal, rounded up
    for (int z = -n; z < MAP_CHUNKS_Z + n; z++) {
        for (int x = -n; x < MAP_CHUNKS_X + n; x++) {
            float cx = (x + 0.5f) * MAP_CHUNK_SIZE, cz = (z + 0.5f) * MAP_CHUNK_SIZE;
            float dx = camera_x - cx, dz = camera_z - cz;
            if (dx * dx + dz * dz > reach) continue;
            Chunk* chunk = &chunks[wrap(z, MAP_CHUNKS_Z)][wrap(x, MAP_CHUNKS_X)];
            if (!in_frustum(cx, 0, cz, MAP_CHUNK_SIZE / 2, (float)chunk->max_height)) continue;
            int ox = x < 0 ? -1 : x >= MAP_CHUNKS_X ? 1 : 0;
            int oz = z < 0 ? -1 : z >= MAP_CHUNKS_Z ? 1 : 0;
            // Sorted by the chunk's own grid position, whatever copy of it this is.
            float gx = camera_x - (chunk->x * MAP_CHUNK_SIZE + MAP_CHUNK_SIZE / 2);
            float gz = camera_z - (chunk->z * MAP_CHUNK_SIZE + MAP_CHUNK_SIZE / 2);
            out->push_back({chunk, ox, oz, (int32_t)(gx * gx + gz * gz)});
        }
    }
    std::stable_sort(out->begin(), out->end(),
                     [](const ChunkDrawEntry& a, const ChunkDrawEntry& b) { return a.distance < b.distance; });
}

bool chunk_cull_directions = true;
bool chunk_join_faces = true;

unsigned chunk_facing_directions(const Chunk* c, float x, float y, float z) {
    // The planes of a direction's faces, from the chunk's box: -x faces lie at x0 .. x0 + 15,
    // +x faces at x0 + 1 .. x0 + 16, top faces at 1 .. max_height, bottom faces at
    // 1 .. max_height - 1. A small margin keeps faces the camera sees almost edge-on.
    const float margin = 1.0f / 64, x0 = (float)(c->x * MAP_CHUNK_SIZE), z0 = (float)(c->z * MAP_CHUNK_SIZE);
    const float top = (float)c->max_height;
    unsigned mask = 0;
    if (z < z0 + MAP_CHUNK_SIZE - 1 + margin) mask |= 1u << 0;  // -z
    if (z > z0 + 1 - margin) mask |= 1u << 1;                   // +z
    if (x < x0 + MAP_CHUNK_SIZE - 1 + margin) mask |= 1u << 2;  // -x
    if (x > x0 + 1 - margin) mask |= 1u << 3;                   // +x
    if (y > 1 - margin) mask |= 1u << 4;                        // top
    if (y < top - 1 + margin) mask |= 1u << 5;                  // bottom
    return mask;
}

// The texture fog per pixel, where GLSL is there: the plain and the joined meshes of a face then
// show the same fog and the same block colours, pixel for pixel. Each pixel finds the point of
// its face's plane that its centre shows, from the pixel's place and the face's plane alone (the
// axis along which the interpolated position does not change, at a whole block), so that however
// the face is cut into triangles the same arithmetic runs on the same numbers. The fog is the
// gradient texture of the fixed-function fog at the texture coordinates its eye planes give
// that point; a joined mesh's colour is the texel of the block the point lies in.
static const char* CHUNK_VERTEX_SHADER = R"(#version 120
varying vec3 position;
varying vec2 texcoord;
void main() {
    position = gl_Vertex.xyz;
    gl_FrontColor = gl_Color;  // flat shaded as the frame sets it: the face's colour exactly
    texcoord = gl_MultiTexCoord0.xy;
    gl_Position = ftransform();
}
)";
static const char* CHUNK_FRAGMENT_SHADER = R"(#version 120
uniform sampler2D colours;  // texture unit 0: a joined mesh's texels
uniform sampler2D fog;      // texture unit 1: the fog gradient
uniform bool textured;
uniform vec2 texture_size;
uniform vec2 viewport;
uniform vec3 eye;           // the camera in the mesh's coordinates
uniform float fog_scale;    // 0.5 / render distance
uniform vec3 fog_colour;
varying vec3 position;
varying vec2 texcoord;
void main() {
    vec3 n = abs(cross(dFdx(position), dFdy(position)));
    // The plane's axis as a mask (1 on that axis), no indexing: the same arithmetic for every pixel.
    vec3 m = n.x >= n.y && n.x >= n.z ? vec3(1.0, 0.0, 0.0) : n.y >= n.z ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0);
    vec2 ndc = gl_FragCoord.xy / viewport * 2.0 - 1.0;
    vec4 a = gl_ModelViewProjectionMatrixInverse * vec4(ndc, -1.0, 1.0);
    vec4 b = gl_ModelViewProjectionMatrixInverse * vec4(ndc, 1.0, 1.0);
    vec3 from = a.xyz / a.w, to = b.xyz / b.w;
    float plane = floor(dot(position, m) + 0.5);
    vec3 p = from + (to - from) * ((plane - dot(from, m)) / dot(to - from, m));
    vec4 c = gl_Color;
    if (textured) {
        // The two axes in the plane: (z, y) for x faces, (x, z) for y faces, (x, y) for z faces.
        vec2 uv = m.x * p.zy + m.y * p.xz + m.z * p.xy;
        vec2 at = m.x * position.zy + m.y * position.xz + m.z * position.xy;
        // Where the rectangle's texels lie less where its blocks lie: whole numbers.
        vec2 origin = floor(texcoord * texture_size - at + 0.5);
        c = texture2D(colours, (floor(uv) + origin + 0.5) / texture_size);
    }
    vec4 f = texture2D(fog, vec2(p.z - eye.z, p.x - eye.x) * fog_scale + 0.5);
    gl_FragColor = vec4(mix(c.rgb, fog_colour, f.rgb), c.a * f.a);
}
)";

static struct {
    bool tried;
    GLuint program;  // 0: none, the fixed-function fog draws the chunks
    GLint textured, texture_size, viewport, eye, fog_scale, fog_colour;
} chunk_shader;

bool chunk_fog_per_pixel = false;

// The chunk program, made the first time it can be used; 0 without GLSL or when it does not link.
static GLuint chunk_program() {
    if (chunk_shader.tried) return chunk_shader.program;
    chunk_shader.tried = true;
    if (!gfx_use_vbo || !glCreateProgram) return 0;
    GLuint program = gfx_shader(CHUNK_VERTEX_SHADER, CHUNK_FRAGMENT_SHADER);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        log_warn("The chunks' fog program did not link: the chunks are drawn with the fixed-function fog");
        glDeleteProgram(program);
        return 0;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "colours"), 0);
    glUniform1i(glGetUniformLocation(program, "fog"), 1);
    glUseProgram(0);
    chunk_shader.textured = glGetUniformLocation(program, "textured");
    chunk_shader.texture_size = glGetUniformLocation(program, "texture_size");
    chunk_shader.viewport = glGetUniformLocation(program, "viewport");
    chunk_shader.eye = glGetUniformLocation(program, "eye");
    chunk_shader.fog_scale = glGetUniformLocation(program, "fog_scale");
    chunk_shader.fog_colour = glGetUniformLocation(program, "fog_colour");
    chunk_shader.program = program;
    return program;
}

void chunk_draw_visible() {
    chunk_draw_list(camera_x, camera_z, settings.render_distance, camera_box_in_frustum, &chunk_state.visible);
    chunk_quads_drawn = 0;
    chunk_triangles_drawn = 0;
    const unsigned all = (1u << CHUNK_DIRECTIONS) - 1;
    bool texturing = false;  // texture unit 0 on, for the joined meshes
    int offset_x = 0, offset_z = 0;  // the copy of the map the uploaded model matrix places
    // The texture fog is on (not the lighting fog): per pixel where the program is there.
    const GLuint program = gfx_fog && !settings.smooth_fog && chunk_fog_per_pixel ? chunk_program() : 0;
    if (program) {
        glUseProgram(program);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glUniform2f(chunk_shader.viewport, (float)viewport[2], (float)viewport[3]);
        glUniform3f(chunk_shader.eye, camera_x, camera_y, camera_z);
        glUniform1f(chunk_shader.fog_scale, 0.5f / settings.render_distance);
        glUniform3f(chunk_shader.fog_colour, fog_colour[0], fog_colour[1], fog_colour[2]);
        glUniform1i(chunk_shader.textured, 0);
    }
    for (const ChunkDrawEntry& e : chunk_state.visible) {
        if (!e.chunk->created) continue;
        if (program && e.chunk->textured != texturing) glUniform1i(chunk_shader.textured, e.chunk->textured);
        if (e.chunk->textured != texturing) {
            texturing = e.chunk->textured;
            if (texturing) {
                glEnable(GL_TEXTURE_2D);
                // The texel as it stands (the quads are white): the plain mesher's exact colour.
                // Meshes joined before smooth fog was switched on take the lit white instead, so
                // that they fade like the rest until they are meshed again.
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, settings.smooth_fog ? GL_MODULATE : GL_REPLACE);
            } else {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
                glDisable(GL_TEXTURE_2D);
            }
        }
        if (texturing) {
            glBindTexture(GL_TEXTURE_2D, e.chunk->texture);
            if (program)
                glUniform2f(chunk_shader.texture_size, (float)CHUNK_TEXTURE_WIDTH, (float)(e.chunk->texels / CHUNK_TEXTURE_WIDTH));
        }
        const float ox = (float)(e.ox * MAP_SIZE_X), oz = (float)(e.oz * MAP_SIZE_Z);
        const unsigned mask =
            chunk_cull_directions ? chunk_facing_directions(e.chunk, camera_x - ox, camera_y, camera_z - oz) : all;
        if (!mask) continue;
        // Most chunks are drawn where they lie: the model matrix changes only for the copies
        // beyond the map's edges, and back once the frame is done.
        if (e.ox != offset_x || e.oz != offset_z) {
            offset_x = e.ox;
            offset_z = e.oz;
            matrix_push();
            matrix_translate(ox, 0, oz);
            matrix_upload();
            matrix_pop();
            if (program) glUniform3f(chunk_shader.eye, camera_x - ox, camera_y, camera_z - oz);
        }
        gfx_draw_parts(&e.chunk->buffer, GFX_VERTEX_INT16_QUADS, e.chunk->faces.first, mask);
        for (int k = 0; k < CHUNK_DIRECTIONS; k++)
            if (mask >> k & 1) {
                chunk_quads_drawn += (e.chunk->faces.first[k + 1] - e.chunk->faces.first[k]) / 4;
                chunk_triangles_drawn += e.chunk->faces.triangles[k];
            }
    }
    if (offset_x || offset_z) matrix_upload();
    if (program) glUseProgram(0);
    if (texturing) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
    }
}

long chunk_mesh_bytes() {
    long bytes = 0;
    for (const auto& row : chunks)
        for (const Chunk& c : row)
            if (c.created)
                bytes += (long)c.buffer.size * (3 * sizeof(int16_t) + 4 + (c.textured ? 2 * sizeof(float) : 0)) +
                         4L * c.texels;
    return bytes;
}

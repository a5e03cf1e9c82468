// The joined mesher: the faces of a chunk from its solid columns, cut into rectangles whatever
// their colours (which go to a small texture), with the corners of the rectangles around them
// taken as vertices so that the meshes stay watertight.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"
#include "render/mesh.h"
#include "render/mesh_columns.h"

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


// ---- Joined meshes: from the solid columns to rectangles, quads and texels ----

// The block corners of one chunk (chunk-relative x and z 0..16, y 0..64) that are a corner of
// some rectangle, its own or a neighbour's, as bits along each axis, so that an edge finds the
// corners inside it with one mask.
struct CornerMarks {
    static constexpr int N = MAP_CHUNK_SIZE + 1;
    uint64_t along_y[N][N];               // [lz][lx], bit y (a vertical edge holds y 1..63 only)
    uint32_t along_x[MAP_HEIGHT + 1][N];  // [y][lz], bit lx
    uint32_t along_z[MAP_HEIGHT + 1][N];  // [y][lx], bit lz
    uint64_t levels, top_level;           // bit y: along_x[y] and along_z[y] hold marks (y < 64; y = 64)
    void set(int lx, int y, int lz) {
        if (y < MAP_HEIGHT) {
            along_y[lz][lx] |= 1ull << y;
            levels |= 1ull << y;
        } else {
            top_level = 1;
        }
        along_x[y][lz] |= 1u << lx;
        along_z[y][lx] |= 1u << lz;
    }
    // Kept clear between meshes: only the levels that were marked are cleared.
    void clear() {
        memset(along_y, 0, sizeof along_y);
        for (uint64_t m = levels; m; m &= m - 1) {
            const int y = __builtin_ctzll(m);
            memset(along_x[y], 0, sizeof along_x[y]);
            memset(along_z[y], 0, sizeof along_z[y]);
        }
        if (top_level) {
            memset(along_x[MAP_HEIGHT], 0, sizeof along_x[MAP_HEIGHT]);
            memset(along_z[MAP_HEIGHT], 0, sizeof along_z[MAP_HEIGHT]);
        }
        levels = top_level = 0;
    }
};

// The bits strictly between a and b (a < b <= 64).
static inline uint64_t bits_inside(int a, int b) {
    const int n = b - a - 1;
    return n <= 0 ? 0 : (~0ull >> (64 - n)) << (a + 1);
}

// One rectangle of a joined mesh: where its faces lie and the quads it became.
struct JoinedRect {
    int order, face, slice, u, v, w, h;
    int base[3];  // the rectangle's minimum corner in block coordinates
    int corners[4][3];  // its corners in the face's vertex order
    int first_quad, quads;
};

// The scratch of one joined mesh (per worker thread, about 170 KiB).
struct JoinedWork {
    static constexpr int S = MAP_CHUNK_SIZE;
    // Solid columns around and in the chunk and toward -z as far as the sun's probes reach,
    // [lz + MESH_REACH_SUN][lx + 1].
    static constexpr int ROWS = MESH_REACH_SUN + S + 1;
    uint64_t cols[ROWS][S + 2];
    uint64_t shadow[S][S];        // the sun's probes of each column at once (see BlockColumns)
    uint64_t listed[S][S];        // the chunk's coloured blocks that show a face, [lz][lx], bit 63 - y
    uint32_t shaded[S * S * MAP_HEIGHT];  // their sun-shaded colours (red low), [lz][lx][y]
    uint16_t rows[64][64];        // the faces of one direction, [slice][v], bit u; kept clear
    uint64_t used[64];            // [slice], bit v: rows holding faces
    CornerMarks marks;            // kept clear
    struct FaceColumn {
        int lx, lz;
        uint64_t faces[6];
    } face_columns[S * S];
    std::vector<JoinedRect> rects;
    struct Point {
        int16_t p[3];
    };
    std::vector<Point> polygon;
    std::vector<int> order;
    struct Place {
        int x, y;
    };
    std::vector<Place> at, gaps;
    std::vector<float> heights;
    uint64_t col(int lx, int lz) const { return cols[lz + MESH_REACH_SUN][lx + 1]; }
};

// Calls run(top, bottom) with the planes above and below each run of blocks in a column's face
// word (bit 63 - y).
template <class Run>
static inline void column_runs(uint64_t faces, Run&& run) {
    while (faces) {
        const int start = __builtin_ctzll(faces);
        const uint64_t from_start = faces >> start;
        const int length = ~from_start ? __builtin_ctzll(~from_start) : 64 - start;
        run(MAP_HEIGHT - start, MAP_HEIGHT - start - length);
        faces &= length + start >= 64 ? 0 : ~0ull << (start + length);
    }
}
// Calls run(from, to) for each run of set bits of a 16-bit row, `to` exclusive.
template <class Run>
static inline void row_runs(unsigned bits, Run&& run) {
    while (bits) {
        const int start = __builtin_ctz(bits), length = __builtin_ctz(~(bits >> start));
        run(start, start + length);
        bits &= ~0u << (start + length);
    }
}

// Marks the corners that the eight neighbouring chunks' rectangles put on this chunk's box, from
// the columns next to it, as the cutting rule makes them in the neighbours' own meshes: faces
// across a side (the neighbour's side column) are runs along it; the faces lying in the plane of
// a side are cut here as the neighbour cuts that slice; top and bottom faces in the row next to
// a side are runs along it, the side columns' faces being rectangles of their own, and in the
// column next to a side runs along that column. Faces whose plane lies beyond the box put no
// corner on it.
static void mark_neighbour_corners(JoinedWork* w) {
    constexpr int S = MAP_CHUNK_SIZE, LAST = S - 1;
    CornerMarks& marks = w->marks;
    auto runs_at = [&](int lx, int lz, uint64_t faces) {
        column_runs(faces, [&](int top, int bottom) {
            marks.set(lx, top, lz);
            marks.set(lx, bottom, lz);
        });
    };
    // The plane slice of one side: faces f(k) of the columns k = 0..15 along it (bit 63 - y),
    // cut as rows of y; corner(k, y) marks a corner.
    auto side_slice = [&](auto faces_of, auto corner) {
        uint64_t used = 0;
        for (int k = 0; k < S; k++)
            for (uint64_t f = faces_of(k); f; f &= f - 1) {
                const int y = MAP_HEIGHT - 1 - __builtin_ctzll(f);
                w->rows[0][y] |= (uint16_t)(1u << k);
                used |= 1ull << y;
            }
        joined_decompose(w->rows[0], used, MAP_HEIGHT, [&](int u, int v, int width, int h) {
            corner(u, v);
            corner(u + width, v);
            corner(u, v + h);
            corner(u + width, v + h);
        });
        for (uint64_t m = used; m; m &= m - 1) w->rows[0][__builtin_ctzll(m)] = 0;
    };
    // Top and bottom faces of the row or column next to a side, gathered by height: bit k of
    // [y] for the column k along the side.
    uint16_t tops[MAP_HEIGHT], bottoms[MAP_HEIGHT];  // kept clear
    uint64_t levels = 0;  // bit 63 - y: tops[y] or bottoms[y] hold faces
    memset(tops, 0, sizeof tops);
    memset(bottoms, 0, sizeof bottoms);
    auto gather_y = [&](auto column_of) {
        for (int k = 0; k < S; k++) {
            const uint64_t c = column_of(k);
            const uint64_t top = c & ~(c << 1), bottom = c & ~(c >> 1) & ~(1ull << 63);
            for (uint64_t f = top; f; f &= f - 1) tops[MAP_HEIGHT - 1 - __builtin_ctzll(f)] |= (uint16_t)(1u << k);
            for (uint64_t f = bottom; f; f &= f - 1) bottoms[MAP_HEIGHT - 1 - __builtin_ctzll(f)] |= (uint16_t)(1u << k);
            levels |= top | bottom;
        }
    };
    auto each_level = [&](auto&& row) {
        for (; levels; levels &= levels - 1) {
            const int y = MAP_HEIGHT - 1 - __builtin_ctzll(levels);
            row(y, tops[y], y + 1);
            row(y, bottoms[y], y);
            tops[y] = bottoms[y] = 0;
        }
    };
    // A row along x (z side at lz): the rectangles of the side columns stand alone.
    auto y_row = [&](int lz) {
        each_level([&](int, unsigned bits, int plane) {
                if (!bits) return;
                auto corners = [&](int from, int to) {
                    marks.set(from, plane, lz);
                    marks.set(to, plane, lz);
                };
                if (bits & 1) corners(0, 1);
                if (bits >> LAST & 1) corners(LAST, S);
                row_runs(bits & ~(1u | 1u << LAST), corners);
        });
    };
    // A column along z (x side at lx): runs of the one column.
    auto y_column = [&](int lx) {
        each_level([&](int, unsigned bits, int plane) {
                row_runs(bits, [&](int from, int to) {
                    marks.set(lx, plane, from);
                    marks.set(lx, plane, to);
                });
        });
    };
    for (int side = 0; side < 2; side++) {
        // Toward -z (side 0, columns at lz = -1, box side z = 0) and +z (side 1, lz = 16).
        const int lz = side ? S : -1, at = side ? S : 0, inner = side ? LAST : 0;
        for (int lx = 0; lx < S; lx++) {
            const uint64_t c = w->col(lx, lz);
            runs_at(lx, at, c & ~w->col(lx - 1, lz));
            runs_at(lx + 1, at, c & ~w->col(lx + 1, lz));
        }
        side_slice([&](int k) { return w->col(k, lz) & ~w->col(k, inner); },
                   [&](int x, int y) { marks.set(x, y, at); });
        gather_y([&](int k) { return w->col(k, lz); });
        y_row(at);
        // Toward -x (columns at lx = -1, box side x = 0) and +x (lx = 16).
        const int lx = side ? S : -1;
        for (int z = 0; z < S; z++) {
            const uint64_t c = w->col(lx, z);
            runs_at(at, z, c & ~w->col(lx, z - 1));
            runs_at(at, z + 1, c & ~w->col(lx, z + 1));
        }
        side_slice([&](int k) { return w->col(lx, k) & ~w->col(inner, k); },
                   [&](int z, int y) { marks.set(at, y, z); });
        gather_y([&](int k) { return w->col(lx, k); });
        y_column(at);
    }
    // The four diagonal neighbours' corner columns touch the box on its vertical edges.
    for (int lz : {-1, S})
        for (int lx : {-1, S}) {
            const int px = lx < 0 ? 0 : S, pz = lz < 0 ? 0 : S;
            const uint64_t c = w->col(lx, lz);
            runs_at(px, pz, c & ~w->col(lx < 0 ? 0 : LAST, lz));
            runs_at(px, pz, c & ~w->col(lx, lz < 0 ? 0 : LAST));
            for (uint64_t f = c & ~(c << 1); f; f &= f - 1) marks.set(px, MAP_HEIGHT - __builtin_ctzll(f), pz);
            for (uint64_t f = c & ~(c >> 1) & ~(1ull << 63); f; f &= f - 1)
                marks.set(px, MAP_HEIGHT - 1 - __builtin_ctzll(f), pz);
        }
}

static thread_local std::unique_ptr<JoinedWork> joined_work;

void mesh_generate_joined(const VxlBlock* blocks, int count, const MeshSolids* solids, Tesselator* t,
                           int* max_height, MeshFaces* faces, MeshTexture* texture) {
    constexpr int S = MAP_CHUNK_SIZE;
    if (!joined_work) joined_work = std::make_unique<JoinedWork>();  // value-initialised: the rows start clear
    JoinedWork* w = joined_work.get();
    int chunk_x = 0, chunk_z = 0;
    if (count) {
        chunk_x = (int)(blocks[count - 1].key >> 8 & 0xFFF) / S;
        chunk_z = (int)(blocks[count - 1].key >> 20) / S;
    }
    const int x0 = chunk_x * S, z0 = chunk_z * S;

    // The solid columns from one beyond each side to one beyond the other, and toward -z as far
    // as the sun's probes reach; the shadow word of each of the chunk's columns.
    {
        constexpr int ROWS = JoinedWork::ROWS, FIRST = MESH_REACH_SUN;
        const unsigned lx = (unsigned)(x0 - 1 - solids->x0) & (MAP_SIZE_X - 1);
        const unsigned lz = (unsigned)(z0 - FIRST - solids->z0) & (MAP_SIZE_Z - 1);
        if (lx + S + 2 <= (unsigned)solids->width && lz + ROWS <= (unsigned)solids->depth) {
            for (int j = 0; j < ROWS; j++) {
                const uint32_t* from = solids->bits + 2 * (lx + (size_t)solids->width * (lz + j));
                for (int i = 0; i < S + 2; i++) w->cols[j][i] = column_word(from + 2 * i);
            }
        } else {
            for (int j = 0; j < ROWS; j++)
                for (int i = 0; i < S + 2; i++) w->cols[j][i] = column_at(solids, x0 - 1 + i, z0 - FIRST + j);
        }
        for (int z = 0; z < S; z++)
            for (int x = 0; x < S; x++) {
                uint64_t shadow = 0;
#pragma GCC unroll 9
                for (int k = 1; k <= MESH_REACH_SUN; k++) shadow |= w->col(x, z - k) << k;
                w->shadow[z][x] = shadow;
            }
    }

    // The coloured blocks with their colours in the sun (a block buried on every side has no
    // face in the words below).
    memset(w->listed, 0, sizeof w->listed);
    int largest_y = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t key = blocks[i].key;
        const int lx = (int)(key >> 8 & 0xFFF) - x0, lz = (int)(key >> 20) - z0, sz = (int)(key & 0xFF);
        const int y = MAP_HEIGHT - 1 - sz;
        largest_y = std::max(largest_y, y);
        w->listed[lz][lx] |= 1ull << sz;
        int r, g, b;
        sun_shaded(blocks[i].colour, sun_value_of(w->shadow[lz][lx], sz, [&](int k) { return w->col(lx, lz - k); }), &r, &g, &b);
        w->shaded[(lz * S + lx) * MAP_HEIGHT + y] = (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16;
    }

    // The rectangles of every direction, slice by slice, with their corners.
    CornerMarks& marks = w->marks;
    w->rects.clear();
    // The faces of every column in emission order (bit 63 - y).
    int face_columns = 0;
    for (int lz = 0; lz < S; lz++)
        for (int lx = 0; lx < S; lx++) {
            const uint64_t listed = w->listed[lz][lx];
            if (!listed) continue;
            const uint64_t own = w->col(lx, lz);
            JoinedWork::FaceColumn& c = w->face_columns[face_columns++];
            c.lx = lx;
            c.lz = lz;
            c.faces[0] = listed & ~w->col(lx, lz - 1);
            c.faces[1] = listed & ~w->col(lx, lz + 1);
            c.faces[2] = listed & ~w->col(lx - 1, lz);
            c.faces[3] = listed & ~w->col(lx + 1, lz);
            c.faces[4] = listed & ~(own << 1);
            c.faces[5] = listed & ~(own >> 1 | 1ull << 63);
        }
    for (int order = 0; order < 6; order++) {
        const int face = chunk_faces[order].face;
        const GreedyAxes g = greedy_axes(face);
        uint64_t touched = 0;
        // Slice, row and bit of each face: z faces (slice z, row y, bit x), x faces (slice x, row
        // y, bit z), top and bottom (slice y, row z, bit x).
        auto gather = [&](auto place) {
            for (int k = 0; k < face_columns; k++) {
                const JoinedWork::FaceColumn& c = w->face_columns[k];
                for (uint64_t f = c.faces[order]; f; f &= f - 1) {
                    const int y = MAP_HEIGHT - 1 - __builtin_ctzll(f);
                    int slice, v, u;
                    place(c.lx, y, c.lz, &slice, &v, &u);
                    w->rows[slice][v] |= (uint16_t)(1u << u);
                    w->used[slice] |= 1ull << v;
                    touched |= 1ull << slice;
                }
            }
        };
        if (order < 2)
            gather([](int x, int y, int z, int* slice, int* v, int* u) { *slice = z, *v = y, *u = x; });
        else if (order < 4)
            gather([](int x, int y, int z, int* slice, int* v, int* u) { *slice = x, *v = y, *u = z; });
        else
            gather([](int x, int y, int z, int* slice, int* v, int* u) { *slice = y, *v = z, *u = x; });
        const int v_size = axis_extent(g.v);
        for (; touched; touched &= touched - 1) {
            const int slice = __builtin_ctzll(touched);
            joined_decompose(w->rows[slice], w->used[slice], v_size, [&](int u, int v, int width, int h) {
                JoinedRect r{order, face, slice, u, v, width, h, {}, {}, 0, 0};
                rect_base(face, x0, z0, slice, u, v, r.base);
                rect_corners(face, r.base, width, h, r.corners);
                for (const int* c : r.corners) marks.set(c[0] - x0, c[1], c[2] - z0);
                w->rects.push_back(r);
            });
            for (uint64_t m = w->used[slice]; m; m &= m - 1) w->rows[slice][__builtin_ctzll(m)] = 0;
            w->used[slice] = 0;
        }
    }
    mark_neighbour_corners(w);

    // The quads, direction by direction. An edge takes the marked corners on it as vertices, and
    // a rectangle with such vertices is cut into triangles (each stored as a quad whose last
    // vertex repeats the third). The vertex colours are white: the texture gives the colour.
    MeshFaces ranges;
    for (int k = 0; k < MESH_DIRECTIONS; k++) ranges.triangles[k] = 0;
    tesselator_reserve(t, (int)w->rects.size());
    auto put = [&](const int16_t* coords) {
        memcpy((int16_t*)t->vertices + (size_t)t->quad_count * 12, coords, sizeof(int16_t) * 12);
        uint32_t* c = t->colours + (size_t)t->quad_count * 4;
        c[0] = c[1] = c[2] = c[3] = 0xFFFFFFFFu;
        t->quad_count++;
    };
    std::vector<JoinedWork::Point>& polygon = w->polygon;
    int order = 0;
    ranges.first[0] = t->quad_count * 4;
    auto add_polygon = [&](int a, int b, int c, int d, int triangles) {
        ranges.triangles[order] += triangles;
        int16_t coords[12];
        const int corner[4] = {a, b, c, d};
        for (int k = 0; k < 4; k++) memcpy(&coords[3 * k], polygon[(size_t)corner[k]].p, sizeof(int16_t) * 3);
        put(coords);
    };
    auto add_triangle = [&](int a, int b, int c) { add_polygon(a, b, c, c, 1); };
    auto add_quad = [&](int a, int b, int c, int d) { add_polygon(a, b, c, d, 2); };
    for (JoinedRect& r : w->rects) {
        while (order < r.order) ranges.first[++order] = t->quad_count * 4;
        r.first_quad = t->quad_count;
        const int(*corners)[3] = r.corners;
        {
            // Most rectangles have no marked corner inside their edges: the lines of marks of
            // their two edges along u and two along v, at once.
            const int n = r.slice + (r.face & 1), u0 = r.u, u1 = r.u + r.w, v0 = r.v, v1 = r.v + r.h;
            uint64_t along_u, along_v;
            if (r.order < 2) {  // z faces: u is x, v is y, the plane z
                along_u = marks.along_x[v0][n] | marks.along_x[v1][n];
                along_v = marks.along_y[n][u0] | marks.along_y[n][u1];
            } else if (r.order < 4) {  // x faces: u is z, v is y, the plane x
                along_u = marks.along_z[v0][n] | marks.along_z[v1][n];
                along_v = marks.along_y[u0][n] | marks.along_y[u1][n];
            } else {  // top and bottom: u is x, v is z, the plane y
                along_u = marks.along_x[n][v0] | marks.along_x[n][v1];
                along_v = marks.along_z[n][u0] | marks.along_z[n][u1];
            }
            if (!((along_u & bits_inside(u0, u1)) | (along_v & bits_inside(v0, v1)))) {
                int16_t coords[12];
#pragma GCC unroll 4
                for (int k = 0; k < 4; k++)
#pragma GCC unroll 3
                    for (int a = 0; a < 3; a++) coords[3 * k + a] = (int16_t)corners[k][a];
                ranges.triangles[order] += 2;
                put(coords);
                r.quads = 1;
                continue;
            }
        }
        // The marked corners inside each edge.
        uint64_t inside[4];
        int axis_of[4];
        for (int k = 0; k < 4; k++) {
            const int* a = corners[k];
            const int* b = corners[(k + 1) & 3];
            const int axis = a[0] != b[0] ? 0 : a[1] != b[1] ? 1 : 2;
            const int lx = a[0] - x0, lz = a[2] - z0;
            const int lo = std::min(a[axis], b[axis]) - (axis == 0 ? x0 : axis == 2 ? z0 : 0);
            const int hi = lo + std::abs(b[axis] - a[axis]);
            const uint64_t line = axis == 0 ? marks.along_x[a[1]][lz] : axis == 1 ? marks.along_y[lz][lx] : marks.along_z[a[1]][lx];
            inside[k] = line & bits_inside(lo, hi);
            axis_of[k] = axis;
        }
        polygon.clear();
        int corner_at[5];
        for (int k = 0; k < 4; k++) {
            const int* a = corners[k];
            const int* b = corners[(k + 1) & 3];
            corner_at[k] = (int)polygon.size();
            polygon.push_back({{(int16_t)a[0], (int16_t)a[1], (int16_t)a[2]}});
            const int axis = axis_of[k], offset = axis == 0 ? x0 : axis == 2 ? z0 : 0;
            JoinedWork::Point q{{(int16_t)a[0], (int16_t)a[1], (int16_t)a[2]}};
            if (b[axis] > a[axis]) {
                for (uint64_t m = inside[k]; m; m &= m - 1) {
                    q.p[axis] = (int16_t)(__builtin_ctzll(m) + offset);
                    polygon.push_back(q);
                }
            } else {
                for (uint64_t m = inside[k]; m; m &= ~(1ull << (63 - __builtin_clzll(m)))) {
                    q.p[axis] = (int16_t)(63 - __builtin_clzll(m) + offset);
                    polygon.push_back(q);
                }
            }
        }
        tesselator_reserve(t, (int)(polygon.size() + w->rects.size()));
        // Two opposite edges (those with more vertices) are zipped together with quads whose
        // sides lie on them; the vertices of the other two edges are fanned from the nearest
        // vertex on the rails.
        const int n = (int)polygon.size();
        corner_at[4] = n;
        auto inner = [&](int k) { return corner_at[(k & 3) + 1] - corner_at[k & 3] - 1; };
        const int s0 = inner(0) + inner(2) >= inner(1) + inner(3) ? 0 : 1;
        // Bottom rail B_0 .. B_m from corner s0 to s0 + 1 in ring order; top rail L_0 .. L_n from
        // corner s0 + 3 back to s0 + 2 (ring order reversed); sides between them.
        auto ring_at = [&](int i) { return i < 0 ? i + n : i >= n ? i - n : i; };  // i in -n .. 2n - 1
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
        r.quads = t->quad_count - r.first_quad;
    }
    while (order < MESH_DIRECTIONS) ranges.first[++order] = t->quad_count * 4;
    marks.clear();
    if (faces) *faces = ranges;
    *max_height = largest_y + 1;

    // Each rectangle's texels with a border of one more texel around them that repeats its edge
    // texels: the texture coordinates are interpolated in floats, and a sample that falls just
    // outside the rectangle (at a pixel on the quad's very edge) takes the edge face's colour, not
    // a neighbouring rectangle's. Tallest rectangles first, left to right in shelves as tall as
    // the first of each.
    const size_t rect_count = w->rects.size();
    std::vector<int>& placing = w->order;
    placing.resize(rect_count);
    int first_of_height[MAP_HEIGHT + 2] = {};  // counted by height, then where each height starts
    for (const JoinedRect& r : w->rects) first_of_height[r.h]++;
    for (int h = MAP_HEIGHT, at = 0; h >= 1; h--) {
        const int n = first_of_height[h];
        first_of_height[h] = at;
        at += n;
    }
    for (size_t i = 0; i < rect_count; i++) placing[(size_t)first_of_height[w->rects[i].h]++] = (int)i;
    std::vector<JoinedWork::Place>& at = w->at;
    at.resize(rect_count);
    std::vector<JoinedWork::Place>& gaps = w->gaps;  // texels no rectangle covers: x, y, and w, h
    gaps.clear();
    int shelf_x = 0, shelf_y = 0, shelf_h = 0;
    for (int i : placing) {
        const JoinedRect& r = w->rects[(size_t)i];
        const int rw = r.w + 2, rh = r.h + 2;
        if (shelf_x + rw > MESH_TEXTURE_WIDTH) {
            gaps.push_back({shelf_x, shelf_y});
            gaps.push_back({MESH_TEXTURE_WIDTH - shelf_x, shelf_h});
            shelf_y += shelf_h;
            shelf_x = 0;
            shelf_h = 0;
        }
        if (!shelf_h) shelf_h = rh;
        if (rh < shelf_h) {
            gaps.push_back({shelf_x, shelf_y + rh});
            gaps.push_back({rw, shelf_h - rh});
        }
        at[(size_t)i] = {shelf_x, shelf_y};
        shelf_x += rw;
    }
    gaps.push_back({shelf_x, shelf_y});
    gaps.push_back({MESH_TEXTURE_WIDTH - shelf_x, std::max(1, shelf_h)});
    const int width = MESH_TEXTURE_WIDTH, height = std::max(1, shelf_y + shelf_h);
    texture->width = width;
    texture->height = height;
    texture->texels = (uint32_t*)malloc(sizeof(uint32_t) * (size_t)width * height);
    texture->texcoords = (float*)malloc(sizeof(float) * 8 * (size_t)std::max(1, t->quad_count));
    CHECK_ALLOCATION(texture->texels);
    CHECK_ALLOCATION(texture->texcoords);
    for (size_t k = 0; k < gaps.size(); k += 2)
        for (int j = 0; j < gaps[k + 1].y; j++)
            memset(&texture->texels[(size_t)(gaps[k].y + j) * width + gaps[k].x], 0, sizeof(uint32_t) * (size_t)gaps[k + 1].x);
    // i / width and i / height as the division gives them, for every texel edge.
    static const struct Across {
        float v[MESH_TEXTURE_WIDTH + 1];
        Across() {
            for (int i = 0; i <= MESH_TEXTURE_WIDTH; i++) v[i] = (float)i / (float)MESH_TEXTURE_WIDTH;
        }
    } across;
    std::vector<float>& down = w->heights;
    down.resize((size_t)height + 1);
    for (int i = 0; i <= height; i++) down[(size_t)i] = (float)i / (float)height;
    for (size_t i = 0; i < rect_count; i++) {
        const JoinedRect& r = w->rects[i];
        // The faces' colours: the shaded block colours under the direction's factor. Steps of u
        // and v through the shaded colours ([lz][lx][y]).
        const uint8_t* ch = face_channels.v[r.order];
        int first, su, sv;
        if (r.order < 2) {  // z faces: slice z, u x, v y
            first = (r.slice * S + r.u) * MAP_HEIGHT + r.v, su = MAP_HEIGHT, sv = 1;
        } else if (r.order < 4) {  // x faces: slice x, u z, v y
            first = (r.u * S + r.slice) * MAP_HEIGHT + r.v, su = S * MAP_HEIGHT, sv = 1;
        } else {  // top and bottom: slice y, u x, v z
            first = (r.v * S + r.u) * MAP_HEIGHT + r.slice, su = MAP_HEIGHT, sv = S * MAP_HEIGHT;
        }
        uint32_t* corner = &texture->texels[(size_t)at[i].y * width + at[i].x];
        for (int j = 0; j < r.h; j++) {
            uint32_t* to = corner + (size_t)(j + 1) * width;
            const uint32_t* from = &w->shaded[first + j * sv];
            for (int k = 0; k < r.w; k++) {
                const uint32_t s = from[k * su];
                to[k + 1] = ch[s & 0xFF] | (uint32_t)ch[s >> 8 & 0xFF] << 8 | (uint32_t)ch[s >> 16 & 0xFF] << 16 | 0xFF000000u;
            }
            to[0] = to[1];
            to[r.w + 1] = to[r.w];
        }
        memcpy(corner, corner + width, sizeof(uint32_t) * (size_t)(r.w + 2));
        memcpy(corner + (size_t)(r.h + 1) * width, corner + (size_t)r.h * width, sizeof(uint32_t) * (size_t)(r.w + 2));
        // Each vertex at its place in the rectangle's texels.
        const GreedyAxes g = greedy_axes(r.face);
        const int16_t* vertex = (const int16_t*)t->vertices + (size_t)r.first_quad * 12;
        float* tc = &texture->texcoords[(size_t)r.first_quad * 8];
        const int du = at[i].x + 1 - r.base[g.u], dv = at[i].y + 1 - r.base[g.v];
        for (int k = 0; k < 4 * r.quads; k++) {
            tc[2 * k] = across.v[du + vertex[3 * k + g.u]];
            tc[2 * k + 1] = down[(size_t)(dv + vertex[3 * k + g.v])];
        }
    }
}

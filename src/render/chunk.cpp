#include "render/chunk.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

Chunk chunks[MAP_CHUNKS_Z][MAP_CHUNKS_X];

// ---- Meshing (pure, runs on the workers) ----

static int wrap(int v, int size) {
    v %= size;
    return v < 0 ? v + size : v;
}

int chunk_window_x0(int chunk_x) { return wrap(chunk_x * MAP_CHUNK_SIZE - 1, MAP_SIZE_X); }
int chunk_window_z0(int chunk_z) { return wrap(chunk_z * MAP_CHUNK_SIZE - 9, MAP_SIZE_Z); }

int chunk_solid(const ChunkSolids* s, int x, int y, int z) {
    if (y < 0 || y >= MAP_HEIGHT) return 0;
    int lx = wrap(x - s->x0, MAP_SIZE_X), lz = wrap(z - s->z0, MAP_SIZE_Z);
    if (lx >= s->width || lz >= s->depth) return 0;  // never probed: the window covers every probe
    uint32_t bit = (uint32_t)(MAP_HEIGHT - 1 - y) + MAP_HEIGHT * ((uint32_t)lx + (uint32_t)s->width * lz);
    return (s->bits[bit >> 5] >> (bit & 31)) & 1;
}

// The faces in emission order: the neighbour that must be air and the shading factor.
static const struct {
    int face;
    int dx, dy, dz;
    float factor;
} chunk_faces[6] = {
    {4, 0, 0, -1, 0.875f}, {5, 0, 0, 1, 0.625f}, {0, -1, 0, 0, 0.75f},
    {1, 1, 0, 0, 0.75f},   {3, 0, 1, 0, 1.0f},   {2, 0, -1, 0, 0.5f},
};

static uint32_t pack_colour(float r, float g, float b) {
    return (uint32_t)(int)r | (uint32_t)(int)g << 8 | (uint32_t)(int)b << 16 | 0xFF000000u;
}

// Ambient occlusion of one vertex: the corner offsets c (0/1 per axis) pick, in the layer in
// front of the face, the two side positions and the diagonal corner next to the vertex.
static float vertex_ao(const ChunkSolids* s, int lx, int ly, int lz, const int8_t* c, int normal_axis) {
    int a = normal_axis == 0 ? 1 : 0;
    int b = normal_axis == 2 ? 1 : 2;
    int step_a[3] = {0, 0, 0}, step_b[3] = {0, 0, 0};
    step_a[a] = c[a] ? 1 : -1;
    step_b[b] = c[b] ? 1 : -1;
    int side1 = chunk_solid(s, lx + step_a[0], ly + step_a[1], lz + step_a[2]);
    int side2 = chunk_solid(s, lx + step_b[0], ly + step_b[1], lz + step_b[2]);
    if (side1 && side2) return 0.25f;
    int corner = chunk_solid(s, lx + step_a[0] + step_b[0], ly + step_a[1] + step_b[1], lz + step_a[2] + step_b[2]);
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
};

static uint32_t* greedy_cell(GreedyMask* m, int order, int face, const int local[3]) {
    GreedyAxes g = greedy_axes(face);
    int u_size = axis_extent(g.u), v_size = axis_extent(g.v);
    m->touched[order] |= 1ull << local[g.normal];
    return &m->cells[(size_t)order * GREEDY_CELLS +
                     ((size_t)local[g.normal] * v_size + local[g.v]) * u_size + local[g.u]];
}

static void greedy_emit(GreedyMask* m, Tesselator* t, int chunk_x, int chunk_z) {
    const int origin[3] = {chunk_x * MAP_CHUNK_SIZE, 0, chunk_z * MAP_CHUNK_SIZE};
    for (int order = 0; order < 6; order++) {
        int face = chunk_faces[order].face;
        GreedyAxes g = greedy_axes(face);
        int u_size = axis_extent(g.u), v_size = axis_extent(g.v);
        for (int slice = 0; slice < 64; slice++) {
            if (!(m->touched[order] >> slice & 1)) continue;
            uint32_t* plane = &m->cells[(size_t)order * GREEDY_CELLS + (size_t)slice * v_size * u_size];
            for (int v = 0; v < v_size; v++) {
                for (int u = 0; u < u_size; u++) {
                    uint32_t colour = plane[v * u_size + u];
                    if (!colour) continue;
                    int w = 1;
                    while (u + w < u_size && plane[v * u_size + u + w] == colour) w++;
                    int h = 1;
                    for (; v + h < v_size; h++) {
                        bool same = true;
                        for (int k = 0; k < w && same; k++) same = plane[(v + h) * u_size + u + k] == colour;
                        if (!same) break;
                    }
                    for (int j = 0; j < h; j++) memset(&plane[(v + j) * u_size + u], 0, sizeof(uint32_t) * w);
                    int base[3], size[3];
                    base[g.normal] = origin[g.normal] + slice;
                    base[g.u] = origin[g.u] + u;
                    base[g.v] = origin[g.v] + v;
                    size[g.normal] = 1;
                    size[g.u] = w;
                    size[g.v] = h;
                    int16_t coords[12];
                    for (int k = 0; k < 4; k++)
                        for (int a = 0; a < 3; a++)
                            coords[k * 3 + a] = (int16_t)(base[a] + TESSELATOR_FACE_CORNERS[face][k][a] * size[a]);
                    tesselator_set_colour(t, colour);
                    tesselator_add(t, coords);
                    u += w - 1;
                }
            }
        }
        m->touched[order] = 0;
    }
}

void chunk_generate(const VxlBlock* blocks, int count, const ChunkSolids* solids, Tesselator* t, int* max_height,
                    int ao, int greedy) {
    greedy = greedy && !ao;
    thread_local GreedyMask mask;
    if (greedy && mask.cells.empty()) mask.cells.assign((size_t)6 * GREEDY_CELLS, 0);
    int largest_y = 0;
    int chunk_x = 0, chunk_z = 0;
    for (int i = 0; i < count; i++) {
        uint32_t key = blocks[i].key;
        int x = (int)(key >> 8 & 0xFFF), z = (int)(key >> 20), y = MAP_HEIGHT - 1 - (int)(key & 0xFF);
        if (y > largest_y) largest_y = y;
        chunk_x = x / MAP_CHUNK_SIZE;
        chunk_z = z / MAP_CHUNK_SIZE;
        uint32_t colour = blocks[i].colour;
        int r = colour >> 16 & 0xFF, g = colour >> 8 & 0xFF, b = colour & 0xFF;

        int sun = 127;
        for (int k = 1; k <= 9 && y + k <= MAP_HEIGHT - 1; k++)
            if (chunk_solid(solids, x, y + k, z - k)) sun -= 20 - 2 * k;
        float shade = (float)sun / 127.0f;
        float rs = (float)(int)((float)r * shade), gs = (float)(int)((float)g * shade),
              bs = (float)(int)((float)b * shade);

        for (int order = 0; order < 6; order++) {
            const auto& f = chunk_faces[order];
            if (f.face == 2 && y == 0) continue;
            if (f.face != 3 || y != MAP_HEIGHT - 1)
                if (chunk_solid(solids, x + f.dx, y + f.dy, z + f.dz)) continue;
            float fr = rs * f.factor, fg = gs * f.factor, fb = bs * f.factor;
            if (!ao) {
                if (greedy) {
                    const int local[3] = {x - chunk_x * MAP_CHUNK_SIZE, y, z - chunk_z * MAP_CHUNK_SIZE};
                    *greedy_cell(&mask, order, f.face, local) = pack_colour(fr, fg, fb);
                } else {
                    tesselator_set_colour(t, pack_colour(fr, fg, fb));
                    tesselator_add_face(t, f.face, (int16_t)x, (int16_t)y, (int16_t)z);
                }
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
            tesselator_add_quad_int(t, coords, colours, nullptr);
        }
    }
    if (greedy && count > 0) greedy_emit(&mask, t, chunk_x, chunk_z);
    *max_height = largest_y + 1;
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

/*
 * Collects quads into parallel growable arrays of coordinates, colours and optional normals, then
 * draws them from client memory or hands them to a GfxBuffer. The adders share one sequence:
 * refuse the wrong coordinate type, make room, write at index quad_count, and raise quad_count
 * last, so that field is both the fill level and the write position. tesselator_create must come
 * first, and a colour or normal set on the Tesselator applies only to quads added afterwards.
 * Clearing keeps the arrays for the next batch, while freeing calls for a new create before more
 * quads go in.
 */
#include "render/tesselator.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "render/gfx.h"

const int8_t TESSELATOR_FACE_CORNERS[6][4][3] = {
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // -x
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // +x
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // -y
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // +y
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // -z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // +z
};

static int vertex_bytes_per_quad(const Tesselator* t) {
    // Four vertices of three coordinates make 12 values: 12 x 4 bytes as float, 12 x 2 as int16.
    return t->vertex_type == TESSELATOR_VERTEX_FLOAT ? 48 : 24;
}

void tesselator_create(Tesselator* t, int vertex_type, int has_normals) {
    t->quad_count = 0;
    t->quad_capacity = 128;
    t->has_normals = has_normals;
    t->vertex_type = vertex_type;
    t->colour = 0;
    t->normal[0] = t->normal[1] = t->normal[2] = 0;
    // vertex_type and quad_capacity must be set by now, as both enter the size: 128 float quads
    // take 6144 bytes, 128 int16 quads 3072.
    t->vertices = malloc((size_t)t->quad_capacity * vertex_bytes_per_quad(t));
    CHECK_ALLOCATION(t->vertices);
    t->colours = (uint32_t*)malloc((size_t)t->quad_capacity * 16);
    CHECK_ALLOCATION(t->colours);
    if (has_normals) {
        t->normals = (int8_t*)malloc((size_t)t->quad_capacity * 12);
        CHECK_ALLOCATION(t->normals);
    } else {
        t->normals = nullptr;
    }
}

// Keeps the arrays, their capacity and the current colour and normal, so refilling to the same
// size allocates nothing.
void tesselator_clear(Tesselator* t) { t->quad_count = 0; }

void tesselator_free(Tesselator* t) {
    free(t->vertices);
    free(t->colours);
    free(t->normals);
    // With the pointers null, a second call frees nothing. The counts are left as they were, so
    // they don't show that the arrays are gone.
    t->vertices = nullptr;
    t->colours = nullptr;
    t->normals = nullptr;
}

void tesselator_set_colour(Tesselator* t, uint32_t colour) { t->colour = colour; }

void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z) {
    t->normal[0] = x;
    t->normal[1] = y;
    t->normal[2] = z;
}

void tesselator_check_space(Tesselator* t) {
    if (t->quad_count < t->quad_capacity) return;
    t->quad_capacity *= 2;
    // realloc keeps the stored quads but may move them, so a pointer taken into the arrays before
    // this call must be fetched again.
    t->vertices = realloc(t->vertices, (size_t)t->quad_capacity * vertex_bytes_per_quad(t));
    CHECK_ALLOCATION(t->vertices);
    t->colours = (uint32_t*)realloc(t->colours, (size_t)t->quad_capacity * 16);
    CHECK_ALLOCATION(t->colours);
    if (t->has_normals) {
        t->normals = (int8_t*)realloc(t->normals, (size_t)t->quad_capacity * 12);
        CHECK_ALLOCATION(t->normals);
    }
}

// Poses as full to make tesselator_check_space double the arrays until the free room suffices,
// then restores the real count. With 100 quads in 128 slots and 200 wanted, the capacity goes to
// 256 (156 free) and then 512 (412 free).
void tesselator_reserve(Tesselator* t, int quads) {
    int count = t->quad_count;
    while (t->quad_capacity - count < quads) {
        t->quad_count = t->quad_capacity;  // full: the next check doubles the arrays
        tesselator_check_space(t);
    }
    t->quad_count = count;
}

// Writes colours and normals of the quad at quad_count; per-vertex ones when given, else the
// current colour / normal four times.
static inline void put_attributes(Tesselator* t, const uint32_t* colours, const int8_t* normals) {
    // Must run after the space check and before quad_count is raised. Quad 5 owns colours 20..23
    // and normal bytes 60..71.
    uint32_t* c = t->colours + t->quad_count * 4;
    for (int i = 0; i < 4; i++) c[i] = colours ? colours[i] : t->colour;
    // Normals passed in for a Tesselator without a normal array are ignored.
    if (!t->has_normals) return;
    int8_t* n = t->normals + t->quad_count * 12;
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++) n[i * 3 + k] = normals ? normals[i * 3 + k] : t->normal[k];
}

// Whether an adder of coordinates of `type` must refuse the quad: the arrays hold the Tesselator's
// own type, and a float quad takes twice the room of an int16 one, so it would be written past
// them. A caller that mixes them has a bug; it is logged once.
static bool wrong_type(const Tesselator* t, int type, const char* adder) {
    if (t->vertex_type == type) return false;
    // One flag serves all Tesselators and adders. It is atomic because they may be filled on
    // several threads; exchange returns the old value, so a single caller sees false and logs.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        log_error("%s on a Tesselator of vertex type %i: quad refused", adder, (int)t->vertex_type);
    return true;
}

void tesselator_add_quad_int(Tesselator* t, const int16_t* coords, const uint32_t* colours, const int8_t* normals) {
    if (wrong_type(t, TESSELATOR_VERTEX_INT16, __func__)) return;
    tesselator_check_space(t);
    // The cast comes before the offset, so quad_count * 12 counts int16 values and not bytes.
    memcpy((int16_t*)t->vertices + t->quad_count * 12, coords, 12 * sizeof(int16_t));
    put_attributes(t, colours, normals);
    t->quad_count++;
}

void tesselator_add(Tesselator* t, const int16_t* coords) {
    if (wrong_type(t, TESSELATOR_VERTEX_INT16, __func__)) return;
    tesselator_check_space(t);
    memcpy((int16_t*)t->vertices + t->quad_count * 12, coords, 12 * sizeof(int16_t));
    put_attributes(t, nullptr, nullptr);
    t->quad_count++;
}

void tesselator_add_quad_float(Tesselator* t, const float* coords) {
    if (wrong_type(t, TESSELATOR_VERTEX_FLOAT, __func__)) return;
    tesselator_check_space(t);
    memcpy((float*)t->vertices + t->quad_count * 12, coords, 12 * sizeof(float));
    put_attributes(t, nullptr, nullptr);
    t->quad_count++;
}

void tesselator_add_face(Tesselator* t, int face, int16_t x, int16_t y, int16_t z) {
    // The range test comes first because face indexes the corner table below.
    if (face < 0 || face > 5 || wrong_type(t, TESSELATOR_VERTEX_INT16, __func__)) return;
    // The chunk mesher's hot path: written straight into the arrays.
    tesselator_check_space(t);
    int16_t* v = (int16_t*)t->vertices + t->quad_count * 12;
    const int8_t(*corners)[3] = TESSELATOR_FACE_CORNERS[face];
    for (int k = 0; k < 4; k++) {
        // The corner adds 0 or 1, so a coordinate must be at most 32766 to stay in int16 range.
        // Face 3 at (5, 10, 7) gives (5,11,7), (5,11,8), (6,11,8), (6,11,7).
        v[k * 3 + 0] = (int16_t)(x + corners[k][0]);
        v[k * 3 + 1] = (int16_t)(y + corners[k][1]);
        v[k * 3 + 2] = (int16_t)(z + corners[k][2]);
    }
    put_attributes(t, nullptr, nullptr);
    t->quad_count++;
}

void tesselator_add_face_float(Tesselator* t, int face, float x, float y, float z, float s) {
    if (face < 0 || face > 5) return;
    float coords[12];
    for (int v = 0; v < 4; v++) {
        // s is the cube's edge length: face 1 at x = 2 with s = 0.5 puts its four corners at x =
        // 2.5. The coordinate type is checked by tesselator_add_quad_float.
        coords[v * 3 + 0] = x + s * TESSELATOR_FACE_CORNERS[face][v][0];
        coords[v * 3 + 1] = y + s * TESSELATOR_FACE_CORNERS[face][v][1];
        coords[v * 3 + 2] = z + s * TESSELATOR_FACE_CORNERS[face][v][2];
    }
    tesselator_add_quad_float(t, coords);
}

void tesselator_draw(Tesselator* t, int with_colours) {
    glEnableClientState(GL_VERTEX_ARRAY);
    // Stride 0 means tightly packed. The pointers are client memory, so no buffer object may be
    // bound to GL_ARRAY_BUFFER, or GL would take them as offsets into it.
    glVertexPointer(3, t->vertex_type == TESSELATOR_VERTEX_FLOAT ? GL_FLOAT : GL_SHORT, 0, t->vertices);
    if (t->has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t->normals);
    }
    if (with_colours) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, t->colours);
    }
    // Reads the arrays set above; without the colour array the vertices take GL's current colour.
    glDrawArrays(GL_QUADS, 0, t->quad_count * 4);
    if (with_colours) glDisableClientState(GL_COLOR_ARRAY);
    if (t->has_normals) glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void tesselator_upload(Tesselator* t, GfxBuffer* buffer) {
    // vertex_type is passed on as it stands, so values other than the two known ones stop here.
    if (t->vertex_type != TESSELATOR_VERTEX_INT16 && t->vertex_type != TESSELATOR_VERTEX_FLOAT) return;
    gfx_update(buffer, t->quad_count * 4, t->vertex_type, t->colours, t->vertices, t->normals);
}

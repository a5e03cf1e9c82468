#pragma once
// A batch of quads in growable CPU arrays laid out exactly as GL vertex arrays want them
// (no interleaving): coordinates (int16 or float), optional int8 normals, RGBA colour words.
// Holds no GL objects; only tesselator_draw and tesselator_upload call GL (main thread). A
// Tesselator may be filled on one thread and handed by value to another.
#include <cstdint>

struct GfxBuffer;

enum { TESSELATOR_VERTEX_INT16 = 0, TESSELATOR_VERTEX_FLOAT = 1 };

struct Tesselator {
    void* vertices;    // 4 vertices x 3 coordinates per quad
    int8_t* normals;   // 4 x 3 per quad, null without normals
    uint32_t* colours; // 4 per quad; bytes red, green, blue, alpha in memory
    int32_t quad_count;
    int32_t quad_capacity;
    int32_t has_normals;
    uint32_t colour;   // used by the adders without per-vertex colours
    int8_t normal[3];  // used by the adders without per-vertex normals
    int32_t vertex_type;
};

// Cube faces: 0 -x, 1 +x, 2 -y (bottom), 3 +y (top), 4 -z, 5 +z; each wound counter-clockwise
// seen from outside. TESSELATOR_FACE_CORNERS[face][vertex] is the vertex's offset (0 or 1 per
// axis) from the cube's minimum corner, in the order the vertices are stored.
extern const int8_t TESSELATOR_FACE_CORNERS[6][4][3];

void tesselator_create(Tesselator* t, int vertex_type, int has_normals);
void tesselator_clear(Tesselator* t);
void tesselator_free(Tesselator* t);
void tesselator_set_colour(Tesselator* t, uint32_t colour);
void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z);
// Makes room for one more quad (capacity doubles when full).
void tesselator_check_space(Tesselator* t);
// Makes room for `quads` more quads (for writers that fill the arrays themselves, then raise
// quad_count).
void tesselator_reserve(Tesselator* t, int quads);
void tesselator_add_quad_int(Tesselator* t, const int16_t* coords, const uint32_t* colours, const int8_t* normals);
void tesselator_add(Tesselator* t, const int16_t* coords);
void tesselator_add_quad_float(Tesselator* t, const float* coords);
void tesselator_add_face(Tesselator* t, int face, int16_t x, int16_t y, int16_t z);
void tesselator_add_face_float(Tesselator* t, int face, float x, float y, float z, float s);
void tesselator_draw(Tesselator* t, int with_colours);
void tesselator_upload(Tesselator* t, GfxBuffer* buffer);

/*
 * Drives the quad builder through its plain function calls, then reads its arrays directly to see
 * what was stored. A test creates a Tesselator for one vertex type, with or without normals, adds
 * quads or cube faces, compares the arrays and frees them. Each quad takes 12 coordinates, 4
 * colours and, where normals were asked for, 12 normal components, which is where the index steps
 * of 12 and 4 come from.
 */
#include <gtest/gtest.h>

#include "render/tesselator.h"
#include "support/render_log.h"

namespace {

TEST(Tesselator, GrowthDoublesCapacityAndKeepsQuads) {
    Tesselator t;
    tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
    EXPECT_EQ(t.quad_capacity, 128);
    EXPECT_EQ(t.normals, nullptr);
    // 257 faces cross two growth steps: the 129th quad (i = 128) takes the capacity from 128 to
    // 256, the 257th (i = 256) from 256 to 512. The colour changes before every face, so data lost
    // or shifted by a growth shows in the loop below.
    for (int i = 0; i < 257; i++) {
        tesselator_set_colour(&t, 0xFF000000u | (uint32_t)i);
        tesselator_add_face(&t, i % 6, (int16_t)i, 1, 2);
        if (i == 128) {
            EXPECT_EQ(t.quad_capacity, 256);
        }
    }
    EXPECT_EQ(t.quad_capacity, 512);
    EXPECT_EQ(t.quad_count, 257);
    EXPECT_EQ(t.normals, nullptr);
    for (int i = 0; i < 257; i++) {
        const int16_t* v = (const int16_t*)t.vertices + i * 12;
        EXPECT_EQ(v[0], i + TESSELATOR_FACE_CORNERS[i % 6][0][0]);
        // Index 3 is the quad's last corner, so the colour set once must have reached the end of
        // the quad.
        EXPECT_EQ(t.colours[i * 4 + 3], 0xFF000000u | (uint32_t)i);
    }
    // Clearing reuses the memory.
    void* vertices = t.vertices;
    tesselator_clear(&t);
    // 300 quads pass the earlier capacities of 128 and 256 but fit in 512, so neither the pointer
    // nor the capacity may change.
    for (int i = 0; i < 300; i++) tesselator_add_face(&t, 0, 0, 0, 0);
    EXPECT_EQ(t.vertices, vertices);
    EXPECT_EQ(t.quad_capacity, 512);
    tesselator_free(&t);
    EXPECT_EQ(t.vertices, nullptr);
}

TEST(Tesselator, FaceLayoutsFollowTheFaceTable) {
    // Expected vertices of each face of the cube at (10, 20, 30), in stored order.
    const int16_t expected[6][12] = {
        {10, 20, 30, 10, 20, 31, 10, 21, 31, 10, 21, 30},
        {11, 20, 30, 11, 21, 30, 11, 21, 31, 11, 20, 31},
        {10, 20, 30, 11, 20, 30, 11, 20, 31, 10, 20, 31},
        {10, 21, 30, 10, 21, 31, 11, 21, 31, 11, 21, 30},
        {10, 20, 30, 10, 21, 30, 11, 21, 30, 11, 20, 30},
        {10, 20, 31, 11, 20, 31, 11, 21, 31, 10, 21, 31},
    };
    Tesselator t;
    tesselator_create(&t, TESSELATOR_VERTEX_INT16, 1);
    // Set once before the faces, this normal must be repeated for all four corners of each.
    tesselator_set_normal(&t, 1, -2, 3);
    for (int face = 0; face < 7; face++) tesselator_add_face(&t, face, 10, 20, 30);
    ASSERT_EQ(t.quad_count, 6);  // face 6 adds nothing
    for (int face = 0; face < 6; face++) {
        const int16_t* v = (const int16_t*)t.vertices + face * 12;
        for (int i = 0; i < 12; i++) EXPECT_EQ(v[i], expected[face][i]) << face << " " << i;
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(t.normals[face * 12 + i * 3 + 0], 1);
            EXPECT_EQ(t.normals[face * 12 + i * 3 + 1], -2);
            EXPECT_EQ(t.normals[face * 12 + i * 3 + 2], 3);
        }
    }
    tesselator_free(&t);

    Tesselator f;
    tesselator_create(&f, TESSELATOR_VERTEX_FLOAT, 0);
    // Face 1 is the high x side: 0.5 + 1 * 2 = 2.5 at every corner, while y and z run from 0 to 2.
    // The size scales the corner offsets, not the position.
    tesselator_add_face_float(&f, 1, 0.5f, 0, 0, 2);
    const float* v = (const float*)f.vertices;
    const float want[12] = {2.5f, 0, 0, 2.5f, 2, 0, 2.5f, 2, 2, 2.5f, 0, 2};
    for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(v[i], want[i]);
    tesselator_free(&f);
}

TEST(Tesselator, PerVertexColoursAndNormals) {
    Tesselator t;
    tesselator_create(&t, TESSELATOR_VERTEX_INT16, 1);
    const int16_t coords[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t colours[4] = {1, 2, 3, 4};
    // Each vertex has its own z, so repeating the first normal over the quad would fail.
    const int8_t normals[12] = {0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4};
    tesselator_add_quad_int(&t, coords, colours, normals);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(t.colours[i], colours[i]);
        EXPECT_EQ(t.normals[i * 3 + 2], i + 1);
    }
    tesselator_free(&t);
}

// An adder of the other coordinate type adds nothing: a float quad is twice an int16 one and would
// be written past the arrays (from the 65th quad of a fresh int16 Tesselator on).
TEST(Tesselator, AddersOfTheOtherVertexTypeAreRefused) {
    LogCapture log;
    const int16_t ints[12] = {};
    const float floats[12] = {};
    const uint32_t colours[4] = {};
    const struct Case {
        int type;
        void (*add)(Tesselator*, const int16_t*, const float*, const uint32_t*);
    } cases[] = {
        {TESSELATOR_VERTEX_INT16, [](Tesselator* t, const int16_t*, const float* f, const uint32_t*) { tesselator_add_quad_float(t, f); }},
        {TESSELATOR_VERTEX_INT16, [](Tesselator* t, const int16_t*, const float*, const uint32_t*) { tesselator_add_face_float(t, 1, 0, 0, 0, 1); }},
        {TESSELATOR_VERTEX_FLOAT, [](Tesselator* t, const int16_t* i, const float*, const uint32_t*) { tesselator_add(t, i); }},
        {TESSELATOR_VERTEX_FLOAT, [](Tesselator* t, const int16_t* i, const float*, const uint32_t* c) { tesselator_add_quad_int(t, i, c, nullptr); }},
        {TESSELATOR_VERTEX_FLOAT, [](Tesselator* t, const int16_t*, const float*, const uint32_t*) { tesselator_add_face(t, 1, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        Tesselator t;
        tesselator_create(&t, c.type, 0);
        // 200 calls exceed the fresh capacity of 128, so quads stored by mistake would show in
        // both the count and the capacity.
        for (int i = 0; i < 200; i++) c.add(&t, ints, floats, colours);
        EXPECT_EQ(t.quad_count, 0) << &c - cases;
        EXPECT_EQ(t.quad_capacity, 128) << &c - cases;
        tesselator_free(&t);
    }
    // One capture spans all five cases: 1000 refused calls must leave a single line.
    EXPECT_EQ(log.count("quad refused"), 1) << "a mixing caller is reported once, not per quad";
}

}  // namespace


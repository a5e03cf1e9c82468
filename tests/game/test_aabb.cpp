#include <gtest/gtest.h>

#include <cmath>

#include "block_grid.h"
#include "game/aabb.h"

static AABB box_at(float cx, float cy, float cz, float sx, float sy, float sz) {
    AABB b{};
    aabb_set_size(&b, sx, sy, sz);
    aabb_set_center(&b, cx, cy, cz);
    return b;
}

TEST(Aabb, SizeAndCentre) {
    AABB b{};
    b.min_x = 1;
    aabb_set_size(&b, 2, 3, 4);
    EXPECT_FLOAT_EQ(b.min_x, 1);
    EXPECT_FLOAT_EQ(b.max_x, 3);
    EXPECT_FLOAT_EQ(b.max_y, 3);
    EXPECT_FLOAT_EQ(b.max_z, 4);
    aabb_set_center(&b, 10, 20, 30);
    EXPECT_FLOAT_EQ(b.min_x, 9);
    EXPECT_FLOAT_EQ(b.max_x, 11);
    EXPECT_FLOAT_EQ(b.min_y, 18.5F);
    EXPECT_FLOAT_EQ(b.max_y, 21.5F);
    EXPECT_FLOAT_EQ(b.min_z, 28);
    EXPECT_FLOAT_EQ(b.max_z, 32);
}

TEST(Aabb, RayCases) {
    AABB unit = box_at(0.5F, 0.5F, 0.5F, 1, 1, 1);
    struct Case {
        Ray ray;
        float expected;  // -1 miss
    } cases[] = {
        {{-2, 0.5F, 0.5F, 1, 0, 0}, 2},          // straight along x, zero y and z inside the slabs
        {{-2, 0.5F, 0.5F, 2, 0, 0}, 2},          // distance in world units whatever the length
        {{-2, 1.5F, 0.5F, 1, 0, 0}, -1},         // zero y component, origin above the box
        {{0.5F, 0.5F, 0.5F, 0, 1, 0}, 0},        // origin inside: about 0
        {{2, 0.5F, 0.5F, 1, 0, 0}, -1},          // box behind the origin
        {{-1, -1, 0.5F, 1, 1, 0}, std::sqrt(2.0F)},  // diagonal, enters at the corner edge
        {{-1, 3, 0.5F, 1, -1, 0}, -1},           // diagonal that passes beside it
    };
    for (const Case& c : cases) {
        float d = aabb_intersection_ray(&unit, &c.ray);
        if (c.expected < 0) {
            EXPECT_EQ(d, -1) << c.ray.origin_x << "," << c.ray.origin_y;
        } else {
            EXPECT_NEAR(d, c.expected, 1e-4) << c.ray.origin_x << "," << c.ray.origin_y;
        }
    }
}

TEST(Aabb, Terrain) {
    BlockGrid& g = test_grid();
    g.clear();
    g.fill(0, 0, 0, 511, 0, 511);  // the bottom layer
    g.set(100, 10, 100);
    auto touches = [](AABB b) {
        return aabb_intersection_terrain_probe(&b, 0, test_grid_isair, BlockGrid::SX, BlockGrid::SY, BlockGrid::SZ);
    };
    // Resting exactly on the ground: faces touch, which counts.
    EXPECT_EQ(touches(box_at(50, 1.4F, 50, 0.8F, 0.8F, 0.8F)), 1);
    EXPECT_EQ(touches(box_at(50, 1.41F, 50, 0.8F, 0.8F, 0.8F)), 0);
    // A single block, from each side.
    EXPECT_EQ(touches(box_at(99.7F, 10.5F, 100.5F, 0.8F, 0.8F, 0.8F)), 1);
    EXPECT_EQ(touches(box_at(99.5F, 10.5F, 100.5F, 0.8F, 0.8F, 0.8F)), 0);
    EXPECT_EQ(touches(box_at(100.5F, 11.5F, 100.5F, 0.8F, 1.0F, 0.8F)), 1);
    // Above the map nothing is solid; beyond the sides only blocks inside the map count.
    EXPECT_EQ(touches(box_at(100.5F, 70, 100.5F, 0.8F, 0.8F, 0.8F)), 0);
    EXPECT_EQ(touches(box_at(-5, 30, 50, 0.8F, 0.8F, 0.8F)), 0);
    EXPECT_EQ(touches(box_at(-0.3F, 1.2F, 50, 0.8F, 0.8F, 0.8F)), 1);
    // Far outside or broken boxes are harmless.
    EXPECT_EQ(touches(box_at(1e30F, 1e30F, -1e30F, 1, 1, 1)), 0);
    EXPECT_EQ(touches(box_at(NAN, 5, 5, 1, 1, 1)), 0);
    // The caller's lowest layer hides the ground.
    AABB low = box_at(50, 1.4F, 50, 0.8F, 0.8F, 0.8F);
    EXPECT_EQ(aabb_intersection_terrain_probe(&low, 1, test_grid_isair, 512, 64, 512), 0);
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "world/map.h"

namespace {

struct Particle {
    uint32_t colour;
    float x, y, z;
    int count;
};
std::vector<Particle> particles;
std::vector<int> sounds;
int released;

void on_particle(uint32_t colour, float x, float y, float z, float speed, float vertical, int count, float lo,
                 float hi) {
    EXPECT_FLOAT_EQ(speed, 2.5f);
    EXPECT_FLOAT_EQ(vertical, 1.0f);
    EXPECT_FLOAT_EQ(lo, 0.25f);
    EXPECT_FLOAT_EQ(hi, 0.4f);
    particles.push_back({colour, x, y, z, count});
}
void on_sound(int sound, float, float, float) { sounds.push_back(sound); }
void on_release(FallingBody*) { released++; }

int used_bodies() {
    int n = 0;
    for (const auto& b : map_falling) n += b.used;
    return n;
}

void fill(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t colour) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++) map_set(x, y, z, colour);
}

// Removes a block the way the network handlers do: the edit, then the search.
void destroy(int x, int y, int z) {
    map_set(x, y, z, MAP_AIR);
    map_block_removed(x, y, z);
}

class Physics : public ::testing::Test {
protected:
    void (*saved_sound)(int, float, float, float) = nullptr;
    void SetUp() override {
        map_init();
        particles.clear();
        sounds.clear();
        released = 0;
        saved_sound = map_hook_sound;
        map_hook_particle = on_particle;
        map_hook_sound = on_sound;
        map_hook_falling_release = on_release;
    }
    void TearDown() override {
        map_init();  // frees the bodies
        map_hook_particle = nullptr;
        map_hook_sound = saved_sound;
        map_hook_falling_release = nullptr;
    }
};

}  // namespace

TEST_F(Physics, PlatformOnOnePillarFalls) {
    fill(10, 1, 10, 10, 19, 10, 0x808080);  // the pillar
    fill(9, 20, 9, 11, 20, 11, 0x0000FF);   // the 3 x 3 platform on top
    destroy(10, 19, 10);
    ASSERT_EQ(used_bodies(), 1);
    const FallingBody& body = map_falling[0];
    EXPECT_EQ(body.block_count, 9);
    EXPECT_EQ(body.blocks.count, 9);
    EXPECT_FLOAT_EQ(body.pivot[0], 10.5f);
    EXPECT_FLOAT_EQ(body.pivot[1], 20.5f);
    EXPECT_FLOAT_EQ(body.pivot[2], 10.5f);
    EXPECT_FLOAT_EQ(body.position[1], 20.5f);
    EXPECT_EQ(body.velocity[1], 0.0f);
    EXPECT_GE(body.rotation_dir, 0);
    EXPECT_LE(body.rotation_dir, 3);
    uint32_t key = map_pos_key(11, 20, 9);
    ASSERT_TRUE(ht_contains(&body.blocks, &key));
    EXPECT_EQ(*(uint32_t*)ht_get(&body.blocks, &key), 0x0000FFu);
    for (int x = 9; x <= 11; x++)
        for (int z = 9; z <= 11; z++) EXPECT_TRUE(map_isair(x, 20, z));
    EXPECT_FALSE(map_isair(10, 18, 10));  // the grounded rest of the pillar stays
    EXPECT_EQ(sounds, std::vector<int>{MAP_SOUND_DEBRIS});
}

TEST_F(Physics, GroundedStructuresStay) {
    // An arch: two pillars joined at the top; cutting one leaves it hanging on the other.
    fill(20, 1, 20, 20, 10, 20, 0x1);
    fill(24, 1, 20, 24, 10, 20, 0x1);
    fill(20, 11, 20, 24, 11, 20, 0x2);
    uint64_t before = map_search_probes;
    destroy(20, 5, 20);
    EXPECT_EQ(used_bodies(), 0);
    EXPECT_FALSE(map_isair(20, 6, 20));
    EXPECT_FALSE(map_isair(22, 11, 20));
    // A block at y = 1 is ground itself: no search starts from it, even when nothing holds it.
    map_set(30, 0, 30, MAP_AIR);
    map_set(30, 1, 30, 0x3);
    map_check_floating(30, 1, 30);
    EXPECT_FALSE(map_isair(30, 1, 30));
    // Terrain: destroying a block of a thick floor costs a handful of probes.
    fill(40, 1, 40, 60, 4, 60, 0x4);
    before = map_search_probes;
    destroy(50, 4, 50);
    EXPECT_EQ(used_bodies(), 0);
    EXPECT_LT(map_search_probes - before, 100u) << map_search_probes - before;
}

TEST_F(Physics, StructuresAtTheMapEdge) {
    // A tower on the x = 0 edge is searched like any other.
    fill(0, 1, 100, 0, 12, 100, 0x5);
    destroy(0, 6, 100);
    EXPECT_EQ(used_bodies(), 1);
    EXPECT_EQ(map_falling[0].block_count, 6);
    EXPECT_FALSE(map_isair(0, 5, 100));
    // And one in the far corner, held by nothing.
    fill(511, 30, 511, 511, 33, 511, 0x6);
    map_check_floating(511, 31, 511);
    EXPECT_EQ(used_bodies(), 2);
}

TEST_F(Physics, NoFreeSlotRemovesWithoutABody) {
    for (int i = 0; i < MAP_FALLING_SLOTS; i++) {
        map_set(100 + 2 * i, 30, 100, 0x7);
        map_check_floating(100 + 2 * i, 30, 100);
    }
    ASSERT_EQ(used_bodies(), MAP_FALLING_SLOTS);
    fill(200, 30, 200, 201, 30, 200, 0x8);
    sounds.clear();
    map_check_floating(200, 30, 200);
    EXPECT_EQ(used_bodies(), MAP_FALLING_SLOTS);
    EXPECT_TRUE(map_isair(200, 30, 200));
    EXPECT_TRUE(map_isair(201, 30, 200));
    EXPECT_EQ(sounds, std::vector<int>{MAP_SOUND_DEBRIS});
}

TEST_F(Physics, BodiesFallBounceAndRest) {
    fill(50, 10, 50, 51, 10, 50, 0x00FF00);  // two floating blocks, ten above the floor
    map_check_floating(50, 10, 50);
    ASSERT_EQ(used_bodies(), 1);
    FallingBody& body = map_falling[0];
    const float dt = 1.0f / 60;
    map_falling_update(dt);
    EXPECT_FLOAT_EQ(body.velocity[1], -dt);
    EXPECT_FLOAT_EQ(body.position[1], 10.5f - dt * dt * 32);
    EXPECT_FLOAT_EQ(std::abs(body.rotation_x), 75 * dt);

    // Falls, bounces on the floor with 85 % of its speed, and finally rests.
    int steps = 0, bounces = 0;
    float last_vy = 0;
    while (body.used && steps < 60 * 60) {
        last_vy = body.velocity[1];
        map_falling_update(dt);
        if (body.used && body.velocity[1] > 0 && last_vy <= 0) bounces++;
        steps++;
    }
    EXPECT_FALSE(body.used);
    EXPECT_GE(bounces, 1);
    EXPECT_EQ(released, 1);
    ASSERT_EQ(particles.size(), 2u);  // one call of two particles per block
    for (const Particle& p : particles) {
        EXPECT_EQ(p.colour, 0x00FF00u);
        EXPECT_EQ(p.count, 2);
        EXPECT_LT(p.y, 4.0f);
    }
    EXPECT_EQ(sounds.back(), MAP_SOUND_BOUNCE);
}

TEST_F(Physics, RestComesWhenTheBounceIsSlow) {
    // A body sitting in the floor hits it on its first step; its speed after the bounce decides.
    for (float vy : {0.08f / 0.85f, -0.2f}) {
        SCOPED_TRACE(vy);
        map_set(70, 5, 70, 0x9);
        map_check_floating(70, 5, 70);
        FallingBody& body = map_falling[0];
        ASSERT_TRUE(body.used);
        body.position[1] = 0.5f;  // inside the floor
        const float dt = 1.0f / 60;
        body.velocity[1] = vy + dt;  // the step first takes dt off
        particles.clear();
        map_falling_update(dt);
        if (vy > 0) {
            EXPECT_FALSE(body.used);  // -0.08 after the bounce: at rest
            EXPECT_EQ(particles.size(), 1u);
        } else {
            EXPECT_TRUE(body.used);
            EXPECT_NEAR(body.velocity[1], 0.17f, 1e-5);
            EXPECT_FLOAT_EQ(body.position[1], 0.5f);  // no move on a hit
            EXPECT_TRUE(particles.empty());
            map_init();
        }
    }
}

TEST_F(Physics, SortFarToNear) {
    const float xs[] = {10, 50, 30, 31.2f};
    for (int i = 0; i < 4; i++) {
        FallingBody& b = map_falling[i * 2];  // free slots in between
        b = FallingBody{};
        b.used = 1;
        b.position[0] = xs[i];
        b.block_count = i;
    }
    map_falling_sort(0, 0, 0);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(map_falling[i].used) << i;
    for (int i = 4; i < MAP_FALLING_SLOTS; i++) EXPECT_FALSE(map_falling[i].used) << i;
    EXPECT_EQ(map_falling[0].block_count, 1);  // x = 50
    EXPECT_EQ(map_falling[1].block_count, 3);  // x = 31.2
    EXPECT_EQ(map_falling[2].block_count, 2);  // x = 30
    EXPECT_EQ(map_falling[3].block_count, 0);
    for (auto& b : map_falling) b = FallingBody{};
}

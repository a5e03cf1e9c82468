#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "world/map.h"

namespace {

std::vector<std::pair<int, int>> notified;
void record_notify(int x, int, int z) { notified.push_back({x, z}); }

float clock_now;
float test_clock() { return clock_now; }

// A fresh empty map with the hooks of these tests.
class Map : public ::testing::Test {
protected:
    void SetUp() override {
        map_init();
        notified.clear();
        clock_now = 100;
        map_hook_chunk_notify = record_notify;
        map_hook_time = test_clock;
    }
    void TearDown() override {
        map_hook_chunks_touched = nullptr;
        map_hook_chunk_notify = nullptr;
        map_hook_time = nullptr;
    }
};

}  // namespace

// The one conversion between the orientations, as the wire and the game state it: a game
// position (x, y, z) is the network position (x, z, 63 - y), a game direction (x, y, z) the
// network vector (x, z, -y). Each row both ways, on floats, on cells and on x/y/z records, and
// in place.
TEST(MapOrientation, PositionsAndDirectionsBothWays) {
    struct Xyz {
        float x, y, z;
    };
    const struct {
        float game[3], wire_position[3], wire_direction[3];
    } rows[] = {
        {{0, 0, 0}, {0, 0, 63}, {0, 0, 0}},
        {{10, 60, 20}, {10, 20, 3}, {10, 20, -60}},
        {{511, 63, 511}, {511, 511, 0}, {511, 511, -63}},
        {{256.5f, 12.25f, 3.75f}, {256.5f, 3.75f, 50.75f}, {256.5f, 3.75f, -12.25f}},
        {{0, 1, 0}, {0, 0, 62}, {0, 0, -1}},    // up in the game is toward z = 0 on the wire
        {{-4, -2, 600}, {-4, 600, 65}, {-4, 600, 2}},  // beyond the map too
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.game[0] << " " << r.game[1] << " " << r.game[2]);
        float out[3], back[3];
        map_position_to_wire(r.game, out);
        for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], r.wire_position[i]);
        map_position_from_wire(r.wire_position, back);
        for (int i = 0; i < 3; i++) EXPECT_EQ(back[i], r.game[i]);
        map_direction_to_wire(r.game, out);
        for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], r.wire_direction[i]);
        map_direction_from_wire(r.wire_direction, back);
        for (int i = 0; i < 3; i++) EXPECT_EQ(back[i], r.game[i]);

        const Xyz g{r.game[0], r.game[1], r.game[2]};
        const Xyz wp = map_position_to_wire(g), wd = map_direction_to_wire(g);
        EXPECT_EQ(wp.x, r.wire_position[0]);
        EXPECT_EQ(wp.y, r.wire_position[1]);
        EXPECT_EQ(wp.z, r.wire_position[2]);
        EXPECT_EQ(wd.x, r.wire_direction[0]);
        EXPECT_EQ(wd.y, r.wire_direction[1]);
        EXPECT_EQ(wd.z, r.wire_direction[2]);
        const Xyz gp = map_position_from_wire(wp), gd = map_direction_from_wire(wd);
        EXPECT_EQ(gp.y, r.game[1]);
        EXPECT_EQ(gp.z, r.game[2]);
        EXPECT_EQ(gd.y, r.game[1]);
        EXPECT_EQ(gd.z, r.game[2]);

        float in_place[3] = {r.game[0], r.game[1], r.game[2]};
        map_position_to_wire(in_place, in_place);
        for (int i = 0; i < 3; i++) EXPECT_EQ(in_place[i], r.wire_position[i]);
        map_direction_from_wire(r.wire_direction, in_place);
        for (int i = 0; i < 3; i++) EXPECT_EQ(in_place[i], r.game[i]);
    }
    // Cells: the block at game (10, 60, 20) is the wire cell (10, 20, 3); the wide form keeps
    // any wire number from overflowing.
    const int32_t cell[3] = {10, 60, 20};
    int32_t wire[3];
    map_position_to_wire(cell, wire);
    EXPECT_EQ(wire[0], 10);
    EXPECT_EQ(wire[1], 20);
    EXPECT_EQ(wire[2], 3);
    const int64_t far[3] = {0, 0, INT32_MIN};
    int64_t game[3];
    map_position_from_wire(far, game);
    EXPECT_EQ(game[1], 63 - (int64_t)INT32_MIN);
}

TEST_F(Map, NewMapHasAColouredFloorOnly) {
    for (auto [x, z] : {std::pair{0, 0}, {511, 511}, {17, 300}}) {
        EXPECT_EQ(map_get(x, 0, z), 0x284067u);
        EXPECT_FALSE(map_isair(x, 0, z));
        EXPECT_EQ(map_get(x, 1, z), 0u);
        EXPECT_TRUE(map_isair(x, 63, z));
    }
}

TEST_F(Map, ColoursAndOutsideAnswers) {
    map_set(10, 5, 20, 0xAB123456);
    EXPECT_EQ(map_get(10, 5, 20), 0x123456u);
    // The store keeps VXL order: red in bits 16-23.
    int count = 0;
    VxlBlock* blocks = map_copy_blocks(0, 1, &count);
    bool found = false;
    for (int i = 0; i < count; i++)
        if (blocks[i].key == vxl_key(10, 20, 63 - 5)) found = blocks[i].colour == 0x563412u;
    free(blocks);
    EXPECT_TRUE(found);

    map_set(11, 5, 20, 0);  // pure black: reads like air, is solid
    EXPECT_EQ(map_get(11, 5, 20), 0u);
    EXPECT_FALSE(map_isair(11, 5, 20));
    map_set(11, 5, 20, MAP_AIR);
    EXPECT_TRUE(map_isair(11, 5, 20));

    struct Case {
        int x, y, z, air;
    } cases[] = {{-1, 10, 5, 0}, {512, 10, 5, 0}, {5, 10, -1, 0}, {5, 10, 512, 0},
                 {5, -1, 5, 0},  {5, 64, 5, 1},   {5, 10, 5, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(map_isair(c.x, c.y, c.z) != 0, c.air != 0) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(map_get(c.x, c.y, c.z), 0u);
    }
    notified.clear();
    map_set(-1, 5, 5, 0x123);
    map_set(5, 64, 5, 0x123);
    EXPECT_TRUE(notified.empty());
}

TEST_F(Map, ExposedInteriorBlocksReadTheDefaultColour) {
    // A column of red blocks; the middle ones are covered on every side by the ones around.
    for (int x = 4; x <= 6; x++)
        for (int z = 4; z <= 6; z++)
            for (int y = 1; y <= 5; y++) map_set(x, y, z, 0x0000FF);
    EXPECT_EQ(map_get(5, 3, 5), 0x284067u);  // hidden: its colour was dropped
    map_set(5, 4, 5, 0xFF);                  // recolouring a hidden block changes nothing
    map_set(4, 3, 5, MAP_AIR);
    EXPECT_EQ(map_get(5, 3, 5), 0x284067u);
    EXPECT_EQ(map_get(5, 5, 5), 0x0000FFu);
}

// The map notifies a column of every chunk the meshers' rule names for the edited column, in its
// order; without the rule (the server), the column's own chunk.
TEST_F(Map, ChunkNotificationsFollowTheMeshersReach) {
    using Cols = std::vector<std::pair<int, int>>;
    map_set(37, 10, 100, 0x808080);
    EXPECT_EQ(notified, (Cols{{32, 96}}));
    static std::pair<int, int> asked;
    map_hook_chunks_touched = [](int x, int z, int out[MAP_TOUCHED_CHUNKS_MAX][2]) {
        asked = {x, z};
        const int named[3][2] = {{0, 2}, {31, 2}, {0, 3}};
        memcpy(out, named, sizeof named);
        return 3;
    };
    notified.clear();
    map_set(0, 10, 37, MAP_AIR);
    EXPECT_EQ(asked, (std::pair<int, int>{0, 37}));
    EXPECT_EQ(notified, (Cols{{0, 32}, {496, 32}, {0, 48}}));
}

TEST_F(Map, SunShade) {
    EXPECT_FLOAT_EQ(map_sun_shade(5, 1, 100), 1.0f);
    // Positions beyond the z = 0 edge count as solid: every one of the nine weights applies.
    EXPECT_FLOAT_EQ(map_sun_shade(5, 1, 0), (127.0f - 90) / 127);
    map_set(5, 2, 99, 0x1);  // k = 1: 18
    map_set(5, 5, 96, 0x1);  // k = 4: 12
    EXPECT_FLOAT_EQ(map_sun_shade(5, 1, 100), (127.0f - 30) / 127);
    // Near the top fewer layers are looked at: at y = 62 only k = 1.
    EXPECT_FLOAT_EQ(map_sun_shade(5, 62, 0), (127.0f - 18) / 127);
    EXPECT_FLOAT_EQ(map_sun_shade(5, 63, 0), 1.0f);
}

TEST(MapStore, ObjectPlaced) {
    EXPECT_EQ(map_object_placed(0, 5, 0), 0);
    EXPECT_EQ(map_object_placed(1, 0, 0), 1);
    EXPECT_EQ(map_object_placed(0, 0, 0.5f), 1);
    EXPECT_EQ(map_object_placed(-3, 9, -1), 0);
}

TEST(MapStore, BlockLine) {
    int32_t out[64][3];
    ASSERT_EQ(map_block_line(0, 0, 0, 3, 1, 0, out), 5);
    const int32_t expected[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}};
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(out[i][k], expected[i][k]) << i;

    struct Case {
        int a[3], b[3];
        int count;
        int32_t last[3];
    } cases[] = {
        {{7, 7, 7}, {7, 7, 7}, 1, {7, 7, 7}},
        {{0, 0, 10}, {99, 0, 10}, 64, {63, 0, 10}},      // 100 blocks: capped at 64
        {{5, 5, 60}, {5, 5, 70}, 4, {5, 5, 63}},         // leaves 0..63 vertically
        {{2, 5, 5}, {-10, 5, 5}, 3, {0, 5, 5}},          // leaves 0..511
        {{510, 5, 5}, {520, 5, 5}, 2, {511, 5, 5}},
        {{10, 10, 10}, {4, 13, 8}, 12, {4, 13, 8}},      // every step moves one axis
        {{0, 0, 0}, {2000000000, -2000000000, 5}, 1, {0, 0, 0}},  // far ends stay defined
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b[0] << "," << c.b[1] << "," << c.b[2]);
        int n = map_block_line(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2], out);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(map_block_line(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2], nullptr), n);
        for (int k = 0; k < 3; k++) EXPECT_EQ(out[n - 1][k], c.last[k]);
        for (int i = 1; i < n; i++) {
            int moved = 0;
            for (int k = 0; k < 3; k++) moved += std::abs(out[i][k] - out[i - 1][k]);
            EXPECT_EQ(moved, 1) << "step " << i;
        }
    }
}

// Lines whose major axis is each of x, y and z, in both directions: every cell as the fixed-point
// walk must give it (the server builds the same cells), not only the count and the last cell.
TEST(MapStore, BlockLineCellsOfLinesInEveryDirection) {
    struct Case {
        int a[3], b[3];
        std::vector<std::array<int32_t, 3>> cells;
    } const cases[] = {
        {{10, 10, 10}, {13, 5, 8}, {{10, 10, 10}, {10, 9, 10}, {11, 9, 10}, {11, 9, 9}, {11, 8, 9}, {12, 8, 9}, {12, 7, 9}, {12, 6, 9}, {12, 6, 8}, {13, 6, 8}, {13, 5, 8}}},
        {{10, 10, 10}, {5, 12, 14}, {{10, 10, 10}, {9, 10, 10}, {9, 10, 11}, {9, 11, 11}, {8, 11, 11}, {8, 11, 12}, {7, 11, 12}, {7, 11, 13}, {6, 11, 13}, {6, 12, 13}, {6, 12, 14}, {5, 12, 14}}},
        {{20, 20, 20}, {17, 22, 27}, {{20, 20, 20}, {20, 20, 21}, {19, 20, 21}, {19, 20, 22}, {19, 21, 22}, {19, 21, 23}, {18, 21, 23}, {18, 21, 24}, {18, 21, 25}, {18, 22, 25}, {18, 22, 26}, {17, 22, 26}, {17, 22, 27}}},
        {{5, 5, 5}, {9, 8, 2}, {{5, 5, 5}, {6, 5, 5}, {6, 5, 4}, {6, 6, 4}, {7, 6, 4}, {7, 6, 3}, {7, 7, 3}, {8, 7, 3}, {8, 7, 2}, {8, 8, 2}, {9, 8, 2}}},
        {{30, 30, 30}, {33, 33, 33}, {{30, 30, 30}, {30, 30, 31}, {30, 31, 31}, {31, 31, 31}, {31, 31, 32}, {31, 32, 32}, {32, 32, 32}, {32, 32, 33}, {32, 33, 33}, {33, 33, 33}}},
        {{8, 8, 8}, {6, 12, 9}, {{8, 8, 8}, {8, 9, 8}, {7, 9, 8}, {7, 10, 8}, {7, 10, 9}, {7, 11, 9}, {6, 11, 9}, {6, 12, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b[0] << "," << c.b[1] << "," << c.b[2]);
        int32_t out[64][3];
        const int n = map_block_line(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2], out);
        std::vector<std::array<int32_t, 3>> cells;
        for (int i = 0; i < n; i++) cells.push_back({out[i][0], out[i][1], out[i][2]});
        EXPECT_EQ(cells, c.cells);
    }
}

TEST_F(Map, DamageSlots) {
    for (int i = 0; i < 12; i++) map_set(i, 1, 0, 0x777777);
    // A hit accumulates up to 100.
    EXPECT_EQ(map_damage(0, 1, 0, 50), 50);
    EXPECT_EQ(map_damage(0, 1, 0, 34), 84);
    EXPECT_EQ(map_damage(0, 1, 0, 34), 100);
    EXPECT_EQ(map_damage_get(0, 1, 0), 100);
    // Fill the other seven slots at later times; the ninth block replaces the oldest hit.
    for (int i = 1; i < 8; i++) {
        clock_now += 1;
        EXPECT_EQ(map_damage(i, 1, 0, 20), 20);
    }
    clock_now += 1;
    map_damage(1, 1, 0, 20);  // block 1 hit again; block 0 stays the oldest
    clock_now += 1;
    EXPECT_EQ(map_damage(9, 1, 0, 120), 120);  // a new block's first amount is not clamped
    EXPECT_EQ(map_damage_get(0, 1, 0), 0);
    EXPECT_EQ(map_damage_get(1, 1, 0), 40);
    clock_now += 1;
    EXPECT_EQ(map_damage(10, 1, 0, 20), 20);   // now block 2 is the oldest
    EXPECT_EQ(map_damage_get(2, 1, 0), 0);
    EXPECT_EQ(map_damage_get(9, 1, 0), 120);

    // Marks expire 10 s after their last hit, or as soon as their block is gone.
    map_set(3, 1, 0, MAP_AIR);
    map_damage_expire();
    EXPECT_EQ(map_damage_get(3, 1, 0), 0);
    EXPECT_EQ(map_damage_get(4, 1, 0), 20);
    clock_now += 8;  // block 4 was hit 14 s ago, block 10 8 s ago
    map_damage_expire();
    EXPECT_EQ(map_damage_get(4, 1, 0), 0);
    EXPECT_EQ(map_damage_get(10, 1, 0), 20);
    // Freed slots are used before any used one is replaced.
    EXPECT_EQ(map_damage(20, 1, 0, 5), 5);
    EXPECT_EQ(map_damage_get(10, 1, 0), 20);
}

TEST_F(Map, Snapshots) {
    map_set(17, 40, 33, 0x010203);
    int count = -1;
    VxlBlock* blocks = map_copy_blocks(1, 2, &count);
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(count, 256 + 1);
    for (int i = 1; i < count; i++) EXPECT_LT(blocks[i - 1].key, blocks[i].key);
    free(blocks);
    blocks = map_copy_blocks(32, 0, &count);
    EXPECT_EQ(count, 0);
    free(blocks);

    uint32_t* solids = map_copy_solids();
    auto bit = [&](int x, int store_y, int store_z) {
        size_t i = (size_t)store_z + 64 * ((size_t)x + 512 * (size_t)store_y);
        return solids[i / 32] >> (i % 32) & 1;
    };
    EXPECT_EQ(bit(17, 33, 63 - 40), 1u);
    EXPECT_EQ(bit(17, 33, 63 - 41), 0u);
    EXPECT_EQ(bit(300, 300, 63), 1u);
    free(solids);
}

TEST_F(Map, LoadAndWriteDocuments) {
    for (int i = 0; i < 50; i++) map_set(i * 7 % 512, 1 + i % 30, i * 13 % 512, 0x10101u * (uint32_t)i);
    map_set(5, 0, 5, MAP_AIR);
    std::vector<uint8_t> doc;
    map_vxl_write(&doc);
    map_init();
    map_vxl_load(doc.data(), doc.size());
    for (int i = 0; i < 50; i++) EXPECT_EQ(map_get(i * 7 % 512, 1 + i % 30, i * 13 % 512), 0x10101u * (uint32_t)i);
    EXPECT_TRUE(map_isair(5, 0, 5));

    // A cut document keeps what it read; the rest of the map is solid.
    map_damage(3, 3, 3, 10);
    map_vxl_load(doc.data(), doc.size() / 2);
    EXPECT_EQ(map_get(0, 0, 0), 0x284067u);
    EXPECT_FALSE(map_isair(511, 40, 511));
    EXPECT_EQ(map_damage_get(3, 3, 3), 0);  // marks of the old map are gone
}

// Readers take snapshots on threads while the main thread edits and reloads.
TEST_F(Map, SnapshotsWhileEditing) {
    std::atomic<bool> stop{false};
    std::atomic<int> snapshots{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&, t] {
            while (!stop) {
                int count = 0;
                VxlBlock* blocks = map_copy_blocks(t, t, &count);
                for (int i = 1; i < count; i++)
                    if (blocks[i - 1].key >= blocks[i].key) ADD_FAILURE() << "unsorted snapshot";
                free(blocks);
                uint32_t* solids = map_copy_solids();
                free(solids);
                map_isair(t, 5, t);
                map_get(t * 16, 1, t * 16);
                snapshots++;
            }
        });
    std::vector<uint8_t> doc;
    map_vxl_write(&doc);
    for (int round = 0; round < 400 || snapshots < 30; round++) {
        int x = round % 48, z = (round * 7) % 48;
        map_set(x, 1 + round % 20, z, (uint32_t)round);
        if (round % 3) map_set(x, 1 + round % 20, z, MAP_AIR);
        if (round % 100 == 0) map_vxl_load(doc.data(), doc.size());
        if (round > 100000) break;
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_GE(snapshots.load(), 30);
}

// The writer (this thread) edits, reads without the lock and runs the block physics while
// workers read under it: race-free under ThreadSanitizer, and a structure that breaks off
// leaves the workers' snapshots in one step, never half of it.
TEST_F(Map, WorkersReadUnderTheLockWhileTheWriterReadsWithout) {
    const int x0 = 20, y0 = 30, z0 = 20, side = 4;  // a 4 x 4 x 4 cube on a pillar
    const int cube_blocks = side * side * side;
    // Odd while the cube and its pillar are being built block by block: a snapshot that
    // overlaps a build may hold part of the cube.
    std::atomic<int> building{0};
    std::atomic<bool> stop{false};
    std::atomic<int> snapshots{0}, torn{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; t++)
        workers.emplace_back([&] {
            std::vector<uint32_t> window((size_t)side * side * MAP_HEIGHT / 32);
            while (!stop) {
                const int before = building.load();
                map_copy_solids_window(x0, z0, side, side, window.data());
                const int after = building.load();
                int solid = 0;
                for (int column = 0; column < side * side; column++)
                    for (int y = y0; y < y0 + side; y++) {
                        const int bit = column * MAP_HEIGHT + map_wire_z(y);
                        solid += window[(size_t)bit / 32] >> (bit % 32) & 1;
                    }
                if (before == after && before % 2 == 0 && solid != 0 && solid != cube_blocks) torn++;
                int count = 0;
                free(map_copy_blocks(1, 1, &count));
                map_isair(x0, y0, z0);
                map_get(x0, y0, z0);
                snapshots++;
            }
        });
    const int pillar_x = x0 + 1, pillar_z = z0 + 1;
    int rounds = 0;
    for (; rounds < 100 || snapshots < 100; rounds++) {
        building++;
        for (int y = 1; y < y0; y++) map_set(pillar_x, y, pillar_z, 0x808080);
        for (int x = x0; x < x0 + side; x++)
            for (int y = y0; y < y0 + side; y++)
                for (int z = z0; z < z0 + side; z++) map_set(x, y, z, 0x0000FF);
        building++;
        EXPECT_FALSE(map_isair_unlocked(x0, y0, z0));
        EXPECT_EQ(map_get_unlocked(x0, y0, z0), 0x0000FFu);
        map_set(pillar_x, y0 - 1, pillar_z, MAP_AIR);
        map_block_removed(pillar_x, y0 - 1, pillar_z);
        EXPECT_TRUE(map_isair_unlocked(x0, y0, z0)) << "round " << rounds;
        EXPECT_EQ(map_get_unlocked(pillar_x, y0 - 2, pillar_z), 0x808080u);
        for (int step = 0; step < 4; step++) map_falling_update(1.0f / 60);
        if (rounds > 100000) break;
    }
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_GE(snapshots.load(), 100);
    EXPECT_EQ(torn.load(), 0) << "of " << snapshots.load() << " snapshots in " << rounds << " rounds";
    map_init();  // frees the bodies
}

// The map generator on small maps: what it writes reads back through the block store column
// for column, the same seed gives the same bytes, and the map has what play needs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "world/mapgen.h"

namespace {

struct Store {
    VxlMap map = {};
    ~Store() { vxl_free(&map); }
};

void generate(Store* s, int w, int h, int d, uint32_t seed) {
    ASSERT_EQ(vxl_create(&s->map, w, h, d, nullptr, 0), 1);
    mapgen_generate(&s->map, seed);
}

}  // namespace

TEST(Mapgen, WrittenMapReadsBackColumnForColumn) {
    for (uint32_t seed : {1u, 77u}) {
        SCOPED_TRACE(seed);
        Store made, read;
        generate(&made, 96, 80, 32, seed);
        std::vector<uint8_t> bytes;
        vxl_write(&made.map, &bytes);
        ASSERT_EQ(vxl_create(&read.map, 96, 80, 32, bytes.data(), bytes.size()), 1);
        int wrong = 0;
        for (int y = 0; y < 80; y++)
            for (int x = 0; x < 96; x++)
                for (int z = 0; z < 32; z++) {
                    bool solid = vxl_is_solid(&made.map, x, y, z);
                    if (solid != (bool)vxl_is_solid(&read.map, x, y, z) ||
                        (vxl_is_surface(&made.map, x, y, z) && vxl_get(&made.map, x, y, z) != vxl_get(&read.map, x, y, z)))
                        wrong += 1;
                }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Mapgen, OddSizesStillMakeReadableMaps) {
    const int sizes[][3] = {{1, 1, 1}, {1, 40, 2}, {33, 7, 64}, {16, 16, 8}, {50, 20, VXL_MAX_DEPTH}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << "x" << size[2]);
        std::vector<uint8_t> bytes;
        mapgen_document(size[0], size[1], size[2], 9, &bytes);
        Store s;
        EXPECT_EQ(vxl_create(&s.map, size[0], size[1], size[2], bytes.data(), bytes.size()), 1);
        for (int y = 0; y < size[1]; y++)
            for (int x = 0; x < size[0]; x++) EXPECT_TRUE(vxl_is_solid(&s.map, x, y, size[2] - 1));
    }
}

TEST(Mapgen, SameSeedSameBytesOtherSeedOtherMap) {
    std::vector<uint8_t> a, b, c;
    mapgen_document(64, 64, 32, 5, &a);
    mapgen_document(64, 64, 32, 5, &b);
    mapgen_document(64, 64, 32, 6, &c);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}

TEST(Mapgen, MapHasWaterBasesAndStructures) {
    Store s;
    generate(&s, 160, 160, 64, 3);
    const VxlMap* m = &s.map;
    int water = 0, gaps = 0, high = 0;
    for (int y = 0; y < 160; y++)
        for (int x = 0; x < 160; x++) {
            ASSERT_TRUE(vxl_is_solid(m, x, y, 63)) << "the bottom layer is never open";
            int top = 0;
            while (!vxl_is_solid(m, x, y, top)) top++;
            if (top == 63) {
                uint32_t c = vxl_get(m, x, y, 63);
                water += (c & 0xFF) > ((c >> 16) & 0xFF);  // blue above red
            }
            high += top < 40;
            for (int z = top; z < 63; z++)
                if (!vxl_is_solid(m, x, y, z)) {
                    gaps++;  // air under a solid block: bridges, roofs, platforms
                    break;
                }
        }
    EXPECT_GT(water, 160 * 160 / 50) << "a river or lakes";
    EXPECT_GT(high, 160 * 160 / 50) << "hills";
    EXPECT_GT(gaps, 20) << "structures standing over air";
    MapgenLayout layout = mapgen_layout(160, 160, 64, 3);
    EXPECT_LT(layout.base_x[0], 80);
    EXPECT_GT(layout.base_x[1], 80);
    for (int t = 0; t < 2; t++)
        for (int dy = -layout.base_radius / 2; dy <= layout.base_radius / 2; dy++)
            for (int dx = -layout.base_radius / 2; dx <= layout.base_radius / 2; dx++) {
                int x = layout.base_x[t] + dx, y = layout.base_y[t] + dy;
                EXPECT_TRUE(vxl_is_solid(m, x, y, layout.base_z) && !vxl_is_solid(m, x, y, layout.base_z - 1))
                    << "base " << t << " is flat open ground at " << x << "," << y;
            }
}

TEST(Mapgen, DefaultMapLoads) {
    std::ifstream in(std::string(HEXCAIRN_RUN_DIR) + "/maps/default.vxl", std::ios::binary);
    if (!in) GTEST_SKIP() << "built without HEXCAIRN_ASSETS";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Store s;
    EXPECT_EQ(vxl_create(&s.map, 512, 512, 64, bytes.data(), bytes.size()), 1);
}

TEST(Mapgen, ColoursComeInPatchesNotPerBlock) {
    // Large faces of one colour mesh into few quads; colour changing from block to block would
    // undo that, while a map of one flat colour would not read. Compare each top block with its
    // neighbour along x at the same height.
    Store s;
    generate(&s, 160, 160, 64, 3);
    int pairs = 0, same = 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < 160; y++)
        for (int x = 0; x + 1 < 160; x++) {
            int top = 0, next = 0;
            while (!vxl_is_solid(&s.map, x, y, top)) top++;
            while (!vxl_is_solid(&s.map, x + 1, y, next)) next++;
            colours.insert(vxl_get(&s.map, x, y, top) & 0xFFFFFF);
            if (top != next) continue;
            pairs++;
            same += (vxl_get(&s.map, x, y, top) & 0xFFFFFF) == (vxl_get(&s.map, x + 1, y, next) & 0xFFFFFF);
        }
    ASSERT_GT(pairs, 0);
    EXPECT_GT(same, pairs * 3 / 4) << same << " of " << pairs << " level neighbours share their colour";
    EXPECT_GT(colours.size(), 20u) << "height and material still show";
}

// The map generator on small maps: what it writes reads back through the block store column
// for column, the same seed gives the same bytes, and the map has what play needs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include <libdeflate.h>

#include "world/mapgen.h"

namespace {

struct Store {
    // Zeroed because the destructor also runs when a test leaves before vxl_create has filled the
    // map.
    VxlMap map = {};
    ~Store() { vxl_free(&map); }
};

void generate(Store* s, int w, int h, int d, uint32_t seed) {
    // A failed ASSERT returns from this helper only and the calling test goes on; it also requires
    // the helper to return void.
    ASSERT_EQ(vxl_create(&s->map, w, h, d, nullptr, 0), 1);
    mapgen_generate(&s->map, seed);
}

}  // namespace

TEST(Mapgen, WrittenMapReadsBackColumnForColumn) {
    for (uint32_t seed : {1u, 77u}) {
        SCOPED_TRACE(seed);
        // Width and height differ, so a mix-up of x and y in the writer or reader would show.
        Store made, read;
        generate(&made, 96, 80, 32, seed);
        std::vector<uint8_t> bytes;
        vxl_write(&made.map, &bytes);
        ASSERT_EQ(vxl_create(&read.map, 96, 80, 32, bytes.data(), bytes.size()), 1);
        // Mismatches are added up and checked once, which gives one failure per seed and not one
        // for each block.
        int wrong = 0;
        for (int y = 0; y < 80; y++)
            for (int x = 0; x < 96; x++)
                for (int z = 0; z < 32; z++) {
                    bool solid = vxl_is_solid(&made.map, x, y, z);
                    // Solidity must match everywhere, colour only on surface blocks, because the
                    // map format does not store the colours of buried ones.
                    if (solid != (bool)vxl_is_solid(&read.map, x, y, z) ||
                        (vxl_is_surface(&made.map, x, y, z) && vxl_get(&made.map, x, y, z) != vxl_get(&read.map, x, y, z)))
                        wrong += 1;
                }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Mapgen, OddSizesStillMakeReadableMaps) {
    // The extremes: a single cell, a map one column wide, one deeper than it is wide, and the
    // greatest depth allowed.
    const int sizes[][3] = {{1, 1, 1}, {1, 40, 2}, {33, 7, 64}, {16, 16, 8}, {50, 20, VXL_MAX_DEPTH}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << "x" << size[2]);
        std::vector<uint8_t> bytes;
        mapgen_document(size[0], size[1], size[2], 9, &bytes);
        Store s;
        EXPECT_EQ(vxl_create(&s.map, size[0], size[1], size[2], bytes.data(), bytes.size()), 1);
        // z counts downwards, so size[2] - 1 is the bottom layer, which must be solid even in the
        // smallest map.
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
            // Also what ends the scan below: without a solid bottom block, `top` would run past
            // the column.
            ASSERT_TRUE(vxl_is_solid(m, x, y, 63)) << "the bottom layer is never open";
            int top = 0;
            while (!vxl_is_solid(m, x, y, top)) top++;
            // The column is open down to the bottom layer, the only height at which water is
            // counted.
            if (top == 63) {
                uint32_t c = vxl_get(m, x, y, 63);
                water += (c & 0xFF) > ((c >> 16) & 0xFF);  // blue above red
            }
            // A smaller z is higher up: top < 40 means at least 24 blocks above the bottom layer.
            high += top < 40;
            // Starts at the topmost block and leaves at the first air below it, so a column counts
            // once however many gaps it has.
            for (int z = top; z < 63; z++)
                if (!vxl_is_solid(m, x, y, z)) {
                    gaps++;  // air under a solid block: bridges, roofs, platforms
                    break;
                }
        }
    // 160 * 160 / 50 is 512 columns, 2 percent of the map.
    EXPECT_GT(water, 160 * 160 / 50) << "a river or lakes";
    EXPECT_GT(high, 160 * 160 / 50) << "hills";
    EXPECT_GT(gaps, 20) << "structures standing over air";
    // Needs the same size and seed as the generate call above, as the bases are looked up in that
    // map.
    MapgenLayout layout = mapgen_layout(160, 160, 64, 3);
    EXPECT_LT(layout.base_x[0], 80);
    EXPECT_GT(layout.base_x[1], 80);
    // Covers a square of half the radius to each side: a radius of 10 checks offsets -5 to 5, or
    // 121 columns per base.
    for (int t = 0; t < 2; t++)
        for (int dy = -layout.base_radius / 2; dy <= layout.base_radius / 2; dy++)
            for (int dx = -layout.base_radius / 2; dx <= layout.base_radius / 2; dx++) {
                int x = layout.base_x[t] + dx, y = layout.base_y[t] + dy;
                // Solid at base_z with air right above it; holding for the whole square, this
                // makes the ground level.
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
            // Both scans end because the generator fills the bottom layer.
            int top = 0, next = 0;
            while (!vxl_is_solid(&s.map, x, y, top)) top++;
            while (!vxl_is_solid(&s.map, x + 1, y, next)) next++;
            colours.insert(vxl_get(&s.map, x, y, top) & 0xFFFFFF);
            // Its colour is already in the set; only the comparison needs neighbours at equal
            // height.
            if (top != next) continue;
            pairs++;
            same += (vxl_get(&s.map, x, y, top) & 0xFFFFFF) == (vxl_get(&s.map, x + 1, y, next) & 0xFFFFFF);
        }
    ASSERT_GT(pairs, 0);
    // Of 20000 pairs, more than 15000 must match.
    EXPECT_GT(same, pairs * 3 / 4) << same << " of " << pairs << " level neighbours share their colour";
    EXPECT_GT(colours.size(), 20u) << "height and material still show";
}

namespace {

// The compressed size in bytes. The output buffer has libdeflate's upper bound for this input, so
// the compression cannot run out of room.
size_t zlib_size(const std::vector<uint8_t>& bytes) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, bytes.size()));
    size_t n = libdeflate_zlib_compress(c, bytes.data(), bytes.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return n;
}

// Columns with air under a solid block that stands on solid ground further down.
int columns_with_overhang(const VxlMap* m) {
    int found = 0;
    for (int y = 0; y < m->height; y++)
        for (int x = 0; x < m->width; x++) {
            // The first loop finds the top block, the second the end of its solid run. Solid cells
            // 20 to 22 and 30 to 63 stop it at 23, so the column counts; solid from 20 to 63
            // reaches the depth of 64 and does not.
            int z = 0;
            while (z < m->depth && !vxl_is_solid(m, x, y, z)) z++;
            while (z < m->depth && vxl_is_solid(m, x, y, z)) z++;
            found += z < m->depth;
        }
    return found;
}

}  // namespace

TEST(Mapgen, StyleNames) {
    EXPECT_EQ(mapgen_style_from_name("default"), MAPGEN_DEFAULT);
    EXPECT_EQ(mapgen_style_from_name("rugged"), MAPGEN_RUGGED);
    // Names match by exact case; unknown, empty and null names all give -1.
    EXPECT_EQ(mapgen_style_from_name("Rugged"), -1);
    EXPECT_EQ(mapgen_style_from_name(""), -1);
    EXPECT_EQ(mapgen_style_from_name(nullptr), -1);
}

TEST(Mapgen, RuggedMapHasAColourPerBlockCliffsAndOverhangsAndCompressesLikeCommunityMaps) {
    // Same seed and size in both styles: the rugged one keeps the layout (bases, river) but
    // compresses two to three times where the default one compresses about ten times.
    const int w = 192, h = 192, d = 64;
    Store plain, rugged;
    generate(&plain, w, h, d, 3);
    // Created by hand because generate() takes no style.
    ASSERT_EQ(vxl_create(&rugged.map, w, h, d, nullptr, 0), 1);
    mapgen_generate(&rugged.map, 3, MAPGEN_RUGGED);
    std::vector<uint8_t> plain_doc, rugged_doc;
    vxl_write(&plain.map, &plain_doc);
    vxl_write(&rugged.map, &rugged_doc);
    // Document size over compressed size: the higher the ratio, the more the map repeats itself.
    double plain_ratio = (double)plain_doc.size() / zlib_size(plain_doc);
    double rugged_ratio = (double)rugged_doc.size() / zlib_size(rugged_doc);
    EXPECT_GT(plain_ratio, 6.0);
    EXPECT_GT(rugged_ratio, 1.5);
    // The upper limit matters as much as the lower: a ratio of 3 or more would mean that the
    // colours repeat too much.
    EXPECT_LT(rugged_ratio, 3.0);

    // Level neighbours on the top surface almost never share their exact colour.
    int pairs = 0, same = 0, cliffs = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x + 1 < w; x++) {
            int top = 0, next = 0;
            while (!vxl_is_solid(&rugged.map, x, y, top)) top++;
            while (!vxl_is_solid(&rugged.map, x + 1, y, next)) next++;
            // Counted before the unequal heights are skipped, since a cliff is such a pair.
            cliffs += abs(top - next) >= 5;
            if (top != next) continue;
            pairs++;
            same += (vxl_get(&rugged.map, x, y, top) & 0xFFFFFF) == (vxl_get(&rugged.map, x + 1, y, next) & 0xFFFFFF);
        }
    // Makes sure the share below is taken from enough pairs: more than 9216 of the 36672
    // neighbours must be level.
    ASSERT_GT(pairs, w * h / 4);
    EXPECT_LT(same, pairs / 20) << same << " of " << pairs << " level neighbours share their colour";
    EXPECT_GT(cliffs, w * h / 200) << "steps of five blocks or more between neighbouring columns";
    // Both maps come from the same seed, so the structures they share cancel out and the surplus
    // of at least 185 columns has to come from the terrain.
    EXPECT_GT(columns_with_overhang(&rugged.map), columns_with_overhang(&plain.map) + w * h / 200)
        << "rims hanging over air, beyond the structures both styles have";

    // The bases stay flat open ground.
    MapgenLayout layout = mapgen_layout(w, h, d, 3);
    for (int t = 0; t < 2; t++)
        EXPECT_TRUE(vxl_is_solid(&rugged.map, layout.base_x[t], layout.base_y[t], layout.base_z) &&
                    !vxl_is_solid(&rugged.map, layout.base_x[t], layout.base_y[t], layout.base_z - 1));

    // Deterministic per seed, and a different map than the default style's.
    std::vector<uint8_t> again, other;
    // Built through mapgen_document, while rugged_doc came from generating and writing separately,
    // so equality also shows that both ways agree.
    mapgen_document(w, h, d, 3, &again, MAPGEN_RUGGED);
    mapgen_document(w, h, d, 4, &other, MAPGEN_RUGGED);
    EXPECT_TRUE(again == rugged_doc);
    EXPECT_FALSE(other == rugged_doc);
}

TEST(Mapgen, RuggedMapReadsBackAndLeavesNothingFloating) {
    // Every solid block reaches the bottom layer through solid neighbours (the cut under a rim
    // never takes the column that holds it), and the document reads back bit for bit.
    const int w = 128, h = 128, d = 64;
    Store s, read;
    ASSERT_EQ(vxl_create(&s.map, w, h, d, nullptr, 0), 1);
    mapgen_generate(&s.map, 11, MAPGEN_RUGGED);
    std::vector<uint8_t> doc;
    vxl_write(&s.map, &doc);
    ASSERT_EQ(vxl_create(&read.map, w, h, d, doc.data(), doc.size()), 1);
    // One flag per cell, set once the cell is known to be connected to the bottom layer.
    std::vector<uint8_t> grounded((size_t)w * h * d, 0);
    auto at = [&](int x, int y, int z) { return ((size_t)y * w + x) * d + z; };
    std::vector<int> stack;
    // The fill starts from the whole bottom layer at once.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (vxl_is_solid(&s.map, x, y, d - 1)) grounded[at(x, y, d - 1)] = 1, stack.push_back((int)at(x, y, d - 1));
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        // Undoes at(): the cell x = 5, y = 2, z = 10 has index (2 * 128 + 5) * 64 + 10 = 16714,
        // which gives back z = 10, x = 261 % 128 = 5 and y = 261 / 128 = 2.
        int z = i % d, x = (i / d) % w, y = i / d / w;
        const int step[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const auto& st : step) {
            int nx = x + st[0], ny = y + st[1], nz = z + st[2];
            // Must come before at(), which would turn a coordinate outside the map into the index
            // of some other cell or one beyond the vector.
            if (nx < 0 || ny < 0 || nz < 0 || nx >= w || ny >= h || nz >= d) continue;
            if (grounded[at(nx, ny, nz)] || !vxl_is_solid(&s.map, nx, ny, nz)) continue;
            // Marked when pushed, not when taken off, so each cell enters the stack at most once
            // and the fill ends.
            grounded[at(nx, ny, nz)] = 1;
            stack.push_back((int)at(nx, ny, nz));
        }
    }
    int floating = 0, wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int z = 0; z < d; z++) {
                bool solid = vxl_is_solid(&s.map, x, y, z);
                // A solid block that the fill never reached has no path to the bottom through
                // touching faces.
                floating += solid && !grounded[at(x, y, z)];
                wrong += solid != (bool)vxl_is_solid(&read.map, x, y, z) ||
                         (vxl_is_surface(&s.map, x, y, z) && vxl_get(&s.map, x, y, z) != vxl_get(&read.map, x, y, z));
            }
    EXPECT_EQ(floating, 0);
    EXPECT_EQ(wrong, 0);
}

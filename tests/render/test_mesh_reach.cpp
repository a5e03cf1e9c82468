#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/config.h"
#include "render/mesh.h"
#include "support/mesh_snapshot.h"
#include "world/map.h"

namespace {

// The chunks the map names after an edit (a column of each).
std::set<std::pair<int, int>> notified_chunks;
void record(int x, int, int z) { notified_chunks.insert({x / MAP_CHUNK_SIZE, z / MAP_CHUNK_SIZE}); }

// A fingerprint of the mesh of chunk (cx, cz) as a job builds it from the map: the joined mesh
// with its texture, or with ambient occlusion the plain quads with their vertex colours.
uint64_t mesh_hash(int cx, int cz, int ao) {
    ChunkSnapshot c = chunk_snapshot(cx, cz);
    Tesselator t;
    tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
    int max_height = 0;
    MeshFaces faces{};
    MeshTexture texture{};
    if (ao)
        mesh_generate(c.blocks.data(), c.count(), &c.solids, &t, &max_height, 1, 0, &faces);
    else
        mesh_generate_joined(c.blocks.data(), c.count(), &c.solids, &t, &max_height, &faces, &texture);
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* data, size_t bytes) {
        for (size_t i = 0; i < bytes; i++) h = (h ^ ((const uint8_t*)data)[i]) * 1099511628211ull;
    };
    add(t.vertices, (size_t)t.quad_count * 24);
    add(t.colours, (size_t)t.quad_count * 16);
    add(&max_height, sizeof max_height);
    if (texture.texels) {
        add(texture.texels, (size_t)texture.width * texture.height * 4);
        add(texture.texcoords, (size_t)t.quad_count * 32);
    }
    free(texture.texels);
    free(texture.texcoords);
    tesselator_free(&t);
    return h;
}

}  // namespace

// Every cell of a window around a chunk corner is built and dug once, with and without ambient
// occlusion: every chunk whose mesh changed must be among those the map notified. The window
// reaches nine blocks toward -z of the border, where the sun's shading of the next chunk looks,
// and crosses the map's edge in x, where the world repeats.
TEST(MeshReach, EveryChunkAnEditChangesIsNotified) {
    const int corner_x = 0, corner_z = 64;  // chunks (31, 3), (0, 3), (31, 4), (0, 4) meet there
    map_init();
    // Ground at 18 to 21 with ledges above it, stepping down to 12 to 15 at the border, so that
    // the sun's probes from the far chunk's ground reach the window with all nine of their steps.
    for (int x = -20; x < 20; x++)
        for (int z = corner_z - 24; z < corner_z + 20; z++) {
            const int mx = x & (MAP_SIZE_X - 1), h = (z < corner_z ? 18 : 12) + (x * 3 + z + 40) % 4;
            for (int y = 1; y <= h; y++) map_set(mx, y, z, 0x103050u + (uint32_t)(x * 7 + z * 13 + y) % 90);
            if ((x + z) % 5 == 0) map_set(mx, h + 5, z, 0x605040);
        }
    map_hook_chunk_notify = record;
    map_hook_chunks_touched = mesh_chunks_touched;
    struct Hooks {
        ~Hooks() {
            map_hook_chunk_notify = nullptr;
            map_hook_chunks_touched = nullptr;
        }
    } restore;
    int changed_elsewhere = 0, edits = 0;
    for (int ao = 0; ao < 2; ao++) {
        settings.ambient_occlusion = ao;
        for (int y = 20; y < 26; y++)
            for (int z = corner_z - 10; z < corner_z + 2; z++)
                for (int x = corner_x - 2; x < corner_x + 2; x++) {
                    const int mx = x & (MAP_SIZE_X - 1), cx = mx / MAP_CHUNK_SIZE, cz = z / MAP_CHUNK_SIZE;
                    uint64_t before[3][3];
                    for (int dz = -1; dz <= 1; dz++)
                        for (int dx = -1; dx <= 1; dx++) before[dz + 1][dx + 1] = mesh_hash(cx + dx, cz + dz, ao);
                    const bool air = map_isair(mx, y, z);
                    notified_chunks.clear();
                    map_set(mx, y, z, air ? 0xC08020 : MAP_AIR);
                    edits++;
                    for (int dz = -1; dz <= 1; dz++)
                        for (int dx = -1; dx <= 1; dx++) {
                            if (mesh_hash(cx + dx, cz + dz, ao) == before[dz + 1][dx + 1]) continue;
                            const std::pair<int, int> chunk{(cx + dx) & (MAP_CHUNKS_X - 1), (cz + dz) & (MAP_CHUNKS_Z - 1)};
                            if (dx || dz) changed_elsewhere++;
                            EXPECT_TRUE(notified_chunks.count(chunk))
                                << "an edit at " << mx << " " << y << " " << z << " (ao " << ao << ") changed chunk "
                                << chunk.first << " " << chunk.second << " without notifying it";
                        }
                    map_set(mx, y, z, air ? MAP_AIR : 0xC08020);
                }
    }
    settings.ambient_occlusion = 0;
    EXPECT_EQ(edits, 2 * 6 * 12 * 4);
    EXPECT_GT(changed_elsewhere, 100);  // the window does reach across the borders
}

// The chunks an edit touches, own chunk first: only where a mesh looks across a border.
TEST(MeshReach, ChunksTouchedByAnEdit) {
    using Chunks = std::vector<std::pair<int, int>>;
    const struct {
        int x, z;
        Chunks want;
    } cases[] = {
        {37, 100, {{2, 6}}},                            // inside a chunk, far from the borders
        {32, 100, {{2, 6}, {1, 6}}},                    // on the -x border
        {47, 100, {{2, 6}, {3, 6}}},                    // on the +x border
        {37, 96, {{2, 6}, {2, 5}}},                     // on the -z border
        {37, 103, {{2, 6}, {2, 7}}},                    // 9 blocks before the +z border: its sun
        {37, 102, {{2, 6}}},                            // 10 blocks before: out of the sun's reach
        {32, 111, {{2, 6}, {1, 6}, {2, 7}, {1, 7}}},    // corner: sides, sun and the diagonal
        {33, 110, {{2, 6}, {2, 7}}},                    // the diagonal only across the corner itself
        {0, 37, {{0, 2}, {31, 2}}},                     // across the map's edge
        {511, 511, {{31, 31}, {31, 0}, {0, 31}, {0, 0}}},
    };
    for (const auto& c : cases) {
        int out[MAP_TOUCHED_CHUNKS_MAX][2];
        const int n = mesh_chunks_touched(c.x, c.z, out);
        Chunks got;
        for (int i = 0; i < n; i++) got.push_back({out[i][0], out[i][1]});
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], c.want[0]) << c.x << " " << c.z;
        EXPECT_EQ(std::set(got.begin(), got.end()), std::set(c.want.begin(), c.want.end())) << c.x << " " << c.z;
        EXPECT_EQ(got.size(), c.want.size()) << c.x << " " << c.z;
    }
}

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/config.h"
#include "core/log.h"
#include "render/chunk.h"
#include "render/texture.h"
#include "support/core_fixtures.h"
#include "support/gl_context.h"
#include "world/map.h"

namespace {

int always_inside(float, float, float, float, float) { return 2; }
// Accepts only boxes whose centre lies at x >= 256 (a camera looking toward +x).
int east_half(float x, float, float, float, float) { return x >= 256 ? 1 : 0; }

TEST(ChunkDrawList, RenderDistanceTilesAndOrder) {
    chunk_init();
    std::vector<ChunkDrawEntry> list;
    chunk_draw_list(256, 256, 128, always_inside, &list);
    // Chunk centres within 128 + 22.624 of the camera: about 280 of them.
    EXPECT_GT(list.size(), 250u);
    EXPECT_LT(list.size(), 320u);
    for (size_t i = 1; i < list.size(); i++) EXPECT_LE(list[i - 1].distance, list[i].distance);
    EXPECT_EQ(list[0].distance, 8 * 8 + 8 * 8);
    for (const auto& e : list) {
        EXPECT_EQ(e.ox, 0);
        EXPECT_EQ(e.oz, 0);
    }

    // Near the corner, chunks across the edges come in as copies shifted by a map size.
    chunk_draw_list(5, 5, 128, always_inside, &list);
    int west = 0, south_west = 0;
    for (const auto& e : list) {
        if (e.ox == -1 && e.oz == 0) west++;
        if (e.ox == -1 && e.oz == -1) south_west++;
        EXPECT_TRUE(e.chunk->x >= 0 && e.chunk->x < 32 && e.chunk->z >= 0 && e.chunk->z < 32);
        if (e.ox == -1) {
            EXPECT_GE(e.chunk->x, 31 - 9);
        }
    }
    EXPECT_GT(west, 0);
    EXPECT_GT(south_west, 0);

    chunk_draw_list(256, 256, 128, east_half, &list);
    EXPECT_GT(list.size(), 100u);
    for (const auto& e : list) EXPECT_GE(e.chunk->x * 16 + 8, 256);
}

TEST(ChunkDrawList, TheBoxHeightIsTheChunksMaxHeight) {
    static float seen_height;
    chunk_init();
    std::vector<ChunkDrawEntry> list;
    chunk_draw_list(256, 256, 8, [](float, float, float, float size, float height) {
        seen_height = height;
        EXPECT_EQ(size, 8);
        return 1;
    }, &list);
    ASSERT_FALSE(list.empty());
    EXPECT_GE(seen_height, 1);
}

// A job's mesh from the window of columns it copies equals the mesh from the whole bitmap, also
// for chunks on the map's edges where the probes wrap around.
TEST(ChunkSnapshot, TheWindowMeshesLikeTheWholeMap) {
    map_init();
    for (int x = 0; x < 512; x += 1)
        for (int z : {0, 1, 5, 9, 10, 15, 16, 250, 495, 503, 510, 511}) {
            int h = 3 + (x * 7 + z * 13) % 11;
            for (int y = 1; y <= h; y++)
                if ((x + y + z) % 4) map_set(x, y, z, 0x101010u * (uint32_t)(1 + (x + z) % 12));
        }
    uint32_t* whole = map_copy_solids();
    MeshSolids all{whole, 0, 0, MAP_SIZE_X, MAP_SIZE_Z};
    const int cases[][2] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}, {7, 0}, {15, 15}, {12, 31}};
    for (const auto& c : cases) {
        int count = 0;
        VxlBlock* blocks = map_copy_blocks(c[0], c[1], &count);
        std::vector<uint32_t> window(MESH_WINDOW_WORDS);
        MeshSolids part{window.data(), mesh_window_x0(c[0]), mesh_window_z0(c[1]), MESH_WINDOW_WIDTH,
                         MESH_WINDOW_DEPTH};
        map_copy_solids_window(part.x0, part.z0, part.width, part.depth, window.data());
        for (int ao = 0; ao < 2; ao++) {
            Tesselator a, b;
            tesselator_create(&a, TESSELATOR_VERTEX_INT16, 0);
            tesselator_create(&b, TESSELATOR_VERTEX_INT16, 0);
            int ha, hb;
            mesh_generate(blocks, count, &all, &a, &ha, ao, 0);
            mesh_generate(blocks, count, &part, &b, &hb, ao, 0);
            EXPECT_EQ(ha, hb);
            ASSERT_EQ(a.quad_count, b.quad_count) << c[0] << " " << c[1];
            EXPECT_EQ(memcmp(a.vertices, b.vertices, (size_t)a.quad_count * 24), 0);
            EXPECT_EQ(memcmp(a.colours, b.colours, (size_t)a.quad_count * 16), 0) << c[0] << " " << c[1] << " ao " << ao;
            if (c[1] == 0) {
                EXPECT_GT(a.quad_count, 0);
            }
            tesselator_free(&a);
            tesselator_free(&b);
        }
        free(blocks);
    }
    free(whole);
}

// Waits up to two seconds until `done` holds.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 400; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

struct Schedule : ::testing::Test {
    void SetUp() override {
        if (!gl_test_context(64, 64)) GTEST_SKIP() << "no display for an OpenGL context";
        map_init();
        chunk_init();
        // Start from an idle pipeline.
        uint64_t target = chunk_results_made() + chunk_flush_block_queue();
        ASSERT_TRUE(eventually([&] { return chunk_results_made() >= target; }));
        chunk_upload_results();
    }
};

TEST_F(Schedule, EditsInOneChunkBeforeAFlushMakeOneJob) {
    map_set(40, 10, 36, 0x112233);
    map_set(41, 11, 38, 0x112233);  // both too far from +z for their sun shading to reach the next chunk
    EXPECT_EQ(chunk_results_waiting(), 0);
    EXPECT_EQ(chunk_flush_block_queue(), 1);
    ASSERT_TRUE(eventually([] { return chunk_results_waiting() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(chunk_results_waiting(), 1);
    chunk_upload_results();
    EXPECT_TRUE(chunks[2][2].created);
    EXPECT_EQ(chunks[2][2].max_height, 12);
    // Flushing again without edits queues nothing.
    EXPECT_EQ(chunk_flush_block_queue(), 0);
}

TEST_F(Schedule, TheNewestResultOfABatchWins) {
    map_set(100, 30, 100, 0x445566);
    chunk_flush_block_queue();
    ASSERT_TRUE(eventually([] { return chunk_results_waiting() == 1; }));
    map_set(100, 30, 100, MAP_AIR);
    chunk_flush_block_queue();
    ASSERT_TRUE(eventually([] { return chunk_results_waiting() == 2; }));
    chunk_upload_results();
    Chunk& c = chunks[100 / 16][100 / 16];
    EXPECT_EQ(c.max_height, 1);             // only the floor
    // The floor's top faces joined: the columns along two sides of the chunk and the rest between
    // them, three quads.
    EXPECT_EQ(c.buffer.size, 12);
    EXPECT_TRUE(c.textured);
    EXPECT_EQ(chunk_results_waiting(), 0);
}

TEST_F(Schedule, RebuildAllMeshesEveryChunk) {
    uint64_t before = chunk_results_made();
    chunk_rebuild_all();
    EXPECT_LE(chunk_jobs_queued(), 1024);
    ASSERT_TRUE(eventually([&] { return chunk_results_made() >= before + 1024; }));
    chunk_upload_results();
    for (int z = 0; z < 32; z++)
        for (int x = 0; x < 32; x++) {
            EXPECT_TRUE(chunks[z][x].created) << x << " " << z;
            EXPECT_EQ(chunks[z][x].buffer.size, 12) << x << " " << z;  // the bare floor, joined
        }
    EXPECT_EQ(chunk_results_waiting(), 0);
}

// The minimap's texture takes every chunk's overview pixels, also when the pixels of a row of
// neighbouring chunks go up together: a blocks' colour per chunk, different on every chunk.
TEST_F(Schedule, TheOverviewTextureHoldsTheOverviewOfEveryChunk) {
    if (!textures.map_overview.gl_name)
        texture_from_pixels(&textures.map_overview, TEXTURE_MAP_OVERVIEW_SIZE, TEXTURE_MAP_OVERVIEW_SIZE, nullptr);
    for (int cz = 0; cz < 32; cz++)
        for (int cx = 0; cx < 32; cx++)
            for (int i = 0; i < 3; i++)
                map_set(cx * 16 + 3 + 5 * i, 4 + i, cz * 16 + 2 + 6 * i, 0x010203u * (uint32_t)(cx + 32 * cz + i));
    uint64_t before = chunk_results_made();
    chunk_rebuild_all();
    ASSERT_TRUE(eventually([&] { return chunk_results_made() >= before + 1024; }));
    chunk_upload_results();
    std::vector<uint8_t> texture((size_t)TEXTURE_MAP_OVERVIEW_SIZE * TEXTURE_MAP_OVERVIEW_SIZE * 4);
    glBindTexture(GL_TEXTURE_2D, textures.map_overview.gl_name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texture.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int wrong = 0;
    uint8_t expected[MESH_OVERVIEW_BYTES];
    for (int cz = 0; cz < 32; cz++)
        for (int cx = 0; cx < 32; cx++) {
            int count = 0;
            VxlBlock* blocks = map_copy_blocks(cx, cz, &count);
            mesh_overview(blocks, count, cx, cz, expected);
            free(blocks);
            for (int row = 0; row < 16; row++)
                wrong += memcmp(&texture[4 * ((size_t)(cz * 16 + row) * TEXTURE_MAP_OVERVIEW_SIZE + cx * 16)],
                                expected + 4 * 16 * row, 4 * 16) != 0;
        }
    EXPECT_EQ(wrong, 0) << "chunk rows unlike their overview";
}

// A newly loaded map holds the world back until every chunk shows a mesh of it; a rebuild for
// other reasons (settings) draws on with the meshes there are. The jobs the first rebuild has
// under way when the map changes (on workers just woken, the slowest jobs of all) may finish
// after the new map's jobs of the same chunks: their meshes of the old map must not replace the
// new ones, nor count as the new map's.
TEST_F(Schedule, ANewMapIsReadyOnceEveryChunkShowsTheMeshOfItsLatestJob) {
    chunk_rebuild_all();  // meshes of the bare floor under way
    EXPECT_TRUE(chunk_world_ready());
    for (int cz = 0; cz < 32; cz++)
        for (int cx = 0; cx < 32; cx++) map_set(cx * 16 + 5, 20, cz * 16 + 7, 0x336699);
    chunk_rebuild_new_map();
    EXPECT_FALSE(chunk_world_ready());
    ASSERT_TRUE(eventually([] {
        chunk_upload_results();
        return chunk_world_ready();
    }));
    for (int z = 0; z < 32; z++)
        for (int x = 0; x < 32; x++) EXPECT_EQ(chunks[z][x].max_height, 21) << x << " " << z;
    // Nothing older comes afterwards to replace them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    chunk_upload_results();
    for (int z = 0; z < 32; z++)
        for (int x = 0; x < 32; x++) EXPECT_EQ(chunks[z][x].max_height, 21) << x << " " << z;
}

// The program's ending, in a child process each (the workers are started once per process).
struct ChunkWorkersEnding : ::testing::Test {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A failed allocation on a worker is logged there, but the program is ended by the main thread
// at its next check, with status 1 and its own shutdown; the worker is not waited for.
TEST_F(ChunkWorkersEnding, AFailedAllocationOnAWorkerIsEndedByTheMainThread) {
    EXPECT_EXIT(
        {
            report_ending_thread();
            map_init();
            chunk_init();
            log_hook_allocation_fails = [](const char* function) {
                return !log_on_main_thread() && !strcmp(function, "chunk_job_run");
            };
            chunk_rebuild_all();
            for (int i = 0; i < 2000; i++) {
                log_exit_if_failed();  // what the main loop does every turn
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            fprintf(stderr, "the failure was not noticed\n");
            exit(0);
        },
        ::testing::ExitedWithCode(1),
        "FATAL src/chunk:[0-9]+: Critical error: memory allocation failed \\(chunk_job_run:[0-9]+\\).*"
        "ended on the main thread");
}

// Busy workers are stopped and joined at exit, before the map store they read goes.
TEST_F(ChunkWorkersEnding, WorkersAreStoppedBeforeTheMapStoreGoes) {
    EXPECT_EXIT(
        {
            map_init();
            report_ending_thread();  // its handler runs after those registered later
            chunk_init();
            for (int i = 0; i < 4; i++) chunk_rebuild_all();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "ended on the main thread\nall threads started since were stopped\n");
}

}  // namespace


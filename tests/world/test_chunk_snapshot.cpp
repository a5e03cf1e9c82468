// A chunk job's copy of the map, taken while the main thread edits it: the blocks and the solid
// columns it meshes are of one side of every edit, never one from before and one from after.
// Among the world tests so that the ThreadSanitizer stage runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <condition_variable>

#include "render/chunk.h"
#include "world/map.h"

namespace {

struct Mesh {
    std::vector<int16_t> vertices;
    std::vector<uint32_t> colours, texels;
    bool operator==(const Mesh&) const = default;
};

// The mesh a job handed back, its arrays freed.
Mesh take(ChunkResult* r) {
    Mesh m;
    const int vertices = 4 * r->tesselator.quad_count;
    const auto* v = (const int16_t*)r->tesselator.vertices;
    m.vertices.assign(v, v + 3 * vertices);
    if (r->tesselator.colours) m.colours.assign(r->tesselator.colours, r->tesselator.colours + vertices);
    if (r->texture.texels)
        m.texels.assign(r->texture.texels, r->texture.texels + (size_t)r->texture.width * r->texture.height);
    tesselator_free(&r->tesselator);
    free(r->texture.texels);
    free(r->texture.texcoords);
    free(r->image);
    return m;
}

// A block on the floor in the middle of chunk (5, 5) comes and goes: its colour is in the chunk's
// blocks and its bit in the solid columns, and the top of the floor under it shows only without
// it. The main thread toggles it without pause while a worker meshes the jobs queued between the
// toggles; every mesh handed back is the one of the air or the one of the block.
TEST(ChunkSnapshot, AJobMeshesOneSideOfAnEdit) {
    map_init();
    const int x = 5 * 16 + 7, z = 5 * 16 + 7;
    auto mesh_now = [] {
        ChunkJob job = chunk_job_make(5, 5, nullptr, 0);
        ChunkResult r = chunk_job_run(&job);
        return take(&r);
    };
    const Mesh air = mesh_now();
    map_set(x, 1, z, 0x3060A0);
    const Mesh block = mesh_now();
    ASSERT_NE(air, block);

    std::mutex lock;
    std::condition_variable queued;
    std::deque<ChunkJob> jobs;
    bool done = false;
    int meshed = 0, mixed = 0;
    std::thread worker([&] {
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            queued.wait(guard, [&] { return done || !jobs.empty(); });
            if (jobs.empty()) return;
            ChunkJob job = jobs.front();
            jobs.pop_front();
            guard.unlock();
            ChunkResult r = chunk_job_run(&job);
            const Mesh m = take(&r);
            guard.lock();
            meshed++;
            if (m != air && m != block) mixed++;
        }
    });
    for (int round = 0; round < 200000; round++) {
        map_set(x, 1, z, round & 1 ? 0x3060A0 : MAP_AIR);
        std::lock_guard<std::mutex> guard(lock);
        if (round % 64 == 0 && jobs.size() < 4) {
            jobs.push_back(chunk_job_make(5, 5, nullptr, (uint64_t)round));
            queued.notify_one();
        }
        if (meshed >= 400) break;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        queued.notify_one();
    }
    worker.join();
    EXPECT_GT(meshed, 0);
    EXPECT_EQ(mixed, 0) << "of " << meshed << " meshes";
}

}  // namespace

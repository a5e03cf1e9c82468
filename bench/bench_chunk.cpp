// Chunk meshing on both benchmark maps side by side (the generated default map and the rugged
// one): the whole-map rebuild on the workers, the snapshot cost per job (whole bitmap against the
// window a job looks at), the mesher on one core, one block edit, and the memory after the
// rebuild. The first argument of every benchmark is the map (0 default, 1 rugged).
#include <benchmark/benchmark.h>

#include "bench_render_support.h"
#include "core/config.h"
#include "core/window.h"
#include "render/gfx.h"
#include "render/texture.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A context and the workers once for the program; the map of the benchmark's first argument.
bool setup(benchmark::State& state) {
    static int ready = 0;
    static int loaded = -1;
    if (ready == 0) {
        ready = -1;
        map_init();
        if (bench_gl_context(64, 64)) {
            settings = config_defaults();
            gfx_init();
            texture_from_pixels(&textures.map_overview, TEXTURE_MAP_OVERVIEW_SIZE, TEXTURE_MAP_OVERVIEW_SIZE, nullptr);
            chunk_init();
            ready = 1;
        }
    }
    if (ready < 0) {
        state.SkipWithError("no GL context");
        return false;
    }
    const int style = (int)state.range(0);
    if (loaded != style) {
        bench_load_map((MapgenStyle)style);
        loaded = style;
    }
    state.SetLabel(std::string(mapgen_style_name((MapgenStyle)style)) + " map");
    return true;
}

int visible_blocks() {
    int total = 0;
    for (int z = 0; z < MAP_CHUNKS_Z; z++)
        for (int x = 0; x < MAP_CHUNKS_X; x++) {
            int count = 0;
            free(map_copy_blocks(x, z, &count));
            total += count;
        }
    return total;
}

void BM_RebuildAll(benchmark::State& state) {
    if (!setup(state)) return;
    settings.ambient_occlusion = 0;
    settings.greedy_meshing = 0;
    int blocks = visible_blocks();
    double total_ms = 0, queue_ms = 0, queue_cpu_ms = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        const double cpu = bench_thread_cpu_ms();
        const uint64_t before = chunk_results_made();
        chunk_rebuild_all();
        queue_ms += ms_since(t);
        queue_cpu_ms += bench_thread_cpu_ms() - cpu;
        bench_wait_results(before, MAP_CHUNKS_X * MAP_CHUNKS_Z);
        total_ms += ms_since(t);
    }
    double rebuild_ms = total_ms / (double)state.iterations();

    // The snapshot of every job: the whole solid bitmap as the workers once copied it, against
    // the window of columns a job's mesh looks at.
    Clock::time_point t = Clock::now();
    for (int i = 0; i < MAP_CHUNKS_X * MAP_CHUNKS_Z; i++) {
        uint32_t* all = map_copy_solids();
        benchmark::DoNotOptimize(all);
        free(all);
    }
    double whole_ms = ms_since(t);
    t = Clock::now();
    uint32_t window[MESH_WINDOW_WORDS];
    for (int z = 0; z < MAP_CHUNKS_Z; z++)
        for (int x = 0; x < MAP_CHUNKS_X; x++) {
            map_copy_solids_window(mesh_window_x0(x), mesh_window_z0(z), MESH_WINDOW_WIDTH, MESH_WINDOW_DEPTH,
                                   window);
            benchmark::DoNotOptimize(window);
        }
    double window_ms = ms_since(t);

    state.counters["workers"] = chunk_worker_count(window_cores());
    state.counters["rebuild_ms"] = rebuild_ms;
    // The main thread's share: the jobs' copies of the map and their hand-over to the workers.
    state.counters["queue_ms"] = queue_ms / (double)state.iterations();
    state.counters["queue_cpu_ms"] = queue_cpu_ms / (double)state.iterations();  // unmoved by other processes' load
    state.counters["ns_per_block"] = rebuild_ms * 1e6 / blocks;
    state.counters["visible_blocks"] = blocks;
    state.counters["snapshot_whole_ms"] = whole_ms;
    state.counters["snapshot_window_ms"] = window_ms;
    state.counters["snapshot_share_pct"] = 100.0 * window_ms / rebuild_ms;
    state.counters["resident_MiB"] = bench_resident_mib();
    state.counters["mesh_MiB"] = (double)chunk_mesh_bytes() / (1024.0 * 1024.0);
}
BENCHMARK(BM_RebuildAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The mesher alone on one core over every chunk of the map; second argument 0 plain, 1 ambient
// occlusion, 2 greedy of one colour, 3 joined with the colour texture (what a job builds without
// ambient occlusion).
// Each chunk is meshed right after its snapshot is taken, as on a worker; only the meshing is
// timed.
void BM_Mesh(benchmark::State& state) {
    if (!setup(state)) return;
    struct Snapshot {
        VxlBlock* blocks;
        int count;
    };
    std::vector<Snapshot> snapshots(MAP_CHUNKS_X * MAP_CHUNKS_Z);
    long blocks = 0;
    for (int z = 0; z < MAP_CHUNKS_Z; z++)
        for (int x = 0; x < MAP_CHUNKS_X; x++) {
            Snapshot& s = snapshots[z * MAP_CHUNKS_X + x];
            s.blocks = map_copy_blocks(x, z, &s.count);
            blocks += s.count;
        }
    const int mode = (int)state.range(1);
    Tesselator t;
    tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
    uint32_t window[MESH_WINDOW_WORDS];
    long quads = 0, texels = 0;
    double total_ms = 0;
    for (auto _ : state) {
        quads = 0;
        texels = 0;
        for (int i = 0; i < MAP_CHUNKS_X * MAP_CHUNKS_Z; i++) {
            Snapshot& s = snapshots[i];
            MeshSolids solids{window, mesh_window_x0(i % MAP_CHUNKS_X), mesh_window_z0(i / MAP_CHUNKS_X),
                               MESH_WINDOW_WIDTH, MESH_WINDOW_DEPTH};
            map_copy_solids_window(solids.x0, solids.z0, solids.width, solids.depth, window);
            tesselator_clear(&t);
            int max_height;
            MeshFaces faces;
            MeshTexture texture{};
            Clock::time_point started = Clock::now();
            if (mode == 3)
                mesh_generate_joined(s.blocks, s.count, &solids, &t, &max_height, &faces, &texture);
            else
                mesh_generate(s.blocks, s.count, &solids, &t, &max_height, mode == 1, mode == 2, &faces);
            total_ms += ms_since(started);
            quads += t.quad_count;
            texels += (long)texture.width * texture.height;
            free(texture.texels);
            free(texture.texcoords);
        }
    }
    tesselator_free(&t);
    for (Snapshot& s : snapshots) free(s.blocks);
    state.counters["ns_per_block"] = total_ms * 1e6 / ((double)blocks * (double)state.iterations());
    state.counters["quads"] = (double)quads;
    state.counters["visible_blocks"] = (double)blocks;
    // What the whole map's meshes take: coordinates and colours (and texture coordinates and
    // texels for the joined ones).
    state.counters["mesh_MiB"] = ((double)quads * 4 * (6 + 4 + (mode == 3 ? 8 : 0)) + 4.0 * (double)texels) /
                                 (1024.0 * 1024.0);
    state.SetLabel(std::string(mapgen_style_name((MapgenStyle)state.range(0))) + " map, " +
                   (mode == 0 ? "plain" : mode == 1 ? "ambient occlusion" : mode == 2 ? "greedy" : "joined"));
}
BENCHMARK(BM_Mesh)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// One block edit: from map_set to the new mesh uploaded, and the job alone.
void BM_BlockEdit(benchmark::State& state) {
    if (!setup(state)) return;
    double total_ms = 0, job_ms = 0;
    int n = 0;
    const uint32_t before_edit = map_isair(250, 40, 250) ? MAP_AIR : map_get(250, 40, 250);
    for (auto _ : state) {
        uint32_t colour = (uint32_t)(n++ & 1 ? 0x2040C0 : 0xC04020);
        Clock::time_point t = Clock::now();
        map_set(250, 40, 250, colour);
        uint64_t before = chunk_results_made();
        bench_wait_results(before, chunk_flush_block_queue());
        total_ms += ms_since(t);
        t = Clock::now();
        ChunkJob job = chunk_job_make(250 / 16, 250 / 16, &chunks[250 / 16][250 / 16], 0);
        ChunkResult result = chunk_job_run(&job);
        job_ms += ms_since(t);
        tesselator_free(&result.tesselator);
        free(result.texture.texels);
        free(result.texture.texcoords);
        free(result.image);
    }
    map_set(250, 40, 250, before_edit);
    state.counters["edit_to_upload_ms"] = total_ms / (double)state.iterations();
    state.counters["job_ms"] = job_ms / (double)state.iterations();
}
BENCHMARK(BM_BlockEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
